/*
 * Turns an engine error's kind into its user-facing text, used both for what() and for
 * localizedDescription; the message is added for processingFailed alone.
 */
#include "Audio/Noise/DorvNoiseEngine.h"

// The base is built before m_kind and m_message exist, so describe is static and takes the
// parameters.
DorvNoiseEngineError::DorvNoiseEngineError(Kind kind, const QString &message)
    : std::runtime_error(describe(kind, message).toStdString()), m_kind(kind), m_message(message)
{
}

QString DorvNoiseEngineError::describe(Kind kind, const QString &message)
{
    switch (kind) {
    case Kind::processingFailed:
        return QStringLiteral("Audio processing failed: ") + message;
    case Kind::engineNotInitialized:
        return QStringLiteral("Dorv Noise engine not initialized");
    case Kind::invalidSampleRate:
        return QStringLiteral("Invalid sample rate specified");
    case Kind::audioFormatMismatch:
        return QStringLiteral("Audio format mismatch between input and engine");
    case Kind::deviceNotFound:
        return QStringLiteral("Audio device not found");
    }
    return {};
}

QString DorvNoiseEngineError::localizedDescription() const
{
    return describe(m_kind, m_message);
}

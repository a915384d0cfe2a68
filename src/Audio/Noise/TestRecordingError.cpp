/*
 * Turns a recording error's kind and message into text: a readable sentence and a case name. The
 * constructor hands the sentence to std::runtime_error, so what() and localizedDescription() give
 * the same words, what() in UTF-8.
 */
#include "Audio/Noise/TestRecordingError.h"

TestRecordingError::TestRecordingError(Kind kind, const QString &message)
    : std::runtime_error(describe(kind, message).toStdString()), m_kind(kind), m_message(message)
{
}

// Static, because the constructor calls it for the base class before m_kind and m_message exist.
// Only saveFailed and fileError use the message; fileError returns it with no prefix.
QString TestRecordingError::describe(Kind kind, const QString &message)
{
    switch (kind) {
    case Kind::saveFailed:
        return QStringLiteral("Failed to save recording: ") + message;
    case Kind::storageUnavailable:
        return QStringLiteral("Test recording storage directory is unavailable");
    case Kind::noAudioData:
        return QStringLiteral("No audio data to save");
    case Kind::bufferCreationFailed:
        return QStringLiteral("Failed to create audio buffer");
    case Kind::formatConversionFailed:
        return QStringLiteral("Failed to convert audio format");
    case Kind::recordingNotFound:
        return QStringLiteral("Recording not found");
    case Kind::fileError:
        return message;
    }
    return {};
}

QString TestRecordingError::localizedDescription() const
{
    return describe(m_kind, m_message);
}

// Carries the message in quotes where the kind has one: a fileError with the text disk full gives
// fileError("disk full").
QString TestRecordingError::caseName() const
{
    switch (m_kind) {
    case Kind::saveFailed:
        return QStringLiteral("saveFailed(\"%1\")").arg(m_message);
    case Kind::storageUnavailable:
        return QStringLiteral("storageUnavailable");
    case Kind::noAudioData:
        return QStringLiteral("noAudioData");
    case Kind::bufferCreationFailed:
        return QStringLiteral("bufferCreationFailed");
    case Kind::formatConversionFailed:
        return QStringLiteral("formatConversionFailed");
    case Kind::recordingNotFound:
        return QStringLiteral("recordingNotFound");
    case Kind::fileError:
        return QStringLiteral("fileError(\"%1\")").arg(m_message);
    }
    return {};
}

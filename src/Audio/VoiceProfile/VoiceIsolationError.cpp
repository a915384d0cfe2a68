/*
 * Turns each failure kind into fixed English text, used both for what() and for the localized
 * description.
 */
#include "Audio/VoiceProfile/VoiceIsolationError.h"

// describe() is static, so it can be called here to fill the base class before m_kind is set.
VoiceIsolationError::VoiceIsolationError(Kind kind) : std::runtime_error(describe(kind).toStdString()), m_kind(kind)
{
}

QString VoiceIsolationError::describe(Kind kind)
{
    switch (kind) {
    case Kind::noVoiceProfile:
        return QStringLiteral("No voice profile found. Please set up your voice profile first.");
    case Kind::embeddingExtractionFailed:
        return QStringLiteral("Failed to extract voice embedding from audio.");
    case Kind::invalidAudioFormat:
        return QStringLiteral("Invalid audio format for voice isolation.");
    }
    return {};
}

QString VoiceIsolationError::localizedDescription() const
{
    return describe(m_kind);
}

/*
 * Defines an exception that carries a failure kind beside its message, so a caller can branch on
 * kind() and show the text describe() gives for it.
 */
#pragma once

#include <QString>
#include <stdexcept>

// The voice-isolation engine's error.
class VoiceIsolationError : public std::runtime_error {
public:
    enum class Kind { noVoiceProfile, embeddingExtractionFailed, invalidAudioFormat };

    explicit VoiceIsolationError(Kind kind);
    static VoiceIsolationError noVoiceProfile() { return VoiceIsolationError(Kind::noVoiceProfile); }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    static QString describe(Kind kind);

private:
    Kind m_kind;
};

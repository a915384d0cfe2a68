#pragma once

#include "Platform/Audio/AudioPCMBuffer.h"

#include <QString>
#include <stdexcept>

// A suppression engine. One object lives for the life of its owner and is started, stopped and
// started again any number of times; `start` may come while started and `stop` while stopped.
// `process` runs on the capture queue while `start`, `stop` and `setSuppressionStrength` come
// from the main thread, so each engine guards its own state. Errors thrown by `start` derive
// from std::exception and their what() is the user-facing description (UTF-8).
class DorvNoiseEngine {
public:
    virtual ~DorvNoiseEngine() = default;

    // The display name, equal to the raw value of the engine's settings case.
    virtual QString name() const = 0;
    // Prepares for audio at this rate (Hz).
    virtual void start(double sampleRate) = 0;
    // Ends processing and releases what `start` acquired; never throws.
    virtual void stop() = 0;
    // The buffer to deliver in place of the input: the input itself to pass audio through, or a
    // new buffer of the input's format. Channel 0 carries the audio that matters. Never throws.
    virtual AudioPCMBufferPtr process(const AudioPCMBufferPtr &buffer) = 0;
    // The user's strength from 0 to 1; may come at any time, also before `start`.
    virtual void setSuppressionStrength(float strength) = 0;
    // How many frames the delivered stream lags the input at the started rate: the delivered
    // stream's frame k + delay comes from input frame k.
    virtual qint64 delayFrames() const { return 0; }
};

// The engine layer's error.
class DorvNoiseEngineError : public std::runtime_error {
public:
    enum class Kind { processingFailed, engineNotInitialized, invalidSampleRate, audioFormatMismatch, deviceNotFound };

    static DorvNoiseEngineError processingFailed(const QString &message) { return {Kind::processingFailed, message}; }
    static DorvNoiseEngineError engineNotInitialized() { return {Kind::engineNotInitialized, {}}; }
    static DorvNoiseEngineError invalidSampleRate() { return {Kind::invalidSampleRate, {}}; }
    static DorvNoiseEngineError audioFormatMismatch() { return {Kind::audioFormatMismatch, {}}; }
    static DorvNoiseEngineError deviceNotFound() { return {Kind::deviceNotFound, {}}; }

    Kind kind() const { return m_kind; }
    // The message of processingFailed.
    const QString &message() const { return m_message; }
    QString localizedDescription() const;

private:
    DorvNoiseEngineError(Kind kind, const QString &message);
    static QString describe(Kind kind, const QString &message);

    Kind m_kind;
    QString m_message;
};

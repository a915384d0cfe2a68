#pragma once

#include "Platform/Audio/AudioPCMBuffer.h"

#include <QString>
#include <functional>
#include <mutex>
#include <optional>

// The voice-profile wizard's own capture of the default input, in the input's own rate and
// channels, independent of the noise-suppression capture.
class WizardMicrophone {
public:
    enum class Authorization { notDetermined, restricted, denied, authorized };
    using BlockHandler = std::function<void(AudioPCMBufferPtr block)>;

    virtual ~WizardMicrophone() = default;
    virtual Authorization authorizationStatus() const = 0;
    // Asks the user; the answer may come on any thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    // The default input's own format; none when there is no input.
    virtual std::optional<AudioFormat> inputFormat() = 0;
    // Delivers blocks of about `framesPerBlock` frames in `format`, each a buffer of its own, on
    // any thread, until `stop`. False, with the reason in `error`, when it cannot start.
    virtual bool start(const AudioFormat &format, quint32 framesPerBlock, BlockHandler handler, QString *error) = 0;
    virtual void stop() = 0;
};

// A scripted microphone: the test sets the status, the answer (given at once or held until
// `answerPendingRequest`), the input format and a start failure, and delivers blocks itself.
class SimulatedWizardMicrophone final : public WizardMicrophone {
public:
    Authorization authorizationStatus() const override { return m_status; }
    void requestAccess(std::function<void(bool)> answer) override
    {
        ++m_requests;
        if (m_holdAnswers) {
            m_pending = std::move(answer);
            return;
        }
        answer(m_answer);
    }
    std::optional<AudioFormat> inputFormat() override { return m_format; }
    bool start(const AudioFormat &format, quint32 framesPerBlock, BlockHandler handler, QString *error) override
    {
        ++m_starts;
        if (m_startFailure) {
            if (error)
                *error = *m_startFailure;
            return false;
        }
        std::lock_guard lock(m_mutex);
        m_startedFormat = format;
        m_framesPerBlock = framesPerBlock;
        m_handler = std::move(handler);
        return true;
    }
    void stop() override
    {
        std::lock_guard lock(m_mutex);
        m_handler = nullptr;
    }

    void setStatus(Authorization status) { m_status = status; }
    void setAnswer(bool granted) { m_answer = granted; }
    void setHoldAnswers(bool hold) { m_holdAnswers = hold; }
    void answerPendingRequest(bool granted)
    {
        if (auto answer = std::exchange(m_pending, nullptr))
            answer(granted);
    }
    void setInputFormat(std::optional<AudioFormat> format) { m_format = format; }
    void setStartFailure(std::optional<QString> failure) { m_startFailure = std::move(failure); }
    // Hands a block to the running capture, as the capture thread would; false when not running.
    bool deliver(AudioPCMBufferPtr block)
    {
        BlockHandler handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        if (!handler)
            return false;
        handler(std::move(block));
        return true;
    }
    bool isRunning() const
    {
        std::lock_guard lock(m_mutex);
        return m_handler != nullptr;
    }
    int requestCount() const { return m_requests; }
    int startCount() const { return m_starts; }
    std::optional<AudioFormat> startedFormat() const { return m_startedFormat; }
    quint32 framesPerBlock() const { return m_framesPerBlock; }

private:
    Authorization m_status = Authorization::authorized;
    bool m_answer = true;
    bool m_holdAnswers = false;
    std::function<void(bool)> m_pending;
    std::optional<AudioFormat> m_format = AudioFormat::standard(48000, 1);
    std::optional<QString> m_startFailure;
    mutable std::mutex m_mutex;
    BlockHandler m_handler;
    std::optional<AudioFormat> m_startedFormat;
    quint32 m_framesPerBlock = 0;
    int m_requests = 0;
    int m_starts = 0;
};

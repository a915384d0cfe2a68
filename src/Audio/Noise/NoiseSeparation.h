#pragma once

#include "Audio/Noise/DorvNoiseEngine.h"

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// What the noise-suppression manager needs of the separation engine and its local service: the
// set-up check, the engine object, its error for a missing service, and the whole-recording
// operation. The separation service's classes implement it.
class NoiseSeparation {
public:
    using Completion = std::function<void(std::vector<float> samples, std::exception_ptr error)>;

    virtual ~NoiseSeparation() = default;
    virtual bool isSetUp() const = 0;
    // The one separation engine, made on first use.
    virtual std::shared_ptr<DorvNoiseEngine> engine() = 0;
    // The error a start throws when the service is not set up.
    virtual std::exception_ptr serviceNotAvailableError() const = 0;
    // Cleans a recording's samples; `done` runs on the main thread with the samples or an error.
    virtual void processRecording(std::vector<float> samples, bool doublePass, Completion done) = 0;
};

// Until a separation service is present: never set up, no engine, every request refused.
class UnavailableNoiseSeparation final : public NoiseSeparation {
public:
    bool isSetUp() const override { return false; }
    std::shared_ptr<DorvNoiseEngine> engine() override { return nullptr; }
    std::exception_ptr serviceNotAvailableError() const override
    {
        return std::make_exception_ptr(std::runtime_error("SpeechBrain service is not available"));
    }
    void processRecording(std::vector<float>, bool, Completion done) override
    {
        done({}, serviceNotAvailableError());
    }
};

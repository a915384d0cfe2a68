#pragma once

#include "Audio/Noise/DorvNoiseEngine.h"
#include "Audio/SpeechBrain/SpeechBrainErrors.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class Clock;
class SpeechBrainServiceManager;
class SpeechBrainSocketConnection;
class VoiceProfileManager;

// The separation engine: hands the microphone to the local service in chunks of a tenth of a
// second over one live connection, with the user's voice embedding and a threshold taken from
// the strength. Until the connection is up, and whenever it is lost, audio passes through
// unprocessed; a lost connection is rebuilt in the background (at most every 2 s), restarting the
// service once when the service refuses it.
//
// `process` runs on the capture queue and blocks it for each exchange; the connect task hands the
// connection over under a lock, and a task of an earlier start drops its result.
class SpeechBrainEngine final : public DorvNoiseEngine {
public:
    static constexpr std::chrono::milliseconds reconnectInterval{2000};

    SpeechBrainEngine(SpeechBrainServiceManager *serviceManager, VoiceProfileManager *profileManager,
                      Clock *clock = nullptr);
    ~SpeechBrainEngine() override;

    QString name() const override { return QStringLiteral("SpeechBrain Separation"); }
    void start(double sampleRate) override;
    void stop() override;
    AudioPCMBufferPtr process(const AudioPCMBufferPtr &buffer) override;
    void setSuppressionStrength(float strength) override;

    // A whole recording through a connection of its own; blocks, throws a SpeechBrainFailure.
    std::vector<float> processRecording(const std::vector<float> &samples, bool doublePass);

    bool isProcessing() const { return m_isProcessing; }
    bool isServiceReady() const;
    float similarityThreshold() const;
    double sampleRate() const;
    // Integer part of a tenth of the rate.
    int chunkLength() const;
    // Blocks until no connect task runs; for tests and shut-down.
    void waitForConnectTasks();

private:
    void launchConnectTask();
    void connectToService(quint64 generation, std::optional<std::vector<float>> embedding);
    // Starts the service unless it runs and is ready; throws setupRequired when it is not set up.
    void ensureServiceRunning();
    // Connects, restarting the service once when it refuses and `mayRestart` allows.
    std::shared_ptr<SpeechBrainSocketConnection> openConnection(bool mayRestart, bool *restarted);
    void connectionLost();
    void reconnectIfDue();

    SpeechBrainServiceManager *m_serviceManager;
    VoiceProfileManager *m_profileManager;
    Clock *m_clock;

    std::atomic<bool> m_isProcessing = false;

    // Guards what the connect tasks hand over and the capture queue reads.
    mutable std::mutex m_stateMutex;
    std::shared_ptr<SpeechBrainSocketConnection> m_socketConnection;
    bool m_isServiceReady = false;
    quint64 m_generation = 0;
    float m_similarityThreshold = 0.5f;
    double m_sampleRate = 48000;
    std::optional<std::vector<float>> m_embedding;
    bool m_needsReconnect = false;
    bool m_restartedForLoss = false;
    int m_connectTasksRunning = 0;
    qint64 m_lastConnectAttempt = 0;

    // Touched by `process` alone (and emptied by start and stop under the buffer lock).
    std::mutex m_bufferMutex;
    std::vector<float> m_accumulationBuffer;
    std::vector<float> m_outputBuffer;

    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_tasksMutex;
    std::vector<Task> m_tasks;
};

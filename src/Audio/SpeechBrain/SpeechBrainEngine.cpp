/*
 * Passes captured audio through the local service and hands back as many frames as came in.
 * `start` stores the voice embedding, raises the generation and launches a connect task, which
 * prepares a connection and publishes it under the state lock if the generation still matches.
 * `process` gathers samples until a chunk is full, exchanges them over that connection and plays
 * from an output queue; on a failure it drops the connection and asks for a new one. `process`
 * takes the state and task locks while it holds the buffer lock, so code holding either of those
 * must not wait for the buffer lock.
 */
#include "Audio/SpeechBrain/SpeechBrainEngine.h"

#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Audio/SpeechBrain/SpeechBrainSocketConnection.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"

#include <algorithm>

namespace {

Clock &speechBrainSystemClock()
{
    static SystemClock clock;
    return clock;
}

// Channel 0 of a buffer, whatever its layout.
void readChannel(const AudioPCMBuffer &buffer, std::vector<float> &into)
{
    // With a stride of 2, frames 0, 1 and 2 sit at indexes 0, 2 and 4; the index is widened first
    // so that the product cannot wrap at 32 bits.
    const float *data = buffer.floatChannelData(0);
    const quint32 stride = buffer.stride();
    for (quint32 i = 0; i < buffer.frameLength(); ++i)
        into.push_back(data[size_t(i) * stride]);
}

} // namespace

SpeechBrainEngine::SpeechBrainEngine(SpeechBrainServiceManager *serviceManager, VoiceProfileManager *profileManager,
                                     Clock *clock)
    : m_serviceManager(serviceManager), m_profileManager(profileManager),
      m_clock(clock ? clock : &speechBrainSystemClock())
{
}

SpeechBrainEngine::~SpeechBrainEngine()
{
    // Stopping first raises the generation, so tasks still running drop their connections; they
    // use this object, so their threads must end before its members go.
    stop();
    waitForConnectTasks();
}

bool SpeechBrainEngine::isServiceReady() const
{
    std::lock_guard lock(m_stateMutex);
    return m_isServiceReady;
}

float SpeechBrainEngine::similarityThreshold() const
{
    std::lock_guard lock(m_stateMutex);
    return m_similarityThreshold;
}

double SpeechBrainEngine::sampleRate() const
{
    std::lock_guard lock(m_stateMutex);
    return m_sampleRate;
}

int SpeechBrainEngine::chunkLength() const
{
    // 48000 Hz gives 4800 samples, 44100 Hz gives 4410.
    return int(sampleRate() * 0.1);
}

void SpeechBrainEngine::start(double sampleRate)
{
    // Looked up before anything changes, so a start without a profile throws and leaves the engine
    // as it was.
    std::optional<std::vector<float>> embedding = m_profileManager->currentEmbedding();
    if (!embedding)
        throw SpeechBrainEngineError::noVoiceProfile();
    {
        std::lock_guard lock(m_stateMutex);
        m_sampleRate = sampleRate;
        // Kept for later reconnects, which send this copy and do not ask the profile manager
        // again.
        m_embedding = std::move(embedding);
        // A connect task of an earlier start drops its result.
        ++m_generation;
        m_needsReconnect = false;
        m_restartedForLoss = false;
    }
    {
        std::lock_guard lock(m_bufferMutex);
        m_accumulationBuffer.clear();
        m_outputBuffer.clear();
    }
    launchConnectTask();
    // After a stop, `process` returns buffers as they come until this is set, and by then the
    // state and the queues have been reset.
    m_isProcessing = true;
}

void SpeechBrainEngine::stop()
{
    m_isProcessing = false;
    std::shared_ptr<SpeechBrainSocketConnection> connection;
    {
        std::lock_guard lock(m_stateMutex);
        m_isServiceReady = false;
        // A connect task still under way now carries an older number and will not publish its
        // connection.
        ++m_generation;
        m_needsReconnect = false;
        connection = std::move(m_socketConnection);
    }
    if (connection)
        connection->close();
    // `process` holds this lock during an exchange, so a stop may wait here for the exchange to
    // end.
    std::lock_guard lock(m_bufferMutex);
    m_accumulationBuffer.clear();
    m_outputBuffer.clear();
}

void SpeechBrainEngine::setSuppressionStrength(float strength)
{
    // Strength 0 gives 0.3, 0.5 gives 0.55 and 1 gives 0.8.
    const float threshold = strength * 0.5f + 0.3f;
    std::shared_ptr<SpeechBrainSocketConnection> connection;
    {
        std::lock_guard lock(m_stateMutex);
        m_similarityThreshold = threshold;
        // The copy keeps the connection alive while it is used outside the lock. With no
        // connection the stored threshold is enough, as the next connect task sends it.
        connection = m_socketConnection;
    }
    if (!connection)
        return;
    try {
        connection->setSimilarityThreshold(threshold);
    } catch (const SpeechBrainFailure &) {
        // The next chunk finds out whether the connection still holds.
    }
}

// --- Connecting ------------------------------------------------------------------------------

void SpeechBrainEngine::launchConnectTask()
{
    quint64 generation;
    std::optional<std::vector<float>> embedding;
    {
        std::lock_guard lock(m_stateMutex);
        generation = m_generation;
        embedding = m_embedding;
        // Counted before the thread exists, so `reconnectIfDue` cannot launch a second task in the
        // gap.
        ++m_connectTasksRunning;
        // The reconnect interval runs from the launch of an attempt, not from its failure.
        m_lastConnectAttempt = m_clock->monotonicMs();
    }
    std::lock_guard lock(m_tasksMutex);
    // Finished tasks are joined here, so that their threads do not pile up.
    std::erase_if(m_tasks, [](Task &task) {
        if (!task.done->load())
            return false;
        // The flag is the last thing the thread sets, so this join is brief.
        task.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_tasks.push_back({std::thread([this, generation, embedding = std::move(embedding), done]() mutable {
                           connectToService(generation, std::move(embedding));
                           {
                               // Lowered after the outcome is recorded: whoever sees the count at
                               // zero also sees whether a reconnect is needed.
                               std::lock_guard lock(m_stateMutex);
                               --m_connectTasksRunning;
                           }
                           *done = true;
                       }),
                       done});
}

void SpeechBrainEngine::waitForConnectTasks()
{
    std::vector<Task> tasks;
    {
        std::lock_guard lock(m_tasksMutex);
        // Taken out under the lock and joined outside it; a task launched after the swap is not
        // waited for.
        tasks.swap(m_tasks);
    }
    for (Task &task : tasks)
        task.thread.join();
}

void SpeechBrainEngine::ensureServiceRunning()
{
    // Running is not enough, as the process is up for a while before it reports that it is ready.
    if (m_serviceManager->isServiceRunning() && m_serviceManager->isServiceReady())
        return;
    if (!m_serviceManager->isSetUp())
        throw SpeechBrainServiceError::setupRequired();
    // A live start and an offline recording may both get here while the service comes up.
    m_serviceManager->ensureServiceStarted();
}

std::shared_ptr<SpeechBrainSocketConnection> SpeechBrainEngine::openConnection(bool mayRestart, bool *restarted)
{
    try {
        return std::make_shared<SpeechBrainSocketConnection>(m_serviceManager->socketPath());
    } catch (const SpeechBrainConnectionError &error) {
        // The manager believed in a service that is gone: start it afresh, once.
        if (error.code() != SpeechBrainConnectionError::Code::connectionFailed || !mayRestart ||
            !m_serviceManager->isSetUp())
            throw;
    }
    // Set before the restart is tried, so a restart that fails uses up the one attempt as well.
    if (restarted)
        *restarted = true;
    m_serviceManager->startService();
    // Outside the `try`, so a second refusal goes straight to the caller.
    return std::make_shared<SpeechBrainSocketConnection>(m_serviceManager->socketPath());
}

void SpeechBrainEngine::connectToService(quint64 generation, std::optional<std::vector<float>> embedding)
{
    bool mayRestart;
    {
        std::lock_guard lock(m_stateMutex);
        mayRestart = !m_restartedForLoss;
    }
    bool restarted = false;
    try {
        // Service, connection, embedding and threshold come in this order before the hand-over, so
        // `process` does not get a connection that still lacks its settings.
        ensureServiceRunning();
        auto connection = openConnection(mayRestart, &restarted);
        if (embedding)
            connection->setEmbedding(*embedding);
        float threshold = similarityThreshold();
        connection->setSimilarityThreshold(threshold);
        std::lock_guard lock(m_stateMutex);
        if (restarted)
            m_restartedForLoss = true;
        if (generation != m_generation)
            return;
        // A strength change while this task ran reached no connection.
        if (threshold != m_similarityThreshold) {
            // The state lock is held from the comparison to the hand-over, so no further strength
            // change can slip in between.
            threshold = m_similarityThreshold;
            try {
                connection->setSimilarityThreshold(threshold);
            } catch (const SpeechBrainFailure &) {
            }
        }
        m_socketConnection = std::move(connection);
        m_isServiceReady = true;
        m_needsReconnect = false;
        // A successful connect allows one restart again for the next loss.
        m_restartedForLoss = false;
        consoleLog(QStringLiteral("[SpeechBrainEngine] Connected to service"));
    } catch (const SpeechBrainFailure &failure) {
        consoleLog(QStringLiteral("[SpeechBrainEngine] Failed to start service: ") + failure.localizedDescription());
        std::lock_guard lock(m_stateMutex);
        if (restarted)
            m_restartedForLoss = true;
        if (generation != m_generation)
            return;
        m_isServiceReady = false;
        // Without a set-up no retry can succeed.
        const auto *service = dynamic_cast<const SpeechBrainServiceError *>(&failure);
        // Other failures leave the flag set, and `process` tries again once the interval has
        // passed.
        m_needsReconnect = !(service && service->code() == SpeechBrainServiceError::Code::setupRequired);
    }
}

void SpeechBrainEngine::connectionLost()
{
    std::shared_ptr<SpeechBrainSocketConnection> connection;
    {
        std::lock_guard lock(m_stateMutex);
        m_isServiceReady = false;
        m_needsReconnect = true;
        // Moved out under the lock, so later readers find no connection, and closed after the lock
        // is released.
        connection = std::move(m_socketConnection);
    }
    if (connection)
        connection->close();
}

void SpeechBrainEngine::reconnectIfDue()
{
    {
        std::lock_guard lock(m_stateMutex);
        // After an attempt at 10000 ms, a call at 11500 returns and one at 12000 launches.
        // `process` is the one caller, so reconnecting depends on audio coming in.
        if (!m_needsReconnect || m_connectTasksRunning > 0 || !m_isProcessing ||
            m_clock->monotonicMs() - m_lastConnectAttempt < reconnectInterval.count())
            return;
    }
    launchConnectTask();
}

// --- Processing ------------------------------------------------------------------------------

AudioPCMBufferPtr SpeechBrainEngine::process(const AudioPCMBufferPtr &buffer)
{
    if (!m_isProcessing || !buffer || !buffer->floatChannelData(0))
        return buffer;
    // The result goes into a new buffer; the caller's samples stay unchanged.
    AudioPCMBufferPtr output = AudioPCMBuffer::make(buffer->format(), buffer->frameCapacity());
    if (!output)
        return buffer;
    output->setFrameLength(buffer->frameLength());
    float *out = output->floatChannelData(0);
    if (!out)
        return buffer;

    std::shared_ptr<SpeechBrainSocketConnection> connection;
    bool ready;
    size_t chunk;
    {
        std::lock_guard lock(m_stateMutex);
        // This copy keeps the connection alive for the whole call, even if `stop` takes the member
        // away meanwhile.
        connection = m_socketConnection;
        ready = m_isServiceReady;
        chunk = size_t(m_sampleRate * 0.1);
    }

    std::lock_guard lock(m_bufferMutex);
    if (!ready || !connection) {
        reconnectIfDue();
        // With nothing queued the samples are copied straight across, without added delay.
        if (m_outputBuffer.empty()) {
            const float *in = buffer->floatChannelData(0);
            const quint32 stride = buffer->stride();
            for (size_t i = 0; i < buffer->frameLength(); ++i)
                out[i * stride] = in[i * stride];
            return output;
        }
        // Earlier audio still waits to be played: this goes behind it, so the stream stays whole.
        readChannel(*buffer, m_outputBuffer);
    } else {
        readChannel(*buffer, m_accumulationBuffer);
        // The whole accumulation is sent, not an exact chunk: at 48000 Hz, buffers of 1024 frames
        // reach 4096 after four calls, and the fifth sends 5120.
        if (m_accumulationBuffer.size() >= chunk) {
            try {
                const std::vector<float> processed = connection->processChunk(m_accumulationBuffer);
                m_outputBuffer.insert(m_outputBuffer.end(), processed.begin(), processed.end());
            } catch (const SpeechBrainFailure &failure) {
                consoleLog(QStringLiteral("[SpeechBrainEngine] Processing error: ") + failure.localizedDescription());
                // The unprocessed samples take the place of the missing answer, so no audio is
                // dropped.
                m_outputBuffer.insert(m_outputBuffer.end(), m_accumulationBuffer.begin(), m_accumulationBuffer.end());
                connectionLost();
                reconnectIfDue();
            }
            m_accumulationBuffer.clear();
        }
    }

    const size_t length = output->frameLength();
    // If 5120 samples have just come back, a call for 1024 leaves 4096 for the next four. With too
    // few queued the rest is silence, as it is while the first chunk fills up.
    const size_t n = std::min(length, m_outputBuffer.size());
    const quint32 stride = output->stride();
    for (size_t i = 0; i < length; ++i)
        out[i * stride] = i < n ? m_outputBuffer[i] : 0.0f;
    m_outputBuffer.erase(m_outputBuffer.begin(), m_outputBuffer.begin() + std::ptrdiff_t(n));
    return output;
}

// --- Offline ---------------------------------------------------------------------------------

std::vector<float> SpeechBrainEngine::processRecording(const std::vector<float> &samples, bool doublePass)
{
    ensureServiceRunning();
    // A connection of its own keeps the recording apart from the live stream, and works without a
    // `start`. The null pointer means that a restart made here does not count against the live
    // connection.
    auto connection = openConnection(true, nullptr);
    try {
        connection->setDoublePassMode(doublePass);
        std::vector<float> processed = connection->processFullRecording(samples);
        connection->close();
        return processed;
    } catch (...) {
        // Closed on failure too, before the exception goes on to the caller.
        connection->close();
        throw;
    }
}

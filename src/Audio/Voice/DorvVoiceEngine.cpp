/*
 * Builds and takes down the audio path of the voice effect: a null output catches other programs'
 * streams, a record of its monitor fills the ring, and the playback callback pulls the ring
 * through the effect chain. start() makes the pieces in the order playback, null output, record,
 * sweep claim. m_mutex guards these objects and m_generation, but start() does not hold it while
 * it creates a stream or the null output, so that abortHungStart() can cut in. After each such
 * step start() compares its generation and gives up what it still holds. The audio callbacks take
 * no mutex of this class.
 */
#include "Audio/Voice/DorvVoiceEngine.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Audio/StreamSweep.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ProcessRunner.h"

#include <QDataStream>
#include <QDir>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <utility>

namespace {

// Used for the log line of start(). Format g with 17 significant digits tells any two doubles
// apart and drops trailing zeros, so 44100 comes out as "44100" and needs its ".0" added.
QString rateText(double rate)
{
    // The shortest form that keeps a fractional digit: 44100.0, 44100.5.
    QString text = QString::number(rate, 'g', 17);
    // A text with an exponent, such as 1e+20, stays as it is, because ".0" after the exponent
    // would no longer read as a number.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}


} // namespace

// The text shown to the user. Most kinds carry the status number; audioEngineFailed passes
// `message` through unchanged, and the last two listed kinds have no number worth showing.
QString DorvVoiceEngineError::description() const
{
    const QString number = QString::number(status);
    switch (kind) {
    case Kind::tapCreationFailed:
        return QStringLiteral("Couldn't create the system audio tap (") + number +
               QStringLiteral("). Check Screen & System Audio Recording in your desktop's privacy settings "
                              "and allow dorv.");
    case Kind::tapFormatUnavailable:
        return QStringLiteral("Couldn't read the tap's audio format (") + number + QStringLiteral(").");
    case Kind::outputDeviceNotFound:
        return QStringLiteral("Couldn't find the default output device (") + number + QStringLiteral(").");
    case Kind::aggregateCreationFailed:
        return QStringLiteral("Couldn't create the capture aggregate device (") + number + QStringLiteral(").");
    case Kind::ioProcCreationFailed:
        return QStringLiteral("Couldn't create the capture IO callback (") + number + QStringLiteral(").");
    case Kind::deviceStartFailed:
        return QStringLiteral("Couldn't start the capture device (") + number + QStringLiteral(").");
    case Kind::processObjectNotFound:
        return QStringLiteral("Couldn't register dorv with Core Audio to exclude it from the tap.");
    case Kind::audioEngineFailed:
        return message;
    case Kind::aborted:
        return QStringLiteral("The start was abandoned.");
    }
    // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
    // warn when a new kind lacks its text.
    return {};
}

QString DorvVoiceEngineError::debugText() const
{
    // Indexed by the integer value of Kind, so the order must match the enum in the header. A kind
    // put in the middle shifts the names after it, and one added at the end without a name reads
    // past the array.
    static const char *const names[] = {"tapCreationFailed",       "tapFormatUnavailable", "outputDeviceNotFound",
                                        "aggregateCreationFailed", "ioProcCreationFailed", "deviceStartFailed",
                                        "processObjectNotFound",   "audioEngineFailed",    "aborted"};
    const QString name = QString::fromLatin1(names[int(kind)]);
    switch (kind) {
    case Kind::processObjectNotFound:
    case Kind::aborted:
        return QStringLiteral("DorvVoiceEngineError.") + name;
    case Kind::audioEngineFailed:
        // Both texts go in with one arg() call, so a "%1" inside the server's message stays as
        // text and is not taken for a placeholder.
        return QStringLiteral("DorvVoiceEngineError.%1(\"%2\")").arg(name, message);
    default:
        return QStringLiteral("DorvVoiceEngineError.%1(%2)").arg(name).arg(status);
    }
}

DorvVoiceEngine::DorvVoiceEngine(AudioSystem &audio, SerialQueue *streamWatch, ProcessRunner *processes,
                                 SerialQueue *probeQueue)
    : m_audio(audio), m_streamWatch(streamWatch), m_processes(processes), m_probeQueue(probeQueue)
{
}

// The claim's `moved` callback uses this engine and locks m_mutex. The claim number is therefore
// taken out under the lock, but the sweep is called with the lock released: a wait for a pass that
// itself waits for the mutex would never end.
DorvVoiceEngine::~DorvVoiceEngine()
{
    int claim = 0;
    {
        std::lock_guard guard(m_mutex);
        claim = std::exchange(m_sweepClaim, 0);
    }
    if (claim != 0) {
        m_audio.streamSweep().remove(claim);
        m_audio.streamSweep().finishPasses();
    }
    // Both callbacks use m_ring, and the playback also m_chain, so the streams are dropped while
    // those members still exist.
    std::lock_guard guard(m_mutex);
    m_monitor.reset();
    m_playback.reset();
}

quint32 DorvVoiceEngine::tapID() const
{
    std::lock_guard guard(m_mutex);
    return m_tapModule;
}

quint32 DorvVoiceEngine::aggregateID() const
{
    std::lock_guard guard(m_mutex);
    return m_aggregateIndex;
}

bool DorvVoiceEngine::hasIOProc() const
{
    std::lock_guard guard(m_mutex);
    return m_monitor != nullptr;
}

bool DorvVoiceEngine::hasPlayback() const
{
    std::lock_guard guard(m_mutex);
    return m_playback != nullptr;
}

// m_outputSink is set before the playback starts and keeps its value after a teardown, so
// m_playback decides whether the name counts.
QString DorvVoiceEngine::outputSinkName() const
{
    std::lock_guard guard(m_mutex);
    return m_playback ? m_outputSink : QString();
}

// Locked because configureEngine() prepares the chain for a new rate under the same mutex.
double DorvVoiceEngine::chainSampleRate() const
{
    std::lock_guard guard(m_mutex);
    return m_chain.sampleRate();
}

// Prepares the chain for one sample rate and opens the playback on m_outputSink; returns nothing
// on success. No playback may be running when it is called, since prepare() would change the chain
// under the callback. On an error the caller cleans up.
std::optional<DorvVoiceEngineError> DorvVoiceEngine::configureEngine(const DorvVoiceParameters &parameters,
                                                                     double sampleRate, quint64 generation)
{
    std::optional<AudioDevice> output;
    // The output is looked up again by name, because it can have gone since waitForDefaultOutput()
    // found it.
    for (const AudioDevice &device : m_audio.devices(AudioDirection::output)) {
        if (device.name == m_outputSink)
            output = device;
    }
    if (!output)
        return DorvVoiceEngineError{DorvVoiceEngineError::Kind::outputDeviceNotFound, noEntityStatus, {}};
    {
        std::lock_guard guard(m_mutex);
        if (m_generation != generation)
            return DorvVoiceEngineError{DorvVoiceEngineError::Kind::aborted, 0, {}};
        m_chain.prepare(sampleRate, parameters);
        m_chainBuilt = true;
    }
    QString error;
    // Opened without the mutex: the call can block in the server, and abortHungStart() needs the
    // mutex to get through meanwhile. The stream stays local until the generation is checked.
    std::unique_ptr<AudioPlaybackStream> playback = m_audio.startPlayback(
        output, sampleRate, 2,
        [this](float *const *channels, int channelCount, quint32 frameCount) {
            // The ring and the chain work on a left and a right channel. With fewer than two the
            // callback gives silence and leaves the ring unread.
            if (channelCount < 2) {
                for (int c = 0; c < channelCount; ++c)
                    std::fill(channels[c], channels[c] + frameCount, 0.0f);
                return;
            }
            // The dry sound is read into the output buffers and the chain then works on it in
            // place.
            m_ring.read(channels[0], channels[1], int(frameCount));
            m_chain.process(channels[0], channels[1], int(frameCount));
            // Channels past the first two get zeros, so that a surround output does not play
            // whatever its buffers held.
            for (int c = 2; c < channelCount; ++c)
                std::fill(channels[c], channels[c] + frameCount, 0.0f);
        },
        &error);
    if (!playback)
        return DorvVoiceEngineError{DorvVoiceEngineError::Kind::audioEngineFailed, 0, error};
    std::lock_guard guard(m_mutex);
    // An abort during startPlayback() could not see this stream. It is closed on return, after the
    // mutex is released, because `playback` was declared before the guard.
    if (m_generation != generation)
        return DorvVoiceEngineError{DorvVoiceEngineError::Kind::aborted, 0, {}};
    m_playback = std::move(playback);
    return std::nullopt;
}

// Returns nothing on success. A failure undoes the parts made so far through fail(); after an
// abort only what is still in local variables has to be undone here, since the abort has cleared
// the members.
std::optional<DorvVoiceEngineError> DorvVoiceEngine::start(const DorvVoiceParameters &parameters, qint64 attempt)
{
    if (m_running.load()) {
        // A newer attempt takes over the running engine, so an older attempt's stop leaves it.
        m_attempt.store(attempt);
        applyParameters(parameters);
        return std::nullopt;
    }
    // Sound left in the ring would be heard at the beginning of this run, and an old activity mark
    // would pass for captured sound when the manager verifies the capture.
    m_ring.reset();
    m_captureActivity.clear();
    undoLeftovers();

    quint64 generation = 0;
    {
        // The number this start is measured by. If it reads 3 and an abort raises the member to 4,
        // the next check finds 4 != 3 and the start gives up.
        std::lock_guard guard(m_mutex);
        generation = m_generation;
        // A failed build before this one may have left its chain up.
        destroyCaptureObjectsLocked();
        teardownEngineLocked();
    }
    using Kind = DorvVoiceEngineError::Kind;
    // Also fine after an abort: both calls accept members that are already empty.
    auto fail = [this](DorvVoiceEngineError error) {
        destroyCaptureObjects();
        teardownEngine();
        return error;
    };
    auto aborted = [] { return DorvVoiceEngineError{Kind::aborted, 0, {}}; };

    const std::optional<QString> output = waitForDefaultOutput(generation);
    if (!output) {
        // An empty result means either that the time ran out or that an abort came, and only the
        // generation tells them apart. A timeout is reported as a missing output.
        bool abortedMeanwhile = false;
        {
            std::lock_guard guard(m_mutex);
            abortedMeanwhile = m_generation != generation;
        }
        return abortedMeanwhile ? aborted() : fail({Kind::outputDeviceNotFound, noEntityStatus, {}});
    }
    {
        std::lock_guard guard(m_mutex);
        m_outputSink = *output;
    }
    // 48000 is a first assumption; the rate of the null output is known only once it is loaded,
    // and the playback is rebuilt below if it differs.
    if (std::optional<DorvVoiceEngineError> error = configureEngine(parameters, 48000, generation))
        return fail(*error);

    int status = 0;
    const std::optional<quint32> module = m_audio.loadNullSink(captureSinkName(), captureSinkDescription(), &status);
    {
        std::lock_guard guard(m_mutex);
        // An abort during the load found m_tapModule still without this module and could not
        // unload it, so it is unloaded here. Otherwise the null output would stay in the server
        // with nobody knowing its number.
        if (module && m_generation != generation) {
            int ignored = 0;
            m_audio.unloadModule(*module, &ignored);
            return aborted();
        }
        if (module)
            m_tapModule = *module;
    }
    if (!module)
        return fail({Kind::tapCreationFailed, status, {}});

    double rate = 0;
    quint32 sinkIndex = 0;
    // Loading returns the module number, not the index or rate of the output, so the output is
    // found by its name.
    for (const AudioOutputSink &sink : m_audio.outputSinks()) {
        if (sink.name == captureSinkName()) {
            sinkIndex = sink.index;
            rate = sink.sampleRate;
        }
    }
    // Index 0 stands for "not listed". The server gave no error number here, hence status 0.
    if (sinkIndex == 0)
        return fail({Kind::aggregateCreationFailed, 0, {}});
    {
        std::lock_guard guard(m_mutex);
        if (m_generation != generation)
            return aborted();
        m_aggregateIndex = sinkIndex;
    }
    consoleLog(QStringLiteral("[DorvVoice] Aggregate rate ") + rateText(rate));
    // The ring is filled at the null output's rate and must be emptied at the same rate. With
    // 44100 captured and 48000 played, the sound would be about 9 percent too high and the ring
    // would run dry. A rate of 0 keeps the 48000 build.
    if (rate > 0 && rate != 48000) {
        // The running playback has to go first, as its callback uses the chain that
        // configureEngine() prepares anew.
        teardownEngine();
        if (std::optional<DorvVoiceEngineError> error = configureEngine(parameters, rate, generation))
            return fail(*error);
    }
    const double captureRate = rate > 0 ? rate : 48000;

    AudioMonitorCapture request{captureSinkName(), captureRate, captureBufferFrames};
    StereoRingBuffer *ring = &m_ring;
    CaptureActivityFlag *flag = &m_captureActivity;
    std::unique_ptr<AudioCaptureStream> monitor = m_audio.startMonitorCapture(
        request,
        [ring, flag](const CapturedAudio &audio) {
            VoiceCaptureBuffer buffer;
            buffer.data = reinterpret_cast<const float *>(audio.data.constData());
            buffer.channels = audio.description.channelsPerFrame;
            // The smaller of what arrived and what the frame count promises. 512 stereo frames
            // make 512 * 4 * 2 = 4096 bytes; if only 4000 arrived, 4000 is used.
            const qint64 bytes =
                std::min<qint64>(audio.data.size(), audio.frameCount * 4 * qint64(std::max(buffer.channels, 1u)));
            // A negative count becomes 0 before the conversion, which would otherwise turn it into
            // a huge unsigned size.
            buffer.byteSize = quint32(std::max<qint64>(bytes, 0));
            handleCapturedAudio(&buffer, 1, *ring, *flag);
        },
        &status);
    if (!monitor)
        return fail({Kind::ioProcCreationFailed, status, {}});
    {
        std::lock_guard guard(m_mutex);
        // The record was still local during the abort, so it is closed here. The null output went
        // with the abort, which knew its module.
        if (m_generation != generation) {
            monitor.reset();
            return aborted();
        }
        m_monitor = std::move(monitor);
    }

    {
        // The claim is added and its number stored under one hold of the mutex, so an abort sees
        // either no claim or one it can remove. `moved` locks the same non-recursive mutex and so
        // must not be called from inside add().
        std::lock_guard guard(m_mutex);
        if (m_generation != generation)
            return aborted();
        StreamSweep::Claim claim;
        claim.sinkName = captureSinkName();
        // Routes to other outputs come first.
        claim.rank = 1;
        // Notes where each stream came from, so that destroyCaptureObjectsLocked() can put it
        // back. It answers false once an abort has come or the null output is gone, and then notes
        // nothing.
        claim.moved = [this, generation](quint32 stream, const QString &fromSink) {
            std::lock_guard guard(m_mutex);
            if (m_generation != generation || m_tapModule == 0)
                return false;
            m_moved.push_back({stream, fromSink});
            return true;
        };
        claim.timerQueue = m_streamWatch;
        m_sweepClaim = m_audio.streamSweep().add(std::move(claim));
    }
    // The first pass takes the streams that already play. It runs without the mutex, because
    // `moved` locks it.
    moveNewStreams();
    {
        std::lock_guard guard(m_mutex);
        // The last check and the two stores share the lock with abortHungStart(), so an abort
        // cannot fall between them and leave m_running true with nothing built. The attempt is
        // stored first, so whoever sees the engine running reads the right number.
        if (m_generation != generation)
            return aborted();
        m_attempt.store(attempt);
        m_running.store(true);
    }
    consoleLog(QStringLiteral("[DorvVoice] Engine started (tap %1, aggregate %2)").arg(tapID()).arg(aggregateID()));
    return std::nullopt;
}

std::optional<QString> DorvVoiceEngine::waitForDefaultOutput(quint64 generation)
{
    using Clock = std::chrono::steady_clock;
    // Only an abort is looked for this often; the server's report of an output ends a wait at once.
    constexpr std::chrono::milliseconds abortCheck{100};
    // The first look comes before the deadline is tested, so a wait of zero still looks once.
    const Clock::time_point deadline = Clock::now() + m_defaultOutputWait.load();
    for (;;) {
        // Read before the look, so that a change during the look ends the wait below.
        const quint64 seen = m_audio.outputChanges();
        if (std::optional<QString> output = usableDefaultOutput())
            return output;
        {
            std::lock_guard guard(m_mutex);
            if (m_generation != generation)
                return std::nullopt;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        // Rounded up to whole milliseconds: with 0.4 ms left it waits 1 ms, where rounding down
        // would give 0 and spin until the deadline.
        m_audio.waitForOutputChange(
            seen, std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(abortCheck, deadline - now)));
    }
}

std::optional<QString> DorvVoiceEngine::usableDefaultOutput()
{
    // Never one of our own outputs, nor the placeholder a server shows until its outputs are
    // there (which goes as they come, and as soon as we load an output of ours).
    const std::optional<QString> output = m_audio.defaultSinkName();
    if (!output || isPlaceholderOutput(*output))
        return std::nullopt;
    // The default's name alone is not enough: the output must also be in the device list, whose
    // description helps to tell our own outputs from others.
    for (const AudioDevice &device : m_audio.devices(AudioDirection::output)) {
        if (device.name == *output && !StreamSweep::isOwnSink(device.name, device.description))
            return output;
    }
    return std::nullopt;
}

// Must be called without m_mutex, since the pass reports moved streams through the claim's
// callback.
void DorvVoiceEngine::moveNewStreams()
{
    m_audio.streamSweep().pass();
}

void DorvVoiceEngine::sweepStreams()
{
    if (!m_running.load())
        return;
    moveNewStreams();
}

// Takes no lock and may run while the playback callback is inside process(), so passing the values
// between the threads is the chain's own task.
void DorvVoiceEngine::applyParameters(const DorvVoiceParameters &parameters)
{
    m_chain.setParameters(parameters);
}

void DorvVoiceEngine::teardownEngine()
{
    std::lock_guard guard(m_mutex);
    teardownEngineLocked();
}

// Needs m_mutex held. The mutex is not recursive, so code that holds it calls the Locked forms and
// other code the plain ones.
void DorvVoiceEngine::teardownEngineLocked()
{
    m_playback.reset();
    m_chainBuilt = false;
}

void DorvVoiceEngine::destroyCaptureObjects()
{
    std::lock_guard guard(m_mutex);
    destroyCaptureObjectsLocked();
}

// Needs m_mutex held. Each step leaves its member empty, so a second call does nothing; that lets
// an abort and a failing start both run it.
void DorvVoiceEngine::destroyCaptureObjectsLocked()
{
    // The claim goes first, or a pass could put streams back on the capture output while they are
    // being sent home.
    if (m_sweepClaim != 0) {
        m_audio.streamSweep().remove(m_sweepClaim);
        m_sweepClaim = 0;
    }
    m_monitor.reset();
    int status = 0;
    // Each stream back where it came from before its temporary home goes away; one that a
    // route of ours took over meanwhile is the route's.
    std::set<quint32> elsewhere;
    // The server is asked for its lists only if there is a stream to put back.
    if (!m_moved.empty()) {
        std::map<quint32, QString> ownSinks;
        for (const AudioOutputSink &sink : m_audio.outputSinks()) {
            // Our other outputs, without the capture output: a stream still on the latter does
            // have to be moved home.
            if (StreamSweep::isOwnSink(sink.name, sink.description) && sink.name != captureSinkName())
                ownSinks[sink.index] = sink.name;
        }
        for (const AudioProcessStream &stream : m_audio.processStreams()) {
            if (ownSinks.count(stream.sink))
                elsewhere.insert(stream.index);
        }
    }
    for (const MovedStream &moved : m_moved) {
        if (elsewhere.count(moved.stream))
            continue;
        // The entry in the record goes only after the move worked; a stream that could not be
        // moved keeps it.
        if (m_audio.moveStream(moved.stream, moved.fromSink, &status))
            m_audio.moveRecord().remove(moved.stream);
    }
    // A stream that ended on the capture output (the capture probe's chime) has nowhere to go.
    if (!m_moved.empty())
        forgetEndedStreams(m_audio);
    m_moved.clear();
    m_aggregateIndex = 0;
    if (m_tapModule != 0) {
        m_audio.unloadModule(m_tapModule, &status);
        m_tapModule = 0;
    }
}

// The generation rises and the objects go under one hold of the mutex, so a start that takes the
// lock next sees the whole abort. With nothing built it only raises the generation.
void DorvVoiceEngine::abortHungStart()
{
    std::lock_guard guard(m_mutex);
    ++m_generation;
    destroyCaptureObjectsLocked();
    teardownEngineLocked();
    m_running.store(false);
}

void DorvVoiceEngine::undoLeftovers()
{
    const std::vector<AudioOutputSink> sinks = m_audio.outputSinks();
    std::optional<AudioOutputSink> leftover;
    {
        std::lock_guard guard(m_mutex);
        for (const AudioOutputSink &sink : sinks) {
            // An output with our name whose module is not the one this engine loaded comes from
            // another run. One without an owner module is passed over, since there is nothing to
            // unload.
            if (sink.name == captureSinkName() && sink.ownerModule && *sink.ownerModule != m_tapModule)
                leftover = sink;
        }
    }
    if (!leftover)
        return;
    // Streams go home before the unload, while the output they sit on still exists. Those that
    // ended are forgotten afterwards.
    sendStreamsHome(m_audio, *leftover);
    int status = 0;
    m_audio.unloadModule(*leftover->ownerModule, &status);
    forgetEndedStreams(m_audio);
    consoleLog(QStringLiteral("[DorvVoice] Removed the capture output of an earlier run"));
}

// Tries to record the default output's monitor. The stream is a temporary, closed again as soon as
// the condition has been evaluated, and its callback ignores the sound.
bool DorvVoiceEngine::preflightCapturePermission(AudioStreamRouting &routing)
{
    int status = noEntityStatus; // no default output to probe
    if (const std::optional<QString> sink = routing.defaultSinkName()) {
        AudioMonitorCapture probe;
        probe.sinkName = *sink;
        if (routing.startMonitorCapture(
                probe, [](const CapturedAudio &) {}, &status))
            return true;
    }
    consoleLog(QStringLiteral("[DorvVoice] Capture permission preflight refused (%1)").arg(status));
    return false;
}

QByteArray DorvVoiceEngine::chimeWave()
{
    // Two bell partials, 0.6 s of 16-bit mono at 48 kHz.
    constexpr int rate = 48000;
    constexpr int frames = rate * 6 / 10;
    QByteArray wave;
    QDataStream out(&wave, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, and a WAVE file needs little-endian
    // numbers.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The size after the first 8 bytes: the remaining 36 header bytes plus 28800 frames of 2
    // bytes, so 57636.
    out << quint32(36 + frames * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(frames * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // Rises to full level within 5 ms (0.005 * 200 = 1), which avoids a click, then decays to
        // about 0.03 at the end of the 0.6 s.
        const double envelope = std::exp(-t * 6) * std::min(1.0, t * 200);
        // The partials add up to at most 0.5 * 1.5 = 0.75, so the clamp below has no effect at
        // these levels.
        const double sample =
            0.5 * envelope *
            (std::sin(2 * std::numbers::pi * 1318.5 * t) + 0.5 * std::sin(2 * std::numbers::pi * 1975.5 * t));
        out << qint16(std::lround(std::clamp(sample, -1.0, 1.0) * 32767));
    }
    return wave;
}

void DorvVoiceEngine::playCaptureProbe()
{
    if (!m_processes || !m_probeQueue)
        return;
    m_probeQueue->async([this] {
        // The chime lives only while it plays, so that no end of the program leaves it behind.
        QTemporaryFile chime(QDir::tempPath() + QStringLiteral("/dorv-voice-chime-XXXXXX.wav"));
        // The flush matters: the player opens the file by its name and would miss bytes still in
        // this object's buffer.
        if (!chime.open() || chime.write(chimeWave()) <= 0 || !chime.flush()) {
            consoleLog(QStringLiteral("[DorvVoice] Capture probe failed to launch: ") + chime.errorString());
            return;
        }
        ProcessRequest request;
        request.program = QStringLiteral("paplay");
        // The server's volume scale is cubic: 17789 of 65536 is an amplitude of 0.02. A short
        // buffer keeps the chime with its stream when the sweep moves it onto the capture output.
        // Under dorv's own name, what the server keeps of it is dorv's, not the user's player's.
        request.arguments = {QStringLiteral("--volume=17789"), QStringLiteral("--latency-msec=20"),
                             QStringLiteral("--client-name=dorv"), chime.fileName()};
        request.standardOutput = ProcessRequest::Output::Discard;
        request.standardError = ProcessRequest::Output::Discard;
        request.timeLimit = std::chrono::seconds(10);
        // Blocks the probe queue until the player ends or its time limit is reached, which keeps
        // the temporary file in place for that long.
        const ProcessResult result = m_processes->run(request);

        if (!result.started)
            consoleLog(QStringLiteral("[DorvVoice] Capture probe failed to launch: ") + result.errorString);
    });
}

// Finds out whether there is sound at all, then writes left and right to the ring for one of three
// layouts: separate, interleaved or mono. Empty input and less than one whole frame are dropped.
void DorvVoiceEngine::handleCapturedAudio(const VoiceCaptureBuffer *buffers, int bufferCount, StereoRingBuffer &ring,
                                          CaptureActivityFlag &flag)
{
    if (bufferCount < 1 || !buffers[0].data)
        return;
    const quint32 channels = std::max(buffers[0].channels, 1u);
    if (buffers[0].byteSize < 4 * channels)
        return;
    // Whole frames only: 4096 bytes of stereo are 4096 / 8 = 512 frames, and a rest of less than a
    // frame is left out.
    qint64 frames = buffers[0].byteSize / (4 * channels);
    const float *samples = buffers[0].data;
    // A sample of the buffer is enough and keeps the callback short: 512 stereo frames need at
    // most 17 looks. The odd step makes stereo alternate between left (0), right (61) and left
    // (122). Levels up to 1e-4 count as silence.
    for (qint64 i = 0; i < frames * channels; i += 61) {
        if (std::fabs(samples[i]) > 1e-4f) {
            flag.raise();
            break;
        }
    }
    if (bufferCount >= 2 && buffers[1].data) {
        // Separate channels: only as many frames as both buffers hold.
        const quint32 rightChannels = std::max(buffers[1].channels, 1u);
        frames = std::min<qint64>(frames, buffers[1].byteSize / (4 * rightChannels));
        ring.write(buffers[0].data, buffers[1].data, 1, int(frames));
    } else if (channels >= 2) {
        // Interleaved sound: the right channel begins one sample after the left, and the step of
        // `channels` skips any further ones.
        ring.write(samples, samples + 1, int(channels), int(frames));
    } else {
        // A single channel goes to both sides.
        ring.write(samples, samples, 1, int(frames));
    }
}

/*
 * Routes one target's playback streams to a chosen output at its own volume. The streams are moved
 * to a private null output, a capture of that output fills a ring buffer, and a playback stream on
 * the destination drains it. Start takes these resources one after another, while stop, abort,
 * failure and destruction all give them back through takeAll and destroy. The lock m_fields guards
 * the shared state, and an abort may arrive from another thread in mid-start, so start checks for
 * it after acquiring a resource and before storing it.
 */
#include "Audio/Output/DorvOutputRoute.h"

#include "Audio/Output/DorvOutputDevices.h"
#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Audio/StreamSweep.h"
#include "Platform/Runtime/Console.h"

#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace {
// The sound server's "timeout" error number: what a start reports once the watchdog ended it.
constexpr int abortedStatus = 8;
constexpr double fallbackSampleRate = 48000;

// Replaces each character outside ASCII letters, digits, dot, underscore and hyphen by a hyphen:
// "My App!" becomes "My-App-". Different names can end up equal, which is why the tap's name also
// gets a fresh UUID.
QString serverSafeName(QString name)
{
    for (QChar &c : name) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                             c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!allowed)
            c = QLatin1Char('-');
    }
    return name;
}
} // namespace

// The text is built twice, as UTF-8 for what() and as a QString for display.
DorvOutputEngineError::DorvOutputEngineError(Kind kind, int status, const QString &engineText)
    : std::runtime_error(describe(kind, status, engineText).toStdString()), m_kind(kind), m_status(status),
      m_text(describe(kind, status, engineText))
{
}

QString DorvOutputEngineError::describe(Kind kind, int status, const QString &engineText)
{
    // The status number appears only in the first four texts. There is no default case, so a
    // compiler can warn when a new kind is left out.
    switch (kind) {
    case Kind::tapCreationFailed:
        return QStringLiteral("Couldn't tap the app's audio (%1).").arg(status);
    case Kind::aggregateCreationFailed:
        return QStringLiteral("Couldn't build the capture device (%1).").arg(status);
    case Kind::ioProcCreationFailed:
        return QStringLiteral("Couldn't start capturing (%1).").arg(status);
    case Kind::deviceStartFailed:
        return QStringLiteral("Couldn't start the audio device (%1).").arg(status);
    case Kind::noAudioProcesses:
        return QStringLiteral("That app isn't playing any audio yet.");
    case Kind::destinationUnavailable:
        return QStringLiteral("That output device isn't connected anymore.");
    case Kind::playbackFormatUnavailable:
        return QStringLiteral("Couldn't set up playback for that device.");
    case Kind::engine:
        return engineText;
    }
    return engineText;
}

// Everything that has to be undone sits in one object, so it can be swapped out under the lock in
// a single move and taken down afterwards without the lock.
struct DorvOutputRoute::Owned {
    std::unique_ptr<AudioPlaybackStream> playback;
    std::optional<quint32> tapModule;
    QString tapSinkName;
    quint32 tapSinkIndex = 0;
    // Each moved stream and the output it came from.
    std::vector<std::pair<quint32, QString>> moved;
    std::unique_ptr<AudioCaptureStream> capture;
    // The server's hold of the target's new streams (0: none).
    int newStreams = 0;
};

DorvOutputRoute::DorvOutputRoute(AudioSystem &audio, DorvOutputTarget target, QString destinationUID, float volume)
    : m_audio(audio), m_target(std::move(target)), m_destinationUID(std::move(destinationUID)), m_volume(volume),
      m_owned(std::make_unique<Owned>())
{
}

// The audio callbacks and the sweep claim capture `this`, so they have to be ended before the
// members go away. The resources go first, then finishPasses deals with sweep passes still under
// way.
DorvOutputRoute::~DorvOutputRoute()
{
    destroy(takeAll());
    m_audio.streamSweep().finishPasses();
}

bool DorvOutputRoute::isRunning() const
{
    std::lock_guard guard(m_fields);
    return m_isRunning;
}

std::set<quint32> DorvOutputRoute::tappedProcesses() const
{
    std::lock_guard guard(m_fields);
    return m_tappedProcesses;
}

QString DorvOutputRoute::tapSinkName() const
{
    std::lock_guard guard(m_fields);
    return m_owned ? m_owned->tapSinkName : QString();
}

// Set this before a start: the new-stream hold and the sweep claim copy the filter when they are
// made, so a later change does not reach them. The queue is kept as a plain pointer and not owned.
void DorvOutputRoute::setStreamFilter(StreamFilter filter, SerialQueue *sweepQueue)
{
    std::lock_guard guard(m_fields);
    m_filter = std::move(filter);
    m_sweepQueue = sweepQueue;
}

// Read during a start, and without effect unless a stream filter is set too.
void DorvOutputRoute::setHoldsNewStreams(bool holds)
{
    std::lock_guard guard(m_fields);
    m_holdsNewStreams = holds;
}

// Hands everything owned to the caller and leaves an empty Owned behind. An abort and the start it
// interrupts may both call this; the second finds nothing, so no resource is released twice.
// Clearing m_isRunning in the same locked step makes a sweep or follow that comes later see the
// route as stopped.
std::unique_ptr<DorvOutputRoute::Owned> DorvOutputRoute::takeAll()
{
    int claim = 0;
    std::unique_ptr<Owned> owned;
    {
        std::lock_guard guard(m_fields);
        owned = std::move(m_owned);
        m_owned = std::make_unique<Owned>();
        m_tappedProcesses.clear();
        m_isRunning = false;
        // The claim is zeroed under the lock but removed after it is released, because the claim's
        // own callback takes the same lock.
        claim = std::exchange(m_sweepClaim, 0);
    }
    // A pass under way is answered "no" from here on, and puts its stream back.
    if (claim != 0)
        m_audio.streamSweep().remove(claim);
    return owned;
}

// Undoes a start, whole or partial; each part may be missing. It talks to the server, so callers
// do not hold m_fields.
void DorvOutputRoute::destroy(std::unique_ptr<Owned> owned)
{
    if (!owned)
        return;
    // The capture first, then the server's own start of the app's new streams, then every
    // stream back where it came from (unloading alone would send it to the default output),
    // then the null output, then the playback.
    owned->capture.reset();
    if (owned->newStreams != 0)
        m_audio.releaseNewStreams(owned->newStreams);
    bool failed = false;
    // The record entry goes only once the stream is back. If a move fails, the entry stays as the
    // way back, unless the stream has ended and forgetEndedStreams drops it. An empty origin means
    // that the former output was not known, and counts as a failure.
    for (const auto &[stream, sink] : owned->moved) {
        if (!sink.isEmpty() && m_audio.moveStream(stream, sink, nullptr))
            m_audio.moveRecord().remove(stream);
        else
            failed = true;
    }
    // A stream that ended on the tap has nowhere to go.
    if (failed)
        forgetEndedStreams(m_audio);
    if (owned->tapModule)
        m_audio.unloadModule(*owned->tapModule, nullptr);
    owned->playback.reset();
}

// Must be called without m_fields held, since takeAll locks it; that is why the callers unlock
// their guard first.
void DorvOutputRoute::tearDownAndThrow(const DorvOutputEngineError &error)
{
    destroy(takeAll());
    throw error;
}

bool DorvOutputRoute::abortedSince() const
{
    std::lock_guard guard(m_fields);
    return m_aborted;
}

void DorvOutputRoute::startPlayback(const QString &sinkName, quint32 sinkIndex, double sampleRate)
{
    // The condition is written as a negation so that NaN is refused too, as it fails both
    // comparisons.
    if (!(sampleRate >= 1 && sampleRate <= 384000))
        throw DorvOutputEngineError(DorvOutputEngineError::Kind::playbackFormatUnavailable);
    QString error;
    std::unique_ptr<AudioPlaybackStream> playback = m_audio.startPlayback(
        AudioDevice{sinkIndex, sinkName, {}}, sampleRate, 2,
        [this](float *const *channels, int channelCount, quint32 frameCount) {
            // Relaxed order is enough, as the volume is a single value on which no other data
            // depends. A change is heard from the next callback on.
            renderFromRing(m_ring, m_volume.load(std::memory_order_relaxed), channels, channelCount, frameCount);
        },
        &error);
    if (!playback)
        throw DorvOutputEngineError(DorvOutputEngineError::Kind::engine, 0, error);
    std::unique_lock guard(m_fields);
    // The stream was opened without the lock, so an abort may have emptied m_owned meanwhile.
    // Storing it now would leave it playing in a route that was given up, so it is closed here and
    // the start fails.
    if (m_aborted) {
        guard.unlock();
        playback.reset();
        throw DorvOutputEngineError(DorvOutputEngineError::Kind::deviceStartFailed, abortedStatus);
    }
    m_owned->playback = std::move(playback);
}

void DorvOutputRoute::start(const std::vector<quint32> &processes, const AudioRoutingState *known)
{
    if (processes.empty())
        throw DorvOutputEngineError(DorvOutputEngineError::Kind::noAudioProcesses);
    startRoute(processes, false, known);
}

void DorvOutputRoute::startWaiting(const AudioRoutingState *known)
{
    {
        std::lock_guard guard(m_fields);
        // With no processes to begin with, the filter is what lets the hold and the sweep bring
        // streams to the tap.
        if (!m_filter)
            throw DorvOutputEngineError(DorvOutputEngineError::Kind::noAudioProcesses);
    }
    startRoute({}, true, known);
}

// Works in a fixed order: playback, null output, hold of new streams, moves, capture, and last the
// running flag with the sweep claim. A failure after the playback is open undoes what was taken
// and throws. If the route already runs, it returns without looking at `processes`. `known` must
// stay valid throughout the call, because the lists are used by reference.
void DorvOutputRoute::startRoute(const std::vector<quint32> &processes, bool waiting, const AudioRoutingState *known)
{
    using Kind = DorvOutputEngineError::Kind;
    if (isRunning())
        return;
    // One listing serves the destination, the streams' origins and the hold: each call waits for
    // the server, and a loaded machine makes each wait long.
    const AudioRoutingState listed = known ? AudioRoutingState{} : m_audio.routingState();
    const std::vector<AudioOutputSink> &sinks = known ? known->sinks : listed.sinks;
    const std::vector<AudioProcessStream> &streams = known ? known->streams : listed.streams;
    const std::optional<AudioOutputSink> destination = outputSinkForUID(sinks, m_destinationUID);
    if (!destination)
        throw DorvOutputEngineError(Kind::destinationUnavailable);
    // Emptied before the playback opens, as its callback starts to read the ring from then on.
    m_ring.reset();
    double playbackRate = destination->sampleRate > 0 ? destination->sampleRate : fallbackSampleRate;
    startPlayback(destination->name, destination->index, playbackRate);

    // The tap: a null output of our own that the target's streams move to.
    const QString shortName = serverSafeName(m_target.shortName());
    const QString tapName = QStringLiteral("com.jqv.dorv.output.") + shortName + QLatin1Char('.') +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    int status = 0;
    quint32 tapIndex = 0;
    const std::optional<quint32> module =
        m_audio.loadNullSink(tapName, QStringLiteral("dorv Output ") + m_target.shortName(), &status, &tapIndex);
    if (!module)
        tearDownAndThrow(DorvOutputEngineError(Kind::tapCreationFailed, status));
    {
        std::unique_lock guard(m_fields);
        // An abort while the module was loading could not have seen it, so it is unloaded here
        // before the rest is taken down.
        if (m_aborted) {
            guard.unlock();
            m_audio.unloadModule(*module, nullptr);
            tearDownAndThrow(DorvOutputEngineError(Kind::deviceStartFailed, abortedStatus));
        }
        m_owned->tapModule = module;
        m_owned->tapSinkName = tapName;
        m_owned->tapSinkIndex = tapIndex;
    }
    // Comes before the moves, so that a stream the app opens while they run can already start on
    // the tap.
    holdNewStreams(tapName, processes, streams);
    // Taken from the listing made before any move; afterwards the streams would show the tap as
    // their output. A stream missing from the listing gets an empty origin through operator[].
    std::map<quint32, QString> origins = streamOrigins(sinks, streams);
    std::vector<quint32> tapped;
    for (const quint32 stream : processes) {
        // Written down before the move: a crash right after it still finds the way back.
        m_audio.moveRecord().add(stream, origins[stream]);
        if (!m_audio.moveStream(stream, tapName, &status)) {
            m_audio.moveRecord().remove(stream);
            // Ended between the listing and the move: nothing to route.
            if (!streamExists(stream))
                continue;
            tearDownAndThrow(DorvOutputEngineError(Kind::tapCreationFailed, status));
        }
        std::unique_lock guard(m_fields);
        // This stream is not in `moved` yet, so the abort's teardown could not return it. It has
        // to be sent back here.
        if (m_aborted) {
            guard.unlock();
            m_audio.moveStream(stream, origins[stream], nullptr);
            tearDownAndThrow(DorvOutputEngineError(Kind::deviceStartFailed, abortedStatus));
        }
        m_owned->moved.emplace_back(stream, origins[stream]);
        tapped.push_back(stream);
    }
    // If all streams ended before their move, an ordinary start fails, while a waiting one goes on
    // with an empty tap.
    if (tapped.empty() && !waiting)
        tearDownAndThrow(DorvOutputEngineError(Kind::noAudioProcesses));

    // The capture, at the destination's rate, else at the default output's (asked only then).
    std::vector<AudioOutputSink> candidates{*destination};
    std::unique_ptr<AudioCaptureStream> capture;
    double captureRate = 0;
    // Runs by index because the body may append to `candidates`, which would invalidate the
    // iterators of a range loop. A candidate lends only its sample rate: the request names the tap
    // each time.
    for (size_t i = 0; i < candidates.size(); ++i) {
        captureRate = candidates[i].sampleRate > 0 ? candidates[i].sampleRate : fallbackSampleRate;
        AudioMonitorCapture request{tapName, captureRate, captureFragmentFrames};
        capture = m_audio.startMonitorCapture(
            request,
            [this](const CapturedAudio &audio) {
                const auto channels = audio.description.channelsPerFrame;
                const DorvAudioBuffer buffer{reinterpret_cast<const float *>(audio.data.constData()), channels,
                                             quint32(audio.data.size())};
                // The samples are borrowed from the callback's argument, so they are copied into
                // the ring before it returns.
                captureIntoRing(m_ring, &buffer, 1);
            },
            &status);
        if (capture)
            break;
        if (i == 0) {
            if (const std::optional<QString> fallback = defaultOutputDeviceUID(m_audio);
                fallback && *fallback != destination->name) {
                for (const AudioOutputSink &sink : sinks) {
                    if (sink.name == *fallback)
                        candidates.push_back(sink);
                }
            }
        }
        if (i + 1 < candidates.size())
            consoleLog(QStringLiteral("[DorvOutput] %1 can't clock the capture aggregate (%2) — falling back")
                           .arg(candidates[i].name)
                           .arg(status));
    }
    if (!capture)
        tearDownAndThrow(DorvOutputEngineError(Kind::aggregateCreationFailed, status));
    {
        std::unique_lock guard(m_fields);
        if (m_aborted) {
            guard.unlock();
            capture.reset();
            tearDownAndThrow(DorvOutputEngineError(Kind::deviceStartFailed, abortedStatus));
        }
        m_owned->capture = std::move(capture);
    }
    // Capture and playback share a ring that carries no rate, so both must run at the same one. If
    // the destination has 96000 and only the default output's 48000 could be captured, the
    // playback is reopened at 48000. Differences up to 1 Hz are left alone.
    if (captureRate > 0 && std::fabs(captureRate - playbackRate) > 1.0) {
        std::unique_ptr<AudioPlaybackStream> old;
        {
            std::lock_guard guard(m_fields);
            old = std::move(m_owned->playback);
        }
        // Closed outside the lock and before its successor opens, so that two callbacks never read
        // the ring at once.
        old.reset();
        playbackRate = captureRate;
        try {
            startPlayback(destination->name, destination->index, playbackRate);
        } catch (const DorvOutputEngineError &error) {
            tearDownAndThrow(error);
        }
    }

    quint32 tapModule = 0;
    quint32 tapSinkIndex = 0;
    {
        std::lock_guard guard(m_fields);
        m_tappedProcesses = std::set<quint32>(tapped.begin(), tapped.end());
        // An abort that came after the last check still wins: the route is then not marked as
        // running and no claim is made.
        m_isRunning = !m_aborted;
        tapModule = m_owned->tapModule.value_or(0);
        tapSinkIndex = m_owned->tapSinkIndex;
        if (m_isRunning && m_filter) {
            StreamSweep::Claim claim;
            claim.sinkName = tapName;
            claim.rank = 0;
            claim.wants = m_filter;
            claim.timerQueue = m_sweepQueue;
            // Called for a stream the sweep has moved here. Accepting it records its origin, so
            // destroy can send it back. The tap's name is compared so that a late answer for an
            // earlier start is not booked on a newer one.
            claim.moved = [this, tapName](quint32 stream, const QString &fromSink) {
                std::lock_guard guard(m_fields);
                if (!m_isRunning || m_owned->tapSinkName != tapName)
                    return false;
                m_owned->moved.emplace_back(stream, fromSink);
                m_tappedProcesses.insert(stream);
                return true;
            };
            m_sweepClaim = m_audio.streamSweep().add(std::move(claim));
        }
    }
    consoleLog(QStringLiteral("[DorvOutput] Routing %1 → %2 (tap %3, aggregate %4)")
                   .arg(m_target.key(), m_destinationUID)
                   .arg(tapModule)
                   .arg(tapSinkIndex));
}

// Asks the server to start the app's new streams on the tap directly. This is an extra: without a
// filter, or when the server returns 0, the route goes on without it.
void DorvOutputRoute::holdNewStreams(const QString &tapName, const std::vector<quint32> &processes,
                                     const std::vector<AudioProcessStream> &streams)
{
    StreamFilter filter;
    {
        std::lock_guard guard(m_fields);
        if (!m_holdsNewStreams || !m_filter)
            return;
        filter = m_filter;
    }
    // A group that another app's stream plays in now is not the target's alone.
    AudioStreamRouting::NewStreamHold hold;
    hold.sinkName = tapName;
    std::set<QString> shared;
    for (const AudioProcessStream &stream : streams) {
        const std::optional<QString> group = m_audio.streamGroup(stream.index);
        if (!group)
            continue;
        if (std::find(processes.begin(), processes.end(), stream.index) != processes.end())
            hold.groups.insert(*group);
        else
            shared.insert(*group);
    }
    // If streams 5 and 9 are both in group G and only 5 is ours, G lands in both sets and is
    // dropped, so the other app's new streams are not caught.
    for (const QString &group : shared)
        hold.groups.erase(group);
    // Captures a copy of the filter and not the route, so it does not depend on the route's
    // lifetime.
    hold.isApps = [filter](const AudioProcessStream &stream) { return filter({stream}).count(stream.index) > 0; };
    const int id = m_audio.holdNewStreams(std::move(hold));
    if (id == 0)
        return;
    std::unique_lock guard(m_fields);
    // An abort in the meantime has already emptied m_owned, so the hold is released here instead
    // of being stored.
    if (m_aborted || !m_owned) {
        guard.unlock();
        m_audio.releaseNewStreams(id);
        return;
    }
    m_owned->newStreams = id;
}

std::map<quint32, QString> DorvOutputRoute::streamOrigins()
{
    const AudioRoutingState state = m_audio.routingState();
    return streamOrigins(state.sinks, state.streams);
}

// Joins streams to output names by index: with output 2 named "hdmi", a stream on 2 maps to
// "hdmi". A stream on an output that is not listed maps to an empty name.
std::map<quint32, QString> DorvOutputRoute::streamOrigins(const std::vector<AudioOutputSink> &sinks,
                                                         const std::vector<AudioProcessStream> &streams)
{
    std::map<quint32, QString> sinkNames;
    for (const AudioOutputSink &sink : sinks)
        sinkNames[sink.index] = sink.name;
    std::map<quint32, QString> origins;
    for (const AudioProcessStream &stream : streams)
        origins[stream.index] = sinkNames[stream.sink];
    return origins;
}

// Asks the server again, since the listing from the start may be older than the stream's end.
bool DorvOutputRoute::streamExists(quint32 stream)
{
    for (const AudioProcessStream &s : m_audio.processStreams()) {
        if (s.index == stream)
            return true;
    }
    return false;
}

// Brings the tap in line with the full list of wanted streams and returns those on it. With 3 and
// 4 tapped and 4 and 7 wanted, 4 stays, 7 is moved over and 3 is forgotten. A stream left out is
// not moved back, so pass the whole list each time. Returns an empty set when the route is not
// running or stops meanwhile.
std::set<quint32> DorvOutputRoute::follow(const std::vector<quint32> &streams, const AudioRoutingState *known)
{
    QString tapName;
    std::set<quint32> tapped;
    {
        std::lock_guard guard(m_fields);
        if (!m_isRunning)
            return {};
        tapName = m_owned->tapSinkName;
        tapped = m_tappedProcesses;
    }
    const std::set<quint32> wanted(streams.begin(), streams.end());
    std::set<quint32> now;
    for (const quint32 stream : tapped) {
        if (wanted.count(stream))
            now.insert(stream);
    }
    std::map<quint32, QString> origins;
    for (const quint32 stream : wanted) {
        if (tapped.count(stream))
            continue;
        // The server is asked only when a new stream turns up, and at most once unless the listing
        // comes back empty.
        if (origins.empty())
            origins = known ? streamOrigins(known->sinks, known->streams) : streamOrigins();
        const QString origin = origins[stream];
        // The sweep moved it meanwhile.
        if (origin == tapName) {
            now.insert(stream);
            continue;
        }
        m_audio.moveRecord().add(stream, origin);
        if (!m_audio.moveStream(stream, tapName, nullptr)) {
            // Gone before its move, or refused: it plays where it is.
            m_audio.moveRecord().remove(stream);
            continue;
        }
        std::unique_lock guard(m_fields);
        // The route stopped during the move, and its teardown did not know this stream, so it is
        // returned here. The record keeps its entry if that fails.
        if (!m_isRunning) {
            guard.unlock();
            if (m_audio.moveStream(stream, origin, nullptr))
                m_audio.moveRecord().remove(stream);
            return {};
        }
        m_owned->moved.emplace_back(stream, origin);
        now.insert(stream);
    }
    std::lock_guard guard(m_fields);
    if (!m_isRunning)
        return {};
    // Streams that ended have nothing to move back.
    std::erase_if(m_owned->moved, [&](const auto &moved) {
        if (now.count(moved.first))
            return false;
        // The record is cleared along with the list, or a later recovery would look for a stream
        // this route no longer holds.
        m_audio.moveRecord().remove(moved.first);
        return true;
    });
    m_tappedProcesses = now;
    return now;
}

// During a start the running flag is still false, so this returns at once; abortHungStart is the
// call that ends a start under way.
void DorvOutputRoute::stop()
{
    if (!isRunning())
        return;
    destroy(takeAll());
    consoleLog(QStringLiteral("[DorvOutput] Stopped routing ") + m_target.key());
}

// Meant to be called while another thread is still inside a start, so it does not ask whether the
// route runs. Moving the streams back makes the app audible again without waiting for that thread.
void DorvOutputRoute::abortHungStart()
{
    consoleLog(QStringLiteral("[DorvOutput] Aborting hung start for %1 — unmuting the app").arg(m_target.key()));
    {
        std::lock_guard guard(m_fields);
        // Set before takeAll: a start that then comes back with a new resource sees the flag and
        // releases it itself. In the reverse order it could store the resource after the teardown.
        m_aborted = true;
    }
    destroy(takeAll());
}

// Accepts two separate buffers, one interleaved buffer or mono, and writes stereo. With separate
// buffers the frame count comes from the first, so the second must be at least as long.
void DorvOutputRoute::captureIntoRing(StereoRingBuffer &ring, const DorvAudioBuffer *buffers, int bufferCount)
{
    if (bufferCount < 1 || !buffers[0].data)
        return;
    const quint32 channels = buffers[0].channels;
    const quint32 stride = channels == 0 ? 1 : channels;
    if (buffers[0].byteSize < stride * 4)
        return;
    // Whole frames only: 4100 bytes of two-channel float make 4100 / 8 = 512 frames, and the last
    // 4 bytes are dropped. A channel count of 0 is treated as 1, which avoids a division by zero.
    const int frames = int(buffers[0].byteSize / (stride * 4));
    // The third argument is the step between samples of one side: 1 for separate buffers, the
    // channel count for interleaved ones. With six channels the first two are taken, and mono goes
    // to both sides.
    if (bufferCount >= 2 && buffers[1].data)
        ring.write(buffers[0].data, buffers[1].data, 1, frames);
    else if (channels >= 2)
        ring.write(buffers[0].data, buffers[0].data + 1, int(channels), frames);
    else
        ring.write(buffers[0].data, buffers[0].data, 1, frames);
}

// Fills the first two channels from the ring and scales them in place: at volume 0.5 a sample of
// 0.8 becomes 0.4. Without two usable channels it writes silence and leaves the ring unread, so
// that the device does not play old memory.
void DorvOutputRoute::renderFromRing(StereoRingBuffer &ring, float volume, float *const *channels, int channelCount,
                                     quint32 frameCount)
{
    if (channelCount < 2 || !channels[0] || !channels[1]) {
        for (int c = 0; c < channelCount; ++c) {
            if (channels[c])
                std::memset(channels[c], 0, frameCount * sizeof(float));
        }
        return;
    }
    ring.read(channels[0], channels[1], int(frameCount));
    if (volume == 1.0f)
        return;
    for (quint32 i = 0; i < frameCount; ++i) {
        channels[0][i] *= volume;
        channels[1][i] *= volume;
    }
}

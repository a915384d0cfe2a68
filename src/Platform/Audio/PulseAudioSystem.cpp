/*
 * Talks to a PulseAudio server, or PipeWire's pulse server, over one context on a threaded main
 * loop: it lists devices and streams, records, plays, loads modules and sends other programs'
 * streams to chosen outputs. The server's thread runs the callbacks, while other threads take the
 * main loop's lock, start an operation and wait until its callback has filled a listing on their
 * stack. A lost connection is taken up again by a timer with growing waits and by a watch on the
 * socket's folder. Whatever the server remembers about a stream's group is written to a record
 * before the program changes it, and put back once no hold and no stream of the program needs the
 * change. Where both are needed, m_targetLock is taken before the main loop's lock, because the
 * record's methods wait for the server while they hold it.
 */
#include "Platform/Audio/PulseAudioSystem.h"

#include "Platform/Audio/AudioLibraries.h"
#include "Platform/Audio/EndedRunWatch.h"

#include <QFile>
#include <QFileInfo>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace {
// Set once, before any server thread starts; null without the library.
const PulseLibrary *pulse = nullptr;
// Guards the load of the library for the whole process, while m_started guards the start of each
// system: a second system finds the pointer already set.
std::once_flag pulseLoaded;

// The most frames one render call fills at a time; larger requests are filled in steps.
constexpr quint32 kRenderChunkFrames = 4096;

// Holds the main loop for a scope, which keeps the server's thread from running callbacks. The
// lock counts, but a wait gives up only one level of it: a caller that still holds it must not
// call a method that locks again and waits, as the server's thread could then never answer.
struct MainloopLock {
    explicit MainloopLock(pa_threaded_mainloop *loop) : m_loop(loop) { pulse->pa_threaded_mainloop_lock(m_loop); }
    ~MainloopLock() { pulse->pa_threaded_mainloop_unlock(m_loop); }
    pa_threaded_mainloop *m_loop;
};

// Reads the context's last error, so it must be called with the loop locked and before any further
// call on the context can replace that error.
QString errorText(pa_context *context)
{
    return QString::fromUtf8(pulse->pa_strerror(pulse->pa_context_errno(context)));
}

// Waits, with the main loop locked, until the stream is ready or has failed.
bool waitForStream(pa_threaded_mainloop *loop, pa_stream *stream)
{

    // The state is read again after each wake, since the loop's signal is shared: the end of
    // another thread's operation wakes this wait too.
    for (;;) {
        const pa_stream_state_t state = pulse->pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        // The wait gives up the lock while it sleeps. signalOnStateChange must already be set on
        // the stream, or its change to ready or failed would wake nobody.
        pulse->pa_threaded_mainloop_wait(loop);
    }
}

void signalOnStateChange(pa_stream *, void *userdata)
{
    pulse->pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

// PulseAudio's stream-restore files an entry for every stream from its first moment, under its
// group: the program's own streams file theirs under these, put back once the last has ended.
constexpr char kOwnPlaybackGroup[] = "sink-input-by-application-name:dorv";
// The property set in newOwnStream overrides the name the server would work out itself, so these
// two texts must be exactly the groups that beginOwnStream keeps and endOwnStream settles.
constexpr char kOwnCaptureGroup[] = "source-output-by-application-name:dorv";

// Creates a stream without connecting it; the caller holds the loop's lock and owns the reference
// it gets, or null on failure. The stream takes its own copy of the properties, so the list can be
// freed at once.
pa_stream *newOwnStream(pa_context *context, const char *name, const pa_sample_spec &spec, bool playback)
{
    pa_proplist *properties = pulse->pa_proplist_new();
    pulse->pa_proplist_sets(properties, "module-stream-restore.id", playback ? kOwnPlaybackGroup : kOwnCaptureGroup);
    pa_stream *stream = pulse->pa_stream_new_with_proplist(context, name, &spec, nullptr, properties);
    pulse->pa_proplist_free(properties);
    return stream;
}

// Runs once it goes out of scope, unless taken over.
struct OwnStreamEnd {
    // Lowers the count that beginOwnStream raised when a start fails before a Capture exists. The
    // Capture takes the call over with std::exchange, which leaves this empty, so the count goes
    // down once on either path.
    std::function<void()> run;
    ~OwnStreamEnd()
    {
        if (run)
            run();
    }
};
}

// What the list callbacks fill in. It lives on the stack of the asking method, which is sound
// because runOperation does not return while the operation is still running. A callback signals
// the loop at the end of its list, or the waiting thread would sleep on.
struct PulseAudioSystem::Listing {
    pa_threaded_mainloop *loop = nullptr;
    std::vector<AudioDevice> devices;
    std::vector<quint32> monitorSources;
    std::vector<std::pair<quint32, QString>> sourceUsers;
    QString defaultSource;
    QString defaultSink;
};

// A recording stream that owns its reference to the server's stream. The callback runs on the
// server's thread with the loop locked, so it must not wait for the server. The object has to go
// before the system that made it, as its destructor uses the main loop and calls back into that
// system.
class PulseAudioSystem::Capture final : public AudioCaptureStream {
public:
    Capture(pa_threaded_mainloop *loop, pa_stream *stream, AudioDevice device, AudioStreamDescription description,
            AudioCaptureCallback callback, std::function<void()> ended)
        : m_loop(loop), m_stream(stream), m_device(std::move(device)), m_description(description),
          m_callback(std::move(callback)), m_ended(std::move(ended))
    {
    }
    ~Capture() override
    {
        {
            // The callbacks are cleared under the lock, so none can be running and none comes
            // later with a pointer to this object. The lock's scope closes before m_ended runs,
            // because that may write to the server and wait for the answer, which needs the loop
            // free.
            MainloopLock lock(m_loop);
            pulse->pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pulse->pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pulse->pa_stream_disconnect(m_stream);
            pulse->pa_stream_unref(m_stream);
        }
        m_ended();
    }
    AudioDevice device() const override { return m_device; }

    static void onRead(pa_stream *stream, size_t, void *userdata)
    {
        auto *self = static_cast<Capture *>(userdata);
        const void *data = nullptr;
        size_t bytes = 0;
        // One call may find several fragments waiting, so it reads until the server's buffer is
        // empty.
        while (pulse->pa_stream_readable_size(stream) > 0) {
            if (pulse->pa_stream_peek(stream, &data, &bytes) < 0)
                return;
            // Zero bytes mean there is nothing to read, and then nothing may be dropped either.
            if (bytes == 0)
                return;
            // Bytes without data are a hole in the recording. It is not passed on, but it must
            // still be dropped below, or the next peek would return the same hole again.
            if (data) {
                CapturedAudio audio;
                audio.description = self->m_description;
                const size_t frameBytes = self->m_description.channelsPerFrame * sizeof(float);
                // Samples are 32-bit floats, so a stereo frame is 2 * 4 = 8 bytes and a fragment
                // of 3840 bytes holds 480 frames.
                audio.frameCount = qint64(bytes / frameBytes);
                // The bytes are copied, since the server's memory is no longer valid after the
                // drop.
                audio.data = QByteArray(static_cast<const char *>(data), qsizetype(bytes));
                self->m_callback(audio);
            }
            pulse->pa_stream_drop(stream);
        }
    }

private:
    pa_threaded_mainloop *m_loop;
    pa_stream *m_stream;
    AudioDevice m_device;
    AudioStreamDescription m_description;
    AudioCaptureCallback m_callback;
    std::function<void()> m_ended;
};

// A playback stream that asks its render callback for one plane of samples per channel and
// interleaves them for the server. It is made before its stream exists and gets it through attach,
// so that the end of the stream is counted even when the server stream could not be made.
class PulseAudioSystem::Playback final : public AudioPlaybackStream {
public:
    Playback(pa_threaded_mainloop *loop, quint32 channels, AudioRenderCallback render, std::function<void()> ended)
        : m_loop(loop), m_channels(channels), m_render(std::move(render)),
          m_planes(channels, std::vector<float>(kRenderChunkFrames)), m_pointers(channels), m_ended(std::move(ended))
    {
        // The pointers stay valid because the planes are given their full length here and are not
        // resized afterwards.
        for (quint32 c = 0; c < channels; ++c)
            m_pointers[c] = m_planes[c].data();
    }
    ~Playback() override
    {
        // Without a stream there is nothing to disconnect, but m_ended below must run all the same
        // to lower the count of the program's own streams.
        if (m_stream) {
            MainloopLock lock(m_loop);
            pulse->pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pulse->pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pulse->pa_stream_disconnect(m_stream);
            pulse->pa_stream_unref(m_stream);
        }
        m_ended();
    }
    AudioDevice device() const override { return m_device; }

    void attach(pa_stream *stream, AudioDevice device)
    {
        m_stream = stream;
        m_device = std::move(device);
    }

    static void onWrite(pa_stream *stream, size_t bytes, void *userdata)
    {
        auto *self = static_cast<Playback *>(userdata);
        const size_t frameBytes = self->m_channels * sizeof(float);
        // Fills the request in steps. With stereo floats and 40000 bytes asked for, and as much
        // memory given as wanted, the first pass renders 4096 frames (32768 bytes) and the second
        // the remaining 7232 bytes, which are 904 frames. A rest smaller than one frame is left.
        while (bytes >= frameBytes) {
            void *target = nullptr;
            size_t size = bytes;
            // The server may lower the size to what its memory block holds, so the frames are
            // counted from this size and not from the bytes asked for.
            if (pulse->pa_stream_begin_write(stream, &target, &size) < 0 || !target)
                return;
            const quint32 frames = quint32(std::min<size_t>(size / frameBytes, kRenderChunkFrames));
            if (frames == 0) {
                // Memory taken with begin_write must be either written or cancelled, also when not
                // even one frame fits in it.
                pulse->pa_stream_cancel_write(stream);
                return;
            }
            // Runs on the server's thread. The callback may fill at most the given number of
            // frames, which never exceeds the length of the planes.
            self->m_render(self->m_pointers.data(), int(self->m_channels), frames);
            auto *out = static_cast<float *>(target);
            for (quint32 i = 0; i < frames; ++i) {
                for (quint32 c = 0; c < self->m_channels; ++c)
                    out[i * self->m_channels + c] = self->m_planes[c][i];
            }
            pulse->pa_stream_write(stream, target, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= frames * frameBytes;
        }
    }

private:
    pa_threaded_mainloop *m_loop;
    pa_stream *m_stream = nullptr;
    AudioDevice m_device;
    quint32 m_channels;
    AudioRenderCallback m_render;
    std::vector<std::vector<float>> m_planes;
    std::vector<float *> m_pointers;
    std::function<void()> m_ended;
};

namespace {
void onSubscription(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata);
}

// The server named when the system is made is the one it connects to, also when it connects later.
PulseAudioSystem::PulseAudioSystem() : PulseAudioSystem(Retries{})
{
}

// Members are initialised in the order the class declares them: the socket path is worked out from
// m_server, and the PipeWire part takes both that path and the target record, so those must be
// declared before it.
PulseAudioSystem::PulseAudioSystem(Retries retries)
    : m_server(qgetenv("PULSE_SERVER")), m_retries(retries), m_socketPath(socketPath(m_server)),
      m_moveRecord(std::make_unique<StreamMoveRecord>(StreamMoveRecord::defaultPath())),
      m_targetRecord(std::make_unique<StreamTargetRecord>(StreamTargetRecord::defaultPath())),
      m_pipeWire(std::make_unique<PipeWireStreamTargets>(m_socketPath, *m_targetRecord))
{
}

// Gives the file to watch for, or an empty path when there is none to watch. With no server named,
// XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/pulse/native, and PULSE_RUNTIME_PATH wins
// over it. "unix:/tmp/native" gives /tmp/native, while "tcp:host" gives an empty path, which
// leaves reconnecting to the timer alone.
QString PulseAudioSystem::socketPath(const QByteArray &server)
{
    if (server.isEmpty()) {
        const QByteArray runtime = qgetenv("PULSE_RUNTIME_PATH");
        if (!runtime.isEmpty())
            return QFile::decodeName(runtime) + QStringLiteral("/native");
        const QByteArray session = qgetenv("XDG_RUNTIME_DIR");
        return session.isEmpty() ? QString() : QFile::decodeName(session) + QStringLiteral("/pulse/native");
    }
    QByteArray address = server.trimmed();
    // A list of servers, or one with a machine or user prefix ("{id}unix:…"), is left to the retries.
    if (address.contains(' ') || address.startsWith('{'))
        return {};
    if (address.startsWith("unix:"))
        address = address.mid(5);
    return address.startsWith('/') ? QFile::decodeName(address) : QString();
}

// Starts the connection without making the caller wait. The thread stays joinable after it has
// finished, until the destructor joins it, so a second call starts no second thread.
void PulseAudioSystem::connectInBackground()
{
    std::lock_guard guard(m_backgroundMutex);
    if (!m_background.joinable())
        m_background = std::thread([this] { ensureStarted(); });
}

// Threads that come while another is starting wait in call_once until start() has returned, and so
// until the server's first answer or failure is known.
void PulseAudioSystem::ensureStarted() const
{
    std::call_once(m_started, [self = const_cast<PulseAudioSystem *>(this)] { self->start(); });
}

// A failure here leaves m_mainloop null and is final for this system, since call_once does not run
// it again. A server that is merely not there is different: the loop runs on and the reconnect
// timer keeps trying.
void PulseAudioSystem::start()
{
    std::call_once(pulseLoaded, [] { pulse = pulseLibrary(); });
    if (!pulse)
        return;
    m_mainloop = pulse->pa_threaded_mainloop_new();
    if (!m_mainloop)
        return;
    if (pulse->pa_threaded_mainloop_start(m_mainloop) < 0) {
        pulse->pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        return;
    }
    MainloopLock lock(m_mainloop);
    connectContext();
    // The first answer is awaited; later ones come by themselves.
    while (m_context) {
        const pa_context_state_t state = pulse->pa_context_get_state(m_context);
        // A ready context is not enough: m_connected is set only after the server's information
        // has come, so callers never see a connection whose kind of server is still unknown.
        if (m_connected || !PA_CONTEXT_IS_GOOD(state))
            break;
        pulse->pa_threaded_mainloop_wait(m_mainloop);
    }
    // Set only after the first attempt, so a connection made during the start is not announced to
    // handlers, while one that comes up later is.
    m_announceConnections = true;
}

// Replaces the context with a new one, as a failed context cannot be connected again. Runs with
// the loop locked or on the server's thread. The old callbacks are cleared first, since the
// disconnect would otherwise report a lost connection and schedule another retry.
void PulseAudioSystem::connectContext()
{
    if (m_context) {
        pulse->pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pulse->pa_context_set_state_callback(m_context, nullptr, nullptr);
        pulse->pa_context_disconnect(m_context);
        pulse->pa_context_unref(m_context);
    }
    m_context = pulse->pa_context_new(pulse->pa_threaded_mainloop_get_api(m_mainloop), "dorv");
    if (!m_context) {
        scheduleReconnect();
        return;
    }
    pulse->pa_context_set_state_callback(
        m_context, [](pa_context *, void *userdata) { static_cast<PulseAudioSystem *>(userdata)->onContextState(); },
        this);
    // A call that fails at once may have told the state callback already, so a retry can be
    // planned twice; scheduleReconnect keeps the first timer. The flag keeps the library from
    // starting a server of its own.
    if (pulse->pa_context_connect(m_context, m_server.isEmpty() ? nullptr : m_server.constData(),
                                   PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        scheduleReconnect();
}

// Runs at each change of the context's state. The list of inputs in use is marked stale here too,
// since it may come from a connection that is gone.
void PulseAudioSystem::onContextState()
{
    m_inUseStale = true;
    const pa_context_state_t state = pulse->pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_retryMilliseconds = m_retries.firstMilliseconds;
        m_quickRetries = 0;
        pulse->pa_context_set_subscribe_callback(m_context, onSubscription, this);
        if (pa_operation *op = pulse->pa_context_subscribe(
                m_context,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                       PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                       PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr)) {
            pulse->pa_operation_unref(op);
            m_watchingRecordings = true;
        }
        // The server's run is known before anything is moved on this connection: the move
        // record drops the entries of an earlier run.
        pa_operation *info = pulse->pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *server, void *userdata) {
                auto *self = static_cast<PulseAudioSystem *>(userdata);
                // Without an answer the connection is still finished, with the kind and run of the
                // server left as they were. The kind is set before m_connected, because other
                // methods read it as soon as they see the connection.
                if (server) {
                    self->m_moveRecord->setServerRun(server->cookie);
                    self->m_serverRun = server->cookie;
                    self->m_onPipeWire = server->server_name && std::strstr(server->server_name, "PipeWire");
                }
                // Whether the server has the stream-restore extension is asked afresh on each
                // connection: another server may have come in the place of the old one.
                self->m_streamRestore = -1;
                self->finishConnecting();
            },
            this);
        if (info)
            pulse->pa_operation_unref(info);
        else
            finishConnecting();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // Handlers hear of a loss only if there was a connection, so the failed attempts in
        // between stay silent.
        const bool was = m_connected.exchange(false);
        if (was) {
            noteOutputChange();
            notifyServerState(false);
        }
        scheduleReconnect();
    }
    // Wakes start() and any runOperation whose operation ended with the connection; those would
    // otherwise wait for an answer that no longer comes.
    pulse->pa_threaded_mainloop_signal(m_mainloop, 0);
}

// The last step of connecting, on the server's thread. m_connected is set before handlers are
// told, so a handler that checks the connection finds it up.
void PulseAudioSystem::finishConnecting()
{
    stopWatchingForSocket();
    m_connected = true;
    noteOutputChange();
    if (m_announceConnections)
        restoreVirtualMicrophone();
    pulse->pa_threaded_mainloop_signal(m_mainloop, 0);
}

// Plans one retry: a timer already running is kept, though the folder watch is renewed each time.
// With a first wait of 500 ms and a longest of 3000 ms, the waits are 500, 1000, 2000, 3000 and
// then 3000 again. Quick retries use their own short wait and leave the growing one untouched.
void PulseAudioSystem::scheduleReconnect()
{
    watchForSocket();
    if (m_retry)
        return;
    pa_mainloop_api *api = pulse->pa_threaded_mainloop_get_api(m_mainloop);
    timeval when;
    pulse->pa_gettimeofday(&when);
    // A socket that has just come may not take connections yet: it is tried again soon.
    const bool quick = m_quickRetries > 0;
    if (quick)
        --m_quickRetries;
    pulse->pa_timeval_add(&when, pa_usec_t(quick ? quickRetryMilliseconds : m_retryMilliseconds) * PA_USEC_PER_MSEC);
    if (!quick)
        m_retryMilliseconds = std::min(m_retryMilliseconds * 2, m_retries.longestMilliseconds);
    m_retry = api->time_new(
        api, &when,
        [](pa_mainloop_api *a, pa_time_event *event, const timeval *, void *userdata) {
            auto *self = static_cast<PulseAudioSystem *>(userdata);
            a->time_free(event);
            // Cleared before connecting, or a failure inside connectContext would take this
            // finished timer for one still running and plan no other.
            self->m_retry = nullptr;
            self->connectContext();
        },
        this);
}

// Watches the nearest existing folder above the socket for the next name on the way to it. If
// /run/user/1000/pulse/native is wanted and pulse is missing, the first step moves up to pulse,
// the second finds /run/user/1000 and watches it for the name "pulse". The inotify descriptor and
// its event are made once and kept for later watches.
void PulseAudioSystem::watchForSocket()
{
    if (m_socketPath.isEmpty())
        return;
    pa_mainloop_api *api = pulse->pa_threaded_mainloop_get_api(m_mainloop);
    if (m_inotify < 0) {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0)
            return;
        m_socketEvent = api->io_new(
            api, m_inotify, PA_IO_EVENT_INPUT,
            [](pa_mainloop_api *, pa_io_event *, int, pa_io_event_flags_t, void *userdata) {
                static_cast<PulseAudioSystem *>(userdata)->socketFolderChanged();
            },
            this);
    }
    stopWatchingForSocket();
    // A folder made between finding it missing and watching its parent is found by looking again.
    QString target = m_socketPath;
    for (int depth = 0; depth < 64; ++depth) {
        const QString folder = QFileInfo(target).path();
        // The root is its own parent, so the climb ends here.
        if (folder == target)
            return;
        if (!QFileInfo(folder).isDir()) {
            target = folder;
            continue;
        }
        m_socketWatch =
            ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(),
                                IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (m_socketWatch < 0)
            return;
        m_watchedName = QFile::encodeName(QFileInfo(target).fileName());
        // Watching the socket's own folder is as deep as it goes. Higher up, a name that exists by
        // now came before the watch did and would cause no event, so the search starts again from
        // the socket's path; the limit on steps ends it if folders keep coming and going.
        if (target == m_socketPath || !QFileInfo::exists(target))
            return;
        target = m_socketPath;
        stopWatchingForSocket();
    }
}

void PulseAudioSystem::stopWatchingForSocket()
{
    if (m_socketWatch >= 0)
        ::inotify_rm_watch(m_inotify, m_socketWatch);
    m_socketWatch = -1;
    m_watchedName.clear();
}

// On the server's thread. The socket's name came: a server answers there (or is about to), so
// the connection is tried now rather than at the end of its back-off.
void PulseAudioSystem::socketFolderChanged()
{
    alignas(inotify_event) char buffer[4096];
    bool named = false;
    bool folderGone = false;
    for (;;) {
        // The descriptor does not block, so reading until nothing is left empties the queue. One
        // read can return several events of different lengths, each a header followed by its
        // padded name.
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Events left over from an earlier watch carry another number and are skipped.
            if (event->wd == m_socketWatch) {
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                    folderGone = true;
                else if (event->len > 0 && QByteArray(event->name) == m_watchedName)
                    named = true;
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (m_connected || (!named && !folderGone))
        return;
    if (!QFileInfo::exists(m_socketPath)) {
        // A folder on the way came or went: watch the nearest one again. The socket may have
        // come before its folder was watched.
        watchForSocket();
        if (!QFileInfo::exists(m_socketPath))
            return;
    }
    const pa_context_state_t state = m_context ? pulse->pa_context_get_state(m_context) : PA_CONTEXT_UNCONNECTED;
    // An attempt already under way is left to finish, since connectContext would drop it and begin
    // again.
    if (PA_CONTEXT_IS_GOOD(state))
        return;
    // The pending timer is cancelled before connecting now: left in place, it would later replace
    // the new context, and scheduleReconnect would not plan a quick retry while it exists.
    if (m_retry) {
        pa_mainloop_api *api = pulse->pa_threaded_mainloop_get_api(m_mainloop);
        api->time_free(m_retry);
        m_retry = nullptr;
    }
    m_retryMilliseconds = m_retries.firstMilliseconds;
    m_quickRetries = quickRetries;
    connectContext();
}

namespace {
// The names in these arguments must match the ones loadVirtualMicrophone looks for, and the
// source's master must be this output's monitor. Otherwise a second copy would be loaded or the
// source would find nothing to read from.
constexpr char kVirtualMicrophoneSink[] = "sink_name=dorv_virtual_microphone rate=48000 format=float32le channels=2 "
                                          "sink_properties='device.description=\"Dorv Virtual Microphone\"'";
constexpr char kVirtualMicrophoneSource[] =
    "master=dorv_virtual_microphone.monitor source_name=dorv_virtual_microphone_input "
    "source_properties='device.description=\"Dorv Virtual Microphone Input\"'";
} // namespace

// A restarted server has lost the virtual microphone the program loaded: it is loaded again
// before anyone hears that the server is back. On the server's thread, without waiting.
void PulseAudioSystem::restoreVirtualMicrophone()
{
    if (!m_loadedVirtualMicrophone) {
        notifyServerState(true);
        return;
    }
    // The source is loaded in the answer to the output's load, because it needs that output's
    // monitor to exist. The index of either load is not looked at: even if one fails, the handlers
    // are told that the server is back.
    pa_operation *sink = pulse->pa_context_load_module(
        m_context, "module-null-sink", kVirtualMicrophoneSink,
        [](pa_context *context, uint32_t, void *userdata) {
            pa_operation *source = pulse->pa_context_load_module(
                context, "module-remap-source", kVirtualMicrophoneSource,
                [](pa_context *, uint32_t, void *self) {
                    static_cast<PulseAudioSystem *>(self)->notifyServerState(true);
                },
                userdata);
            if (source)
                pulse->pa_operation_unref(source);
            else
                static_cast<PulseAudioSystem *>(userdata)->notifyServerState(true);
        },
        this);
    if (sink)
        pulse->pa_operation_unref(sink);
    else
        notifyServerState(true);
}

// Handlers are copied under the mutex and called after it is released, so a handler may add or
// remove handlers. One that is removed in between can therefore still be called once. They run on
// the server's thread and must not wait there for an answer.
void PulseAudioSystem::notifyServerState(bool available)
{
    std::vector<std::function<void(bool)>> handlers;
    {
        std::lock_guard guard(m_handlerMutex);
        for (const auto &entry : m_serverStateHandlers)
            handlers.push_back(entry.second);
    }
    for (const auto &handler : handlers)
        handler(available);
}

int PulseAudioSystem::addServerStateHandler(std::function<void(bool)> handler)
{
    std::lock_guard guard(m_handlerMutex);
    // Both kinds of handlers draw from one counter, so an id belongs to one list only, and
    // removing an unknown id does nothing.
    const int id = m_nextHandlerId++;
    m_serverStateHandlers.emplace(id, std::move(handler));
    return id;
}

void PulseAudioSystem::removeServerStateHandler(int id)
{
    std::lock_guard guard(m_handlerMutex);
    m_serverStateHandlers.erase(id);
}

int PulseAudioSystem::addOutputsChangedHandler(std::function<void()> handler)
{
    std::lock_guard guard(m_handlerMutex);
    const int id = m_nextHandlerId++;
    m_outputsHandlers.emplace(id, std::move(handler));
    return id;
}

void PulseAudioSystem::removeOutputsChangedHandler(int id)
{
    std::lock_guard guard(m_handlerMutex);
    m_outputsHandlers.erase(id);
}

namespace {
void onSubscription(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata)
{
    static_cast<PulseAudioSystem *>(userdata)->handleSubscription(int(type));
}
} // namespace

// Sorts an event by what it concerns and what happened, then calls the handlers outside the mutex.
// The in-use list is marked stale before the recordings handler runs, so that a query made because
// of it asks the server again.
void PulseAudioSystem::handleSubscription(int eventType)
{
    const auto type = pa_subscription_event_type_t(eventType);
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT || facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        m_inUseStale = true;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
        noteOutputChange();
    // A new stream (on PipeWire also one that was just linked) is moved before the sweep's next
    // tick: the sooner, the less of its sound plays where it started.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind != PA_SUBSCRIPTION_EVENT_REMOVE)
        m_sweep->nudge();
    std::function<void()> handler;
    std::function<void()> recordings;
    std::function<void(AudioRoutingList)> routing;
    std::vector<std::function<void()>> outputs;
    // "New" has the value zero in the library, so the kind is compared as a whole and not tested
    // as a bit. Mere changes, such as a volume, are kept from most handlers; the server's own
    // events pass without this test, since a new default output arrives as a change.
    const bool comesOrGoes = kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE;
    {
        std::lock_guard guard(m_handlerMutex);
        handler = m_devicesChanged;
        recordings = m_recordingsChanged;
        routing = m_routingChanged;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK && comesOrGoes)
            for (const auto &entry : m_outputsHandlers)
                outputs.push_back(entry.second);
    }
    for (const auto &output : outputs)
        output();
    if (recordings && comesOrGoes && facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT)
        recordings();
    if (handler && comesOrGoes && (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE))
        handler();
    if (!routing)
        return;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK && comesOrGoes)
        routing(AudioRoutingList::sinks);
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && comesOrGoes)
        routing(AudioRoutingList::streams);
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        routing(AudioRoutingList::server);
}

// The order matters: the background thread may still be making the loop, so it is joined first.
// Once the loop's thread has stopped no callback runs, and the rest needs no lock. The socket's
// event goes before its descriptor is closed, and the loop goes last because the event and the
// context belong to it. Streams must be gone before this runs.
PulseAudioSystem::~PulseAudioSystem()
{
    {
        std::lock_guard guard(m_backgroundMutex);
        if (m_background.joinable())
            m_background.join();
    }
    if (m_mainloop)
        pulse->pa_threaded_mainloop_stop(m_mainloop);
    if (m_socketEvent) {
        pa_mainloop_api *api = pulse->pa_threaded_mainloop_get_api(m_mainloop);
        api->io_free(m_socketEvent);
    }
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_context) {
        pulse->pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pulse->pa_context_set_state_callback(m_context, nullptr, nullptr);
        pulse->pa_context_disconnect(m_context);
        pulse->pa_context_unref(m_context);
    }
    if (m_mainloop)
        pulse->pa_threaded_mainloop_free(m_mainloop);
}

// Waits for an operation and releases it. The caller holds the loop's lock once, and must not be
// on the server's thread, which has to deliver the answer. A null operation could not be started:
// it is skipped, and the caller's listing keeps its starting values.
void PulseAudioSystem::runOperation(pa_operation *operation)
{
    if (!operation)
        return;
    while (pulse->pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pulse->pa_threaded_mainloop_wait(m_mainloop);
    pulse->pa_operation_unref(operation);
}

std::vector<AudioDevice> PulseAudioSystem::devices(AudioDirection direction)
{
    if (!connected())
        return {};
    Listing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    if (direction == AudioDirection::input) {
        runOperation(pulse->pa_context_get_source_info_list(
            m_context,
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *out = static_cast<Listing *>(userdata);
                // The callback comes once per item and once more at the end or on an error. After
                // an error the caller gets the items that had come until then.
                if (eol || !info) {
                    pulse->pa_threaded_mainloop_signal(out->loop, 0);
                    return;
                }
                // Each output has a monitor source that records what it plays; these are no inputs
                // a user would choose.
                if (info->monitor_of_sink != PA_INVALID_INDEX)
                    return;
                out->devices.push_back({info->index, QString::fromUtf8(info->name),
                                        QString::fromUtf8(info->description ? info->description : info->name)});
            },
            &listing));
    } else {
        runOperation(pulse->pa_context_get_sink_info_list(
            m_context,
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *out = static_cast<Listing *>(userdata);
                if (eol || !info) {
                    pulse->pa_threaded_mainloop_signal(out->loop, 0);
                    return;
                }
                out->devices.push_back({info->index, QString::fromUtf8(info->name),
                                        QString::fromUtf8(info->description ? info->description : info->name)});
            },
            &listing));
    }
    return listing.devices;
}

// Locks only for its own question, so that defaultDevice can go on to devices(), which locks and
// waits again. An absent or empty name becomes nullopt.
std::optional<QString> PulseAudioSystem::defaultName(AudioDirection direction)
{
    Listing listing;
    listing.loop = m_mainloop;
    {
        MainloopLock lock(m_mainloop);
        runOperation(pulse->pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *out = static_cast<Listing *>(userdata);
                if (info) {
                    out->defaultSource = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
                    out->defaultSink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
                }
                pulse->pa_threaded_mainloop_signal(out->loop, 0);
            },
            &listing));
    }
    const QString name = direction == AudioDirection::input ? listing.defaultSource : listing.defaultSink;
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<AudioDevice> PulseAudioSystem::defaultDevice(AudioDirection direction)
{
    if (!connected())
        return std::nullopt;
    const auto name = defaultName(direction);
    if (!name)
        return std::nullopt;
    // The server gives only a name, so the device is looked up in the list. A default input that
    // is an output's monitor is not in that list and gives nullopt.
    for (const AudioDevice &device : devices(direction)) {
        if (device.name == *name)
            return device;
    }
    return std::nullopt;
}

std::vector<QString> PulseAudioSystem::inputsInUseByOtherProcesses()
{
    if (!connected())
        return {};
    // Asked once a second by some, this costs a round trip to the server only after a change.
    std::lock_guard guard(m_inUseMutex);
    // The flag is cleared before the server is asked, so a change that arrives during the query
    // sets it again and the next call asks anew. Without a subscription nothing would set it, so
    // then each call asks.
    if (!m_watchingRecordings || m_inUseStale.exchange(false))
        m_inputsInUse = queryInputsInUse();
    return m_inputsInUse;
}

// Collects the sources other programs record from, then turns them into descriptions through the
// list of inputs. Recordings of an output's monitor drop out there, since devices() leaves
// monitors out. The lock is released in between because devices() takes it and waits itself.
std::vector<QString> PulseAudioSystem::queryInputsInUse()
{
    Listing listing;
    listing.loop = m_mainloop;
    {
        MainloopLock lock(m_mainloop);
        runOperation(pulse->pa_context_get_source_output_info_list(
            m_context,
            [](pa_context *, const pa_source_output_info *info, int eol, void *userdata) {
                auto *out = static_cast<Listing *>(userdata);
                if (eol || !info) {
                    pulse->pa_threaded_mainloop_signal(out->loop, 0);
                    return;
                }
                // Streams of the server's own modules have no client; ours are left out too.
                if (info->client == PA_INVALID_INDEX)
                    return;
                const char *pid = pulse->pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                // A recording that names no process, or one that cannot be read, counts as another
                // program's.
                if (pid && QByteArray(pid).toLongLong() == qint64(::getpid()))
                    return;
                out->sourceUsers.emplace_back(info->source, QString());
            },
            &listing));
    }
    std::vector<QString> inUse;
    if (listing.sourceUsers.empty())
        return inUse;
    for (const AudioDevice &device : devices(AudioDirection::input)) {
        const bool used = std::any_of(listing.sourceUsers.begin(), listing.sourceUsers.end(),
                                      [&](const auto &user) { return user.first == device.index; });
        if (used)
            inUse.push_back(device.description);
    }
    return inUse;
}

void PulseAudioSystem::setDevicesChangedHandler(std::function<void()> handler)
{
    std::lock_guard guard(m_handlerMutex);
    m_devicesChanged = std::move(handler);
}

// Returns whether the server is connected now, after waiting for the first attempt. The handler is
// stored in either case and is also used by a connection that comes later.
bool PulseAudioSystem::setRecordingsChangedHandler(std::function<void()> handler)
{
    ensureStarted();
    std::lock_guard guard(m_handlerMutex);
    m_recordingsChanged = std::move(handler);
    // The subscription is made once connected, and only then.
    return connected();
}

std::unique_ptr<AudioCaptureStream> PulseAudioSystem::startCapture(const AudioDevice &device, double sampleRate,
                                                                   quint32 channels, AudioCaptureCallback callback,
                                                                   QString *error)
{
    auto fail = [&](const QString &text) -> std::unique_ptr<AudioCaptureStream> {
        if (error)
            *error = text;
        return nullptr;
    };
    if (!connected())
        return fail(QStringLiteral("No sound server"));
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), uint8_t(channels)};
    if (!pulse->pa_sample_spec_valid(&spec))
        return fail(QStringLiteral("Invalid sample format"));
    // Called before the loop is locked, since it may read the server's entries and wait. It is
    // also declared before the lock, so on an early return the lock is released first and the call
    // that ends the stream can wait in its turn.
    OwnStreamEnd ended{beginOwnStream(false)};
    MainloopLock lock(m_mainloop);
    pa_stream *stream = newOwnStream(m_context, "Dorv microphone", spec, false);
    if (!stream)
        return fail(errorText(m_context));
    const AudioStreamDescription description{sampleRate, channels, 32, true, true};
    auto capture = std::make_unique<Capture>(m_mainloop, stream, device, description, std::move(callback),
                                             std::exchange(ended.run, {}));
    // The callbacks are set before the stream connects, so neither a state change nor the first
    // data can come unnoticed.
    pulse->pa_stream_set_state_callback(stream, signalOnStateChange, m_mainloop);
    pulse->pa_stream_set_read_callback(stream, Capture::onRead, capture.get());
    pa_buffer_attr attr;
    // All bits set means "the server's choice" for each field, and only the fragment size is then
    // given. For mono at 48000 Hz, a block of 0.01 s would be 480 frames, or 1920 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = uint32_t(pulse->pa_usec_to_bytes(pa_usec_t(audioCaptureBlockSeconds * 1e6), &spec));
    const QByteArray name = device.name.toUtf8();
    if (pulse->pa_stream_connect_record(stream, name.constData(), &attr,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0
        || !waitForStream(m_mainloop, stream)) {
        // Read before the capture goes, because disconnecting the stream may change the context's
        // error.
        const QString text = errorText(m_context);
        pulse->pa_stream_set_read_callback(stream, nullptr, nullptr);
        // The capture's destructor disconnects and releases the stream; it locks the loop itself.
        pulse->pa_threaded_mainloop_unlock(m_mainloop);
        capture.reset();
        // Locked again because the guard at the top unlocks once more when the method returns.
        pulse->pa_threaded_mainloop_lock(m_mainloop);
        return fail(text);
    }
    return capture;
}

std::unique_ptr<AudioPlaybackStream> PulseAudioSystem::startPlayback(const std::optional<AudioDevice> &device,
                                                                     double sampleRate, quint32 channels,
                                                                     AudioRenderCallback render, QString *error)
{
    auto fail = [&](const QString &text) -> std::unique_ptr<AudioPlaybackStream> {
        if (error)
            *error = text;
        return nullptr;
    };
    if (!connected())
        return fail(QStringLiteral("No sound server"));
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), uint8_t(channels)};
    if (!pulse->pa_sample_spec_valid(&spec))
        return fail(QStringLiteral("Invalid sample format"));
    // Made before the loop is locked, because counting the stream may wait for the server. As it
    // is declared before the lock, it is also destroyed after the lock is released when no stream
    // could be made.
    auto playback = std::make_unique<Playback>(m_mainloop, channels, std::move(render), beginOwnStream(true));
    MainloopLock lock(m_mainloop);
    pa_stream *stream = newOwnStream(m_context, "Dorv output", spec, true);
    if (!stream)
        return fail(errorText(m_context));
    playback->attach(stream, device.value_or(AudioDevice{}));
    pulse->pa_stream_set_state_callback(stream, signalOnStateChange, m_mainloop);
    pulse->pa_stream_set_write_callback(stream, Playback::onWrite, playback.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    // At 48000 Hz in stereo the target of 30 ms is 1440 frames, or 11520 bytes, and the server
    // asks for at least 10 ms, or 3840 bytes, at a time. The remaining fields stay at the server's
    // choice.
    attr.tlength = uint32_t(pulse->pa_usec_to_bytes(30000, &spec));
    attr.minreq = uint32_t(pulse->pa_usec_to_bytes(10000, &spec));
    const QByteArray name = device ? device->name.toUtf8() : QByteArray();
    // Without a device the name is null: the server picks its default output and may move the
    // stream later. A device that was asked for is kept with the don't-move flag.
    if (pulse->pa_stream_connect_playback(stream, device ? name.constData() : nullptr, &attr,
                                   pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (device ? PA_STREAM_DONT_MOVE : 0)),
                                   nullptr, nullptr)
            < 0
        || !waitForStream(m_mainloop, stream)) {
        const QString text = errorText(m_context);
        pulse->pa_threaded_mainloop_unlock(m_mainloop);
        playback.reset();
        pulse->pa_threaded_mainloop_lock(m_mainloop);
        return fail(text);
    }
    return playback;
}

namespace {
// What the routing callbacks fill in, for one or several questions at once. The starting values
// stand for "no answer": a lost connection ends an operation without calling its callback, and the
// caller then finds no success and an invalid index.
struct RoutingListing {
    pa_threaded_mainloop *loop = nullptr;
    std::vector<AudioOutputSink> sinks;
    std::map<quint32, QString> moduleNames;
    std::vector<AudioProcessStream> streams;
    // Each stream's client, in the order of `streams`.
    std::vector<quint32> streamClients;
    // What each client says of its process.
    std::map<quint32, std::pair<qint64, QString>> clientProcesses;
    QString defaultSink;
    bool success = false;
    quint32 index = PA_INVALID_INDEX;
};

void signalSuccess(pa_context *, int success, void *userdata)
{
    auto *out = static_cast<RoutingListing *>(userdata);
    out->success = success != 0;
    pulse->pa_threaded_mainloop_signal(out->loop, 0);
}
}

namespace {
void listModuleNames(pa_context *, const pa_module_info *info, int eol, void *userdata)
{
    auto *out = static_cast<RoutingListing *>(userdata);
    if (eol || !info) {
        pulse->pa_threaded_mainloop_signal(out->loop, 0);
        return;
    }
    out->moduleNames[info->index] = QString::fromUtf8(info->name ? info->name : "");
}

void listSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
{
    auto *out = static_cast<RoutingListing *>(userdata);
    if (eol || !info) {
        pulse->pa_threaded_mainloop_signal(out->loop, 0);
        return;
    }
    AudioOutputSink sink;
    sink.index = info->index;
    sink.name = QString::fromUtf8(info->name ? info->name : "");
    sink.description = QString::fromUtf8(info->description ? info->description : "");
    sink.sampleRate = info->sample_spec.rate;
    // Set only for outputs that a module made; markAirPlay uses it to find the module's name.
    if (info->owner_module != PA_INVALID_INDEX)
        sink.ownerModule = info->owner_module;
    out->sinks.push_back(sink);
}

// "application.process.id" (-1 when absent or unreadable) and "application.process.binary".
std::pair<qint64, QString> processOf(const pa_proplist *properties)
{
    qint64 processId = -1;
    bool ok = false;
    if (const char *pid = pulse->pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID)) {
        // "1234" gives 1234, while "0", "-5" and "abc" all give -1, so later code has a single
        // value for an unknown process.
        const qint64 value = QByteArray(pid).toLongLong(&ok);
        processId = ok && value > 0 ? value : -1;
    }
    const char *binary = pulse->pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
    return {processId, binary ? QString::fromUtf8(binary) : QString()};
}

void listStream(pa_context *, const pa_sink_input_info *info, int eol, void *userdata)
{
    auto *out = static_cast<RoutingListing *>(userdata);
    if (eol || !info) {
        pulse->pa_threaded_mainloop_signal(out->loop, 0);
        return;
    }
    // Streams of the server's own modules have no client.
    if (info->client == PA_INVALID_INDEX)
        return;
    AudioProcessStream stream;
    stream.index = info->index;
    stream.sink = info->sink;
    std::tie(stream.processId, stream.processBinary) = processOf(info->proplist);
    out->streams.push_back(stream);
    // Pushed together with the stream, so that both lists keep the same length and order;
    // ownedStreams pairs them by position.
    out->streamClients.push_back(info->client);
}

void listClient(pa_context *, const pa_client_info *info, int eol, void *userdata)
{
    auto *out = static_cast<RoutingListing *>(userdata);
    if (eol || !info) {
        pulse->pa_threaded_mainloop_signal(out->loop, 0);
        return;
    }
    out->clientProcesses[info->index] = processOf(info->proplist);
}

// A stream whose own properties name no process (a native PipeWire player's) is its client's;
// this program's own streams are left out.
std::vector<AudioProcessStream> ownedStreams(RoutingListing &listing)
{
    std::vector<AudioProcessStream> streams;
    for (size_t i = 0; i < listing.streams.size(); ++i) {
        AudioProcessStream stream = listing.streams[i];
        if (const auto client = listing.clientProcesses.find(listing.streamClients[i]);
            client != listing.clientProcesses.end()) {
            if (stream.processId < 0 && stream.processBinary.isEmpty())
                std::tie(stream.processId, stream.processBinary) = client->second;
        }
        // Tested after the client's process has been filled in: a stream of this program that
        // names no process itself is recognised by its client.
        if (stream.processId == qint64(::getpid()))
            continue;
        streams.push_back(std::move(stream));
    }
    return streams;
}

// Joins outputs to module names, so both lists must be complete. The module list and the output
// list are separate answers, and a module missing from the first gives an empty name and no match.
void markAirPlay(RoutingListing &listing)
{
    for (AudioOutputSink &sink : listing.sinks) {
        if (sink.ownerModule)
            sink.isAirPlay = listing.moduleNames[*sink.ownerModule] == QLatin1String("module-raop-sink");
    }
}
} // namespace

std::vector<AudioOutputSink> PulseAudioSystem::outputSinks()
{
    if (!connected())
        return {};
    RoutingListing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    // Both asked at once: one wait for the server instead of two.
    pa_operation *modules = pulse->pa_context_get_module_info_list(m_context, listModuleNames, &listing);
    runOperation(pulse->pa_context_get_sink_info_list(m_context, listSink, &listing));
    // Its answer has often come by now and this only releases it. The wait is still needed, since
    // the callback writes to the listing on this stack.
    runOperation(modules);
    markAirPlay(listing);
    return listing.sinks;
}

std::optional<QString> PulseAudioSystem::defaultSinkName()
{
    if (!connected())
        return std::nullopt;
    return defaultName(AudioDirection::output);
}

std::vector<AudioProcessStream> PulseAudioSystem::processStreams()
{
    if (!connected())
        return {};
    RoutingListing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    // Both asked at once: one wait for the server.
    pa_operation *clients = pulse->pa_context_get_client_info_list(m_context, listClient, &listing);
    runOperation(pulse->pa_context_get_sink_input_info_list(m_context, listStream, &listing));
    runOperation(clients);
    return ownedStreams(listing);
}

AudioRoutingState PulseAudioSystem::routingState()
{
    if (!connected())
        return {};
    RoutingListing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    // All four asked at once: the server answers them in one go.
    pa_operation *modules = pulse->pa_context_get_module_info_list(m_context, listModuleNames, &listing);
    pa_operation *sinks = pulse->pa_context_get_sink_info_list(m_context, listSink, &listing);
    pa_operation *clients = pulse->pa_context_get_client_info_list(m_context, listClient, &listing);
    runOperation(pulse->pa_context_get_sink_input_info_list(m_context, listStream, &listing));
    runOperation(clients);
    runOperation(sinks);
    runOperation(modules);
    markAirPlay(listing);
    return {std::move(listing.sinks), ownedStreams(listing)};
}

void PulseAudioSystem::setRoutingChangedHandler(std::function<void(AudioRoutingList)> handler)
{
    std::lock_guard guard(m_handlerMutex);
    m_routingChanged = std::move(handler);
}

std::optional<quint32> PulseAudioSystem::loadNullSink(const QString &name, const QString &description, int *status,
                                                      quint32 *sinkIndex)
{
    if (!connected()) {
        if (status)
            *status = PA_ERR_CONNECTIONREFUSED;
        return std::nullopt;
    }
    // Module arguments quote with single quotes inside the property list's double quotes.
    QString safeDescription = description;
    // These characters would end the quoting and break the arguments: the description Bob's "Mix"
    // becomes Bobs Mix.
    safeDescription.remove(QLatin1Char('"')).remove(QLatin1Char('\'')).remove(QLatin1Char('\\'));
    // WirePlumber keeps the volume of every output that has no device routes, by name, for good:
    // ours come and go, so they say they have one.
    const QString properties = m_onPipeWire ? QStringLiteral(" device.routes=1") : QString();
    // The three values are filled in with one call, which does not look for placeholders in what
    // it has put in, so a description containing "%1" stays as it is.
    const QByteArray arguments = QStringLiteral("sink_name=%1 sink_properties='device.description=\"%2\"%3'")
                                     .arg(name, safeDescription, properties)
                                     .toUtf8();
    noteChange();
    return loadModule("module-null-sink", arguments, status, name.toUtf8(), sinkIndex);
}

// Loads a module and returns its index, or nullopt with the server's error in status. With a sink
// name it also asks for that output's index, in the same wait; if the output is not found,
// sinkIndex is left unchanged and the load still counts as done.
std::optional<quint32> PulseAudioSystem::loadModule(const char *module, const QByteArray &arguments, int *status,
                                                    const QByteArray &sinkName, quint32 *sinkIndex)
{
    RoutingListing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    pa_operation *load = pulse->pa_context_load_module(
        m_context, module, arguments.constData(),
        [](pa_context *, uint32_t index, void *userdata) {
            auto *out = static_cast<RoutingListing *>(userdata);
            out->index = index;
            pulse->pa_threaded_mainloop_signal(out->loop, 0);
        },
        &listing);
    // The server answers in order: the output exists by the time it is asked for.
    RoutingListing output;
    output.loop = m_mainloop;
    pa_operation *info = load && !sinkName.isEmpty()
                             ? pulse->pa_context_get_sink_info_by_name(m_context, sinkName.constData(), listSink, &output)
                             : nullptr;
    runOperation(load);
    runOperation(info);
    if (listing.index == PA_INVALID_INDEX) {
        if (status)
            *status = pulse->pa_context_errno(m_context);
        return std::nullopt;
    }
    if (sinkIndex && !output.sinks.empty())
        *sinkIndex = output.sinks.front().index;
    return listing.index;
}

bool PulseAudioSystem::loadVirtualMicrophone(int *status)
{
    if (!connected()) {
        if (status)
            *status = PA_ERR_CONNECTIONREFUSED;
        return false;
    }
    // Set before anything is tried, so that restoreVirtualMicrophone loads both modules after a
    // restart of the server even if this attempt fails.
    m_loadedVirtualMicrophone = true;
    bool hasSink = false;
    for (const AudioOutputSink &sink : outputSinks())
        hasSink = hasSink || sink.name == QLatin1String("dorv_virtual_microphone");
    // What exists already is used again, so repeated calls add nothing. The output comes first, as
    // the source reads from its monitor.
    if (!hasSink && !loadModule("module-null-sink", kVirtualMicrophoneSink, status))
        return false;
    for (const AudioDevice &source : devices(AudioDirection::input)) {
        if (source.name == QLatin1String("dorv_virtual_microphone_input"))
            return true;
    }
    return loadModule("module-remap-source", kVirtualMicrophoneSource, status).has_value();
}

bool PulseAudioSystem::unloadModule(quint32 module, int *status)
{
    if (!connected()) {
        if (status)
            *status = PA_ERR_CONNECTIONREFUSED;
        return false;
    }
    RoutingListing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    // Only the program's own outputs go: an index kept from before a restart of the server may
    // name another module now.
    runOperation(pulse->pa_context_get_module_info(
        m_context, module,
        [](pa_context *, const pa_module_info *info, int eol, void *userdata) {
            auto *out = static_cast<RoutingListing *>(userdata);
            if (!eol && info && info->argument)
                out->moduleNames[info->index] = QString::fromUtf8(info->argument);
            if (eol || !info)
                pulse->pa_threaded_mainloop_signal(out->loop, 0);
        },
        &listing));
    const auto found = listing.moduleNames.find(module);
    // The module's arguments must name an output with the program's prefix. The virtual
    // microphone's output is named differently, so its index is refused here as well, with "no
    // such entity".
    if (found == listing.moduleNames.end() || !found->second.contains(QLatin1String("sink_name=com.jqv.dorv."))) {
        if (status)
            *status = PA_ERR_NOENTITY;
        return false;
    }
    runOperation(pulse->pa_context_unload_module(m_context, module, signalSuccess, &listing));
    if (!listing.success && status)
        *status = pulse->pa_context_errno(m_context);
    return listing.success;
}

bool PulseAudioSystem::moveStream(quint32 stream, const QString &sinkName, int *status)
{
    if (!connected()) {
        if (status)
            *status = PA_ERR_CONNECTIONREFUSED;
        return false;
    }
    noteChange();
    // PipeWire's pulse server would pin the stream where it is moved, also on the way back: the
    // move goes through PipeWire's own targets, and the way back restores the stream's own.
    if (m_onPipeWire) {
        // The prefix tells the direction: towards one of the program's outputs is a move, towards
        // any other output means putting the stream's own keys back. If that fails, the plain move
        // below is tried, without a group, since streamGroup finds none on PipeWire.
        const bool done = sinkName.startsWith(QLatin1String("com.jqv.dorv.")) ? m_pipeWire->move(stream, sinkName)
                                                                              : m_pipeWire->putBack(stream);
        if (done)
            return true;
    }
    // The server records where its streams are moved: its entry for the stream's group is
    // written down first and put back after.
    std::unique_lock targets(m_targetLock, std::defer_lock);
    const std::optional<QString> group = streamGroup(stream);
    if (group) {
        // Held until the method returns, so no hold or release can come between writing down the
        // entry, the move that changes it and its return.
        targets.lock();
        keepOriginalTarget(*group);
    }
    const QByteArray name = sinkName.toUtf8();
    RoutingListing listing;
    listing.loop = m_mainloop;
    {
        MainloopLock lock(m_mainloop);
        runOperation(
            pulse->pa_context_move_sink_input_by_name(m_context, stream, name.constData(), signalSuccess, &listing));
        if (!listing.success && status)
            *status = pulse->pa_context_errno(m_context);
    }
    // Done even if the move failed. If the group's entry named output A and the move made the
    // server write B, this writes A again, or the output of a hold on the group.
    if (group)
        settleTarget(*group);
    return listing.success;
}

namespace {
// In end, zero means no answer, a positive value a complete list and a negative one a failure. The
// difference matters: a list cut short could make a group look as if it had no entry, and putting
// it back would then delete the user's.
struct TargetListing {
    pa_threaded_mainloop *loop = nullptr;
    std::vector<StreamTargetEntry> entries;
    int end = 0;
};

// A group by media role or media name can take in streams of several applications, so a hold for
// one application must not redirect it.
bool isOneApplicationsGroup(const QString &group)
{
    return group.startsWith(QLatin1String("sink-input-by-application-id:")) ||
           group.startsWith(QLatin1String("sink-input-by-application-name:"));
}
} // namespace

bool PulseAudioSystem::keepsStreamTargets()
{
    if (!connected() || m_onPipeWire)
        return false;
    // A negative value means not yet asked on this connection. Reading the entries is the test: an
    // empty list counts as yes, a refused read as no, and the answer is kept until the next
    // connection.
    if (m_streamRestore < 0)
        m_streamRestore = readStreamTargets().has_value() ? 1 : 0;
    return m_streamRestore > 0;
}

std::optional<std::vector<StreamTargetEntry>> PulseAudioSystem::readStreamTargets()
{
    if (!connected())
        return std::nullopt;
    TargetListing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    runOperation(pulse->pa_ext_stream_restore_read(
        m_context,
        [](pa_context *, const pa_ext_stream_restore_info *info, int eol, void *userdata) {
            auto *out = static_cast<TargetListing *>(userdata);
            if (eol || !info) {
                out->end = eol != 0 ? eol : -1;
                pulse->pa_threaded_mainloop_signal(out->loop, 0);
                return;
            }
            StreamTargetEntry entry;
            entry.group = QString::fromUtf8(info->name ? info->name : "");
            entry.device = QString::fromUtf8(info->device ? info->device : "");
            entry.muted = info->mute != 0;
            for (unsigned i = 0; i < info->volume.channels && i < PA_CHANNELS_MAX; ++i)
                entry.volumes.push_back(info->volume.values[i]);
            // Without volumes the positions are left out too, so both lists have equal length, as
            // writeStreamTarget demands before it writes an entry back.
            if (!entry.volumes.empty()) {
                for (unsigned i = 0; i < info->channel_map.channels && i < PA_CHANNELS_MAX; ++i)
                    entry.positions.push_back(int(info->channel_map.map[i]));
            }
            out->entries.push_back(std::move(entry));
        },
        &listing));
    if (listing.end <= 0)
        return std::nullopt;
    return listing.entries;
}

// Replaces the group's whole entry: device, volumes and mute. An empty device is written as null,
// meaning the entry names none. The byte arrays must outlive the call, as the structure only
// points to them.
bool PulseAudioSystem::writeStreamTarget(const StreamTargetEntry &entry)
{
    if (entry.volumes.size() != entry.positions.size() || entry.volumes.size() > PA_CHANNELS_MAX)
        return false;
    const QByteArray name = entry.group.toUtf8();
    const QByteArray device = entry.device.toUtf8();
    pa_ext_stream_restore_info info;
    std::memset(&info, 0, sizeof info);
    info.name = name.constData();
    info.device = entry.device.isEmpty() ? nullptr : device.constData();
    info.mute = entry.muted;
    info.volume.channels = uint8_t(entry.volumes.size());
    info.channel_map.channels = uint8_t(entry.positions.size());
    for (size_t i = 0; i < entry.volumes.size(); ++i) {
        info.volume.values[i] = entry.volumes[i];
        info.channel_map.map[i] = pa_channel_position_t(entry.positions[i]);
    }
    RoutingListing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    // The zero asks the server not to apply the entry to streams that are playing now, so putting
    // an entry back moves nothing.
    runOperation(pulse->pa_ext_stream_restore_write(m_context, PA_UPDATE_REPLACE, &info, 1, 0, signalSuccess, &listing));
    return listing.success;
}

bool PulseAudioSystem::deleteStreamTarget(const QString &group)
{
    const QByteArray name = group.toUtf8();
    // The library reads the names up to the null at the end.
    const char *names[] = {name.constData(), nullptr};
    RoutingListing listing;
    listing.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    runOperation(pulse->pa_ext_stream_restore_delete(m_context, names, signalSuccess, &listing));
    return listing.success;
}

std::optional<QString> PulseAudioSystem::streamGroup(quint32 stream)
{
    if (!keepsStreamTargets())
        return std::nullopt;
    struct Group {
        pa_threaded_mainloop *loop = nullptr;
        std::optional<QString> name;
    } found;
    found.loop = m_mainloop;
    MainloopLock lock(m_mainloop);
    runOperation(pulse->pa_context_get_sink_input_info(
        m_context, stream,
        [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
            auto *out = static_cast<Group *>(userdata);
            if (eol || !info) {
                pulse->pa_threaded_mainloop_signal(out->loop, 0);
                return;
            }
            // The server's own name for it; else the same rule it applies.
            if (const char *id = pulse->pa_proplist_gets(info->proplist, "module-stream-restore.id")) {
                out->name = QString::fromUtf8(id);
                return;
            }
            static const std::pair<const char *, const char *> rules[] = {
                {PA_PROP_MEDIA_ROLE, "sink-input-by-media-role:"},
                {PA_PROP_APPLICATION_ID, "sink-input-by-application-id:"},
                {PA_PROP_APPLICATION_NAME, "sink-input-by-application-name:"},
                {PA_PROP_MEDIA_NAME, "sink-input-by-media-name:"}};
            // The first property present decides: a stream with the role "music" and the
            // application name "Player" belongs to "sink-input-by-media-role:music". A stream with
            // none of the four has no group, and its move is made without keeping an entry.
            for (const auto &[property, prefix] : rules) {
                if (const char *value = pulse->pa_proplist_gets(info->proplist, property)) {
                    out->name = QString::fromUtf8(prefix) + QString::fromUtf8(value);
                    return;
                }
            }
        },
        &found));
    return found.name;
}

// Writes down the group's entry as it was before the program's first change; an entry already held
// is the true original and is not overwritten. The caller holds m_targetLock. If the list cannot
// be read nothing is kept, and settleTarget then leaves the group alone. A group without an entry
// is kept as such, so that settling deletes what the server added.
void PulseAudioSystem::keepOriginalTarget(const QString &group)
{
    if (m_targetRecord->holds(group))
        return;
    noteChange();
    const std::optional<std::vector<StreamTargetEntry>> entries = readStreamTargets();
    if (!entries)
        return;
    std::optional<StreamTargetEntry> original;
    for (const StreamTargetEntry &entry : *entries) {
        if (entry.group == group)
            original = entry;
    }
    m_targetRecord->keep(group, original);
}

std::optional<QString> PulseAudioSystem::heldSink(const QString &group) const
{
    // The latest hold wins.
    for (auto it = m_holds.rbegin(); it != m_holds.rend(); ++it) {
        // Later holds have higher ids, so the search runs from the end. A hold may also list
        // groups shared by several applications, and these are passed over here.
        if (it->second.groups.count(group) && isOneApplicationsGroup(group))
            return it->second.sinkName;
    }
    return std::nullopt;
}

// Counts one of the program's own streams in and returns the call that counts it out, to be made
// exactly once. The first of its direction writes the group's entry down before the stream exists,
// as the server files its own from the stream's first moment. Waits for the server, so the loop
// must not be locked.
std::function<void()> PulseAudioSystem::beginOwnStream(bool playback)
{
    std::lock_guard guard(m_targetLock);
    if (m_ownStreams[playback]++ == 0 && keepsStreamTargets()) {
        keepOriginalTarget(QLatin1String(playback ? kOwnPlaybackGroup : kOwnCaptureGroup));
    }
    return [this, playback] { endOwnStream(playback); };
}

void PulseAudioSystem::endOwnStream(bool playback)
{
    std::lock_guard guard(m_targetLock);
    // On the server's thread an answer cannot be awaited: the next end, or the next run, puts
    // the entry back.
    if (--m_ownStreams[playback] > 0 || !m_connected || pulse->pa_threaded_mainloop_in_thread(m_mainloop))
        return;
    settleTarget(QLatin1String(playback ? kOwnPlaybackGroup : kOwnCaptureGroup));
}

// Brings a group's entry to what it should be now: the output of the latest hold, else the
// original. The caller holds m_targetLock. An empty outer optional means nothing was kept and
// nothing is done; an empty inner one means the group had no entry, so it is deleted.
void PulseAudioSystem::settleTarget(const QString &group)
{
    const std::optional<std::optional<StreamTargetEntry>> original = m_targetRecord->original(group);
    if (!original)
        return;
    // The program's own streams write their entry again until the last has ended.
    if ((group == QLatin1String(kOwnPlaybackGroup) && m_ownStreams[true] > 0) ||
        (group == QLatin1String(kOwnCaptureGroup) && m_ownStreams[false] > 0))
        return;
    if (const std::optional<QString> sink = heldSink(group)) {
        // Only the device is replaced: the user's volume and mute stay in the entry while the hold
        // lasts, and the original stays in the record.
        StreamTargetEntry held = original->value_or(StreamTargetEntry{group, {}, false, {}, {}});
        held.device = *sink;
        writeStreamTarget(held);
        return;
    }
    // The record forgets the group only once the server has taken the change, so a failed attempt
    // can be made again later.
    const bool restored = *original ? writeStreamTarget(**original) : deleteStreamTarget(group);
    if (restored)
        m_targetRecord->forget(group);
}

void PulseAudioSystem::setEndedRunWatcher(const QString &program)
{
    std::lock_guard guard(m_watcherLock);
    m_watcher = program;
}

void PulseAudioSystem::connectAhead()
{
    if (connected() && m_onPipeWire)
        m_pipeWire->connect();
}

void PulseAudioSystem::reloadRecords()
{
    m_targetRecord->reload();
    m_moveRecord->reload();
    // Stream numbers of another run of the server name other streams now.
    if (const qint64 run = m_serverRun; run >= 0)
        m_moveRecord->setServerRun(quint32(run));
}

// Called before a change is made and not after, so the watch is asked for while there is still
// nothing to put back. The name is copied so that the lock is not held during the start. An empty
// name means no watch.
void PulseAudioSystem::noteChange()
{
    QString program;
    {
        std::lock_guard guard(m_watcherLock);
        program = m_watcher;
    }
    if (!program.isEmpty())
        EndedRunWatch::start(program);
}

// Returns the id to release later, or 0 when nothing is held. On PipeWire the streams are caught
// one by one as they appear; elsewhere the entries of their groups are changed, so that the server
// itself starts new streams on the output. Both ways share one counter, which lets
// releaseNewStreams tell them apart by id.
int PulseAudioSystem::holdNewStreams(NewStreamHold hold)
{
    noteChange();
    if (connected() && m_onPipeWire) {
        std::lock_guard guard(m_targetLock);
        const int id = m_nextHold++;
        if (!m_pipeWire->hold(id, hold.sinkName, std::move(hold.isApps)))
            return 0;
        m_pipeWireHolds.insert(id);
        return id;
    }
    if (!keepsStreamTargets())
        return 0;
    std::lock_guard guard(m_targetLock);
    std::vector<QString> groups;
    for (const QString &group : hold.groups) {
        if (isOneApplicationsGroup(group))
            groups.push_back(group);
    }
    if (groups.empty())
        return 0;
    const int id = m_nextHold++;
    // Entered before the groups are settled, since settleTarget finds the output through heldSink.
    // The groups were copied out above because the hold is moved from here.
    m_holds.emplace(id, std::move(hold));
    for (const QString &group : groups) {
        keepOriginalTarget(group);
        settleTarget(group);
    }
    return id;
}

void PulseAudioSystem::releaseNewStreams(int hold)
{
    std::lock_guard guard(m_targetLock);
    if (m_pipeWireHolds.erase(hold)) {
        m_pipeWire->release(hold);
        return;
    }
    const auto found = m_holds.find(hold);
    if (found == m_holds.end())
        return;
    const std::set<QString> groups = found->second.groups;
    // Erased before settling, so heldSink no longer finds it. If holds 3 and 5 name the same
    // group, releasing 5 writes the output of 3, and releasing 3 after that brings back the
    // original. Without a connection the record keeps the group for restoreStreamTargets.
    m_holds.erase(found);
    if (!connected())
        return;
    for (const QString &group : groups)
        settleTarget(group);
}

// Puts back what the record still holds, including what an earlier run left. Groups under a hold
// are skipped, and settleTarget itself leaves those of the program's own running streams.
void PulseAudioSystem::restoreStreamTargets()
{
    if (connected() && m_onPipeWire) {
        // Back by their own keys: where the record says they came from no longer matters.
        for (const quint32 stream : m_pipeWire->restore())
            m_moveRecord->remove(stream);
        return;
    }
    if (!keepsStreamTargets())
        return;
    std::lock_guard guard(m_targetLock);
    for (const QString &group : m_targetRecord->groups()) {
        if (!heldSink(group))
            settleTarget(group);
    }
}

// Records what an output plays, through the source the server names after it with ".monitor". It
// follows the same order of locks and clean-up as startCapture, but reports failures as the
// library's codes instead of text.
std::unique_ptr<AudioCaptureStream> PulseAudioSystem::startMonitorCapture(const AudioMonitorCapture &monitor,
                                                                          AudioCaptureCallback callback, int *status)
{
    auto fail = [&](int code) -> std::unique_ptr<AudioCaptureStream> {
        if (status)
            *status = code;
        return nullptr;
    };
    if (!connected())
        return fail(PA_ERR_CONNECTIONREFUSED);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(monitor.sampleRate), 2};
    if (!pulse->pa_sample_spec_valid(&spec))
        return fail(PA_ERR_INVALID);
    OwnStreamEnd ended{beginOwnStream(false)};
    MainloopLock lock(m_mainloop);
    pa_stream *stream = newOwnStream(m_context, "Dorv output capture", spec, false);
    if (!stream)
        return fail(pulse->pa_context_errno(m_context));
    const AudioDevice device{0, monitor.sinkName + QStringLiteral(".monitor"), {}};
    const AudioStreamDescription description{monitor.sampleRate, 2, 32, true, true};
    auto capture = std::make_unique<Capture>(m_mainloop, stream, device, description, std::move(callback),
                                             std::exchange(ended.run, {}));
    pulse->pa_stream_set_state_callback(stream, signalOnStateChange, m_mainloop);
    pulse->pa_stream_set_read_callback(stream, Capture::onRead, capture.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    // A stereo float frame is 8 bytes, so 480 frames give fragments of 3840 bytes.
    attr.fragsize = uint32_t(monitor.fragmentFrames * pulse->pa_frame_size(&spec));
    const QByteArray name = device.name.toUtf8();
    if (pulse->pa_stream_connect_record(stream, name.constData(), &attr,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE))
            < 0
        || !waitForStream(m_mainloop, stream)) {
        const int code = pulse->pa_context_errno(m_context);
        pulse->pa_stream_set_read_callback(stream, nullptr, nullptr);
        pulse->pa_threaded_mainloop_unlock(m_mainloop);
        capture.reset();
        pulse->pa_threaded_mainloop_lock(m_mainloop);
        return fail(code);
    }
    return capture;
}

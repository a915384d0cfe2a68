/*
 * Keeps a live copy of the PipeWire graph's nodes and clients and picks the screen casts from it.
 * ensureStarted() sets up the loop once; the registry callbacks then fill two maps on the loop's
 * thread, and readers take the loop's lock before touching them. A watch on the socket's folder
 * and a one-shot timer bring a lost connection back, each through disconnect() and then connect(),
 * so a new connection starts with empty maps. The destructor joins the background thread before it
 * ends the loop.
 */
#include "Platform/Media/ScreenCasts.h"

#include "Platform/Media/PipeWireConnection.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <pipewire/pipewire.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

QString screenCastProperty(const spa_dict *props, const char *key)
{
    const char *value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The server's socket: PIPEWIRE_REMOTE, in the runtime folder unless it is a path; empty
// without a runtime folder.
QString screenCastServerSocket()
{
    QString remote = qEnvironmentVariable("PIPEWIRE_REMOTE", QStringLiteral("pipewire-0"));
    // With the runtime folder "/run/user/1000", the name "pipewire-0" becomes
    // "/run/user/1000/pipewire-0".
    if (!remote.startsWith(QLatin1Char('/'))) {
        QString folder = qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
        if (folder.isEmpty())
            folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (folder.isEmpty())
            return {};
        remote = folder + QLatin1Char('/') + remote;
    }
    return remote;
}

} // namespace

bool isScreenCastNode(const VideoNodeDescription &node)
{
    if (node.hasDevice || !(node.mediaClass.startsWith(QLatin1String("Video/Source")) ||
                            node.mediaClass == QLatin1String("Stream/Output/Video")))
        return false;
    // A stated role decides alone: a node with the role "Camera" is refused even when a portal's
    // client made it.
    if (!node.mediaRole.isEmpty())
        return node.mediaRole == QLatin1String("Screen");
    // The portals and compositors set no role on their casts: their streams' names say what they are.
    static const QLatin1String castNames[] = {QLatin1String("xdpw-stream"), QLatin1String("xdph-streaming"),
                                              QLatin1String("meta-screen-cast-src"),
                                              QLatin1String("kwin-screencast-"),
                                              QLatin1String("niri-screen-cast-src")};
    for (const QLatin1String &name : castNames) {
        if (node.nodeName.startsWith(name) || node.mediaName.startsWith(name))
            return true;
    }
    return node.clientName.startsWith(QLatin1String("xdg-desktop-portal"));
}

// Shared by the loop's thread and the callers' threads. Callbacks run with the loop's lock held;
// other threads must take it before they touch the connection or the maps.
struct PipeWireScreenCasts::State {
    struct Node {
        QString mediaClass;
        QString mediaRole;
        QString nodeName;
        QString mediaName;
        QString applicationName;
        // Key into `clients`; 0 when the property is missing or not a number.
        quint32 clientId = 0;
        bool hasDevice = false;
    };
    struct Client {
        qint64 processId = 0;
        QString applicationName;
    };

    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_registry *registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    bool connected = false;
    std::map<uint32_t, Node> nodes;
    std::map<uint32_t, Client> clients;
    // Compared with each cast's process, to leave out streams this process makes itself.
    qint64 ownProcessId = ::getpid();

    // The server is connected when its socket appears in its folder (inotify), and a refused
    // connection is tried again a few times in growing steps: a server binds its socket just
    // before it listens. Without the watch each read looks for the socket.
    QString socketPath;
    int folderWatch = -1;
    spa_source *folderSource = nullptr;
    spa_source *retrySource = nullptr;
    // Refused attempts since the last success, lost connection or appearance of the socket; each
    // of these sets it back to 0.
    int retries = 0;
    static constexpr int retryLimit = 6;

    void connect();
    void disconnect();
    void watchSocketFolder();
    void stopWatching();
    void tryAgainAfter(std::chrono::milliseconds delay);
};

namespace {

// The registry reports the objects that exist already as well as later ones, so this fills the
// maps after each connect.
void screenCastGlobal(void *data, uint32_t id, uint32_t, const char *type, uint32_t, const spa_dict *props)
{
    auto *state = static_cast<PipeWireScreenCasts::State *>(data);
    if (qstrcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        PipeWireScreenCasts::State::Node node;
        node.mediaClass = screenCastProperty(props, PW_KEY_MEDIA_CLASS);
        node.mediaRole = screenCastProperty(props, PW_KEY_MEDIA_ROLE);
        node.nodeName = screenCastProperty(props, PW_KEY_NODE_NAME);
        node.mediaName = screenCastProperty(props, PW_KEY_MEDIA_NAME);
        node.applicationName = screenCastProperty(props, PW_KEY_APP_NAME);
        node.clientId = screenCastProperty(props, PW_KEY_CLIENT_ID).toUInt();
        node.hasDevice = !screenCastProperty(props, PW_KEY_DEVICE_ID).isEmpty() ||
                         !screenCastProperty(props, "device.api").isEmpty();
        // Node and client are stored apart and joined by `clientId` only when read, so it does not
        // matter which is reported first.
        state->nodes[id] = node;
    } else if (qstrcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        PipeWireScreenCasts::State::Client client;
        // The server's own record of the peer comes first: a client may say anything of itself.
        client.processId = screenCastProperty(props, PW_KEY_SEC_PID).toLongLong();
        if (client.processId == 0)
            client.processId = screenCastProperty(props, PW_KEY_APP_PROCESS_ID).toLongLong();
        client.applicationName = screenCastProperty(props, PW_KEY_APP_NAME);
        state->clients[id] = client;
    }
}

// The type is not given here, but an id names one global at a time, so erasing it from both maps
// removes just that object.
void screenCastGlobalRemove(void *data, uint32_t id)
{
    auto *state = static_cast<PipeWireScreenCasts::State *>(data);
    state->nodes.erase(id);
    state->clients.erase(id);
}

void screenCastCoreError(void *data, uint32_t id, int, int res, const char *)
{
    auto *state = static_cast<PipeWireScreenCasts::State *>(data);
    // A broken pipe on the core itself means the connection is gone; other errors concern single
    // objects or requests and leave it standing.
    if (id == PW_ID_CORE && res == -EPIPE) {
        state->connected = false;
        // Not from inside the core's own event: a restarted server's socket may be there already.
        state->retries = 0;
        state->tryAgainAfter(std::chrono::milliseconds(0));
    }
}

// The listener hook keeps a pointer to this table, so it must live as long as any connection;
// callbacks not set stay null.
const pw_registry_events screenCastRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = screenCastGlobal;
    events.global_remove = screenCastGlobalRemove;
    return events;
}();

const pw_core_events screenCastCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = screenCastCoreError;
    return events;
}();

} // namespace

// Call with the loop locked and no connection open, as it overwrites `core` and `registry`.
// Without a socket it returns at once and sets no timer; the folder watch or a later read starts
// the next attempt.
void PipeWireScreenCasts::State::connect()
{
    if (socketPath.isEmpty() || !QFileInfo::exists(socketPath))
        return;
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        // The waits are 100, 200, 400, 800, 1600 and 3200 ms, 6.3 seconds together. After the
        // sixth no timer is set until something else calls connect().
        if (retries < retryLimit)
            tryAgainAfter(std::chrono::milliseconds(100 << retries++));
        return;
    }
    retries = 0;
    pw_core_add_listener(core, &coreListener, &screenCastCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &screenCastRegistryEvents, this);
    // True before the registry's first events are handled, so a read right after this can still
    // find empty maps.
    connected = true;
}

// Also works when nothing is connected, since null handles are skipped. The maps are cleared
// because the old server's ids mean nothing on the next one.
void PipeWireScreenCasts::State::disconnect()
{
    closePipeWireConnection(registry, registryListener, core, coreListener);
    nodes.clear();
    clients.clear();
    connected = false;
}

void PipeWireScreenCasts::State::tryAgainAfter(std::chrono::milliseconds delay)
{
    // The timer is made once and armed anew by each call; a later call replaces a pending time.
    if (!retrySource) {
        retrySource = pw_loop_add_timer(
            pw_thread_loop_get_loop(loop),
            [](void *data, uint64_t) {
                auto *state = static_cast<State *>(data);
                // The folder watch may have connected while the timer was pending; that connection
                // must not be torn down.
                if (state->connected)
                    return;
                state->disconnect();
                state->connect();
            },
            this);
        if (!retrySource)
            return;
    }
    // A zero time would disarm the timer.
    const auto nanoseconds = std::max<long long>(1, std::chrono::nanoseconds(delay).count());
    // 3200 ms becomes 3 s and 200,000,000 ns, as the nanosecond part must stay below one second.
    timespec value{time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)};
    // No interval makes it fire once, and `false` makes the time relative to now.
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), retrySource, &value, nullptr, false);
}

void PipeWireScreenCasts::State::watchSocketFolder()
{
    socketPath = screenCastServerSocket();
    if (socketPath.isEmpty())
        return;
    const QFileInfo socket(socketPath);
    folderWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folderWatch < 0)
        return;
    // The folder is watched, not the socket, because the socket may not exist yet and is made anew
    // when the server restarts.
    if (::inotify_add_watch(folderWatch, QFile::encodeName(socket.absolutePath()).constData(),
                            IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
        ::close(folderWatch);
        // With no watch `folderSource` stays null, which tells activeScreenCasts() to look for the
        // socket itself.
        folderWatch = -1;
        return;
    }
    // The `false` leaves the descriptor to its owner: stopWatching() closes it, not the loop.
    folderSource = pw_loop_add_io(
        pw_thread_loop_get_loop(loop), folderWatch, SPA_IO_IN, false,
        [](void *data, int fd, uint32_t) {
            auto *state = static_cast<State *>(data);
            const QByteArray name = QFile::encodeName(QFileInfo(state->socketPath).fileName());
            alignas(inotify_event) char buffer[4096];
            bool appeared = false;
            // Reads until the queue is empty: the descriptor does not block, so the last read
            // returns -1 and ends the loop.
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
                for (char *at = buffer; at < buffer + got;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(at);
                    appeared = appeared || (event->len > 0 && name == event->name);
                    // Events vary in length: `len` counts the name with its padding, so this lands
                    // exactly on the next event.
                    at += sizeof(inotify_event) + event->len;
                }
            }
            // An attribute change on the socket of a live connection also arrives here and must
            // not cut it off.
            if (appeared && !state->connected) {
                state->retries = 0;
                state->disconnect();
                state->connect();
            }
        },
        this);
}

// Runs with the loop locked. The sources go before the descriptor is closed, so the loop never
// polls a closed one.
void PipeWireScreenCasts::State::stopWatching()
{
    pw_loop *pwLoop = pw_thread_loop_get_loop(loop);
    if (folderSource)
        pw_loop_destroy_source(pwLoop, folderSource);
    if (retrySource)
        pw_loop_destroy_source(pwLoop, retrySource);
    folderSource = retrySource = nullptr;
    if (folderWatch >= 0)
        ::close(folderWatch);
    folderWatch = -1;
}

PipeWireScreenCasts::PipeWireScreenCasts() : m_state(std::make_unique<State>())
{
}

void PipeWireScreenCasts::connectInBackground()
{
    std::lock_guard guard(m_backgroundMutex);
    // Started at most once: the thread stays joinable until the destructor joins it, so further
    // calls do nothing.
    if (!m_background.joinable())
        m_background = std::thread([this] { ensureStarted(); });
}

// The library's set-up reads its configuration and loads its plugins: not before it is needed.
void PipeWireScreenCasts::ensureStarted() const
{
    // Callers that come during set-up wait here until it ends. A failed set-up is not repeated;
    // readers notice it by the missing context.
    std::call_once(m_started, [state = m_state.get()] {
        // Static, unlike `m_started`: the library is initialized once per process, however many of
        // these objects exist.
        static std::once_flag initialized;
        std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
        state->loop = pw_thread_loop_new("dorv-screencasts", nullptr);
        if (!state->loop)
            return;
        state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
        if (!state->context || pw_thread_loop_start(state->loop) < 0)
            return;
        // The loop's thread is running by now, so adding sources and connecting need its lock.
        pw_thread_loop_lock(state->loop);
        state->watchSocketFolder();
        state->connect();
        pw_thread_loop_unlock(state->loop);
    });
}

PipeWireScreenCasts::~PipeWireScreenCasts()
{
    {
        std::lock_guard guard(m_backgroundMutex);
        // The background thread may still be inside ensureStarted(), writing the loop and context
        // that are taken down next.
        if (m_background.joinable())
            m_background.join();
    }
    endPipeWireLoop(m_state->loop, m_state->context, [this] {
        m_state->stopWatching();
        m_state->disconnect();
    });
}

bool PipeWireScreenCasts::isConnected() const
{
    ensureStarted();
    // Without a context the loop may be null too, so it must not be locked.
    if (!m_state->context)
        return false;
    pw_thread_loop_lock(m_state->loop);
    const bool connected = m_state->connected;
    pw_thread_loop_unlock(m_state->loop);
    return connected;
}

std::vector<ScreenCast> PipeWireScreenCasts::activeScreenCasts() const
{
    ensureStarted();
    std::vector<ScreenCast> casts;
    if (!m_state->context)
        return casts;
    pw_thread_loop_lock(m_state->loop);
    // Only without a folder watch does a read look for the server. The new connection's nodes
    // arrive once the lock is free, so this read returns none and a later one sees them.
    if (!m_state->connected && !m_state->folderSource) {
        m_state->disconnect();
        m_state->connect();
    }
    for (const auto &[id, node] : m_state->nodes) {
        const auto client = m_state->clients.find(node.clientId);
        ScreenCast cast;
        cast.nodeId = id;
        cast.nodeName = node.nodeName;
        // With an unknown client the process id stays 0, which is never this process, so the node
        // is still judged by its own properties.
        if (client != m_state->clients.end()) {
            cast.processId = client->second.processId;
            cast.applicationName = client->second.applicationName;
        }
        if (cast.applicationName.isEmpty())
            cast.applicationName = node.applicationName;
        if (cast.processId == m_state->ownProcessId ||
            !isScreenCastNode({node.mediaClass, node.mediaRole, node.nodeName, node.mediaName, cast.applicationName,
                               node.hasDevice}))
            continue;
        casts.push_back(cast);
    }
    pw_thread_loop_unlock(m_state->loop);
    return casts;
}

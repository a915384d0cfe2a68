#include "Platform/Browser/LinuxBrowserService.h"

#include "Platform/Browser/LinuxBrowsers.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/System/UnixSocket.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace BrowserProtocol;

namespace {

using SocketClock = std::chrono::steady_clock;

struct HostConnection {
    int fd = -1;
    SocketClock::time_point accepted;
    QByteArray input;
    QByteArray output;
    std::optional<Hello> hello;
    qint64 hostPid = 0;
    qint64 browserPid = 0;
    QString browserId;
    // Looks at a host whose browser was not known at its hello.
    int nameAttempts = 0;
    SocketClock::time_point nameAgainAt;
    // Its output passed the limit: the service thread drops it on its next turn.
    bool overflowed = false;
    // A browser is a host that said hello from a process tied to a browser.
    bool isBrowser() const { return hello && !browserId.isEmpty(); }
};

// Out of descriptors or memory: the connection stays queued and would wake every poll at once.
bool acceptShouldRest(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

struct Pending {
    int connection = 0;
    bool done = false;
    std::optional<Reply> reply;
};

qint64 parentOf(qint64 pid)
{
    const auto process = ApplicationIdentity::readProcess(QStringLiteral("/proc"), pid);
    return process ? process->parent : 0;
}

qint64 peerPid(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return 0;
    return credentials.pid;
}

// The folder of the socket: made 0700 when missing, refused when it is not this user's alone.
bool privateFolder(const QByteArray &folder)
{
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    return (info.st_mode & 077) == 0;
}

} // namespace

struct LinuxBrowserService::State {
    mutable std::mutex mutex;
    std::condition_variable answered;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    int nextConnection = 1;
    qint64 nextRequest = 1;
    std::map<int, HostConnection> connections;
    std::map<qint64, Pending> pending;
    // The look's frame, sent to each host once its browser said hello.
    QByteArray look;
    BrowserIdResolver resolver;
    BrowserSocketLimits limits;
    SocketClock::time_point acceptRestsUntil;
    // The socket file this service made, told apart from one made later at the same path.
    QString socketPath;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;

    ~State()
    {
        closeAll();
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }

    // Ends every connection and removes the socket file while it is still this service's; with
    // the service thread stopped.
    void closeAll()
    {
        {
            std::lock_guard lock(mutex);
            while (!connections.empty())
                drop(connections.begin()->first);
            if (listenFd < 0)
                return;
            UnixSocket::closeSocket(listenFd);
            listenFd = -1;
        }
        // Only this service's own file: a file put there since belongs to someone else.
        const QByteArray path = QFile::encodeName(socketPath);
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == socketDevice &&
            info.st_ino == socketInode) {
            ::unlink(path.constData());
            // The folder was made for the socket; it goes when nothing else is in it.
            ::rmdir(path.left(path.lastIndexOf('/')).constData());
        }
    }

    void poke() const
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
    }

    // Queues bytes for a host; false once the host stopped reading (it is dropped on the
    // service thread's next turn).
    bool queue(HostConnection &connection, const QByteArray &bytes)
    {
        if (connection.overflowed)
            return false;
        if (connection.output.size() + bytes.size() > limits.pendingOutputBytes) {
            connection.overflowed = true;
            connection.output.clear();
            return false;
        }
        connection.output += bytes;
        return true;
    }

    // Ends a connection (with the lock held, on the service thread); answers whether the set of
    // browsers changed.
    bool drop(int id)
    {
        const auto it = connections.find(id);
        if (it == connections.end())
            return false;
        const bool hadBrowser = it->second.isBrowser();
        UnixSocket::closeSocket(it->second.fd);
        connections.erase(it);
        for (auto &[requestId, request] : pending)
            if (request.connection == id)
                request.done = true;
        answered.notify_all();
        return hadBrowser;
    }

    // Ties a host that said hello to its browser, when the resolver knows it as one of the
    // browsers Dorv knows; answers whether it is a browser now. The resolver runs without the
    // lock: it reads /proc and the window list, and may even let the service go (the caller
    // then finds `stopping`). Only the service thread adds or drops connections while it runs,
    // so `connection` stays.
    bool name(HostConnection &connection, SocketClock::time_point now, std::unique_lock<std::mutex> &lock)
    {
        ++connection.nameAttempts;
        connection.nameAgainAt = now + limits.nameAgainEvery;
        if (!resolver || !connection.hostPid)
            return false;
        const qint64 host = connection.hostPid;
        lock.unlock();
        const std::optional<QString> id = resolver(host);
        lock.lock();
        if (stopping || !id || !isLinuxBrowser(*id))
            return false;
        connection.browserId = *id;
        if (!look.isEmpty())
            queue(connection, look);
        return true;
    }

    // At the limit of connections: drops the oldest one that is not a browser; false when all are.
    bool makeRoom()
    {
        for (const auto &[id, connection] : connections)
            if (!connection.isBrowser()) {
                drop(id);
                return true;
            }
        return false;
    }
};

LinuxBrowserService::LinuxBrowserService(QString socketPath, BrowserIdResolver resolver, BrowserSocketLimits limits)
    : m_socketPath(std::move(socketPath)), m_state(std::make_shared<State>())
{
    m_state->resolver = std::move(resolver);
    m_state->limits = limits;
    if (m_socketPath.isEmpty())
        m_socketPath = standardSocketPath().value_or(QString());
    if (m_socketPath.isEmpty() || ::pipe2(m_state->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    const QByteArray path = QFile::encodeName(m_socketPath);
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    if (!privateFolder(folder))
        return;
    m_state->listenFd = UnixSocket::listenAt(path);
    if (m_state->listenFd < 0)
        return;
    m_state->socketPath = m_socketPath;
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0) {
        m_state->socketDevice = info.st_dev;
        m_state->socketInode = info.st_ino;
    }
    ::fcntl(m_state->listenFd, F_SETFL, ::fcntl(m_state->listenFd, F_GETFL) | O_NONBLOCK);
    m_thread = OwnedThread([this, state = m_state] { run(state); });
}

LinuxBrowserService::~LinuxBrowserService()
{
    close();
}

void LinuxBrowserService::close()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    if (m_thread.isRunning())
        m_state->poke();
    // Let go on its own thread (its resolver released the service): the thread stops at once,
    // and what it served closes when the thread ends.
    if (m_thread.isCurrent()) {
        m_thread.end();
        return;
    }
    m_thread.end();
    m_state->closeAll();
}

bool LinuxBrowserService::isListening() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->listenFd >= 0;
}

LinuxBrowserService::BrowserIdResolver LinuxBrowserService::browserOfHost(
    std::shared_ptr<const ApplicationIdentity> identity, const WindowList *windows)
{
    return [identity = std::move(identity), windows](qint64 host) -> std::optional<QString> {
        const auto process = ApplicationIdentity::readProcess(QStringLiteral("/proc"), host);
        if (!process || process->parent <= 1)
            return std::nullopt;
        // A program replaced on disk while it runs reads "… (deleted)".
        QString program = QFileInfo(process->executable).fileName();
        if (program.endsWith(QLatin1String(" (deleted)")))
            program.chop(int(qstrlen(" (deleted)")));
        if (program != QLatin1String(BrowserProtocol::hostProgram))
            return std::nullopt;
        QStringList classes;
        const auto screen = windows ? windows->onScreenWindows() : std::nullopt;
        for (const WindowListEntry &window : screen.value_or(QList<WindowListEntry>())) {
            if (window.ownerPid != process->parent)
                continue;
            for (const auto &name : {window.windowClass, window.windowInstance})
                if (name && !name->isEmpty() && !classes.contains(*name))
                    classes << *name;
        }
        const auto id = identity->ownDesktopId(process->parent, classes);
        if (!id || !isLinuxBrowser(*id))
            return std::nullopt;
        return id;
    };
}

std::optional<QString> LinuxBrowserService::standardSocketPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return std::nullopt;
    return runtime + QStringLiteral("/dorv/browser-host.sock");
}

QList<ConnectedBrowser> LinuxBrowserService::connectedBrowsers() const
{
    std::lock_guard lock(m_state->mutex);
    QList<ConnectedBrowser> browsers;
    for (const auto &[id, connection] : m_state->connections)
        if (connection.isBrowser())
            browsers << ConnectedBrowser{connection.browserId, connection.hello->browser, connection.browserPid};
    return browsers;
}

std::optional<Reply> LinuxBrowserService::call(const QString &browserId, Request request,
                                               std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_state->mutex);
    // Every connection of the browser answers: each profile has its own extension and host.
    std::vector<qint64> sent;
    for (auto &[id, connection] : m_state->connections) {
        if (!connection.isBrowser() || connection.browserId != browserId)
            continue;
        request.id = m_state->nextRequest++;
        if (!m_state->queue(connection, frame(requestMessage(request))))
            continue;
        m_state->pending[request.id] = Pending{id, false, std::nullopt};
        sent.push_back(request.id);
    }
    m_state->poke();
    if (sent.empty())
        return std::nullopt;
    m_state->answered.wait_for(lock, limit, [&] {
        return std::all_of(sent.begin(), sent.end(), [&](qint64 id) { return m_state->pending[id].done; });
    });
    // The answers that came, together; none when no connection answered well.
    std::optional<Reply> together;
    for (const qint64 id : sent) {
        const std::optional<Reply> reply = m_state->pending[id].reply;
        m_state->pending.erase(id);
        if (!reply || !reply->ok)
            continue;
        if (!together) {
            together = reply;
            continue;
        }
        together->windows += reply->windows;
        together->changed += reply->changed;
    }
    return together;
}

std::optional<BrowserService::Windows> LinuxBrowserService::windows(const QString &browserId,
                                                                    std::chrono::milliseconds limit)
{
    const auto reply = call(browserId, Request{0, Verb::windows, {}}, limit);
    if (!reply)
        return std::nullopt;
    return reply->windows;
}

std::optional<int> LinuxBrowserService::redirect(const QString &browserId, const QStringList &domains,
                                                 std::chrono::milliseconds limit)
{
    const auto reply = call(browserId, Request{0, Verb::redirect, domains}, limit);
    if (!reply)
        return std::nullopt;
    return reply->changed;
}

std::optional<int> LinuxBrowserService::restore(const QString &browserId, std::chrono::milliseconds limit)
{
    const auto reply = call(browserId, Request{0, Verb::restore, {}}, limit);
    if (!reply)
        return std::nullopt;
    return reply->changed;
}

void LinuxBrowserService::setLook(const Look &look)
{
    std::lock_guard lock(m_state->mutex);
    m_state->look = frame(lookMessage(look));
    for (auto &[id, connection] : m_state->connections)
        if (connection.isBrowser())
            m_state->queue(connection, m_state->look);
    m_state->poke();
}

void LinuxBrowserService::run(const std::shared_ptr<State> &shared)
{
    State &state = *shared;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> ids;
        int timeout = -1;
        bool changed = false;
        {
            std::unique_lock lock(state.mutex);
            if (state.stopping)
                return;
            const auto now = SocketClock::now();
            std::optional<SocketClock::time_point> wakeAt;
            for (auto it = state.connections.begin(); it != state.connections.end();) {
                const auto next = std::next(it);
                const HostConnection &connection = it->second;
                const auto helloDue = connection.accepted + state.limits.helloDeadline;
                if (connection.overflowed || (!connection.hello && now >= helloDue)) {
                    changed = state.drop(it->first) || changed;
                } else if (!connection.hello) {
                    wakeAt = std::min(wakeAt.value_or(helloDue), helloDue);
                } else if (connection.browserId.isEmpty() && connection.nameAttempts < state.limits.nameAttempts) {
                    if (now >= connection.nameAgainAt)
                        changed = state.name(it->second, now, lock) || changed;
                    if (state.stopping)
                        return;
                    if (it->second.browserId.isEmpty() && connection.nameAttempts < state.limits.nameAttempts)
                        wakeAt = std::min(wakeAt.value_or(connection.nameAgainAt), connection.nameAgainAt);
                }
                it = next;
            }
            const bool resting = now < state.acceptRestsUntil;
            if (resting)
                wakeAt = std::min(wakeAt.value_or(state.acceptRestsUntil), state.acceptRestsUntil);
            if (wakeAt) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
                timeout = int(std::clamp<qint64>(left, 0, INT_MAX));
            }
            fds.push_back({state.wake[0], POLLIN, 0});
            // A negative descriptor is left out of the poll.
            fds.push_back({resting ? -1 : state.listenFd, POLLIN, 0});
            for (const auto &[id, connection] : state.connections) {
                fds.push_back({connection.fd, short(POLLIN | (connection.output.isEmpty() ? 0 : POLLOUT)), 0});
                ids.push_back(id);
            }
        }
        if (changed)
            notifyConnectionsChanged();
        changed = false;
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;
        {
            std::unique_lock lock(state.mutex);
            if (state.stopping)
                return;
            if (fds[0].revents) {
                char drain[64];
                while (::read(state.wake[0], drain, sizeof drain) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) {
                for (;;) {
                    const int fd = ::accept4(state.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) {
                        if (acceptShouldRest(errno))
                            state.acceptRestsUntil = SocketClock::now() + state.limits.acceptPause;
                        break;
                    }
                    if (!UnixSocket::peerIsThisUser(fd)
                        || (int(state.connections.size()) >= state.limits.connections && !state.makeRoom())) {
                        UnixSocket::closeSocket(fd);
                        continue;
                    }
                    HostConnection connection;
                    connection.fd = fd;
                    connection.accepted = SocketClock::now();
                    // The host is the browser's child: the browser is its parent.
                    connection.hostPid = peerPid(fd);
                    connection.browserPid = parentOf(connection.hostPid);
                    state.connections.emplace(state.nextConnection++, std::move(connection));
                }
            }
            for (size_t i = 0; i < ids.size(); ++i) {
                const short events = fds[i + 2].revents;
                if (!events)
                    continue;
                const int id = ids[i];
                auto it = state.connections.find(id);
                if (it == state.connections.end())
                    continue;
                HostConnection &connection = it->second;
                bool broken = false;
                if (events & POLLOUT) {
                    const ssize_t sent =
                        UnixSocket::sendSome(connection.fd, connection.output.constData(), connection.output.size());
                    if (sent > 0)
                        connection.output.remove(0, sent);
                    else if (sent < 0 && errno != EAGAIN)
                        broken = true;
                }
                if (!broken && (events & (POLLIN | POLLHUP | POLLERR))) {
                    // One read a turn: the input holds at most one frame and one read.
                    char buffer[65536];
                    const ssize_t got = UnixSocket::receiveSome(connection.fd, buffer, sizeof buffer);
                    if (got > 0)
                        connection.input.append(buffer, got);
                    else if (got == 0 || errno != EAGAIN)
                        broken = true;
                    for (;;) {
                        Error error = Error::none;
                        const auto payload = takeFrame(connection.input, error);
                        if (!payload) {
                            broken = broken || error != Error::none;
                            break;
                        }
                        const auto message = parse(*payload, error);
                        if (!message)
                            continue;
                        if (const auto hello = readHello(*message, error)) {
                            if (connection.hello)
                                continue;
                            connection.hello = hello;
                            // The name a host gives proves nothing: its browser is what its
                            // process is tied to, or there is none.
                            changed = state.name(connection, SocketClock::now(), lock) || changed;
                            if (state.stopping)
                                return;
                        } else if (const auto reply = readReply(*message, error)) {
                            const auto pending = state.pending.find(reply->id);
                            if (pending != state.pending.end() && pending->second.connection == id) {
                                pending->second.reply = reply;
                                pending->second.done = true;
                                state.answered.notify_all();
                            }
                        }
                    }
                }
                if (broken)
                    changed = state.drop(id) || changed;
            }
        }
        if (changed)
            notifyConnectionsChanged();
    }
}

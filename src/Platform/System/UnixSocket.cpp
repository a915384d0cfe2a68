/*
 * Connects to, serves and transfers bytes over Unix stream sockets, giving plain descriptors that
 * the caller owns and ends with closeSocket. A client goes through connectTo, which checks the
 * peer's user before handing the socket out, then pairs sendSome and receiveSome with
 * waitUntilReady whenever they report EAGAIN. A server goes through listenAt, which clears a dead
 * socket file under a folder lock before binding. Calls interrupted by a signal are repeated, so
 * callers of these functions do not meet EINTR from them.
 */
#include "Platform/System/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace UnixSocket {

namespace {

// Returns false for a path that is empty, too long or holds a zero byte, which would cut the name
// short or, in first place, select Linux's abstract namespace. The length counts the family field,
// the path and its terminating zero: "/tmp/a" gives 2 + 6 + 1 = 9.
bool fillAddress(const QByteArray &path, sockaddr_un &address, socklen_t &length)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    static_assert(sizeof address.sun_path == maxPathBytes + 1);
    if (path.isEmpty() || path.size() > maxPathBytes || path.contains('\0'))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
    return true;
}

// Clears the path for a new server: nothing there, or a socket file nothing answers on. False
// with errno set when the path is taken.
bool takeOver(const QByteArray &path)
{
    // lstat does not follow a symbolic link, so a link at the path is refused with EEXIST even
    // when it leads to a socket.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode)) {
        errno = EEXIST;
        return false;
    }
    sockaddr_un address;
    socklen_t length = 0;
    fillAddress(path, address, length);
    // Non-blocking, so a server with a full queue answers EAGAIN at once instead of holding up the
    // probe.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    int rc;
    do {
        rc = ::connect(probe, reinterpret_cast<const sockaddr *>(&address), length);
    } while (rc != 0 && errno == EINTR);
    // Kept before close, which may change errno.
    const int error = rc == 0 ? 0 : errno;
    ::close(probe);
    // Only a refusal means no server; a full queue (EAGAIN) is a busy one.
    if (error != ECONNREFUSED && error != ENOENT) {
        errno = EADDRINUSE;
        return false;
    }
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

} // namespace

Connection connectTo(const QByteArray &path)
{
    Connection result;
    sockaddr_un address;
    socklen_t length = 0;
    if (!fillAddress(path, address, length)) {
        result.error = path.size() > maxPathBytes ? ENAMETOOLONG : EINVAL;
        return result;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.socketCreationFailed = true;
        result.error = errno;
        return result;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    // Checked before the descriptor leaves this function, so no byte is exchanged with another
    // user's process.
    if (!peerIsThisUser(fd)) {
        ::close(fd);
        result.error = EACCES;
        return result;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    result.fd = fd;
    return result;
}

ssize_t sendSome(int fd, const void *data, size_t size)
{
    ssize_t sent;
    do {
        sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno == EWOULDBLOCK)
        errno = EAGAIN;
    return sent;
}

bool waitUntilReady(int fd, bool forWriting, std::chrono::milliseconds limit)
{
    // Fixed once, so repeated signals cannot stretch the wait beyond the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Rounded up: with 0.4 ms left, poll waits 1 ms instead of being called with 0 and ending
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, short(forWriting ? POLLOUT : POLLIN), 0};
        // poll takes a negative timeout as endless, so a passed deadline becomes 0, which still
        // tests the socket once.
        const int ready = ::poll(&waiting, 1, int(std::clamp<qint64>(left.count(), 0, 1 << 30)));
        if (ready > 0)
            return true;
        // A timeout gives false. A poll error other than EINTR gives true, leaving the caller's
        // next send or receive to meet the problem.
        if (ready == 0 || errno != EINTR)
            return ready != 0;
    }
}

ssize_t receiveSome(int fd, void *data, size_t size)
{
    ssize_t received;
    do {
        received = ::recv(fd, data, size, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0 && errno == EWOULDBLOCK)
        errno = EAGAIN;
    return received;
}

void closeSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool peerIsThisUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

int listenAt(const QByteArray &path, int backlog)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!fillAddress(path, address, length)) {
        errno = path.size() > maxPathBytes ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    // Two servers starting at once take turns, so neither removes the socket the other just made.
    const QByteArray folder = path.contains('/') ? path.left(path.lastIndexOf('/')) : QByteArrayLiteral(".");
    // "/a.sock" leaves an empty folder name, meaning the root; "a.sock" has no slash and uses the
    // current folder.
    const int folderFd = ::open(folder.isEmpty() ? "/" : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return -1;
    while (::flock(folderFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // The folder lock must last until listen has succeeded: a bound socket that does not listen
    // yet refuses connections, and another server's takeOver would judge it dead and unlink it.
    // Closing the folder descriptor releases the lock.
    const int fd = takeOver(path) ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    // Nobody can connect before listen, so the file is made private in between.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::listen(fd, backlog) != 0) {
        // Saved because the closes below may overwrite the errno the caller is to see.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::close(folderFd);
        errno = error;
        return -1;
    }
    ::close(folderFd);
    return fd;
}

} // namespace UnixSocket

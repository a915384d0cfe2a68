#pragma once

#include <QByteArray>
#include <chrono>
#include <cstddef>
#include <sys/types.h>

// Local stream sockets between processes of this user (POSIX). Errors come back as error
// numbers; writing to a socket whose peer has gone is EPIPE, never a signal.
namespace UnixSocket {

// The longest path the address holds on Linux, without its terminating zero.
inline constexpr qsizetype maxPathBytes = 107;

struct Connection {
    int fd = -1;
    // Set when no socket could be made at all; otherwise `error` is why connecting failed.
    bool socketCreationFailed = false;
    int error = 0;
};

// Connects while blocking, then makes the socket non-blocking. A path too long for the address
// fails with ENAMETOOLONG; a peer run by another user fails with EACCES.
Connection connectTo(const QByteArray &path);
// Non-blocking send and receive: the byte count, or -1 with errno set (EAGAIN when it would block).
ssize_t sendSome(int fd, const void *data, size_t size);
ssize_t receiveSome(int fd, void *data, size_t size);
// Blocks until the socket can be read (or written), has an error or hang-up to report, or the
// time has passed; true unless the time passed.
bool waitUntilReady(int fd, bool forWriting, std::chrono::milliseconds limit);
void closeSocket(int fd);
// True when the process at the other end runs as this user.
bool peerIsThisUser(int fd);

// The serving side: listens at the path with the socket file 0600; -1 with errno set on failure.
// A socket file there that nothing answers on (its server ended) is taken over; one that answers
// fails with EADDRINUSE, and a file that is not a socket with EEXIST.
int listenAt(const QByteArray &path, int backlog = 8);

} // namespace UnixSocket

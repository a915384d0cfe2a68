#pragma once

#include <QByteArray>
#include <QString>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server-core.h>

// Lets a compositor of a test's own take clients at this path (in a private folder of the test's,
// so that no other program meets it); false when the socket cannot listen there.
inline bool listenForWaylandClients(wl_display *display, const QString &socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    if (fd < 0 || size_t(path.size()) >= sizeof address.sun_path) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0 &&
        wl_display_add_socket_fd(display, fd) == 0)
        return true;
    ::close(fd);
    return false;
}

#include "Platform/Camera/CameraExtensionOwner.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace CameraExtensionOwner {

namespace {

// A record lock over the whole file: asking whether another process holds one takes no lock, so
// the extension's looks never get in the program's way.
struct flock wholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

} // namespace

State stateOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? State::None : State::Left;
    struct flock lock = wholeFile(F_WRLCK);
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held ? State::Held : State::Left;
}

Hold::Hold(QString path) : m_path(std::move(path))
{
    const QByteArray native = QFile::encodeName(m_path);
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return;
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(m_fd, F_SETLK, &lock) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

Hold::~Hold()
{
    if (m_fd < 0)
        return;
    // Removed before the lock goes, so an extension never sees the file left unheld.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

Watch::Watch(const QString &path, MainLoop &mainLoop, std::function<void()> ownerGone,
             std::chrono::milliseconds interval)
{
    switch (stateOf(path)) {
    case State::None:
        return;
    case State::Left:
        m_timer = mainLoop.postAfter(std::chrono::milliseconds(0), std::move(ownerGone));
        return;
    case State::Held:
        break;
    }
    m_timer = mainLoop.repeating(interval, [this, path, ownerGone = std::move(ownerGone)] {
        if (m_gone || stateOf(path) == State::Held)
            return;
        m_gone = true;
        ownerGone();
    });
}

} // namespace CameraExtensionOwner

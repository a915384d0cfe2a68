/*
 * Builds the account-wide lock on flock(): a holder keeps the file open with a shared lock, and a
 * query tries for an exclusive one without waiting.
 */
#include "Platform/System/AccountLock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int lockFile(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

AccountLock::AccountLock(QString path) : m_path(std::move(path)) {}

AccountLock::~AccountLock()
{
    release();
}

bool AccountLock::hold()
{
    if (m_fd >= 0)
        return true;
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // Shared holds coexist, but this waits while another process has the exclusive lock, as a
    // query does for a moment.
    if (lockFile(fd, LOCK_SH) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void AccountLock::release()
{
    if (m_fd < 0)
        return;
    // Closing the file ends the hold.
    ::close(m_fd);
    m_fd = -1;
}

bool AccountLock::isHeldByAnyone() const
{
    // The object's own hold answers at once, without probing the file.
    if (m_fd >= 0)
        return true;
    // The file is not created here; if it cannot be opened, the answer is that nobody holds it.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A holder keeps a shared lock, so only a file nobody holds takes an exclusive one.
    const bool held = lockFile(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

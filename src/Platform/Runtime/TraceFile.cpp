/*
 * Opens the trace file for appending, checks on the open descriptor that it is a regular file,
 * renames it aside when it is over the limit and opens a fresh one, then writes the line.
 */
#include "Platform/Runtime/TraceFile.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openTrace(const QByteArray &path)
{
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

bool appendToTraceFile(const QString &path, const QByteArray &line, qint64 limitBytes)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = openTrace(native);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // The size is checked before the append: with the default limit, a file of exactly 1048576
    // bytes still takes this line, and the next call moves it aside.
    if (info.st_size > limitBytes) {
        ::close(fd);
        const QByteArray aside = native + ".1";
        if (::rename(native.constData(), aside.constData()) != 0)
            return false;
        fd = openTrace(native);
        if (fd < 0)
            return false;
    }
    // A file another user made keeps its own mode; ours is private.
    if (info.st_uid == ::geteuid())
        ::fchmod(fd, 0600);
    qint64 written = 0;
    // One write() may take only part of the line, so the loop goes on from the bytes already out;
    // a signal merely repeats the call.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    return written == line.size();
}

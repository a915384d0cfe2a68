#include "Platform/Runtime/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The owner's bits only, for what the user owns; links are left alone.
void takeOthersAccess(const char *path, const struct stat &info)
{
    if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0)
        return;
    ::chmod(path, info.st_mode & 07700);
}

} // namespace

namespace PrivateFiles {

bool makeFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // A folder that was there already keeps its mode: it may be shared (a temporary folder) or
    // the user's own; the program's data folders are tightened once at start.
    struct stat info {};
    const QByteArray native = QFile::encodeName(clean);
    return ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool open(QSaveFile &file)
{
    return makeFolder(QFileInfo(file.fileName()).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.setPermissions(ownerFile);
}

bool open(QFile &file, QIODevice::OpenMode mode)
{
    return makeFolder(QFileInfo(file.fileName()).absolutePath()) && file.open(mode, ownerFile) &&
           file.setPermissions(ownerFile);
}

bool write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!open(file) || file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void tighten(const QString &root)
{
    const QByteArray native = QFile::encodeName(root);
    struct stat info {};
    if (root.isEmpty() || ::lstat(native.constData(), &info) != 0)
        return;
    ::nftw(
        native.constData(),
        [](const char *path, const struct stat *entry, int, struct FTW *) {
            takeOthersAccess(path, *entry);
            return 0;
        },
        16, FTW_PHYS);
}

} // namespace PrivateFiles

/*
 * Stores one picture or video as the block page's background and hands back its name, a still of
 * it, or a reason for failure. Saving goes from the chosen file to a staging file, then by rename
 * to the final name, and only then to the preferences key. Reading goes the other way: the key is
 * believed only if it has an allowed name and the file exists. The folder and the key are the only
 * shared state, so each call works them out afresh from the paths and preferences it is given.
 */
#include "Core/Managers/Enforcement/DorvPageMedia.h"

#include "Platform/Media/VideoFrames.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/PrivateFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

const QString mediaKey = QStringLiteral("DorvScreenMediaFileName");
// The picture's name begins with this prefix too, so a scan for the prefix finds old pictures and
// old videos alike.
const QString mediaPrefix = QStringLiteral("dorv-media.");
const QString imageFileName = QStringLiteral("dorv-media.jpg");

// Only names this store writes count; anything else under the key is treated as no media.
bool isMediaFileName(const QString &name)
{
    if (name == imageFileName)
        return true;
    // "dorv-media.mp4" passes because "mp4" follows the prefix; "dorv-media.mp4/x" or
    // "dorv-media.MP4" fails, as the rest must equal a listed extension exactly. This keeps a
    // changed preference from naming a path elsewhere.
    return name.startsWith(mediaPrefix) && dorvPageVideoExtensions().contains(name.mid(mediaPrefix.size()));
}

// Takes what follows the last dot, so "clip.final.MOV" gives "mov" and matches the lower-case set.
QString extensionOf(const QString &file)
{
    return QFileInfo(file).suffix().toLower();
}

DorvPageMediaError writeError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return DorvPageMediaError::fileWriteNoPermission;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DorvPageMediaError::fileWriteOutOfSpace;
    default:
        return DorvPageMediaError::fileWriteUnknown;
    }
}

DorvPageMediaError openError(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return DorvPageMediaError::fileReadNoSuchFile;
    if (!info.isReadable())
        return DorvPageMediaError::fileReadNoPermission;
    return DorvPageMediaError::fileReadUnknown;
}

// A write may take only part of the data: if 400000 of 1048576 bytes go in, the loop advances the
// pointer and goes on with the remaining 648576.
std::optional<DorvPageMediaError> writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        // A result of zero sets no errno, so it is counted as a full disk; that also keeps the
        // loop from spinning without progress.
        if (written <= 0)
            return writeError(written < 0 ? errno : ENOSPC);
        data += written;
        size -= written;
    }
    return std::nullopt;
}

// Copies in blocks of 1 MiB, so a large video never has to fit in memory. The content is not
// examined: the extension alone made it a video.
std::optional<DorvPageMediaError> copyInto(const QString &chosenFile, int fd)
{
    QFile source(chosenFile);
    if (!source.open(QIODevice::ReadOnly))
        return openError(chosenFile);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = source.read(buffer.data(), buffer.size());
        if (count < 0)
            return DorvPageMediaError::fileReadUnknown;
        if (count == 0)
            return std::nullopt;
        if (auto error = writeAll(fd, buffer.constData(), count))
            return error;
    }
}

std::optional<DorvPageMediaError> convertInto(const QString &chosenFile, int fd)
{
    QImageReader reader(chosenFile);
    // Turns the pixels as the picture's orientation data says, since the JPEG is written from the
    // pixels alone.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return DorvPageMediaError::fileReadCorruptFile;
    // Encoding into memory first keeps a failed conversion (a corrupt file) apart from a failed
    // write, which writeAll reports by errno.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image) || jpeg.isEmpty())
        return DorvPageMediaError::fileReadCorruptFile;
    return writeAll(fd, jpeg.constData(), jpeg.size());
}

// Finds the likely reason after the fact by climbing to the nearest folder that exists. If only
// "/a" exists of "/a/b/dorv", it tries "/a/b", then judges by whether "/a" can be written to.
DorvPageMediaError folderError(const QString &folder)
{
    QFileInfo existing(folder);
    while (!existing.exists() && !existing.isRoot())
        existing = QFileInfo(existing.absolutePath());
    if (existing.isDir() && !existing.isWritable())
        return DorvPageMediaError::fileWriteNoPermission;
    return DorvPageMediaError::fileWriteUnknown;
}

// The picture path's allocation limit (QImageReader's, in MiB) for a 32-bit image of this size.
bool withinAllocationLimit(qint64 width, qint64 height)
{
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (width <= 0 || height <= 0)
        return false;
    // Dividing instead of multiplying avoids overflow. With a limit of 256 MiB there is room for
    // 67108864 pixels of 4 bytes, so at height 2160 a width up to 31068 passes. A limit of 0 means
    // no limit.
    return limitBytes <= 0 || (width <= limitBytes / 4 / height);
}

bool posterSizeAllowed(qint64 width, qint64 height)
{
    if (withinAllocationLimit(width, height))
        return true;
    consoleLog(QStringLiteral("⚠️ [Customization] No poster: a %1 x %2 frame is over the image size limit")
                   .arg(width)
                   .arg(height));
    return false;
}

} // namespace

QString dorvPageMediaErrorDescription(DorvPageMediaError error)
{
    switch (error) {
    case DorvPageMediaError::fileNoSuchFile:
        return QStringLiteral("The folder for the block page's media couldn't be found.");
    case DorvPageMediaError::fileReadNoSuchFile:
        return QStringLiteral("The file couldn't be opened because there is no such file.");
    case DorvPageMediaError::fileReadNoPermission:
        return QStringLiteral("The file couldn't be opened because you don't have permission to view it.");
    case DorvPageMediaError::fileReadUnknown:
        return QStringLiteral("The file couldn't be read.");
    case DorvPageMediaError::fileReadCorruptFile:
        return QStringLiteral("The file couldn't be opened because it isn't a picture or a video in a supported "
                              "format.");
    case DorvPageMediaError::fileWriteNoPermission:
        return QStringLiteral("The media couldn't be saved because you don't have permission to write to its "
                              "folder.");
    case DorvPageMediaError::fileWriteOutOfSpace:
        return QStringLiteral("The media couldn't be saved because there isn't enough space.");
    case DorvPageMediaError::fileWriteUnknown:
        return QStringLiteral("The media couldn't be saved.");
    }
    return {};
}

const QSet<QString> &dorvPageVideoExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
    return extensions;
}

std::optional<QString> dorvPageMediaDirectory(const AppPaths &paths)
{
    const auto support = paths.applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return *support + QStringLiteral("/dorv");
}

std::optional<QString> storedDorvPageMedia(const AppPaths &paths, const Preferences &preferences)
{
    const auto name = preferences.string(mediaKey);
    if (!name || !isMediaFileName(*name))
        return std::nullopt;
    const auto folder = dorvPageMediaDirectory(paths);
    if (!folder)
        return std::nullopt;
    // The key can outlive its file, so a name whose file is gone counts as no media.
    if (!QFileInfo(*folder + QLatin1Char('/') + *name).isFile())
        return std::nullopt;
    return name;
}

std::optional<DorvPageMediaError> saveDorvPageMedia(const QString &chosenFile, const AppPaths &paths,
                                                    Preferences &preferences)
{
    const auto folder = dorvPageMediaDirectory(paths);
    if (!folder)
        return DorvPageMediaError::fileNoSuchFile;
    if (!PrivateFiles::makeFolder(*folder))
        return folderError(*folder);

    // The extension decides everything that follows: the stored name, and whether the file is
    // copied or converted.
    const QString extension = extensionOf(chosenFile);
    const bool video = dorvPageVideoExtensions().contains(extension);
    const QString name = video ? mediaPrefix + extension : imageFileName;

    // Written beside the media under a name the removal does not match, and renamed over the
    // media only when complete: a failed import leaves the previous media and its key alone.
    QTemporaryFile staging(*folder + QStringLiteral("/.dorv-media-import-XXXXXX"));
    if (!staging.open())
        return folderError(*folder);
    const int fd = int(staging.handle());
    if (auto error = video ? copyInto(chosenFile, fd) : convertInto(chosenFile, fd))
        return error;
    // The data must be on the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0)
        return writeError(errno);
    // A temporary file starts out readable by its owner alone; the stored media is to be readable
    // by other accounts as well.
    staging.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther);
    const QString target = *folder + QLatin1Char('/') + name;
    // std::rename replaces an existing target in one step, where QFile::rename would refuse. Both
    // names lie in the same folder, so no move between file systems arises.
    if (std::rename(QFile::encodeName(staging.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return writeError(errno);
    staging.setAutoRemove(false);

    // A new picture leaves an old "dorv-media.mov" behind under its other name; it goes only now
    // that the new file is in place.
    const QStringList entries = QDir(*folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries)
        if (entry.startsWith(mediaPrefix) && entry != name)
            QFile::remove(*folder + QLatin1Char('/') + entry);
    preferences.setString(mediaKey, name);
    return std::nullopt;
}

void removeDorvPageMedia(const AppPaths &paths, Preferences &preferences)
{
    if (const auto folder = dorvPageMediaDirectory(paths)) {
        const QStringList entries = QDir(*folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        for (const QString &entry : entries)
            if (entry.startsWith(mediaPrefix))
                QFile::remove(*folder + QLatin1Char('/') + entry);
    }
    // The key goes even when there is no folder or a deletion failed, so the media counts as unset
    // either way.
    preferences.remove(mediaKey);
}

std::optional<QImage> dorvPageMediaPosterImage(const QString &file)
{
    // A video frame gets its size checked by the callback; for a picture QImageReader applies the
    // same limit itself.
    if (dorvPageVideoExtensions().contains(extensionOf(file)))
        return firstVideoFrame(file, posterSizeAllowed);
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

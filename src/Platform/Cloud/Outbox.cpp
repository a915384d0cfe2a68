/*
 * Keeps files under one root folder. Both writers first pass the parent part of their relative
 * path to makeFolder and stop if it fails, so no file is opened before its folder exists with
 * owner-only permissions. Whole-file writes replace the target, while appends grow it in place.
 */
#include "Platform/Cloud/Outbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr QFileDevice::Permissions kFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool Outbox::makeFolder(const QString &relative) const
{
    if (m_root.isEmpty())
        return false;
    QString path = m_root;
    if (!QDir().mkpath(path) || !QFile::setPermissions(path, kFolderPermissions))
        return false;
    // Goes down one level at a time so that each folder on the way gets the permissions, not just
    // the last: "a/b" sets the root, "a", then "a/b". A refused part leaves the folders before it
    // in place.
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        path += QLatin1Char('/') + part;
        if (!QDir().mkpath(path) || !QFile::setPermissions(path, kFolderPermissions))
            return false;
    }
    return true;
}

bool Outbox::writeFile(const QString &relative, const QByteArray &bytes) const
{
    // A bare name such as "x.json" gives ".", which makeFolder would refuse, so it becomes an
    // empty path meaning the root itself.
    const QString folder = QFileInfo(relative).path();
    if (!makeFolder(folder == QLatin1String(".") ? QString() : folder))
        return false;
    QSaveFile file(m_root + QLatin1Char('/') + relative);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kFilePermissions))
        return false;
    // Returning before commit drops the temporary file and leaves an earlier target untouched.
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

bool Outbox::appendLine(const QString &relative, const QByteArray &line) const
{
    const QString folder = QFileInfo(relative).path();
    if (!makeFolder(folder == QLatin1String(".") ? QString() : folder))
        return false;
    QFile file(m_root + QLatin1Char('/') + relative);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || !file.setPermissions(kFilePermissions))
        return false;
    const QByteArray bytes = line + '\n';
    return file.write(bytes) == bytes.size() && file.flush();
}

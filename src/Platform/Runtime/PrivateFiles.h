#pragma once

#include <QIODevice>
#include <QString>

class QFile;
class QSaveFile;

// Files that hold the user's data: only the owner reads and writes them (0600), in folders only
// the owner opens (0700).
namespace PrivateFiles {

// Makes the folder and its missing parents 0700; folders that were there already keep their mode.
// False when it cannot be made.
bool makeFolder(const QString &path);
// Opens the file for writing, owner only whether it is new or was there; its folder is made as
// `makeFolder` makes it. False when either fails.
bool open(QSaveFile &file);
bool open(QFile &file, QIODevice::OpenMode mode);
// The whole file at once, replacing any earlier one in one step.
bool write(const QString &path, const QByteArray &bytes);
// Takes the group's and others' access away from the folder and everything below it that the
// user owns; links are not followed. The owner's own access is left as it is.
void tighten(const QString &root);

} // namespace PrivateFiles

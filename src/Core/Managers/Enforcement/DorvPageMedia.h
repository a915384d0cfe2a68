#pragma once

#include <QImage>
#include <QSet>
#include <QString>
#include <optional>

class AppPaths;
class Preferences;

// The block page's background media: one file, "dorv-media.<extension>", in the folder that
// also holds the block page, and its name under a local-preferences key. Nothing is kept in
// memory; the block-page editor and the block-page builder call these on the main thread.

enum class DorvPageMediaError {
    fileNoSuchFile,
    fileReadNoSuchFile,
    fileReadNoPermission,
    fileReadUnknown,
    fileReadCorruptFile,
    fileWriteNoPermission,
    fileWriteOutOfSpace,
    fileWriteUnknown,
};

QString dorvPageMediaErrorDescription(DorvPageMediaError error);

// Lower-case extensions stored as video, by copy: "mp4", "mov", "m4v".
const QSet<QString> &dorvPageVideoExtensions();

// The application-support folder's "dorv" folder; none when there is no application-support
// folder. Not created here.
std::optional<QString> dorvPageMediaDirectory(const AppPaths &paths);

// The stored media's bare file name when the key names a "dorv-media." file that exists.
std::optional<QString> storedDorvPageMedia(const AppPaths &paths, const Preferences &preferences);

// Replaces the stored media with the chosen file: a video is copied, anything else is
// converted to JPEG. The new file is written under a temporary name and swapped in only on
// success, so a failed import keeps the previous media and its key.
[[nodiscard]] std::optional<DorvPageMediaError> saveDorvPageMedia(const QString &chosenFile, const AppPaths &paths,
                                                                  Preferences &preferences);

// Deletes every "dorv-media." file in the folder and the key; never fails.
void removeDorvPageMedia(const AppPaths &paths, Preferences &preferences);

// A still of the file: a video's first frame, upright, or the image itself.
std::optional<QImage> dorvPageMediaPosterImage(const QString &file);

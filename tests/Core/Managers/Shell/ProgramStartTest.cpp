/*
 * Checks that ProgramStart narrows the access of private files and folders left open by earlier
 * runs, and leaves neighbouring data alone. Files are created with 0644 in 0755 folders, the
 * tightening runs once, and the modes are read back from disk.
 */
#include "Core/Managers/Shell/ProgramStart.h"
#include "Platform/Runtime/AppPaths.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Uses lstat, so a link is reported itself and not its target. Masking with 0777 leaves just the
// permission bits; -1 means the path could not be read.
int accessOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

void plainFile(const QString &path, int mode)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The mode is set explicitly because the umask decides what a new file or folder gets.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0755), 0);
}

} // namespace

TEST(ProgramStart, FilesLeftOpenByEarlierRunsAreTightened)
{
    TestFolder folder;
    SimulatedAppPaths paths(folder.path());
    const QString support = *paths.applicationSupportDirectory();
    const QString config = folder.file(QStringLiteral("config/dorv"));
    // after is the file mode expected at the end.
    const struct {
        QString path;
        int after;
    } cases[] = {
        {config + QStringLiteral("/preferences.json"), 0600},
        {support + QStringLiteral("/com.jqv.dorv/DorvCamera/face_swap_source.png"), 0600},
        {support + QStringLiteral("/dorv/VoiceProfile/profile.json"), 0600},
        {support + QStringLiteral("/Dorv/clouddb.sqlite"), 0600},
        {support + QStringLiteral("/Group Containers/group.com.jqv.dorv/frame.id"), 0600},
        // Another program's file beside ours is left as it is.
        {support + QStringLiteral("/other/notes.txt"), 0644},
    };
    for (const auto &c : cases)
        plainFile(c.path, 0644);

    ASSERT_EQ(::chmod(QFile::encodeName(support).constData(), 0755), 0);
    ProgramStart::tightenPrivateFolders(paths, config, QStringLiteral("group.com.jqv.dorv"));
    for (const auto &c : cases) {
        EXPECT_EQ(accessOf(c.path), c.after) << qPrintable(c.path);
        // The folder follows from its file: 0600 belongs in a 0700 folder, and an untouched 0644
        // file in a 0755 one.
        EXPECT_EQ(accessOf(QFileInfo(c.path).absolutePath()), c.after == 0600 ? 0700 : 0755) << qPrintable(c.path);
    }
    EXPECT_EQ(accessOf(support), 0755) << "the shared data folder itself is not ours";
}

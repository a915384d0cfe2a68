/*
 * Checks which access bits end up on files and folders that are written, opened or tightened
 * through PrivateFiles, and on the file FilePreferences saves. Each case sets the usual mask,
 * makes a temporary folder, acts on paths inside it and reads the modes back from the disk.
 * makePlainFile and chmod lay out what was there before, so a case can tell what the code made
 * from what it merely found. The mask belongs to the whole process, so its guard has to stay alive
 * through all the writes of a case.
 */
#include "Platform/Runtime/PrivateFiles.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The access bits of a path, links not followed; -1 when it is not there.
int privateModeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // 07777 drops the file type but keeps the set-user, set-group and sticky bits, so a shared
    // folder reads as 01777 and not as 0777.
    return int(info.st_mode & 07777);
}

// The usual desktop mask while a case runs, so files would be made readable by others.
class UsualMask {
public:
    // The mask can only be read by setting a new one, so the old value is caught here for the
    // destructor to put back. Under 022 a file asked for as 0666 comes out as 0644, so a 0600 seen
    // in a case is not the mask's doing.
    UsualMask() : m_previous(::umask(022)) {}
    ~UsualMask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// An ASSERT that fails here returns from this helper only; the failure is recorded and the calling
// case runs on.
void makePlainFile(const QString &path, int mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("data");
    file.close();
    // The mode is set after creation because chmod is not cut by the mask: 0664 stays 0664 under
    // 022. It also has to follow the write, as a mode such as 0400 is for a finished file.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

} // namespace

TEST(PrivateFiles, WrittenFilesAndTheirFoldersAreTheOwnersOnly)
{
    UsualMask mask;
    TestFolder folder;
    // Neither a nor a/b exists yet, so the write has to make both.
    const QString deep = folder.file(QStringLiteral("a/b/c.json"));
    ASSERT_TRUE(PrivateFiles::write(deep, "{}"));
    EXPECT_EQ(privateModeOf(deep), 0600);
    EXPECT_EQ(privateModeOf(folder.file(QStringLiteral("a/b"))), 0700);
    EXPECT_EQ(privateModeOf(folder.file(QStringLiteral("a"))), 0700);

    // A file that was there already, open to all, is tightened when written; the folder it is
    // in was not made here and keeps its mode.
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("open"))));
    ASSERT_EQ(::chmod(QFile::encodeName(folder.file(QStringLiteral("open"))).constData(), 0755), 0);
    const QString old = folder.file(QStringLiteral("open/old.json"));
    makePlainFile(old, 0644);
    ASSERT_TRUE(PrivateFiles::write(old, "new"));
    EXPECT_EQ(privateModeOf(old), 0600);
    EXPECT_EQ(privateModeOf(folder.file(QStringLiteral("open"))), 0755);

    // QSaveFile writes to a temporary file and renames it at commit, so the mode is read after the
    // commit, when the final name exists.
    QSaveFile saved(folder.file(QStringLiteral("open/saved.bin")));
    ASSERT_TRUE(PrivateFiles::open(saved));
    saved.write("x");
    ASSERT_TRUE(saved.commit());
    EXPECT_EQ(privateModeOf(saved.fileName()), 0600);

    const QString appended = folder.file(QStringLiteral("open/appended.txt"));
    makePlainFile(appended, 0664);
    QFile file(appended);
    // Nothing is written before the mode is read: opening alone has to bring 0664 down to 0600.
    ASSERT_TRUE(PrivateFiles::open(file, QIODevice::Append));
    EXPECT_EQ(privateModeOf(appended), 0600);

    // Somewhere that cannot be a folder.
    EXPECT_FALSE(PrivateFiles::write(folder.file(QStringLiteral("open/old.json/inside")), "x"));
}

// Folders that were there already are the account's or everyone's (a shared temporary folder
// the account owns, a home folder): writing into them or below them changes none of them.
TEST(PrivateFiles, FoldersThatWereThereKeepTheirMode)
{
    UsualMask mask;
    TestFolder folder;
    // Parents stand before their children because the loop goes in this order: mkpath for
    // shared/group then finds shared in place and leaves its 01777 alone.
    const struct {
        const char *folder;
        int mode;
    } existing[] = {{"shared", 01777}, {"shared/group", 02775}, {"home", 0755}, {"home/public", 0711}};
    for (const auto &c : existing) {
        const QString path = folder.file(QString::fromLatin1(c.folder));
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.mode)), 0);
    }

    ASSERT_TRUE(PrivateFiles::write(folder.file(QStringLiteral("shared/straight-in.json")), "{}"));
    ASSERT_TRUE(PrivateFiles::write(folder.file(QStringLiteral("shared/group/made/deeper/file.json")), "{}"));
    QFile appended(folder.file(QStringLiteral("home/log.txt")));
    ASSERT_TRUE(PrivateFiles::open(appended, QIODevice::Append));
    // Asking for a folder that exists has to succeed and leave its 0711 as it is.
    ASSERT_TRUE(PrivateFiles::makeFolder(folder.file(QStringLiteral("home/public"))));
    ASSERT_TRUE(PrivateFiles::makeFolder(folder.file(QStringLiteral("home/public/new"))));

    for (const auto &c : existing)
        EXPECT_EQ(privateModeOf(folder.file(QString::fromLatin1(c.folder))), c.mode) << c.folder;
    // A folder made inside shared/group can inherit its set-group bit, so only the nine access
    // bits are compared: 02700 & 0777 is 0700.
    for (const char *made : {"shared/group/made", "shared/group/made/deeper", "home/public/new"})
        EXPECT_EQ(privateModeOf(folder.file(QString::fromLatin1(made))) & 0777, 0700) << made;
    EXPECT_EQ(privateModeOf(folder.file(QStringLiteral("shared/straight-in.json"))), 0600);
    EXPECT_EQ(privateModeOf(appended.fileName()), 0600);
}

TEST(PrivateFiles, PreferencesAreTheOwnersOnly)
{
    UsualMask mask;
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("config/dorv/preferences.json"));
    {
        // The inner block ends the object before the modes are read, so a write made as late as
        // its destruction is covered too.
        FilePreferences prefs(path);
        prefs.setString(QStringLiteral("k"), QStringLiteral("v"));
    }
    EXPECT_EQ(privateModeOf(path), 0600);
    EXPECT_EQ(privateModeOf(folder.file(QStringLiteral("config/dorv"))), 0700);
}

TEST(PrivateFiles, TighteningTakesOnlyOthersAccessAndFollowsNoLink)
{
    UsualMask mask;
    TestFolder folder;
    const QString root = folder.file(QStringLiteral("dorv"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/sub")).constData(), 0775), 0);
    makePlainFile(root + QStringLiteral("/data.json"), 0644);
    makePlainFile(root + QStringLiteral("/sub/tool"), 0755);
    makePlainFile(root + QStringLiteral("/sub/mine"), 0400);
    const QString outside = folder.file(QStringLiteral("outside.txt"));
    makePlainFile(outside, 0644);
    // The link lies inside the tree and its target outside, so a chmod that went through it would
    // show up as a changed mode on outside.txt.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/link")));

    PrivateFiles::tighten(root);
    // The owner's own bits have to survive: 0755 becomes 0700 and 0400 stays 0400. One fixed file
    // mode of 0600 would take the run bit from the tool and add a write bit to the other file.
    const struct {
        const char *path;
        int mode;
    } cases[] = {{"dorv", 0700},         {"dorv/sub", 0700},      {"dorv/data.json", 0600},
                 {"dorv/sub/tool", 0700}, {"dorv/sub/mine", 0400}, {"outside.txt", 0644}};
    for (const auto &c : cases)
        EXPECT_EQ(privateModeOf(folder.file(QString::fromLatin1(c.path))), c.mode) << c.path;

    // A path that does not exist has to be passed over; the case only needs the call to return.
    PrivateFiles::tighten(folder.file(QStringLiteral("missing")));
}

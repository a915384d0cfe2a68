/*
 * Exercises the desktop integration against temporary folders: the autostart entry that starts the
 * program at login, the guard that lets a second copy find the first, and the lookup of status
 * menu rows. The login item tests write an entry, read it back from disk and compare its status,
 * program or exact text. Several of them create dummy programs and desktop files first, because
 * the choice of program depends on what exists on disk. The guard test runs both ends of a local
 * socket in one thread, so waitFor has to keep the event loop turning.
 */
#include "Platform/Desktop/DesktopEntries.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/Desktop/SingleInstance.h"
#include "Platform/Desktop/StatusItem.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the event loop until the predicate holds; false when the generous limit passed first.
bool waitFor(const std::function<bool()> &predicate)
{
    // Twenty seconds, counted in milliseconds. The predicate is tested before the limit, so a
    // condition met during the last round still counts as success.
    QDeadlineTimer limit(20000);
    while (!predicate()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

TEST(XdgAutostartLoginItem, RegisterWritesAnEntryWhoseExecGivesBackTheProgramPath)
{
    // Beyond the plain path, these hold characters with a meaning in an Exec line: a space, a
    // double quote, a dollar sign, a backquote, a backslash and a percent sign, which starts a
    // field code. Each must come back as one argument, unchanged.
    const QStringList paths{"/usr/bin/dorv", "/opt/My Apps/dorv", "/home/a\"b/$dorv`x\\y", "/tmp/100%/dorv"};
    for (const QString &program : paths) {
        QTemporaryDir config;
        XdgAutostartLoginItem item("com.jqv.dorv", program, config.path());
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
        ASSERT_EQ(item.registerItem(), std::nullopt);
        EXPECT_EQ(item.entryPath(), config.path() + "/autostart/com.jqv.dorv.desktop");
        EXPECT_EQ(item.status(), LoginItem::Status::enabled);
        const auto entry = DesktopEntry::read(item.entryPath(), "com.jqv.dorv");
        ASSERT_TRUE(entry.has_value()) << program.toStdString();
        EXPECT_EQ(entry->exec, QStringList{program}) << program.toStdString();
        // The entry must be the one file in the folder, so writing it may leave no temporary file
        // behind.
        EXPECT_EQ(QDir(config.path() + "/autostart").entryList(QDir::Files), QStringList{"com.jqv.dorv.desktop"});

        ASSERT_EQ(item.unregisterItem(), std::nullopt);
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    }
}

TEST(XdgAutostartLoginItem, HiddenOrDisabledEntriesAreNotEnabled)
{
    // The file exists in both cases and has an Exec line, so the status has to come from the keys
    // inside it and not from the file's presence.
    const QByteArray texts[] = {"[Desktop Entry]\nType=Application\nExec=dorv\nHidden=true\n",
                                "[Desktop Entry]\nType=Application\nExec=dorv\nX-GNOME-Autostart-enabled=false\n"};
    for (const QByteArray &text : texts) {
        QTemporaryDir config;
        XdgAutostartLoginItem item("com.jqv.dorv", "/usr/bin/dorv", config.path());
        QDir().mkpath(config.path() + "/autostart");
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    }
    // The name would lead out of the autostart folder once it became part of a path. It is
    // refused: the status is notFound, and registering returns an error instead of writing.
    XdgAutostartLoginItem unnamed("../evil", "/usr/bin/dorv", QDir::tempPath());
    EXPECT_EQ(unnamed.status(), LoginItem::Status::notFound);
    EXPECT_TRUE(unnamed.registerItem().has_value());
    QTemporaryDir config;
    // Here the name is usable but there is no program to start. Registering fails as well, and the
    // status afterwards shows that no enabled entry was left.
    XdgAutostartLoginItem pathless("com.jqv.dorv", QString(), config.path());
    EXPECT_TRUE(pathless.registerItem().has_value());
    EXPECT_EQ(pathless.status(), LoginItem::Status::notRegistered);
}

TEST(SingleInstanceGuard, SecondGuardSeesTheHolderAndActivatesIt)
{
    QTemporaryDir runtime;
    SingleInstanceGuard first("com.jqv.dorv", runtime.path());
    ASSERT_TRUE(first.isEnabled());
    // An empty result means this guard now holds the name; otherwise acquire returns the holder's
    // process id.
    EXPECT_EQ(first.acquire(), std::nullopt);
    int activations = 0;
    ASSERT_TRUE(first.listen([&] { ++activations; }));

    SingleInstanceGuard second("com.jqv.dorv", runtime.path());
    // Both guards live in the test process, so the holder's id is the test's own.
    EXPECT_EQ(second.acquire(), QCoreApplication::applicationPid());

    // Other input on the socket is ignored.
    QLocalSocket stranger;
    stranger.connectToServer(first.socketPath());
    ASSERT_TRUE(waitFor([&] { return stranger.state() == QLocalSocket::ConnectedState; }));
    stranger.write("quit\n");
    stranger.flush();
    // Waiting until the listening side has closed the connection shows that the input was dealt
    // with. Without it, the count below could be zero just because nothing had been read yet.
    ASSERT_TRUE(waitFor([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(activations, 0);

    // The activation is sent from a blocking client, as a second copy does before it exits.
    QLocalSocket client;
    client.connectToServer(first.socketPath());
    ASSERT_TRUE(waitFor([&] { return client.state() == QLocalSocket::ConnectedState; }));
    client.write(SingleInstanceGuard::activationMessage);
    client.flush();
    EXPECT_TRUE(waitFor([&] { return activations == 1; }));
}

TEST(SingleInstanceGuard, NoUsableNameOrFolderMeansNoGuard)
{
    QTemporaryDir runtime;
    // An empty name, one with a slash and one with a leading dot are all turned down. Such a guard
    // reports no holder, so a caller that checks acquire goes on starting as if it were the first
    // copy.
    for (const QString &name : {QString(), QStringLiteral("a/b"), QStringLiteral(".hidden")}) {
        SingleInstanceGuard guard(name, runtime.path());
        EXPECT_FALSE(guard.isEnabled());
        EXPECT_EQ(guard.acquire(), std::nullopt);
    }
    SingleInstanceGuard missing("com.jqv.dorv", runtime.path() + "/gone");
    EXPECT_FALSE(missing.isEnabled());
}

TEST(StatusMenu, RowsAreFoundByTheirTag)
{
    StatusMenu menu;
    StatusMenuItem a;
    a.title = "A";
    a.tag = 7;
    menu.items = {StatusMenuItem::separator(), a};
    ASSERT_NE(menu.itemWithTag(7), nullptr);
    EXPECT_EQ(menu.itemWithTag(7)->title, "A");
    // The separator was given no tag here, and a search for 0 must not return it.
    EXPECT_EQ(menu.itemWithTag(0), nullptr);
    EXPECT_EQ(menu.itemWithTag(8), nullptr);
}

TEST(XdgAutostartLoginItem, StartsTheInstalledProgramAndRewritesAnEntryWhoseProgramIsGone)
{
    QTemporaryDir folder;
    const QString prefix = folder.path() + "/usr";
    const QString installed = prefix + "/bin/dorv";
    const QString build = folder.path() + "/build/bin/dorv";
    // Both programs have to exist as executable files, because an entry whose program is gone is
    // treated differently below.
    for (const QString &program : {installed, build}) {
        QDir().mkpath(QFileInfo(program).path());
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Not installed yet: a build run starts itself.
    EXPECT_EQ(XdgAutostartLoginItem::programToStart(build, "com.jqv.dorv", {installed + "-missing"}), build);
    // A program counts as installed when its prefix has the desktop file: for usr/bin/dorv that is
    // usr/share/applications/com.jqv.dorv.desktop. An empty file is enough, and opening it for
    // writing creates it.
    QDir().mkpath(prefix + "/share/applications");
    QFile(prefix + "/share/applications/com.jqv.dorv.desktop").open(QIODevice::WriteOnly);
    // Installed: the installed program, also from a build run.
    EXPECT_EQ(XdgAutostartLoginItem::programToStart(installed, "com.jqv.dorv", {}), installed);
    EXPECT_EQ(XdgAutostartLoginItem::programToStart(build, "com.jqv.dorv", {installed}), installed);
    // A candidate that doesn't exist is passed over and the next one is tried.
    EXPECT_EQ(XdgAutostartLoginItem::programToStart(build, "com.jqv.dorv", {"/nonexistent/dorv", installed}),
              installed);

    QTemporaryDir config;
    // Registering doesn't require the program to exist, which lets the test leave behind an entry
    // that points at nothing.
    XdgAutostartLoginItem old("com.jqv.dorv", folder.path() + "/gone/dorv", config.path());
    ASSERT_EQ(old.registerItem(), std::nullopt);
    XdgAutostartLoginItem item("com.jqv.dorv", installed, config.path());
    // Both items share the name and the config folder, so this one reads the entry the other
    // wrote.
    EXPECT_EQ(item.entryProgram(), folder.path() + "/gone/dorv");
    EXPECT_TRUE(item.rewriteForThisProgram());
    EXPECT_EQ(item.entryProgram(), installed);
    // The entry already names this program, so nothing is written and the result is false.
    EXPECT_FALSE(item.rewriteForThisProgram());
    // A disabled entry stays as the user left it.
    ASSERT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_FALSE(item.rewriteForThisProgram());
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

// The entry names the program twice: to start it, and (TryExec) to tell desktops to skip the entry
// once the program is gone, as after the package was purged.
TEST(XdgAutostartLoginItem, TheEntryTellsDesktopsToSkipItOnceTheProgramIsGone)
{
    const struct {
        const char *what;
        QString program;
        // The backslash in do\rv is doubled by the Exec quoting and again by the escaping of
        // values in the file, which makes four. TryExec takes a bare path without quoting, so it
        // is escaped once and has two. In these literals each of them is written twice.
        QString entry;
    } cases[] = {
        {"a plain path", "/usr/bin/dorv",
         "[Desktop Entry]\nType=Application\nName=Dorv\nExec=/usr/bin/dorv\nTryExec=/usr/bin/dorv\n"
         "Terminal=false\nX-GNOME-Autostart-enabled=true\n"},
        {"a path with a space and a backslash", "/opt/my apps/do\\rv",
         "[Desktop Entry]\nType=Application\nName=Dorv\nExec=\"/opt/my apps/do\\\\\\\\rv\"\n"
         "TryExec=/opt/my apps/do\\\\rv\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.what);
        QTemporaryDir config;
        XdgAutostartLoginItem item("com.jqv.dorv", one.program, config.path());
        ASSERT_EQ(item.registerItem(), std::nullopt);
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The whole text is compared, so a change in the keys or their order shows up here and
        // also affects which older entries are recognised as unmodified.
        EXPECT_EQ(QString::fromUtf8(file.readAll()), one.entry);
        EXPECT_EQ(item.entryProgram(), one.program);
    }
}

// An entry an older Dorv wrote without TryExec is brought up to date at launch, once; an entry
// the user changed since (or turned off) stays as it is.
TEST(XdgAutostartLoginItem, AnOlderDorvsEntryGainsTryExecUnlessTheUserChangedIt)
{
    QTemporaryDir folder;
    const QString program = folder.path() + "/usr/bin/dorv";
    QDir().mkpath(QFileInfo(program).path());
    // The program must exist and be executable; otherwise the entries below would be rewritten
    // because their program is gone, not because TryExec is missing.
    QFile made(program);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // This is the current text without its TryExec line. The path is put in unquoted, which needs
    // a temporary folder whose path has no special characters.
    const QString older = "[Desktop Entry]\nType=Application\nName=Dorv\nExec=" + program +
                          "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    const struct {
        const char *what;
        QString stored;
        bool rewritten;
    } cases[] = {
        {"as the older Dorv wrote it", older, true},
        {"with a key the user added", older + "X-GNOME-Autostart-Delay=10\n", false},
        {"started with an option the user added",
         QString(older).replace("Exec=" + program, "Exec=" + program + " --hidden"), false},
        {"turned off by the user", QString(older).replace("enabled=true", "enabled=false"), false},
        {"already up to date", XdgAutostartLoginItem("com.jqv.dorv", program).entryText(), false},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.what);
        QTemporaryDir config;
        XdgAutostartLoginItem item("com.jqv.dorv", program, config.path());
        ASSERT_TRUE(writeFile(item.entryPath(), one.stored.toUtf8()));
        EXPECT_EQ(item.rewriteForThisProgram(), one.rewritten);
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // An entry that isn't rewritten must keep its exact bytes, including the user's added key
        // or option.
        EXPECT_EQ(QString::fromUtf8(file.readAll()), one.rewritten ? item.entryText() : one.stored);
        // False in each case: the entry is either up to date by now or still one that is left
        // alone.
        EXPECT_FALSE(item.rewriteForThisProgram()) << "a second launch";
    }
}

// The copy that ran first wrote the entry; which copy the entry names after this one started.
TEST(XdgAutostartLoginItem, AnInstalledProgramTakesOverAnEntryNamingAnotherCopy)
{
    QTemporaryDir folder;
    const QString installed = folder.path() + "/usr/bin/dorv";
    const QString otherInstalled = folder.path() + "/opt/dorv/bin/dorv";
    const QString build = folder.path() + "/build/bin/dorv";
    for (const QString &program : {installed, otherInstalled, build}) {
        QDir().mkpath(QFileInfo(program).path());
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The desktop files make the usr and opt/dorv copies count as installed. The build folder gets
    // none, so the build run has no claim to an entry whose program still exists.
    for (const QString &prefix : {folder.path() + "/usr", folder.path() + "/opt/dorv"}) {
        QDir().mkpath(prefix + "/share/applications");
        QFile(prefix + "/share/applications/com.jqv.dorv.desktop").open(QIODevice::WriteOnly);
    }
    // Each row gives the program the entry was written with, the copy that starts next and the
    // program the entry names afterwards. A bare "dorv" isn't a path to a particular copy, so even
    // an installed program leaves it alone.
    const struct {
        const char *what;
        QString written;
        QString running;
        QString named;
    } cases[] = {
        {"an installed copy, after a build run wrote it", build, installed, installed},
        {"an installed copy, after another installed copy wrote it", otherInstalled, installed, installed},
        {"an installed copy, after a removed copy wrote it", folder.path() + "/gone/bin/dorv", installed, installed},
        {"an installed copy, its own entry", installed, installed, installed},
        {"a build run where nothing is installed leaves another copy's entry", otherInstalled, build,
         otherInstalled},
        {"a build run rewrites an entry whose program is gone", folder.path() + "/gone/bin/dorv", build, build},
        {"a program found on the PATH stays as the user wrote it", "dorv", installed, "dorv"},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.what);
        QTemporaryDir config;
        ASSERT_EQ(XdgAutostartLoginItem("com.jqv.dorv", one.written, config.path()).registerItem(), std::nullopt);
        XdgAutostartLoginItem item("com.jqv.dorv", one.running, config.path());
        // The result must be true exactly when the named program changes; an installed copy that
        // finds its own entry reports false.
        EXPECT_EQ(item.rewriteForThisProgram(), one.named != one.written);
        EXPECT_EQ(item.entryProgram(), one.named);
        // Changing the program must not turn the entry off.
        EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    }
}

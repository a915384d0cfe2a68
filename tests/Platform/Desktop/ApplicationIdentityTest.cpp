/*
 * Checks how running programs are matched to desktop entries, using folders that the tests write.
 * DesktopEntries reads two data folders and answers by id, program path and window class; the
 * pickers' list is drawn from it. ApplicationIdentity reads a process from a written proc folder,
 * looks for an entry that fits it, and turns to its parent when the process itself gives no
 * answer. LinuxWorkspace builds its running applications on that, and the last test runs it on the
 * real /proc. Answers are kept between questions, so the order of writing a process and asking
 * about it matters.
 */
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/DetachedProcess.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {


// extra is appended as it stands to the same group, so it must be whole lines, each with its own
// line break.
QByteArray entryText(const QString &name, const QString &exec, const QByteArray &extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + exec.toUtf8() + "\n" + extra;
}

// Two data folders (the first wins for an id) with the entries the tests use.
class DesktopFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = folder.file(QStringLiteral("home"));
        system = folder.file(QStringLiteral("system"));
        editorProgram = folder.file(QStringLiteral("bin/fixture-editor"));
        writeFile(editorProgram, "#!/bin/sh\n");
        QFile::setPermissions(editorProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(home + QStringLiteral("/applications/org.dorv.Editor.desktop"),
                  entryText(QStringLiteral("Fixture Editor"),
                            QLatin1Char('"') + editorProgram + QStringLiteral("\" %F"),
                            "Icon=org.dorv.Editor\nStartupWMClass=FixtureEditor\n"));
        // The same id as the entry in home. If this one were ever chosen, the name would read
        // Shadowed Editor and the program would be /bin/false.
        writeFile(system + QStringLiteral("/applications/org.dorv.Editor.desktop"),
                  entryText(QStringLiteral("Shadowed Editor"), QStringLiteral("/bin/false")));
        writeFile(system + QStringLiteral("/applications/org.dorv.Viewer.desktop"),
                  entryText(QStringLiteral("viewer"), QStringLiteral("/opt/viewer/bin/viewer %u")));
        // A file in a subfolder gets the folder's name in its id: kde/settings.desktop becomes
        // kde-settings.
        writeFile(system + QStringLiteral("/applications/kde/settings.desktop"),
                  entryText(QStringLiteral("Settings"), QStringLiteral("/opt/settings")));
        writeFile(system + QStringLiteral("/applications/org.dorv.Helper.desktop"),
                  entryText(QStringLiteral("Helper"), QStringLiteral("/opt/helper"), "NoDisplay=true\n"));
        // A complete entry that must still not be found: the file of the same id in home, the
        // folder that wins, says Hidden=true, and that removes the id instead of uncovering this
        // one.
        writeFile(system + QStringLiteral("/applications/org.dorv.Gone.desktop"),
                  entryText(QStringLiteral("Gone"), QStringLiteral("/opt/gone")));
        writeFile(home + QStringLiteral("/applications/org.dorv.Gone.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
        writeFile(system + QStringLiteral("/applications/org.dorv.Link.desktop"),
                  "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.com\n");
        // The command of this entry is a shell. It is listed as an application, but it must not
        // give its name to every process that runs sh.
        writeFile(system + QStringLiteral("/applications/org.dorv.Script.desktop"),
                  entryText(QStringLiteral("Script"), QStringLiteral("sh -c \"echo hi\"")));
        writeFile(system + QStringLiteral("/icons/hicolor/48x48/apps/org.dorv.Editor.png"), "png");
        writeFile(system + QStringLiteral("/icons/hicolor/256x256/apps/org.dorv.Editor.png"), "png");
        // home comes before system, which is what makes it win. Several tests write more entries
        // after this point and expect this same object to find them.
        entries = std::make_shared<DesktopEntries>(QStringList{home, system}, std::chrono::milliseconds(0));
    }

    TestFolder folder;
    QString home;
    QString system;
    QString editorProgram;
    std::shared_ptr<DesktopEntries> entries;
};

} // namespace

TEST(DesktopEntry, ParsesExecByTheDesktopEntryRulesNeverByAShell)
{
    struct Case {
        QString exec;
        std::optional<QStringList> expected;
    };
    // A command is refused as a whole with nullopt, never cut down to its readable part: for an
    // open quote, an unknown code such as %z, or an unquoted character that a shell would act on.
    // An empty text is no error and gives an empty list. Field codes vanish, %% becomes one %, so
    // --name=%%x turns into --name=%x. Inside quotes a backslash may stand before a quote, a
    // dollar, a backtick or another backslash, and \q is refused.
    const QList<Case> cases{
        {QStringLiteral("firefox %u"), QStringList{QStringLiteral("firefox")}},
        {QStringLiteral("/usr/bin/app --new-window %U"),
         QStringList{QStringLiteral("/usr/bin/app"), QStringLiteral("--new-window")}},
        {QStringLiteral("\"/opt/My App/run\" --name=%%x %i %c %k"),
         QStringList{QStringLiteral("/opt/My App/run"), QStringLiteral("--name=%x")}},
        {QStringLiteral("app \"say \\\"hi\\\" \\$HOME \\\\ \\`x\\`\""),
         QStringList{QStringLiteral("app"), QStringLiteral("say \"hi\" $HOME \\ `x`")}},
        {QStringLiteral("  app   two  "), QStringList{QStringLiteral("app"), QStringLiteral("two")}},
        {QStringLiteral("app \"open"), std::nullopt},
        {QStringLiteral("app %z"), std::nullopt},
        {QStringLiteral("app; rm -rf ~"), std::nullopt},
        {QStringLiteral("app $(id)"), std::nullopt},
        {QStringLiteral("app | tee"), std::nullopt},
        {QStringLiteral("app \"\\q\""), std::nullopt},
        {QString(), QStringList{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DesktopEntry::parseExec(c.exec), c.expected) << c.exec.toStdString();
    // Escapes of the file format are a step apart from the quoting of Exec: \s becomes a space, a
    // doubled backslash a single one, and \n a line break.
    EXPECT_EQ(DesktopEntry::unescapeValue(QStringLiteral("a\\sb\\\\c\\n")), QStringLiteral("a b\\c\n"));
}

TEST_F(DesktopFixture, TheFirstDataFolderDecidesAnIdAndHiddenEntriesDoNotExist)
{
    ASSERT_TRUE(entries->entry(QStringLiteral("org.dorv.Editor")).has_value());
    EXPECT_EQ(entries->entry(QStringLiteral("org.dorv.Editor"))->name, QStringLiteral("Fixture Editor"));
    EXPECT_EQ(entries->entry(QStringLiteral("org.dorv.Editor"))->exec, QStringList{editorProgram});
    EXPECT_FALSE(entries->entry(QStringLiteral("org.dorv.Gone")).has_value());
    EXPECT_TRUE(entries->entry(QStringLiteral("kde-settings")).has_value());
    EXPECT_EQ(entries->idForFile(system + QStringLiteral("/applications/kde/settings.desktop")),
              QStringLiteral("kde-settings"));
    // Outside the data folders there is no subfolder to put into the id, so the file name without
    // its ending is used; a file of another ending has no id.
    EXPECT_EQ(entries->idForFile(QStringLiteral("/elsewhere/org.other.App.desktop")), QStringLiteral("org.other.App"));
    EXPECT_FALSE(entries->idForFile(QStringLiteral("/elsewhere/readme.txt")).has_value());
}

TEST_F(DesktopFixture, InstalledApplicationsAreTheVisibleApplicationEntriesByName)
{
    const LinuxInstalledApplications installed(entries);
    const QList<InstalledApplication> applications = installed.installedApplications();
    QStringList ids;
    for (const InstalledApplication &application : applications)
        ids << application.bundleIdentifier;
    // Sorted by name without regard to case; the hidden, NoDisplay and Link entries are left out.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("org.dorv.Editor"), QStringLiteral("org.dorv.Script"),
                                QStringLiteral("kde-settings"), QStringLiteral("org.dorv.Viewer")}));
    EXPECT_EQ(applications.first().name, QStringLiteral("Fixture Editor"));
    // The icon exists in 48x48 and 256x256, and the larger one is chosen. The viewer, last in the
    // list, has no Icon line and so no path.
    EXPECT_EQ(applications.first().iconPath,
              system + QStringLiteral("/icons/hicolor/256x256/apps/org.dorv.Editor.png"));
    EXPECT_FALSE(applications.last().iconPath.has_value());
}

// The pickers offer what a user opens: not a compositor or a part of the desktop, a server mode
// of a program, a tool that runs in a terminal, an entry whose TryExec program is missing, nor
// one meant for other desktops (as the desktop entry conventions mark them).
TEST_F(DesktopFixture, PickersLeaveOutWhatNoUserOpens)
{
    // Kept so that it can be put back at the end, as the variable belongs to the whole test
    // process and other tests may read it.
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    // The variable holds a list of names. Both are needed here: GNOME lets the OnlyShowIn=GNOME
    // entry through, while ubuntu alone keeps out the one with NotShowIn=ubuntu.
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    // Some cases come as near pairs that keep the rules from reaching too far. foot-server and
    // foot share their categories and differ in the --server argument, and org.example.Server
    // stays listed although its id and name contain Server and its argument is --servers. picom
    // stays out in spite of NoDisplay=false.
    const struct {
        const char *id;
        QByteArray text;
        bool listed;
    } cases[] = {
        {"picom",
         "[Desktop Entry]\nType=Application\nNoDisplay=false\nName=picom\nGenericName=X compositor\n"
         "Categories=Utility;\nExec=picom\n",
         false},
        {"foot-server",
         "[Desktop Entry]\nType=Application\nName=Foot Server\n"
         "Exec=foot --server\nCategories=System;TerminalEmulator;\n",
         false},
        {"foot", "[Desktop Entry]\nType=Application\nName=Foot\nExec=foot\nCategories=System;TerminalEmulator;\n",
         true},
        {"vim", "[Desktop Entry]\nType=Application\nName=Vim\nExec=vim %F\nTerminal=true\n", false},
        {"tray", "[Desktop Entry]\nType=Application\nName=Tray Thing\nExec=tray\nCategories=TrayIcon;\n", false},
        {"missing",
         "[Desktop Entry]\nType=Application\nName=Missing\nExec=/opt/missing\nTryExec=dorv-no-such-program\n", false},
        {"kde-only", "[Desktop Entry]\nType=Application\nName=KDE Only\nExec=kdething\nOnlyShowIn=KDE;\n", false},
        {"gnome-only", "[Desktop Entry]\nType=Application\nName=GNOME Only\nExec=gthing\nOnlyShowIn=GNOME;\n", true},
        {"not-ubuntu", "[Desktop Entry]\nType=Application\nName=Not Ubuntu\nExec=nthing\nNotShowIn=ubuntu;\n", false},
        {"org.example.Server",
         "[Desktop Entry]\nType=Application\nName=Game Server Browser\nExec=gameservers --servers\n", true},
    };
    for (const auto &c : cases)
        writeFile(system + QStringLiteral("/applications/") + QLatin1String(c.id) + QStringLiteral(".desktop"), c.text);
    const QList<InstalledApplication> applications = LinuxInstalledApplications(entries).installedApplications();
    for (const auto &c : cases) {
        const bool listed = std::any_of(applications.begin(), applications.end(), [&](const InstalledApplication &a) {
            return a.bundleIdentifier == QLatin1String(c.id);
        });
        EXPECT_EQ(listed, c.listed) << c.id;
        // The entry is still found by its id when the pickers leave it out; namesApplication is
        // what carries the decision, and the list must agree with it.
        EXPECT_EQ(entries->entry(QLatin1String(c.id))->namesApplication(), c.listed) << c.id;
    }
    // qgetenv gives a null array for a variable that was not set, which is then removed again
    // instead of being left behind empty.
    if (desktop.isNull())
        qunsetenv("XDG_CURRENT_DESKTOP");
    else
        qputenv("XDG_CURRENT_DESKTOP", desktop);
}

TEST_F(DesktopFixture, AnExecutableMatchesItsEntryButALauncherMatchesNothing)
{
    EXPECT_EQ(entries->entryForExecutable(editorProgram)->id, QStringLiteral("org.dorv.Editor"));
    // The fixture never creates this program, so the match rests on the path written in Exec.
    EXPECT_EQ(entries->entryForExecutable(QStringLiteral("/opt/viewer/bin/viewer"))->id,
              QStringLiteral("org.dorv.Viewer"));
    // The Script entry runs sh, yet a shell's own path must match nothing, or any shell script
    // would be taken for that application.
    EXPECT_FALSE(entries->entryForExecutable(QStringLiteral("/bin/sh")).has_value());
    EXPECT_FALSE(entries->entryForExecutable(QStringLiteral("/opt/unknown")).has_value());
    EXPECT_EQ(entries->entryForWindowClass(QStringLiteral("FixtureEditor"))->id, QStringLiteral("org.dorv.Editor"));
    EXPECT_FALSE(entries->entryForWindowClass(QStringLiteral("fixtureeditor")).has_value());
}

TEST_F(DesktopFixture, ANewEntryIsSeenWithoutARestart)
{
    // Asks once before the file exists, so the later lookup cannot pass merely because the folders
    // are read for the first time.
    EXPECT_FALSE(entries->entry(QStringLiteral("org.dorv.Late")).has_value());
    writeFile(home + QStringLiteral("/applications/sub/org.dorv.Late.desktop"),
              entryText(QStringLiteral("Late"), QStringLiteral("/opt/late")));
    EXPECT_TRUE(entries->entry(QStringLiteral("sub-org.dorv.Late")).has_value());
}

TEST(ApplicationIdentity, ReadsTheDesktopIdThatASystemdUnitNames)
{
    struct Case {
        QString path;
        std::optional<QString> id;
    };
    // The id comes from the last part of the path: app-, perhaps the launcher's name, the id, then
    // a number after a hyphen or an @ and the unit's ending.
    // app-gnome-org.mozilla.firefox-4242.scope gives org.mozilla.firefox. A hyphen that belongs to
    // the id is written \x2d, which is how firefox-esr stays in one piece. app-12.scope has a
    // number but no id, and units without app- name no application.
    const QList<Case> cases{
        {QStringLiteral(
             "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.mozilla.firefox-4242.scope"),
         QStringLiteral("org.mozilla.firefox")},
        {QStringLiteral("/user.slice/app.slice/app-gnome-firefox\\x2desr-77.scope"), QStringLiteral("firefox-esr")},
        {QStringLiteral("/app.slice/app-chromium-12.scope"), QStringLiteral("chromium")},
        {QStringLiteral("/app.slice/app-org.gnome.Terminal@3.service"), QStringLiteral("org.gnome.Terminal")},
        {QStringLiteral("/app.slice/app-dbus-org.gnome.Nautilus@0.service"), QStringLiteral("org.gnome.Nautilus")},
        {QStringLiteral("/app.slice/app-org.gnome.Terminal.service"), QStringLiteral("org.gnome.Terminal")},
        {QStringLiteral("/user.slice/user-1000.slice/session-2.scope"), std::nullopt},
        {QStringLiteral("/app.slice/dbus.service"), std::nullopt},
        {QStringLiteral("/app.slice/app-12.scope"), std::nullopt},
        {QStringLiteral("/"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ApplicationIdentity::desktopIdFromCgroup(c.path), c.id) << c.path.toStdString();
    // The program's name may itself hold spaces and brackets, so fields can be counted only after
    // its last closing bracket: first the state S, then the parent 7.
    EXPECT_EQ(ApplicationIdentity::parentFromStat("42 (my (odd) name) S 7 42 42 0"), 7);
    EXPECT_FALSE(ApplicationIdentity::parentFromStat("garbage").has_value());
}

namespace {

// A proc folder the test writes: one process per call, with its parent, cgroup, environment
// and executable.
class FixtureProc {
public:
    explicit FixtureProc(QString root) : m_root(std::move(root)) {}

    // `start` 0 is 1000 + pid. A process that is already there is replaced: its number taken over
    // (another start) or its program changed by an exec (the same start).
    void add(qint64 pid, qint64 parent, const QString &cgroup = QStringLiteral("/user.slice/session-2.scope"),
             const QByteArray &environ = {}, const QString &executable = QStringLiteral("/usr/bin/true"),
             quint64 startTime = 0)
    {
        const QString dir = m_root + QLatin1Char('/') + QString::number(pid);
        // The old folder goes first, since QFile::link fails where a name is taken and the process
        // would keep its former program.
        QDir(dir).removeRecursively();
        const QByteArray start = QByteArray::number(startTime ? startTime : quint64(1000 + pid));
        // Follows the kernel's field order: the name in brackets is the second field, the parent
        // the fourth and the start the twenty-second. The filler values keep the start at its
        // place, and a change in their number would make readers take another field for it.
        writeFile(dir + QStringLiteral("/stat"), QByteArray::number(pid) + " (proc " + QByteArray::number(pid) +
                                                     ") S " + QByteArray::number(parent) +
                                                     " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + start + " 0 0\n");
        writeFile(dir + QStringLiteral("/cgroup"), "0::" + cgroup.toUtf8() + "\n");
        writeFile(dir + QStringLiteral("/environ"), environ);
        writeFile(dir + QStringLiteral("/comm"), "proc\n");
        // The kernel's link names the program with its own links resolved.
        const QString resolved = QFileInfo(executable).canonicalFilePath();
        // canonicalFilePath is empty for a program that does not exist on this machine; the link
        // then names the path as given.
        QFile::link(resolved.isEmpty() ? executable : resolved, dir + QStringLiteral("/exe"));
    }

private:
    QString m_root;
};

} // namespace

TEST_F(DesktopFixture, ProcessesAreNamedByLauncherScopeExecutableWindowClassOrAncestor)
{
    const QString proc = folder.file(QStringLiteral("proc"));
    FixtureProc fixture(proc);
    // The zero bytes are added as characters because a C string ends at its first one. They
    // separate the variables, so a PID variable can follow directly.
    const QByteArray launched = QByteArray("PATH=/bin") + '\0' + "GIO_LAUNCHED_DESKTOP_FILE=" + system.toUtf8() +
                                "/applications/org.dorv.Viewer.desktop" + '\0';
    fixture.add(100, 1, QStringLiteral("/app.slice/app-gnome-org.dorv.Viewer-100.scope"));
    // The default cgroup is a login session's scope, which names no application, and /usr/bin/true
    // has no entry, so the answer has to come from parent 100.
    fixture.add(101, 100);                                          // a helper of the viewer
    fixture.add(102, 101, QStringLiteral("/x"), {}, editorProgram); // its own entry wins
    fixture.add(110, 1, QStringLiteral("/x"), launched + "GIO_LAUNCHED_DESKTOP_FILE_PID=110");
    // Started by 110 and inheriting its variables: not the launched program itself.
    fixture.add(111, 110, QStringLiteral("/x"), launched + "GIO_LAUNCHED_DESKTOP_FILE_PID=110");
    fixture.add(120, 1, QStringLiteral("/x"), launched); // no pid given: any program can set the file
    // The scope names a well-formed id for which no entry is installed, so it decides nothing. The
    // window class can still name this process, as one question below shows.
    fixture.add(130, 1, QStringLiteral("/app.slice/app-gnome-org.unknown.App-1.scope"));
    fixture.add(140, 1, QStringLiteral("/x"),
                "GIO_LAUNCHED_DESKTOP_FILE=" + system.toUtf8() + "/applications/org.dorv.Gone.desktop\0");

    const ApplicationIdentity identity(proc, entries);
    EXPECT_EQ(identity.desktopId(100), QStringLiteral("org.dorv.Viewer"));
    EXPECT_EQ(identity.desktopId(101), QStringLiteral("org.dorv.Viewer"));
    EXPECT_EQ(identity.desktopId(102), QStringLiteral("org.dorv.Editor"));
    EXPECT_EQ(identity.desktopId(110), QStringLiteral("org.dorv.Viewer"));
    EXPECT_EQ(identity.desktopId(111), QStringLiteral("org.dorv.Viewer"));
    EXPECT_FALSE(identity.desktopId(120).has_value());
    EXPECT_FALSE(identity.desktopId(130).has_value());
    EXPECT_FALSE(identity.desktopId(140).has_value());
    EXPECT_EQ(identity.desktopId(130, QStringLiteral("FixtureEditor")), QStringLiteral("org.dorv.Editor"));
    // Neither 999 nor 1 has a folder in this proc, and a process that cannot be read has no id.
    EXPECT_FALSE(identity.desktopId(999).has_value());
    EXPECT_FALSE(identity.desktopId(1).has_value());
    EXPECT_EQ(identity.displayName(QStringLiteral("org.dorv.Viewer")), QStringLiteral("viewer"));
}

// A program installed by a package whose entry runs a wrapper script of the same package is
// named by that entry however it was started (a shell, a window manager's menu, a second
// profile): no launcher variable, scope or window needed. The package's other programs (its
// command-line tools) and the programs of a package whose entries run no script of its own stay
// unnamed; entries of one script under two names are one application.
TEST_F(DesktopFixture, AProgramStartedByItsPackagesWrapperScriptIsNamedByThatPackagesEntry)
{
    const QString bin = folder.file(QStringLiteral("usr/bin"));
    const QString lib = folder.file(QStringLiteral("usr/lib"));
    const auto program = [](const QString &path, const QByteArray &content) {
        writeFile(path, content);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // As dpkg lists it and the kernel names it: without links.
        return QFileInfo(path).canonicalFilePath();
    };
    // The script names /usr/lib/webby/webby, while the browser written below lies inside the test
    // folder. The match between the two can therefore not ask for equal full paths.
    const QString wrapper = program(bin + QStringLiteral("/webby"), "#!/bin/sh\nexec /usr/lib/webby/webby \"$@\"\n");
    // The literal is split because the E of ELF is a hex digit and would otherwise be read as part
    // of the \x7f escape. These first bytes mark the file as a binary and not a script.
    const QString browser = program(lib + QStringLiteral("/webby/webby"), "\x7f" "ELF");
    const QString crashHandler = program(lib + QStringLiteral("/webby/crash_handler"), "\x7f" "ELF");
    const QString viewer = program(bin + QStringLiteral("/picshow"), "\x7f" "ELF");
    const QString converter = program(bin + QStringLiteral("/picconvert"), "\x7f" "ELF");
    // Two scripts with an entry each start the same suite.bin. Its path alone cannot tell which of
    // the two applications is running, so the process must stay unnamed.
    const QString suiteWrapper = program(bin + QStringLiteral("/suite"), "#!/bin/sh\nexec suite.bin --write\n");
    const QString otherWrapper = program(bin + QStringLiteral("/suite-draw"), "#!/bin/sh\nexec suite.bin --draw\n");
    const QString suite = program(lib + QStringLiteral("/suite/suite.bin"), "\x7f" "ELF");
    // The program's path is put together from a shell variable, so the text twin/twin appears
    // nowhere in the script and APP has to be filled in first.
    const QString twinWrapper = program(bin + QStringLiteral("/twin"), "#!/bin/sh\nAPP=twin\nexec /usr/lib/$APP/$APP\n");
    const QString twin = program(lib + QStringLiteral("/twin/twin"), "\x7f" "ELF");
    const QString apps = system + QStringLiteral("/applications/");
    // Returns the path of the entry it writes, so that a package's list can create the entry and
    // name it as one of the package's files in one go.
    const auto entry = [&apps](const QString &id, const QString &exec) {
        writeFile(apps + id + QStringLiteral(".desktop"), entryText(id, exec + QStringLiteral(" %U")));
        return apps + id + QStringLiteral(".desktop");
    };
    const QString dpkg = folder.file(QStringLiteral("dpkg"));
    // Writes a list in dpkg's form, one path to a line and starting with the root. The file is
    // named after the package, with the architecture after a colon in the case of picshow.
    const auto list = [&dpkg](const QString &package, const QStringList &files) {
        writeFile(dpkg + QLatin1Char('/') + package + QStringLiteral(".list"),
                  (QStringLiteral("/.\n") + files.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    };
    list(QStringLiteral("webby"), {bin, wrapper, lib + QStringLiteral("/webby"), browser, crashHandler,
                                   entry(QStringLiteral("webby"), wrapper)});
    list(QStringLiteral("picshow:amd64"), {viewer, converter, entry(QStringLiteral("picshow"), viewer)});
    list(QStringLiteral("suite"), {suiteWrapper, otherWrapper, suite, entry(QStringLiteral("suite-write"), suiteWrapper),
                                   entry(QStringLiteral("suite-draw"), otherWrapper)});
    list(QStringLiteral("twin"), {twinWrapper, twin, entry(QStringLiteral("twin"), twinWrapper),
                                  entry(QStringLiteral("org.example.Twin"), twinWrapper)});
    // A package of no entry (a library) is passed over.
    list(QStringLiteral("libwebby0"), {lib + QStringLiteral("/libwebby.so.0")});

    const QString proc = folder.file(QStringLiteral("proc"));
    FixtureProc fixture(proc);
    const QString shell = QStringLiteral("/bin/sh");
    fixture.add(600, 1, QStringLiteral("/x"), {}, shell);         // a terminal's shell
    fixture.add(601, 600, QStringLiteral("/x"), {}, browser);     // the script exec'd the browser
    fixture.add(602, 601, QStringLiteral("/x"), {}, browser);     // its renderer
    fixture.add(603, 601, QStringLiteral("/x"), {}, crashHandler);
    fixture.add(604, 601, QStringLiteral("/x"), {}, shell);       // a program the browser started
    fixture.add(605, 600, QStringLiteral("/x"), {}, crashHandler); // a tool the script does not start
    fixture.add(610, 600, QStringLiteral("/x"), {}, viewer);      // named by its own Exec
    fixture.add(611, 600, QStringLiteral("/x"), {}, converter);   // a tool of the viewer's package
    fixture.add(620, 600, QStringLiteral("/x"), {}, suite);       // two entries, two scripts
    fixture.add(630, 600, QStringLiteral("/x"), {}, twin);        // two entries, one script
    const ApplicationIdentity identity(proc, entries, std::make_shared<const PackageFiles>(dpkg));
    // id may come from an ancestor, own must come from the process itself. The crash handler shows
    // the difference: as 603 it is a child of the browser and gets webby from it, with no own id,
    // while as 605 under the shell it gets nothing. 611 stays unnamed because the entry of its
    // package runs the viewer directly, not a script that could lead to other programs.
    const struct {
        qint64 pid;
        std::optional<QString> id;
        std::optional<QString> own;
    } cases[] = {
        {601, QStringLiteral("webby"), QStringLiteral("webby")},
        {602, QStringLiteral("webby"), QStringLiteral("webby")},
        {603, QStringLiteral("webby"), std::nullopt},
        {604, QStringLiteral("webby"), std::nullopt},
        {605, std::nullopt, std::nullopt},
        {610, QStringLiteral("picshow"), QStringLiteral("picshow")},
        {611, std::nullopt, std::nullopt},
        {620, std::nullopt, std::nullopt},
        {630, QStringLiteral("org.example.Twin"), QStringLiteral("org.example.Twin")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(identity.desktopId(c.pid), c.id) << c.pid;
        EXPECT_EQ(identity.ownDesktopId(c.pid), c.own) << c.pid;
    }

    // The poll may read the browser while its wrapper script still runs (a shell): once the
    // script execs the browser, with the same number and start, it is read again.
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, proc,
                             std::make_shared<const ApplicationIdentity>(proc, entries,
                                                                         std::make_shared<const PackageFiles>(dpkg)));
    const auto polled = [&workspace](qint64 pid) {
        for (const RunningApplication &application : workspace.runningApplications())
            if (application.processIdentifier == pid)
                return application.bundleIdentifier;
        // Told apart from nullopt, which means that the process is listed without an id. The type
        // is spelt out because both returns of the lambda must have the same one.
        return std::optional<QString>(QStringLiteral("not listed"));
    };
    fixture.add(640, 600, QStringLiteral("/x"), {}, shell, 7000);
    EXPECT_EQ(polled(640), std::nullopt);
    // Number and start are those of the shell before, so the changed program is the one sign that
    // the earlier answer no longer holds.
    fixture.add(640, 600, QStringLiteral("/x"), {}, browser, 7000);
    EXPECT_EQ(polled(640), QStringLiteral("webby"));

    // Without the package's list (removed, or another way of installing), only a window's class
    // names it: as StartupWMClass, else as the entry's id in any case.
    QFile::remove(dpkg + QStringLiteral("/webby.list"));
    // A new identity and a new PackageFiles are used, so that nothing learned while the list
    // existed can answer for it.
    const ApplicationIdentity unpackaged(proc, entries, std::make_shared<const PackageFiles>(dpkg));
    EXPECT_FALSE(unpackaged.desktopId(601).has_value());
    // Several classes can be offered. The first matches nothing, and the second, Webby, fits the
    // id webby once case is ignored.
    EXPECT_EQ(unpackaged.ownDesktopId(601, {QStringLiteral("webby (/home/u/.config/second)"), QStringLiteral("Webby")}),
              QStringLiteral("webby"));
    EXPECT_EQ(unpackaged.desktopId(601, QStringLiteral("Webby")), QStringLiteral("webby"));
    // A class that merely begins with the id is no match.
    EXPECT_FALSE(unpackaged.ownDesktopId(604, {QStringLiteral("Webby-Helper")}).has_value());
}

// A window manager or panel has an entry to be started by, but it is no application: neither it
// nor the programs it starts (everything a session autostarts) take its id.
TEST_F(DesktopFixture, TheDesktopsOwnProgramsAndHiddenEntriesNameNoApplication)
{
    const QString windowManager = folder.file(QStringLiteral("bin/fixture-wm"));
    const QString panel = folder.file(QStringLiteral("bin/fixture-panel"));
    const QString helper = folder.file(QStringLiteral("bin/fixture-helper"));
    for (const QString &program : {windowManager, panel, helper}) {
        writeFile(program, "#!/bin/sh\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // This id is reached in two ways below: 200 runs the program and 230 has it in its scope.
    // Neither may take it.
    writeFile(system + QStringLiteral("/applications/fixturewm.desktop"),
              entryText(QStringLiteral("Fixture WM"), windowManager,
                        "NoDisplay=true\nX-GNOME-WMName=Fixture\nX-GNOME-Autostart-Phase=WindowManager\n"
                        "X-GNOME-Provides=windowmanager\n"));
    // The panel has no NoDisplay line, so what it says it provides is enough to keep its name from
    // being used.
    writeFile(system + QStringLiteral("/applications/fixture-panel.desktop"),
              entryText(QStringLiteral("Fixture Panel"), panel, "X-GNOME-Provides=panel\n"));
    writeFile(system + QStringLiteral("/applications/fixture-helper.desktop"),
              entryText(QStringLiteral("Fixture Helper"), helper, "NoDisplay=true\nStartupWMClass=FixtureHelper\n"));
    const QString proc = folder.file(QStringLiteral("proc"));
    FixtureProc fixture(proc);
    fixture.add(200, 1, QStringLiteral("/x"), {}, windowManager);
    fixture.add(201, 200); // started by the window manager
    // A child of the window manager that runs the editor. What the parent is must not stand in the
    // way of the child's own entry.
    fixture.add(202, 200, QStringLiteral("/x"), {}, editorProgram);
    fixture.add(210, 1, QStringLiteral("/x"), {}, panel);
    fixture.add(220, 1, QStringLiteral("/x"), {}, helper);
    fixture.add(230, 1, QStringLiteral("/app.slice/app-fixturewm-1.scope"));
    fixture.add(240, 1, QStringLiteral("/x"),
                "GIO_LAUNCHED_DESKTOP_FILE=" + system.toUtf8() + "/applications/fixture-panel.desktop\0");

    const ApplicationIdentity identity(proc, entries);
    const struct {
        qint64 pid;
        std::optional<QString> windowClass;
        std::optional<QString> expected;
    } cases[] = {
        {200, std::nullopt, std::nullopt},
        {201, std::nullopt, std::nullopt},
        {202, std::nullopt, QStringLiteral("org.dorv.Editor")},
        {210, std::nullopt, std::nullopt},
        {220, std::nullopt, std::nullopt},
        {220, QStringLiteral("FixtureHelper"), std::nullopt},
        {230, std::nullopt, std::nullopt},
        {240, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(identity.desktopId(c.pid, c.windowClass), c.expected) << c.pid;
}

// A process whose environment names another display than this session's runs in another login
// session of the user; one that names none, or the same display, is no evidence of that.
TEST_F(DesktopFixture, AProcessOfAnotherDisplayIsOfAnotherSession)
{
    const QString proc = folder.file(QStringLiteral("proc"));
    FixtureProc fixture(proc);
    ApplicationIdentity identity(proc, entries);
    identity.setSessionDisplays({QStringLiteral(":1"), QStringLiteral("wayland-1")});
    // The screen number does not count, so :1.0 is the display :1. One variable that differs is
    // enough: the last case has the right DISPLAY but another Wayland display. The bars stand for
    // zero bytes, at which a C string would end.
    const struct {
        const char *environ;
        bool another;
    } cases[] = {
        {"DISPLAY=:1|WAYLAND_DISPLAY=wayland-1|", false},
        {"DISPLAY=:1.0|", false},
        {"HOME=/root|", false},
        {"", false},
        {"DISPLAY=:2|", true},
        {"DISPLAY=:1|WAYLAND_DISPLAY=wayland-0|", true},
    };
    qint64 pid = 500;
    for (const auto &c : cases) {
        // Each variable ends in a NUL, as the kernel gives them.
        fixture.add(++pid, 1, QStringLiteral("/x"), QByteArray(c.environ).replace('|', '\0'));
        EXPECT_EQ(identity.ofAnotherSession(pid), c.another) << c.environ;
    }
    // This session names no display: nothing can be told apart.
    identity.setSessionDisplays({});
    // pid is still that of the last case, which counted as another session a moment ago, so the
    // answer has to follow the displays now set.
    EXPECT_FALSE(identity.ofAnotherSession(pid));
}

// Answers are kept for ancestors too, so a process started by a known one reads only itself;
// what it reads of itself still decides before what its parent was found to be.
TEST_F(DesktopFixture, AChildOfAKnownProcessIsStillNamedByItsOwnLauncherScopeOrExecutable)
{
    const QString proc = folder.file(QStringLiteral("proc"));
    FixtureProc fixture(proc);
    // Ends in the bare variable name, so that each process can append a number: 403 appends its
    // own and is named, 407 appends that of its parent and is not.
    const QByteArray launched = "GIO_LAUNCHED_DESKTOP_FILE=" + system.toUtf8() +
                                "/applications/org.dorv.Viewer.desktop" + '\0' + "GIO_LAUNCHED_DESKTOP_FILE_PID=";
    const QString shell = QStringLiteral("/bin/sh");
    fixture.add(400, 1, QStringLiteral("/x"), {}, shell); // a terminal's shell, no application
    const ApplicationIdentity identity(proc, entries);
    // Asking here makes the shell a known process without an application before its children
    // exist. If that finding were simply handed down, 401, 402 and 403 would come out unnamed.
    ASSERT_FALSE(identity.desktopId(400).has_value());

    fixture.add(401, 400, QStringLiteral("/x"), {}, editorProgram);
    fixture.add(402, 400, QStringLiteral("/app.slice/app-gnome-org.dorv.Viewer-402.scope"), {}, shell);
    fixture.add(403, 400, QStringLiteral("/x"), launched + "403", shell);
    fixture.add(404, 400, QStringLiteral("/x"), {}, shell);          // a subshell
    fixture.add(405, 404, QStringLiteral("/x"), {}, editorProgram);  // started from the subshell
    fixture.add(406, 401, QStringLiteral("/x"), {}, shell);          // a helper of the editor
    fixture.add(407, 400, QStringLiteral("/x"), launched + "400", shell); // the variable names another
    const struct {
        qint64 pid;
        std::optional<QString> expected;
    } cases[] = {
        {401, QStringLiteral("org.dorv.Editor")}, {402, QStringLiteral("org.dorv.Viewer")},
        {403, QStringLiteral("org.dorv.Viewer")}, {404, std::nullopt},
        {405, QStringLiteral("org.dorv.Editor")}, {406, QStringLiteral("org.dorv.Editor")},
        {407, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(identity.desktopId(c.pid), c.expected) << c.pid;
}

// A number is known by the start and the program it was read with: a process that took it over,
// or the program an exec put in, is read afresh, and so are its children's answers.
TEST_F(DesktopFixture, AReusedNumberOrAnExecIsIdentifiedAfresh)
{
    const QString proc = folder.file(QStringLiteral("proc"));
    FixtureProc fixture(proc);
    fixture.add(500, 1, QStringLiteral("/app.slice/app-gnome-org.dorv.Viewer-500.scope"));
    fixture.add(501, 500);
    const ApplicationIdentity identity(proc, entries);
    // The child is asked about first, which takes in its parent on the way; the parent's own
    // answer must then be the same.
    EXPECT_EQ(identity.desktopId(501), QStringLiteral("org.dorv.Viewer"));
    EXPECT_EQ(identity.desktopId(500), QStringLiteral("org.dorv.Viewer"));

    // Number 500 now belongs to a process with another start and no application scope. The new
    // child 502 would still be called the viewer if the old answer for 500 were used.
    fixture.add(500, 1, QStringLiteral("/x"), {}, QStringLiteral("/usr/bin/true"), 9000);
    fixture.add(502, 500);
    EXPECT_FALSE(identity.desktopId(500).has_value());
    EXPECT_FALSE(identity.desktopId(502).has_value()) << "the parent's number now names another process";

    // No start is given either time, so both writings of 502 have 1000 + 502 = 1502, and the
    // program alone has changed.
    fixture.add(502, 500, QStringLiteral("/x"), {}, editorProgram);
    EXPECT_EQ(identity.desktopId(502), QStringLiteral("org.dorv.Editor")) << "the same start after an exec";

    fixture.add(501, 1, QStringLiteral("/x"), {}, QStringLiteral("/usr/bin/true"), 9100);
    EXPECT_FALSE(identity.desktopId(501).has_value());

    // Asked with its window's class (the window in front), each class gets its own answer, and
    // the answer without one stays its own.
    fixture.add(503, 1, QStringLiteral("/x"), {}, QStringLiteral("/usr/bin/true"), 9200);
    // FixtureEditor is asked three times, with no class and an unknown class in between, so an
    // answer kept for one question and given to the next would show.
    const struct {
        std::optional<QString> windowClass;
        std::optional<QString> id;
    } asked[] = {
        {QStringLiteral("FixtureEditor"), QStringLiteral("org.dorv.Editor")},
        {std::nullopt, std::nullopt},
        {QStringLiteral("FixtureEditor"), QStringLiteral("org.dorv.Editor")},
        {QStringLiteral("NoSuchClass"), std::nullopt},
        {QStringLiteral("FixtureEditor"), QStringLiteral("org.dorv.Editor")},
    };
    for (const auto &[windowClass, id] : asked)
        EXPECT_EQ(identity.desktopId(503, windowClass), id)
            << windowClass.value_or(QStringLiteral("no class")).toStdString();
    // NoSuchClass was answered with nothing for the earlier start. Now the process runs the
    // editor, and its program names it whatever the class.
    fixture.add(503, 1, QStringLiteral("/x"), {}, editorProgram, 9300);
    EXPECT_EQ(identity.desktopId(503, QStringLiteral("NoSuchClass")), QStringLiteral("org.dorv.Editor"))
        << "a new start with the same class is read afresh";
}

TEST_F(DesktopFixture, RealChildrenAreNamedByTheirLauncherAndEndedOnlyWhenTheyMayBe)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    auto identity = std::make_shared<const ApplicationIdentity>(QStringLiteral("/proc"), entries);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), identity);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                       home + QStringLiteral("/applications/org.dorv.Editor.desktop"));
    // Started as the desktop starts programs, not as descendants of this one (those are spared).
    // The launcher names the program it starts, by its number from its first instruction on (the
    // exec keeps the number); the sleep it starts in turn counts as it.
    const QString helperPidFile = home + QStringLiteral("/helper.pid");
    DetachedProcess launched;
    // The outer shell puts its own number into the variable and execs, so the inner shell is the
    // named process. The sleep's number is written to a .part file and then moved, so the file
    // never appears half written. wait keeps the inner shell running beside its child.
    ASSERT_TRUE(launched.start(QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec /bin/sh -c \"/bin/sleep 60 & "
                                              "echo \\$! > '%1.part'; mv '%1.part' '%1'; wait\"")
                                   .arg(helperPidFile),
                               environment));
    // Waits for the file up to 1000 times 10 ms, ten seconds in all; if it never comes, opening it
    // fails the test.
    for (int i = 0; i < 1000 && !QFileInfo::exists(helperPidFile); ++i)
        ::usleep(10000);
    QFile pidFile(helperPidFile);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 helperPid = pidFile.readAll().trimmed().toLongLong();
    DetachedProcess plain;
    ASSERT_TRUE(plain.start(QStringLiteral("exec /bin/sleep 60")));
    // Until its exec is done the process is still a shell. The loop waits until /proc names sleep
    // as its program, again for at most ten seconds.
    for (int i = 0; i < 1000 && !QFileInfo(QStringLiteral("/proc/%1/exe").arg(plain.processId())).symLinkTarget().endsWith(
                                    QLatin1String("sleep"));
         ++i)
        ::usleep(10000);

    const auto shell = workspace.runningApplication(launched.processId());
    const auto helper = workspace.runningApplication(helperPid);
    const auto other = workspace.runningApplication(plain.processId());
    ASSERT_TRUE(shell && helper && other);
    EXPECT_EQ(shell->bundleIdentifier, QStringLiteral("org.dorv.Editor"));
    EXPECT_EQ(shell->localizedName, QStringLiteral("Fixture Editor"));
    EXPECT_EQ(helper->bundleIdentifier, QStringLiteral("org.dorv.Editor"));
    EXPECT_FALSE(other->bundleIdentifier.has_value());
    // Goes through the base class to reach the overload that takes an id. The two are the shell
    // and the sleep it started; the plain sleep has no id and is not counted.
    EXPECT_EQ(static_cast<const Workspace &>(workspace).runningApplications(QStringLiteral("org.dorv.Editor")).size(),
              2);

    // Never pid 1, this program or a process that is gone.
    RunningApplication self;
    self.processIdentifier = ::getpid();
    EXPECT_FALSE(workspace.terminate(self));
    RunningApplication init;
    init.processIdentifier = 1;
    EXPECT_FALSE(workspace.forceTerminate(init));
    RunningApplication gone;
    // To kill, a negative number means a process group, so passing this one on would signal group
    // 5 instead of failing.
    gone.processIdentifier = -5;
    EXPECT_FALSE(workspace.terminate(gone));
    EXPECT_FALSE(workspace.maySignal(1));
    EXPECT_FALSE(workspace.maySignal(::getpid()));
    // The opposite case: without it, a maySignal that refused everything would pass the checks
    // above.
    EXPECT_TRUE(workspace.maySignal(plain.processId()));

    // Starting a process as another user needs root, so for other users this part is left out.
    if (::getuid() == 0) {
        // Another user's process is never signalled, whatever the identity says.
        QProcess foreign;
        foreign.start(QStringLiteral("/usr/bin/setpriv"),
                      {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), QStringLiteral("/bin/sleep"), QStringLiteral("60")});
        ASSERT_TRUE(foreign.waitForStarted());
        // The child starts as root and changes its user afterwards. Asking before that would test
        // a process of the same user, so the loop waits up to five seconds for the owner to
        // change.
        for (int i = 0; i < 500 && QFileInfo(QStringLiteral("/proc/%1").arg(foreign.processId())).ownerId() == 0; ++i)
            ::usleep(10000);
        RunningApplication stranger;
        stranger.processIdentifier = foreign.processId();
        EXPECT_FALSE(workspace.maySignal(foreign.processId()));
        EXPECT_FALSE(workspace.terminate(stranger));
        EXPECT_FALSE(workspace.forceTerminate(stranger));
        // The refusals must also have had no effect: the process is still running after both
        // calls.
        EXPECT_EQ(foreign.state(), QProcess::Running);
        foreign.kill();
        foreign.waitForFinished();
    }

    // The helper is asked to end and its shell is ended by force, so both calls are seen to work
    // on processes that may be signalled.
    EXPECT_TRUE(workspace.terminate(*helper));
    EXPECT_TRUE(workspace.forceTerminate(*shell));
    EXPECT_TRUE(launched.waitForFinished(10000));
    // This process was only asked about and never ended through the workspace, so it is stopped
    // here and does not sleep on after the test.
    plain.kill();
}

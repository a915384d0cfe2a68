/*
 * Checks how installed apps are gathered from bundle folders on disk, filtered, delivered to the
 * main loop and looked up by identifier. Most tests write small bundles into a temporary tree,
 * scan it with loadInstalledApps and compare the result with an exact list. Folder order matters
 * throughout: Folders::all() gives the applications, system and user folders in that sequence,
 * which settles the order of equal names in a scan and the winner of an identifier lookup. Bundles
 * have to be on disk before the scan or lookup that should see them.
 */
#include "Platform/Desktop/ApplicationBundles.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/AppBundleFixtures.h"
#include "Views/Sessions/InstalledApps.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Three empty application folders under one temporary directory, which is removed when the test
// ends. dir has to stay the first member: members are initialised in declaration order and the
// three paths are computed from it.
struct Folders {
    QTemporaryDir dir;
    QString applications = dir.filePath(QStringLiteral("Applications"));
    QString system = dir.filePath(QStringLiteral("System/Applications"));
    QString user = dir.filePath(QStringLiteral("home/Applications"));

    Folders()
    {
        QDir().mkpath(applications);
        QDir().mkpath(system);
        QDir().mkpath(user);
    }
    QStringList all() const { return {applications, system, user}; }
};

QStringList names(const QList<MacAppInfo> &apps)
{
    QStringList result;
    for (const MacAppInfo &app : apps)
        result.append(app.name);
    return result;
}

TEST(InstalledApps, DefaultFoldersAreTheThreeApplicationFolders)
{
    // The first two folders are fixed; only the third is built from the home path passed in.
    EXPECT_EQ(ApplicationBundles::defaultFolders(QStringLiteral("/home/ana")),
              (QStringList{"/Applications", "/System/Applications", "/home/ana/Applications"}));
    // The home path is taken as it is.
    EXPECT_EQ(ApplicationBundles::defaultFolders(QStringLiteral("~")).last(), QStringLiteral("~/Applications"));
}

TEST(InstalledApps, ScanSortsByNameIgnoringCaseAndKeepsFolderOrderForEqualNames)
{
    Folders f;
    using appbundles::writeApp;
    // Neither the order of writing nor the order of the folders matches the expected list, so the
    // scan has to sort to produce it.
    ASSERT_TRUE(writeApp(f.user, QStringLiteral("Zed.app"), QStringLiteral("Zed"), QStringLiteral("com.z")));
    ASSERT_TRUE(writeApp(f.system, QStringLiteral("Beta.app"), QStringLiteral("Beta"), QStringLiteral("com.b")));
    ASSERT_TRUE(writeApp(f.user, QStringLiteral("alpha.app"), QStringLiteral("alpha"), QStringLiteral("com.a.user")));
    ASSERT_TRUE(writeApp(f.applications, QStringLiteral("alpha.app"), QStringLiteral("alpha"), QStringLiteral("com.a")));

    const QList<MacAppInfo> apps = loadInstalledApps(f.all());
    // A case-sensitive sort would give Beta, Zed, alpha, alpha, because capitals come before small
    // letters in Unicode.
    EXPECT_EQ(names(apps), (QStringList{"alpha", "alpha", "Beta", "Zed"}));
    // The same app in two folders is listed twice, "/Applications" first.
    EXPECT_EQ(apps[0].bundleIdentifier, QStringLiteral("com.a"));
    EXPECT_EQ(apps[1].bundleIdentifier, QStringLiteral("com.a.user"));
    for (const MacAppInfo &app : apps)
        ASSERT_TRUE(app.icon.has_value());

    // A second scan: the same list with fresh ids.
    const QList<MacAppInfo> again = loadInstalledApps(f.all());
    // This is an assertion because equal lists also have equal lengths, which the loop needs to
    // index both by i.
    ASSERT_EQ(names(again), names(apps));
    for (qsizetype i = 0; i < apps.size(); ++i) {
        EXPECT_EQ(again[i].bundleIdentifier, apps[i].bundleIdentifier);
        // An id belongs to one scan, so it cannot be kept to find the same app in a later one.
        EXPECT_NE(again[i].id, apps[i].id);
    }
}

TEST(InstalledApps, ScanKeepsOnlyReadableBundlesAtTheTopOfEachFolder)
{
    Folders f;
    using namespace appbundles;
    // The suffix test is case-sensitive: this bundle has a name and an identifier, yet it is
    // absent from the result.
    ASSERT_TRUE(writeApp(f.applications, QStringLiteral("Tool.APP"), QStringLiteral("Upper"), QStringLiteral("com.upper")));
    // A bundle needs an identifier that is a string. NoId has none and NumberId holds the integer
    // 7, which is not converted to "7", so both are dropped.
    ASSERT_TRUE(writeBundle(f.applications, QStringLiteral("NoId.app"), QVariantMap{{"CFBundleName", "NoId"}}));
    ASSERT_TRUE(writeBundle(f.applications, QStringLiteral("NumberId.app"),
                            QVariantMap{{"CFBundleName", "NumberId"}, {"CFBundleIdentifier", 7}}));
    ASSERT_TRUE(writeBundle(f.applications, QStringLiteral("NoList.app"), std::nullopt));
    // The XML breaks off in the middle of a key. The scan skips this bundle and still lists the
    // others.
    ASSERT_TRUE(writeRawInfo(f.applications, QStringLiteral("Broken.app"), "<plist><dict><key>"));
    ASSERT_TRUE(writeBundle(f.applications, QStringLiteral("ArrayList.app"), std::nullopt));
    {
        // This property list is well formed, but its root is an array, so it has no keys to look
        // up. Opening the file works because writeBundle has already made the Contents folder;
        // QFile creates no folders.
        QFile file(f.applications + QStringLiteral("/ArrayList.app/Contents/Info.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PropertyList::serialize(QVariantList{QStringLiteral("com.array")}));
    }
    // One level deeper than the other bundles: the scan does not descend into subfolders.
    ASSERT_TRUE(writeApp(f.applications + QStringLiteral("/Utilities"), QStringLiteral("Deep.app"),
                         QStringLiteral("Deep"), QStringLiteral("com.deep")));
    // Present but empty differs from missing. CFBundleName exists, so its empty value wins over
    // "Shown", and the empty identifier is still a string, which gives the entry "=".
    ASSERT_TRUE(writeBundle(f.applications, QStringLiteral("Empty.app"),
                            QVariantMap{{"CFBundleName", ""}, {"CFBundleDisplayName", "Shown"}, {"CFBundleIdentifier", ""}}));
    ASSERT_TRUE(writeBundle(f.system, QStringLiteral("Display.app"),
                            QVariantMap{{"CFBundleDisplayName", "Display Name"}, {"CFBundleIdentifier", "com.display"}}));
    // With neither name key the folder name is used, and every ".app" in it is cut out, not just
    // the suffix: "My.apple.app" loses the start of ".apple" and its ending, leaving "My" + "le" =
    // "Myle".
    ASSERT_TRUE(writeBundle(f.system, QStringLiteral("My.apple.app"), QVariantMap{{"CFBundleIdentifier", "com.my"}}));
    ASSERT_TRUE(writeRawInfo(f.system, QStringLiteral("Binary.app"), binaryInfoPlist()));
    // A leading dot does not keep a bundle out of the list.
    ASSERT_TRUE(writeApp(f.system, QStringLiteral(".Hidden.app"), QStringLiteral("Hidden"), QStringLiteral("com.hidden")));

    const QList<MacAppInfo> apps = loadInstalledApps(f.all());
    QStringList listed;
    for (const MacAppInfo &app : apps)
        listed.append(app.name + QLatin1Char('=') + app.bundleIdentifier);
    EXPECT_EQ(listed, (QStringList{"=", "Binary Tool=com.example.binary", "Display Name=com.display",
                                   "Hidden=com.hidden", "Myle=com.my"}));
}

TEST(InstalledApps, MissingFoldersContributeNothing)
{
    Folders f;
    ASSERT_TRUE(appbundles::writeApp(f.system, QStringLiteral("Notes.app"), QStringLiteral("Notes"), QStringLiteral("com.notes")));
    // The folder exists until here, so the scan meets a path that has gone, next to one that still
    // holds an app.
    QDir(f.user).removeRecursively();
    EXPECT_EQ(names(loadInstalledApps(f.all())), QStringList{"Notes"});
    EXPECT_TRUE(loadInstalledApps({f.dir.filePath(QStringLiteral("nowhere"))}).isEmpty());
}

TEST(InstalledApps, DesktopEntriesJoinTheBundlesInNameOrder)
{
    Folders f;
    ASSERT_TRUE(appbundles::writeApp(f.applications, QStringLiteral("Mail.app"), QStringLiteral("Mail"), QStringLiteral("com.mail")));
    SimulatedInstalledApplications entries;
    entries.setApplications({{QStringLiteral("Firefox"), QStringLiteral("firefox.desktop"), QStringLiteral("/icons/firefox.png")},
                             {QStringLiteral("xterm"), QStringLiteral("xterm.desktop"), std::nullopt}});
    const QList<MacAppInfo> apps = loadInstalledApps(f.all(), &entries);
    // Mail sits between the two entries, so both sources are sorted together, not appended one
    // after the other.
    EXPECT_EQ(names(apps), (QStringList{"Firefox", "Mail", "xterm"}));
    // The icon's file path is percent-encoded, slashes included, so it forms a single segment of
    // the image URL.
    EXPECT_EQ(apps[0].icon, QStringLiteral("image://appicon/%2Ficons%2Ffirefox.png"));
    EXPECT_FALSE(apps[2].icon.has_value());
}

TEST(InstalledApps, FilterMatchesNamesOnlyIgnoringCase)
{
    const QList<MacAppInfo> apps{{QUuid::createUuid(), QStringLiteral("Google Chrome"), QStringLiteral("com.google.Chrome"), {}},
                                 {QUuid::createUuid(), QStringLiteral("Safari"), QStringLiteral("com.apple.Safari"), {}},
                                 {QUuid::createUuid(), QStringLiteral("Visual Studio Code"), QStringLiteral("com.microsoft.VSCode"), {}}};
    // The search text is not trimmed: a single space matches the two names that contain one.
    // "com.apple" occurs only in an identifier and finds nothing, and "s" leaves out Google
    // Chrome, which has no s.
    struct Case {
        const char *search;
        QStringList expected;
    } cases[] = {
        {"", {"Google Chrome", "Safari", "Visual Studio Code"}},
        {"CHROME", {"Google Chrome"}},
        {" ", {"Google Chrome", "Visual Studio Code"}},
        {"com.apple", {}},
        {"s", {"Safari", "Visual Studio Code"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(names(filterApps(apps, QString::fromUtf8(c.search))), c.expected) << c.search;
}

TEST(InstalledApps, WorkerLoaderDeliversOnTheMainLoop)
{
    SimulatedMainLoop loop;
    // The optional tells "nothing delivered yet" from "an empty list was delivered".
    std::optional<QList<MacAppInfo>> delivered;
    InstalledAppsLoader loader = workerAppsLoader(loop, [] {
        return QList<MacAppInfo>{{QUuid::createUuid(), QStringLiteral("Mail"), QStringLiteral("com.mail"), {}}};
    });
    loader([&](QList<MacAppInfo> apps) { delivered = std::move(apps); });
    ASSERT_TRUE(loop.waitUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(names(*delivered), QStringList{"Mail"});
}

TEST(InstalledApps, WorkspaceFindsAppsByIdentifierInFolderOrder)
{
    Folders f;
    using namespace appbundles;
    ASSERT_TRUE(writeApp(f.system, QStringLiteral("Notes.app"), QStringLiteral("Notes"), QStringLiteral("com.notes")));
    ASSERT_TRUE(writeApp(f.user, QStringLiteral("Notes Copy.app"), QStringLiteral("Notes"), QStringLiteral("com.notes")));
    ASSERT_TRUE(writeBundle(f.user, QStringLiteral("Painter.app"),
                            QVariantMap{{"CFBundleIdentifier", "com.painter"}, {"CFBundleIconFile", "Painter.png"}}));
    ASSERT_TRUE(writeIcon(f.user, QStringLiteral("Painter.app"), QStringLiteral("Painter.png"), QColor(10, 200, 30)));
    // The icon is named without an extension here, and the lookup below still finds AppIcon.icns.
    ASSERT_TRUE(writeBundle(f.user, QStringLiteral("Icns.app"), QVariantMap{{"CFBundleIdentifier", "com.icns"}, {"CFBundleIconFile", "AppIcon"}}));
    {
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(QColor(200, 20, 20));
        QDir().mkpath(f.user + QStringLiteral("/Icns.app/Contents/Resources"));
        ASSERT_TRUE(icon.save(f.user + QStringLiteral("/Icns.app/Contents/Resources/AppIcon.icns"), "ICNS"));
    }

    SimulatedWorkspace workspace;
    workspace.setApplicationFolders(f.all());
    // Both Notes bundles carry this identifier; the system folder comes before the user folder, so
    // its copy wins.
    EXPECT_EQ(workspace.urlForApplication(QStringLiteral("com.notes")), f.system + QStringLiteral("/Notes.app"));
    EXPECT_FALSE(workspace.urlForApplication(QStringLiteral("com.unknown")).has_value());
    // The display name is the last path component with its suffix, not the CFBundleName "Notes".
    EXPECT_EQ(Workspace::displayName(f.user + QStringLiteral("/Notes Copy.app")), QStringLiteral("Notes Copy.app"));

    const QImage painted = Workspace::iconForFile(f.user + QStringLiteral("/Painter.app"));
    ASSERT_FALSE(painted.isNull());
    EXPECT_EQ(painted.pixelColor(5, 5), QColor(10, 200, 30));
    const QImage icns = Workspace::iconForFile(f.user + QStringLiteral("/Icns.app"));
    ASSERT_FALSE(icns.isNull());
    EXPECT_EQ(icns.pixelColor(5, 5), QColor(200, 20, 20));
    // No icon file named: the views draw the generic glyph.
    EXPECT_TRUE(Workspace::iconForFile(f.system + QStringLiteral("/Notes.app")).isNull());
}

} // namespace

/*
 * Checks what BrowserHostManifests writes for Chromium and Firefox, and where it looks for the
 * extension's own files. Each test builds a home or prefix folder of its own in a TestFolder,
 * calls install or extensionFiles with paths inside it, and compares the returned paths and the
 * file contents with the expected ones. The install calls of the first test build on each other:
 * later ones compare against the manifests that earlier ones left, so their order matters.
 */
#include "Platform/Browser/BrowserHostManifests.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Gives an empty array for a file that cannot be opened, so a missing manifest fails the contains
// checks below instead of passing unnoticed.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(BrowserHostManifests, WritesForInstalledFamiliesOnlyWhenMissingOrDifferent)
{
    TestFolder folder;
    const QString home = folder.file(QStringLiteral("home"));
    const QString config = home + QStringLiteral("/.config");
    // A browser counts as installed when its folder exists: making chromium and .mozilla, but no
    // google-chrome, is what selects the two expected manifests.
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/chromium")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.mozilla")));
    // Another host's manifest stays as it is.
    ASSERT_TRUE(writeFile(config + QStringLiteral("/chromium/NativeMessagingHosts/other.json"), "{}"));
    const QString chromiumFile =
        config + QStringLiteral("/chromium/NativeMessagingHosts/com.jqv.dorv.browser_host.json");
    const QString firefoxFile =
        home + QStringLiteral("/.mozilla/native-messaging-hosts/com.jqv.dorv.browser_host.json");

    EXPECT_EQ(BrowserHostManifests::install(home, config, QStringLiteral("/opt/dorv/host")),
              (QStringList{chromiumFile, firefoxFile}));
    EXPECT_FALSE(QFileInfo::exists(config + QStringLiteral("/google-chrome")));
    EXPECT_TRUE(readAll(chromiumFile).contains("\"chrome-extension://fmpklippfflbbmjjcnicgbmcdbpbcpfa/\""));
    EXPECT_TRUE(readAll(firefoxFile).contains("\"allowed_extensions\""));
    EXPECT_TRUE(readAll(firefoxFile).contains("\"path\": \"/opt/dorv/host\""));

    // Unchanged: nothing written; a moved host: rewritten.
    EXPECT_EQ(BrowserHostManifests::install(home, config, QStringLiteral("/opt/dorv/host")), QStringList());
    // The path in the manifests still says /opt/dorv/host, so both differ from what is now asked
    // for and both are returned as written.
    EXPECT_EQ(BrowserHostManifests::install(home, config, QStringLiteral("/usr/libexec/dorv/dorv-browser-host")),
              (QStringList{chromiumFile, firefoxFile}));
    EXPECT_EQ(readAll(config + QStringLiteral("/chromium/NativeMessagingHosts/other.json")), QByteArray("{}"));
    // A relative host path is never written.
    EXPECT_EQ(BrowserHostManifests::install(home, config, QStringLiteral("dorv-browser-host")), QStringList());
}

// Firefox ESR reads its users' host manifests from ~/.mozilla, also when it keeps its profiles in
// the configuration folder's mozilla; builds that read them there find them there too.
TEST(BrowserHostManifests, FirefoxGetsItsManifestWhereverItReadsIt)
{
    const struct {
        const char *what;
        QStringList folders;
        QStringList written;
    } cases[] = {
        {"a profile in the configuration folder only", {QStringLiteral(".config/mozilla/firefox")},
         {QStringLiteral(".mozilla/native-messaging-hosts"), QStringLiteral(".config/mozilla/native-messaging-hosts")}},
        {"no Firefox profile", {}, {}},
        {"a profile in ~/.mozilla only", {QStringLiteral(".mozilla/firefox")},
         {QStringLiteral(".mozilla/native-messaging-hosts")}},
        {"both folders", {QStringLiteral(".mozilla/firefox"), QStringLiteral(".config/mozilla/firefox")},
         {QStringLiteral(".mozilla/native-messaging-hosts"), QStringLiteral(".config/mozilla/native-messaging-hosts")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder folder;
        const QString home = folder.file(QStringLiteral("home"));
        for (const QString &made : c.folders)
            ASSERT_TRUE(QDir().mkpath(home + QLatin1Char('/') + made));
        // Built in the order of c.written, since comparing two QStringLists also compares their
        // order: ~/.mozilla comes before the configuration folder, even when the profile is in the
        // latter.
        QStringList expected;
        for (const QString &written : c.written)
            expected << home + QLatin1Char('/') + written + QStringLiteral("/com.jqv.dorv.browser_host.json");
        EXPECT_EQ(BrowserHostManifests::install(home, home + QStringLiteral("/.config"), QStringLiteral("/opt/dorv/host")),
                  expected);
        for (const QString &file : expected)
            EXPECT_TRUE(readAll(file).contains("\"allowed_extensions\": [\n        \"dorv@jqv.com\"")) << readAll(file).toStdString();
        // A profile kept only in .config/mozilla still gets .mozilla/native-messaging-hosts made
        // for it; .mozilla/firefox must exist afterwards just where the case itself made it.
        EXPECT_EQ(QFileInfo::exists(home + QStringLiteral("/.mozilla/firefox")),
                  c.folders.contains(QStringLiteral(".mozilla/firefox")))
            << "no profile folder is made";
    }
}

TEST(BrowserHostManifests, FindsTheExtensionInstalledBesideTheProgramThenTheBuildsThenTheSystems)
{
    const struct {
        const char *what;
        QStringList files;
        QString chromiumFolder;
        QString firefoxFile;
        // Only a build offers to build and install the package.
        bool fromBuildTree = false;
    } cases[] = {
        {"installed under a prefix",
         {QStringLiteral("share/dorv/browser-extension/manifest.json"),
          QStringLiteral("browser-extension/chromium/manifest.json")},
         QStringLiteral("share/dorv/browser-extension"), QStringLiteral("share/dorv/browser-extension/dorv.xpi")},
        {"run from a build",
         {QStringLiteral("browser-extension/chromium/manifest.json")},
         QStringLiteral("browser-extension/chromium"), QStringLiteral("browser-extension/dorv.xpi"), true},
        {"an empty installed folder does not count",
         {QStringLiteral("share/dorv/browser-extension/dorv.xpi")},
         QStringLiteral("/usr/share/dorv/browser-extension"), QStringLiteral("/usr/share/dorv/browser-extension/dorv.xpi")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestFolder folder;
        const QString root = folder.file(QStringLiteral("prefix"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
        // Each listed file gets the same small JSON text, even dorv.xpi: the third case shows that
        // this package without a manifest.json beside it does not make the folder count.
        for (const QString &file : c.files)
            ASSERT_TRUE(writeFile(root + QLatin1Char('/') + file, R"({"name": "Dorv", "version": "1.0.7"})"));
        const auto files = BrowserHostManifests::extensionFiles(root + QStringLiteral("/bin"));
        // Relative expectations lie under the test's prefix; an absolute one, such as
        // /usr/share/dorv/browser-extension of the last case, is the system's folder and stays as
        // it is.
        const auto under = [&root](const QString &path) {
            return path.startsWith(QLatin1Char('/')) ? path : root + QLatin1Char('/') + path;
        };
        EXPECT_EQ(files.chromiumFolder, under(c.chromiumFolder));
        EXPECT_EQ(files.firefoxFile, under(c.firefoxFile));
        EXPECT_EQ(files.fromBuildTree, c.fromBuildTree);
        // The version comes from the manifest.json written above, so it is checked only where the
        // files lie in the prefix; what /usr/share holds depends on the machine.
        if (!c.chromiumFolder.startsWith(QLatin1Char('/'))) {
            EXPECT_EQ(files.version, QStringLiteral("1.0.7"));
        }
    }
}

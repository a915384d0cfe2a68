#include "Platform/Browser/BrowserHostManifests.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(BrowserHostManifests::install(home, config, QStringLiteral("/usr/libexec/dorv/dorv-browser-host")),
              (QStringList{chromiumFile, firefoxFile}));
    EXPECT_EQ(readAll(config + QStringLiteral("/chromium/NativeMessagingHosts/other.json")), QByteArray("{}"));
    // A relative host path is never written.
    EXPECT_EQ(BrowserHostManifests::install(home, config, QStringLiteral("dorv-browser-host")), QStringList());
}

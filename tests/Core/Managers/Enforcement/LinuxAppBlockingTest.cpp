#include "Core/Managers/Support/EngineFixture.h"

#include "Core/Managers/Enforcement/AppDorver.h"
#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

using namespace enginetest;

namespace {

// The session engine with the real app blocker on this machine's processes, named by a fixture
// desktop entry in a data folder of the test's own.
class LinuxAppBlockingTest : public EngineFixture {
protected:
    void SetUp() override
    {
        const QString applications = folder.file(QStringLiteral("share/applications"));
        QDir().mkpath(applications);
        entryFile = applications + QStringLiteral("/org.dorv.Fixture.desktop");
        QFile file(entryFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Fixture\nExec=/opt/fixture %U\n");
        file.close();
        auto entries = std::make_shared<const DesktopEntries>(QStringList{folder.file(QStringLiteral("share"))});
        linux = std::make_unique<LinuxWorkspace>(
            loop, QStringLiteral("/proc"),
            std::make_shared<const ApplicationIdentity>(QStringLiteral("/proc"), entries));
    }

    void TearDown() override
    {
        EngineFixture::TearDown();
        for (auto &child : children) {
            child->kill();
            child->waitForFinished();
        }
    }

    // The fixture application as a desktop launcher starts it.
    QProcess &launchFixture()
    {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), entryFile);
        child->setProcessEnvironment(environment);
        child->start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec /bin/sleep 120")});
        EXPECT_TRUE(child->waitForStarted());
        children.push_back(std::move(child));
        return *children.back();
    }

    MacDorvingManager &makeLinuxEngine()
    {
        MacDorvingManager::Services s = services();
        s.appDorver = std::make_unique<AppDorverBlocking>(std::make_unique<AppDorver>(*linux, userNotifications, loop));
        s.workspace = linux.get();
        engine = std::make_unique<MacDorvingManager>(std::move(s));
        settle();
        return *engine;
    }

    // Waits until the program has started sleep, so that the pid's identity is the fixture's.
    static void waitForExec(const QProcess &child)
    {
        const QString exe = QStringLiteral("/proc/%1/exe").arg(child.processId());
        for (int i = 0; i < 1000 && !QFileInfo(exe).symLinkTarget().endsWith(QLatin1String("sleep")); ++i)
            QThread::msleep(10);
    }

    TestFolder folder;
    QString entryFile;
    RecordingUserNotifications userNotifications;
    std::unique_ptr<LinuxWorkspace> linux;
    std::vector<std::unique_ptr<QProcess>> children;
};

} // namespace

TEST_F(LinuxAppBlockingTest, ASessionEndsTheFixtureAppAndEndsItAgainWhenRelaunched)
{
    QProcess &first = launchFixture();
    QProcess &second = launchFixture();
    waitForExec(first);
    waitForExec(second);
    QProcess bystander;
    bystander.start(QStringLiteral("/bin/sleep"), {QStringLiteral("120")});
    ASSERT_TRUE(bystander.waitForStarted());

    makeLinuxEngine();
    startNew(QStringLiteral("Focus"), 3600, {QStringLiteral("org.dorv.Fixture")}, {});
    EXPECT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(bystander.state(), QProcess::Running);
    EXPECT_TRUE(console.contains(QStringLiteral("🚫 [AppDorver] Terminating running dorved app: org.dorv.Fixture")));

    // A relaunch is seen by the next poll of the workspace and ended at once.
    QProcess &relaunched = launchFixture();
    waitForExec(relaunched);
    advance(sec(2));
    EXPECT_TRUE(relaunched.waitForFinished(10000));
    EXPECT_TRUE(console.contains(QStringLiteral("🚫 [AppDorver] Dorved app launched: org.dorv.Fixture")));
    settle();
    ASSERT_FALSE(userNotifications.delivered().empty());
    EXPECT_EQ(userNotifications.delivered().back().body, QStringLiteral("Fixture is dorved during this session"));

    // After the session the app runs again.
    engine->stopAllSessions(true);
    settle();
    QProcess &after = launchFixture();
    waitForExec(after);
    advance(sec(4));
    EXPECT_EQ(after.state(), QProcess::Running);
    bystander.kill();
    bystander.waitForFinished();
}

#include "Core/Managers/Support/EngineFixture.h"

#include "Core/Managers/Enforcement/AppDorver.h"
#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Support/DetachedProcess.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

using namespace enginetest;

namespace {

// The session engine with the real app blocker on this machine's processes, named by a fixture
// desktop entry in a data folder of the test's own. The entry's id carries this process's number:
// test programs running beside this one launch fixtures of their own, and a session ends every
// process of the app it blocks.
class LinuxAppBlockingTest : public EngineFixture {
protected:
    void SetUp() override
    {
        const QString applications = folder.file(QStringLiteral("share/applications"));
        QDir().mkpath(applications);
        entryFile = applications + QLatin1Char('/') + fixtureId + QStringLiteral(".desktop");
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
        for (auto &child : children)
            child->kill();
        for (auto &child : ownChildren) {
            child->kill();
            child->waitForFinished();
        }
    }

    QProcessEnvironment fixtureEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), entryFile);
        return environment;
    }

    // The fixture application as a desktop launcher starts it: not a descendant of this program.
    DetachedProcess &launchFixture()
    {
        auto child = std::make_unique<DetachedProcess>();
        EXPECT_TRUE(child->start(QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec /bin/sleep 120"),
                                 fixtureEnvironment()));
        children.push_back(std::move(child));
        return *children.back();
    }

    // A program this one starts that carries the fixture's identity, as the programs Dorv starts
    // carry the identity of whatever started Dorv.
    QProcess &startOwnChildAsFixture(const QString &script)
    {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(fixtureEnvironment());
        child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        EXPECT_TRUE(child->waitForStarted());
        ownChildren.push_back(std::move(child));
        return *ownChildren.back();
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
    static void waitForExec(qint64 pid)
    {
        const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
        for (int i = 0; i < 1000 && !QFileInfo(exe).symLinkTarget().endsWith(QLatin1String("sleep")); ++i)
            QThread::msleep(10);
    }

    TestFolder folder;
    const QString fixtureId = QStringLiteral("org.dorv.Fixture%1").arg(QCoreApplication::applicationPid());
    QString entryFile;
    RecordingUserNotifications userNotifications;
    std::unique_ptr<LinuxWorkspace> linux;
    std::vector<std::unique_ptr<DetachedProcess>> children;
    std::vector<std::unique_ptr<QProcess>> ownChildren;
};

} // namespace

TEST_F(LinuxAppBlockingTest, ASessionEndsTheFixtureAppAndEndsItAgainWhenRelaunched)
{
    DetachedProcess &first = launchFixture();
    DetachedProcess &second = launchFixture();
    waitForExec(first.processId());
    waitForExec(second.processId());
    QProcess bystander;
    bystander.start(QStringLiteral("/bin/sleep"), {QStringLiteral("120")});
    ASSERT_TRUE(bystander.waitForStarted());

    makeLinuxEngine();
    startNew(QStringLiteral("Focus"), 3600, {fixtureId}, {});
    EXPECT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(bystander.state(), QProcess::Running);
    EXPECT_TRUE(console.contains(QStringLiteral("🚫 [AppDorver] Terminating running dorved app: ") + fixtureId));

    // A relaunch is seen by the next poll of the workspace and ended at once.
    DetachedProcess &relaunched = launchFixture();
    waitForExec(relaunched.processId());
    advance(sec(2));
    EXPECT_TRUE(relaunched.waitForFinished(10000));
    EXPECT_TRUE(console.contains(QStringLiteral("🚫 [AppDorver] Dorved app launched: ") + fixtureId));
    settle();
    ASSERT_FALSE(userNotifications.delivered().empty());
    EXPECT_EQ(userNotifications.delivered().back().body, QStringLiteral("Fixture is dorved during this session"));

    // After the session the app runs again.
    engine->stopAllSessions(true);
    settle();
    DetachedProcess &after = launchFixture();
    waitForExec(after.processId());
    advance(sec(4));
    EXPECT_TRUE(after.isRunning());
    bystander.kill();
    bystander.waitForFinished();
}

// The programs Dorv starts (the separation service, the keep-alive watcher, dig) carry the
// identity of whatever started Dorv; blocking that app must not end them, nor their children.
TEST_F(LinuxAppBlockingTest, TheProgramsOwnDescendantsAreSparedWhenTheirIdentityIsBlocked)
{
    DetachedProcess &fixture = launchFixture();
    waitForExec(fixture.processId());
    QProcess &child = startOwnChildAsFixture(QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec /bin/sleep 120"));
    QProcess &parent = startOwnChildAsFixture(
        QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; /bin/sleep 120 & echo $!; wait"));
    ASSERT_TRUE(parent.waitForReadyRead(10000));
    const qint64 grandchild = parent.readLine().trimmed().toLongLong();
    waitForExec(child.processId());
    waitForExec(grandchild);

    makeLinuxEngine();
    startNew(QStringLiteral("Focus"), 3600, {fixtureId}, {});
    EXPECT_TRUE(fixture.waitForFinished(10000));
    advance(sec(4));
    EXPECT_EQ(child.state(), QProcess::Running);
    EXPECT_EQ(parent.state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(grandchild)));
    EXPECT_FALSE(linux->maySignal(child.processId()));
    EXPECT_FALSE(linux->maySignal(grandchild));
    engine->stopAllSessions(true);
    settle();
}

// A process identified earlier and gone since: one that took its number over is not signalled.
TEST_F(LinuxAppBlockingTest, AProcessThatTookTheNumberOverIsNotSignalled)
{
    DetachedProcess &fixture = launchFixture();
    waitForExec(fixture.processId());
    std::optional<RunningApplication> identified;
    for (const RunningApplication &application : linux->runningApplications()) {
        if (application.processIdentifier == fixture.processId())
            identified = application;
    }
    ASSERT_TRUE(identified.has_value());
    ASSERT_NE(identified->startTime, 0u);

    RunningApplication earlier = *identified;
    earlier.startTime -= 1;
    EXPECT_FALSE(linux->terminate(earlier));
    EXPECT_FALSE(linux->forceTerminate(earlier));
    advance(sec(1));
    EXPECT_TRUE(fixture.isRunning());
    EXPECT_TRUE(linux->terminate(*identified));
    EXPECT_TRUE(fixture.waitForFinished(10000));
}

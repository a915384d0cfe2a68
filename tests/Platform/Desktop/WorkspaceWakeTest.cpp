/*
 * Checks that wake, unlock and screen saver signals sent over D-Bus become workspace events. A
 * private dbus-daemon stands behind both bus addresses given to the workspace, and a second
 * connection from the same process plays the sender. The workspace has to be listening before
 * anything is sent, since a bus does not keep signals for later subscribers. The test then pumps
 * Qt events until its observers have written three names to a shared list. Session path encoding
 * and the simulated workspace are checked without a bus.
 */
#include "Platform/Desktop/DesktopWakeSignals.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// A message bus of the test's own, in its own folder, ended with the test.
class PrivateTestBus {
public:
    // Blocks until the daemon has printed its address. A daemon that does not start, exits early
    // or stays silent for 60 s leaves the address empty, which the user of this class has to
    // check.
    PrivateTestBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:dir=") + m_folder.path()});
        if (!m_daemon.waitForStarted(60000))
            return;
        QDeadlineTimer limit(60000);
        // Waits in slices of at most a second, so a daemon that exits ends the wait long before
        // the limit.
        while (!m_daemon.canReadLine() && !limit.hasExpired() && m_daemon.state() == QProcess::Running)
            m_daemon.waitForReadyRead(1000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // Asks the daemon to end and kills it after 30 s; the last wait reaps the killed process
    // before the members are destroyed.
    ~PrivateTestBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(30000))
            m_daemon.kill();
        m_daemon.waitForFinished(30000);
    }
    QString address() const { return m_address; }

private:
    // Declared before the process so that it is destroyed after it: the socket's folder outlives
    // the daemon using it.
    TestFolder m_folder;
    QProcess m_daemon;
    QString m_address;
};

// Tests the condition before the deadline, so one that already holds returns true without pumping
// events. The result is false once 120 s have passed.
bool waitForWakeEvents(const std::function<bool()> &condition)
{
    QDeadlineTimer limit(120000);
    while (!condition()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

// A byte that is no letter or digit becomes an underscore and two hex digits: '-' is 0x2d, so
// "a-b.c" gives "a_2db_2ec". A digit is escaped at the front only, hence "_32" for "2" but plain
// "c1". An empty id gives a lone underscore.
TEST(DesktopWakeSignals, SessionPathsAreEncodedAsLogindDoes)
{
    const struct {
        const char *id;
        const char *path;
    } cases[] = {
        {"c1", "/org/freedesktop/login1/session/c1"},
        {"2", "/org/freedesktop/login1/session/_32"},
        {"a-b.c", "/org/freedesktop/login1/session/a_2db_2ec"},
        {"", "/org/freedesktop/login1/session/_"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DesktopWakeSignals::sessionObjectPath(QString::fromUtf8(c.id)), QString::fromUtf8(c.path)) << c.id;
}

TEST(LinuxWorkspace, WakeUnlockAndScreenSaverEndArriveFromTheBuses)
{
    PrivateTestBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QtMainLoop mainLoop;
    LinuxWorkspace workspace(mainLoop, QStringLiteral("/proc"), nullptr, nullptr,
                             WorkspaceBuses{bus.address(), bus.address(), QStringLiteral("c1")});
    QStringList seen;
    const QList<std::pair<Workspace::Event, QString>> kinds{
        {Workspace::Event::DidWake, QStringLiteral("wake")},
        {Workspace::Event::SessionDidUnlock, QStringLiteral("unlock")},
        {Workspace::Event::ScreensDidWake, QStringLiteral("screens")}};
    // The init capture copies the name into the observer, which runs after this loop's variables
    // are gone.
    for (const auto &[event, name] : kinds)
        workspace.addObserver(event, [&seen, name = name](const std::optional<RunningApplication> &) { seen << name; });
    ASSERT_TRUE(workspace.isListeningForWake());

    QDBusConnection emitter = QDBusConnection::connectToBus(bus.address(), QStringLiteral("wake-test-emitter"));
    ASSERT_TRUE(emitter.isConnected());
    // A subscription that names org.freedesktop.login1 as its sender receives signals only from
    // the connection that owns that name.
    ASSERT_TRUE(emitter.registerService(QStringLiteral("org.freedesktop.login1")));
    // A failed assertion leaves this lambda only, so later sends still run; ASSERT_TRUE also
    // requires it to return void.
    const auto send = [&](const char *path, const char *interface, const char *name, const QVariantList &arguments) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QString::fromUtf8(path), QString::fromUtf8(interface), QString::fromUtf8(name));
        signal.setArguments(arguments);
        ASSERT_TRUE(emitter.send(signal));
    };
    // Going to sleep, another session's unlock and the screen saver starting are not wakes.
    send("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
    send("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false});
    send("/org/freedesktop/login1/session/c2", "org.freedesktop.login1.Session", "Unlock", {});
    send("/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session", "Unlock", {});
    send("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
    send("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false});

    // Six signals go out and three should count. The unwanted ones are sent before the last wanted
    // one, so one taken for an event would add an entry, such as a second "wake", and break the
    // exact comparison below.
    EXPECT_TRUE(waitForWakeEvents([&] { return seen.size() >= 3; })) << seen.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("wake"), QStringLiteral("unlock"), QStringLiteral("screens")}));
    QDBusConnection::disconnectFromBus(QStringLiteral("wake-test-emitter"));
}

// The call to wake() has no observer here, so three calls leave two entries, in call order.
TEST(SimulatedWorkspace, PostsUnlockAndScreensWokeToTheirObserversOnly)
{
    SimulatedWorkspace workspace;
    QStringList seen;
    workspace.addObserver(Workspace::Event::SessionDidUnlock,
                          [&](const std::optional<RunningApplication> &) { seen << QStringLiteral("unlock"); });
    workspace.addObserver(Workspace::Event::ScreensDidWake,
                          [&](const std::optional<RunningApplication> &) { seen << QStringLiteral("screens"); });
    workspace.wake();
    workspace.unlockSession();
    workspace.wakeScreens();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("unlock"), QStringLiteral("screens")}));
}

/*
 * Runs the notification client against a fake server on a private D-Bus session bus, with both
 * ends in this process. The fixture starts the bus daemon, reads its address and connects the fake
 * server; each test then builds a client on the same address and chooses when the server takes its
 * well-known name. Replies arrive through callbacks, so tests must spin the event loop until a
 * captured variable is set. The fake server is a QObject declared in a .cpp file, so the .moc
 * include at the end is needed for its slots to be reachable over D-Bus.
 */
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Runtime/MainLoop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// A notification server that keeps what it was sent.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One entry per Notify call, in order of arrival; the tests compare it with the titles they
    // sent.
    QStringList summaries;

public slots:
    // Qt D-Bus sends the return value as the first reply argument and the non-const reference
    // parameters after it, so their order is part of the protocol.
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
    // The parameter types form the D-Bus signature that callers must match, so unused ones stay in
    // place unnamed.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &, const QStringList &,
                const QVariantMap &, int)
    {
        summaries << summary;
        // The size is taken after the append, so ids start at 1; the notification protocol does
        // not allow 0.
        return uint(summaries.size());
    }
};

// Handles events in slices of at most 50 ms until done() is true, or gives up after 20 seconds.
// The condition is tested before the deadline, so one that becomes true in the last slice still
// counts.
bool spinUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Each case starts a session bus of its own, so the notification server's name is free and no
// other program on the machine sees it.
class FreedesktopUserNotificationsTest : public ::testing::Test {
protected:
    // GoogleTest calls TearDown even when this skips or fails part way, so TearDown has to cope
    // with a bus that never ran.
    void SetUp() override
    {
        // Without forking, the daemon stays the child that QProcess can stop, and the 1 sends its
        // address to standard output, where it is read below.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted())
            GTEST_SKIP() << "no dbus-daemon on this machine";
        // Also stops waiting when the daemon exits, so an early failure does not use up the full
        // 20 seconds.
        ASSERT_TRUE(spinUntil([&] { return m_bus.canReadLine() || m_bus.state() != QProcess::Running; }))
            << "the session bus printed no address";
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        ASSERT_FALSE(m_address.isEmpty()) << "the session bus printed no address";
        m_server = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-notification-server"));
        ASSERT_TRUE(m_server.isConnected()) << "the session bus does not answer";
    }
    void TearDown() override
    {
        if (m_registered) {
            m_server.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            m_server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        }
        // Qt keeps connections by name and would hand the old one back, so it must be dropped
        // before the next test connects to its own bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notification-server"));
        if (m_bus.state() != QProcess::NotRunning) {
            // Asks the daemon to quit and kills it only if it is still running after 30 seconds.
            m_bus.terminate();
            if (!m_bus.waitForFinished(30000))
                m_bus.kill();
            m_bus.waitForFinished();
        }
    }
    void startServer()
    {
        // The object is exported before the name is claimed, so a client that sees the name finds
        // the object already there.
        ASSERT_TRUE(m_server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_fake,
                                            QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_server.registerService(QStringLiteral("org.freedesktop.Notifications")));
        m_registered = true;
    }
    // Turns the callback answer into a return value. On a timeout the EXPECT has already failed
    // the test, and notDetermined is returned only so that it can carry on.
    UserNotificationAuthorizationStatus status(UserNotifications &centre)
    {
        std::optional<UserNotificationAuthorizationStatus> result;
        centre.getNotificationSettings([&](UserNotificationAuthorizationStatus s) { result = s; });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        return result.value_or(UserNotificationAuthorizationStatus::notDetermined);
    }
    void stopServer()
    {
        m_server.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        // Keeps TearDown from unregistering a second time.
        m_registered = false;
    }

    QProcess m_bus;
    QString m_address;
    // QDBusConnection has no default constructor; this is a placeholder until SetUp assigns the
    // real connection.
    QDBusConnection m_server{QString()};
    FakeNotificationServer m_fake;
    bool m_registered = false;
    QtMainLoop m_loop;
};

TEST_F(FreedesktopUserNotificationsTest, WithoutAServerTheAnswerIsDenied)
{
    FreedesktopUserNotifications centre(m_loop, m_address);
    // Before authorization is requested, the status is undecided even though no server is there;
    // the request below turns it into denied.
    EXPECT_EQ(status(centre), UserNotificationAuthorizationStatus::notDetermined);
    std::optional<bool> granted;
    centre.requestAuthorization(kAuthorizationAlert, [&](bool g, const auto &) { granted = g; });
    ASSERT_TRUE(spinUntil([&] { return granted.has_value(); }));
    EXPECT_FALSE(*granted);
    EXPECT_EQ(status(centre), UserNotificationAuthorizationStatus::denied);
}

// Once asked, each read of the settings asks again: a server started later is found by the
// screens' re-check, and one that ended is no longer counted on.
TEST_F(FreedesktopUserNotificationsTest, TheSettingsFollowAServerThatStartsOrEndsLater)
{
    FreedesktopUserNotifications centre(m_loop, m_address);
    std::optional<bool> granted;
    centre.requestAuthorization(kAuthorizationAlert, [&](bool g, const auto &) { granted = g; });
    ASSERT_TRUE(spinUntil([&] { return granted.has_value(); }));
    ASSERT_EQ(status(centre), UserNotificationAuthorizationStatus::denied);

    startServer();
    // No second requestAuthorization is made; reading the status is enough to go from denied to
    // authorized.
    EXPECT_EQ(status(centre), UserNotificationAuthorizationStatus::authorized);
    bool added = false;
    centre.add({QStringLiteral("id"), QStringLiteral("Eye Break Coming"), QString(), false},
               [&](const std::optional<QString> &) { added = true; });
    ASSERT_TRUE(spinUntil([&] { return added; }));
    EXPECT_EQ(m_fake.summaries, QStringList{QStringLiteral("Eye Break Coming")});

    stopServer();
    EXPECT_EQ(status(centre), UserNotificationAuthorizationStatus::denied);
}

TEST_F(FreedesktopUserNotificationsTest, AnAnsweringServerAuthorizesAndShowsNotifications)
{
    startServer();
    FreedesktopUserNotifications centre(m_loop, m_address);
    std::optional<bool> granted;
    centre.requestAuthorization(kAuthorizationAlert | kAuthorizationSound, [&](bool g, const auto &) { granted = g; });
    ASSERT_TRUE(spinUntil([&] { return granted.has_value(); }));
    EXPECT_TRUE(*granted);
    EXPECT_EQ(status(centre), UserNotificationAuthorizationStatus::authorized);

    bool added = false;
    std::optional<QString> error;
    centre.add({QStringLiteral("id"), QStringLiteral("App Dorved"), QStringLiteral("Slack was closed"), false},
               [&](const std::optional<QString> &e) {
                   error = e;
                   added = true;
               });
    ASSERT_TRUE(spinUntil([&] { return added; }));
    // The message is evaluated only when the check fails, so error is dereferenced only when it
    // holds a value.
    EXPECT_FALSE(error) << error->toStdString();
    EXPECT_EQ(m_fake.summaries, QStringList{QStringLiteral("App Dorved")});
}

} // namespace

#include "FreedesktopUserNotificationsTest.moc"

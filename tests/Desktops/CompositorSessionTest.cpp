// The session service and the screens on real headless compositors: sway (wlroots protocols)
// and weston (none of them).

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Session/DesktopSession.h"
#include "Platform/Session/SessionFeatures.h"
#include "Support/TestSupport.h"
#include "Views/DorvColor/DorvColorSettingsView.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A headless compositor in a runtime folder of its own, ended when this goes.
class HeadlessCompositor {
public:
    // `arguments` start with the program; as root a program that refuses root runs as nobody.
    HeadlessCompositor(QStringList arguments, bool asNobody, QProcessEnvironment environment)
    {
        m_runtime = m_folder.path() + QStringLiteral("/runtime");
        QDir().mkpath(m_runtime);
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (asNobody && ::geteuid() == 0) {
            if (::chown(QFile::encodeName(m_folder.path()).constData(), 65534, 65534) != 0 ||
                ::chown(QFile::encodeName(m_runtime).constData(), 65534, 65534) != 0)
                return;
            arguments = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                    QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                        arguments;
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(arguments.takeFirst(), arguments);
    }
    ~HeadlessCompositor()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30'000))
            m_process.kill();
        m_process.waitForFinished(30'000);
    }
    QString folder() const { return m_folder.path(); }
    // The compositor's socket once it answers; empty when it ended or never answered.
    QString waitForSocket()
    {
        QString socket;
        eventually([this, &socket] {
            if (m_process.state() == QProcess::NotRunning)
                return true;
            for (const QString &name : QDir(m_runtime).entryList({QStringLiteral("wayland-*")}, QDir::System)) {
                if (name.endsWith(QLatin1String(".lock")))
                    continue;
                if (LinuxDesktopSession::waylandGlobals(m_runtime + QLatin1Char('/') + name, {})) {
                    socket = m_runtime + QLatin1Char('/') + name;
                    return true;
                }
            }
            return false;
        });
        return socket;
    }
    QString output()
    {
        m_process.waitForReadyRead(100);
        return QString::fromLocal8Bit(m_process.readAll().right(3000));
    }

private:
    QTemporaryDir m_folder;
    QString m_runtime;
    QProcess m_process;
};

SessionDescription probeCompositor(const QString &socket)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return LinuxDesktopSession(environment).description();
}

// What the screens show on this session: each feature says why it cannot work, grayscale never
// reads "Active" even when asked to turn on.
void expectScreensSayNotAvailable(const SessionDescription &session)
{
    for (const SessionFeature feature :
         {SessionFeature::grayscale, SessionFeature::inputLock, SessionFeature::screenShareMasks,
          SessionFeature::frontmostApp, SessionFeature::scrollTrigger, SessionFeature::breakOverlay,
          SessionFeature::fullScreenWindowProbe})
        EXPECT_FALSE(sessionLimitation(session, feature).isEmpty()) << int(feature);
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedDisplayTransferTables displays;
    SimulatedColorFilter filter;
    DorvColorManager manager{{preferences, clock, loop, nullptr, displays, filter}};
    DorvColorSettingsView view{manager, clock};
    view.setSession(session);
    manager.setGrayscale(true);
    EXPECT_EQ(view.badgeText(), QStringLiteral("Not available"));
    EXPECT_FALSE(view.isGrayscale());
}

} // namespace

TEST(SwaySession, TheSessionServiceReportsTheWlrootsProtocols)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
        GTEST_SKIP() << "sway is not installed";
    QTemporaryDir configFolder;
    const QString config = configFolder.path() + QStringLiteral("/config");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("xwayland disable\noutput HEADLESS-1 resolution 800x600\n");
    file.close();
    QFile::setPermissions(configFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    HeadlessCompositor sway({QStringLiteral("sway"), QStringLiteral("-c"), config}, true, environment);
    const QString socket = sway.waitForSocket();
    ASSERT_FALSE(socket.isEmpty()) << sway.output().toStdString();

    const SessionDescription session = probeCompositor(socket);
    EXPECT_EQ(session.kind, SessionDescription::Kind::wayland);
    EXPECT_FALSE(session.hasXWayland);
    for (const QString &protocol : {WaylandProtocol::gammaControl, WaylandProtocol::foreignToplevel,
                                    WaylandProtocol::layerShell, QStringLiteral("wl_compositor")})
        EXPECT_TRUE(session.offers(protocol)) << protocol.toStdString();
    EXPECT_EQ(session.qtPlatform(), QByteArray("wayland"));
    expectScreensSayNotAvailable(session);
}

TEST(WestonSession, NoWlrootsProtocolsAndEveryScreenSaysSo)
{
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        GTEST_SKIP() << "weston is not installed";
    HeadlessCompositor weston({QStringLiteral("weston"), QStringLiteral("--backend=headless-backend.so"),
                               QStringLiteral("--socket=wayland-dorv-test"), QStringLiteral("--idle-time=0")},
                              false, QProcessEnvironment::systemEnvironment());
    const QString socket = weston.waitForSocket();
    ASSERT_FALSE(socket.isEmpty()) << weston.output().toStdString();

    const SessionDescription session = probeCompositor(socket);
    EXPECT_EQ(session.kind, SessionDescription::Kind::wayland);
    EXPECT_TRUE(session.offers(QStringLiteral("wl_compositor")));
    for (const QString &protocol :
         {WaylandProtocol::gammaControl, WaylandProtocol::foreignToplevel, WaylandProtocol::layerShell})
        EXPECT_FALSE(session.offers(protocol)) << protocol.toStdString();
    expectScreensSayNotAvailable(session);
}

// The session service and the screens on real headless compositors: sway (wlroots protocols)
// and weston (none of them).

#include "Core/Managers/DorvColor/DorvColorManager.h"
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/DorvOutput/DorvOutputManager.h"
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/DorvScreen/SmartPauseProbe.h"
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Enforcement/AppDorver.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Models/JsonCoding.h"
#include "Core/Models/UserModel.h"
#include "Core/Models/DorvColorSchedule.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DesktopEntries.h"
#include "Platform/Desktop/DisplayTransferTables.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Desktop/LayerShellOverlay.h"
#include "Platform/Desktop/PrivacyDatabase.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/WaylandIdleTime.h"
#include "Platform/Desktop/WaylandToplevels.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Media/ScreenCasts.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Session/DesktopSession.h"
#include "Platform/Session/SessionFeatures.h"
#include "App/ProgramProcess.h"
#include "Support/PrivatePipeWire.h"
#include "Support/TestSupport.h"
#include "Views/DorvColor/DorvColorSettingsView.h"
#include "Views/DorvQml.h"
#include "Views/App/DorvMacApp.h"
#include "Views/DorvScreen/DorvScreenSettingsViewModel.h"
#include "Views/DorvScreen/LayerShellBreakOverlay.h"
#include "Views/Home/MacMainViewModel.h"
#include "Views/Support/QuickInspector.h"
#include "Views/DorvSharing/DorvSharingSettingsViewModel.h"
#include "Views/OnboardingFakes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

using namespace std::chrono_literals;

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
    QString runtime() const { return m_runtime; }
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

// A session bus of the test's own with its socket in `folder`, which every user may use (sway's
// bar runs as nobody, Dorv as the test's user). Ended when this goes.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QString &folder)
    {
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(folder)
                       .toUtf8());
        file.close();
        m_process.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                        QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_process.waitForStarted() && eventually([&] {
                m_process.waitForReadyRead(100);
                return m_process.canReadLine() || m_process.state() == QProcess::NotRunning;
            }))
            m_address = QString::fromUtf8(m_process.readLine().trimmed());
    }
    ~PrivateSessionBus()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30'000))
            m_process.kill();
        m_process.waitForFinished(30'000);
    }
    // Empty when the bus did not start.
    QString address() const { return m_address; }

private:
    QProcess m_process;
    QString m_address;
};

SessionDescription probeCompositor(const QString &socket)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return LinuxDesktopSession(environment).description();
}

// What the screens show on this session: each feature but the `offered` ones says why it cannot
// work, grayscale never reads "Active" even when asked to turn on.
void expectScreensSayNotAvailable(const SessionDescription &session, const QList<SessionFeature> &offered = {})
{
    for (const SessionFeature feature :
         {SessionFeature::grayscale, SessionFeature::inputLock, SessionFeature::screenShareMasks,
          SessionFeature::frontmostApp, SessionFeature::scrollTrigger, SessionFeature::breakOverlay,
          SessionFeature::fullScreenWindowProbe, SessionFeature::screenRecordingProbe, SessionFeature::awayDetection})
        EXPECT_EQ(sessionLimitation(session, feature).isEmpty(), offered.contains(feature)) << int(feature);
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedDisplayTransferTables displays;
    displays.addDisplay(1, TransferTable::identity(256));
    SimulatedColorFilter filter;
    const SimulatedDesktopSession desktop{session};
    DorvColorManager manager{{preferences, clock, loop, nullptr, displays, filter, &desktop}};
    DorvColorSettingsView view{manager, clock};
    view.setSession(session);
    manager.setGrayscale(true);
    EXPECT_EQ(view.badgeText(), QStringLiteral("Not available"));
    EXPECT_FALSE(view.isGrayscale());
    // Every path that turns the features on refuses: the switch and the tray (the manager), the
    // schedule in its window, the lock's start.
    EXPECT_FALSE(manager.isGrayscale());
    DorvColorSchedule allDay = manager.schedule();
    allDay.isEnabled = true;
    allDay.startTime = clock.now().addSecs(-60);
    allDay.endTime = clock.now().addSecs(-120);
    ASSERT_TRUE(allDay.isActive(clock.now(), Calendar::current(clock)));
    manager.setSchedule(allDay);
    loop.advance(DorvColorManager::scheduleCheckInterval);
    EXPECT_FALSE(manager.isGrayscale());
    EXPECT_FALSE(manager.isScheduleActive());
    EXPECT_EQ(displays.writeCount(), 0);
    EXPECT_EQ(manager.sessionLimitation(), sessionLimitation(session, SessionFeature::grayscale));
    SimulatedAccessibilityTrust trust{true};
    AccessibilityManager accessibility{trust};
    accessibility.refresh();
    SimulatedEventTap tap;
    DorvInputManager input{{preferences, clock, loop, tap, &accessibility, &desktop}};
    input.startDorving();
    EXPECT_FALSE(input.isDorving());
    EXPECT_FALSE(tap.isInstalled());
    EXPECT_EQ(input.sessionLimitation(), sessionLimitation(session, SessionFeature::inputLock));

    // Onboarding promises only what this desktop does, and says what it cannot: of sharing, that
    // it is seen but masks are not shown, as the sharing tab says.
    OnboardingRig onboarding;
    onboarding.session = session;
    onboarding.accessibility.trusted = true;
    const auto presenter = onboarding.makePresenter();
    onboarding.settle();
    QStringList unavailable;
    QStringList notReady;
    const std::pair<const char *, SessionFeature> promised[] = {{"Dorv Screen", SessionFeature::breakOverlay},
                                                                {"Dorv Sharing", SessionFeature::screenShareMasks},
                                                                {"Dorv Color", SessionFeature::grayscale},
                                                                {"Dorv Input", SessionFeature::inputLock}};
    for (const auto &[title, feature] : promised) {
        if (!offered.contains(feature)) {
            unavailable << QString::fromLatin1(title);
            notReady << (feature == SessionFeature::screenShareMasks
                             ? QStringLiteral("Dorv Sharing sees when your screen is shared but cannot mask apps on "
                                              "this desktop")
                             : QString::fromLatin1(title) + QStringLiteral(" does not work on this desktop"));
        }
    }
    EXPECT_EQ(presenter->unavailableFeatures(), unavailable);
    EXPECT_EQ(presenter->featureLimitation(QStringLiteral("dorv_input")),
              sessionLimitation(session, SessionFeature::inputLock));
    EXPECT_EQ(presenter->accessibilityState(), MacOnboarding::granted);
    QStringList summary;
    for (const SummaryRowModel &row : MacOnboardingPages::summaryRows(MacOnboarding::granted, MacOnboarding::granted,
                                                                      MacOnboarding::granted, unavailable))
        summary << row.label;
    EXPECT_EQ(summary, QStringList({QStringLiteral("Session alerts enabled"),
                                    QStringLiteral("Website dorving ready in your browser")}) +
                           notReady);
}

} // namespace

namespace {

// One headless sway for all of the entry's cases, without XWayland, with the user's session bus
// and swaybar with its tray, hidden until a case shows it.
class SwaySession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
            return;
        configFolder = new QTemporaryDir;
        const QString config = configFolder->path() + QStringLiteral("/config");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("xwayland disable\noutput HEADLESS-1 resolution 800x600\n"
                   "bar {\n    mode invisible\n    tray_output *\n}\n");
        file.close();
        QFile::setPermissions(configFolder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        sessionBus = new PrivateSessionBus(configFolder->path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus->address());
        environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        sway = new HeadlessCompositor({QStringLiteral("sway"), QStringLiteral("-c"), config}, true, environment);
        socket = sway->waitForSocket();
        if (socket.isEmpty())
            startFailure = sway->output();
    }
    static void TearDownTestSuite()
    {
        delete sway;
        sway = nullptr;
        delete sessionBus;
        sessionBus = nullptr;
        delete configFolder;
        configFolder = nullptr;
    }
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
            GTEST_SKIP() << "sway is not installed";
        ASSERT_FALSE(socket.isEmpty()) << startFailure.toStdString();
    }
    void TearDown() override
    {
        for (auto &child : children) {
            child->kill();
            child->waitForFinished();
        }
        children.clear();
        // The next case starts on a desktop without windows.
        if (!socket.isEmpty()) {
            const WaylandToplevels windows(socket);
            EXPECT_TRUE(eventually([&] { return windows.toplevels().isEmpty(); }));
        }
    }

    // A native Wayland window with this app id, in a process of its own.
    QProcess &openWindow(const QString &appId, const QString &title, QProcessEnvironment environment = {})
    {
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        children.push_back(std::make_unique<QProcess>());
        QProcess &child = *children.back();
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Launched from an entry: the launcher gives the program its own number beside it.
        if (environment.contains(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE")))
            child.start(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec \"$0\" \"$@\""),
                         QStringLiteral(DORV_WAYLAND_WINDOW_CHILD), appId, title});
        else
            child.start(QStringLiteral(DORV_WAYLAND_WINDOW_CHILD), {appId, title});
        EXPECT_TRUE(child.waitForStarted());
        return child;
    }
    // Runs a sway command on the windows the criteria pick, through sway's own control socket.
    static bool swayCommand(const QString &command) { return swayMessage({command}).has_value(); }
    // swaymsg's answer, or none when it failed.
    static std::optional<QByteArray> swayMessage(const QStringList &arguments)
    {
        const QStringList sockets = QDir(sway->runtime()).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        if (sockets.isEmpty())
            return std::nullopt;
        QProcess swaymsg;
        swaymsg.start(QStringLiteral("swaymsg"),
                      QStringList{QStringLiteral("-s"), sway->runtime() + QLatin1Char('/') + sockets.first()} +
                          arguments);
        if (!swaymsg.waitForFinished(60'000) || swaymsg.exitCode() != 0)
            return std::nullopt;
        return swaymsg.readAllStandardOutput();
    }
    // wtype typing on a virtual keyboard of its own, which goes when the typing ends.
    static std::unique_ptr<QProcess> type(const QStringList &arguments)
    {
        auto keyboard = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), sway->runtime());
        keyboard->setProcessEnvironment(environment);
        keyboard->start(QStringLiteral("wtype"), arguments);
        return keyboard;
    }
    static QStringList outputNames()
    {
        QStringList names;
        const auto answer = swayMessage({QStringLiteral("-t"), QStringLiteral("get_outputs"), QStringLiteral("-r")});
        for (const QJsonValue &output : QJsonDocument::fromJson(answer.value_or(QByteArray())).array())
            names << output.toObject().value(QStringLiteral("name")).toString();
        return names;
    }
    // What the output shows now, as grim takes it through the compositor.
    QImage grab(const QString &output)
    {
        const QString file = dataFolder.filePath(QStringLiteral("grab.png"));
        QFile::remove(file);
        QProcess grim;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), sway->runtime());
        grim.setProcessEnvironment(environment);
        grim.start(QStringLiteral("grim"), {QStringLiteral("-o"), output, file});
        if (!grim.waitForFinished(60'000) || grim.exitCode() != 0)
            return {};
        return QImage(file);
    }
    // Desktop entries of the test's own: none names the test app's program, so only the app ids
    // can name them, by entry id or by StartupWMClass.
    std::shared_ptr<const ApplicationIdentity> fixtureIdentity()
    {
        const QString applications = dataFolder.path() + QStringLiteral("/applications");
        QDir().mkpath(applications);
        const struct {
            const char *id;
            const char *body;
        } entries[] = {
            {"org.dorv.Notes", "Name=Notes\nExec=/opt/dorv-notes\n"},
            {"dorv-sketch", "Name=Sketch\nExec=/opt/dorv-sketch\nStartupWMClass=DorvSketch\n"},
            {"dorv-launched", "Name=Launched\nExec=/opt/dorv-launched\n"},
        };
        for (const auto &entry : entries) {
            QFile file(applications + QLatin1Char('/') + QLatin1String(entry.id) + QStringLiteral(".desktop"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("[Desktop Entry]\nType=Application\n") + entry.body);
        }
        return std::make_shared<const ApplicationIdentity>(
            QStringLiteral("/proc"), std::make_shared<const DesktopEntries>(QStringList{dataFolder.path()}));
    }
    QString launchedEntryFile() const
    {
        return dataFolder.path() + QStringLiteral("/applications/dorv-launched.desktop");
    }

    static inline QTemporaryDir *configFolder = nullptr;
    static inline PrivateSessionBus *sessionBus = nullptr;
    static inline HeadlessCompositor *sway = nullptr;
    static inline QString socket;
    static inline QString startFailure;
    QTemporaryDir dataFolder;
    std::vector<std::unique_ptr<QProcess>> children;
};

std::optional<QString> frontmostId(const Workspace &workspace)
{
    const auto front = workspace.frontmostApplication();
    return front ? front->bundleIdentifier : std::nullopt;
}

} // namespace

TEST_F(SwaySession, TheSessionServiceReportsTheWlrootsProtocols)
{
    const SessionDescription session = probeCompositor(socket);
    EXPECT_EQ(session.kind, SessionDescription::Kind::wayland);
    EXPECT_FALSE(session.hasXWayland);
    for (const QString &protocol : {WaylandProtocol::gammaControl, WaylandProtocol::foreignToplevel,
                                    WaylandProtocol::layerShell, WaylandProtocol::kdeIdle, QStringLiteral("wl_compositor")})
        EXPECT_TRUE(session.offers(protocol)) << protocol.toStdString();
    EXPECT_EQ(session.qtPlatform(), QByteArray("wayland"));
    expectScreensSayNotAvailable(session, {SessionFeature::frontmostApp, SessionFeature::fullScreenWindowProbe,
                                           SessionFeature::breakOverlay, SessionFeature::awayDetection});
}

// The window list let go by its own watcher, on the connection's thread, as a window opens: it
// ends there without waiting for itself, and its thread ends too.
TEST_F(SwaySession, TheWindowListLetGoByItsWatcherOnItsOwnThreadEndsWithItsThread)
{
    const int threadsBefore = threadCount();
    auto windows = std::make_shared<WaylandToplevels>(socket);
    ASSERT_TRUE(windows->isAvailable());
    std::shared_ptr<WaylandToplevels> owner = windows;
    std::promise<void> handedOver;
    std::shared_future<void> handed = handedOver.get_future().share();
    std::once_flag once;
    std::atomic<bool> released{false};
    windows->watch([&, handed] {
        std::call_once(once, [&] {
            handed.wait();
            owner.reset();
            released = true;
        });
    });
    windows.reset();
    handedOver.set_value();
    openWindow(QStringLiteral("org.example.Watched"), QStringLiteral("Watched"));
    ASSERT_TRUE(eventually([&] { return released.load(); }, 60s)) << "the watcher was never told";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }, 60s))
        << threadCount() << " threads, " << threadsBefore << " before";
}

TEST_F(SwaySession, TheActivatedNativeWindowNamesTheAppInFront)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), fixtureIdentity());
    const auto toplevels = std::make_shared<WaylandToplevels>(socket);
    ASSERT_TRUE(toplevels->isAvailable());
    workspace.setToplevels(toplevels);
    QList<std::optional<QString>> activations;
    workspace.addObserver(
        Workspace::Event::DidActivateApplication,
        [&](const std::optional<RunningApplication> &application) { activations << application->bundleIdentifier; });

    const auto activated = [&](const char *id, qsizetype count) {
        return loop.waitUntil([&] { return activations.size() == count; }, 60s) &&
               activations.last() == QString::fromLatin1(id);
    };
    // A window opens in front. Its app id names the entry of that id, or the one whose
    // StartupWMClass it is; no process is known for either.
    openWindow(QStringLiteral("org.dorv.Notes"), QStringLiteral("Shopping list"));
    ASSERT_TRUE(activated("org.dorv.Notes", 1)) << activations.size();
    const auto notes = workspace.frontmostApplication();
    ASSERT_TRUE(notes.has_value());
    EXPECT_EQ(notes->bundleIdentifier, QStringLiteral("org.dorv.Notes"));
    EXPECT_EQ(notes->processIdentifier, 0);
    EXPECT_EQ(notes->localizedName, QStringLiteral("Notes"));
    openWindow(QStringLiteral("DorvSketch"), QStringLiteral("Untitled"));
    ASSERT_TRUE(activated("dorv-sketch", 2));
    // A process its launcher named is the application's process.
    QProcessEnvironment launched;
    launched.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), launchedEntryFile());
    const qint64 launchedPid =
        openWindow(QStringLiteral("dorv-launched"), QStringLiteral("Launched"), launched).processId();
    ASSERT_TRUE(activated("dorv-launched", 3));
    EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, launchedPid);

    // Brought to the front again by the compositor.
    ASSERT_TRUE(swayCommand(QStringLiteral("[app_id=\"org.dorv.Notes\"] focus")));
    ASSERT_TRUE(activated("org.dorv.Notes", 4));
    EXPECT_EQ(frontmostId(workspace), QStringLiteral("org.dorv.Notes"));
    QStringList titles;
    for (const WaylandToplevel &window : toplevels->toplevels())
        titles << window.title;
    titles.sort();
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Launched"), QStringLiteral("Shopping list"), QStringLiteral("Untitled")}));
}

TEST_F(SwaySession, ABlockedAppKnownOnlyByItsWindowIsClosedWhenItComesToTheFront)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), fixtureIdentity());
    const auto toplevels = std::make_shared<WaylandToplevels>(socket);
    workspace.setToplevels(toplevels);
    RecordingUserNotifications notifications;
    AppDorver blocker(workspace, notifications, loop);
    blocker.start({QStringLiteral("org.dorv.Notes")});

    openWindow(QStringLiteral("DorvSketch"), QStringLiteral("Untitled"));
    // In front before the blocked app opens: two windows mapped at once may leave the first in
    // front without the second ever having been there.
    ASSERT_TRUE(eventually([&] {
        const auto windows = toplevels->toplevels();
        return std::any_of(windows.cbegin(), windows.cend(), [](const WaylandToplevel &window) {
            return window.appId == QLatin1String("DorvSketch") && window.activated;
        });
    }));
    QProcess &blocked = openWindow(QStringLiteral("org.dorv.Notes"), QStringLiteral("Shopping list"));
    ASSERT_TRUE(loop.waitUntil([&] { return !notifications.delivered().empty(); }, 60s));
    EXPECT_EQ(notifications.delivered().front().body, QStringLiteral("Notes is dorved during this session"));
    // Its window was asked to close, as its close button would: the app ended on its own.
    ASSERT_TRUE(blocked.waitForFinished(120'000));
    EXPECT_EQ(blocked.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(blocked.exitCode(), 0);
    const auto listed = [&](const QString &appId) {
        const auto windows = toplevels->toplevels();
        return std::any_of(windows.cbegin(), windows.cend(),
                           [&](const WaylandToplevel &window) { return window.appId == appId; });
    };
    ASSERT_TRUE(eventually([&] { return !listed(QStringLiteral("org.dorv.Notes")); }));
    EXPECT_TRUE(listed(QStringLiteral("DorvSketch")));
    blocker.stop();
}

TEST_F(SwaySession, TheActiveWindowPutFullScreenIsTheOneSmartPauseSeesFillTheScreen)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), fixtureIdentity());
    const auto toplevels = std::make_shared<WaylandToplevels>(socket);
    workspace.setToplevels(toplevels);
    // No X11 screen here: only the compositor's window list can answer.
    SimulatedWindowList noScreen;
    noScreen.setMainScreenFrame(std::nullopt);
    const SmartPauseProbe probe({&workspace, &noScreen, nullptr, nullptr, nullptr, nullptr});
    const auto fullScreenName = [&] {
        const auto app = workspace.fullScreenApplication();
        return app ? app->localizedName : std::nullopt;
    };

    // Known only by its app id, which names it: a game's word in it counts.
    openWindow(QStringLiteral("DorvGame"), QStringLiteral("Level 1"));
    ASSERT_TRUE(eventually([&] {
        const auto front = workspace.frontmostApplication();
        return front && front->localizedName == QStringLiteral("DorvGame");
    }));
    EXPECT_FALSE(probe.hasFullScreenWindow());
    ASSERT_TRUE(swayCommand(QStringLiteral("[app_id=\"DorvGame\"] fullscreen enable")));
    ASSERT_TRUE(eventually([&] { return fullScreenName() == QStringLiteral("DorvGame"); }));
    EXPECT_TRUE(probe.hasFullScreenWindow());
    EXPECT_TRUE(probe.isGameFullScreen());

    ASSERT_TRUE(swayCommand(QStringLiteral("[app_id=\"DorvGame\"] fullscreen disable")));
    ASSERT_TRUE(eventually([&] { return !fullScreenName().has_value(); }));
    EXPECT_FALSE(probe.isGameFullScreen());
    EXPECT_FALSE(probe.hasFullScreenWindow());
}

namespace {

// Environment variables set, or unset where no value is given, until this goes.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char *, std::optional<QString>>> values)
    {
        for (const auto &[name, value] : values) {
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            if (value)
                qputenv(name, value->toLocal8Bit());
            else
                qunsetenv(name);
        }
    }
    ~ScopedEnvironment()
    {
        for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved) {
            if (saved->second)
                qputenv(saved->first, *saved->second);
            else
                qunsetenv(saved->first);
        }
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace

TEST_F(SwaySession, AScreenCastMakesDorvSharingSayTheScreenIsSharedUntilItEnds)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty())
        GTEST_SKIP() << "gst-launch-1.0 is not installed";
    PrivatePipeWire server(QStringLiteral(DORV_TEST_PIPEWIRE_SCRIPT), dataFolder.filePath(QStringLiteral("pipewire")));
    if (server.isMissing())
        GTEST_SKIP() << server.problem().toStdString();
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    // Dorv as it runs on this sway: its socket, no X display, and the test's PipeWire as the
    // user's media server.
    const ScopedEnvironment environment{{"WAYLAND_DISPLAY", socket},
                                        {"XDG_SESSION_TYPE", QStringLiteral("wayland")},
                                        {"DISPLAY", std::nullopt},
                                        {"PIPEWIRE_RUNTIME_DIR", server.runtimeDirectory()},
                                        {"PIPEWIRE_REMOTE", std::nullopt},
                                        {"PULSE_SERVER", server.pulseServer()}};
    const LinuxDesktopSession desktop;
    const SessionDescription session = desktop.description();
    ASSERT_EQ(session.kind, SessionDescription::Kind::wayland);

    // The manager on the platform services the program gives it here; no X11 window list and no
    // masks on a desktop without XWayland. Accessibility is granted; what keeps masking off is
    // this desktop, and the log says so.
    SystemClock clock;
    QtMainLoop loop;
    MemoryPreferences preferences;
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), fixtureIdentity());
    workspace.setToplevels(std::make_shared<WaylandToplevels>(socket));
    PipeWireScreenCasts casts;
    PulseAudioSystem audio;
    LinuxScreenCaptureAccess screenCapture;
    SimulatedAutomationConsent consent;
    ManualSerialQueue utilityQueue;
    SimulatedPrivacyDatabase privacy;
    RecordingUserNotifications notifications;
    NotificationCenter appNotifications;
    MacPermissionsManager permissions(workspace, consent, loop, utilityQueue, screenCapture, privacy, notifications,
                                      preferences, appNotifications);
    ASSERT_FALSE(permissions.screenRecordingGranted());
    SimulatedAccessibilityTrust trust{true};
    AccessibilityManager accessibility{trust};
    accessibility.refresh();
    DorvSharingServices services;
    services.preferences = &preferences;
    services.mainLoop = &loop;
    services.clock = &clock;
    services.workspace = &workspace;
    services.audio = &audio;
    services.userNotifications = &notifications;
    services.permissions = &permissions;
    services.accessibility = &accessibility;
    services.screenCasts = &casts;
    services.session = &desktop;
    DorvSharingManager manager(services);
    const QString why = manager.sessionLimitation();
    ASSERT_FALSE(why.isEmpty());
    ConsoleRecorder console;

    // The Sharing page over it, as the program makes it.
    DorvSharingSettingsViewModel::Services pageServices;
    pageServices.manager = &manager;
    pageServices.permissions = &permissions;
    pageServices.accessibility = &accessibility;
    pageServices.workspace = &workspace;
    pageServices.preflightScreenCapture = [&screenCapture] { return screenCapture.preflight(); };
    pageServices.session = session;
    DorvSharingSettingsViewModel model(pageServices);
    QQmlEngine engine;
    registerDorvQml(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Dorv\nDorvSharingSettingsView { width: 800; height: 900 }",
                      QUrl(QStringLiteral("qrc:/test/SharingOnSway.qml")));
    const std::unique_ptr<QObject> page(
        component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    // The page's detection line and its "SHARING" badge, read as they stand once the loop ran.
    const auto pageSays = [&](const QString &line, bool badge) {
        QCoreApplication::processEvents();
        const auto *detection = page->findChild<QObject *>(QStringLiteral("dorvSharing.detectionLine"));
        const auto *sharing = page->findChild<QQuickItem *>(QStringLiteral("dorvSharing.sharingBadge"));
        return detection && sharing && detection->property("text").toString() == line &&
               sharing->isVisible() == badge;
    };
    const QString shared = QStringLiteral("Screen sharing detected");
    const QString notShared = QStringLiteral("No screen sharing detected");

    // Detection starts after the start-up wait, with the screen casts and microphones to watch.
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return manager.isDetectionRunning();
    }));
    EXPECT_TRUE(model.canDetectSharing());
    EXPECT_TRUE(model.autoDetectSharing());
    EXPECT_FALSE(model.sessionLimitation().isEmpty());
    // The switch that would start masks is off and disabled here, and says why.
    EXPECT_FALSE(model.canAutoMask());
    const auto *autoDetect = page->findChild<QQuickItem *>(QStringLiteral("dorvSharing.autoDetect"));
    ASSERT_TRUE(autoDetect);
    EXPECT_FALSE(autoDetect->property("checked").toBool());
    EXPECT_FALSE(autoDetect->isEnabled());
    EXPECT_EQ(model.autoDetectSubtitle(),
              QStringLiteral("Dorv sees when your screen is shared but cannot mask apps on this desktop"));
    EXPECT_TRUE(pageSays(notShared, false));
    EXPECT_FALSE(manager.isScreenSharingDetected());

    // A screen cast as a portal makes it, by another process.
    QProcess cast;
    cast.setProcessEnvironment(server.clientEnvironment(QProcessEnvironment::systemEnvironment()));
    cast.setProcessChannelMode(QProcess::MergedChannels);
    cast.start(QStringLiteral("gst-launch-1.0"),
               {QStringLiteral("videotestsrc"), QStringLiteral("is-live=true"), QStringLiteral("!"),
                QStringLiteral("pipewiresink"), QStringLiteral("mode=provide"),
                QStringLiteral("stream-properties=props,media.role=Screen")});
    ASSERT_TRUE(cast.waitForStarted());
    EXPECT_TRUE(eventually([&] {
        const auto seen = casts.activeScreenCasts();
        return std::any_of(seen.cbegin(), seen.cend(),
                           [&](const ScreenCast &c) { return c.processId == cast.processId(); });
    })) << cast.readAll().toStdString();
    EXPECT_TRUE(eventually([&] { return pageSays(shared, true); }));
    EXPECT_TRUE(manager.isScreenSharingDetected());
    EXPECT_TRUE(model.isScreenSharingDetected());
    // No masks on this desktop, and the log says that, not that a consent is missing.
    EXPECT_FALSE(manager.isMasking());
    EXPECT_TRUE(console.contains(QStringLiteral("DorvSharing: Screen sharing started - not masking: ") + why));
    EXPECT_FALSE(console.containsSubstring(QStringLiteral("permission missing")));

    // The cast ends: once the grace period is over, the page says so.
    cast.terminate();
    ASSERT_TRUE(cast.waitForFinished(60'000));
    EXPECT_TRUE(eventually([&] { return casts.activeScreenCasts().empty(); }));
    EXPECT_TRUE(eventually([&] { return pageSays(notShared, false); }));
    EXPECT_FALSE(manager.isScreenSharingDetected());
    EXPECT_FALSE(manager.isMasking());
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
         {WaylandProtocol::gammaControl, WaylandProtocol::foreignToplevel, WaylandProtocol::layerShell,
          WaylandProtocol::kdeIdle, WaylandProtocol::idleNotifier})
        EXPECT_FALSE(session.offers(protocol)) << protocol.toStdString();
    expectScreensSayNotAvailable(session);
    // Nothing tells the idle time: stepping away is never taken for granted.
    SimulatedClock clock;
    const WaylandIdleTime idle(clock, socket);
    EXPECT_EQ(idle.source(), WaylandIdleTime::Source::none);
    EXPECT_FALSE(idle.secondsSinceLastInput().has_value());
}

namespace {

// Halfway down at the left edge the break panel is its plain shade, with no text over it.
QPoint shadeSample(const QSize &size)
{
    return QPoint(10, size.height() / 2);
}

// The panel painted over a desktop of this colour, at the sample.
QColor coveredColour(const QSize &size, const QColor &desktop)
{
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(desktop);
    QPainter painter(&expected);
    BreakPanelPainter::paint(painter, size, BreakPanelTexts{});
    painter.end();
    return expected.pixelColor(shadeSample(size));
}

bool sameColour(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

// An eye-break manager whose breaks are layer surfaces on the sway of the test.
struct BreakOnSway {
    explicit BreakOnSway(const QString &socket)
        : surfaces(std::make_shared<LinuxLayerShellOverlay>(socket)), manager(services())
    {
    }

    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    std::shared_ptr<LinuxLayerShellOverlay> surfaces;
    DorvScreenManager manager;

private:
    DorvScreenServices services()
    {
        DorvScreenServices services;
        services.preferences = &preferences;
        services.mainLoop = &loop;
        services.clock = &clock;
        services.makeOverlay = [this](DorvScreenManager &breaks) {
            return std::make_unique<LayerShellBreakOverlay>(breaks, clock, surfaces);
        };
        return services;
    }
};

} // namespace

TEST_F(SwaySession, TheBreakSurfacesCoverEachOutputAttachedBeforeOrDuringTheBreakUntilItEnds)
{
    if (QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty())
        GTEST_SKIP() << "grim is not installed";
    const auto settle = [](const std::function<bool()> &condition) {
        return eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    };
    const QString first = QStringLiteral("HEADLESS-1");
    const QImage bare = grab(first);
    ASSERT_FALSE(bare.isNull());
    const QColor desktop = bare.pixelColor(shadeSample(bare.size()));
    const QColor covered = coveredColour(bare.size(), desktop);
    ASSERT_FALSE(sameColour(covered, desktop)) << "the desktop is as dark as the break";

    BreakOnSway breaks(socket);
    DorvScreenManager &manager = breaks.manager;
    manager.triggerBreakNow();
    ASSERT_EQ(manager.overlayWindow()->panelCount(), 1);
    EXPECT_TRUE(settle([&] { return sameColour(grab(first).pixelColor(shadeSample(bare.size())), covered); }))
        << grab(first).pixelColor(shadeSample(bare.size())).name().toStdString();

    // An output attached during the break is covered too.
    ASSERT_TRUE(swayCommand(QStringLiteral("create_output")));
    ASSERT_TRUE(settle([&] { return outputNames().size() == 2; }));
    const QString second = outputNames().at(outputNames().at(0) == first ? 1 : 0);
    EXPECT_TRUE(settle([&] { return manager.overlayWindow()->panelCount() == 2; }));
    const QImage secondShot = grab(second);
    ASSERT_FALSE(secondShot.isNull());
    const QPoint secondSample = shadeSample(secondShot.size());
    const QColor secondCovered = coveredColour(secondShot.size(), desktop);
    EXPECT_TRUE(settle([&] { return sameColour(grab(second).pixelColor(secondSample), secondCovered); }))
        << grab(second).pixelColor(secondSample).name().toStdString();

    // For people to look at: what each output shows during the break.
    QDir().mkpath(QStringLiteral(DORV_SCREENSHOT_FOLDER));
    for (const QString &output : {first, second})
        grab(output).save(QStringLiteral(DORV_SCREENSHOT_FOLDER "/sway-break-") + output + QStringLiteral(".png"));

    // Skip: both outputs show the desktop again.
    manager.skipBreak();
    EXPECT_EQ(manager.overlayWindow()->panelCount(), 0);
    EXPECT_TRUE(settle([&] {
        return sameColour(grab(first).pixelColor(shadeSample(bare.size())), desktop) &&
               sameColour(grab(second).pixelColor(secondSample), desktop);
    }));
}

TEST_F(SwaySession, EscTwiceOnAKeyboardEndsTheBreakTheSurfacesHold)
{
    if (QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty())
        GTEST_SKIP() << "wtype is not installed";
    const QStringList escTwice{QStringLiteral("-s"),     QStringLiteral("1000"),  QStringLiteral("-k"),
                               QStringLiteral("Escape"), QStringLiteral("-s"),    QStringLiteral("100"),
                               QStringLiteral("-k"),     QStringLiteral("Escape")};
    // The same, typed by a keyboard that is there before the break begins, and that typed a key
    // first (as one that went to the window the break came over): it waits for the break. Its
    // keymap numbers its keys in the order it types them, so its Esc is not the kernel's.
    const QStringList escTwiceLater =
        QStringList{QStringLiteral("-k"), QStringLiteral("Shift_L"), QStringLiteral("-s"), QStringLiteral("3000")} +
        escTwice.mid(2);
    const QStringList otherKey{QStringLiteral("-k"), QStringLiteral("Shift_L")};
    // The seat lists a keyboard device now.
    const auto keyboardListed = [] {
        const auto answer = swayMessage({QStringLiteral("-t"), QStringLiteral("get_inputs"), QStringLiteral("-r")});
        const QJsonArray inputs = QJsonDocument::fromJson(answer.value_or(QByteArray())).array();
        return std::any_of(inputs.begin(), inputs.end(), [](const QJsonValue &input) {
            return input.toObject().value(QStringLiteral("type")).toString() == QLatin1String("keyboard");
        });
    };
    struct Case {
        const char *name;
        // Keyboards that come and go before the break begins, and during it before the one that
        // types Esc twice appears.
        int before;
        int during;
        // An app's window had the focus when the break began (the compositor hands a new keyboard
        // to the focused window).
        bool window;
        // The keyboard that types Esc twice is there before the break begins, and stays.
        bool present;
    };
    for (const Case &c : {Case{"the first keyboard appears during the break", 0, 0, false, false},
                          Case{"a keyboard came and went during the break", 0, 1, false, false},
                          Case{"a keyboard came and went before the break", 1, 0, false, false},
                          Case{"a window had the focus", 0, 0, true, false},
                          Case{"the keyboard was there before the break", 0, 0, false, true},
                          Case{"the keyboard was there before the break, over a window", 0, 0, true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.window) {
            const WaylandToplevels toplevels(socket);
            openWindow(QStringLiteral("org.dorv.Notes"), QStringLiteral("Shopping list"));
            ASSERT_TRUE(eventually([&] {
                const auto windows = toplevels.toplevels();
                return !windows.isEmpty() && windows.first().activated;
            }));
        }
        const auto comeAndGo = [&](int count) {
            for (int i = 0; i < count; ++i) {
                auto keyboard = type(otherKey);
                EXPECT_TRUE(keyboard->waitForFinished(60'000));
                QCoreApplication::processEvents();
            }
        };
        comeAndGo(c.before);
        ASSERT_TRUE(eventually([&] { return !keyboardListed(); }));
        std::unique_ptr<QProcess> keyboard;
        if (c.present) {
            keyboard = type(escTwiceLater);
            ASSERT_TRUE(eventually(keyboardListed));
        }
        BreakOnSway breaks(socket);
        DorvScreenManager &manager = breaks.manager;
        manager.triggerBreakNow();
        ASSERT_GE(manager.overlayWindow()->panelCount(), 1);
        comeAndGo(c.during);

        // The surfaces hold the keyboard, whenever it appeared.
        if (!keyboard)
            keyboard = type(escTwice);
        bool held = false;
        EXPECT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            held = held || breaks.surfaces->holdsKeyboard();
            return !manager.isBreakActive();
        }));
        EXPECT_TRUE(held);
        EXPECT_EQ(manager.overlayWindow()->panelCount(), 0);
        EXPECT_EQ(manager.timeUntilNextBreak(), 1200.0);
        keyboard->waitForFinished(60'000);
    }
}

namespace {

// The tile sway gives a process's window, from sway's tree.
std::optional<QRect> findSwayTile(const QJsonObject &node, qint64 pid)
{
    if (node.value(QStringLiteral("pid")).toInteger() == pid) {
        const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
        const QJsonObject tile = node.value(QStringLiteral("window_rect")).toObject();
        return QRect(rect.value(QStringLiteral("x")).toInt() + tile.value(QStringLiteral("x")).toInt(),
                     rect.value(QStringLiteral("y")).toInt() + tile.value(QStringLiteral("y")).toInt(),
                     tile.value(QStringLiteral("width")).toInt(), tile.value(QStringLiteral("height")).toInt());
    }
    for (const QString &children : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
        for (const QJsonValue &child : node.value(children).toArray()) {
            if (auto found = findSwayTile(child.toObject(), pid))
                return found;
        }
    }
    return std::nullopt;
}

// The program's preferences in this home: past its first run, signed in, and what `more` stores.
void storePastFirstRun(const ProgramHome &home, const std::function<void(Preferences &)> &more = {})
{
    FilePreferences preferences(home.path("config") + QStringLiteral("/dorv/preferences.json"));
    preferences.setBool(DorvMacApp::hasCompletedMacOnboardingKey, true);
    UserModel user;
    user.id = QStringLiteral("sway-user");
    user.name = QStringLiteral("Sam");
    preferences.setData(QStringLiteral("currentUser"), Json::serialize(user.toJson()));
    if (more)
        more(preferences);
    preferences.synchronize();
}

// What the program's inspector says of its main window: its size, the scene rectangles of its
// items by object name, and those of its texts drawn fully opaque (their parents' opacity too);
// and each named item as the inspector describes it (enabled, checked …).
struct ShownWindow {
    QSize size;
    QHash<QString, QRectF> items;
    QHash<QString, QRectF> opaqueTexts;
    QHash<QString, QJsonObject> entries;
};

std::optional<ShownWindow> inspectMainWindow(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(10'000))
        return std::nullopt;
    QByteArray answer;
    while (!answer.endsWith('\n') && (socket.state() == QLocalSocket::ConnectedState || socket.bytesAvailable())) {
        socket.waitForReadyRead(500);
        answer += socket.readAll();
    }
    const QJsonArray windows = QJsonDocument::fromJson(answer).object().value(QStringLiteral("windows")).toArray();
    for (const QJsonValue &value : windows) {
        const QJsonObject window = value.toObject();
        if (window.value(QStringLiteral("objectName")).toString() != QLatin1String("main"))
            continue;
        const QJsonObject geometry = window.value(QStringLiteral("geometry")).toObject();
        ShownWindow shown;
        shown.size = QSize(geometry.value(QStringLiteral("width")).toInt(), geometry.value(QStringLiteral("height")).toInt());
        const QJsonArray items = window.value(QStringLiteral("items")).toArray();
        for (const QJsonValue &item : items) {
            const QJsonObject entry = item.toObject();
            const QJsonObject scene = entry.value(QStringLiteral("scene")).toObject();
            const QRectF rect(scene.value(QStringLiteral("x")).toDouble(), scene.value(QStringLiteral("y")).toDouble(),
                              scene.value(QStringLiteral("width")).toDouble(),
                              scene.value(QStringLiteral("height")).toDouble());
            if (entry.contains(QStringLiteral("objectName"))) {
                shown.items.insert(entry.value(QStringLiteral("objectName")).toString(), rect);
                shown.entries.insert(entry.value(QStringLiteral("objectName")).toString(), entry);
            }
            double opacity = 1;
            bool visible = true;
            for (QJsonObject at = entry; visible;) {
                opacity *= at.value(QStringLiteral("opacity")).toDouble(1);
                visible = at.value(QStringLiteral("visible")).toBool(true);
                const int parent = at.value(QStringLiteral("parent")).toInt(-1);
                if (parent < 0 || parent >= items.size())
                    break;
                at = items.at(parent).toObject();
            }
            if (visible && opacity > 0.99 && entry.contains(QStringLiteral("text")))
                shown.opaqueTexts.insert(entry.value(QStringLiteral("text")).toString(), rect);
        }
        return shown;
    }
    return std::nullopt;
}

// Dorv as a user starts it on the sway at `socket`, in a home of its own, with the inspector
// listening at runtime/inspect; `signedIn` starts it past the first run, on the main window.
std::unique_ptr<Program> startDorvOnSway(ProgramHome &home, bool signedIn, const QString &socket)
{
    if (signedIn)
        storePastFirstRun(home);
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QString::fromLatin1(QuickInspector::socketVariable),
                       home.path("runtime") + QStringLiteral("/inspect"));
    return std::make_unique<Program>(environment, home.path("runtime") + QStringLiteral("/program.log"));
}

} // namespace

// sway tiles windows whatever minimum they ask for: beside a terminal Dorv gets half of a laptop's
// screen, less than its minimum width, and a third of it with one more window. Its window takes
// the tile's size (Qt on Wayland would otherwise hold it at its minimum, and sway crop it), and the
// page within scrolls. The pictures go beside the screenshots.
TEST_F(SwaySession, DorvTiledNarrowerThanItsMinimumTakesItsTileAndScrolls)
{
    if (QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty())
        GTEST_SKIP() << "grim is not installed";
    // A laptop's screen, where the windows open (a case before may have attached another output).
    const QString output = QStringLiteral("HEADLESS-1");
    ASSERT_TRUE(swayCommand(QStringLiteral("output ") + output + QStringLiteral(" mode 1280x800")));
    ASSERT_TRUE(swayCommand(QStringLiteral("focus output ") + output));
    struct Restore {
        QString output;
        ~Restore() { swayCommand(QStringLiteral("output ") + output + QStringLiteral(" mode 800x600")); }
    } restore{output};
    const auto tileOf = [](qint64 pid) {
        const auto tree = swayMessage({QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")});
        return findSwayTile(QJsonDocument::fromJson(tree.value_or(QByteArray())).object(), pid);
    };
    const QString pictures = QStringLiteral(DORV_SCREENSHOT_FOLDER);
    QDir().mkpath(pictures);

    const auto startDorv = [&](ProgramHome &home, bool signedIn) { return startDorvOnSway(home, signedIn, socket); };
    // Its window is a tile `columns` to the row, and the window is as wide as the tile.
    const auto tiled = [&](Program &dorv, ProgramHome &home, int columns, QRect &tile, ShownWindow &shown) {
        return eventually([&] {
            const auto found = tileOf(dorv.pid());
            const auto window = inspectMainWindow(home.path("runtime") + QStringLiteral("/inspect"));
            if (!found || !window)
                return false;
            tile = *found;
            shown = *window;
            return std::abs(tile.width() - 1280 / columns) <= 8 && shown.size == tile.size();
        });
    };
    const auto describe = [](const QRect &tile, const ShownWindow &shown) {
        return QStringLiteral("tile %1x%2, window %3x%4")
            .arg(tile.width())
            .arg(tile.height())
            .arg(shown.size.width())
            .arg(shown.size.height())
            .toStdString();
    };
    // The compositor's picture of the output, and of Dorv's tile alone.
    const auto picture = [&](const QString &name, const QRect &tile) {
        QImage image;
        EXPECT_TRUE(eventually([&] {
            image = grab(output);
            return image.width() == 1280;
        }));
        image.save(pictures + QStringLiteral("/") + name + QStringLiteral("-output.png"));
        image.copy(tile).save(pictures + QStringLiteral("/") + name + QStringLiteral(".png"));
    };

    // Beside a terminal: half the screen, less than the main window's minimum width. The page
    // keeps the width it has at the minimum and scrolls sideways.
    openWindow(QStringLiteral("foot"), QStringLiteral("Terminal"));
    {
        ProgramHome home;
        const auto dorv = startDorv(home, true);
        ASSERT_TRUE(dorv->waitForStarted());
        QRect tile;
        ShownWindow shown;
        ASSERT_TRUE(tiled(*dorv, home, 2, tile, shown)) << describe(tile, shown) << dorv->output().right(2000).toStdString();
        EXPECT_LT(tile.width(), MacMainViewModel::minimumWidth);
        ASSERT_TRUE(eventually([&] {
            const auto window = inspectMainWindow(home.path("runtime") + QStringLiteral("/inspect"));
            return window && window->items.contains(QStringLiteral("macMainView.screen"));
        }));
        shown = *inspectMainWindow(home.path("runtime") + QStringLiteral("/inspect"));
        const QRectF page = shown.items.value(QStringLiteral("macMainView.screen"));
        const QRectF scroller = shown.items.value(QStringLiteral("macMainView.screenScroller"));
        EXPECT_EQ(qRound(page.width()), MacMainViewModel::minimumWidth - 200);
        EXPECT_LT(scroller.right(), page.right());
        EXPECT_LE(qRound(scroller.right()), tile.width());
        picture(QStringLiteral("sway-main-window-half"), tile);

        // One more window: a third of the screen.
        openWindow(QStringLiteral("foot"), QStringLiteral("Another terminal"));
        ASSERT_TRUE(tiled(*dorv, home, 3, tile, shown)) << describe(tile, shown);
        picture(QStringLiteral("sway-main-window-third"), tile);
        dorv->killHard();
    }
    // The first run in a third of the screen.
    {
        ProgramHome home;
        const auto dorv = startDorv(home, false);
        ASSERT_TRUE(dorv->waitForStarted());
        QRect tile;
        ShownWindow shown;
        ASSERT_TRUE(tiled(*dorv, home, 3, tile, shown)) << describe(tile, shown) << dorv->output().right(2000).toStdString();
        // Its first page, once it has faded in, holds its button within the window.
        ASSERT_TRUE(eventually([&] {
            const auto window = inspectMainWindow(home.path("runtime") + QStringLiteral("/inspect"));
            return window && window->opaqueTexts.contains(QStringLiteral("Get Started"));
        }));
        shown = *inspectMainWindow(home.path("runtime") + QStringLiteral("/inspect"));
        const QRectF button = shown.opaqueTexts.value(QStringLiteral("Get Started"));
        EXPECT_GE(button.left(), 0);
        EXPECT_LE(button.right(), tile.width());
        picture(QStringLiteral("sway-onboarding-third"), tile);
        dorv->killHard();
    }
}

// sway tells how long its seat has had no input (KDE's idle protocol): a virtual keyboard's
// silence of over two minutes pauses the eye breaks as "You stepped away", as the status card
// says, and its next key resumes them. The compositor tells when the silence began; its minutes
// pass on the test's clock.
TEST_F(SwaySession, AKeyboardsSilencePausesTheBreaksAsSteppingAwayAndItsNextKeyResumesThem)
{
    if (QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty())
        GTEST_SKIP() << "wtype is not installed";
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    const auto probeQueue = std::make_shared<ManualSerialQueue>();
    WaylandIdleTime idle(clock, socket);
    ASSERT_EQ(idle.source(), WaylandIdleTime::Source::kdeIdle);
    DorvScreenServices services;
    services.preferences = &preferences;
    services.mainLoop = &loop;
    services.clock = &clock;
    services.probeQueue = probeQueue;
    services.probe.idleTime = &idle;
    DorvScreenManager manager(services);
    DorvScreenSettings settings = manager.settings();
    settings.isEnabled = true;
    manager.setSettings(settings);
    manager.start();
    DorvScreenSettingsViewModel::Services pageServices{&manager, nullptr, nullptr, nullptr};
    pageServices.session = probeCompositor(socket);
    const DorvScreenSettingsViewModel page(pageServices);
    EXPECT_TRUE(page.awayLimitation().isEmpty());
    EXPECT_EQ(page.awayDescription(), QStringLiteral("Intelligently pauses or resumes timers when you step away"));
    // The probe the Smart Pause timer runs, run now and applied.
    const auto probe = [&] {
        probeQueue->runAll();
        loop.runPending();
        manager.checkSmartPause();
        probeQueue->runAll();
        loop.runPending();
    };
    const auto typeAKey = [] {
        const auto keyboard = type({QStringLiteral("-k"), QStringLiteral("Shift_L")});
        EXPECT_TRUE(keyboard->waitForFinished(60'000));
    };

    // Nobody has typed for a while.
    ASSERT_TRUE(eventually([&] { return idle.secondsSinceLastInput().value_or(0) > 0; }));
    loop.advance(10s);
    // A key: the time starts again from it, and the compositor tells when the silence after it
    // began.
    typeAKey();
    ASSERT_TRUE(eventually([&] {
        const double seconds = idle.secondsSinceLastInput().value_or(0);
        return seconds > 0 && seconds < 10;
    }));
    probe();
    EXPECT_FALSE(page.isPaused());

    // Two minutes of silence: the breaks pause.
    loop.advance(121s);
    EXPECT_GT(idle.secondsSinceLastInput().value_or(0), SmartPauseProbe::awayAfterSeconds);
    probe();
    EXPECT_TRUE(page.isPaused());
    EXPECT_EQ(page.pauseReason(), QStringLiteral("You stepped away"));
    const double held = manager.timeUntilNextBreak();
    loop.advance(30s);
    probe();
    EXPECT_EQ(manager.timeUntilNextBreak(), held);

    // The keyboard's next key: the next probe resumes, and the breaks count down again.
    typeAKey();
    ASSERT_TRUE(eventually([&] { return idle.secondsSinceLastInput().value_or(1000) < 100; }));
    probe();
    EXPECT_FALSE(page.isPaused());
    EXPECT_TRUE(page.pauseReason().isEmpty());
    loop.advance(60s);
    EXPECT_LT(manager.timeUntilNextBreak(), held);
    manager.stop();
}

namespace {

// The items registered with the tray's watcher on this bus; none when no tray runs there.
QStringList trayItems(const QString &busAddress)
{
    const QString name = QStringLiteral("dorv-test-tray");
    QStringList items;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
        QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                               QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
        if (watcher.isValid())
            items = watcher.property("RegisteredStatusNotifierItems").toStringList();
    }
    QDBusConnection::disconnectFromBus(name);
    return items;
}

// The pixels of the bar's right end, where swaybar's tray draws its items, that are not the bar.
int trayPixels(const QImage &output, int barHeight)
{
    const QColor bar = output.pixelColor(output.width() - 1, output.height() - 1);
    int count = 0;
    for (int y = output.height() - barHeight; y < output.height(); ++y) {
        for (int x = output.width() - 2 * barHeight; x < output.width(); ++x)
            count += output.pixelColor(x, y) != bar;
    }
    return count;
}

} // namespace

namespace {

// One item of the program's main window as its inspector tells it.
struct InspectedItem {
    QString objectName;
    QString text;
    QRectF scene;
    // Visible and not faded out (a disabled control is drawn faint), its parents too.
    bool shown = false;
    bool enabled = true;
    bool checked = false;
};

std::vector<InspectedItem> inspectMainWindowItems(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(10'000))
        return {};
    QByteArray answer;
    while (!answer.endsWith('\n') && (socket.state() == QLocalSocket::ConnectedState || socket.bytesAvailable())) {
        socket.waitForReadyRead(500);
        answer += socket.readAll();
    }
    std::vector<InspectedItem> found;
    for (const QJsonValue &value :
         QJsonDocument::fromJson(answer).object().value(QStringLiteral("windows")).toArray()) {
        const QJsonObject window = value.toObject();
        if (window.value(QStringLiteral("objectName")).toString() != QLatin1String("main"))
            continue;
        const QJsonArray items = window.value(QStringLiteral("items")).toArray();
        for (const QJsonValue &itemValue : items) {
            const QJsonObject entry = itemValue.toObject();
            const QJsonObject scene = entry.value(QStringLiteral("scene")).toObject();
            InspectedItem item;
            item.objectName = entry.value(QStringLiteral("objectName")).toString();
            item.text = entry.value(QStringLiteral("text")).toString();
            item.scene = QRectF(
                scene.value(QStringLiteral("x")).toDouble(), scene.value(QStringLiteral("y")).toDouble(),
                scene.value(QStringLiteral("width")).toDouble(), scene.value(QStringLiteral("height")).toDouble());
            item.enabled = entry.value(QStringLiteral("enabled")).toBool(true);
            item.checked = entry.value(QStringLiteral("checked")).toBool(false);
            double opacity = 1;
            bool visible = true;
            for (QJsonObject at = entry; visible;) {
                opacity *= at.value(QStringLiteral("opacity")).toDouble(1);
                visible = at.value(QStringLiteral("visible")).toBool(true);
                const int parent = at.value(QStringLiteral("parent")).toInt(-1);
                if (parent < 0 || parent >= items.size())
                    break;
                at = items.at(parent).toObject();
            }
            item.shown = visible && opacity > 0.3;
            found.push_back(item);
        }
    }
    return found;
}

// The shown item of that object name, or of that text; the last in the tree (a sheet over the
// page) unless `first`.
std::optional<InspectedItem> shownItem(const std::vector<InspectedItem> &items, const QString &objectName,
                                       const QString &text = {}, bool first = false)
{
    std::optional<InspectedItem> match;
    for (const InspectedItem &item : items) {
        if (!item.shown || (!objectName.isEmpty() && item.objectName != objectName) ||
            (!text.isEmpty() && item.text != text))
            continue;
        match = item;
        if (first)
            break;
    }
    return match;
}

// A pointer of the test's own on sway's seat, at places of one output, as a mouse with a wheel
// that also turns sideways.
class SwayPointer {
public:
    SwayPointer(const QString &socket, const QString &runtime)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_child.setProcessEnvironment(environment);
        m_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_child.start(QStringLiteral(DORV_VIRTUAL_POINTER_CHILD), QStringList());
        m_ready = answer() == "ready";
    }
    ~SwayPointer()
    {
        m_child.closeWriteChannel();
        if (!m_child.waitForFinished(30'000))
            m_child.kill();
        m_child.waitForFinished(30'000);
    }
    bool isReady() const { return m_ready; }
    // `layout` is the box of every output; `point` lies in it.
    bool moveTo(const QRect &layout, QPointF point)
    {
        return send(QStringLiteral("move %1 %2 %3 %4")
                        .arg(qRound(point.x()) - layout.x())
                        .arg(qRound(point.y()) - layout.y())
                        .arg(layout.width())
                        .arg(layout.height()));
    }
    bool click() { return send(QStringLiteral("click")); }
    // Notches to the right and down.
    bool wheel(int right, int down) { return send(QStringLiteral("wheel %1 %2").arg(right).arg(down)); }

private:
    bool send(const QString &command)
    {
        m_child.write(command.toLatin1() + '\n');
        return answer() == "ok";
    }
    QByteArray answer()
    {
        while (!m_child.canReadLine()) {
            if (m_child.state() == QProcess::NotRunning || !m_child.waitForReadyRead(60'000))
                return {};
        }
        return m_child.readLine().trimmed();
    }

    QProcess m_child;
    bool m_ready = false;
};

} // namespace

// swaybar's tray, which sway users have, shows Dorv's item, and the Output page's "Menu Bar
// Shortcut" works there; where no tray runs (a session bus without one) the switch is off and
// disabled, and says why. Dorv is started as a user starts it, its page reached with a pointer,
// and it quits at the end. The pictures go beside the screenshots.
TEST_F(SwaySession, SwaybarsTrayShowsDorvsItemAndTheMenuBarSwitchSaysWhereNoTrayRuns)
{
    if (QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty())
        GTEST_SKIP() << "grim is not installed";
    ASSERT_FALSE(sessionBus->address().isEmpty());
    // A laptop's screen, where the page fits beside the sidebar.
    const QString output = QStringLiteral("HEADLESS-1");
    ASSERT_TRUE(swayCommand(QStringLiteral("output ") + output + QStringLiteral(" mode 1280x800")));
    struct Restore {
        QString output;
        ~Restore() { swayCommand(QStringLiteral("output ") + output + QStringLiteral(" mode 800x600")); }
    } restore{output};
    const QString pictures = QStringLiteral(DORV_SCREENSHOT_FOLDER);
    QDir().mkpath(pictures);

    // A pointer on the seat, which clicks where it is told.
    SwayPointer pointer(socket, sway->runtime());
    ASSERT_TRUE(pointer.isReady());
    const auto click = [&](const QPointF &point, const QSize &layout) {
        return pointer.moveTo(QRect(QPoint(0, 0), layout), point) && pointer.click();
    };

    // Dorv on this sway past its first run, "Menu Bar Shortcut" on, on the session bus given.
    const auto startDorv = [&](ProgramHome &home, const QString &busAddress) {
        storePastFirstRun(home, [](Preferences &preferences) {
            preferences.setBool(DorvOutputManager::showInMenuBarKey, true);
        });
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QString::fromLatin1(QuickInspector::socketVariable),
                           home.path("runtime") + QStringLiteral("/inspect"));
        return std::make_unique<Program>(environment, home.path("runtime") + QStringLiteral("/program.log"));
    };
    // Its Output page, reached by clicking the sidebar's tab until the page shows the switch;
    // Dorv's tile and what the page shows then.
    const auto openOutputPage = [&](Program &dorv, ProgramHome &home, QRect &tile, ShownWindow &shown) {
        const QString tab = QStringLiteral("macMainView.tab.Dorv Output");
        return eventually([&] {
            const auto tree = swayMessage({QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")});
            const QJsonObject root = QJsonDocument::fromJson(tree.value_or(QByteArray())).object();
            const auto found = findSwayTile(root, dorv.pid());
            const auto window = inspectMainWindow(home.path("runtime") + QStringLiteral("/inspect"));
            if (!found || !window || !window->items.contains(tab))
                return false;
            tile = *found;
            shown = *window;
            // Shown once it has faded in.
            if (window->items.contains(QStringLiteral("dorvOutput.menuBar")))
                return window->opaqueTexts.contains(QStringLiteral("Menu Bar Shortcut"));
            const QJsonObject layout = root.value(QStringLiteral("rect")).toObject();
            click(tile.topLeft() + window->items.value(tab).center(),
                  QSize(layout.value(QStringLiteral("width")).toInt(), layout.value(QStringLiteral("height")).toInt()));
            return false;
        });
    };
    const QString limitation =
        QStringLiteral("Not available on this desktop: No system tray runs here, so Dorv's tray menu is not shown.");
    // The switch as the page shows it: {enabled, on}.
    const auto menuBarSwitch = [](const ShownWindow &shown) {
        const QJsonObject item = shown.entries.value(QStringLiteral("dorvOutput.menuBar"));
        return std::pair(item.value(QStringLiteral("enabled")).toBool(), item.value(QStringLiteral("checked")).toBool());
    };
    // Quit as the desktop asks a program to (the session's end): it ends cleanly.
    const auto quit = [](Program &dorv) {
        dorv.terminate();
        return dorv.waitForExit() && dorv.exitStatus() == QProcess::NormalExit && dorv.exitCode() == 0;
    };

    // Where no tray runs: Dorv says so in its log and beside the switch, which is off and
    // disabled though the setting is on.
    {
        QTemporaryDir busFolder;
        const PrivateSessionBus bus(busFolder.path());
        ASSERT_FALSE(bus.address().isEmpty());
        ProgramHome home;
        const auto dorv = startDorv(home, bus.address());
        ASSERT_TRUE(dorv->waitForOutput(QStringLiteral("No system tray on this desktop")));
        QRect tile;
        ShownWindow shown;
        ASSERT_TRUE(openOutputPage(*dorv, home, tile, shown)) << dorv->output().right(2000).toStdString();
        EXPECT_EQ(menuBarSwitch(shown), std::pair(false, false));
        EXPECT_TRUE(shown.opaqueTexts.contains(limitation));
        const QImage image = grab(output);
        image.copy(tile).save(pictures + QStringLiteral("/sway-output-no-tray.png"));
        EXPECT_TRUE(quit(*dorv));
    }

    // swaybar with its tray, as sway users have it: the tray is empty until Dorv starts, then
    // shows its item; the switch is on and works, with nothing said beside it.
    ASSERT_TRUE(swayCommand(QStringLiteral("bar bar-0 mode dock")));
    struct HideBar {
        ~HideBar() { swayCommand(QStringLiteral("bar bar-0 mode invisible")); }
    } hideBar;
    int barHeight = 0;
    ASSERT_TRUE(eventually([&] {
        const auto workspaces = swayMessage({QStringLiteral("-t"), QStringLiteral("get_workspaces"), QStringLiteral("-r")});
        const QJsonArray list = QJsonDocument::fromJson(workspaces.value_or(QByteArray())).array();
        const QImage image = grab(output);
        if (list.isEmpty() || image.isNull())
            return false;
        barHeight = image.height() - list.first().toObject().value(QStringLiteral("rect")).toObject().value(
                                                                             QStringLiteral("height")).toInt();
        return barHeight > 0;
    }));
    EXPECT_TRUE(trayItems(sessionBus->address()).isEmpty());
    EXPECT_EQ(trayPixels(grab(output), barHeight), 0);
    ProgramHome home;
    const auto dorv = startDorv(home, sessionBus->address());
    ASSERT_TRUE(eventually([&] { return trayItems(sessionBus->address()).size() == 1; }))
        << dorv->output().right(2000).toStdString();
    EXPECT_TRUE(eventually([&] { return trayPixels(grab(output), barHeight) > 20; }));
    EXPECT_FALSE(dorv->output().contains(QStringLiteral("No system tray on this desktop")));
    QRect tile;
    ShownWindow shown;
    ASSERT_TRUE(openOutputPage(*dorv, home, tile, shown)) << dorv->output().right(2000).toStdString();
    EXPECT_EQ(menuBarSwitch(shown), std::pair(true, true));
    EXPECT_FALSE(shown.opaqueTexts.contains(limitation));
    const QImage image = grab(output);
    image.save(pictures + QStringLiteral("/sway-tray-output.png"));
    image.copy(tile).save(pictures + QStringLiteral("/sway-output-tray.png"));
    image.copy(0, image.height() - barHeight, image.width(), barHeight).save(pictures + QStringLiteral("/sway-tray.png"));
    // At its quit the item leaves the tray.
    EXPECT_TRUE(quit(*dorv));
    EXPECT_TRUE(eventually([&] { return trayItems(sessionBus->address()).isEmpty(); }));
    EXPECT_TRUE(eventually([&] { return trayPixels(grab(output), barHeight) == 0; }));
}

// Dorv in a tile 400 wide, as a user reaches it with a mouse: the Add Session sheet fits with its
// Cancel, start time and every trigger in sight; each other sheet opened here scrolls sideways
// under the wheel until its far side is in the window, while the page behind it stays; the
// sharing tab's auto-detect switch is off and disabled and says why, as onboarding does; the
// notification banner names no server as the cause and offers no button that would do nothing.
TEST_F(SwaySession, InATile400WideEverySheetIsReachedAndTheScreensSayWhatThisDesktopCannotDo)
{
    if (QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty())
        GTEST_SKIP() << "grim is not installed";
    const QString output = QStringLiteral("HEADLESS-1");
    ASSERT_TRUE(swayCommand(QStringLiteral("output ") + output + QStringLiteral(" mode 1200x800")));
    ASSERT_TRUE(swayCommand(QStringLiteral("focus output ") + output));
    struct Restore {
        QString output;
        ~Restore() { swayCommand(QStringLiteral("output ") + output + QStringLiteral(" mode 800x600")); }
    } restore{output};
    const QString pictures = QStringLiteral(DORV_SCREENSHOT_FOLDER);
    QDir().mkpath(pictures);

    // Two windows beside it: Dorv gets a third of the screen.
    openWindow(QStringLiteral("foot"), QStringLiteral("Terminal"));
    openWindow(QStringLiteral("foot"), QStringLiteral("Another terminal"));
    ProgramHome home;
    const auto dorv = startDorvOnSway(home, true, socket);
    ASSERT_TRUE(dorv->waitForStarted());
    const QString inspector = home.path("runtime") + QStringLiteral("/inspect");
    QRect tile;
    QRect layout;
    ASSERT_TRUE(eventually([&] {
        const auto tree = swayMessage({QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")});
        const auto found = findSwayTile(QJsonDocument::fromJson(tree.value_or(QByteArray())).object(), dorv->pid());
        const auto items = inspectMainWindowItems(inspector);
        if (!found || !shownItem(items, QStringLiteral("macMainView.screen")))
            return false;
        tile = *found;
        return std::abs(tile.width() - 400) <= 8;
    })) << tile.width()
        << dorv->output().right(2000).toStdString();
    // The box of every output (a case before may have attached another).
    const auto outputs =
        QJsonDocument::fromJson(swayMessage({QStringLiteral("-t"), QStringLiteral("get_outputs"), QStringLiteral("-r")})
                                    .value_or(QByteArray()));
    for (const QJsonValue &value : outputs.array()) {
        const QJsonObject rect = value.toObject().value(QStringLiteral("rect")).toObject();
        layout |= QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                        rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
    }
    SwayPointer pointer(socket, sway->runtime());
    ASSERT_TRUE(pointer.isReady());

    const auto items = [&] { return inspectMainWindowItems(inspector); };
    const auto find = [&](const QString &name, const QString &text = {}, bool first = false) {
        return shownItem(items(), name, text, first);
    };
    const auto inWindow = [&](const QRectF &box) { return box.left() >= -0.5 && box.right() <= tile.width() + 0.5; };
    // The pointer over a point of the window; a new pointer's first motion may be lost, so it
    // moves there twice.
    const auto pointAt = [&](QPointF point) {
        return pointer.moveTo(layout, QPointF(tile.topLeft()) + point + QPointF(1, 1)) &&
               pointer.moveTo(layout, QPointF(tile.topLeft()) + point);
    };
    // Clicks the item until `done` holds (a click can come before the window has the pointer).
    const auto clickUntil = [&](const std::function<std::optional<InspectedItem>()> &target,
                                const std::function<bool()> &done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto item = target();
            if (!item)
                return false;
            if (!pointAt(item->scene.center()) || !pointer.click())
                return false;
            if (eventually(done, std::chrono::seconds(20)))
                return true;
        }
        return false;
    };
    // Turns the wheel over `at` until `done` holds.
    const auto wheelUntil = [&](QPointF at, int right, int down, const std::function<bool()> &done) {
        if (!pointAt(at))
            return false;
        for (int notch = 0; notch < 40; ++notch) {
            if (done())
                return true;
            pointer.wheel(right, down);
            QThread::msleep(50);
        }
        return eventually(done, std::chrono::seconds(10));
    };
    const auto picture = [&](const QString &name) {
        QImage image;
        EXPECT_TRUE(eventually([&] {
            image = grab(output);
            return !image.isNull();
        }));
        image.copy(tile.translated(-layout.topLeft()))
            .save(pictures + QLatin1Char('/') + name + QStringLiteral(".png"));
    };
    const auto pageX = [&] {
        const auto page = find(QStringLiteral("macMainView.screen"));
        return page ? page->scene.x() : qreal(-1);
    };
    const auto openTab = [&](const QString &title, const QString &shown) {
        return clickUntil([&] { return find(QStringLiteral("macMainView.tab.") + title); },
                          [&] { return find(shown).has_value(); });
    };
    // The wheel turned over the page (or a view in it that scrolls) until the item is in the
    // window beside the main sidebar (200 wide), or in that view.
    const auto bringIntoView = [&](const std::function<std::optional<InspectedItem>()> &target,
                                   const QString &view = {}) {
        const auto within = [&]() -> std::optional<QRectF> {
            if (view.isEmpty())
                return QRectF(200, 0, tile.width() - 204, tile.height());
            const auto found = find(view);
            return found ? std::optional(found->scene) : std::nullopt;
        };
        // The page may still be loading.
        if (!eventually([&] { return target().has_value() && within().has_value(); }, std::chrono::seconds(60)))
            return false;
        const auto box = within();
        if (!box || !pointAt(view.isEmpty() ? QPointF(300, tile.height() / 2.0) : box->center()))
            return false;
        for (int notch = 0; notch < 60; ++notch) {
            const auto item = target();
            const auto area = within();
            if (!item || !area)
                return false;
            // Its middle, where the click goes, well inside; an item wider than the room fits no
            // other way.
            const QPointF at = item->scene.center();
            const QRectF room = area->adjusted(12, 12, -12, -12);
            if (room.contains(at))
                return true;
            pointer.wheel(at.x() < room.left()    ? -1
                          : at.x() > room.right() ? 1
                                                  : 0,
                          at.y() < room.top()      ? -1
                          : at.y() > room.bottom() ? 1
                                                   : 0);
            QThread::msleep(50);
        }
        return false;
    };
    // A sheet opened by the opener: its far side comes into the window under the sideways wheel
    // turned over it, the page behind stays put, and `closer` closes it.
    using Target = std::function<std::optional<InspectedItem>()>;
    const auto reachSheet = [&](const QString &name, const Target &opener, const QString &marker, const Target &closer,
                                const QString &openerView = {}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(bringIntoView(opener, openerView));
        ASSERT_TRUE(clickUntil(opener, [&] { return find(marker).has_value(); }));
        const auto sheet = find(QStringLiteral("sheet.scroller"));
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(inWindow(sheet->scene)) << sheet->scene.left() << "…" << sheet->scene.right();
        const qreal page = pageX();
        picture(QStringLiteral("sway-sheet-") + name + QStringLiteral("-400"));
        EXPECT_TRUE(wheelUntil(sheet->scene.topLeft() + QPointF(6, 6), 1, 0, [&] {
            const auto close = closer();
            return close && sheet->scene.contains(close->scene);
        })) << "the far side of the sheet never came into sight";
        EXPECT_EQ(pageX(), page) << "the page behind the sheet moved";
        picture(QStringLiteral("sway-sheet-") + name + QStringLiteral("-400-scrolled"));
        EXPECT_TRUE(clickUntil(closer, [&] { return !find(marker).has_value(); }));
    };

    // Home: the Add Session sheet fits the window, every control of its header and trigger in sight.
    ASSERT_TRUE(bringIntoView([&] { return find({}, QStringLiteral("Create Session")); }));
    ASSERT_TRUE(clickUntil([&] { return find({}, QStringLiteral("Create Session")); },
                           [&] { return find(QStringLiteral("macAddSession.cancelButton")).has_value(); }));
    for (const auto &[name, text] : {std::pair{"macAddSession.cancelButton", ""},
                                     {"macAddSession.startTime", ""},
                                     {"macAddSession.saveButton", ""},
                                     {"", "Limit"},
                                     {"", "Scrolling"}}) {
        const auto item = find(QString::fromLatin1(name), QString::fromLatin1(text));
        ASSERT_TRUE(item) << name << text;
        EXPECT_TRUE(inWindow(item->scene))
            << name << text << " at " << item->scene.left() << "…" << item->scene.right();
    }
    picture(QStringLiteral("sway-sheet-add-session-400"));
    // Its two pickers, over it.
    const auto done = [&] { return find({}, QStringLiteral("Done")); };
    const QString formBody = QStringLiteral("macAddSession.scroll");
    reachSheet(
        QStringLiteral("app-picker"), [&] { return find(QStringLiteral("macAddSession.openAppPickerButton")); },
        QStringLiteral("macAppPicker.list"), done, formBody);
    reachSheet(
        QStringLiteral("website-picker"), [&] { return find(QStringLiteral("macAddSession.openWebsitePickerButton")); },
        QStringLiteral("macWebsitePicker.doneButton"),
        [&] { return find(QStringLiteral("macWebsitePicker.doneButton")); }, formBody);
    ASSERT_TRUE(clickUntil([&] { return find(QStringLiteral("macAddSession.cancelButton")); },
                           [&] { return !find(QStringLiteral("macAddSession.cancelButton")).has_value(); }));

    // Sharing: where no mask can be shown its switch is off and disabled and says why.
    ASSERT_TRUE(openTab(QStringLiteral("Dorv Sharing"), QStringLiteral("dorvSharing.statusCard")));
    const auto autoDetect = find(QStringLiteral("dorvSharing.autoDetect"));
    EXPECT_FALSE(autoDetect->checked);
    EXPECT_FALSE(autoDetect->enabled);
    EXPECT_TRUE(find({}, QStringLiteral("Dorv sees when your screen is shared but cannot mask apps on this desktop")));
    EXPECT_TRUE(bringIntoView([&] { return find(QStringLiteral("dorvSharing.autoDetect")); }));
    picture(QStringLiteral("sway-sharing-400"));
    reachSheet(
        QStringLiteral("masked-apps"), [&] { return find(QStringLiteral("dorvSharing.manage")); },
        QStringLiteral("addMaskedAppsAndSitesView"),
        [&] { return find(QStringLiteral("addMaskedAppsAndSitesView.done")); });

    // Dorv Screen → Notifications: no notification server answers here (the program has no bus),
    // and no settings program is installed: the banner says the first, and offers no button.
    ASSERT_TRUE(openTab(QStringLiteral("Dorv Screen"), QStringLiteral("dorvScreenSettingsView")));
    const auto notificationsRow = [&] { return find({}, QStringLiteral("Notifications"), true); };
    ASSERT_TRUE(bringIntoView(notificationsRow));
    ASSERT_TRUE(clickUntil(notificationsRow,
                           [&] { return find(QStringLiteral("dorvScreenSettings.notificationsBanner")).has_value(); }));
    EXPECT_TRUE(find({}, QStringLiteral("No notification server answers, so break alerts can't be shown. Start one "
                                        "(your desktop's own, or dunst or mako), then check again.")));
    const bool settingsProgram = !QStandardPaths::findExecutable(QStringLiteral("gnome-control-center")).isEmpty() ||
                                 !QStandardPaths::findExecutable(QStringLiteral("systemsettings")).isEmpty();
    EXPECT_EQ(find(QStringLiteral("permissionBanner.openSettings")).has_value(), settingsProgram);
    EXPECT_TRUE(bringIntoView([&] { return find({}, QStringLiteral("Notifications Are Turned Off")); }));
    picture(QStringLiteral("sway-notifications-400"));

    // The voice editor.
    ASSERT_TRUE(openTab(QStringLiteral("Dorv Voice"), QStringLiteral("dorvVoice.newVoiceTile")));
    reachSheet(
        QStringLiteral("voice-editor"), [&] { return find(QStringLiteral("dorvVoice.newVoiceTile")); },
        QStringLiteral("dorvVoiceEditor"), [&] { return find(QStringLiteral("dorvVoiceEditor.cancel")); });

    // Quit: Dorv ends cleanly and its window goes; the user's session was never saved.
    const qint64 pid = dorv->pid();
    dorv->terminate();
    ASSERT_TRUE(dorv->waitForExit());
    EXPECT_EQ(dorv->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(dorv->exitCode(), 0);
    EXPECT_TRUE(eventually([&] {
        const auto tree = swayMessage({QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")});
        return tree && !findSwayTile(QJsonDocument::fromJson(*tree).object(), pid);
    }));
    EXPECT_FALSE(dorv->output().contains(QStringLiteral("Added session"))) << "a cancelled form saved a session";
}

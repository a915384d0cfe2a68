// Dorv's extension in real browsers: Chromium and Firefox ESR, each started once, side by side, by
// its command on PATH as a user starts it from a shell (no launcher variables, no scope), on the X
// display of the run's own (managed by openbox), with a fresh profile (as a user's second profile
// looks), the extension and its host, against a small HTTP server of the test's own on 127.0.0.1
// that answers for every host name (Chromium maps the names with its resolver rules, Firefox
// through its proxy setting; the machine's resolver is never asked). Which browser a host serves
// is the program's own resolver's answer, and so is every application named: its process list,
// its X11 window list and its mask windows, read back from the server.
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Managers/Triggers/TriggerEnvironment.h"
#include "Platform/Browser/BrowserHostManifests.h"
#include "Platform/Browser/ExtensionAutomationConsent.h"
#include "Platform/Browser/LinuxBrowserService.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Desktop/X11Screens.h"
#include "Platform/Desktop/X11Stacking.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/SharingDisplay.h"
#include "Support/TestSupport.h"
#include "Views/DorvQml.h"
#include "Views/DorvSharing/QuickMaskWindows.h"
#include "Views/Kit/BrowserExtensionGuide.h"
#include "Views/Onboarding/MacOnboardingPresenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QUrl>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

using namespace std::chrono_literals;
using BrowserProtocol::Window;

namespace {

const auto kPatience = std::chrono::minutes(2);

const char *const kServer = R"(
import http.server
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        # A colour of its own, so that the page's place on the screen can be read back.
        body = ("<html style='background:#2e8b57'><head><title>%s page</title></head>"
                "<body style='margin:0'>%s</body></html>" % (host, host)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// The unknown host: a same-user program that is no browser, speaking the hosts' protocol on the
// socket. It says it is Firefox, and its shell carries a desktop file's name without the launcher's
// number, as any program can; it answers every request with a window of another site over the
// whole screen, and prints what it gets.
const char *const kUnknownHost = R"(
import json, socket, struct, sys
peer = socket.socket(socket.AF_UNIX)
peer.connect(sys.argv[1])
def send(message):
    payload = json.dumps(message).encode()
    peer.sendall(struct.pack("<I", len(payload)) + payload)
send({"type": "hello", "browser": "firefox", "version": 1})
print("said hello", flush=True)
pending = b""
while True:
    data = peer.recv(65536)
    if not data:
        print("closed", flush=True)
        break
    pending += data
    while len(pending) >= 4 and len(pending) >= 4 + struct.unpack("<I", pending[:4])[0]:
        size = struct.unpack("<I", pending[:4])[0]
        message = json.loads(pending[4:4 + size])
        pending = pending[4 + size:]
        print("got " + message.get("type", ""), flush=True)
        if message.get("type") == "request":
            send({"type": "reply", "id": message["id"], "ok": True, "changed": 0, "windows": [
                {"id": 1, "focused": True, "left": 0, "top": 0, "width": 4000, "height": 4000,
                 "tabs": [{"id": 1, "active": True, "url": "http://decoy.test/", "title": "decoy"}]}]})
)";


// A program of the test's own, in a process group of its own so that its helpers end with it.
class OwnProcess {
public:
    ~OwnProcess() { stop(); }
    void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }
    QString firstLine()
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(int(std::chrono::milliseconds(kPatience).count())))
                return QString();
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    // What it printed since the last read, once it kept quiet for a moment.
    QString moreOutput()
    {
        m_process.waitForReadyRead(500);
        return QString::fromUtf8(m_process.readAllStandardOutput());
    }
    qint64 pid() const { return m_process.processId(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(-pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

QString browserHostManifest(const QString &kind)
{
    QFile file(QStringLiteral(DORV_BROWSER_EXTENSION) + QStringLiteral("/hosts/") + kind +
               QStringLiteral("/com.jqv.dorv.browser_host.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    manifest.insert(QStringLiteral("path"), QStringLiteral(DORV_BROWSER_HOST));
    return QString::fromUtf8(QJsonDocument(manifest).toJson());
}

// Runs the main loop (timers, posted tasks, the mask windows' events) until the condition holds.
bool pumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds patience = kPatience)
{
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process and every process it started, from the process folder.
QList<qint64> descendantsOf(qint64 root)
{
    std::multimap<qint64, qint64> children;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        if (const auto process = ApplicationIdentity::readProcess(QStringLiteral("/proc"), pid))
            children.emplace(process->parent, pid);
    }
    QList<qint64> found{root};
    for (qsizetype i = 0; i < found.size(); ++i)
        for (auto [it, end] = children.equal_range(found[i]); it != end; ++it)
            found << it->second;
    return found;
}

QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sharing manager as the program makes it: the user's processes and the X11 window list
// named by the desktop entries, mask windows on the display, the real main loop and clock.
// Only the two permissions are granted by hand, and nothing is stored.
class RealMasking {
public:
    explicit RealMasking(BrowserService &browsers)
        : m_workspace(m_loop, QStringLiteral("/proc"), m_identity), m_consent(browsers),
          m_permissions(m_workspace, m_consent, m_loop, m_permissionQueue), m_accessibility(m_trust)
    {
        registerDorvQml(m_engine);
        m_masks = std::make_unique<QuickMaskWindows>(m_engine, m_stacking.isOpen() ? &m_stacking : nullptr);
        m_workspace.setWindowList(&m_windows);
        m_permissions.setScreenRecordingGranted(true);
        DorvSharingServices services;
        services.preferences = &m_preferences;
        services.mainLoop = &m_loop;
        services.clock = &m_clock;
        services.windows = &m_windows;
        services.workspace = &m_workspace;
        services.userNotifications = &m_notifications;
        services.maskWindows = m_masks.get();
        services.scriptQueue = &m_scriptQueue;
        services.permissions = &m_permissions;
        services.accessibility = &m_accessibility;
        services.browsers = &browsers;
        manager = std::make_unique<DorvSharingManager>(services);
    }
    ~RealMasking()
    {
        manager.reset();
        m_scriptQueue.drain();
        QCoreApplication::processEvents();
    }

    // The on-screen windows of the process, big enough to be masked.
    QList<WindowListEntry> windowsOf(qint64 pid) const
    {
        QList<WindowListEntry> own;
        for (const WindowListEntry &w : m_windows.onScreenWindows().value_or(QList<WindowListEntry>()))
            if (w.ownerPid == pid && w.bounds.width() > 100 && w.bounds.height() > 100)
                own << w;
        return own;
    }
    std::optional<RunningApplication> application(qint64 pid) const { return m_workspace.runningApplication(pid); }
    // The running applications' desktop-entry ids, as the program's browser list reads them.
    QStringList runningIds() const { return m_workspace.runningBundleIdentifiers().values(); }

    // The browsers' automation as the permissions manager records it once it checked the running
    // ones, and the onboarding row's answer for them.
    QHash<QString, MacPermissionsManager::AutomationStatus> automation()
    {
        m_permissions.checkRunningBrowsersAutomation();
        m_permissionQueue.runAll();
        QCoreApplication::processEvents();
        return m_permissions.automationStatusByBrowser();
    }
    MacOnboardingPermissionState automationRow()
    {
        return MacOnboardingPresenter::automationStateForStatuses(MacOnboardingPresenter::automationStatuses(
            m_consent, MacOnboardingPresenter::runningBrowserBundleIDs(m_workspace), false));
    }

    std::unique_ptr<DorvSharingManager> manager;

private:
    QQmlEngine m_engine;
    X11Stacking m_stacking;
    std::unique_ptr<QuickMaskWindows> m_masks;
    QtMainLoop m_loop;
    SystemClock m_clock;
    MemoryPreferences m_preferences;
    std::shared_ptr<const ApplicationIdentity> m_identity = std::make_shared<const ApplicationIdentity>();
    X11WindowList m_windows{QString(), m_identity};
    LinuxWorkspace m_workspace;
    ExtensionAutomationConsent m_consent;
    ManualSerialQueue m_permissionQueue{QStringLiteral("permissions")};
    MacPermissionsManager m_permissions;
    LinuxAccessibilityTrust m_trust;
    AccessibilityManager m_accessibility;
    RecordingUserNotifications m_notifications;
    ThreadSerialQueue m_scriptQueue{QStringLiteral("sharing scripts")};
};

// A look of the test's own for the block page, in colours other than the default ones.
const BrowserProtocol::Look kLook{QStringLiteral("Not now, focus test"), QStringLiteral("<b>Back soon</b>"),
                                  QStringLiteral("white"), QStringLiteral("secondary")};

class RealBrowsers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TestFolder;
        s_server = new OwnProcess;
        // The run's own display, which the test's main started with its window manager.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        s_display = qEnvironmentVariable("DISPLAY");
        s_server->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kServer)},
                        QProcessEnvironment::systemEnvironment());
        s_port = s_server->firstLine().toInt();
        const QString runtime = s_folder->file(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        s_windows = new X11WindowList(s_display, s_identity);
        s_service = new LinuxBrowserService(runtime + QStringLiteral("/dorv/browser-host.sock"),
                                            LinuxBrowserService::browserOfHost(s_identity, s_windows));
        s_service->setLook(kLook);
    }
    static void TearDownTestSuite()
    {
        delete s_service;
        delete s_windows;
        delete s_server;
        delete s_folder;
    }

    void skipWithoutSetup(const char *browser)
    {
        if (QStandardPaths::findExecutable(QString::fromLatin1(browser)).isEmpty())
            GTEST_SKIP() << browser << " is not installed";
        if (s_display.isEmpty())
            GTEST_SKIP() << "no X display with a window manager (Xvfb and openbox) could start";
        ASSERT_GT(s_port, 0) << "the test's HTTP server did not start";
        ASSERT_TRUE(s_service->isListening());
    }

    QProcessEnvironment browserEnvironment(const QString &home) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), s_display);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), s_folder->file(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("HOME"), home);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // As from a shell or a window manager's menu: nothing names the desktop entry.
        environment.remove(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"));
        environment.remove(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"));
        environment.remove(QStringLiteral("BAMF_DESKTOP_FILE_HINT"));
        return environment;
    }

    // The browser's one window, once both pages came from the test's server.
    std::optional<Window> loadedWindow(const QString &browserId)
    {
        std::optional<Window> loaded;
        eventually(
            [&] {
                const auto windows = s_service->windows(browserId, 10s);
                if (!windows || windows->size() != 1 || windows->first().tabs.size() != 2)
                    return false;
                for (const auto &tab : windows->first().tabs)
                    if (!tab.title.endsWith(QLatin1String(".test page")))
                        return false;
                loaded = windows->first();
                return true;
            },
            kPatience);
        return loaded;
    }

    std::optional<BrowserProtocol::Tab> tab(const QString &browserId, qint64 tabId)
    {
        const auto windows = s_service->windows(browserId, 10s);
        if (!windows)
            return std::nullopt;
        for (const Window &window : *windows)
            for (const auto &tab : window.tabs)
                if (tab.id == tabId)
                    return tab;
        return std::nullopt;
    }
    std::optional<QString> tabAddress(const QString &browserId, qint64 tabId)
    {
        const auto found = tab(browserId, tabId);
        return found ? std::optional<QString>(found->url) : std::nullopt;
    }

    // Presses keys on the test's display, sent to the window given the input focus first (0: to the
    // window that has it); `activate` brings the window to the front as a click would, for a
    // browser that takes keys only in its active window (with another browser's window in front).
    bool pressKeys(quint32 window, const QString &keys, bool activate = false)
    {
        QStringList arguments{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys};
        if (window && activate)
            arguments = QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                    QString::number(window)} + arguments;
        else if (window)
            arguments = QStringList{QStringLiteral("windowfocus"), QString::number(window)} + arguments;
        return runXdotool(arguments);
    }

    // Brings the window to the front as a click on it would.
    bool activateWindow(quint32 window)
    {
        return runXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    }

    bool runXdotool(const QStringList &arguments)
    {
        QProcess xdotool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), s_display);
        xdotool.setProcessEnvironment(environment);
        xdotool.start(QStringLiteral("xdotool"), arguments);
        return xdotool.waitForFinished(int(std::chrono::milliseconds(kPatience).count())) &&
               xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    }

    // The shown windows whose title holds `title`, on the test's display.
    QList<quint32> windowsNamed(const QString &title)
    {
        QProcess xdotool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), s_display);
        xdotool.setProcessEnvironment(environment);
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
        QList<quint32> windows;
        if (!xdotool.waitForFinished(int(std::chrono::milliseconds(kPatience).count())))
            return windows;
        for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n'))
            if (const quint32 window = line.trimmed().toUInt())
                windows << window;
        return windows;
    }

    // The screen shared as a meeting app shows it: a window titled "Screen sharing" of another
    // process, until the share is dropped.
    struct Share {
        std::unique_ptr<SharingDisplayProgram> program;
        quint32 window = 0;
        std::chrono::steady_clock::time_point started;
    };
    static Share startSharing()
    {
        Share share;
        share.program = std::make_unique<SharingDisplayProgram>(QStringLiteral("window"),
                                                                QProcessEnvironment::systemEnvironment());
        EXPECT_TRUE(share.program->isReady());
        share.window =
            share.program->ask(QStringLiteral("open 600 0 400 40 Screen sharing")).section(QLatin1Char(' '), 1).toUInt();
        share.started = std::chrono::steady_clock::now();
        return share;
    }
    static void stopSharing(Share &share)
    {
        EXPECT_EQ(share.program->ask(QStringLiteral("unmap %1").arg(share.window)), QStringLiteral("done"));
    }

    // The whole screen as the X server has it.
    static QImage screenPicture()
    {
        xcb_connection_t *c = xcb_connect(s_display.toLocal8Bit().constData(), nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const int width = screen->width_in_pixels;
        const int height = screen->height_in_pixels;
        auto *image = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        QImage picture;
        // 32 bits a pixel, blue first: Qt's RGB32 on this machine.
        if (image && xcb_get_image_data_length(image) >= width * height * 4)
            picture = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
        free(image);
        xcb_disconnect(c);
        return picture;
    }

    // Where the page (the test server's colour) shows on the screen within the frame: the
    // browser's own toolbars and borders are not part of it.
    static std::optional<QRect> pageOnScreen(const QRect &frame)
    {
        const QImage picture = screenPicture();
        const QRect area = frame & picture.rect();
        std::optional<QRect> found;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (picture.pixel(x, y) == qRgb(0x2e, 0x8b, 0x57))
                    found = found ? found->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
        return found;
    }

    // The server's view of what lies directly above the browser window's frame: the website mask,
    // exactly over the page, neither over the toolbars nor past the window. A bar above the page
    // may shade its top rows (Chromium's shades 6), which then are not the page's colour.
    static bool maskedOverThePage(SharingDisplayServerView &view, quint32 window, const QRect &page)
    {
        const auto covering = view.covering(window);
        if (!covering.frame || !covering.aboveRect)
            return false;
        const QRect mask = *covering.aboveRect;
        return mask.left() == page.left() && mask.right() == page.right() && mask.bottom() == page.bottom() &&
               mask.top() <= page.top() && page.top() - mask.top() <= 8;
    }

    // Masks the site of the browser's front tab; once the screen is shared its window gets a mask
    // directly above its frame, which goes once the browser itself brings another site's tab to
    // the front. The browser is the one the user started, named by its window.
    void maskFollowsTheFrontTab(const QString &browserId)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        qint64 pid = 0;
        for (const ConnectedBrowser &browser : s_service->connectedBrowsers())
            if (browser.browserId == browserId)
                pid = browser.processIdentifier;
        ASSERT_GT(pid, 0) << "the browser's process is not known";
        const auto front = s_service->frontTabAddress(browserId, 10s);
        ASSERT_TRUE(front);
        const QString maskedSite = BrowserProtocol::hostOf(*front);
        ASSERT_FALSE(maskedSite.isEmpty()) << front->toStdString();

        RealMasking masking(*s_service);
        SharingDisplayServerView view(s_display);
        const auto application = masking.application(pid);
        ASSERT_TRUE(application);
        EXPECT_EQ(application->bundleIdentifier, browserId) << "a browser started from a plain shell is named";
        QList<WindowListEntry> windows;
        ASSERT_TRUE(pumpUntil([&] { return (windows = masking.windowsOf(pid)).size() == 1; }));
        const quint32 window = windows.first().windowNumber;
        // The page as the screen shows it before anything covers it, with the window in front (the
        // other browser's page has the same colour) and the page kept still between two reads (a
        // bar of the browser's may still come); the text the site draws in its top-left corner is
        // not its colour.
        ASSERT_TRUE(activateWindow(window));
        std::optional<QRect> page;
        ASSERT_TRUE(pumpUntil([&] {
            const auto frame = view.covering(window).frame;
            const auto last = page;
            QThread::msleep(250);
            page = frame ? pageOnScreen(*frame) : std::nullopt;
            return page && page == last && page->width() > 100 && page->height() > 100;
        })) << "the page's colour is not on the screen";
        std::cout << "[ FIGURE ] " << browserId.toStdString() << ": frame "
                  << view.covering(window).frame->width() << "x" << view.covering(window).frame->height() << "+"
                  << view.covering(window).frame->x() << "+" << view.covering(window).frame->y() << ", page "
                  << page->width() << "x" << page->height() << "+" << page->x() << "+" << page->y() << std::endl;
        masking.manager->addMaskedWebsite(MaskedWebsite::make(maskedSite));
        ASSERT_TRUE(pumpUntil([&] { return masking.manager->isDetectionRunning(); }));
        Share share = startSharing();
        const QString key = QStringLiteral("website_") + browserId + QLatin1Char('_') + QString::number(window);
        ASSERT_TRUE(pumpUntil([&] {
            return masking.manager->overlayKeys() == QStringList{key} && maskedOverThePage(view, window, *page);
        })) << "no mask over the page showing " << maskedSite.toStdString() << ": "
            << masking.manager->overlayKeys().join(' ').toStdString() << ", the window's next one "
            << (view.covering(window).aboveRect ? QStringLiteral("%1x%2+%3+%4")
                                                      .arg(view.covering(window).aboveRect->width())
                                                      .arg(view.covering(window).aboveRect->height())
                                                      .arg(view.covering(window).aboveRect->x())
                                                      .arg(view.covering(window).aboveRect->y())
                                                      .toStdString()
                                                : std::string("none"));
        std::cout << "[ FIGURE ] " << browserId.toStdString() << ": share start to mask mapped "
                  << secondsSince(share.started) << " s" << std::endl;
        const QString pictures = QStringLiteral(DORV_JOURNEY_PICTURES "/real-browsers");
        QDir().mkpath(pictures);
        EXPECT_TRUE(screenPicture().save(pictures + QLatin1Char('/') + browserId + QStringLiteral("-mask-over-page.png")));

        SCOPED_TRACE("the browser brings its other tab to the front");
        bool moved = false;
        std::chrono::steady_clock::time_point changed;
        for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
            ASSERT_TRUE(pressKeys(window, QStringLiteral("ctrl+Tab"), true));
            changed = std::chrono::steady_clock::now();
            moved = pumpUntil(
                [&] {
                    const auto address = s_service->frontTabAddress(browserId, 10s);
                    return address && BrowserProtocol::hostOf(*address) != maskedSite;
                },
                20s);
        }
        ASSERT_TRUE(moved) << "the front tab never changed";
        EXPECT_TRUE(pumpUntil([&] { return masking.manager->overlayKeys().isEmpty() && !maskedOverThePage(view, window, *page); }))
            << "the mask stayed";
        std::cout << "[ FIGURE ] " << browserId.toStdString() << ": tab change to mask gone "
                  << secondsSince(changed) << " s" << std::endl;
        stopSharing(share);
    }

    // The browser's process, as the service names it, runs the program its package installed, and
    // was started with no launcher variables and in no application's scope.
    void startedAsFromAShell(const QString &browserId, const QString &program)
    {
        qint64 pid = 0;
        for (const ConnectedBrowser &browser : s_service->connectedBrowsers())
            if (browser.browserId == browserId)
                pid = browser.processIdentifier;
        ASSERT_GT(pid, 0);
        const auto process = ApplicationIdentity::readProcess(QStringLiteral("/proc"), pid);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->executable, program);
        EXPECT_FALSE(procFile(pid, "environ").contains("GIO_LAUNCHED_DESKTOP_FILE"));
        for (const QByteArray &line : procFile(pid, "cgroup").split('\n')) {
            const QString path = QString::fromUtf8(line).section(QLatin1Char(':'), 2);
            EXPECT_FALSE(ApplicationIdentity::desktopIdFromCgroup(path).has_value()) << path.toStdString();
        }
    }

    // Firefox ESR as a user sets it up from the "How to Add" sheet: the program's own host
    // manifests in a home where Firefox keeps its profiles under the configuration folder (no
    // ~/.mozilla before), the signature check off (the sheet's about:config step, kept in the
    // profile's preferences), and the add-on file opened in the browser and added from its own
    // prompt.
    void startFirefox(OwnProcess &browser)
    {
        const QString home = s_folder->file(QStringLiteral("firefox/home"));
        const QString profile = s_folder->file(QStringLiteral("firefox/profile"));
        const QString manifest = QStringLiteral("/native-messaging-hosts/com.jqv.dorv.browser_host.json");
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config/mozilla/firefox")));
        EXPECT_EQ(BrowserHostManifests::install(home, home + QStringLiteral("/.config"), QStringLiteral(DORV_BROWSER_HOST)),
                  (QStringList{home + QStringLiteral("/.mozilla") + manifest,
                               home + QStringLiteral("/.config/mozilla") + manifest}));
        QStringList prefs{
            QStringLiteral("xpinstall.signatures.required\", false"),
            // Every request goes to the test's server, which answers for every name.
            QStringLiteral("network.proxy.type\", 1"),
            QStringLiteral("network.proxy.http\", \"127.0.0.1\""),
            QStringLiteral("network.proxy.http_port\", %1").arg(s_port),
            QStringLiteral("network.proxy.share_proxy_settings\", true"),
            QStringLiteral("network.proxy.ssl\", \"127.0.0.1\""),
            QStringLiteral("network.proxy.ssl_port\", %1").arg(s_port),
            QStringLiteral("network.proxy.no_proxies_on\", \"\""),
            QStringLiteral("network.proxy.allow_hijacking_localhost\", true"),
            QStringLiteral("network.captive-portal-service.enabled\", false"),
            QStringLiteral("network.connectivity-service.enabled\", false"),
            QStringLiteral("browser.shell.checkDefaultBrowser\", false"),
            QStringLiteral("datareporting.policy.dataSubmissionEnabled\", false"),
            QStringLiteral("browser.aboutwelcome.enabled\", false"),
            QStringLiteral("app.update.auto\", false"),
        };
        QByteArray userJs;
        for (const QString &pref : prefs)
            userJs += "user_pref(\"" + pref.toUtf8() + ");\n";
        ASSERT_TRUE(writeFile(profile + QStringLiteral("/user.js"), userJs));
        QProcessEnvironment environment = browserEnvironment(home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        const QString addOn =
            QUrl::fromLocalFile(QStringLiteral(DORV_BROWSER_EXTENSION) + QStringLiteral("/dorv.xpi")).toString();
        browser.start(QStringLiteral("firefox-esr"),
                      {QStringLiteral("--profile"), profile, QStringLiteral("--no-remote"), addOn,
                       blockedAddress(QStringLiteral("firefox-esr")), QStringLiteral("http://second.test/")},
                      environment);
        {
            SCOPED_TRACE("the add-on file, opened in Firefox, is added from its prompt");
            bool added = false;
            for (int attempt = 0; attempt < 24 && !added; ++attempt) {
                added = eventually([&] { return s_service->isConnected(QStringLiteral("firefox-esr")); }, 5s);
                // The prompt's "Add" takes the focus with its access key from the browser's window, then
                // Return, sent to where the focus is, presses it.
                for (const quint32 window : added ? QList<quint32>() : windowsNamed(QStringLiteral("Mozilla Firefox")))
                    if (pressKeys(window, QStringLiteral("alt+a")))
                        pressKeys(0, QStringLiteral("Return"));
            }
            ASSERT_TRUE(added) << "the add-on was never added and connected";
            // Firefox writes its list of add-ons in its own time, before or after the add-on connects.
            EXPECT_TRUE(eventually(
                [&] {
                    QFile extensions(profile + QStringLiteral("/extensions.json"));
                    return extensions.open(QIODevice::ReadOnly) &&
                           extensions.readAll().contains("\"id\":\"dorv@jqv.com\"");
                },
                kPatience))
                << "extensions.json never listed the add-on";
        }
        {
            SCOPED_TRACE("the add-on file's tab (blank once the file was taken) is closed");
            const auto windows = s_service->windows(QStringLiteral("firefox-esr"), 10s);
            ASSERT_TRUE(windows && windows->size() == 1);
            const auto active = windows->first().activeTab();
            ASSERT_TRUE(active && (active->url == addOn || active->url == QLatin1String("about:blank")))
                << (active ? active->url.toStdString() : std::string());
            for (const quint32 window : windowsNamed(QStringLiteral("Mozilla Firefox")))
                pressKeys(window, QStringLiteral("ctrl+w"));
        }
    }

    // Every case of one browser, on its one run.
    void driveBrowser(const QString &browserId)
    {
        // A known browser whose extension is not connected.
        const QString otherBrowserId = QStringLiteral("google-chrome");
        const QString blocked = blockedSite(browserId);
        ASSERT_TRUE(eventually([&] { return s_service->isConnected(browserId); }, kPatience))
            << "the extension never connected";
        const auto window = loadedWindow(browserId);
        ASSERT_TRUE(window) << "the pages never loaded";

        {
            SCOPED_TRACE("consent: granted with the extension, not determined without it, nothing driven");
            ExtensionAutomationConsent consent(*s_service);
            EXPECT_EQ(consent.determinePermission(browserId, false), AutomationConsent::kGranted);
            EXPECT_EQ(consent.determinePermission(otherBrowserId, false), AutomationConsent::kConsentRequired);
            EXPECT_EQ(s_service->redirect(otherBrowserId, {blocked}, 10s), std::nullopt);
        }
        {
            SCOPED_TRACE("the usage-limit and scroll-trigger reads see the front tab");
            TriggerEnvironment environment;
            environment.useBrowsers(*s_service);
            EXPECT_TRUE(environment.servesThroughExtension(browserId));
            EXPECT_FALSE(environment.servesThroughExtension(otherBrowserId));
            EXPECT_EQ(environment.frontTabAddress(browserId, 10s), window->activeTab()->url);
        }
        qint64 example = 0;
        qint64 other = 0;
        for (const auto &tab : window->tabs)
            (BrowserProtocol::hostOf(tab.url) == blocked ? example : other) = tab.id;
        ASSERT_TRUE(example && other);
        const QString exampleAddress = *tabAddress(browserId, example);
        const QString otherAddress = *tabAddress(browserId, other);
        {
            SCOPED_TRACE("a session blocking the site sends its tab to the block page");
            EXPECT_EQ(s_service->redirect(browserId, {blocked}, 10s), 1);
            EXPECT_TRUE(eventually(
                [&] {
                    return tabAddress(browserId, example)
                        .value_or(QString())
                        .contains(QStringLiteral("/dorved.html#") + blocked + QLatin1Char('/'));
                },
                kPatience));
            EXPECT_EQ(tabAddress(browserId, other), otherAddress);
        }
        {
            SCOPED_TRACE("the block page shows the look Dorv gave the extension, as text");
            EXPECT_TRUE(eventually(
                [&] {
                    const auto blocked = tab(browserId, example);
                    return blocked && blocked->title == kLook.title;
                },
                kPatience))
                << tab(browserId, example).value_or(BrowserProtocol::Tab()).title.toStdString();
        }
        {
            SCOPED_TRACE("the session's end sends it back to the very address it showed");
            EXPECT_EQ(s_service->restore(browserId, 10s), 1);
            EXPECT_TRUE(eventually([&] { return tabAddress(browserId, example) == exampleAddress; }, kPatience))
                << tabAddress(browserId, example).value_or(QString()).toStdString() << " is not "
                << exampleAddress.toStdString();
            EXPECT_EQ(tabAddress(browserId, other), otherAddress);
        }
    }

    // The blocked site's page: its port, path and query come back with it at the session's end.
    // Each browser its own: a site masked in one is not shown in the other.
    static QString blockedSite(const QString &browserId)
    {
        return browserId == QLatin1String("chromium") ? QStringLiteral("example.test") : QStringLiteral("sample.test");
    }
    static QString blockedAddress(const QString &browserId)
    {
        return QStringLiteral("http://%1:%2/walk/page.html?step=2").arg(blockedSite(browserId)).arg(s_port);
    }

    static inline TestFolder *s_folder = nullptr;
    static inline OwnProcess *s_server = nullptr;
    // The program's own: the standard data folders' entries and the system's package lists.
    static inline std::shared_ptr<const ApplicationIdentity> s_identity = std::make_shared<const ApplicationIdentity>();
    static inline X11WindowList *s_windows = nullptr;
    static inline LinuxBrowserService *s_service = nullptr;
    static inline QString s_display;
    static inline int s_port = 0;
};

} // namespace

// An xterm masked as an app, started from a plain shell as a user would: once the screen is
// shared its window gets a mask directly above its frame, the mask follows a move, and it goes
// when the sharing stops.
TEST_F(RealBrowsers, XTermMaskedAsAnApp)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xterm or xdotool is not installed";
    if (s_display.isEmpty())
        GTEST_SKIP() << "no X display with a window manager (Xvfb and openbox) could start";
    OwnProcess xterm;
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-geometry"), QStringLiteral("80x24+100+120")},
                browserEnvironment(s_folder->file(QStringLiteral("xterm"))));
    RealMasking masking(*s_service);
    SharingDisplayServerView view(s_display);
    QList<WindowListEntry> windows;
    ASSERT_TRUE(pumpUntil([&] { return (windows = masking.windowsOf(xterm.pid())).size() == 1; }))
        << "the xterm's window never showed";
    const quint32 window = windows.first().windowNumber;
    const auto application = masking.application(xterm.pid());
    ASSERT_TRUE(application && application->bundleIdentifier) << "the xterm is no application";
    masking.manager->addMaskedApp(MaskedApp::make(QStringLiteral("XTerm"), *application->bundleIdentifier));
    EXPECT_FALSE(masking.manager->isMasking());
    EXPECT_FALSE(view.isMasked(window));
    ASSERT_TRUE(pumpUntil([&] { return masking.manager->isDetectionRunning(); }));

    Share share = startSharing();
    ASSERT_TRUE(pumpUntil([&] { return masking.manager->isMasking() && view.isMasked(window); }))
        << "no mask directly above the xterm's frame: " << masking.manager->overlayKeys().join(' ').toStdString();
    std::cout << "[ FIGURE ] xterm: share start to mask mapped " << secondsSince(share.started) << " s" << std::endl;
    const auto mask = view.covering(window).above;
    ASSERT_TRUE(mask);

    SCOPED_TRACE("the xterm moves");
    const auto before = view.covering(window).frame;
    QProcess move;
    move.start(QStringLiteral("xdotool"),
               {QStringLiteral("windowmove"), QString::number(window), QStringLiteral("400"), QStringLiteral("300")});
    ASSERT_TRUE(move.waitForFinished(60000));
    EXPECT_TRUE(pumpUntil([&] { return view.covering(window).frame != before && view.isMasked(window); }))
        << "the mask did not follow the move";
    EXPECT_EQ(view.covering(window).above, mask) << "the same mask window, moved";

    SCOPED_TRACE("the sharing stops");
    stopSharing(share);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(pumpUntil([&] { return !masking.manager->isMasking() && !view.outer(*mask); }))
        << "the mask stayed after the sharing stopped";
    std::cout << "[ FIGURE ] xterm: share stop to mask gone " << secondsSince(stopped)
              << " s (the detection's grace period is 5 s)" << std::endl;
}


// Chromium and Firefox ESR side by side, each started once by its command on PATH, with a third,
// unknown host connected beside them: both are named by the program's own resolver and listed as
// connected, the unknown host is listed nowhere and gets nothing, the browsers' automation stays
// granted, and each one's blocked tab goes to the block page and back, and its masked front tab
// is masked until another tab comes to the front.
TEST_F(RealBrowsers, ChromiumAndFirefoxBesideAnUnknownHost)
{
    skipWithoutSetup("chromium");
    skipWithoutSetup("firefox-esr");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";

    SCOPED_TRACE("Chromium, as `chromium` from a shell with a profile of its own");
    const QString chromiumProfile = s_folder->file(QStringLiteral("chromium/profile"));
    ASSERT_TRUE(writeFile(chromiumProfile + QStringLiteral("/NativeMessagingHosts/com.jqv.dorv.browser_host.json"),
                          browserHostManifest(QStringLiteral("chromium")).toUtf8()));
    OwnProcess chromium;
    chromium.start(
        QStringLiteral("chromium"),
        {QStringLiteral("--no-sandbox"), QStringLiteral("--user-data-dir=") + chromiumProfile,
         QStringLiteral("--load-extension=") + QStringLiteral(DORV_BROWSER_EXTENSION) + QStringLiteral("/chromium"),
         QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"), QStringLiteral("--no-first-run"),
         QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-gpu"),
         QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
         QStringLiteral("--password-store=basic"),
         QStringLiteral("--host-resolver-rules=MAP example.test 127.0.0.1, MAP other.test 127.0.0.1:%1, "
                        "MAP * ~NOTFOUND")
             .arg(s_port),
         blockedAddress(QStringLiteral("chromium")), QStringLiteral("http://other.test/")},
        browserEnvironment(s_folder->file(QStringLiteral("chromium/home"))));
    ASSERT_TRUE(eventually([&] { return s_service->isConnected(QStringLiteral("chromium")); }, kPatience))
        << "Chromium's extension never connected as Chromium's";
    startedAsFromAShell(QStringLiteral("chromium"), QStringLiteral("/usr/lib/chromium/chromium"));

    SCOPED_TRACE("Firefox ESR, as `firefox-esr` from a shell, set up from the How to Add sheet");
    OwnProcess firefox;
    startFirefox(firefox);
    if (HasFatalFailure())
        return;
    startedAsFromAShell(QStringLiteral("firefox-esr"), QStringLiteral("/usr/lib/firefox-esr/firefox-esr"));

    SCOPED_TRACE("both listed as connected, live");
    const auto connectedIds = [] {
        QStringList ids;
        for (const ConnectedBrowser &browser : s_service->connectedBrowsers())
            ids << browser.browserId;
        ids.sort();
        return ids;
    };
    EXPECT_EQ(connectedIds(), (QStringList{QStringLiteral("chromium"), QStringLiteral("firefox-esr")}));

    SCOPED_TRACE("an unknown host connects beside them");
    QProcessEnvironment peerEnvironment = QProcessEnvironment::systemEnvironment();
    peerEnvironment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                           QStringLiteral("/usr/share/applications/firefox-esr.desktop"));
    peerEnvironment.remove(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"));
    OwnProcess unknown;
    unknown.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("/usr/bin/python3 -c \"$0\" \"$1\"; true"),
                   QString::fromUtf8(kUnknownHost), s_service->socketPath()},
                  peerEnvironment);
    ASSERT_EQ(unknown.firstLine(), QStringLiteral("said hello"));
    // The service looks at an unnamed host again for a while: long enough for a few of those looks.
    pumpUntil([] { return false; }, 3s);
    EXPECT_EQ(connectedIds(), (QStringList{QStringLiteral("chromium"), QStringLiteral("firefox-esr")}))
        << "the unknown host is listed";
    {
        RealMasking masking(*s_service);
        for (const qint64 pid : descendantsOf(unknown.pid())) {
            const auto application = masking.application(pid);
            EXPECT_TRUE(!application || !application->bundleIdentifier) << "the unknown host's process is named "
                << application->bundleIdentifier->toStdString();
        }
        const auto automation = masking.automation();
        EXPECT_EQ(automation.value(QStringLiteral("chromium")), MacPermissionsManager::AutomationStatus::granted);
        EXPECT_EQ(automation.value(QStringLiteral("firefox-esr")), MacPermissionsManager::AutomationStatus::granted);
        EXPECT_EQ(masking.automationRow(), MacOnboarding::granted) << "Browser Automation is not \"Granted\"";
        // The list beneath the row reads the same running browsers, and says the same.
        BrowserExtensionGuide::Sources sources;
        sources.installedIds = [] { return QStringList(); };
        sources.connectedIds = [&connectedIds] { return connectedIds(); };
        sources.runningIds = [&masking] { return masking.runningIds(); };
        const BrowserExtensionGuide guide(sources);
        QStringList listed;
        for (const QVariant &row : guide.browsers())
            listed << row.toMap().value(QStringLiteral("id")).toString() + QLatin1Char(' ') +
                          row.toMap().value(QStringLiteral("status")).toString();
        EXPECT_EQ(listed, (QStringList{QStringLiteral("chromium Extension connected"),
                                       QStringLiteral("firefox-esr Extension connected")}));
        EXPECT_TRUE(guide.missingNames().isEmpty());
    }

    SCOPED_TRACE("Chromium's tabs and masks with the unknown host connected");
    driveBrowser(QStringLiteral("chromium"));
    maskFollowsTheFrontTab(QStringLiteral("chromium"));
    SCOPED_TRACE("Firefox ESR's tabs and masks with the unknown host connected");
    driveBrowser(QStringLiteral("firefox-esr"));
    maskFollowsTheFrontTab(QStringLiteral("firefox-esr"));

    EXPECT_EQ(connectedIds(), (QStringList{QStringLiteral("chromium"), QStringLiteral("firefox-esr")}));
    EXPECT_EQ(unknown.moreOutput(), QString()) << "the unknown host got something";
}

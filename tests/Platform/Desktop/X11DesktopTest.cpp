/*
 * Checks how X11 input and window state turn into scroll gestures and application activations. The
 * gesture rules are tested with plain time points; the other tests need an X server, and the
 * fixture supplies one along with desktop entries and child processes. Windows claim the
 * children's process numbers, and the workspace joins window, process and desktop entry into an
 * application. Changes made on the display arrive later as events, so the tests run the main loop
 * until the expected count is reached.
 */
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"
#include "Support/X11TestDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Phase = ScrollWheelEvent::Phase;

// All times are offsets from one fixed point, so the result does not depend on how fast the test
// runs.
TEST(ScrollGestureSegmenter, EventsLessThan150MsApartAreOneGesture)
{
    using Clock = ScrollGestureSegmenter::Clock;
    const Clock::time_point t0{};
    ScrollGestureSegmenter gestures;
    EXPECT_FALSE(gestures.endTime().has_value());
    EXPECT_EQ(gestures.waitMs(t0), -1) << "no limit outside a gesture";
    EXPECT_EQ(gestures.scroll(t0), Phase::Began);
    EXPECT_EQ(gestures.scroll(t0 + 100ms), Phase::Changed);
    EXPECT_EQ(gestures.scroll(t0 + 249ms), Phase::Changed);
    // Each scroll moves the end to 150 ms after itself: 249 + 150 = 399. At 300 ms, 99 ms are
    // therefore left to wait.
    EXPECT_EQ(gestures.endTime(), t0 + 399ms);
    EXPECT_EQ(gestures.waitMs(t0 + 300ms), 99);
    EXPECT_EQ(gestures.waitMs(t0 + 450ms), 0) << "an end already due is not waited for";
    EXPECT_FALSE(gestures.endIfDue(t0 + 398ms));
    // The end is reported once, at the first call that is not early. The next call finds no open
    // gesture and returns false.
    EXPECT_TRUE(gestures.endIfDue(t0 + 399ms));
    EXPECT_FALSE(gestures.endIfDue(t0 + 500ms));
    // This gesture would end at 500 + 150 = 650 ms. The scroll at exactly that time begins a new
    // one although endIfDue() was not called in between.
    EXPECT_EQ(gestures.scroll(t0 + 500ms), Phase::Began);
    // A gap of exactly 150 ms starts a new gesture.
    EXPECT_EQ(gestures.scroll(t0 + 650ms), Phase::Began);
}

// A failed connection gives a plain "no" from both classes: no trust, and no active window.
TEST(LinuxAccessibilityTrust, IsNotGrantedWithoutADisplay)
{
    // A display socket in a fresh folder of this test's: no other program can have started it.
    const TestFolder folder;
    const QString display = QStringLiteral("unix:") + folder.file(QStringLiteral("X0"));
    EXPECT_FALSE(LinuxAccessibilityTrust(display).isProcessTrusted());
    EXPECT_FALSE(X11ActiveWindow(display).activeWindow().has_value());
}

namespace {

// Gives each test a display, two desktop entries and an identity lookup built on them. The child
// processes are real because the lookup reads /proc, where an invented process number would have
// no entry.
class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A display that was named but cannot be reached is a failure, while having no display at
        // all only skips the test. The order matters, because an unreachable display would
        // otherwise be skipped silently.
        if (display.isNamedButUnreachable())
            GTEST_FAIL() << "cannot connect to the test display " << display.name().toStdString();
        if (!display.isOpen())
            GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
        const QString applications = folder.file(QStringLiteral("share/applications"));
        QDir().mkpath(applications);
        for (const char *id : {"org.dorv.Reader", "org.dorv.Mail"}) {
            QFile file(applications + QLatin1Char('/') + QLatin1String(id) + QStringLiteral(".desktop"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // mid(9) drops "org.dorv.", so org.dorv.Reader gets the name "Reader" and the window
            // class "ReaderWindow". That class is what ties a test window to its desktop entry.
            file.write("[Desktop Entry]\nType=Application\nName=" + QByteArray(id).mid(9) + "\nExec=/opt/" + id +
                       "\nStartupWMClass=" + QByteArray(id).mid(9) + "Window\n");
        }
        // Built after the files are written, so the entries are there however early they are read.
        auto entries = std::make_shared<const DesktopEntries>(QStringList{folder.file(QStringLiteral("share"))});
        identity = std::make_shared<const ApplicationIdentity>(QStringLiteral("/proc"), entries);
    }

    // Also runs when SetUp() failed or skipped; the list of children is then empty.
    void TearDown() override
    {
        for (auto &child : children) {
            child->kill();
            child->waitForFinished();
        }
    }

    // Starts a process that does nothing for 120 s, longer than each 20 s wait in these tests, and
    // returns its number. The start is checked with EXPECT_TRUE because ASSERT_TRUE cannot be used
    // in a function that returns a value.
    qint64 startChild()
    {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(QStringLiteral("/bin/sleep"), {QStringLiteral("120")});
        EXPECT_TRUE(children.back()->waitForStarted());
        return children.back()->processId();
    }

    X11TestDisplay display{X11TestDisplay::Server::own};
    TestFolder folder;
    std::shared_ptr<const ApplicationIdentity> identity;
    // Held by pointer because a QProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<QProcess>> children;
};

} // namespace

// Two windows belong to the mail process and one each to the reader and an unidentified process.
// This separates a change of window from a change of application.
TEST_F(X11DesktopTest, TheActiveWindowsProcessIsFrontmostAndItsChangesAreActivations)
{
    const qint64 reader = startChild();
    const qint64 mail = startChild();
    const xcb_window_t readerWindow = display.createWindow(reader, "ReaderWindow");
    const xcb_window_t mailWindow = display.createWindow(mail, "MailWindow");
    const xcb_window_t mailCompose = display.createWindow(mail, "MailWindow");
    const xcb_window_t unknownWindow = display.createWindow(startChild(), "Unknown");

    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), identity,
                             std::make_shared<X11ActiveWindow>(display.name()));
    // Reader is in front before the observer is added, so the first activation expected below is
    // Mail, not Reader.
    display.setActiveWindow(readerWindow);
    auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->processIdentifier, reader);
    // Nothing else names a sleep process: its window's class does.
    EXPECT_EQ(front->bundleIdentifier, QStringLiteral("org.dorv.Reader"));
    EXPECT_EQ(front->localizedName, QStringLiteral("Reader"));

    QList<std::optional<QString>> activations;
    workspace.addObserver(
        Workspace::Event::DidActivateApplication,
        [&](const std::optional<RunningApplication> &application) { activations << application->bundleIdentifier; });
    display.setActiveWindow(mailWindow);
    ASSERT_TRUE(loop.waitUntil([&] { return activations.size() == 1; }, 20s));
    EXPECT_EQ(activations.first(), QStringLiteral("org.dorv.Mail"));
    // Another window of the same process is no new activation; the next application is, with
    // or without an identity.
    display.setActiveWindow(mailCompose);
    // Set straight after the compose window, without a wait between them. If the compose window
    // counted, Mail would appear twice and the final list would not match.
    display.setActiveWindow(unknownWindow);
    ASSERT_TRUE(loop.waitUntil([&] { return activations.size() == 2; }, 20s));
    display.setActiveWindow(readerWindow);
    ASSERT_TRUE(loop.waitUntil([&] { return activations.size() == 3; }, 20s));
    EXPECT_EQ(activations, (QList<std::optional<QString>>{QStringLiteral("org.dorv.Mail"), std::nullopt,
                                                          QStringLiteral("org.dorv.Reader")}));
    // Zero is X11's None: no window is active, so there is no frontmost application.
    display.setActiveWindow(0);
    EXPECT_FALSE(workspace.frontmostApplication().has_value());
}

// Sends real button clicks through xdotool. By X11 custom buttons 4 and 5 are wheel up and down,
// and 7 is wheel right.
TEST_F(X11DesktopTest, RealWheelClicksArriveAsGesturesAtGlobalMonitorsOnly)
{
    EXPECT_TRUE(LinuxAccessibilityTrust(display.name()).isProcessTrusted());
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxEventMonitor monitor(loop, display.name());
    QList<Phase> global;
    QList<QPointF> deltas;
    int local = 0;
    monitor.addLocalScrollMonitor([&](const ScrollWheelEvent &) { ++local; });
    // A local monitor alone does not make the class read from the display; the first global one
    // does.
    EXPECT_FALSE(monitor.isReading());
    const auto handle = monitor.addGlobalScrollMonitor([&](const ScrollWheelEvent &event) {
        EXPECT_EQ(event.momentumPhase, ScrollWheelEvent::Phases(Phase::None));
        // The phase arrives as a flag set and is converted through int to compare with single
        // values. That works because one flag is set at a time.
        global << Phase(int(event.phase));
        // The closing event is left out, so each click contributes one delta.
        if (event.phase != ScrollWheelEvent::Phases(Phase::Ended))
            deltas << QPointF(event.deltaX, event.deltaY);
    });
    ASSERT_TRUE(monitor.isReading());

    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("4")}));
    // One click gives Began and, after the quiet gap, Ended. Waiting for both keeps the next click
    // out of the same gesture, where it would arrive as Changed.
    ASSERT_TRUE(loop.waitUntil([&] { return global.size() == 2; }, 20s));
    EXPECT_EQ(global, (QList<Phase>{Phase::Began, Phase::Ended}));
    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("7")}));
    ASSERT_TRUE(loop.waitUntil([&] { return global.size() == 4; }, 20s));
    EXPECT_EQ(global.mid(2), (QList<Phase>{Phase::Began, Phase::Ended}));
    // Left clicks are no scrolling.
    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    // Sent after the left click, so a left click taken for scrolling would put an extra entry into
    // the lists compared below.
    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("5")}));
    ASSERT_TRUE(loop.waitUntil([&] { return global.size() == 6; }, 20s));
    const double step = LinuxEventMonitor::pointsPerScrollStep;
    // Positive y points down and positive x right, so the clicks 4, 7 and 5 give (0, -step),
    // (step, 0) and (0, step).
    EXPECT_EQ(deltas, (QList<QPointF>{{0, -step}, {step, 0}, {0, step}})) << "up, right, down";
    EXPECT_EQ(local, 0);
    // Reading stops with the last global monitor, even though the local one is still registered.
    monitor.removeMonitor(handle);
    EXPECT_FALSE(monitor.isReading());
}

// A window of a client on another machine (ssh -X) carries that machine's process number: it
// names no local process, so the window has no process here.
TEST_F(X11DesktopTest, AWindowsProcessCountsOnlyWhenItsClientRunsOnThisMachine)
{
    // Every case uses this same living process, so a missing process can only come from the
    // machine name.
    const qint64 local = startChild();
    const struct {
        const char *name;
        QByteArray machine;
        // Host names are compared without regard to case. A window that states no machine is
        // treated like a remote one, since its process number cannot be tied to this host.
        bool hasProcess;
    } cases[] = {
        {"this host", X11TestDisplay::thisHost(), true},
        {"this host in capitals", X11TestDisplay::thisHost().toUpper(), true},
        {"another machine", QByteArrayLiteral("elsewhere.example"), false},
        {"no client machine", QByteArray(), false},
    };
    X11ActiveWindow active(display.name());
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), identity, std::make_shared<X11ActiveWindow>(display.name()));
    for (const auto &c : cases) {
        display.setActiveWindow(display.createWindow(local, "ReaderWindow", c.machine));
        const auto info = active.activeWindow();
        ASSERT_TRUE(info.has_value()) << c.name;
        // Only the process number is withheld; the window and its class are still reported.
        // Without a number the workspace has no process to name, so it reports no frontmost
        // application.
        EXPECT_EQ(info->pid, c.hasProcess ? std::optional<qint64>(local) : std::nullopt) << c.name;
        EXPECT_EQ(info->windowClass, QStringLiteral("ReaderWindow")) << c.name;
        const auto front = workspace.frontmostApplication();
        EXPECT_EQ(front.has_value(), c.hasProcess) << c.name;
    }
}

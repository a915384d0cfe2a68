/*
 * Runs the break overlay in a child process on an X display with two outputs, while the test acts
 * as another client of that display. Over its own xcb connection it reads the output frames and
 * owns a focused window that would receive any stray key. The child reports its panel frames and
 * the end of the break as lines on standard output, and xdotool does the typing. The window must
 * hold the focus before the child starts, or the final count of key presses would prove nothing.
 */
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScopeGuard>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

// The RandR outputs' frames of the display, in no particular order.
QList<QRect> outputFrames(xcb_connection_t *connection, xcb_window_t root)
{
    QList<QRect> frames;
    // xcb hands replies over as allocated memory that the caller frees. A missing reply gives an
    // empty list, which the test's check for two outputs then rejects.
    auto *resources = xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr);
    if (!resources)
        return frames;
    // This array lies inside the resources reply, so the reply may be freed only after the loop.
    const xcb_randr_crtc_t *crtcs = xcb_randr_get_screen_resources_current_crtcs(resources);
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources); ++i) {
        auto *crtc = xcb_randr_get_crtc_info_reply(
            connection, xcb_randr_get_crtc_info(connection, crtcs[i], XCB_CURRENT_TIME), nullptr);
        // A CRTC that drives no output has a width of zero and is skipped, as is one whose reply
        // failed.
        if (crtc && crtc->width > 0)
            frames << QRect(crtc->x, crtc->y, crtc->width, crtc->height);
        free(crtc);
    }
    free(resources);
    return frames;
}

// The child's next report ("panels ..." or "ended"), past its log lines.
QString readReportWithin(QProcess &process, int milliseconds)
{
    // One limit covers the whole call, however many log lines arrive. Each wait is capped at half
    // a second, so the limit and the child's state are looked at regularly. An empty string means
    // that no report came.
    QDeadlineTimer limit(milliseconds);
    while (!limit.hasExpired()) {
        // Complete lines are used up before the state is checked, so the last report of a child
        // that has just exited is still found. Lines after a report stay buffered for the next
        // call.
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("panels ")) || line == QLatin1String("ended"))
                return line;
        }
        if (process.state() != QProcess::Running)
            break;
        process.waitForReadyRead(500);
    }
    return {};
}

// xcb_connect returns an object even when connecting fails, and that one needs xcb_disconnect as
// well; the owning pointer covers both cases.
struct DisconnectTwoScreenDisplay {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

bool typeOnDisplay(const QString &display, const QStringList &arguments)
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Changes the display for xdotool alone, not for the test process.
    environment.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(60000) && xdotool.exitCode() == 0;
}

} // namespace

TEST(BreakOverlayOnTwoScreens, OnePanelPerScreenKeysReachNoOtherClientEscTwiceEnds)
{
    const QString display = qEnvironmentVariable("DORV_TEST_TWO_SCREEN_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "no two-screen display (scripts/test.sh starts Xorg's dummy driver as root)";
    const std::unique_ptr<xcb_connection_t, DisconnectTwoScreenDisplay> owned(
        xcb_connect(display.toLocal8Bit().constData(), nullptr));
    xcb_connection_t *connection = owned.get();
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const QList<QRect> outputs = outputFrames(connection, screen->root);
    ASSERT_EQ(outputs.size(), 2);

    // Another client's window that holds the input focus before the break.
    const xcb_window_t other = xcb_generate_id(connection);
    // Without this mask the server would not send key presses to the window, and the count at the
    // end would be zero whatever happened.
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, other, screen->root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(connection, other);
    // Waiting for any reply flushes the requests and shows that the server has handled them. The
    // window has to be viewable before it can take the focus; the second round trip below settles
    // the focus before the child starts.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, other, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    // Declared before the guard, so the guard still finds it alive. ASSERT macros return from the
    // test at once, which is why the cleanup cannot simply stand at the end.
    QProcess child;
    // A failed step must not leave the break up.
    const auto endChild = qScopeGuard([&child] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(60000);
        }
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The child ends without tearing Qt down; its leaks are not this test's subject.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(environment);
    // Only the error output is forwarded, so standard output stays readable for the reports.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(DORV_BREAK_OVERLAY_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(60000));
    const QString panels = readReportWithin(child, 120000);
    ASSERT_TRUE(panels.startsWith(QStringLiteral("panels "))) << panels.toStdString();
    QList<QRect> frames;
    // Skips the seven characters of "panels ". For example, "panels 0,0,800,600;800,0,800,600"
    // splits into two frames of x, y, width and height.
    for (const QString &panel : panels.mid(7).split(QLatin1Char(';'))) {
        const QStringList n = panel.split(QLatin1Char(','));
        ASSERT_EQ(n.size(), 4) << panels.toStdString();
        frames << QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
    }
    EXPECT_EQ(frames.size(), 2);
    for (const QRect &output : outputs)
        EXPECT_TRUE(frames.contains(output)) << output.x() << "," << output.y();

    // Letters and one Esc go to the panels only; a second Esc right after ends the break.
    EXPECT_TRUE(typeOnDisplay(display, {QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("b")}));
    // Both presses go in one xdotool call, 50 milliseconds apart, so they arrive close together.
    EXPECT_TRUE(typeOnDisplay(display, {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
                                        QStringLiteral("Escape"), QStringLiteral("Escape")}));
    EXPECT_EQ(readReportWithin(child, 120000), QStringLiteral("ended"));
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0);

    // Another round trip: key events the server sent to this client before the reply are queued by
    // the time it arrives, so the polling below cannot miss them.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    int keyPresses = 0;
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
            ++keyPresses;
        free(event);
    }
    EXPECT_EQ(keyPresses, 0);
    xcb_destroy_window(connection, other);
}

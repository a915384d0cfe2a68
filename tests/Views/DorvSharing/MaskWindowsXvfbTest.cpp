/*
 * Runs the real mask windows in a child process on an X server and watches them from outside, as
 * another application would. A small xcb client creates the windows to be masked and reads frames
 * back, while the child shows the mask and takes line commands on its standard input. The first
 * test follows one mask through stacking, a click, a move and its closing. The second changes
 * outputs with xrandr on a private server and asks the child which screen frames it sees. Child
 * and server work at their own pace, so results are polled until they fit or time runs out.
 */
#include "Platform/Desktop/X11Stacking.h"
#include "Support/PrivateXServer.h"
#include "Support/TestSupport.h"
#include "Support/X11TestDisplay.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace {

// A window another application would show, at a frame of the test's choosing.
class MaskedWindowClient {
public:
    explicit MaskedWindowClient(const QString &display)
    {
        // This object owns the connection and closes it in its destructor. The screen pointer
        // leads into the connection's setup data, so it is not freed and must not outlive the
        // connection.
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~MaskedWindowClient() { xcb_disconnect(m_connection); }

    xcb_window_t window(QRect frame)
    {
        const xcb_window_t id = xcb_generate_id(m_connection);
        // A child of the root without a border, so the geometry read back later can be compared
        // directly with the frame asked for.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, m_screen->root, int16_t(frame.x()),
                          int16_t(frame.y()), uint16_t(frame.width()), uint16_t(frame.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, id);
        // Requests are buffered, and this one is made for its reply alone: once it arrives, the
        // server has handled the create and map before it, so other clients can use the id.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        return id;
    }
    // The viewable window's frame in root coordinates; none when it is not viewable.
    std::optional<QRect> frame(xcb_window_t window)
    {
        // Either reply is null when the window has gone in the meantime. Both belong to the
        // caller, and freeing null does nothing, so one path serves every outcome.
        auto *attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        auto *geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        std::optional<QRect> result;
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            result = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        free(attributes);
        free(geometry);
        return result;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

// The child that shows a mask over the window at that frame on the display.
void startMaskChild(QProcess &child, const QString &display, xcb_window_t covered, QRect frame)
{
    // Starts from the whole environment, so the child keeps what it needs to run, and replaces the
    // few values below.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    // The test display speaks X11, so the platform is fixed even if the desktop running the tests
    // would choose another.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt's platform plugin keeps a few blocks of the session bus library to the end.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(environment);
    // The window id and the frame go as five decimal arguments. Starting does not wait; the caller
    // has to.
    child.start(QStringLiteral(DORV_MASK_WINDOWS_CHILD),
                {QString::number(covered), QString::number(frame.x()), QString::number(frame.y()),
                 QString::number(frame.width()), QString::number(frame.height())});
}

} // namespace

TEST(QuickMaskWindows, AMaskSitsDirectlyAboveItsWindowFollowsItAndGoes)
{
    X11TestDisplay display;
    // A display that was named but cannot be reached is a failure; with none to use, the test is
    // skipped.
    if (display.isNamedButUnreachable())
        GTEST_FAIL() << "cannot connect to the test display " << display.name().toStdString();
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    MaskedWindowClient client(display.name());
    const QRect frame(120, 80, 500, 300);
    const xcb_window_t covered = client.window(frame);
    // Created after the covered window and therefore above it, which gives the mask a window it
    // must stay below.
    const xcb_window_t later = client.window(QRect(700, 80, 200, 200));
    X11Stacking stacking(display.name());

    QProcess child;
    startMaskChild(child, display.name(), covered, frame);
    ASSERT_TRUE(child.waitForStarted(60000));
    // The order runs from bottom to top, so the next index is the window directly above. There is
    // none when the covered window is not listed or is itself the topmost.
    const auto maskAbove = [&]() -> std::optional<QRect> {
        const QList<quint32> order = stacking.stackingOrder();
        const qsizetype at = order.indexOf(covered);
        if (at < 0 || at + 1 >= order.size())
            return std::nullopt;
        return client.frame(order[at + 1]);
    };
    ASSERT_TRUE(eventually([&] { return maskAbove() == frame; })) << "the mask covers its window, directly above it";
    const QList<quint32> order = stacking.stackingOrder();
    // Covered, mask, later gives 0 + 1 < 2. A mask kept above all windows would come after the
    // later one and fail this.
    EXPECT_LT(order.indexOf(covered) + 1, order.indexOf(later)) << "the normal level: later windows stay above";

    // A click on Undorv reaches the button, the mask taking no focus first. A click that comes
    // before the mask's first frame on a loaded machine finds no button yet: click again.
    const QPoint undorv(frame.center().x(), frame.y() + frame.height() / 2 + 70);
    // Collected across the tries, since the word may arrive in pieces or after the try that caused
    // it.
    QByteArray said;
    EXPECT_TRUE(eventually([&] {
        // The point is x 369, the middle of the mask, and y 80 + 150 + 70 = 300, which is 70 below
        // its middle.
        EXPECT_TRUE(display.xdotool({QStringLiteral("mousemove"), QString::number(undorv.x()),
                                     QString::number(undorv.y()), QStringLiteral("click"), QStringLiteral("1")}));
        // Running into this timeout is no failure; it sets the pace for the next click.
        child.waitForReadyRead(1000);
        said += child.readAllStandardOutput();
        return said.contains("undorv");
    })) << said.toStdString();

    // Position and size both differ from the first frame, so a mask that follows just one of them
    // is caught.
    const QRect moved(140, 96, 520, 310);
    child.write("move 140 96 520 310\n");
    // No event loop runs in the test, so the buffered command is pushed out here.
    child.waitForBytesWritten(60000);
    EXPECT_TRUE(eventually([&] { return maskAbove() == moved; }));

    child.write("close\n");
    child.waitForBytesWritten(60000);
    EXPECT_TRUE(eventually([&] {
        // Once the mask is gone, the next window up may be the later one, so a window above is
        // accepted as long as its frame is not the mask's.
        const auto above = maskAbove();
        return !above || *above != moved;
    })) << "a closed mask leaves the screen";
    child.write("quit\n");
    child.waitForBytesWritten(60000);
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

// The masks read the screens' frames at every tick; they are kept between reads and read again
// once an output goes, comes or changes its size.
TEST(QuickMaskWindows, ScreenFramesFollowTheOutputs)
{
    PrivateXServer server(PrivateXServer::Kind::twoScreenDummy, DORV_TWO_SCREEN_CONFIG);
    if (!server.isRunning())
        GTEST_SKIP() << server.problem().toStdString();
    MaskedWindowClient client(server.name());
    const QRect frame(100, 100, 400, 300);
    const xcb_window_t covered = client.window(frame);

    QProcess child;
    startMaskChild(child, server.name(), covered, frame);
    ASSERT_TRUE(child.waitForStarted(60000));
    QByteArray said;
    // The rest of the first line that begins with `start`, after the command (if any) was sent.
    const auto answer = [&](const QByteArray &command, const QByteArray &start) {
        // An empty command sends nothing and just waits for a line.
        if (!command.isEmpty()) {
            child.write(command + '\n');
            child.waitForBytesWritten(60000);
        }
        for (;;) {
            // Output comes in arbitrary pieces, so a line counts once its newline is there; until
            // then the loop reads on.
            if (const qsizetype at = said.indexOf(start); at >= 0) {
                const qsizetype end = said.indexOf('\n', at);
                if (end >= 0) {
                    // With the start "screens ", the line "screens 0,0,1280,800" gives
                    // "0,0,1280,800".
                    const QByteArray line = said.mid(at + start.size(), end - at - start.size());
                    // Everything up to the end of this line is dropped, so the next question
                    // cannot be answered by an old line.
                    said.remove(0, end + 1);
                    return QString::fromUtf8(line);
                }
            }
            if (!child.waitForReadyRead(60000))
                return QStringLiteral("no answer");
            said += child.readAllStandardOutput();
        }
    };
    // The line holds nothing after the word, hence the empty text. Waiting for it keeps commands
    // back until the child reports itself ready.
    ASSERT_EQ(answer({}, "ready"), QString());
    const auto outputs = [&](const QStringList &arguments) { return server.run(QStringLiteral("xrandr"), arguments); };

    QString frames;
    // Each try asks again, as the child may not have noticed the change yet. The last answer is
    // kept for the failure message.
    const auto framesAre = [&](const QString &expected) {
        return eventually([&] { return (frames = answer("screens", "screens ")) == expected; });
    };
    // Flipped to the bottom-left origin of the primary output (1280 x 800).
    const QString both = QStringLiteral("0,0,1280,800;1280,32,1024,768");
    // The second output is 768 high with its top at 0, so its bottom-left y is 800 - 0 - 768 = 32.
    EXPECT_TRUE(framesAre(both)) << frames.toStdString();
    ASSERT_TRUE(outputs({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}));
    EXPECT_TRUE(framesAre(QStringLiteral("0,0,1280,800"))) << frames.toStdString();
    ASSERT_TRUE(outputs({QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--mode"),
                         QStringLiteral("1024x768"), QStringLiteral("--right-of"), QStringLiteral("DUMMY0")}));
    EXPECT_TRUE(framesAre(both)) << frames.toStdString();
    // The primary output at another height turns every frame over again.
    ASSERT_TRUE(outputs({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--mode"),
                         QStringLiteral("1024x768"), QStringLiteral("--pos"), QStringLiteral("0x0"),
                         QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--pos"),
                         QStringLiteral("1280x0")}));
    // Now the primary is 768 high and the second frame's y becomes 768 - 768 = 0, though that
    // output did not change itself. Its x stays 1280 because the position was given outright,
    // which leaves a gap beside the narrower primary.
    EXPECT_TRUE(framesAre(QStringLiteral("0,0,1024,768;1280,0,1024,768"))) << frames.toStdString();

    child.write("quit\n");
    child.waitForBytesWritten(60000);
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

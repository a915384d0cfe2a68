/*
 * Places a mask window directly above the frame of the window it covers on a running X server,
 * then reads the server's stacking order back to check it. A test client on its own connection
 * plays the applications and the window manager: it makes windows, nests one in another as a frame
 * does, and moves, hides or restacks them. The stacking object under test sees those changes
 * through the server, so the client waits for a reply after its requests. The last test also
 * watches two counters, one of restacks and one of window list reads, to show that repeated
 * placements cost nothing while the windows stay put.
 */
#include "Platform/Desktop/X11Stacking.h"
#include "Platform/Desktop/X11Screens.h"
#include "Support/PrivateXServer.h"
#include "Support/TestSupport.h"
#include "Support/X11TestDisplay.h"

#include <QList>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// A client of the test's own: top-level windows it makes and reparents as a window manager would.
class StackingTestClient {
public:
    explicit StackingTestClient(const QString &display)
    {
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        // The screen lies in the setup data that the connection owns, so it is valid only until
        // the destructor disconnects.
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~StackingTestClient() { xcb_disconnect(m_connection); }

    // Makes a mapped window that the server already knows when the id is returned, so another
    // connection can use the id at once. A parent of 0 means the root; another parent nests the
    // window, which is how the tests build a framed window. With overrideRedirect set, a window
    // manager leaves the window alone, as a mask needs.
    xcb_window_t window(bool overrideRedirect, xcb_window_t parent = 0)
    {
        const xcb_window_t id = xcb_generate_id(m_connection);
        const uint32_t values[] = {overrideRedirect ? 1u : 0u};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, parent ? parent : m_screen->root, 10, 10, 200, 150, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, id);
        sync();
        return id;
    }
    // Waits until the server has handled the requests sent so far. Window requests have no reply
    // and may sit in the output buffer, but asking for the input focus flushes them and is
    // answered only after them. Without this, the stacking's own connection could look before the
    // change exists. The focus itself is unused, and the reply is the caller's to free.
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }
    void configure(xcb_window_t window, uint16_t mask, std::initializer_list<uint32_t> values)
    {
        // The server reads one value for each bit set in the mask, from the lowest bit up, so the
        // caller must list them in that order: x before width, sibling before stack mode.
        const std::vector<uint32_t> list(values);
        xcb_configure_window(m_connection, window, mask, list.data());
        sync();
    }
    void map(xcb_window_t window, bool shown)
    {
        if (shown)
            xcb_map_window(m_connection, window);
        else
            xcb_unmap_window(m_connection, window);
        sync();
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

} // namespace

TEST(X11Stacking, PutsAMaskDirectlyAboveTheCoveredWindowsFrame)
{
    X11TestDisplay display;
    if (display.isNamedButUnreachable())
        GTEST_FAIL() << "cannot connect to the test display " << display.name().toStdString();
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    StackingTestClient client(display.name());
    const xcb_window_t covered = display.createWindow(::getpid(), "Notes");
    // The framed window is a child of this one, so it is not itself among the root's windows. A
    // mask for it has to be stacked against the frame.
    const xcb_window_t frame = client.window(false);
    const xcb_window_t framed = client.window(false, frame);
    const xcb_window_t other = display.createWindow(::getpid(), "Other");
    const xcb_window_t mask = client.window(true);

    X11Stacking stacking(display.name());
    ASSERT_TRUE(stacking.isOpen());
    EXPECT_EQ(stacking.frameOf(framed), frame);
    EXPECT_EQ(stacking.frameOf(covered), covered);

    // The order runs from bottom to top, so the window directly above index 3 is at index 4. A
    // window that is missing or topmost gives false before the next entry is read.
    const auto directlyAbove = [&](quint32 below) {
        const QList<quint32> order = stacking.stackingOrder();
        const qsizetype at = order.indexOf(below);
        return at >= 0 && at + 1 < order.size() && order[at + 1] == mask;
    };
    ASSERT_TRUE(stacking.placeAbove(mask, covered));
    EXPECT_TRUE(directlyAbove(covered));
    EXPECT_LT(stacking.stackingOrder().indexOf(mask), stacking.stackingOrder().indexOf(other))
        << "on the normal level: a later window stays above";
    // The same mask now moves from one covered window to another, and it must land above the frame
    // rather than above the child that was passed in.
    ASSERT_TRUE(stacking.placeAbove(mask, framed));
    EXPECT_TRUE(directlyAbove(frame));
    EXPECT_FALSE(stacking.placeAbove(mask, 0x7fffffff)) << "no such window";
}

TEST(X11Stacking, IsClosedWithoutADisplay)
{
    const TestFolder folder;
    // The name points to a socket path in the test's folder where no server listens, so the
    // connection fails whatever display the machine has.
    X11Stacking stacking(QStringLiteral("unix:") + folder.file(QStringLiteral("X0")));
    EXPECT_FALSE(stacking.isOpen());
    EXPECT_FALSE(stacking.placeAbove(1, 2));
}

// Placing a mask again costs a request to the server only after the stacking or a frame among
// the root's windows changed, and then it goes back directly above its frame. On a display of
// the test's own: another test's windows would count as changes.
TEST(X11Stacking, PlacesAMaskAgainOnlyAfterTheWindowsAroundItChanged)
{
    PrivateXServer server(PrivateXServer::Kind::xvfb);
    if (!server.isRunning())
        GTEST_SKIP() << server.problem().toStdString();
    StackingTestClient client(server.name());
    const xcb_window_t frame = client.window(false);
    const xcb_window_t covered = client.window(false, frame);
    const xcb_window_t other = client.window(false);
    const xcb_window_t mask = client.window(true);
    X11Stacking stacking(server.name());
    // A second observer of the same server: its read count shows whether placements cause window
    // events that make the list read again.
    X11WindowList windows(server.name());
    ASSERT_TRUE(stacking.isOpen());

    // The masks over the window (an app's and a website's may share one), as the refresh tick
    // places them, right above its frame in any order.
    QList<xcb_window_t> masks{mask};
    // With two masks the frame may be at index 4 and the masks at 5 and 6 in either order. The
    // list then needs at least seven entries, which the size check ensures before the loop reads
    // them.
    const auto directlyAbove = [&] {
        const QList<quint32> order = stacking.stackingOrder();
        const qsizetype at = order.indexOf(frame);
        if (at < 0 || at + masks.size() >= order.size())
            return false;
        for (qsizetype i = 1; i <= masks.size(); ++i)
            if (!masks.contains(order[at + i]))
                return false;
        return true;
    };
    // Places the masks a tick at a time, until the events of a change have come in.
    const auto ticks = [&](int count) {
        // Events reach the stacking and the window list some time after the change, so one
        // placement could still act on the old state. The pause between ticks gives them time to
        // arrive, and reading the window list takes in its own events.
        for (int i = 0; i < count; ++i) {
            for (const xcb_window_t m : masks)
                EXPECT_TRUE(stacking.placeAbove(m, covered));
            windows.onScreenWindows();
            QThread::msleep(5);
        }
    };
    ASSERT_TRUE(stacking.placeAbove(mask, covered));
    EXPECT_TRUE(directlyAbove());

    struct Case {
        const char *change;
        std::function<void()> apply;
        // Whether the change must cost at least one new restack. A change to a mask's own position
        // or size does not count, while a frame that moves does, even though the order stays the
        // same.
        bool restacks;
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"the mask itself moves and grows",
         [&] { client.configure(mask, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_WIDTH, {40, 260}); }, false},
        {"another window comes above the frame, below the mask",
         [&] { client.configure(other, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                {frame, XCB_STACK_MODE_ABOVE}); },
         true},
        {"the frame is raised over the mask", [&] { client.configure(frame, XCB_CONFIG_WINDOW_STACK_MODE,
                                                                       {XCB_STACK_MODE_ABOVE}); },
         true},
        {"the frame moves", [&] { client.configure(frame, XCB_CONFIG_WINDOW_X, {70}); }, true},
        {"another window is hidden", [&] { client.map(other, false); }, true},
        {"another window shows", [&] { client.map(other, true); }, true},
        {"the mask is lowered to the bottom",
         [&] { client.configure(mask, XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_BELOW}); }, true},
        {"a second mask comes over the same window", [&] { masks.append(client.window(true)); }, true},
        {"nothing, with two masks over one window", [] {}, false},
    };
    // The cases run in order on the same windows and build on each other: the second mask added
    // near the end is still there for the last case. Three ticks first let the previous case
    // settle, so that its late events are not counted in this one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        ticks(3);
        ASSERT_TRUE(directlyAbove());
        const int restacks = stacking.restackCount();
        const int reads = windows.refreshCount();
        c.apply();
        ticks(20);
        EXPECT_TRUE(directlyAbove());
        // The exact number is left open, since the events of one change may arrive over several
        // ticks and there may be two masks to place.
        if (c.restacks) {
            EXPECT_GT(stacking.restackCount(), restacks);
        } else {
            EXPECT_EQ(stacking.restackCount(), restacks);
            // Only what the change itself did is read: the placements add nothing. The change's
            // events (the root's and the window's own) may reach the list in two reads.
            EXPECT_LE(windows.refreshCount(), reads + 2);
        }
    }

    SCOPED_TRACE("a mask placed again after it was forgotten is restacked");
    // This removes the second mask from the list as well, so the final check wants the first mask
    // alone right above the frame. Forgetting drops what is remembered of a placement, so the next
    // one sends exactly one restack although no window changed.
    stacking.forget(masks.takeLast());
    stacking.forget(mask);
    const int restacks = stacking.restackCount();
    EXPECT_TRUE(stacking.placeAbove(mask, covered));
    EXPECT_EQ(stacking.restackCount(), restacks + 1);
    EXPECT_TRUE(directlyAbove());
}

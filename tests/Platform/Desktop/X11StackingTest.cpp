#include "Platform/Desktop/X11Stacking.h"
#include "Support/TestSupport.h"
#include "Support/X11TestDisplay.h"

#include <QList>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// A client of the test's own: top-level windows it makes and reparents as a window manager would.
class StackingTestClient {
public:
    explicit StackingTestClient(const QString &display)
    {
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~StackingTestClient() { xcb_disconnect(m_connection); }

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
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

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
    const xcb_window_t frame = client.window(false);
    const xcb_window_t framed = client.window(false, frame);
    const xcb_window_t other = display.createWindow(::getpid(), "Other");
    const xcb_window_t mask = client.window(true);

    X11Stacking stacking(display.name());
    ASSERT_TRUE(stacking.isOpen());
    EXPECT_EQ(stacking.frameOf(framed), frame);
    EXPECT_EQ(stacking.frameOf(covered), covered);

    const auto directlyAbove = [&](quint32 below) {
        const QList<quint32> order = stacking.stackingOrder();
        const qsizetype at = order.indexOf(below);
        return at >= 0 && at + 1 < order.size() && order[at + 1] == mask;
    };
    ASSERT_TRUE(stacking.placeAbove(mask, covered));
    EXPECT_TRUE(directlyAbove(covered));
    EXPECT_LT(stacking.stackingOrder().indexOf(mask), stacking.stackingOrder().indexOf(other))
        << "on the normal level: a later window stays above";
    ASSERT_TRUE(stacking.placeAbove(mask, framed));
    EXPECT_TRUE(directlyAbove(frame));
    EXPECT_FALSE(stacking.placeAbove(mask, 0x7fffffff)) << "no such window";
}

TEST(X11Stacking, IsClosedWithoutADisplay)
{
    const TestFolder folder;
    X11Stacking stacking(QStringLiteral("unix:") + folder.file(QStringLiteral("X0")));
    EXPECT_FALSE(stacking.isOpen());
    EXPECT_FALSE(stacking.placeAbove(1, 2));
}

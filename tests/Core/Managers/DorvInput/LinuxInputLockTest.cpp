// The input lock on a real X server of the test's own, driven through XTest as a user's keys
// and mouse would.

#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/PrivateXServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace {

// Runs the program's event loop until the condition holds, for at most a minute.
bool inputLockWaitFor(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(60000);
    while (!condition()) {
        // The condition is tested before the deadline, so one that already holds returns at once
        // without running the loop, and one that comes true in the last pass still counts.
        if (deadline.hasExpired())
            return false;
        // The test runs on the thread that owns the event loop, so nothing posted to that loop
        // moves unless it is pumped here. The short sleep keeps the wait from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A client of the display: one window that takes the focus and reports keys and clicks.
class InputLockClient {
public:
    explicit InputLockClient(const QString &display)
    {
        int screen = 0;
        m_connection = xcb_connect(display.toLocal8Bit().constData(), &screen);
        // xcb_connect hands back a connection object even when it fails, so the error has to be
        // asked for. Returning here leaves m_screen null, which is what isOpen reports.
        if (xcb_connection_has_error(m_connection))
            return;
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_symbols = xcb_key_symbols_alloc(m_connection);
    }
    ~InputLockClient()
    {
        if (m_symbols)
            xcb_key_symbols_free(m_symbols);
        // A connection in the error state must be released too, so this runs whether or not the
        // constructor got through. The symbol table goes first because it was allocated for this
        // connection.
        xcb_disconnect(m_connection);
    }
    bool isOpen() const { return m_screen != nullptr; }
    // Reads through m_screen without a check, as do the window, pointer and grab methods, so
    // isOpen must have returned true before they are called.
    xcb_window_t root() const { return m_screen->root; }

    void openFocusedWindow()
    {
        m_window = xcb_generate_id(m_connection);
        // The values have to stand in the order of their mask bits, lowest first: the back pixel,
        // then the event mask. Swapped, the server would take the event mask for a colour.
        const uint32_t values[] = {m_screen->white_pixel,
                                   XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_screen->root, 0, 0, 300, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(m_connection, m_window);
        sync();
        // The server answers a focus request for a window that is not viewable with an error, so
        // the map request goes ahead of it.
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        // Requests from different connections have no order between them. This round trip makes
        // sure the focus is set before another client, such as xdotool, sends a key.
        sync();
    }

    xcb_keycode_t keycode(xcb_keysym_t keysym) const
    {
        // The list is allocated by the library and ends in a zero entry. The first code is taken,
        // and a symbol without any key gives 0.
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        free(codes);
        return code;
    }

    // The window's key and button events, in order, until both kinds arrived.
    std::vector<std::pair<int, int>> eventsUntilKeyAndClick()
    {
        std::vector<std::pair<int, int>> seen;
        bool key = false, click = false;
        inputLockWaitFor([&] {
            // Empties the whole queue at each look, so input that got through earlier stands ahead
            // of the expected pair in the result instead of being lost. Expose events are freed
            // and not recorded.
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                // The top bit marks events made with SendEvent; masking it off leaves the plain
                // event type.
                const int type = event->response_type & 0x7f;
                if (type == XCB_KEY_PRESS) {
                    seen.emplace_back(type, reinterpret_cast<xcb_key_press_event_t *>(event)->detail);
                    key = true;
                } else if (type == XCB_BUTTON_PRESS) {
                    seen.emplace_back(type, reinterpret_cast<xcb_button_press_event_t *>(event)->detail);
                    click = true;
                }
                free(event);
            }
            // On a timeout the wait's result is dropped and whatever was seen so far is returned,
            // so a lost key or click shows up as a difference in the caller's comparison.
            return key && click;
        });
        return seen;
    }

    std::optional<std::pair<int, int>> pointer()
    {
        auto *reply = xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_screen->root), nullptr);
        if (!reply)
            return std::nullopt;
        const std::pair<int, int> at(reply->root_x, reply->root_y);
        free(reply);
        return at;
    }

    bool grabKeyboard()
    {
        // An active grab lasts until it is released or the connection closes, so the keyboard
        // stays taken for as long as this client lives. A missing reply counts as a failed grab,
        // and free accepts null.
        auto *reply = xcb_grab_keyboard_reply(m_connection,
                                              xcb_grab_keyboard(m_connection, 0, m_screen->root, XCB_CURRENT_TIME,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                              nullptr);
        const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        free(reply);
        return ok;
    }

private:
    // GetInputFocus is used for its reply alone: the server handles one connection's requests in
    // order, so the reply shows that the earlier ones have been processed.
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    xcb_key_symbols_t *m_symbols = nullptr;
    xcb_window_t m_window = 0;
};

class LinuxInputLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp with client, tap and manager still null, which is why
        // TearDown tests the manager before using it.
        if (!server.isRunning())
            GTEST_SKIP() << server.problem().toStdString();
        client = std::make_unique<InputLockClient>(server.name());
        ASSERT_TRUE(client->isOpen());
        tap = std::make_unique<LinuxEventTap>(loop, server.name());
        manager = std::make_unique<DorvInputManager>(
            DorvInputManager::Services{preferences, clock, loop, *tap, &accessibility});
        manager->setApplicationHooks([this] { ++beeps; }, nullptr, nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, perhaps with the lock still on, so it is ended here
        // while the tap and the server still exist.
        if (manager && manager->isDorving())
            manager->stopDorving();
        // The manager was given a reference to the tap, so it goes before the tap.
        manager.reset();
        tap.reset();
        client.reset();
    }

    PrivateXServer server{PrivateXServer::Kind::xvfb};
    SystemClock clock;
    QtMainLoop loop;
    MemoryPreferences preferences;
    SimulatedAccessibilityTrust trust{true};
    // Built from trust, which therefore has to be declared above it.
    AccessibilityManager accessibility{trust};
    std::unique_ptr<InputLockClient> client;
    std::unique_ptr<LinuxEventTap> tap;
    std::unique_ptr<DorvInputManager> manager;
    int beeps = 0;
};

TEST_F(LinuxInputLockTest, TheLockKeepsXTestKeysAndThePointerFromAWindow)
{
    client->openFocusedWindow();
    // The window covers 0 to 300 in both directions, so 500,500 lies outside it, while the later
    // clicks at 100,100 would land inside.
    ASSERT_TRUE(server.run(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QStringLiteral("500"), QStringLiteral("500")}));
    // startDorving takes the pointer's place at that moment as the one to hold, so the move has to
    // have arrived first.
    ASSERT_TRUE(inputLockWaitFor([&] { return client->pointer() == std::make_pair(500, 500); }));

    manager->startDorving();
    ASSERT_TRUE(manager->isDorving());
    EXPECT_EQ(manager->lockedCursorPosition(), QPointF(500, 500));

    // The locked phase uses key a and button 1, the unlocked phase key b and button 3, so a leaked
    // event can be told from the expected ones.
    ASSERT_TRUE(server.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("a")}));
    ASSERT_TRUE(
        server.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("100"),
                                               QStringLiteral("100"), QStringLiteral("click"), QStringLiteral("1")}));
    // The motion reached the lock, which put the pointer back.
    EXPECT_TRUE(inputLockWaitFor([&] { return client->pointer() == std::make_pair(500, 500); }))
        << "the pointer was not held";

    manager->stopDorving();
    ASSERT_TRUE(server.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("b")}));
    ASSERT_TRUE(
        server.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("100"),
                                               QStringLiteral("100"), QStringLiteral("click"), QStringLiteral("3")}));
    const auto events = client->eventsUntilKeyAndClick();
    // A Latin letter's keysym equals its character code, so 'b' can be looked up directly.
    const std::vector<std::pair<int, int>> afterTheLock{{XCB_KEY_PRESS, client->keycode('b')}, {XCB_BUTTON_PRESS, 3}};
    EXPECT_EQ(events, afterTheLock) << "input sent while locked reached the window";
}

TEST_F(LinuxInputLockTest, BothShiftKeysHeldForAShortHoldUnlock)
{
    DorvInputSettings quick;
    quick.dorvTrackpad = false;
    quick.unlockHoldDuration = 0.2;
    manager->setSettings(quick);
    ConsoleRecorder console;
    manager->startDorving();
    ASSERT_TRUE(manager->isDorving());
    // Two keydowns without a keyup leave both keys held in the server, which outlasts the xdotool
    // process.
    ASSERT_TRUE(server.run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Shift_L"),
                                                       QStringLiteral("keydown"), QStringLiteral("Shift_R")}));
    EXPECT_TRUE(inputLockWaitFor([&] { return !manager->isDorving(); }));
    server.run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Shift_L"), QStringLiteral("keyup"),
                                           QStringLiteral("Shift_R")});
    EXPECT_TRUE(console.contains(QStringLiteral("DorvInput: Both shift keys pressed, starting unlock timer")));
    EXPECT_TRUE(console.contains(QStringLiteral("DorvInput: Unlock complete")));
    EXPECT_EQ(beeps, 2);
}

TEST_F(LinuxInputLockTest, ALockRefusedByAnotherClientsGrabStaysIdle)
{
    // One client at a time can hold an active keyboard grab, so a request from another connection
    // is refused while this one lasts.
    ASSERT_TRUE(client->grabKeyboard());
    ConsoleRecorder console;
    manager->startDorving();
    EXPECT_FALSE(manager->isDorving());
    EXPECT_TRUE(manager->didFailToStart());
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(
        console.contains(QStringLiteral("DorvInput: Failed to create event tap - check accessibility permissions")));
}

} // namespace

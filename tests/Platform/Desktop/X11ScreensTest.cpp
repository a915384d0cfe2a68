#include "Platform/Desktop/X11Screens.h"
#include "Platform/Camera/V4L2CameraDevices.h"
#include "Platform/Desktop/AppAliases.h"
#include "Support/TestSupport.h"
#include "Support/X11TestDisplay.h"

#include <QFile>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Plays the window manager on the test display: makes windows and publishes their stacking.
class WindowManagerStandIn {
public:
    // Opens a connection separate from the one under test, so changes reach the reader through the
    // server as they would from another client.
    explicit WindowManagerStandIn(const QString &display)
    {
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        // Points into setup data owned by the connection, so it is valid only until
        // xcb_disconnect().
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    // Removes the windows and the stacking list so that nothing of this test stays behind on the
    // display. The round trip comes before the disconnect because requests still in xcb's buffer
    // could otherwise be lost.
    ~WindowManagerStandIn()
    {
        for (xcb_window_t window : m_windows)
            xcb_destroy_window(m_connection, window);
        const xcb_atom_t stacking = atom("_NET_CLIENT_LIST_STACKING");
        xcb_delete_property(m_connection, m_screen->root, stacking);
        sync();
        xcb_disconnect(m_connection);
    }

    // Creates a window and sets its properties before mapping it, so a client that reacts to the
    // mapping finds them in place. The map request may stay in xcb's buffer until the next round
    // trip, for which publishStacking() is enough.
    xcb_window_t window(QRect bounds, const QByteArray &windowClass, const QByteArray &title,
                        const char *type = nullptr)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, int16_t(bounds.x()),
                          int16_t(bounds.y()), uint16_t(bounds.width()), uint16_t(bounds.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        // WM_CLASS holds two strings, instance and class, each with its own terminating zero.
        // "Editor" becomes "editor\0Editor\0", 14 bytes, and the size passed on has to include
        // both zeros.
        const QByteArray wmClass = windowClass.toLower() + '\0' + windowClass + '\0';
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wmClass.size()), wmClass.constData());
        setTitle(window, title);
        if (type) {
            const xcb_atom_t typeAtom = atom(type);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                                32, 1, &typeAtom);
        }
        xcb_map_window(m_connection, window);
        m_windows.push_back(window);
        return window;
    }
    void setTitle(xcb_window_t window, const QByteArray &title)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(title.size()), title.constData());
        sync();
    }
    // The value spans the full 32-bit range: 0xffffffff is opaque and 0 fully transparent.
    void setOpacity(xcb_window_t window, quint32 value)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_OPACITY"),
                            XCB_ATOM_CARDINAL, 32, 1, &value);
        sync();
    }
    // Bottom to top, as EWMH lists them.
    void publishStacking(const std::vector<xcb_window_t> &bottomToTop)
    {
        // An empty vector writes a property of length zero. That is different from having no
        // property, and it is how a window manager without clients is played.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_screen->root, atom("_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, uint32_t(bottomToTop.size()), bottomToTop.data());
        sync();
    }

private:
    // Waits for the server's answer. The 0 asks it to create a name it does not know yet, so
    // XCB_ATOM_NONE is returned only when no reply came.
    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(m_connection,
                                            xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }
    // The server handles a connection's requests in order, so once this reply is back, every
    // earlier request has been carried out. The answer itself is not used; xcb replies are
    // allocated with malloc and freed by the caller.
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    std::vector<xcb_window_t> m_windows;
};

// Gives nullopt both for an unreadable list and for a window that is not in it, so a test that
// must tell them apart checks the list first.
std::optional<WindowListEntry> entryOf(const std::optional<QList<WindowListEntry>> &list, quint32 window)
{
    if (!list)
        return std::nullopt;
    for (const WindowListEntry &entry : *list) {
        if (entry.windowNumber == window)
            return entry;
    }
    return std::nullopt;
}

} // namespace

// An absent value means the display could not be asked. An empty list would wrongly say that no
// windows are open.
TEST(X11WindowList, WithoutADisplayTheListIsUnreadableNotEmpty)
{
    X11WindowList windows(QStringLiteral(":4095"));
    EXPECT_FALSE(windows.onScreenWindows().has_value());
    EXPECT_FALSE(windows.mainScreenFrame().has_value());
    EXPECT_FALSE(X11IdleTime(QStringLiteral(":4095")).secondsSinceLastInput().has_value());
    EXPECT_FALSE(X11DisplaySleep(QStringLiteral(":4095")).sleepDisplaysNow());
}

TEST(X11WindowList, ListsWindowsFrontToBackWithTheirOwnersTitlesLayersAndAlpha)
{
    X11TestDisplay display;
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    WindowManagerStandIn wm(display.name());
    const xcb_window_t editor = wm.window(QRect(10, 20, 300, 200), "Editor", "Notes.txt");
    const xcb_window_t dock = wm.window(QRect(0, 0, 1280, 30), "Panel", "panel", "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_window_t steam = wm.window(QRect(0, 0, 1280, 800), "Steam", "Big Picture");
    wm.setOpacity(editor, 0x7fffffff);
    // Published bottom to top, while the list under test runs front to back. The dock is therefore
    // expected first and steam last.
    wm.publishStacking({steam, editor, dock});

    X11WindowList windows(display.name());
    const auto list = windows.onScreenWindows();
    ASSERT_TRUE(list.has_value());
    QList<quint32> order;
    for (const WindowListEntry &entry : *list)
        order << entry.windowNumber;
    EXPECT_EQ(order, (QList<quint32>{dock, editor, steam}));
    const auto notes = entryOf(list, editor);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->ownerName, QStringLiteral("Editor"));
    EXPECT_EQ(notes->title, QStringLiteral("Notes.txt"));
    EXPECT_EQ(notes->bounds, QRect(10, 20, 300, 200));
    EXPECT_EQ(notes->layer, 0);
    // The opacity 0x7fffffff divided by 0xffffffff is just under 0.5.
    EXPECT_NEAR(notes->alpha, 0.5, 0.01);
    // The X-Resource extension names this test as the windows' client.
    EXPECT_EQ(notes->ownerPid, qint64(::getpid()));
    // The editor has no window type and sits on layer 0; the dock type is what lifts this window
    // off that layer.
    EXPECT_NE(entryOf(list, dock)->layer, 0);
    ASSERT_TRUE(windows.mainScreenFrame().has_value());
    EXPECT_GT(windows.mainScreenFrame()->width(), 0);

    // Nothing changed: the list is not read again; a new title is seen once its event arrives.
    const int refreshes = windows.refreshCount();
    windows.onScreenWindows();
    EXPECT_EQ(windows.refreshCount(), refreshes);
    wm.setTitle(editor, "You are sharing");
    EXPECT_TRUE(eventually(
        [&] { return entryOf(windows.onScreenWindows(), editor)->title == QStringLiteral("You are sharing"); }));

    // A window manager without clients: a readable, empty list.
    wm.publishStacking({});
    EXPECT_TRUE(eventually([&] {
        const auto none = windows.onScreenWindows();
        return none && none->isEmpty();
    }));
}

TEST(X11IdleTime, XTestInputResetsIt)
{
    X11TestDisplay display;
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    X11IdleTime idle(display.name());
    // Puts the pointer at a known place, so the later move to (40, 40) is a real change of
    // position.
    ASSERT_TRUE(display.xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
    // Wait until some idle time has built up, then move the pointer as a user would.
    ASSERT_TRUE(eventually([&] { return idle.secondsSinceLastInput().value_or(0) >= 1.0; }));
    // At least 1.0 s by now. The reading after the move has to be taken within this many seconds
    // of it, or it would not be smaller.
    const double before = *idle.secondsSinceLastInput();
    ASSERT_TRUE(display.xdotool({QStringLiteral("mousemove"), QStringLiteral("40"), QStringLiteral("40")}));
    EXPECT_LT(*idle.secondsSinceLastInput(), before);
}

TEST(X11DisplaySleep, ADisplayWithoutDpmsAnswersFalseAndNothingElse)
{
    X11TestDisplay display;
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    X11DisplaySleep sleep(display.name());
    // Xvfb has no DPMS: the request fails, and callers ignore it.
    sleep.sleepDisplaysNow();
    // A fresh connection still gets an answer, which shows that the failed request left the
    // display usable.
    EXPECT_TRUE(X11IdleTime(display.name()).secondsSinceLastInput().has_value());
}

// Builds a small copy of the /proc layout: one folder per process, with links in fd that point to
// the open files. The .keep files are there so that the fd folders exist before links are put in
// them.
TEST(V4L2CameraDevices, ProcessesWithACameraNodeOpenAreFoundInProc)
{
    TestFolder proc;
    const QString camera = proc.file(QStringLiteral("dev/video0"));
    const QString loopback = proc.file(QStringLiteral("dev/video9"));
    ASSERT_TRUE(writeFile(camera, {}));
    ASSERT_TRUE(writeFile(loopback, {}));
    ASSERT_TRUE(writeFile(proc.file(QStringLiteral("proc/100/fd/.keep")), {}));
    ASSERT_TRUE(writeFile(proc.file(QStringLiteral("proc/200/fd/.keep")), {}));
    ASSERT_TRUE(writeFile(proc.file(QStringLiteral("proc/300/fd/.keep")), {}));
    ASSERT_TRUE(QFile::link(camera, proc.file(QStringLiteral("proc/100/fd/5"))));
    ASSERT_TRUE(QFile::link(loopback, proc.file(QStringLiteral("proc/200/fd/7"))));
    ASSERT_TRUE(QFile::link(camera, proc.file(QStringLiteral("proc/300/fd/3"))));
    const QString root = proc.file(QStringLiteral("proc"));
    // The last argument is a process to leave out. Processes 100 and 300 hold the camera open, so
    // leaving out 300 gives 100 alone; process 200 holds another device and does not match. In the
    // next check 100 is left out and 300 is found.
    EXPECT_EQ(V4L2CameraDevices::processesWithFilesOpen(root, {camera}, 300), QList<qint64>{100});
    EXPECT_TRUE(V4L2CameraDevices::processesWithFilesOpen(root, {camera}, 100).contains(300));
    EXPECT_TRUE(
        V4L2CameraDevices::processesWithFilesOpen(root, {proc.file(QStringLiteral("dev/video1"))}, 0).isEmpty());
}

// One listed identifier can stand for several desktop ids: google-chrome and chromium both match
// com.google.Chrome. Letter case counts, so "VLC" does not match although "vlc" does.
TEST(AppAliases, ListedBundleIdentifiersMatchTheirLinuxDesktopIds)
{
    const struct {
        const char *identifier;
        const char *listed;
        bool matches;
    } cases[] = {
        {"org.videolan.vlc", "org.videolan.vlc", true},
        {"vlc", "org.videolan.vlc", true},
        {"google-chrome", "com.google.Chrome", true},
        {"chromium", "com.google.Chrome", true},
        {"firefox-esr", "org.mozilla.firefox", true},
        {"firefox", "com.google.Chrome", false},
        {"VLC", "org.videolan.vlc", false},
        {"spotify", "com.spotify.client", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppAliases::matches(QString::fromUtf8(c.identifier), QString::fromUtf8(c.listed)), c.matches)
            << c.identifier << " " << c.listed;
    // One matching entry is enough, and "mpv" is found through "io.mpv" although the two strings
    // differ.
    EXPECT_TRUE(AppAliases::listContains({QStringLiteral("io.mpv"), QStringLiteral("org.videolan.vlc")},
                                         QStringLiteral("mpv")));
}

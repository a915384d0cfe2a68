/*
 * Checks the smart-pause probe against a real X display and a real PulseAudio server. The first
 * test publishes windows over its own xcb connection, lets a separate X11WindowList read them back
 * and compares the reason the probe gives. The second expects the meeting signal to follow another
 * process's recording and to ignore a capture made by the test itself. Each test hands the probe
 * just the sources it needs, with null for the rest, and skips when its display or server is
 * unavailable.
 */
#include "Core/Managers/DorvScreen/SmartPauseProbe.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/X11Screens.h"
#include "Support/TestSupport.h"
#include "Support/X11TestDisplay.h"

#include <QProcess>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

// Windows the test makes on the test display, stacked as a window manager would publish them.
class SmartPauseWindowStandIn {
public:
    explicit SmartPauseWindowStandIn(const QString &display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr)),
          m_screen(xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data)
    {
    }
    ~SmartPauseWindowStandIn()
    {
        for (xcb_window_t window : m_windows)
            xcb_destroy_window(m_connection, window);
        // Otherwise the root would go on listing destroyed window ids, and the next case on this
        // display would start from them.
        xcb_delete_property(m_connection, m_screen->root, atom("_NET_CLIENT_LIST_STACKING"));
        // The reply arrives only after the server has handled every earlier request on this
        // connection, so the cleanup is done before disconnecting.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        xcb_disconnect(m_connection);
    }
    QSize rootSize() const { return QSize(m_screen->width_in_pixels, m_screen->height_in_pixels); }

    void add(QSize size, const QByteArray &windowClass, const QByteArray &title)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        // Placed at 0,0 without a border, so a window of rootSize() covers the root exactly.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, 0, 0, uint16_t(size.width()),
                          uint16_t(size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        // WM_CLASS holds two null-terminated strings, instance then class: "Steam" becomes
        // "steam\0Steam\0", 12 bytes with both terminators counted.
        const QByteArray wmClass = windowClass.toLower() + '\0' + windowClass + '\0';
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wmClass.size()), wmClass.constData());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(title.size()), title.constData());
        xcb_map_window(m_connection, window);
        m_windows.push_back(window);
        // Rewrites the whole list, bottom to top, so the newest window counts as topmost. With
        // format 32 the length is in elements, not bytes.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_screen->root, atom("_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, uint32_t(m_windows.size()), m_windows.data());
        // A round trip: when add() returns, the server has the window and its properties, and
        // other connections can read them.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_atom_t atom(const char *name)
    {
        // The 0 asks the server to create a missing atom, which matters on a display where no
        // window manager has interned these names.
        auto *reply = xcb_intern_atom_reply(m_connection,
                                            xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    // Must stay declared before m_screen, whose initialiser reads the setup through it. m_screen
    // points into memory the connection owns.
    xcb_connection_t *m_connection;
    xcb_screen_t *m_screen;
    std::vector<xcb_window_t> m_windows;
};

// Leaves on just the two checks that windows can trigger, so a meeting or a focus app cannot
// supply the reason.
SmartPauseProbe::Input windowChecksOnly()
{
    SmartPauseProbe::Input input;
    input.pauseDuringMeetings = false;
    input.pauseDuringDeepFocusApps = false;
    input.pauseDuringGaming = true;
    input.pauseDuringScreenRecording = true;
    input.awayDetectionAutomatic = false;
    return input;
}

} // namespace

TEST(SmartPauseOnTheDesktop, SharingTitlesAndScreenSizedGameWindowsPause)
{
    X11TestDisplay display;
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    const struct {
        QByteArray owner;
        QByteArray title;
        bool screenSized;
        const char *reason;
    } cases[] = {
        {"Chat", "You are sharing", false, "Screen recording or sharing"},
        {"Steam", "Big Picture", true, "Gaming mode detected"},
        {"Steam", "Library", false, nullptr},
    };
    for (const auto &c : cases) {
        // Lives for one case: its destructor clears the display before the next case adds its
        // window.
        SmartPauseWindowStandIn windows(display.name());
        windows.add(c.screenSized ? windows.rootSize() : QSize(320, 200), c.owner, c.title);
        X11WindowList list(display.name());
        SimulatedScreenCaptureAccess access;
        access.setGranted(true);
        SmartPauseProbe probe({nullptr, &list, nullptr, nullptr, &access, nullptr});
        const auto result = probe.runSmartPauseProbe(windowChecksOnly());
        // A null reason means no pause is expected: the 320x200 Steam window must not count as
        // gaming although its class matches the screen-sized one.
        EXPECT_EQ(result.reason, c.reason ? std::optional<QString>(QString::fromUtf8(c.reason)) : std::nullopt)
            << c.owner.constData() << " " << c.title.constData();
    }
}

TEST(SmartPauseOnTheDesktop, AnotherProcessRecordingIsAMeetingOursIsNot)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "No test sound server (PULSE_SERVER)";
    PulseAudioSystem audio;
    SmartPauseProbe probe({nullptr, nullptr, nullptr, &audio, nullptr, nullptr});
    // A quiet start is required, or a recording left from elsewhere would be taken for the one
    // started below.
    ASSERT_TRUE(eventually([&] { return !probe.isMeeting(); }));

    // Our own capture of the default input.
    const auto input = audio.defaultDevice(AudioDirection::input);
    ASSERT_TRUE(input.has_value());
    QString error;
    auto ours = audio.startCapture(
        *input, 48000, 1, [](const CapturedAudio &) {}, &error);
    ASSERT_NE(ours, nullptr) << error.toStdString();
    EXPECT_FALSE(probe.isMeeting());

    QProcess recorder;
    recorder.start(QStringLiteral("parecord"), {QStringLiteral("--raw"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(recorder.waitForStarted(60000));
    EXPECT_TRUE(eventually([&] { return probe.isMeeting(); }));
    recorder.terminate();
    recorder.waitForFinished(60000);
    // Our own capture is still running here, so this also shows that it does not keep the signal
    // up once the recorder is gone.
    EXPECT_TRUE(eventually([&] { return !probe.isMeeting(); }));
    ours.reset();
}

// One Smart Pause probe with every switch on over 40 windows of an Xvfb display of its own, as
// the eye-break manager runs it every 5 s off the main thread; the frontmost application is the
// active window's process (this one) as the workspace names it.

#include "Core/Managers/DorvScreen/SmartPauseProbe.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Camera/CameraDevices.h"
#include "Platform/Desktop/IdleTime.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Desktop/X11Screens.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"

#include <QProcess>
#include <QTemporaryFile>
#include <benchmark/benchmark.h>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Xvfb on a free display number with 40 client windows stacked as a window manager would list
// them; stopped with the object.
class FortyWindowDisplay {
public:
    FortyWindowDisplay()
    {
        // Xvfb picks the free display itself and writes its number to descriptor 3, which the
        // shell points at this file. The exec makes Xvfb replace the shell, so terminate() in the
        // destructor reaches the server and not a parent shell.
        QTemporaryFile number;
        if (!number.open())
            return;
        m_server.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "
                                                  "-noreset 3>'%1' 2>/dev/null")
                                       .arg(number.fileName())});
        // Waits up to 300 times 100 ms, about 30 s, for the number to appear; if the server has
        // already exited the waits return at once.
        for (int i = 0; i < 300 && number.size() == 0; ++i)
            m_server.waitForFinished(100);
        m_name = QStringLiteral(":") + QString::fromUtf8(number.readAll()).trimmed();
        // xcb_connect returns an object even when it fails, so the error has to be asked for, and
        // the destructor must still release it. Returning early leaves m_windows empty, which
        // isOpen() reports as not open.
        m_connection = xcb_connect(m_name.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
        for (int i = 0; i < 40; ++i) {
            const xcb_window_t window = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(10 * i), int16_t(8 * i),
                              640, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            // WM_CLASS is two strings, instance and class, each ended by a NUL: window 3 gets
            // "app3" and "App3", 10 bytes in all. Both NULs count in the length sent.
            const QByteArray wmClass =
                QByteArray("app") + QByteArray::number(i) + '\0' + "App" + QByteArray::number(i) + '\0';
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(wmClass.size()), wmClass.constData());
            const QByteArray title = "Document " + QByteArray::number(i);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, uint32_t(title.size()),
                                title.constData());
            xcb_map_window(m_connection, window);
            m_windows.push_back(window);
        }
        // No window manager runs on this display, so the properties one would keep on the root
        // window are written by hand. The stacking list runs from bottom to top, which makes the
        // last window created the front one.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, uint32_t(m_windows.size()), m_windows.data());
        // The front window is this process's, on this machine.
        const xcb_window_t front = m_windows.back();
        const uint32_t pid = uint32_t(::getpid());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, front, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        // A process id means something only together with the machine it belongs to, so the host
        // name goes with it. The zeroed buffer and the one byte held back keep the name terminated
        // even when it is cut short.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, front, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            uint32_t(std::strlen(host)), host);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, screen->root, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &front);
        // Waiting for a reply makes the server handle everything sent before it, so other
        // connections opened after the constructor see all the windows and properties. The reply
        // itself isn't used.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_netName = netName;
        m_utf8 = utf8;
    }
    // The connection is closed before the server is stopped. It is null only when the constructor
    // returned before connecting.
    ~FortyWindowDisplay()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.terminate();
        m_server.waitForFinished(10000);
    }
    bool isOpen() const { return m_connection && !xcb_connection_has_error(m_connection) && m_windows.size() == 40; }
    QString name() const { return m_name; }
    // A title changes, as it does when a document is edited: the list must be read again.
    void retitle(int round)
    {
        // The round number makes each title differ from the last. The window changed is the bottom
        // one, so the active window stays as it was.
        const QByteArray title = "Document edited " + QByteArray::number(round);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_windows.front(), m_netName, m_utf8, 8,
                            uint32_t(title.size()), title.constData());
        // A round trip again: the new title is on the server before the caller resumes timing.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_atom_t atom(const char *name)
    {
        // The 0 asks the server to create the atom if it doesn't exist yet, as on a fresh display
        // with no window manager. Each call waits for its reply, and a failed one gives
        // XCB_ATOM_NONE.
        auto *reply = xcb_intern_atom_reply(m_connection,
                                            xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    QProcess m_server;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    std::vector<xcb_window_t> m_windows;
    xcb_atom_t m_netName = XCB_ATOM_NONE, m_utf8 = XCB_ATOM_NONE;
};

// The deep focus app named here matches none of the window classes the display sets, app0 to
// app39.
SmartPauseProbe::Input everySwitchOn()
{
    SmartPauseProbe::Input input;
    input.pauseDuringMeetings = true;
    input.pauseDuringVideo = true;
    input.pauseDuringDeepFocusApps = true;
    input.deepFocusAppBundleIds = {QStringLiteral("org.example.focus")};
    input.pauseDuringGaming = true;
    input.pauseDuringScreenRecording = true;
    input.awayDetectionAutomatic = true;
    return input;
}

void runProbes(benchmark::State &state, bool changeEachRound)
{
    // Declared first so that it is destroyed last: the window list, active window and idle time
    // below are all given its name and go before the server stops.
    FortyWindowDisplay display;
    if (!display.isOpen()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    X11WindowList windows(display.name());
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), nullptr, std::make_shared<X11ActiveWindow>(display.name()));
    SimulatedCameraDevices cameras;
    SimulatedAudioSystem audio;
    SimulatedScreenCaptureAccess access;
    access.setGranted(true);
    X11IdleTime idle(display.name());
    // Nothing applies: every check runs, the away check with its two window reads included.
    SmartPauseProbe probe({&workspace, &windows, &cameras, &audio, &access, &idle});
    const SmartPauseProbe::Input input = everySwitchOn();
    int round = 0;
    for (auto _ : state) {
        if (changeEachRound) {
            // The title change and its round trip are left out of the time, so the figure holds
            // just the probe that follows the change.
            state.PauseTiming();
            display.retitle(++round);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(probe.runSmartPauseProbe(input));
    }
    // A total for the whole run, not an average; set it against the iteration count to see how
    // often the window list was read again.
    state.counters["refreshes"] = windows.refreshCount();
}

// The desktop stays the same between probes. The gap between this figure and the next one's is
// what a changed title costs.
void BM_SmartPauseProbe_FortyWindows(benchmark::State &state)
{
    runProbes(state, false);
}

// Each probe comes after one window's title has changed.
void BM_SmartPauseProbe_FortyWindowsAfterAChange(benchmark::State &state)
{
    runProbes(state, true);
}

} // namespace

BENCHMARK(BM_SmartPauseProbe_FortyWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartPauseProbe_FortyWindowsAfterAChange)->Unit(benchmark::kMillisecond);

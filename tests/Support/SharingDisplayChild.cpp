// The two programs of the sharing manager's display test, on the display in $DISPLAY, each
// following commands on standard input and answering one line per command.
//
// Answers begin with "> ", apart from the log lines the program writes.
//
// "window": another application's windows. "open X Y W H TITLE" makes a window there and
// answers "window ID"; "move ID X Y W H", "unmap ID"; "quit".
//
// "manager": the sharing manager on the real window list, running applications, mask and cover
// windows, listen-only event tap, scroll monitors and sound server, with simulated preferences,
// notifications and permissions (both granted) and a virtual clock that moves only on command.
// "mask ID NAME" masks that app; "start"; "capture" starts a capture of our own on the default
// input; "tick" runs one refresh tick; "advance MS" moves the clock on; "await ID" waits until
// the window list shows that window other than at the last tick (moved or gone); "state"; "quit".
// Every answer but "await"'s is "state MASKING DETECTED UNDORVED KEYS", the keys comma-joined.
// Tasks other threads post (tapped keys) run as they come.

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Desktop/AccessibilityTrust.h"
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
#include "Views/DorvQml.h"
#include "Views/DorvSharing/QuickMaskWindows.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QQmlEngine>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace {

// Plays the other application as a bare xcb client, without a Qt application or event loop: it
// blocks on standard input and handles one command at a time. End of input ends it like "quit".
// Returns 4 when the display cannot be opened.
int runWindows()
{
    // A null display name means $DISPLAY. xcb_connect returns a connection object even on failure,
    // so the error has to be asked for separately.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 4;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The 0 asks the server to create the atom if no client has used the name yet. A failed
    // request gives XCB_ATOM_NONE; the reply belongs to the caller and is freed here.
    const auto atom = [connection](const char *name) {
        auto *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    const xcb_atom_t netWmName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING"), pidAtom = atom("_NET_WM_PID");
    // A round trip: the server handles a connection's requests in order, so once this reply is
    // here, it has processed everything sent before. Without it a command could be answered while
    // its requests still sat in the output buffer.
    const auto sync = [connection] {
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    };
    QTextStream in(stdin);
    QTextStream out(stdout);
    out << "> ready" << Qt::endl;
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        if (command == QLatin1String("quit"))
            break;
        // The title is the rest of the line: "open 10 20 300 200 My Notes" gives "My Notes".
        // Splitting drops empty parts, so a run of spaces in a title shrinks to one, and a title
        // of at least one word is required.
        if (command == QLatin1String("open") && words.size() >= 6) {
            const xcb_window_t id = xcb_generate_id(connection);
            // The border width is 0, so the window's outer rectangle has exactly the requested
            // size.
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(words[1].toInt()),
                              int16_t(words[2].toInt()), uint16_t(words[3].toInt()), uint16_t(words[4].toInt()), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            const QByteArray title = words.mid(5).join(QLatin1Char(' ')).toUtf8();
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, uint32_t(title.size()),
                                title.constData());
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                uint32_t(title.size()), title.constData());
            // WM_CLASS holds two strings, instance and class, each ended by a zero byte: 14 + 13 =
            // 27 bytes. The length is given because QByteArray would otherwise stop at the first
            // zero.
            const QByteArray wmClass("notes-fixture\0NotesFixture\0", 27);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(wmClass.size()), wmClass.constData());
            // Ties the window to this process, so a reader of the window list can find the
            // application behind it.
            const uint32_t pid = uint32_t(::getpid());
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            // The program's own position, which a window manager keeps (WM_NORMAL_HINTS, US position).
            uint32_t hints[18] = {};
            // Flags 1 and 2 mark position and size as chosen by the user; the next four fields
            // carry x, y, width and height. The property is 18 values of 32 bits, and the rest
            // stay zero.
            hints[0] = 1 | 2;
            hints[1] = uint32_t(words[1].toInt());
            hints[2] = uint32_t(words[2].toInt());
            hints[3] = uint32_t(words[3].toInt());
            hints[4] = uint32_t(words[4].toInt());
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                                32, 18, hints);
            // Mapped only after all properties are set, because a window manager reads them when
            // it takes the window over.
            xcb_map_window(connection, id);
            sync();
            out << "> window " << id << Qt::endl;
        } else if (command == QLatin1String("move") && words.size() == 6) {
            // The server reads the values in the order of the mask's bits, lowest first: x, y,
            // width, height.
            const uint32_t values[] = {uint32_t(words[2].toInt()), uint32_t(words[3].toInt()),
                                       uint32_t(words[4].toInt()), uint32_t(words[5].toInt())};
            xcb_configure_window(
                connection, words[1].toUInt(),
                XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
            sync();
            out << "> done" << Qt::endl;
        } else if (command == QLatin1String("unmap") && words.size() == 2) {
            xcb_unmap_window(connection, words[1].toUInt());
            sync();
            out << "> done" << Qt::endl;
        } else {
            out << "> unknown " << line << Qt::endl;
        }
    }
    // Closing the connection also makes the server destroy the windows that were opened on it.
    xcb_disconnect(connection);
    return 0;
}

// Builds the sharing manager over the local objects below and drives it from standard input inside
// a Qt event loop. The services are passed as plain pointers, so these objects have to outlive the
// manager, which "quit" destroys first.
int runManager(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    registerDorvQml(engine);
    X11Stacking stacking;
    QuickMaskWindows maskWindows(engine, stacking.isOpen() ? &stacking : nullptr);

    SimulatedClock clock;
    // The loop runs on the simulated clock, so timed work comes due through advance() and not
    // through real time passing.
    SimulatedMainLoop loop(&clock);
    MemoryPreferences preferences;
    // One identity object is shared by the window list and the workspace, so both name
    // applications from the same source.
    const auto identity = std::make_shared<const ApplicationIdentity>();
    X11WindowList windows(QString(), identity);
    LinuxWorkspace workspace(loop, QStringLiteral("/proc"), identity);
    PulseAudioSystem audio;
    RecordingUserNotifications notifications;
    LinuxListeningEventTap eventTap(loop);
    LinuxEventMonitor eventMonitor(loop);
    SimulatedAutomationConsent consent;
    ManualSerialQueue permissionQueue;
    ManualSerialQueue scriptQueue;
    MacPermissionsManager permissions(workspace, consent, loop, permissionQueue);
    permissions.setScreenRecordingGranted(true);
    LinuxAccessibilityTrust trust;
    AccessibilityManager accessibility(trust);

    DorvSharingServices services;
    services.preferences = &preferences;
    services.mainLoop = &loop;
    services.clock = &clock;
    services.windows = &windows;
    services.workspace = &workspace;
    services.audio = &audio;
    services.userNotifications = &notifications;
    services.maskWindows = &maskWindows;
    services.eventTap = &eventTap;
    services.eventMonitor = &eventMonitor;
    services.scriptQueue = &scriptQueue;
    services.permissions = &permissions;
    services.accessibility = &accessibility;
    // Held by pointer so that "quit" can destroy it while all its services still exist.
    auto manager = std::make_unique<DorvSharingManager>(services);

    // Holding the stream keeps the capture going between commands. It is declared after audio and
    // so goes before it.
    std::unique_ptr<AudioCaptureStream> ownCapture;
    // The list as the last tick saw it.
    QHash<quint32, QRect> seenAtTick;
    // Gives nothing both when the window is not listed and when there is no list at all.
    const auto boundsNow = [&windows](quint32 number) -> std::optional<QRect> {
        if (const auto list = windows.onScreenWindows())
            for (const WindowListEntry &w : *list)
                if (w.windowNumber == number)
                    return w.bounds;
        return std::nullopt;
    };
    // The snapshot is taken before the clock moves. A window that changes while the manager
    // refreshes then still differs from the snapshot, and a later "await" sees it; taken
    // afterwards, the change could already be part of the baseline. "advance" moves the clock too
    // but leaves the snapshot alone.
    const auto tick = [&] {
        seenAtTick.clear();
        if (const auto list = windows.onScreenWindows())
            for (const WindowListEntry &w : *list)
                seenAtTick.insert(w.windowNumber, w.bounds);
        loop.advance(5ms);
    };

    QTextStream out(stdout);
    // The keys are sorted so the answer does not depend on the manager's order, and "-" stands for
    // no keys so the line keeps its four fields: masking with nothing covered reads "> state 1 0 0
    // -".
    const auto state = [&] {
        QStringList keys = manager->overlayKeys();
        keys.sort();
        out << "> state " << int(manager->isMasking()) << ' ' << int(manager->isScreenSharingDetected()) << ' '
            << manager->temporarilyUndorvedItems().size() << ' '
            << (keys.isEmpty() ? QStringLiteral("-") : keys.join(',')) << Qt::endl;
    };
    // A real timer that runs tasks other threads have posted, on this thread, without moving the
    // virtual clock.
    QTimer pump;
    pump.setInterval(10);
    QObject::connect(&pump, &QTimer::timeout, &app, [&loop] { loop.runPending(); });
    pump.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    // Each activation reads one line, which suits a client that waits for the answer before it
    // sends the next command.
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        const QString line = in.readLine();
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        // Tasks posted before the command run first, so its effect and the state in its answer
        // take them into account.
        loop.runPending();
        if (line.isNull() || command == QLatin1String("quit")) {
            // At end of input the descriptor stays readable, so the notifier would keep firing if
            // it were left enabled.
            input.setEnabled(false);
            manager.reset();
            QCoreApplication::exit(0);
            return;
        }
        if (command == QLatin1String("mask") && words.size() >= 3) {
            // The identifier comes first on the command line and the name takes the rest, so names
            // may contain spaces; make() takes them the other way round.
            manager->addMaskedApp(MaskedApp::make(words.mid(2).join(QLatin1Char(' ')), words[1]));
        } else if (command == QLatin1String("start")) {
            manager->startMasking();
        } else if (command == QLatin1String("capture")) {
            QString error;
            const auto inputs = audio.devices(AudioDirection::input);
            // The device is picked by its name, not by asking which input is the default.
            const auto microphone = std::find_if(inputs.begin(), inputs.end(), [](const AudioDevice &d) {
                return d.name == QLatin1String("test_microphone");
            });
            // The captured sound is thrown away; only the fact that this process is recording
            // matters. If the device is not found, nothing is started and the error text stays
            // empty.
            if (microphone != inputs.end())
                ownCapture = audio.startCapture(
                    *microphone, 48000, 1, [](const CapturedAudio &) {}, &error);
            if (!ownCapture) {
                out << "> failed " << error << Qt::endl;
                return;
            }
        } else if (command == QLatin1String("tick")) {
            tick();
        } else if (command == QLatin1String("advance") && words.size() == 2) {
            loop.advance(std::chrono::milliseconds(words[1].toLongLong()));
        } else if (command == QLatin1String("await") && words.size() == 2) {
            const quint32 number = words[1].toUInt();
            const auto seen = seenAtTick.constFind(number);
            // A window that was absent at the last tick, or asked about before any tick, has no
            // earlier bounds, so its appearance counts as the change.
            const std::optional<QRect> before =
                seen == seenAtTick.constEnd() ? std::nullopt : std::optional<QRect>(*seen);
            // The list follows the server on a thread of its own.
            QDeadlineTimer limit(60000);
            // Blocks this thread, so neither the pump nor the manager runs meanwhile, and the next
            // "tick" is the first to meet the change. A moved window gives other bounds and an
            // unmapped one gives none; both end the wait, otherwise it stops after 60 seconds.
            while (boundsNow(number) == before && !limit.hasExpired())
                QThread::msleep(5);
            out << (boundsNow(number) == before ? "> unchanged" : "> changed") << Qt::endl;
            return;
        } else if (command != QLatin1String("state")) {
            // Returns without a state line, as a failed capture and "await" do, so each command
            // gets exactly one answer.
            out << "> unknown " << line << Qt::endl;
            return;
        }
        // "state" has no branch of its own: it falls through to here like the commands that
        // succeeded.
        state();
    });
    // Said only once the input handler is connected, so a client that waits for it can send
    // commands at once.
    out << "> ready" << Qt::endl;
    return app.exec();
}

} // namespace

// The Qt application is created only for "manager", so "window" stays a plain X client. A missing
// or unknown mode returns 2.
int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], "window") == 0)
        return runWindows();
    if (argc >= 2 && qstrcmp(argv[1], "manager") == 0)
        return runManager(argc, argv);
    return 2;
}

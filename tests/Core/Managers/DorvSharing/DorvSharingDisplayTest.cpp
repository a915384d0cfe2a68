/*
 * Drives two helper programs by text commands, one that makes windows and one that runs the
 * sharing manager, and judges the masks by what a separate view reads from a private X server.
 * SetUp starts the display and the window program; a test then opens windows, calls startManager
 * and mixes commands with polling, because window changes and input reach the manager
 * asynchronously. The environment built in SetUp is shared: startSoundServer adds its address
 * there, so it has to run before startManager takes its copy. The tests run both with and without
 * a window manager.
 */
#include "Support/SharingDisplay.h"
#include "Support/PrivateSoundServer.h"
#include "Support/PrivateXServer.h"
#include "Support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

// The sharing manager on a real display: its masks and covers read back from the server, the
// masked app's windows made by another process that a desktop entry names, and the microphone
// signal from a sound server of the test's own.

namespace {

// Names the desktop entry, is the argument of the "mask" command and starts every key from
// keyOf(), so the three have to agree.
const QString sharingFixtureAppId = QStringLiteral("org.example.NotesFixture");

// The manager program's "state" answer.
struct SharingDisplayState {
    bool masking = false;
    bool detected = false;
    int undorved = 0;
    QStringList keys;

    // Expects exactly five words: "state 1 0 2 a,b" gives masking on, detected off, two undorved
    // and the keys a and b. A "-" stands for no keys, which keeps the word count at five. A
    // different count or first word gives nullopt.
    static std::optional<SharingDisplayState> parse(const QString &line)
    {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() != 5 || words[0] != QLatin1String("state"))
            return std::nullopt;
        SharingDisplayState state;
        state.masking = words[1] == QLatin1String("1");
        state.detected = words[2] == QLatin1String("1");
        state.undorved = words[3].toInt();
        if (words[4] != QLatin1String("-"))
            state.keys = words[4].split(QLatin1Char(','));
        return state;
    }
};

// The parameter says whether openbox runs on the display. Without it windows sit directly on the
// root; with it they may be framed and restacked, and the masks must follow in both cases.
class DorvSharingDisplayTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A skip here leaves the later members null; the test body does not run, but TearDown
        // still does.
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        server = std::make_unique<PrivateXServer>(PrivateXServer::Kind::xvfb);
        if (!server->isRunning())
            GTEST_SKIP() << server->problem().toStdString();
        if (GetParam() && QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            GTEST_SKIP() << "openbox is not installed";
        if (GetParam()) {
            ASSERT_TRUE(server->startWindowManager()) << "openbox did not start";
        }
        const QString entry =
            folder.file(QStringLiteral("data/applications/") + sharingFixtureAppId + QStringLiteral(".desktop"));
        ASSERT_TRUE(writeFile(entry, "[Desktop Entry]\nType=Application\nName=Notes Fixture\n"
                                     "Exec=dorv-notes-fixture-not-installed\n"));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), server->name());
        // Points the desktop entry lookup at the test folder, where the entry was just written
        // under data/applications.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.file(QStringLiteral("data")));
        // The test runner may itself have been launched from a desktop entry; inherited, these
        // variables would tie the manager to that application.
        environment.remove(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"));
        environment.remove(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"));
        // No sound server unless the test starts its own.
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // Only the other application's process is launched from the entry.
        QProcessEnvironment launched = environment;
        // Set on the copy only, so the window program counts as launched from the fixture's entry
        // while the manager and recorder do not.
        launched.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), entry);
        windows = std::make_unique<SharingDisplayProgram>(QStringLiteral("window"), launched);
        ASSERT_TRUE(windows->isReady());
        view = std::make_unique<SharingDisplayServerView>(server->name());
    }
    void TearDown() override
    {
        // The manager goes first, while the display, the windows it masks and the sound server
        // still exist. The X server outlives all of them, as it is destroyed with the fixture's
        // members. Resetting a pointer that was never filled does nothing.
        manager.reset();
        windows.reset();
        soundServer.reset();
    }

    // A sound server of this test's own; false (with the reason) when none can run here.
    bool startSoundServer(QString *reason)
    {
        soundFolder = std::make_unique<QTemporaryDir>();
        soundServer = std::make_unique<PrivateSoundServer>(QStringLiteral(DORV_SOUND_SERVER_SCRIPT),
                                                           soundFolder->filePath(QStringLiteral("pulse")));
        if (!soundServer->isRunning()) {
            *reason = QStringLiteral("the test sound server did not start (is pulseaudio installed?)");
            return false;
        }
        // Reaches only processes started afterwards with this environment: the manager and the
        // recorder.
        environment.insert(QStringLiteral("PULSE_SERVER"), soundServer->address());
        return true;
    }

    void startManager()
    {
        QProcessEnvironment managerEnvironment = environment;
        // Forces the X11 plugin, whatever platform the surrounding session selects, since the
        // masks are read back from the X server.
        managerEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt's platform plugin keeps a few blocks of the session bus library to the end.
        managerEnvironment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        manager = std::make_unique<SharingDisplayProgram>(QStringLiteral("manager"), managerEnvironment);
        ASSERT_TRUE(manager->isReady());
    }
    // For commands answered with a state line; "await" answers "changed" and goes through
    // manager->ask directly. An unreadable answer records a failure and yields the default state,
    // so the caller carries on with no keys and nothing masking.
    SharingDisplayState ask(const QString &command)
    {
        const QString line = manager->ask(command);
        const auto state = SharingDisplayState::parse(line);
        EXPECT_TRUE(state) << command.toStdString() << " answered " << line.toStdString();
        return state.value_or(SharingDisplayState{});
    }
    // The title goes last because it may contain spaces, as "Sharing your screen" does. The answer
    // "window 4194305" returns 4194305; an answer without a number returns 0 besides the recorded
    // failure.
    quint32 open(QRect frame, const QString &title)
    {
        const QString answer = windows->ask(QStringLiteral("open %1 %2 %3 %4 %5")
                                                .arg(frame.x())
                                                .arg(frame.y())
                                                .arg(frame.width())
                                                .arg(frame.height())
                                                .arg(title));
        EXPECT_TRUE(answer.startsWith(QLatin1String("window "))) << answer.toStdString();
        return answer.section(QLatin1Char(' '), 1).toUInt();
    }
    static QString keyOf(quint32 window) { return sharingFixtureAppId + QLatin1Char('_') + QString::number(window); }

    TestFolder folder;
    // Declared before the programs and the view so that it is destroyed after them.
    std::unique_ptr<PrivateXServer> server;
    // Holds the sound server's files, so it is declared before soundServer and removed after it.
    std::unique_ptr<QTemporaryDir> soundFolder;
    std::unique_ptr<PrivateSoundServer> soundServer;
    QProcessEnvironment environment;
    std::unique_ptr<SharingDisplayProgram> windows;
    std::unique_ptr<SharingDisplayProgram> manager;
    std::unique_ptr<SharingDisplayServerView> view;
};

} // namespace

TEST_P(DorvSharingDisplayTest, MasksCoverTheAppsWindowsFollowThemAndUndorvLiftsOne)
{
    const quint32 draft = open(QRect(100, 120, 400, 300), QStringLiteral("Draft"));
    const quint32 list = open(QRect(560, 140, 320, 260), QStringLiteral("List"));
    startManager();
    ask(QStringLiteral("mask ") + sharingFixtureAppId + QStringLiteral(" Notes Fixture"));
    EXPECT_TRUE(ask(QStringLiteral("start")).masking);
    // The window list follows the server on a thread of its own.
    const QStringList both{keyOf(draft), keyOf(list)};
    // Each poll sends another tick. The comparison includes order: the window opened first comes
    // first.
    ASSERT_TRUE(eventually([&] { return ask(QStringLiteral("tick")).keys == both; }))
        << manager->ask(QStringLiteral("state")).toStdString();
    // The keys above are the manager's own account; this asks the X server, which may show the
    // masks slightly later.
    EXPECT_TRUE(eventually([&] { return view->isMasked(draft) && view->isMasked(list); }))
        << "each mask lies directly above its window's frame, at its rectangle";

    // A move: the tick after the list saw it moves the mask.
    const auto before = view->covering(draft).frame;
    ASSERT_EQ(windows->ask(QStringLiteral("move %1 150 170 500 300").arg(draft)), QStringLiteral("done"));
    // Without this wait the next tick could still work from the old position.
    ASSERT_EQ(manager->ask(QStringLiteral("await %1").arg(draft)), QStringLiteral("changed"));
    ask(QStringLiteral("tick"));
    // A window manager may raise the moved frame: the ticks that follow restack the mask above it.
    EXPECT_TRUE(eventually([&] {
        // The frame must differ from its earlier value too, as the mask would still match the
        // window at its old place before the move takes effect.
        if (view->covering(draft).frame != before && view->isMasked(draft))
            return true;
        ask(QStringLiteral("tick"));
        return false;
    }));

    // Undorv on one mask lifts that one only, and the ticks do not bring it back.
    const auto draftMask = view->covering(draft).above;
    const auto draftRect = view->covering(draft).aboveRect;
    ASSERT_TRUE(draftMask && draftRect);
    // Aims at the mask's undorv control, centred and 70 pixels below the middle. For a mask at
    // 150,170 sized 500x300 that is x 399 and y 170 + 150 + 70 = 390. A change to the mask's
    // layout has to be carried over here.
    const QPoint undorv(draftRect->center().x(), draftRect->y() + draftRect->height() / 2 + 70);
    ASSERT_TRUE(server->run(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QString::number(undorv.x()), QString::number(undorv.y()),
                             QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(eventually([&] { return ask(QStringLiteral("state")).undorved == 1; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(QStringLiteral("tick")).keys, QStringList{keyOf(list)});
    // Looks up the mask by the id saved before the click, since a key can vanish from the state
    // while its window is still on screen.
    EXPECT_TRUE(eventually([&] { return !view->outer(*draftMask); })) << "the undorved mask left the screen";
    EXPECT_TRUE(view->isMasked(list));

    // An unmapped window's mask goes with it.
    const auto listMask = view->covering(list).above;
    ASSERT_TRUE(listMask);
    ASSERT_EQ(windows->ask(QStringLiteral("unmap %1").arg(list)), QStringLiteral("done"));
    ASSERT_EQ(manager->ask(QStringLiteral("await %1").arg(list)), QStringLiteral("changed"));
    // Empty because the draft is undorved and the list is unmapped. One tick is enough, as the
    // wait above confirmed that the change was seen.
    EXPECT_TRUE(ask(QStringLiteral("tick")).keys.isEmpty());
    EXPECT_TRUE(eventually([&] { return !view->outer(*listMask); }));
}

TEST_P(DorvSharingDisplayTest, ControlRightThroughXTestRaisesTheCoverUntilTheTicksSettle)
{
    const quint32 draft = open(QRect(100, 120, 400, 300), QStringLiteral("Draft"));
    startManager();
    ask(QStringLiteral("mask ") + sharingFixtureAppId + QStringLiteral(" Notes Fixture"));
    ask(QStringLiteral("start"));
    ASSERT_TRUE(eventually([&] { return ask(QStringLiteral("tick")).keys == QStringList{keyOf(draft)}; }));
    EXPECT_FALSE(view->anyViewableAt(view->screen())) << "the cover waits unmapped";

    ASSERT_TRUE(server->run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+Right")}));
    // Polls with "state" instead of "tick", because ticks are what take the cover down again.
    EXPECT_TRUE(eventually([&] {
        ask(QStringLiteral("state"));
        return view->topmost() == view->screen();
    })) << "the cover lies over the whole screen, above every window";

    // Twelve is an upper bound: the test does not fix the tick on which the cover goes.
    for (int i = 0; i < 12; ++i)
        ask(QStringLiteral("tick"));
    EXPECT_TRUE(eventually([&] { return !view->anyViewableAt(view->screen()); })) << "settled ticks hide it";
    // Hiding the cover must leave the window's own mask in place.
    EXPECT_TRUE(view->isMasked(draft));
}

TEST_P(DorvSharingDisplayTest, AnotherProcessesCaptureAndASharingWindowStartMaskingOurOwnCaptureDoesNot)
{
    QString reason;
    if (!startSoundServer(&reason))
        GTEST_SKIP() << reason.toStdString();
    startManager();
    // Makes the manager process record before detection begins, so its own stream is present from
    // the first check on.
    ASSERT_TRUE(ask(QStringLiteral("capture")).keys.isEmpty());
    // Detection starts after the start-up delay.
    SharingDisplayState state = ask(QStringLiteral("advance 3000"));
    EXPECT_FALSE(state.detected);
    EXPECT_FALSE(state.masking);
    state = ask(QStringLiteral("advance 1000"));
    EXPECT_FALSE(state.detected) << "our own capture is no sign of a meeting";

    QProcess recorder;
    // Gives parecord the private server's address; otherwise it would record somewhere the manager
    // does not watch.
    recorder.setProcessEnvironment(environment);
    recorder.start(QStringLiteral("parecord"),
                   {QStringLiteral("--device=test_microphone"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(recorder.waitForStarted(60000));
    // Each poll moves the manager's time on by another 1000, so no exact delay is assumed.
    EXPECT_TRUE(eventually([&] {
        state = ask(QStringLiteral("advance 1000"));
        return state.detected && state.masking;
    }));
    recorder.terminate();
    recorder.waitForFinished(60000);
    // The manager's own capture is still open, so it must not prolong masking. Masking also has to
    // be off here for the next start to be the window's doing.
    EXPECT_TRUE(eventually([&] { return !ask(QStringLiteral("advance 1000")).masking; }))
        << "masking ends after the grace period";

    // No other process records now, which leaves the window's title as the sign to detect.
    open(QRect(300, 0, 400, 40), QStringLiteral("Sharing your screen"));
    EXPECT_TRUE(eventually([&] {
        state = ask(QStringLiteral("advance 1000"));
        return state.detected && state.masking;
    }));
}

INSTANTIATE_TEST_SUITE_P(DorvSharingDisplay, DorvSharingDisplayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // Readable suffixes in place of 0 and 1; googletest accepts only
                             // letters, digits and underscores here, and the names must differ.
                             return info.param ? std::string("Openbox") : std::string("NoWindowManager");
                         });

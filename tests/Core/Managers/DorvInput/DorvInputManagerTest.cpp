/*
 * Drives the input lock through a simulated event tap, clock and main loop, and checks what it
 * swallows, how it starts and stops, and how it unlocks. Key events go through the tap to the
 * manager, which queues its Shift check on the loop; the tests therefore run pending work before
 * they look at the result. Time moves only when a test advances it, so hold times can be checked
 * to the tick. Settings are either set on a live manager or stored in the preferences before a new
 * one is made, because stored ones are read at construction.
 */
#include "Core/Managers/DorvInput/DorvInputManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace std::chrono_literals;

namespace {

TappedEvent inputEvent(quint32 type, QPointF at = {})
{
    TappedEvent e;
    e.type = type;
    e.location = at;
    return e;
}

// The Shift flag says that some Shift key is down, not which one. Letting go of the left key while
// the right is held gives keyDown false with the flag still set.
TappedEvent shiftEvent(quint16 keyCode, bool down, bool anyShiftDown)
{
    TappedEvent e;
    e.type = 12;
    e.keyCode = keyCode;
    e.keyDown = down;
    e.flags = anyShiftDown ? TappedEvent::shiftFlag : 0;
    return e;
}

// The manager is the last of the services declared here, so it is destroyed before the tap, loop
// and preferences it was given.
struct InputRig : ::testing::Test {
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedAccessibilityTrust trust{true};
    SimulatedWorkspace workspace;
    NotificationCenter appNotifications;
    AccessibilityManager accessibility{trust, workspace, loop, appNotifications};
    SimulatedEventTap tap;
    int beeps = 0;
    QStringList presented;
    std::unique_ptr<DorvInputManager> manager;

    void make()
    {
        // Can be called again to load stored settings afresh. The new manager is constructed
        // before the assignment destroys the old one, so a test that needs them apart resets the
        // pointer first.
        manager = std::make_unique<DorvInputManager>(
            DorvInputManager::Services{preferences, clock, loop, tap, &accessibility});
        manager->setApplicationHooks([this] { ++beeps; }, [this] { presented << "hide"; },
                                     [this] { presented << "showMainWindow"; });
    }
    void SetUp() override
    {
        tap.setPointerLocation(QPointF(300, 200));
        make();
    }
    // Sends the key through the tap, then lets the queued Shift check run.
    void shift(quint16 keyCode, bool down)
    {
        const bool left = keyCode == DorvInputManager::leftShiftKeyCode;
        // Any key but the left Shift is kept in the second slot. After left and right go down, key
        // 37 going down and up clears that slot, but the first is still true, so the event keeps
        // its Shift flag.
        m_down[left ? 0 : 1] = down;
        const auto passed = tap.send(shiftEvent(keyCode, down, m_down[0] || m_down[1]));
        EXPECT_TRUE(passed.has_value()) << "modifier changes pass";
        loop.runPending();
    }
    bool m_down[2] = {false, false};
};

constexpr quint16 leftShift = DorvInputManager::leftShiftKeyCode;
constexpr quint16 rightShift = DorvInputManager::rightShiftKeyCode;

TEST_F(InputRig, MasksAreTheLockedEventTypes)
{
    // 7168 is 1024 + 2048 + 4096, the bits for types 10, 11 and 12.
    EXPECT_EQ(DorvInputManager::keyboardEventMask, 7168u);
    quint64 expected = 0;
    // The mask is built from the type numbers so that a changed bit can be named. Types 32 and
    // above need the 64-bit shift.
    for (const int bit :
         {1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 14, 18, 19, 20, 22, 23, 24, 25, 26, 27, 29, 30, 31, 32, 34, 37})
        expected |= quint64(1) << bit;
    EXPECT_EQ(DorvInputManager::trackpadEventMask, expected);

    manager->startDorving();
    EXPECT_EQ(tap.installedMask(), DorvInputManager::trackpadEventMask);
    manager->stopDorving();
    DorvInputSettings keyboardOnly;
    keyboardOnly.dorvTrackpad = false;
    manager->setSettings(keyboardOnly);
    manager->startDorving();
    EXPECT_EQ(tap.installedMask(), DorvInputManager::keyboardEventMask);
}

// Here passes means that the handler returns the event, and warps that it moves the pointer back
// to the locked position.
struct TypeCase {
    quint32 type;
    bool passes;
    bool warps;
};

TEST_F(InputRig, TappedEventsAreSwallowedAndPointerMotionWarpsBack)
{
    // Type 12 is the only one let through, and just 5, 6, 7 and 27 warp the pointer; the rest are
    // swallowed in silence.
    const TypeCase cases[] = {
        {1, false, false},  {2, false, false},  {3, false, false},  {4, false, false},  {5, false, true},
        {6, false, true},   {7, false, true},   {10, false, false}, {11, false, false}, {12, true, false},
        {14, false, false}, {22, false, false}, {25, false, false}, {27, false, true},  {37, false, false},
    };
    manager->startDorving();
    ASSERT_EQ(manager->lockedCursorPosition(), QPointF(300, 200));
    for (const TypeCase &c : cases) {
        SCOPED_TRACE(c.type);
        const size_t warps = tap.warps().size();
        // The event lies at (900, 20), far from the locked (300, 200), so the warp target shows
        // which of the two points was used.
        const auto passed = manager->handleTappedEvent(c.type, inputEvent(c.type, QPointF(900, 20)));
        EXPECT_EQ(passed.has_value(), c.passes);
        EXPECT_EQ(tap.warps().size(), warps + (c.warps ? 1 : 0));
        if (c.warps) {
            EXPECT_EQ(tap.warps().back(), QPointF(300, 200));
        }
    }
    // Runs what the type 12 event queued, so that it does not spill over into the second half.
    loop.runPending();

    // Keyboard only: no position is held, so motion warps nothing and is not even tapped.
    manager->stopDorving();
    DorvInputSettings keyboardOnly;
    keyboardOnly.dorvTrackpad = false;
    manager->setSettings(keyboardOnly);
    manager->startDorving();
    const size_t warps = tap.warps().size();
    // Called directly, the handler still swallows motion but has no position to warp to. Sent
    // through the tap, type 5 is outside the keyboard mask and passes, while type 10 is inside it
    // and is held.
    EXPECT_FALSE(manager->handleTappedEvent(6, inputEvent(6)).has_value());
    EXPECT_TRUE(tap.send(inputEvent(5)).has_value());
    EXPECT_FALSE(tap.send(inputEvent(10)).has_value());
    EXPECT_EQ(tap.warps().size(), warps);
}

TEST_F(InputRig, DisabledNoticesEnableTheTapAgainAndPass)
{
    manager->startDorving();
    for (const quint32 notice : {TappedEvent::disabledByTimeout, TappedEvent::disabledByUserInput}) {
        // The count is taken anew for each notice, so each must enable the tap once by itself.
        const int enables = tap.enableCount();
        EXPECT_TRUE(tap.send(inputEvent(notice)).has_value());
        EXPECT_EQ(tap.enableCount(), enables + 1);
        EXPECT_TRUE(tap.isEnabled());
    }
}

TEST_F(InputRig, StartingWithoutTrustPromptsAndStaysIdle)
{
    trust.setTrusted(false);
    // The accessibility manager has to take in the lost trust before the start is tried.
    accessibility.refresh();
    ConsoleRecorder console;
    manager->startDorving();
    EXPECT_FALSE(manager->isDorving());
    // Missing trust leads to a prompt and to polling, not to a failure: nothing is logged, no beep
    // sounds and no tap is tried.
    EXPECT_EQ(trust.promptCount(), 1);
    EXPECT_TRUE(accessibility.isPolling());
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_FALSE(tap.isInstalled());
}

TEST_F(InputRig, ARefusedTapLeavesTheLockIdleWithTheFailure)
{
    // Here trust is given but the tap itself is refused, which is reported as a failed start. A
    // later start that succeeds clears the failure.
    tap.setFailsToCreate(true);
    ConsoleRecorder console;
    manager->startDorving();
    EXPECT_FALSE(manager->isDorving());
    EXPECT_TRUE(manager->didFailToStart());
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(presented.isEmpty());
    EXPECT_EQ(console.lines(), QStringList{"DorvInput: Failed to create event tap - check accessibility permissions"});

    tap.setFailsToCreate(false);
    manager->startDorving();
    EXPECT_TRUE(manager->isDorving());
    EXPECT_FALSE(manager->didFailToStart());
}

TEST_F(InputRig, StartAndStopBeepLogAndPresentTheApplication)
{
    ConsoleRecorder console;
    manager->startDorving();
    EXPECT_TRUE(manager->isDorving());
    EXPECT_EQ(presented, QStringList{"showMainWindow"});
    manager->stopDorving();
    EXPECT_FALSE(manager->isDorving());
    EXPECT_FALSE(tap.isInstalled());
    // One beep is for the start and one for the stop.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(console.lines(), (QStringList{"DorvInput: Event tap created successfully", "DorvInput: Started dorving",
                                            "DorvInput: Event tap removed", "DorvInput: Stopped dorving"}));

    DorvInputSettings hiding;
    hiding.hideAppOnStart = true;
    manager->setSettings(hiding);
    manager->startDorving();
    // The second start adds "hide" and no second "showMainWindow", so the option chooses one or
    // the other.
    EXPECT_EQ(presented, (QStringList{"showMainWindow", "hide"}));
}

TEST_F(InputRig, HoldingBothShiftKeysForTheHoldTimeUnlocks)
{
    manager->startDorving();
    // Clearing the count and recording from here on leaves out the start's own beep and log lines.
    beeps = 0;
    ConsoleRecorder console;
    shift(leftShift, true);
    EXPECT_FALSE(manager->isUnlocking());
    shift(rightShift, true);
    EXPECT_TRUE(manager->isUnlocking());
    // 2500 ms of the default 5 seconds is a progress of 0.5.
    loop.advance(2500ms);
    EXPECT_NEAR(manager->unlockProgress(), 0.5, 1e-9);
    EXPECT_TRUE(manager->isDorving());
    // This makes 4950 ms, one 50 ms tick short of the hold time, so the lock must still stand. The
    // next advance reaches 5000 ms and ends it.
    loop.advance(2450ms);
    EXPECT_TRUE(manager->isDorving());
    EXPECT_EQ(beeps, 0);
    loop.advance(50ms);
    EXPECT_FALSE(manager->isDorving());
    EXPECT_EQ(manager->unlockProgress(), 0.0);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(console.lines(),
              (QStringList{"DorvInput: Both shift keys pressed, starting unlock timer", "DorvInput: Unlock complete",
                           "DorvInput: Event tap removed", "DorvInput: Stopped dorving"}));
}

struct ShiftSequence {
    const char *name;
    // Key and whether it goes down, in order; the hold then runs its full time.
    std::vector<std::pair<quint16, bool>> keys;
    bool unlocks;
};

TEST_F(InputRig, OnlyBothShiftKeysDownTogetherUnlock)
{
    const ShiftSequence sequences[] = {
        {"both", {{leftShift, true}, {rightShift, true}}, true},
        {"one, let go, then the other", {{leftShift, true}, {leftShift, false}, {rightShift, true}}, false},
        {"one released while the other is held", {{leftShift, true}, {rightShift, true}, {leftShift, false}}, false},
        {"pressed again after a release",
         {{leftShift, true}, {rightShift, true}, {rightShift, false}, {rightShift, true}},
         true},
        {"other modifiers in between", {{leftShift, true}, {rightShift, true}, {37, true}, {37, false}}, true},
    };
    for (const ShiftSequence &s : sequences) {
        SCOPED_TRACE(s.name);
        // The rig remembers held keys, so they are cleared before each sequence; a Shift left down
        // would otherwise set the flag in the next one.
        m_down[0] = m_down[1] = false;
        make();
        manager->startDorving();
        for (const auto &[key, down] : s.keys)
            shift(key, down);
        loop.advance(5s);
        EXPECT_EQ(!manager->isDorving(), s.unlocks);
        // Ends this manager before the next round makes another on the same tap.
        manager.reset();
    }
}

TEST_F(InputRig, LettingGoEarlyStartsTheNextHoldFromZero)
{
    manager->startDorving();
    shift(leftShift, true);
    shift(rightShift, true);
    loop.advance(3s);
    shift(rightShift, false);
    EXPECT_EQ(manager->unlockProgress(), 0.0);
    EXPECT_FALSE(manager->isUnlocking());
    // The dropped hold must not go on counting: 3 s plus 10 s would be far beyond the hold time.
    loop.advance(10s);
    EXPECT_TRUE(manager->isDorving());
    shift(rightShift, true);
    loop.advance(1s);
    // One second of five is 0.2. Had the first 3 seconds been kept, it would be 0.8.
    EXPECT_NEAR(manager->unlockProgress(), 0.2, 1e-9);
    // A Shift key pressed again keeps the running hold's start.
    shift(leftShift, true);
    loop.advance(1s);
    // Two seconds since the right key went down give 0.4; a restart by the repeated left key would
    // give 0.2.
    EXPECT_NEAR(manager->unlockProgress(), 0.4, 1e-9);
}

TEST_F(InputRig, HoldTimeZeroUnlocksAtTheFirstTick)
{
    DorvInputSettings instant;
    instant.unlockHoldDuration = 0;
    manager->setSettings(instant);
    manager->startDorving();
    shift(leftShift, true);
    shift(rightShift, true);
    // Even with no hold time, the key press itself does not unlock. The timer's first tick, 50 ms
    // later, does.
    EXPECT_TRUE(manager->isDorving());
    loop.advance(50ms);
    EXPECT_FALSE(manager->isDorving());
}

TEST_F(InputRig, ChangingTheTrackpadOptionWhileLockedReplacesTheTap)
{
    manager->startDorving();
    // The pointer moves away from the first locked position. Without the trackpad option the
    // replaced tap must hold no position at all.
    tap.setPointerLocation(QPointF(10, 10));
    ConsoleRecorder console;
    DorvInputSettings s = manager->settings();
    s.dorvTrackpad = false;
    manager->setSettings(s);
    EXPECT_EQ(tap.installedMask(), DorvInputManager::keyboardEventMask);
    EXPECT_FALSE(manager->lockedCursorPosition());
    EXPECT_EQ(console.lines(), (QStringList{"DorvInput: Event tap removed", "DorvInput: Event tap created successfully",
                                            "DorvInput: Event tap recreated with updated settings"}));

    tap.setPointerLocation(QPointF(640, 400));
    s.dorvTrackpad = true;
    manager->setSettings(s);
    EXPECT_EQ(tap.installedMask(), DorvInputManager::trackpadEventMask);
    // Turning the option on again locks the pointer where it is now, not at the (300, 200) of the
    // first start.
    EXPECT_EQ(manager->lockedCursorPosition(), QPointF(640, 400));
    EXPECT_TRUE(manager->isDorving());

    // Another option changes nothing of the tap.
    const size_t created = tap.createdMasks().size();
    s.showInMenuBar = true;
    manager->setSettings(s);
    EXPECT_EQ(tap.createdMasks().size(), created);

    // A replacement the system refuses ends the lock instead of holding nothing.
    tap.setFailsToCreate(true);
    s.dorvTrackpad = false;
    manager->setSettings(s);
    EXPECT_FALSE(manager->isDorving());
    EXPECT_TRUE(manager->didFailToStart());
}

struct HoldCase {
    const char *json;
    double loaded;
};

TEST_F(InputRig, StoredHoldTimesOutsideZeroToSixtyLoadAsFive)
{
    // Both ends of the range are kept, so 0 and 60 load as they are, while 60.5 and -1 fall back
    // to 5.
    const HoldCase cases[] = {
        {R"({"unlockHoldDuration": 2.5})", 2.5},  {R"({"unlockHoldDuration": 0})", 0.0},
        {R"({"unlockHoldDuration": 60})", 60.0},  {R"({"unlockHoldDuration": -1})", 5.0},
        {R"({"unlockHoldDuration": 60.5})", 5.0}, {R"({"unlockHoldDuration": 1e300})", 5.0},
    };
    for (const HoldCase &c : cases) {
        SCOPED_TRACE(c.json);
        preferences.setData(DorvInputManager::settingsKey, QByteArray(c.json));
        make();
        EXPECT_EQ(manager->settings().unlockHoldDuration, c.loaded);
    }
    // JSON has no way to write infinity or NaN, so these two are given to the function directly.
    EXPECT_EQ(DorvInputManager::sanitizedHoldDuration(std::numeric_limits<double>::infinity()), 5.0);
    EXPECT_EQ(DorvInputManager::sanitizedHoldDuration(std::numeric_limits<double>::quiet_NaN()), 5.0);
}

TEST_F(InputRig, AStoredRecordMissingKeysIsWrittenBackInFull)
{
    preferences.setData(DorvInputManager::settingsKey, QByteArray(R"({"showInMenuBar": true})"));
    make();
    EXPECT_TRUE(manager->settings().showInMenuBar);
    const QJsonObject stored = QJsonDocument::fromJson(*preferences.data(DorvInputManager::settingsKey)).object();
    // One key was stored, and loading wrote back all five, with defaults for the absent ones.
    EXPECT_EQ(stored.size(), 5);
    EXPECT_EQ(stored.value("unlockHoldDuration").toDouble(), 5.0);

    preferences.setData(DorvInputManager::settingsKey, QByteArray("not json"));
    make();
    // Data that cannot be parsed loads as the default settings.
    EXPECT_EQ(manager->settings(), DorvInputSettings());
}

} // namespace

/*
 * Checks how X input becomes scroll deltas and tapped events, first on hand-built bytes and then
 * on a live display. The byte tests call static functions with events made by the two recorded...
 * helpers, so they need no server. The live tests make a tap on the display's name, inject input
 * with xdotool and run the main loop until the handler has collected the expected events in a
 * list. Those tests are skipped when no display is open, but fail when a named display can't be
 * reached.
 */
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"
#include "Support/X11TestDisplay.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

using namespace std::chrono_literals;

namespace {

// A raw button press or raw motion event as xcb hands it over: the head, the valuator mask, the
// values and the unaccelerated values.
QByteArray recordedRawEvent(uint16_t type, uint16_t source, uint32_t detail, uint32_t flags = 0,
                            QList<std::pair<uint16_t, double>> valuators = {})
{
    // Values follow the mask in ascending valuator order, without their numbers, so the pairs must
    // be sorted before they are written. The next step also relies on the last pair having the
    // highest number.
    std::sort(valuators.begin(), valuators.end());
    // One mask word covers 32 valuators: number 40 needs 40 / 32 + 1 = 2 words. An event without
    // valuators still gets one zero word.
    const int words = valuators.isEmpty() ? 1 : valuators.last().first / 32 + 1;
    xcb_input_raw_button_press_event_t head{};
    head.response_type = XCB_GE_GENERIC;
    head.event_type = type;
    head.deviceid = 2;
    // Device ids in the tests' axes maps are matched against this source id; deviceid is the same
    // in each event built here.
    head.sourceid = source;
    head.detail = detail;
    head.flags = flags;
    head.valuators_len = uint16_t(words);
    // Counted in four-byte units. Each valuator adds two 8-byte values, hence 4 units: three
    // valuators with one mask word give 1 + 4 * 3 = 13.
    head.length = uint32_t(words + 4 * valuators.size());
    QByteArray bytes(reinterpret_cast<const char *>(&head), sizeof head);
    std::vector<uint32_t> mask(size_t(words), 0);
    // Valuator 40 sets bit 8 of word 1.
    for (const auto &[number, value] : valuators)
        mask[number / 32] |= 1u << (number % 32);
    bytes.append(reinterpret_cast<const char *>(mask.data()), qsizetype(mask.size() * sizeof(uint32_t)));
    // Both copies carry the same numbers, so an expected delta holds whichever of them is read.
    for (int copy = 0; copy < 2; ++copy) {
        for (const auto &[number, value] : valuators) {
            // The fixed-point format is a signed whole part plus an unsigned fraction in units of
            // 1/2^32. Rounding down keeps the fraction from going negative: -1.5 becomes -2 and
            // 0.5 * 2^32 = 2147483648.
            const double integral = std::floor(value);
            const xcb_input_fp3232_t fixed{int32_t(integral), uint32_t((value - integral) * 4294967296.0)};
            bytes.append(reinterpret_cast<const char *>(&fixed), sizeof fixed);
        }
    }
    return bytes;
}

// Pinch events are built in the swipe layout too, so the result suits code that reads the event
// type and the finger count, not the fields particular to a pinch. The rest stays zero.
QByteArray recordedGestureEvent(uint16_t type, uint32_t fingers)
{
    xcb_input_gesture_swipe_begin_event_t event{};
    event.response_type = XCB_GE_GENERIC;
    event.event_type = type;
    event.detail = fingers;
    return QByteArray(reinterpret_cast<const char *>(&event), sizeof event);
}

} // namespace

TEST(LinuxEventMonitor, RawWheelButtonsAndScrollValuatorsGivePointDeltas)
{
    // A touchpad (device 11) whose valuators 2 and 3 scroll horizontally and vertically, the
    // vertical one inverted, and a mouse (device 12) without scroll valuators.
    LinuxEventMonitor::ScrollAxes axes;
    // The second number is the valuator distance of one scroll step: a value of 7.5 here gives 7.5
    // / 15 = 0.5 steps to the right.
    axes[11][2] = {true, 15};
    // The negative distance turns the sign round: a value of 30 gives 30 / -15 = -2 steps, which
    // is up.
    axes[11][3] = {false, -15};
    // An empty entry is a known device with nothing to scroll, unlike device 13, which has no
    // entry. Both have to give no delta.
    axes[12] = {};
    const double step = LinuxEventMonitor::pointsPerScrollStep;
    const struct {
        const char *name;
        QByteArray event;
        std::optional<QPointF> delta;
    } cases[] = {
        {"wheel up", recordedRawEvent(XCB_INPUT_RAW_BUTTON_PRESS, 12, 4), QPointF(0, -step)},
        {"wheel down", recordedRawEvent(XCB_INPUT_RAW_BUTTON_PRESS, 12, 5), QPointF(0, step)},
        {"wheel left", recordedRawEvent(XCB_INPUT_RAW_BUTTON_PRESS, 12, 6), QPointF(-step, 0)},
        {"wheel right", recordedRawEvent(XCB_INPUT_RAW_BUTTON_PRESS, 12, 7), QPointF(step, 0)},
        {"a wheel click the server emulated from valuators",
         recordedRawEvent(XCB_INPUT_RAW_BUTTON_PRESS, 11, 5, XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED),
         std::nullopt},
        {"left button", recordedRawEvent(XCB_INPUT_RAW_BUTTON_PRESS, 12, 1), std::nullopt},
        {"two-finger scroll right and up",
         recordedRawEvent(XCB_INPUT_RAW_MOTION, 11, 0, 0, {{0, 0.5}, {2, 7.5}, {3, 30}}),
         QPointF(0.5 * step, -2 * step)},
        {"a fraction left", recordedRawEvent(XCB_INPUT_RAW_MOTION, 11, 0, 0, {{2, -1.5}}), QPointF(-0.1 * step, 0)},
        {"pointer motion only", recordedRawEvent(XCB_INPUT_RAW_MOTION, 11, 0, 0, {{0, 3}, {1, -2}}), std::nullopt},
        {"a scroll valuator at zero", recordedRawEvent(XCB_INPUT_RAW_MOTION, 11, 0, 0, {{3, 0}}), std::nullopt},
        {"a valuator beyond the first mask word", recordedRawEvent(XCB_INPUT_RAW_MOTION, 11, 0, 0, {{40, 4}}),
         std::nullopt},
        {"motion of a device without scroll valuators", recordedRawEvent(XCB_INPUT_RAW_MOTION, 12, 0, 0, {{3, 15}}),
         std::nullopt},
        {"motion of an unknown device", recordedRawEvent(XCB_INPUT_RAW_MOTION, 13, 0, 0, {{3, 15}}), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto delta = LinuxEventMonitor::scrollDelta(c.event.constData(), axes);
        // This must stop the test on a mismatch, because the expected delta is dereferenced below
        // once the actual one has a value.
        ASSERT_EQ(delta.has_value(), c.delta.has_value()) << c.name;
        if (delta) {
            // The tolerance allows for binary rounding, as in -1.5 / 15 = -0.1 steps.
            EXPECT_NEAR(delta->x(), c.delta->x(), 1e-6) << c.name;
            EXPECT_NEAR(delta->y(), c.delta->y(), 1e-6) << c.name;
        }
    }
}

// A swipe's begin gives two events in a fixed order, the finger count first and then the swipe
// itself, while a pinch's begin gives just the count. Updates give an empty list, and an end gives
// a count of 0 even though the X event still carries its fingers.
TEST(LinuxListeningEventTap, GestureBeginsReportTheirFingersAndEndsNone)
{
    const auto gesture = [](int touchCount) {
        TappedEvent event;
        event.type = 29;
        event.touchCount = touchCount;
        return event;
    };
    TappedEvent swipe;
    swipe.type = 31;
    const struct {
        const char *name;
        QByteArray event;
        QList<TappedEvent> tapped;
    } cases[] = {
        {"three-finger swipe begins", recordedGestureEvent(XCB_INPUT_GESTURE_SWIPE_BEGIN, 3), {gesture(3), swipe}},
        {"four-finger swipe begins", recordedGestureEvent(XCB_INPUT_GESTURE_SWIPE_BEGIN, 4), {gesture(4), swipe}},
        {"swipe moves", recordedGestureEvent(XCB_INPUT_GESTURE_SWIPE_UPDATE, 3), {}},
        {"swipe ends", recordedGestureEvent(XCB_INPUT_GESTURE_SWIPE_END, 3), {gesture(0)}},
        {"two-finger pinch begins", recordedGestureEvent(XCB_INPUT_GESTURE_PINCH_BEGIN, 2), {gesture(2)}},
        {"pinch moves", recordedGestureEvent(XCB_INPUT_GESTURE_PINCH_UPDATE, 2), {}},
        {"pinch ends", recordedGestureEvent(XCB_INPUT_GESTURE_PINCH_END, 2), {gesture(0)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LinuxListeningEventTap::gestureEvents(c.event.constData()), c.tapped) << c.name;
}

// A keysym without a counterpart gives no code instead of a default one; the live test below
// relies on this when it presses "a" and expects no event for it.
TEST(LinuxListeningEventTap, KeysymsMapToTheTapsKeyCodes)
{
    EXPECT_EQ(LinuxListeningEventTap::keyCodeForKeysym(0xff1b), 53);
    EXPECT_EQ(LinuxListeningEventTap::keyCodeForKeysym(0xff51), 123);
    EXPECT_EQ(LinuxListeningEventTap::keyCodeForKeysym(0xff53), 124);
    EXPECT_EQ(LinuxListeningEventTap::keyCodeForKeysym(0xff52), 126);
    EXPECT_EQ(LinuxListeningEventTap::keyCodeForKeysym(0xffc0), 99);
    EXPECT_EQ(LinuxListeningEventTap::keyCodeForKeysym('a'), std::nullopt);
}

TEST(LinuxListeningEventTap, CannotBeMadeWithoutADisplay)
{
    const TestFolder folder;
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    // The address points at a socket path in the test's own folder, where no server has been
    // started, so the connection fails whatever display the machine has.
    LinuxListeningEventTap tap(loop, QStringLiteral("unix:") + folder.file(QStringLiteral("X0")));
    // With all mask bits set, the null result can't come from an empty choice of events.
    EXPECT_EQ(tap.createListenOnly(~quint64(0), [](const TappedEvent &) {}), nullptr);
    EXPECT_EQ(tap.create(~quint64(0), [](const TappedEvent &e) { return std::optional<TappedEvent>(e); }), nullptr);
}

// XTEST input, as a user's keyboard and mouse would give it, seen without any grab.
TEST(LinuxListeningEventTap, SeesControlArrowsAndLeftClicksWithoutGrabbing)
{
    X11TestDisplay display(X11TestDisplay::Server::own);
    // Asked before isOpen, so that a display that was named but can't be reached fails the test
    // instead of skipping it.
    if (display.isNamedButUnreachable())
        GTEST_FAIL() << "cannot connect to the test display " << display.name().toStdString();
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxListeningEventTap tap(loop, display.name());
    QList<TappedEvent> seen;
    // Bit n of the mask asks for events of type n, here types 1 and 10. The list is declared
    // before the port and so outlives the handler that appends to it.
    auto port = tap.createListenOnly((quint64(1) << 1) | (quint64(1) << 10),
                                     [&](const TappedEvent &event) { seen.append(event); });
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(display.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Right")}));
    ASSERT_TRUE(loop.waitUntil([&] { return !seen.isEmpty(); }, 20s));
    EXPECT_EQ(seen[0].type, 10u);
    EXPECT_EQ(seen[0].keyCode, 124);
    EXPECT_EQ(seen[0].flags, 0x40000u);

    ASSERT_TRUE(display.xdotool({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("Right")}));
    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    // Exactly two more events are due, one for Right and one for the click. The "a" press and the
    // releases must add none, or the indexes below would be off.
    ASSERT_TRUE(loop.waitUntil([&] { return seen.size() == 3; }, 20s));
    EXPECT_EQ(seen[1].keyCode, 124);
    EXPECT_EQ(seen[1].flags, 0u) << "Control was let go";
    EXPECT_EQ(seen[2].type, 1u);

    port->setEnabled(false);
    ASSERT_TRUE(display.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    // The predicate can't hold, so this runs the loop for the full 300 ms and gives an unwanted
    // event time to arrive. Its false result is expected and therefore not checked.
    loop.waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(seen.size(), 3) << "a disabled tap reports nothing";
}

// Wheel clicks through XTEST come as scrolls with their deltas: one click begins a scroll, which
// ends once no other follows.
TEST(LinuxListeningEventTap, SeesWheelClicksAsScrollsWithTheirDeltas)
{
    X11TestDisplay display(X11TestDisplay::Server::own);
    if (display.isNamedButUnreachable())
        GTEST_FAIL() << "cannot connect to the test display " << display.name().toStdString();
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxListeningEventTap tap(loop, display.name());
    QList<TappedEvent> seen;
    auto port = tap.createListenOnly(quint64(1) << 22, [&](const TappedEvent &event) { seen.append(event); });
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("7")}));
    // One click gives two events, the begin with phase 1 and the end with phase 4, so waiting for
    // the first alone would miss the end.
    ASSERT_TRUE(loop.waitUntil([&] { return seen.size() == 2; }, 20s));
    const double step = LinuxEventMonitor::pointsPerScrollStep;
    EXPECT_EQ(seen[0].type, 22u);
    EXPECT_EQ(seen[0].scrollPhase, 1);
    EXPECT_EQ(seen[0].scrollDeltaX, step);
    EXPECT_EQ(seen[0].scrollDeltaY, 0);
    EXPECT_EQ(seen[1].scrollPhase, 4);

    ASSERT_TRUE(display.xdotool({QStringLiteral("click"), QStringLiteral("4")}));
    // The first scroll has already ended, so this click has to begin a new one with phase 1, not
    // continue the old one.
    ASSERT_TRUE(loop.waitUntil([&] { return seen.size() == 4; }, 20s));
    EXPECT_EQ(seen[2].scrollPhase, 1);
    EXPECT_EQ(seen[2].scrollDeltaX, 0);
    EXPECT_EQ(seen[2].scrollDeltaY, -step);
}

#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"
#include "Support/X11TestDisplay.h"

#include <QList>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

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
    LinuxListeningEventTap tap(loop, QStringLiteral("unix:") + folder.file(QStringLiteral("X0")));
    EXPECT_EQ(tap.createListenOnly(~quint64(0), [](const TappedEvent &) {}), nullptr);
    EXPECT_EQ(tap.create(~quint64(0), [](const TappedEvent &e) { return std::optional<TappedEvent>(e); }), nullptr);
}

// XTEST input, as a user's keyboard and mouse would give it, seen without any grab.
TEST(LinuxListeningEventTap, SeesControlArrowsAndLeftClicksWithoutGrabbing)
{
    X11TestDisplay display;
    if (display.isNamedButUnreachable())
        GTEST_FAIL() << "cannot connect to the test display " << display.name().toStdString();
    if (!display.isOpen())
        GTEST_SKIP() << X11TestDisplay::skipReason().toStdString();
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    LinuxListeningEventTap tap(loop, display.name());
    QList<TappedEvent> seen;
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
    ASSERT_TRUE(loop.waitUntil([&] { return seen.size() == 3; }, 20s));
    EXPECT_EQ(seen[1].keyCode, 124);
    EXPECT_EQ(seen[1].flags, 0u) << "Control was let go";
    EXPECT_EQ(seen[2].type, 1u);

    port->setEnabled(false);
    ASSERT_TRUE(display.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    loop.waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(seen.size(), 3) << "a disabled tap reports nothing";
}

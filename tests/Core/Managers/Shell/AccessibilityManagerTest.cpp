/*
 * Checks how the accessibility manager turns the system's trust flag into a published granted
 * state. Trust is simulated, so a test flips it by hand and then gives the manager a reason to
 * read it again. The first tests do that by calling refresh() directly. The later ones share a
 * fixture whose simulated loop and notification center let a poll timer or an app activation do
 * it, with time moving only when the test advances the loop.
 */
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Platform/Desktop/AccessibilityTrust.h"

#include <QList>
#include <gtest/gtest.h>

TEST(AccessibilityManager, PublisherGivesTheCurrentValueThenEachChange)
{
    SimulatedAccessibilityTrust trust(false);
    AccessibilityManager manager(trust);
    QList<bool> seen;
    QObject context;
    manager.subscribeIsGranted(&context, [&](bool granted) { seen << granted; });
    EXPECT_EQ(seen, QList<bool>{false});

    // Four refreshes add only two entries: this one reads false again and the third reads true
    // again, so neither counts as a change.
    manager.refresh();
    trust.setTrusted(true);
    manager.refresh();
    manager.refresh();
    trust.setTrusted(false);
    manager.refresh();
    EXPECT_EQ(seen, (QList<bool>{false, true, false}));
}

TEST(AccessibilityManager, TrustedAtCreation_IsGrantedAtOnce)
{
    SimulatedAccessibilityTrust trust(true);
    AccessibilityManager manager(trust);
    EXPECT_TRUE(manager.isGranted());
    QList<bool> seen;
    {
        // The inner scope destroys the context before trust changes, while the list captured by
        // reference lives on to show that nothing was added.
        QObject context;
        manager.subscribeIsGranted(&context, [&](bool granted) { seen << granted; });
    }
    trust.setTrusted(false);
    manager.refresh();
    // The subscription ended with its context.
    EXPECT_EQ(seen, QList<bool>{true});
    // The state still follows trust when nobody is subscribed.
    EXPECT_FALSE(manager.isGranted());
}

#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"

#include <QUrl>

namespace {

class AccessibilityPollTest : public ::testing::Test {
protected:
    std::unique_ptr<AccessibilityManager> make()
    {
        return std::make_unique<AccessibilityManager>(trust, workspace, loop, center);
    }
    // The manager queues its refresh on the loop instead of running it inside post(), so the
    // pending work must run before the new state can be checked.
    void activate()
    {
        center.post(applicationDidBecomeActiveNotification);
        loop.runPending();
    }

    SimulatedAccessibilityTrust trust{false};
    SimulatedWorkspace workspace;
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    NotificationCenter center;
};

TEST_F(AccessibilityPollTest, TrustedAtStart_FirstTickEndsThePoll)
{
    trust.setTrusted(true);
    auto manager = make();
    EXPECT_TRUE(manager->isGranted());
    manager->startPolling();
    EXPECT_TRUE(manager->isPolling());
    // Existing trust does not keep startPolling() from starting a timer; the poll ends only when
    // its first tick, due within this second, sees the grant.
    loop.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(manager->isPolling());
    EXPECT_EQ(loop.activeTimerCount(), 0);
}

TEST_F(AccessibilityPollTest, OpeningThePaneTwiceOpensItTwiceAndRunsOneTimer)
{
    auto manager = make();
    manager->openSettingsAndPoll();
    manager->openSettingsAndPoll();
    const QUrl pane(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_EQ(workspace.openedURLs(), (QList<QUrl>{pane, pane}));
    // The second request opens the pane again but must not leave a second timer running beside the
    // first.
    EXPECT_EQ(loop.activeTimerCount(), 1);
}

TEST_F(AccessibilityPollTest, GrantDuringThePollIsPublishedWithinASecondAndStopsIt)
{
    auto manager = make();
    QList<bool> seen;
    QObject context;
    manager->subscribeIsGranted(&context, [&](bool granted) { seen << granted; });
    manager->openSettingsAndPoll();
    // No tick limit: ten minutes untrusted keep the poll going.
    loop.advance(std::chrono::minutes(10));
    EXPECT_TRUE(manager->isPolling());
    trust.setTrusted(true);
    loop.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(seen, (QList<bool>{false, true}));
    EXPECT_FALSE(manager->isPolling());
}

TEST_F(AccessibilityPollTest, ActivationReadsTrustBothWaysWithoutStartingAPoll)
{
    auto manager = make();
    // Trust changes after construction, so the manager still holds false until the activation
    // makes it read again.
    trust.setTrusted(true);
    activate();
    EXPECT_TRUE(manager->isGranted());
    trust.setTrusted(false);
    activate();
    EXPECT_FALSE(manager->isGranted());
    EXPECT_FALSE(manager->isPolling());
    EXPECT_EQ(loop.activeTimerCount(), 0);
}

TEST_F(AccessibilityPollTest, PromptThenPollAsksTheSystemOnceAndPolls)
{
    auto manager = make();
    manager->promptAndPoll();
    EXPECT_EQ(trust.promptCount(), 1);
    EXPECT_TRUE(manager->isPolling());
}

TEST_F(AccessibilityPollTest, ActivationAfterTheManagerIsGoneDoesNothing)
{
    auto manager = make();
    // Posted directly because activate() would also run the queue, and the refresh has to be still
    // waiting when the manager is destroyed.
    center.post(applicationDidBecomeActiveNotification);
    manager.reset();
    // The queued refresh runs and skips the destroyed manager; later activations queue nothing.
    EXPECT_EQ(loop.runPending(), 1);
    center.post(applicationDidBecomeActiveNotification);
    EXPECT_EQ(loop.runPending(), 0);
}

} // namespace

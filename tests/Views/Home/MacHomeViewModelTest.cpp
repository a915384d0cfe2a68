/*
 * Checks how MacHomeViewModel loads, refreshes, sorts and filters what the home screen shows. Most
 * tests fill the rig's store and sources, refresh the model and compare its lists by name; the
 * lifecycle tests use appear and disappear, which start and end the timer and the notification
 * observer. A refresh also writes: it stops sessions that have run out, and each stop posts the
 * notification that asks for another refresh. Queued work runs when a test calls settle or
 * advance, so both have to follow whatever is expected to finish.
 */
#include "Views/Home/HomeRig.h"

#include <gtest/gtest.h>

namespace {

using ms = std::chrono::milliseconds;

class MacHomeViewModelTest : public ::testing::Test {
protected:
    // Declared in the fixture, so it outlives the models that tests create as local variables and
    // that use its store, clock and loop.
    HomeRig rig;
};

// Keeps the order of the list, so an expectation on the names checks sorting too. The overload
// below does the same for schedules.
QStringList namesOf(const QList<DorvingSession> &sessions)
{
    QStringList names;
    for (const auto &s : sessions)
        names.append(s.name);
    return names;
}

QStringList namesOf(const QList<ScheduledSession> &sessions)
{
    QStringList names;
    for (const auto &s : sessions)
        names.append(s.name);
    return names;
}

TEST_F(MacHomeViewModelTest, SpinnerShowsUntilTheFirstLoadEndsThenTheEmptyState)
{
    auto model = rig.makeModel();
    // Loading is already true before appear, so the screen does not flash its empty state ahead of
    // the first load.
    EXPECT_TRUE(model->isLoading());
    model->appear();
    EXPECT_TRUE(model->showsSpinner());
    EXPECT_FALSE(model->showsEmptyState());
    // Runs the queued end of the load. Until then the spinner has to win over the empty state,
    // though the store is just as empty before as after.
    rig.settle();
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->showsSpinner());
    EXPECT_TRUE(model->showsEmptyState());

    model->addSchedule();
    EXPECT_TRUE(model->showingAddScheduleSheet());
}

TEST_F(MacHomeViewModelTest, RefreshStopsRunOutSessionsAndKeepsOnesWithoutAStart)
{
    const QDateTime now = rig.clock.now();
    // "Ended" began 600 s ago and lasts 600 s, so its end is exactly now, and that already counts
    // as over. "No start" lasts a single second but has no start to reckon an end from, so it
    // stays.
    rig.store.setActiveSessions({crossDeviceSession(QStringLiteral("Ended"), now.addSecs(-600), 600),
                                 crossDeviceSession(QStringLiteral("No start"), std::nullopt, 1),
                                 crossDeviceSession(QStringLiteral("Running"), now.addSecs(-60), 600),
                                 crossDeviceSession(QStringLiteral("Long gone"), now.addSecs(-7200), 60)});
    auto model = rig.makeModel();
    model->refresh();
    EXPECT_EQ(namesOf(model->activeSessions()), (QStringList{QStringLiteral("No start"), QStringLiteral("Running")}));
    // The run-out sessions have to leave the store as well, not just the model's list.
    EXPECT_EQ(namesOf(rig.store.activeSessions()), namesOf(model->activeSessions()));
}

TEST_F(MacHomeViewModelTest, ANestedRefreshFromTheStopNotificationRunsOnceAfterTheWalk)
{
    const QDateTime now = rig.clock.now();
    // A and B both ended 90 s ago, so one walk over the list makes two stops, each posting its
    // notification while the walk is still going on. C has 590 s left.
    rig.store.setActiveSessions({crossDeviceSession(QStringLiteral("A"), now.addSecs(-100), 10),
                                 crossDeviceSession(QStringLiteral("B"), now.addSecs(-100), 10),
                                 crossDeviceSession(QStringLiteral("C"), now.addSecs(-10), 600)});
    auto model = rig.makeModel();
    int refreshes = 0;
    // Connected before appear, so the refreshes that appear itself causes are counted as well.
    QObject::connect(model.get(), &MacHomeViewModel::stateChanged, [&] { ++refreshes; });
    model->appear(); // observes "sessionStateDidChange", which each stop posts
    EXPECT_EQ(namesOf(model->activeSessions()), QStringList{QStringLiteral("C")});
    EXPECT_EQ(namesOf(rig.store.activeSessions()), QStringList{QStringLiteral("C")});
    // This message would mean that a stop was asked for a session already removed, as happens when
    // a nested refresh walks the same list again.
    EXPECT_FALSE(rig.console.containsSubstring(QStringLiteral("not found in activeSessions")));
    // One outer refresh and one for the nested calls it absorbed, plus the load's start.
    EXPECT_LE(refreshes, 2);
    model->disappear();
}

TEST_F(MacHomeViewModelTest, ADetailClosesAtTheFirstRefreshAfterItsSessionEnds)
{
    const QDateTime now = rig.clock.now();
    const DorvingSession phone = crossDeviceSession(QStringLiteral("Phone"), now, 60);
    rig.store.setActiveSessions({phone});
    const QUuid mac = QUuid::createUuid();
    // An empty session is enough: what keeps the detail open is that its id is present among the
    // engine's sessions.
    rig.sources.currentSessions.insert(mac, MacDorvingSession{});
    auto model = rig.makeModel();

    model->setActiveDetailId(phone.id);
    model->refresh();
    EXPECT_EQ(model->activeDetailId(), phone.id);
    // One second past the 60 s of the phone session. Moving the clock alone does not close the
    // detail; the refresh does.
    rig.clock.advanceMs(61000);
    model->refresh();
    EXPECT_FALSE(model->activeDetailId());

    model->setActiveDetailId(mac);
    model->refresh();
    EXPECT_EQ(model->activeDetailId(), mac);
    // A Mac session has no end time to check here. It counts as over once the engine no longer
    // lists it.
    rig.sources.currentSessions.clear();
    model->refresh();
    EXPECT_FALSE(model->activeDetailId());
}

TEST_F(MacHomeViewModelTest, TheTimerRefreshesOnlyWhileActiveAndTheNotificationAlways)
{
    auto model = rig.makeModel();
    model->appear();
    rig.settle();
    ASSERT_TRUE(model->hasRefreshTimer());

    // Turned inactive before the schedule is saved, so no timer tick can pick it up in between.
    rig.activity.setActive(false);
    rig.store.saveSession(homeSchedule(QStringLiteral("Evening"), TriggerType::time), false);
    rig.settle();
    // saveSession posts nothing: only the timer or a change notification picks it up.
    ASSERT_TRUE(model->sessions().isEmpty());
    // Three times the 10 s that bring the change in once the app is active again, so a missed tick
    // cannot be the reason why the list is still empty.
    rig.advance(ms(30000));
    EXPECT_TRUE(model->sessions().isEmpty());

    // The notification refreshes even though the app is still inactive.
    rig.notifications.post(DataManager::sessionStateDidChange);
    EXPECT_EQ(model->sessions().size(), 1);

    rig.store.saveSession(homeSchedule(QStringLiteral("Morning"), TriggerType::time), false);
    rig.activity.setActive(true);
    rig.advance(ms(10000));
    EXPECT_EQ(model->sessions().size(), 2);

    // Ends both ways in. The schedule saved next is then followed by a notification and 20 s of
    // active time, and the list still holds two.
    model->disappear();
    EXPECT_FALSE(model->hasRefreshTimer());
    rig.store.saveSession(homeSchedule(QStringLiteral("Night"), TriggerType::time), false);
    rig.notifications.post(DataManager::sessionStateDidChange);
    rig.advance(ms(20000));
    EXPECT_EQ(model->sessions().size(), 2);
}

TEST_F(MacHomeViewModelTest, ADestroyedScreenIsReachedByNoTimerLoadOrNotification)
{
    auto model = rig.makeModel();
    model->appear();
    model.reset(); // the load's completion is still queued
    rig.settle();
    rig.advance(ms(30000));
    rig.notifications.post(DataManager::sessionStateDidChange);
    // Shows that destroying the model stops its timer even when disappear was not called. The
    // steps before it fire every path that could still reach the model.
    EXPECT_EQ(rig.loop.activeTimerCount(), 0);
}

TEST_F(MacHomeViewModelTest, AppearingAgainKeepsOneTimerAndOneObserver)
{
    auto model = rig.makeModel();
    int changes = 0;
    QObject::connect(model.get(), &MacHomeViewModel::stateChanged, [&] { ++changes; });
    model->appear();
    model->appear();
    rig.settle();
    EXPECT_EQ(rig.loop.activeTimerCount(), 1);
    // Drops what the two appear calls and the load produced, so that just the notification is
    // counted. With a second observer the result would be 2.
    changes = 0;
    rig.notifications.post(DataManager::sessionStateDidChange);
    EXPECT_EQ(changes, 1);
}

TEST_F(MacHomeViewModelTest, SchedulesSortByTheTwelveKeysThenByCodePoint)
{
    struct Case {
        std::optional<TriggerType> trigger;
        bool mac;
        bool phone;
        int key;
    };
    // The key is the trigger's rank plus three times the content's rank. Triggers rank manual 0,
    // scrolling or limit 1, time or none 2; content ranks Mac only 0, both 1, phone only 2,
    // neither 3. A limit schedule with both kinds gives 1 + 3 * 1 = 4, and one with neither 1 + 3
    // * 3 = 10.
    const Case cases[] = {
        {TriggerType::manual, true, false, 0},    {TriggerType::manual, true, true, 3},
        {TriggerType::manual, false, true, 6},    {TriggerType::manual, false, false, 9},
        {TriggerType::scrolling, true, false, 1}, {TriggerType::limit, true, true, 4},
        {TriggerType::scrolling, false, true, 7}, {TriggerType::limit, false, false, 10},
        {TriggerType::time, true, false, 2},      {std::nullopt, true, true, 5},
        {TriggerType::time, false, true, 8},      {std::nullopt, false, false, 11},
    };
    for (const Case &c : cases) {
        const ScheduledSession s = homeSchedule(QStringLiteral("S"), c.trigger, c.mac, c.phone);
        EXPECT_EQ(MacHomeViewModel::scheduleSortKey(s), c.key) << c.key;
    }

    // U+1F3AF is one scalar above U+FFFF, but its first UTF-16 unit (U+D83C) sorts below U+FF5E.
    const ScheduledSession target = homeSchedule(QString::fromUtf8("\xF0\x9F\x8E\xAF"), TriggerType::time);
    const ScheduledSession fullWidth = homeSchedule(QString::fromUtf8("\xEF\xBD\x9E"), TriggerType::time);
    // Both are time schedules with the same content, so their keys tie and the name decides.
    // Comparing the QStrings directly would go by UTF-16 unit and reverse this result.
    EXPECT_TRUE(MacHomeViewModel::scheduleOrder(fullWidth, target));
    // The reverse must be false, as sorting needs a strict order.
    EXPECT_FALSE(MacHomeViewModel::scheduleOrder(target, fullWidth));
    const ScheduledSession lower = homeSchedule(QStringLiteral("apple"), TriggerType::time);
    const ScheduledSession upper = homeSchedule(QStringLiteral("Zebra"), TriggerType::time);
    // Case is not folded: "Z" (U+005A) is below "a" (U+0061).
    EXPECT_TRUE(MacHomeViewModel::scheduleOrder(upper, lower));
}

TEST_F(MacHomeViewModelTest, TheListHoldsAutomaticSchedulesNotRunningInKeyOrder)
{
    // Saved in the order limit, time, scroll but with keys 4, 2 and 1, so the expected list cannot
    // come from the saving order.
    ScheduledSession limit = homeSchedule(QStringLiteral("Limit"), TriggerType::limit, true, true);
    ScheduledSession time = homeSchedule(QStringLiteral("Time"), TriggerType::time);
    ScheduledSession scroll = homeSchedule(QStringLiteral("Scroll"), TriggerType::scrolling);
    ScheduledSession manual = homeSchedule(QStringLiteral("Manual"), TriggerType::manual);
    ScheduledSession byName = homeSchedule(QStringLiteral("Running by name"), TriggerType::time);
    ScheduledSession byLink = homeSchedule(QStringLiteral("Running by link"), TriggerType::time);
    ScheduledSession onMac = homeSchedule(QStringLiteral("On this Mac"), TriggerType::time);
    for (const auto &s : {limit, time, scroll, manual, byName, byLink, onMac})
        rig.store.saveSession(s, false);
    // Neither session has a start, so the refresh does not stop them as run out. The first can
    // match its schedule by name alone, the second by the linked id alone.
    DorvingSession named = crossDeviceSession(QStringLiteral("Running by name"), std::nullopt, 60);
    DorvingSession linked = crossDeviceSession(QStringLiteral("Other name"), std::nullopt, 60);
    linked.scheduledSessionId = byLink.id;
    rig.store.setActiveSessions({named, linked});
    // Here the engine's entry carries the schedule's own id and a different name, so this match
    // rests on the id.
    rig.sources.activeSessions = {{onMac.id, QStringLiteral("Something else"), rig.clock.now().addSecs(60)}};

    auto model = rig.makeModel();
    model->refresh();
    // The manual schedule is missing because it is not an automatic one, the other three because
    // they are running.
    EXPECT_EQ(namesOf(model->scheduleListSessions()),
              (QStringList{QStringLiteral("Scroll"), QStringLiteral("Time"), QStringLiteral("Limit")}));
    EXPECT_TRUE(model->isScheduleActive(byName));
    EXPECT_TRUE(model->isScheduleActive(byLink));
    EXPECT_TRUE(model->isScheduleActive(onMac));
    EXPECT_FALSE(model->showsEmptyState());
    EXPECT_EQ(model->scheduleRows().size(), 3);
}

TEST_F(MacHomeViewModelTest, OtherDeviceSessionsLeaveOutTheOnesRunningHere)
{
    const DorvingSession here = crossDeviceSession(QStringLiteral("Here"), std::nullopt, 60);
    const DorvingSession there = crossDeviceSession(QStringLiteral("There"), std::nullopt, 60);
    rig.store.setActiveSessions({here, there});
    // The engine's entry has the same id as the stored session, so it is one session known in two
    // places. Without the filter it would be shown twice, as a Mac card and as a phone card.
    rig.sources.activeSessions = {{here.id, QStringLiteral("Here"), rig.clock.now().addSecs(60)}};
    auto model = rig.makeModel();
    model->refresh();
    EXPECT_EQ(namesOf(model->otherDeviceSessions()), QStringList{QStringLiteral("There")});
    EXPECT_TRUE(model->showsRunningSessions());
}

TEST_F(MacHomeViewModelTest, TheAutomationBannerNeedsWebsitesAndADeniedBrowser)
{
    auto model = rig.makeModel();
    rig.sources.deniedBrowsers = {QStringLiteral("Safari")};
    model->refresh();
    EXPECT_FALSE(model->showsAutomationBanner()); // denied, but nothing blocks websites

    ScheduledSession limit = homeSchedule(QStringLiteral("Limit"), TriggerType::limit);
    limit.macDorvedWebsites = QStringList{QStringLiteral("news.example")};
    // The schedule has a website and the browser is denied, so the disabled state is the one thing
    // that keeps the banner away.
    limit.isEnabled = false;
    rig.store.saveSession(limit, false);
    model->refresh();
    EXPECT_FALSE(model->showsAutomationBanner()); // a disabled limit schedule does not count

    MacDorvingSession running;
    running.dorvedWebsites = {QStringLiteral("video.example")};
    // No refresh follows, so the banner has to look at the engine's sessions each time it is
    // asked.
    rig.sources.currentSessions.insert(QUuid::createUuid(), running);
    EXPECT_TRUE(model->showsAutomationBanner());
    EXPECT_EQ(model->automationBannerMessage(),
              QStringLiteral("dorv isn't allowed to control Safari. Open tabs on dorved sites won't be redirected and "
                             "website usage limits can't count time there."));
    // The names are joined with a comma in the order the sources give them.
    rig.sources.deniedBrowsers = {QStringLiteral("Google Chrome"), QStringLiteral("Safari")};
    EXPECT_EQ(model->automationBannerMessage(),
              QStringLiteral("dorv isn't allowed to control Google Chrome, Safari. Open tabs on dorved sites won't be "
                             "redirected and website usage limits can't count time there."));

    // Set and read without a refresh too, and on a condition of its own, apart from websites and
    // browsers.
    rig.sources.needsAccessibilityValue = true;
    EXPECT_TRUE(model->showsAccessibilityBanner());
}

TEST_F(MacHomeViewModelTest, TheBannerActionsOpenThePaneAndRecheckWithoutPrompting)
{
    auto model = rig.makeModel();
    rig.sources.runningApps = {QStringLiteral("com.apple.Safari")};
    // Besides opening the settings pane this starts polling, once, so that a change made there can
    // be noticed.
    model->openAutomationSettings();
    EXPECT_EQ(rig.workspace.openedURLs(),
              QList<QUrl>{QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation"))});
    EXPECT_EQ(rig.sources.pollingStarts, 1);
    model->recheckAutomation();
    ASSERT_EQ(rig.sources.automationChecks.size(), 1);
    // The check covers the apps that are running now. The second value of the pair is the prompt
    // flag, which has to be false so that a recheck does not bring up the system's question.
    EXPECT_EQ(rig.sources.automationChecks[0].first, rig.sources.runningApps);
    EXPECT_FALSE(rig.sources.automationChecks[0].second);
}

} // namespace

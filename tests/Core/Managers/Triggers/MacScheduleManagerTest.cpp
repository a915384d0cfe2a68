/*
 * Tests when the schedule trigger starts a session, for how long, and when it leaves a schedule
 * alone. The real MacScheduleManager runs on a simulated clock and loop and reaches a fake store
 * and a fake engine through hooks, so a test sets up the store, launches the manager, moves time
 * and then reads the engine's requests, the active list and the console. Preferences belong to the
 * fixture and outlive the manager, which lets a second launch stand for a program restart. Times
 * are Berlin wall times, while the console lines print UTC.
 */
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/TestSupport.h"

#include <QMap>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace {

// All dates lie in 2024. Outside summer time Berlin is one hour ahead of UTC, so 10:00 here shows
// up as "09:00:00 +0000" in the console lines.
QDateTime berlinTime(int month, int day, int hour, int minute, int second = 0)
{
    return localTime(berlin, 2024, month, day, hour, minute, second);
}

// For the clock-change tests, where a Berlin wall time can be missing or occur twice and so does
// not name one moment.
QDateTime utc(int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// GoogleTest allows only letters, digits and underscores in a case name, so "next minute" becomes
// "next_minute". Descriptions must stay distinct within a suite after this replacement. The cast
// is needed because std::isalnum is undefined for negative char values.
const auto caseName = [](const auto &info) {
    std::string name;
    for (const char *c = info.param.description; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
};

// 4 March 2024 is a Monday.
const QDateTime monday0800 = berlinTime(3, 4, 8, 0, 10);

// Each call makes a new id, so two schedules of the same name are still different schedules to the
// manager.
ScheduledSession scheduleAt(const QString &name, int hour, int minute, qint64 minutes = 60,
                            RepeatOption repeat = RepeatOption::daily)
{
    ScheduledSession s;
    s.id = QUuid::createUuid();
    s.name = name;
    // Only the hour and minute count; the day is any winter day.
    s.startTime = berlinTime(1, 15, hour, minute);
    s.startTrigger = TriggerType::time;
    s.durationValue = minutes;
    s.durationUnit = DurationUnit::minutes;
    s.repeatOption = repeat;
    // Having something to block on the Mac is what sends a schedule to the engine; phoneOnly()
    // takes both lists away again.
    s.macDorvedApps = QStringList{QStringLiteral("com.example.Chat")};
    s.macDorvedWebsites = QStringList{QStringLiteral("news.example.com")};
    return s;
}

// Works on a copy and keeps its id. One Mac list is unset and the other is empty, so both ways of
// having nothing to block on the Mac are covered. The web tokens stay unset, which the hand-off
// test checks.
ScheduledSession phoneOnly(ScheduledSession s)
{
    s.macDorvedApps.reset();
    s.macDorvedWebsites = QStringList();
    s.appTokensBase64 = QStringLiteral("YXBwcw==");
    s.categoryTokensBase64 = QStringLiteral("");
    return s;
}

// Sets no link to a schedule; a case that needs one fills in scheduledSessionId itself.
DorvingSession activeEntry(const QUuid &id, const QString &name, const QDateTime &start, double duration)
{
    DorvingSession d;
    d.id = id;
    d.name = name;
    d.startTime = start;
    d.duration = duration;
    return d;
}

// The session store's lists as the schedule trigger sees them.
struct FakeStore {
    QList<ScheduledSession> sessions;
    QList<DorvingSession> activeSessions;
    // Starts as true, so a test about waiting for the cloud must set it to false before it calls
    // startMonitoring().
    bool hasLoadedFromBackend = true;
    // Counts writes made through the setActiveSessions hook; the fake engine's own changes to the
    // list are not included.
    int setActiveCount = 0;
};

// The engine's rules that matter here: refuse a running name or id, record the session in the
// active list (as the store does for it) and end it when its time is up.
struct FakeEngine {
    // One call of startSession(), kept whether or not the engine accepted it.
    struct Start {
        MacDorvingSession session;
        QString name;
    };

    FakeEngine(MainLoop &loop, FakeStore &store) : loop(loop), store(store) {}

    void startSession(const MacDorvingSession &session, const QString &name)
    {
        // Recorded before the refusal check, so the tests see what the manager asked for and a
        // needless second request cannot hide behind a refusal.
        requests.append({session, name});
        // The name is the map's value, not its key, so finding a running name takes a walk over
        // all entries.
        for (auto it = running.cbegin(); it != running.cend(); ++it)
            if (it.key() == session.id || it.value() == name)
                return;
        running.insert(session.id, name);
        // The list can already hold this id, as with yesterday's ended session in the catch-up
        // cases. That entry is then left as it is instead of being listed twice.
        const bool listed = std::any_of(store.activeSessions.cbegin(), store.activeSessions.cend(),
                                        [&](const DorvingSession &d) { return d.id == session.id; });
        if (!listed)
            store.activeSessions.append(activeEntry(session.id, name, session.startTime, session.duration));
        // The duration is in seconds and the timer takes milliseconds: 2400.0 becomes 2400000. The
        // id is captured by value because the session parameter is gone when the timer fires.
        endTimers[session.id] = loop.postAfter(std::chrono::milliseconds(qint64(session.duration * 1000)),
                                               [this, id = session.id] { stop(id); });
    }

    // Serves both the end timer and a test that stops a session by hand. It does not tell the
    // manager, so a test of a manual stop must also call recordManualStop(). An id that is not
    // running changes nothing.
    void stop(const QUuid &id)
    {
        running.remove(id);
        store.activeSessions.removeIf([&](const DorvingSession &d) { return d.id == id; });
        endTimers.erase(id);
    }

    // Both are references, so the loop and the store have to outlive the engine; the fixture
    // declares them before it.
    MainLoop &loop;
    FakeStore &store;
    QList<Start> requests;
    // Session id to name. The keys are what the runningSessionIds hook reports.
    QMap<QUuid, QString> running;
    std::map<QUuid, TimerHandle> endTimers;
};

// Members are public because the set-up functions of RunningCase change the store and the engine
// from outside the class.
class MacScheduleManagerTest : public ::testing::Test {
public:
    MacScheduleManagerTest() : engine(loop, store)
    {
        // Counts the state-change posts, which the tests expect once for each phone-only hand-off.
        // The fake engine posts none itself.
        observation = NotificationObservation(notifications, QStringLiteral("sessionStateDidChange"),
                                              [this](const QString &, const QVariantMap &) { ++stateChanges; });
    }

    // The hooks read the fixture when they are called, not when they are made, so a test can
    // change the store after the launch and the manager sees it at its next check.
    ScheduleTriggerHooks hooks()
    {
        ScheduleTriggerHooks h;
        h.sessions = [this] { return store.sessions; };
        h.activeSessions = [this] { return store.activeSessions; };
        // Replaces the whole list, so entries the manager does not pass back are lost.
        h.setActiveSessions = [this](const QList<DorvingSession> &list) {
            store.activeSessions = list;
            ++store.setActiveCount;
        };
        h.hasLoadedFromBackend = [this] { return store.hasLoadedFromBackend; };
        h.startSession = [this](const MacDorvingSession &s, const QString &name) { engine.startSession(s, name); };
        // Comes from the engine and not from the store, so a session can be running here without
        // standing in the active list.
        h.runningSessionIds = [this] { return engine.running.keys(); };
        return h;
    }

    // A program start: a new manager on the stored preferences.
    MacScheduleManager &launch()
    {
        // Without this, make_unique would build the new manager while the old one still lived, and
        // for a moment both would be on the same loop, workspace and preferences.
        manager.reset();
        manager = std::make_unique<MacScheduleManager>(clock, loop, preferences, notifications, hooks(), &workspace);
        return *manager;
    }

    // The clock is set first because the manager drops expired stop records while it loads, judged
    // by the current time.
    MacScheduleManager &launchAt(const QDateTime &moment)
    {
        clock.setNow(moment);
        return launch();
    }

    // Counts over the whole test, so lines from before a relaunch are included.
    int countLines(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : console.lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    // The order of these members matters: the engine needs the loop and the store when it is
    // built. Destruction runs in reverse, so the manager goes first, while the clock, loop,
    // preferences and workspace it was given still exist.
    SimulatedClock clock{monday0800, QTimeZone(berlin)};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    NotificationCenter notifications;
    SimulatedWorkspace workspace;
    FakeStore store;
    FakeEngine engine;
    ConsoleRecorder console;
    int stateChanges = 0;
    NotificationObservation observation;
    std::unique_ptr<MacScheduleManager> manager;
};

// --- On time ---------------------------------------------------------------------------------

TEST_F(MacScheduleManagerTest, OnTime_StartsOnceInTheStartMinuteAndAgainNextDay)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    store.sessions = {focus};
    MacScheduleManager &m = launch();
    m.startMonitoring();
    // The second call must change nothing, which the single "Started monitoring" line shows.
    m.startMonitoring();
    EXPECT_TRUE(m.isMonitoring());
    EXPECT_EQ(countLines("📅 [MacSchedule] Started monitoring schedules"), 1);

    loop.advance(1h); // checks at 09:00:10 and 09:00:40
    // The check at 09:00:40 is still inside the start minute, so it is the run date recorded at
    // 09:00:10 that has to prevent a second start.
    loop.advance(30s);
    ASSERT_EQ(engine.requests.size(), 1);
    // This reference is good only until another request is appended, so it is not used once the
    // loop moves on to the next day.
    const FakeEngine::Start &start = engine.requests.first();
    EXPECT_EQ(start.name, QStringLiteral("Focus"));
    EXPECT_EQ(start.session.id, focus.id);
    EXPECT_EQ(start.session.startTime, berlinTime(3, 4, 9, 0, 10));
    EXPECT_EQ(start.session.duration, 3600.0);
    EXPECT_EQ(start.session.dorvedApps, QStringList{"com.example.Chat"});
    EXPECT_EQ(start.session.dorvedWebsites, QStringList{"news.example.com"});
    EXPECT_EQ(m.lastRunDates().value(focus.id), berlinTime(3, 4, 9, 0, 10));
    EXPECT_TRUE(console.contains(QStringLiteral("🚀 [MacSchedule] Triggering session: Focus")));

    // Moves from 09:00:40 on Monday to 09:00:40 on Tuesday. The engine's own timer ends Monday's
    // session at 10:00:10, so its name and id are free again by then.
    loop.advance(24h);
    ASSERT_EQ(engine.requests.size(), 2);
    EXPECT_EQ(engine.requests.last().session.startTime, berlinTime(3, 5, 9, 0, 10));
}

// The parameter tells whether the session was stopped by hand before the restart; false leaves it
// running in the fake engine.
class MacScheduleRestartInStartMinute : public MacScheduleManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MacScheduleRestartInStartMinute, DoesNotStartTheScheduleAgain)
{
    const bool stoppedByHand = GetParam();
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    store.sessions = {focus};
    // Launching at 08:59:40 puts the next 30 s check at 09:00:10, inside the start minute.
    launchAt(berlinTime(3, 4, 8, 59, 40)).startMonitoring();
    loop.advance(30s); // started at 09:00:10
    ASSERT_EQ(engine.requests.size(), 1);
    if (stoppedByHand) {
        engine.stop(focus.id);
        // Holds until 10:00:10, the end of the session that began at 09:00:10 for 3600 s.
        manager->recordManualStop(focus.id, berlinTime(3, 4, 10, 0, 10));
    }

    // The program ends and starts again at 09:00:30; a running session was restored by the engine.
    manager.reset();
    loop.advance(20s);
    // Forgets the first start, so that whatever is in the list afterwards was asked for by the
    // restarted manager.
    engine.requests.clear();
    MacScheduleManager &m = launch();
    m.startMonitoring();
    // Runs to 09:01:05, past the end of the start minute. Neither an on-time start nor a catch-up
    // of the open window may happen.
    loop.advance(35s);
    EXPECT_TRUE(engine.requests.isEmpty());
    EXPECT_EQ(m.lastRunDates().value(focus.id), berlinTime(3, 4, 9, 0, 10));
    EXPECT_FALSE(m.isDueNow(focus, clock.now()));
}

INSTANTIATE_TEST_SUITE_P(OnTime, MacScheduleRestartInStartMinute, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "StoppedByHand" : "StillRunning"; });

TEST_F(MacScheduleManagerTest, OnTime_OnlyEnabledTimeSchedulesAreChecked)
{
    // Every variant is the same 09:00 schedule with one field changed, so that field alone is the
    // reason it is not started.
    const auto variant = [](const char *name, const std::function<void(ScheduledSession &)> &change) {
        ScheduledSession s = scheduleAt(name, 9, 0);
        change(s);
        return s;
    };
    store.sessions = {
        variant("Disabled", [](ScheduledSession &s) { s.isEnabled = false; }),
        variant("Manual", [](ScheduledSession &s) { s.startTrigger = TriggerType::manual; }),
        variant("Scrolling", [](ScheduledSession &s) { s.startTrigger = TriggerType::scrolling; }),
        variant("Limit", [](ScheduledSession &s) { s.startTrigger = TriggerType::limit; }),
        variant("No trigger", [](ScheduledSession &s) { s.startTrigger.reset(); }),
    };
    launch().startMonitoring();
    // Goes from 08:00:10 to 09:15:10, which covers the start minute and a quarter of an hour of
    // the window, so catch-up is ruled out as well.
    loop.advance(75min);
    EXPECT_TRUE(engine.requests.isEmpty());
    EXPECT_TRUE(manager->lastRunDates().isEmpty());
    // The disabled schedule has a time trigger and still is not counted as time-triggered: being
    // enabled is part of that count.
    EXPECT_TRUE(console.contains(
        QStringLiteral("📅 [MacSchedule] checkForActiveSchedules: 5 total sessions, 0 time-triggered, 0 active")));
}

// The change is applied to a daily 09:00 schedule. lastRun, when set, is put in the preferences as
// an earlier run of it.
struct DueCase {
    const char *description;
    std::function<void(ScheduledSession &)> change;
    QDateTime now;
    std::optional<QDateTime> lastRun;
    bool due;
    // GoogleTest finds this by argument type and prints the description for a case instead of its
    // raw bytes.
    friend void PrintTo(const DueCase &c, std::ostream *os) { *os << c.description; }
};

class MacScheduleDue : public MacScheduleManagerTest, public ::testing::WithParamInterface<DueCase> {};

// The run date has to be stored before launch(), because the manager reads it when it is built.
// The clock stays at Monday 08:00:10 in all cases; the moment under test is the one passed to
// isDueNow().
TEST_P(MacScheduleDue, InTheStartMinuteOnDaysTheScheduleOccurs)
{
    ScheduledSession s = scheduleAt("Focus", 9, 0);
    GetParam().change(s);
    if (GetParam().lastRun) {
        QJsonObject stored;
        // The stored form is an object from the encoded id to the encoded date, the same that
        // LastRunDates_StoredAsIdentifierKeyedDates checks from the writing side.
        stored.insert(Json::encodeUuid(s.id), Json::encodeDate(*GetParam().lastRun));
        preferences.setData(QStringLiteral("MacScheduleLastRunDates"), Json::serialize(stored));
    }
    EXPECT_EQ(launch().isDueNow(s, GetParam().now), GetParam().due);
}

const auto keep = [](ScheduledSession &) {};
const auto oneOff = [](ScheduledSession &s) { s.repeatOption = RepeatOption::none; };
// The end date is midnight at the start of Friday 8 March, yet the whole Friday counts: 09:00:10
// that day is due, and Saturday is not.
const auto endsFriday = [](ScheduledSession &s) { s.repeatEndDate = berlinTime(3, 8, 0, 0); };

// The start minute runs from 09:00:00 to 09:00:59. A daily schedule is held back by a run on the
// same day only, while a one-off is held back by a run on any earlier day: a run on 4 March still
// blocks it on 20 March.
INSTANTIATE_TEST_SUITE_P(
    OnTime, MacScheduleDue,
    ::testing::Values(
        DueCase{"first second of the minute", keep, berlinTime(3, 4, 9, 0, 0), {}, true},
        DueCase{"last second of the minute", keep, berlinTime(3, 4, 9, 0, 59), {}, true},
        DueCase{"next minute", keep, berlinTime(3, 4, 9, 1, 0), {}, false},
        DueCase{"same hour other minute", keep, berlinTime(3, 4, 10, 0), {}, false},
        DueCase{"ran today", keep, berlinTime(3, 4, 9, 0, 40), berlinTime(3, 4, 9, 0, 10), false},
        DueCase{"ran yesterday", keep, berlinTime(3, 4, 9, 0, 10), berlinTime(3, 3, 9, 0, 10), true},
        DueCase{"one off never ran", oneOff, berlinTime(3, 20, 9, 0), {}, true},
        DueCase{"one off ran on an earlier day", oneOff, berlinTime(3, 20, 9, 0), berlinTime(3, 4, 9, 0), false},
        DueCase{"one off with a start date on another day",
                [](ScheduledSession &s) {
                    s.repeatOption = RepeatOption::none;
                    // The start date ties the one-off to 5 March, so the matching minute on 4
                    // March is not enough. The noon in it plays no part; the schedule's time stays
                    // 09:00.
                    s.startDate = berlinTime(3, 5, 12, 0);
                },
                berlinTime(3, 4, 9, 0), {}, false},
        DueCase{"daily on its repeat end day", endsFriday, berlinTime(3, 8, 9, 0, 10), {}, true},
        DueCase{"daily after its repeat end day", endsFriday, berlinTime(3, 9, 9, 0, 10), {}, false},
        DueCase{"daily before its future start date", [](ScheduledSession &s) { s.startDate = berlinTime(3, 6, 0, 0); },
                berlinTime(3, 5, 9, 0), {}, false},
        DueCase{"weekly on Wednesday",
                [](ScheduledSession &s) {
                    s.repeatOption = RepeatOption::weekly;
                    // Days 1 and 3 are Monday and Wednesday, and 6 March 2024 is a Wednesday.
                    s.selectedDays = QList<qint64>{1, 3};
                },
                berlinTime(3, 6, 9, 0), {}, true},
        DueCase{"weekly on Tuesday",
                [](ScheduledSession &s) {
                    s.repeatOption = RepeatOption::weekly;
                    s.selectedDays = QList<qint64>{1, 3};
                },
                berlinTime(3, 5, 9, 0), {}, false},
        DueCase{"weekly without days",
                [](ScheduledSession &s) {
                    s.repeatOption = RepeatOption::weekly;
                    // An empty list means no day at all, not every day, so even the right minute
                    // on a Monday is not due.
                    s.selectedDays = QList<qint64>{};
                },
                berlinTime(3, 4, 9, 0), {}, false}),
    caseName);

// With nothing to block on the Mac, the manager does not ask the engine. It writes the entry into
// the active list itself and posts one state change.
TEST_F(MacScheduleManagerTest, OnTime_PhoneOnlyScheduleIsHandedToTheActiveList)
{
    const ScheduledSession phone = phoneOnly(scheduleAt("Phone focus", 9, 0));
    const DorvingSession other = activeEntry(QUuid::createUuid(), "Reading", berlinTime(3, 4, 8, 30), 7200);
    // An ended session of the same name but with another id. The hand-off replaces it, while the
    // unrelated entry stays: the list goes from "Phone focus", "Reading" to "Reading" and the new
    // "Phone focus".
    const DorvingSession sameName = activeEntry(QUuid::createUuid(), "Phone focus", berlinTime(3, 3, 9, 0), 3600);
    store.sessions = {phone};
    store.activeSessions = {sameName, other};
    launchAt(berlinTime(3, 4, 8, 59, 40)).startMonitoring();
    // Leaves out anything posted during start-up, so the count below belongs to the hand-off.
    stateChanges = 0;
    loop.advance(30s);

    EXPECT_TRUE(engine.requests.isEmpty());
    ASSERT_EQ(store.activeSessions.size(), 2);
    EXPECT_EQ(store.activeSessions.first().id, other.id);
    const DorvingSession &handed = store.activeSessions.last();
    EXPECT_EQ(handed.id, phone.id);
    EXPECT_EQ(handed.name, QStringLiteral("Phone focus"));
    EXPECT_EQ(handed.startTime, berlinTime(3, 4, 9, 0, 10));
    EXPECT_EQ(handed.duration, 3600.0);
    EXPECT_TRUE(handed.isActive);
    // An on-time hand-off carries the manual type, whereas a catch-up hand-off carries the time
    // type. The link to the schedule is in scheduledSessionId.
    EXPECT_EQ(handed.triggerType, TriggerType::manual);
    EXPECT_EQ(handed.scheduledSessionId, phone.id);
    EXPECT_EQ(handed.appTokensBase64, QStringLiteral("YXBwcw=="));
    EXPECT_FALSE(handed.webTokensBase64.has_value());
    EXPECT_EQ(handed.categoryTokensBase64, QStringLiteral(""));
    EXPECT_TRUE(handed.syncedToBackend);
    EXPECT_FALSE(handed.originalStartTime.has_value());
    EXPECT_EQ(stateChanges, 1);
    // The old entry is removed and the new one added in a single write.
    EXPECT_EQ(store.setActiveCount, 1);
    EXPECT_TRUE(
        console.contains(QStringLiteral("📱 [MacSchedule] Session 'Phone focus' is iOS-only - syncing to the cloud")));
    EXPECT_TRUE(
        console.contains(QStringLiteral("☁️ [MacSchedule] iOS-only session 'Phone focus' synced to the cloud")));
}

// --- Next schedule and countdown -------------------------------------------------------------

struct NextCase {
    const char *description;
    std::function<void(ScheduledSession &)> change;
    QDateTime now;
    std::optional<QDateTime> lastRun;
    // Empty when there is nothing to count down to; the manager then reports no next session, 0
    // seconds and "--:--".
    std::optional<double> seconds;
    const char *text;
    friend void PrintTo(const NextCase &c, std::ostream *os) { *os << c.description; }
};

class MacScheduleNext : public MacScheduleManagerTest, public ::testing::WithParamInterface<NextCase> {};

// The base schedule is daily at 10:00. The list is handed straight to updateNextSession(), so
// neither the store nor the timers take part.
TEST_P(MacScheduleNext, CountsToTheScheduleNextRealStart)
{
    ScheduledSession s = scheduleAt("Focus", 10, 0);
    GetParam().change(s);
    if (GetParam().lastRun) {
        QJsonObject stored;
        stored.insert(Json::encodeUuid(s.id), Json::encodeDate(*GetParam().lastRun));
        preferences.setData(QStringLiteral("MacScheduleLastRunDates"), Json::serialize(stored));
    }
    MacScheduleManager &m = launchAt(GetParam().now);
    m.updateNextSession({s}, GetParam().now);
    EXPECT_EQ(m.nextScheduledSession().has_value(), GetParam().seconds.has_value());
    EXPECT_EQ(m.timeUntilNextSession(), GetParam().seconds.value_or(0));
    EXPECT_EQ(m.timeUntilNextText(), QString::fromUtf8(GetParam().text));
}

const auto mondayAndWednesday = [](ScheduledSession &s) {
    s.repeatOption = RepeatOption::weekly;
    s.selectedDays = QList<qint64>{1, 3};
};

// A start missed today moves to the next day it occurs: from Monday 11:00, daily gives 23 h and
// Wednesday gives 47 h. There is no countdown after today's run, nor on a day when the schedule
// does not occur, even if it has a later day.
INSTANTIATE_TEST_SUITE_P(
    Countdown, MacScheduleNext,
    ::testing::Values(
        NextCase{"later today", keep, berlinTime(3, 4, 9, 30), {}, 1800.0, "30m"},
        NextCase{"daily missed today counts to tomorrow", keep, berlinTime(3, 4, 11, 0), {}, 23 * 3600.0, "23h 0m"},
        NextCase{"daily that ran today is not counted",
                 keep,
                 berlinTime(3, 4, 11, 0),
                 berlinTime(3, 4, 10, 0, 10),
                 {},
                 "--:--"},
        NextCase{"weekly counts to its next weekday",
                 mondayAndWednesday,
                 berlinTime(3, 4, 11, 0),
                 {},
                 47 * 3600.0,
                 "47h 0m"},
        NextCase{"weekly on one day counts a week ahead",
                 [](ScheduledSession &s) {
                     s.repeatOption = RepeatOption::weekly;
                     // With Monday as the only day, the next start is seven days less one hour
                     // away, 167 h. The text stays in hours and does not turn into days.
                     s.selectedDays = QList<qint64>{1};
                 },
                 berlinTime(3, 4, 11, 0),
                 {},
                 167 * 3600.0,
                 "167h 0m"},
        NextCase{"daily on its last day is not counted past it",
                 [](ScheduledSession &s) { s.repeatEndDate = berlinTime(3, 4, 0, 0); },
                 berlinTime(3, 4, 11, 0),
                 {},
                 {},
                 "--:--"},
        NextCase{"one off after its time", oneOff, berlinTime(3, 4, 11, 0), {}, {}, "--:--"},
        NextCase{"one off before its time", oneOff, berlinTime(3, 4, 9, 0), {}, 3600.0, "1h 0m"},
        NextCase{
            "one off that ran on an earlier day", oneOff, berlinTime(3, 4, 9, 0), berlinTime(3, 1, 10, 0), {}, "--:--"},
        NextCase{"not counted on a day it does not occur", mondayAndWednesday, berlinTime(3, 5, 9, 0), {}, {}, "--:--"},
        // The clocks go forward in the night to Sunday 31 March: 23 wall-clock hours are 22 real ones.
        NextCase{"across the spring clock change", keep, berlinTime(3, 30, 11, 0), {}, 22 * 3600.0, "22h 0m"}),
    caseName);

TEST_F(MacScheduleManagerTest, Next_EqualStartsKeepTheEarlierInTheList)
{
    const ScheduledSession first = scheduleAt("First", 10, 0);
    const ScheduledSession second = scheduleAt("Second", 10, 0);
    const ScheduledSession later = scheduleAt("Later", 10, 1);
    MacScheduleManager &m = launch();
    // The later schedule stands first in the list, so the result has to come from the start time;
    // the position decides just between the two that start at 10:00.
    m.updateNextSession({later, first, second}, clock.now());
    ASSERT_TRUE(m.nextScheduledSession());
    EXPECT_EQ(m.nextScheduledSession()->id, first.id);
    EXPECT_EQ(m.nextScheduledSessionName(), QStringLiteral("First"));
}

TEST_F(MacScheduleManagerTest, Next_CountdownTicksEverySecondBetweenChecks)
{
    store.sessions = {scheduleAt("Focus", 9, 0)};
    MacScheduleManager &m = launchAt(berlinTime(3, 4, 8, 30, 0));
    m.startMonitoring();
    // Already set by startMonitoring(), before the loop has moved.
    EXPECT_EQ(m.timeUntilNextSession(), 1800.0);
    // Five seconds is less than the 30 s between checks, so this change comes from the countdown's
    // own tick. The text rounds down: 1795 s is 29 min 55 s and reads "29m".
    loop.advance(5s);
    EXPECT_EQ(m.timeUntilNextSession(), 1795.0);
    EXPECT_EQ(m.timeUntilNextText(), QStringLiteral("29m"));
}

TEST(MacScheduleCountdownText, WholeHoursAndMinutes)
{
    // Fractions and leftover seconds are cut off, so 59.9 gives "0m" and 7325 = 2 × 3600 + 2 × 60
    // + 5 gives "2h 2m". Zero and negative values read as no countdown, and hours run on past 24.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {{0, "--:--"},  {-5, "--:--"},   {59, "0m"},      {59.9, "0m"},
                 {3599, "59m"}, {3600, "1h 0m"}, {7325, "2h 2m"}, {90061, "25h 1m"}};
    for (const auto &c : cases)
        EXPECT_EQ(MacScheduleManager::countdownText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

// --- Catch-up --------------------------------------------------------------------------------

struct WindowCase {
    const char *description;
    QDateTime launchAt;
    // Seconds the session should get, or empty when no catch-up may start.
    std::optional<double> duration;
    friend void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.description; }
};

class MacScheduleLaunchCatchUp : public MacScheduleManagerTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(MacScheduleLaunchCatchUp, StartsAnOpenWindowForWhatRemains)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    store.sessions = {focus};
    launchAt(GetParam().launchAt).startMonitoring();
    // Gives the pass that follows the cloud load time to run as well, so a single request shows
    // that the two passes do not both start the schedule.
    loop.advance(1s);

    if (!GetParam().duration) {
        EXPECT_TRUE(engine.requests.isEmpty());
        // A schedule that was not started must leave no run date, or its on-time start later that
        // day would be held back.
        EXPECT_FALSE(manager->lastRunDates().contains(focus.id));
        return;
    }
    ASSERT_EQ(engine.requests.size(), 1);
    // The session begins at the launch and not at 09:00, and its duration is what is left, so it
    // still ends at 10:00: from 09:20 that is 40 min, or 2400 s.
    EXPECT_EQ(engine.requests.first().session.startTime, GetParam().launchAt);
    EXPECT_EQ(engine.requests.first().session.duration, *GetParam().duration);
    EXPECT_EQ(manager->lastRunDates().value(focus.id), GetParam().launchAt);
}

// The window runs from 09:00 up to but not including 10:00, and at least 60 s must be left:
// 09:59:00 starts, 09:59:30 does not.
INSTANTIATE_TEST_SUITE_P(CatchUp, MacScheduleLaunchCatchUp,
                         ::testing::Values(WindowCase{"twenty minutes in", berlinTime(3, 4, 9, 20), 2400.0},
                                           WindowCase{"exactly a minute left", berlinTime(3, 4, 9, 59), 60.0},
                                           WindowCase{"thirty seconds left", berlinTime(3, 4, 9, 59, 30), {}},
                                           WindowCase{"before the window", berlinTime(3, 4, 8, 59, 59), {}},
                                           WindowCase{"after the window", berlinTime(3, 4, 10, 0), {}}),
                         caseName);

TEST_F(MacScheduleManagerTest, CatchUp_AtLaunchRunsAtOnceAndAgainAfterTheCloudLoad)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    store.sessions = {focus};
    store.hasLoadedFromBackend = false;
    launchAt(berlinTime(3, 4, 9, 20)).startMonitoring();

    // The loop has not moved yet, so this start came from startMonitoring() itself, without
    // waiting for the cloud.
    ASSERT_EQ(engine.requests.size(), 1);
    EXPECT_EQ(engine.requests.first().session.duration, 2400.0);
    EXPECT_TRUE(
        console.contains(QStringLiteral("🚀 [MacSchedule] Starting catch-up dorving for: Focus (40.0 min remaining)")));
    EXPECT_TRUE(console.contains(QStringLiteral("📅 [MacSchedule] Found active schedule: Focus, remaining: 40 min")));

    loop.advance(300ms);
    store.hasLoadedFromBackend = true;
    loop.advance(1s);
    // One pass at launch and one after the load. The second finds the entry that the engine put
    // into the active list and skips it.
    EXPECT_EQ(countLines("📅 [MacSchedule] checkForActiveSchedules:"), 2);
    EXPECT_TRUE(console.contains(QStringLiteral("📅 [MacSchedule] Skipping 'Focus' - already active from backend")));
    EXPECT_EQ(engine.requests.size(), 1);
}

TEST_F(MacScheduleManagerTest, CatchUp_ScheduleArrivingWithTheCloudLoadStartsAfterIt)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    store.hasLoadedFromBackend = false;
    launchAt(berlinTime(3, 4, 9, 20)).startMonitoring();
    loop.advance(300ms);
    store.sessions = {focus};
    store.hasLoadedFromBackend = true;
    loop.advance(400ms); // the next poll sees the load at 0.4 s; the pass runs 0.5 s later
    EXPECT_TRUE(engine.requests.isEmpty());
    loop.advance(200ms);
    ASSERT_EQ(engine.requests.size(), 1);
    // Detected at 0.4 s plus the delay of 0.5 s makes 0.9 s after 09:20, which leaves 2400 − 0.9 =
    // 2399.1 s.
    EXPECT_EQ(engine.requests.first().session.startTime, berlinTime(3, 4, 9, 20).addMSecs(900));
    EXPECT_DOUBLE_EQ(engine.requests.first().session.duration, 2399.1);
}

TEST_F(MacScheduleManagerTest, CatchUp_GivesUpWaitingForTheCloudAfterThreeSeconds)
{
    store.sessions = {scheduleAt("Focus", 9, 0)};
    store.hasLoadedFromBackend = false;
    launch().startMonitoring(); // 08:00:10, outside the window
    const QString timeout =
        QStringLiteral("⚠️ [MacSchedule] Timeout waiting for backend, proceeding with catch-up check");
    // Stops just short of the 3 s limit, so the next 100 ms step shows exactly when the wait ends.
    loop.advance(2900ms);
    EXPECT_FALSE(console.contains(timeout));
    loop.advance(100ms);
    EXPECT_TRUE(console.contains(timeout));
    loop.advance(400ms);
    // At 3.4 s the launch pass is still the only one. The 0.5 s delay applies after a timeout too,
    // so the second pass comes at 3.5 s.
    EXPECT_EQ(countLines("📅 [MacSchedule] checkForActiveSchedules:"), 1);
    loop.advance(100ms);
    EXPECT_EQ(countLines("📅 [MacSchedule] checkForActiveSchedules:"), 2);
    EXPECT_TRUE(console.contains(QStringLiteral("📅 [MacSchedule] 'Focus' not in active window (scheduled 9:00, "
                                                "duration 60m, runsToday: true, trigger: Time)")));
}

TEST_F(MacScheduleManagerTest, CatchUp_NotRunAfterTheManagerIsGone)
{
    store.sessions = {scheduleAt("Focus", 9, 0)};
    store.hasLoadedFromBackend = false;
    launch().startMonitoring();
    // Destroyed while the wait for the cloud is still going on; its callbacks must not run on a
    // dead object.
    manager.reset();
    loop.advance(5s);
    EXPECT_EQ(countLines("📅 [MacSchedule] checkForActiveSchedules:"), 1);
    // The engine started nothing at 08:00:10 and so holds no end timer. Zero therefore means that
    // the manager took all its own timers with it.
    EXPECT_EQ(loop.activeTimerCount(), 0);
}

// setUp runs before the launch and receives the fixture, so that it can fill the active list or
// the engine's running sessions.
struct RunningCase {
    const char *description;
    // Sets up what runs, given the schedule.
    std::function<void(MacScheduleManagerTest &, const ScheduledSession &)> setUp;
    bool startsCatchUp;
    friend void PrintTo(const RunningCase &c, std::ostream *os) { *os << c.description; }
};

class MacScheduleAlreadyRunning : public MacScheduleManagerTest, public ::testing::WithParamInterface<RunningCase> {};

// Calls the check directly, without monitoring, so exactly one pass runs. The skip line must
// appear just in those cases where no catch-up starts.
TEST_P(MacScheduleAlreadyRunning, IsDecidedBySessionAndScheduleIdNotName)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    store.sessions = {focus};
    GetParam().setUp(*this, focus);
    launchAt(berlinTime(3, 4, 9, 20)).checkForActiveSchedules();
    const bool started = std::any_of(engine.requests.cbegin(), engine.requests.cend(),
                                     [&](const FakeEngine::Start &s) { return s.session.id == focus.id; });
    EXPECT_EQ(started, GetParam().startsCatchUp);
    EXPECT_EQ(console.contains(QStringLiteral("📅 [MacSchedule] Skipping 'Focus' - already active from backend")),
              !GetParam().startsCatchUp);
}

INSTANTIATE_TEST_SUITE_P(CatchUp, MacScheduleAlreadyRunning,
                         ::testing::Values(RunningCase{"another session with the same name",
                                                       [](MacScheduleManagerTest &t, const ScheduledSession &) {
                                                           // Neither the id nor a schedule link matches, so the
                                                           // shared name does not count as running.
                                                           t.store.activeSessions = {
                                                               activeEntry(QUuid::createUuid(), "Focus",
                                                                           berlinTime(3, 4, 9, 10), 3600)};
                                                       },
                                                       true},
                                           RunningCase{"the schedule's session renamed",
                                                       [](MacScheduleManagerTest &t, const ScheduledSession &s) {
                                                           // Here the id matches, so the new name does not
                                                           // matter.
                                                           t.store.activeSessions = {activeEntry(
                                                               s.id, "Deep work", berlinTime(3, 4, 9, 0), 3600)};
                                                       },
                                                       false},
                                           RunningCase{"a session started from the schedule on the phone",
                                                       [](MacScheduleManagerTest &t, const ScheduledSession &s) {
                                                           DorvingSession d = activeEntry(QUuid::createUuid(), "Phone",
                                                                                          berlinTime(3, 4, 9, 1), 3540);
                                                           // The session has an id of its own; this link alone
                                                           // ties it to the schedule.
                                                           d.scheduledSessionId = s.id;
                                                           t.store.activeSessions = {d};
                                                       },
                                                       false},
                                           RunningCase{"running on this Mac only",
                                                       [](MacScheduleManagerTest &t, const ScheduledSession &s) {
                                                           // The active list stays empty, so the manager has to
                                                           // ask the engine as well as the store.
                                                           t.engine.running.insert(s.id, QStringLiteral("Focus"));
                                                       },
                                                       false},
                                           RunningCase{"the schedule's session from yesterday that has ended",
                                                       [](MacScheduleManagerTest &t, const ScheduledSession &s) {
                                                           // The id matches, but this session ended at 10:00
                                                           // the day before, so being listed is not enough to
                                                           // count as running.
                                                           t.store.activeSessions = {activeEntry(
                                                               s.id, "Focus", berlinTime(3, 3, 9, 0), 3600)};
                                                       },
                                                       true}),
                         caseName);

TEST_F(MacScheduleManagerTest, CatchUp_OneOffWithoutStartDateIsNotCaughtUpOnLaterDays)
{
    const ScheduledSession once = scheduleAt("Once", 9, 0, 60, RepeatOption::none);
    const ScheduledSession neverRan = scheduleAt("Never ran", 9, 0, 60, RepeatOption::none);
    store.sessions = {once};
    launchAt(berlinTime(3, 4, 8, 59, 40)).startMonitoring();
    loop.advance(30s);
    ASSERT_EQ(engine.requests.size(), 1); // on time on Monday

    // Tuesday 09:20, after a restart: the window is open again but the schedule ran on Monday.
    manager.reset();
    // From Monday 09:00:10 to Tuesday 09:20:00. The engine's end timer fires on the way, so "Once"
    // is no longer running and is held back by its stored run date.
    loop.advance(24h + 20min - 10s);
    // Added only now, so that it has no run on Monday. A one-off without a start date that never
    // ran may be caught up on any day.
    store.sessions = {once, neverRan};
    launch().startMonitoring();
    loop.advance(1s);
    ASSERT_EQ(engine.requests.size(), 2);
    EXPECT_EQ(engine.requests.last().name, QStringLiteral("Never ran"));
    EXPECT_TRUE(console.containsSubstring(QStringLiteral(
        "📅 [MacSchedule] Skipping 'Once' - one-time schedule already ran on 2024-03-04 08:00:10 +0000")));
    EXPECT_EQ(manager->lastRunDates().value(once.id), berlinTime(3, 4, 9, 0, 10));
}

TEST_F(MacScheduleManagerTest, CatchUp_RepeatingEndDateStillCatchesUpOnTheEndDay)
{
    ScheduledSession focus = scheduleAt("Focus", 9, 0);
    focus.repeatEndDate = berlinTime(3, 8, 0, 0);
    store.sessions = {focus};
    // 8 March is the end day itself, and a window open at 09:20 is still caught up.
    launchAt(berlinTime(3, 8, 9, 20)).checkForActiveSchedules();
    ASSERT_EQ(engine.requests.size(), 1);

    // Ends the session so that the next day's check is decided by the end date and not by a
    // running session; runsToday: false in the line below confirms it.
    engine.stop(focus.id);
    clock.setNow(berlinTime(3, 9, 9, 20));
    manager->checkForActiveSchedules();
    EXPECT_EQ(engine.requests.size(), 1);
    EXPECT_TRUE(console.contains(QStringLiteral("📅 [MacSchedule] 'Focus' not in active window (scheduled 9:00, "
                                                "duration 60m, runsToday: false, trigger: Time)")));
}

TEST_F(MacScheduleManagerTest, CatchUp_PhoneOnlyScheduleGetsItsRemainingTime)
{
    const ScheduledSession phone = phoneOnly(scheduleAt("Phone focus", 9, 0));
    store.sessions = {phone};
    launchAt(berlinTime(3, 4, 9, 20)).checkForActiveSchedules();
    ASSERT_EQ(store.activeSessions.size(), 1);
    // A catch-up hand-off is marked as time-triggered, unlike the on-time one, and gets the 40 min
    // left of the window instead of the full hour.
    EXPECT_EQ(store.activeSessions.first().triggerType, TriggerType::time);
    EXPECT_EQ(store.activeSessions.first().duration, 2400.0);
    EXPECT_EQ(store.activeSessions.first().scheduledSessionId, phone.id);
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(manager->lastRunDates().value(phone.id), berlinTime(3, 4, 9, 20));
    EXPECT_TRUE(console.contains(
        QStringLiteral("📱 [MacSchedule] Syncing iOS-only catch-up session: Phone focus (40 min remaining)")));
    EXPECT_TRUE(console.contains(
        QStringLiteral("☁️ [MacSchedule] iOS-only catch-up session 'Phone focus' synced to the cloud")));

    // The hand-off now runs; the next pass leaves it alone.
    manager->checkForActiveSchedules();
    EXPECT_EQ(store.setActiveCount, 1);
}

TEST_F(MacScheduleManagerTest, CatchUp_OnWakeWhileMonitoring)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    store.sessions = {focus};
    launch();
    clock.setNow(berlinTime(3, 4, 9, 20));
    // Monitoring has not started, so a wake in the middle of the window must not start anything.
    workspace.wake();
    EXPECT_TRUE(engine.requests.isEmpty());

    // Goes back to 08:00:10, before the window, so that startMonitoring() has nothing to catch up
    // and the later start can only come from the wake.
    clock.setNow(monday0800);
    manager->startMonitoring();
    loop.advance(5s);
    // Asleep from 08:00:15 to 09:20: no timer fires meanwhile.
    clock.setNow(berlinTime(3, 4, 9, 20));
    workspace.wake();
    // The loop has not moved since the wake, so the check ran inside the wake call and did not
    // wait for the next timer.
    ASSERT_EQ(engine.requests.size(), 1);
    EXPECT_EQ(engine.requests.first().session.duration, 2400.0);

    // Once the manager is gone, a wake must no longer reach it.
    manager.reset();
    workspace.wake();
    EXPECT_EQ(engine.requests.size(), 1);
}

TEST_F(MacScheduleManagerTest, CatchUp_LateEveningWindowIsNotOpenAfterMidnight)
{
    // Started on Monday, this window would last until 01:00 on Tuesday. The manager places the
    // window on the current day, 23:00 on Tuesday, so at 00:30 it is not open.
    store.sessions = {scheduleAt("Late", 23, 0, 120)};
    launchAt(berlinTime(3, 5, 0, 30)).checkForActiveSchedules();
    EXPECT_TRUE(engine.requests.isEmpty());
}

// --- Manual stops ----------------------------------------------------------------------------

TEST_F(MacScheduleManagerTest, ManualStop_HoldsTheWindowBackAcrossARestart)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    store.sessions = {focus};
    launchAt(berlinTime(3, 4, 9, 20)).startMonitoring();
    ASSERT_EQ(engine.requests.size(), 1);

    loop.advance(10min);
    engine.stop(focus.id);
    // 10:00 is the end of the window, so the record covers all that is left of it. The console
    // shows it in UTC, as 09:00.
    manager->recordManualStop(focus.id, berlinTime(3, 4, 10, 0));
    EXPECT_TRUE(console.contains(QStringLiteral("📅 [MacSchedule] Recorded manual stop for session ") +
                                 Json::encodeUuid(focus.id) +
                                 QStringLiteral(", expires at 2024-03-04 09:00:00 +0000")));
    loop.advance(5min);
    EXPECT_TRUE(console.contains(
        QStringLiteral("📅 [MacSchedule] Skipping 'Focus' - manually stopped (expires: 2024-03-04 09:00:00 +0000)")));

    // The new manager knows the stop only from the preferences. Running from 09:45 to 09:59 covers
    // the launch pass and the later checks, none of which may start it again.
    manager.reset();
    launchAt(berlinTime(3, 4, 9, 45)).startMonitoring();
    loop.advance(14min);
    EXPECT_EQ(engine.requests.size(), 1);
}

TEST_F(MacScheduleManagerTest, ManualStop_StaleRecordIsDroppedAndTheWindowCaughtUp)
{
    // The window is 09:00 to 12:00 and the stop ends at 10:00. A record that ends before the
    // window does is taken as stale, although at 09:20 it has not expired yet.
    const ScheduledSession focus = scheduleAt("Focus", 9, 0, 180);
    store.sessions = {focus};
    launchAt(berlinTime(3, 4, 9, 20)).recordManualStop(focus.id, berlinTime(3, 4, 10, 0));
    manager->checkForActiveSchedules();
    EXPECT_TRUE(console.contains(QStringLiteral("📅 [MacSchedule] 'Focus' has stale stop record (stop expires: "
                                                "2024-03-04 09:00:00 +0000, window ends: 2024-03-04 11:00:00 +0000) "
                                                "— ignoring")));
    EXPECT_FALSE(manager->manuallyStoppedSessions().contains(focus.id));
    ASSERT_EQ(engine.requests.size(), 1);
    // From 09:20 to 12:00 is 2 h 40 min, or 9600 s.
    EXPECT_EQ(engine.requests.first().session.duration, 2 * 3600.0 + 40 * 60.0);

    // The removal was stored.
    launch();
    EXPECT_TRUE(manager->manuallyStoppedSessions().isEmpty());
}

TEST_F(MacScheduleManagerTest, ManualStop_LaterRecordReplacesEarlierAndExpiredOnesAreDroppedAtLoad)
{
    const QUuid kept = QUuid::createUuid();
    const QUuid expired = QUuid::createUuid();
    MacScheduleManager &m = launch();
    m.recordManualStop(kept, berlinTime(3, 4, 9, 0));
    m.recordManualStop(kept, berlinTime(3, 4, 11, 0));
    m.recordManualStop(expired, berlinTime(3, 4, 8, 30));
    EXPECT_EQ(m.manuallyStoppedSessions().value(kept), berlinTime(3, 4, 11, 0));

    // Exactly the moment at which the second record ends: it counts as expired then. The launch
    // below also destroys the manager behind m, so m must not be used after it.
    clock.setNow(berlinTime(3, 4, 8, 30));
    const QHash<QUuid, QDateTime> loaded = launch().manuallyStoppedSessions();
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.value(kept), berlinTime(3, 4, 11, 0));
}

TEST_F(MacScheduleManagerTest, Resume_RemovesTheStopRecordAndStartsForTheGivenSeconds)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    const ScheduledSession phone = phoneOnly(scheduleAt("Phone focus", 9, 0));
    store.sessions = {focus, phone};
    MacScheduleManager &m = launchAt(berlinTime(3, 4, 9, 30));
    m.recordManualStop(focus.id, berlinTime(3, 4, 10, 0));

    // The length is the one passed in, not worked out from the window. The stop record has to go,
    // or the following checks would go on treating the schedule as stopped.
    m.resumeSession(focus, 1800);
    EXPECT_FALSE(m.manuallyStoppedSessions().contains(focus.id));
    ASSERT_EQ(engine.requests.size(), 1);
    EXPECT_EQ(engine.requests.first().session.duration, 1800.0);
    EXPECT_EQ(engine.requests.first().session.startTime, berlinTime(3, 4, 9, 30));
    EXPECT_TRUE(console.contains(QStringLiteral("▶️ [MacSchedule] Resuming session 'Focus' with 30m remaining")));

    m.resumeSession(phone, 1799.5);
    ASSERT_EQ(store.activeSessions.size(), 2);
    EXPECT_EQ(store.activeSessions.last().triggerType, TriggerType::manual);
    EXPECT_EQ(store.activeSessions.last().duration, 1799.5);
    // Posted for the phone-only schedule; the first resume went through the engine.
    EXPECT_EQ(stateChanges, 1);
    // Resuming does not count as a run of the schedule, so no run date is kept.
    EXPECT_TRUE(m.lastRunDates().isEmpty());

    m.checkForActiveSchedules();
    EXPECT_EQ(engine.requests.size(), 1);
    // Both sessions are active by now, so the check skips each of them, one line apiece.
    EXPECT_EQ(countLines("📅 [MacSchedule] Skipping"), 2);
}

TEST_F(MacScheduleManagerTest, ManualTrigger_StartsOnlyManualSchedulesForTheirFullLength)
{
    ScheduledSession manual = scheduleAt("Preset", 9, 0, 25);
    manual.startTrigger = TriggerType::manual;
    const ScheduledSession timed = scheduleAt("Focus", 9, 0);
    // Keeps the name of the timed schedule, which is why the same warning is counted twice below.
    ScheduledSession noTrigger = timed;
    noTrigger.startTrigger.reset();
    // Copied from the manual preset, so it has the same id and the same 25 min and differs in its
    // name and in having nothing to block on the Mac.
    ScheduledSession phone = phoneOnly(manual);
    phone.name = QStringLiteral("Phone preset");
    MacScheduleManager &m = launch();

    m.triggerManualSession(timed);
    m.triggerManualSession(noTrigger);
    EXPECT_EQ(countLines("⚠️ [MacSchedule] Session Focus is not a manual trigger session"), 2);
    EXPECT_TRUE(engine.requests.isEmpty());

    m.triggerManualSession(manual);
    ASSERT_EQ(engine.requests.size(), 1);
    // The full 25 min, 1500 s, whatever the time of day: it is 08:00:10, and the preset's own
    // 09:00 plays no part.
    EXPECT_EQ(engine.requests.first().session.duration, 1500.0);
    EXPECT_TRUE(console.contains(QStringLiteral("▶️ [MacSchedule] Manually triggering session: Preset")));

    m.triggerManualSession(phone);
    EXPECT_TRUE(console.contains(
        QStringLiteral("📱 [MacSchedule] Session 'Phone preset' is iOS-only - syncing to the cloud for iOS to handle")));
    EXPECT_EQ(store.activeSessions.last().duration, 1500.0);
    EXPECT_EQ(store.activeSessions.last().triggerType, TriggerType::manual);
    // Starting a preset by hand leaves no run date either.
    EXPECT_TRUE(m.lastRunDates().isEmpty());
}

// --- Stored run dates ------------------------------------------------------------------------

TEST_F(MacScheduleManagerTest, LastRunDates_StoredAsIdentifierKeyedDates)
{
    const ScheduledSession focus = scheduleAt("Focus", 9, 0);
    // triggerSession() is a start that counts as a run, so the run date is written to the
    // preferences at once.
    launchAt(berlinTime(3, 4, 9, 0, 10)).triggerSession(focus);
    const std::optional<QByteArray> stored = preferences.data(QStringLiteral("MacScheduleLastRunDates"));
    ASSERT_TRUE(stored);
    const QJsonObject object = Json::parseObject(*stored);
    EXPECT_EQ(object.keys(), QStringList{Json::encodeUuid(focus.id)});
    EXPECT_EQ(object.value(Json::encodeUuid(focus.id)).toDouble(), Json::encodeDate(berlinTime(3, 4, 9, 0, 10)));
    // A new manager reads the same date back, so the stored form survives the round trip.
    EXPECT_EQ(launch().lastRunDates().value(focus.id), berlinTime(3, 4, 9, 0, 10));
}

TEST_F(MacScheduleManagerTest, LastRunDates_UnreadableStoredValueReadsAsEmpty)
{
    const QUuid id = QUuid::createUuid();
    const QString idText = Json::encodeUuid(id);
    // The last entry is the one readable value: a flat list of id, date, id, date is accepted as
    // well as an object. It must stay last, because the check after the loop reads the manager it
    // leaves behind.
    const struct {
        const char *description;
        QByteArray bytes;
        int entries;
    } cases[] = {
        {"not JSON", "{", 0},
        {"identifier that is no UUID", R"({"today": 731000000})", 0},
        {"date that is text", QByteArray(R"({")") + idText.toUtf8() + R"(": "now"})", 0},
        {"alternating identifier and date", QByteArray(R"([")") + idText.toUtf8() + R"(", 731000000])", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        preferences.setData(QStringLiteral("MacScheduleLastRunDates"), c.bytes);
        // The same bytes go under the stop records too, so launch() has to cope with both values
        // being unreadable.
        preferences.setData(QStringLiteral("MacScheduleManuallyStoppedSessions"), c.bytes);
        EXPECT_EQ(launch().lastRunDates().size(), c.entries);
    }
    EXPECT_EQ(manager->lastRunDates().value(id), Json::decodeDate(731000000));
    // A value of the wrong kind, text where data is expected, also reads as empty.
    preferences.setString(QStringLiteral("MacScheduleLastRunDates"), QStringLiteral("not data"));
    EXPECT_TRUE(launch().lastRunDates().isEmpty());
}

// --- Clock changes ---------------------------------------------------------------------------

TEST_F(MacScheduleManagerTest, ClockChange_SkippedStartMinuteIsCaughtUpAtTheNextCheck)
{
    // 02:30 does not exist on Sunday 31 March 2024: at 02:00 CET the clocks go to 03:00 CEST.
    const ScheduledSession night = scheduleAt("Night", 2, 30);
    store.sessions = {night};
    // 00:59:50 UTC is 01:59:50 CET, ten seconds before the change, so the check at 01:00:20 UTC
    // already falls at 03:00:20 CEST.
    launchAt(utc(3, 31, 0, 59, 50)).startMonitoring();
    loop.advance(30s); // 03:00:20 CEST
    ASSERT_EQ(engine.requests.size(), 1);
    EXPECT_FALSE(console.containsSubstring(QStringLiteral("Triggering session")));
    EXPECT_EQ(engine.requests.first().session.startTime, utc(3, 31, 1, 0, 20));
    // The missing 02:30 is taken as the moment of the change, 01:00 UTC. Twenty seconds of the
    // hour are gone at the check, which leaves 3580 s, or 59.666… min in the console line.
    EXPECT_EQ(engine.requests.first().session.duration, 3580.0);
    EXPECT_TRUE(console.contains(
        QStringLiteral("🚀 [MacSchedule] Starting catch-up dorving for: Night (59.666666666666664 min remaining)")));
}

TEST_F(MacScheduleManagerTest, ClockChange_RepeatedStartMinuteStartsOnce)
{
    // 02:30 happens twice on Sunday 27 October 2024: at 00:30 and at 01:30 UTC.
    const ScheduledSession night = scheduleAt("Night", 2, 30);
    store.sessions = {night};
    launchAt(utc(10, 27, 0, 29, 50)).startMonitoring();
    // Runs to 01:31:50 UTC, past the second 02:30. The session from 00:30:20 ends at 01:30:20, so
    // at the 01:30:50 check it is no running session that holds the schedule back, but its run
    // earlier on the same local day.
    loop.advance(62min);
    ASSERT_EQ(engine.requests.size(), 1);
    EXPECT_EQ(engine.requests.first().session.startTime, utc(10, 27, 0, 30, 20));
    EXPECT_TRUE(engine.running.isEmpty());
    EXPECT_EQ(countLines("🚀 [MacSchedule] Triggering session: Night"), 1);
}

} // namespace

/*
 * Drives the usage-limit manager with a simulated clock and main loop, so polls, browser queries
 * and midnight come when a test says so. A test fills the shared world with schedules and a
 * frontmost application, starts monitoring, advances the loop, then reads the published seconds,
 * the started sessions and the stored tables. Browser addresses take longer: one poll queues a
 * query, the test runs queue and loop, and a later poll matches the answer.
 */
#include "Core/Managers/Triggers/MacUsageLimitManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLog.h"
#include "Support/TestSupport.h"
#include "TriggerTestSupport.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A missing key, bytes that are not JSON and a JSON array all come back as an empty object.
QJsonObject storedObject(const Preferences &prefs, const QString &key)
{
    return QJsonDocument::fromJson(prefs.data(key).value_or(QByteArray())).object();
}

class UsageLimitTest : public ::testing::Test {
protected:
    // The shared log is set before SetUp() builds the manager, and cleared in the destructor body,
    // while systemLog still exists.
    UsageLimitTest() { SystemLog::setShared(&systemLog); }
    ~UsageLimitTest() override { SystemLog::setShared(nullptr); }

    void SetUp() override { manager = make(); }

    std::unique_ptr<MacUsageLimitManager> make()
    {
        return std::make_unique<MacUsageLimitManager>(
            MacUsageLimitManager::Services{&clock, &loop, &prefs, &queue, world.environment()});
    }

    // The result refers to the element inside world.schedules, which a further append may move.
    // The tests therefore keep a copy and make later changes through world.schedules.last().
    // Passing std::nullopt leaves the allowance unset.
    ScheduledSession &addLimit(const QString &name, const QStringList &apps, const QStringList &websites = {},
                               std::optional<qint64> minutes = 1)
    {
        ScheduledSession s = triggerSchedule(TriggerType::limit, name, apps, websites);
        s.usageLimitMinutes = minutes;
        world.schedules.append(s);
        return world.schedules.last();
    }

    void start() { manager->startMonitoring(); }
    // Advancing the loop also moves the clock. The first poll comes ten seconds after start(), so
    // polls(6) from 9:00:00 ends on the poll at 9:01:00.
    void polls(int count) { loop.advance(10s * count); }
    // Runs the browser query and hands its answer back to the main loop.
    void answerBrowserQueries()
    {
        queue.runAll();
        loop.runPending();
    }
    // -1 means that nothing is published for the schedule, unlike a count of zero.
    double usage(const ScheduledSession &s) const { return manager->usageSecondsByScheduleId().value(s.id, -1); }
    QStringList systemLogTexts() const
    {
        QStringList texts;
        for (const auto &r : systemLog.records())
            texts << r.text;
        return texts;
    }

    SimulatedClock clock{localTime(berlin, 2024, 3, 4, 9, 0), QTimeZone(berlin)};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences prefs;
    ManualSerialQueue queue;
    RecordingSystemLog systemLog;
    TriggerWorld world;
    // Declared last so that it is destroyed first, while the services it points to still exist.
    std::unique_ptr<MacUsageLimitManager> manager;
};

TEST_F(UsageLimitTest, DailyLimit_FiresOncePerDayAndAgainTheNextDay)
{
    const ScheduledSession schedule = addLimit("Games", {triggerGame});
    world.frontmost = triggerGame;
    start();

    polls(5);
    EXPECT_EQ(usage(schedule), 50);
    EXPECT_TRUE(world.starts.empty());

    polls(1);
    ASSERT_EQ(world.starts.size(), 1u);
    const auto &first = world.starts[0];
    EXPECT_EQ(first.name, "Games");
    EXPECT_EQ(first.session.id, schedule.id);
    EXPECT_EQ(first.session.startTime, localTime(berlin, 2024, 3, 4, 9, 1));
    EXPECT_EQ(first.session.duration, 14 * 3600 + 59 * 60);
    EXPECT_EQ(first.session.endTime(), localTime(berlin, 2024, 3, 5, 0, 0));
    EXPECT_EQ(first.session.dorvedApps, QStringList{triggerGame});
    EXPECT_TRUE(first.session.dorvedWebsites.isEmpty());
    EXPECT_EQ(storedObject(prefs, "MacLimitFiredDays"),
              (QJsonObject{{Json::encodeUuid(schedule.id), QStringLiteral("20240304")}}));

    // The rest of the day neither counts nor fires, even though the engine's session is not
    // watched here.
    loop.advance(14h);
    EXPECT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(usage(schedule), 60);

    // The last poll of the day comes at 23:59:50; the new day counts from zero.
    loop.advance(58min + 55s);
    // The clock stands at 23:59:55, so these polls run from 00:00:00 to 00:00:40. The one at
    // midnight already counts its ten seconds for the new day, which gives 50.
    polls(5);
    EXPECT_EQ(manager->dayKey(clock.now()), "20240305");
    EXPECT_EQ(usage(schedule), 50);
    polls(1);
    ASSERT_EQ(world.starts.size(), 2u);
    EXPECT_EQ(world.starts[1].session.endTime(), localTime(berlin, 2024, 3, 6, 0, 0));
    EXPECT_EQ(storedObject(prefs, "MacLimitFiredDays").value(Json::encodeUuid(schedule.id)).toString(), "20240305");
}

// A poll adds the time since the previous poll, held between 0 and 20 seconds, or 10 seconds when
// no previous poll is remembered.
TEST_F(UsageLimitTest, Polls_CountTenSecondsFirstAndAtMostTwentyAfterAGap)
{
    const ScheduledSession schedule = addLimit("Games", {triggerGame}, {}, 60);
    world.frontmost = triggerGame;
    start();

    polls(1);
    EXPECT_EQ(usage(schedule), 10);

    // The machine slept for five minutes.
    clock.advanceMs(5 * 60 * 1000);
    polls(1);
    EXPECT_EQ(usage(schedule), 30);

    // A clock set back counts nothing rather than taking time away.
    clock.setNow(clock.now().addSecs(-3600));
    polls(1);
    EXPECT_EQ(usage(schedule), 30);
    // The poll after the clock change added nothing but stored its time, so this one measures ten
    // seconds again.
    polls(1);
    EXPECT_EQ(usage(schedule), 40);

    // A poll without limit schedules forgets the previous poll: counting restarts at 10 s.
    const auto saved = world.schedules;
    world.schedules.clear();
    polls(1);
    EXPECT_EQ(manager->lastTickAt(), std::nullopt);
    world.schedules = saved;
    clock.advanceMs(120 * 1000);
    // A remembered poll time would have added the maximum of 20 here and given 60.
    polls(1);
    EXPECT_EQ(usage(schedule), 50);
}

// The schedule lists com.jqv.dorv itself, so the missing count comes from skipping that
// application, not from a failed match.
TEST_F(UsageLimitTest, OwnApplicationInFront_CountsNothingButMovesThePollTime)
{
    const ScheduledSession schedule = addLimit("Everything", {"com.jqv.dorv", triggerGame});
    world.frontmost = QStringLiteral("com.jqv.dorv");
    start();
    polls(3);
    EXPECT_EQ(usage(schedule), -1);
    EXPECT_EQ(manager->lastTickAt(), clock.now());

    world.frontmost.reset();
    polls(1);
    EXPECT_EQ(usage(schedule), -1);

    world.frontmost = triggerGame;
    // The uncounted polls kept moving the poll time, so this adds ten seconds and not 20.
    polls(1);
    EXPECT_EQ(usage(schedule), 10);
}

// The local variables are copies, so flags and lists are changed on the element in
// world.schedules. Sixty polls are ten minutes, well past the one-minute allowance, so a schedule
// that wrongly took part would have fired.
TEST_F(UsageLimitTest, OnlyEnabledLimitSchedulesWithContentTakePart)
{
    ScheduledSession disabled = addLimit("Disabled", {triggerGame});
    world.schedules.last().isEnabled = false;
    const ScheduledSession empty = addLimit("Nothing listed", {});
    ScheduledSession emptyLists = addLimit("Empty lists", {});
    world.schedules.last().macDorvedApps = QStringList();
    world.schedules.last().macDorvedWebsites = QStringList();
    ScheduledSession timed = addLimit("Timed", {triggerGame});
    world.schedules.last().startTrigger = TriggerType::time;
    world.frontmost = triggerGame;
    start();

    polls(60);
    EXPECT_TRUE(manager->usageSecondsByScheduleId().isEmpty());
    EXPECT_TRUE(world.starts.empty());
    // Without a limit schedule, no poll keeps a time.
    EXPECT_EQ(manager->lastTickAt(), std::nullopt);
}

// Without an allowance the limit is 300 seconds. Reaching it is enough: 29 polls give 290, the
// thirtieth fires at 300.
TEST_F(UsageLimitTest, MissingAllowance_FiresOnThePollThatReachesFiveMinutes)
{
    const ScheduledSession schedule = addLimit("Games", {triggerGame}, {}, std::nullopt);
    world.frontmost = triggerGame;
    start();

    polls(29);
    EXPECT_EQ(usage(schedule), 290);
    EXPECT_TRUE(world.starts.empty());
    polls(1);
    ASSERT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(usage(schedule), 300);
    EXPECT_TRUE(systemLogTexts().last().endsWith(
        " tick() - [MacUsageLimit] 'Games' reached 300s of 300s — firing dorv until midnight"));
}

// A poll adds its full ten seconds to each matching schedule. At 60 seconds B has used its
// allowance but A only half, so B alone fires.
TEST_F(UsageLimitTest, TwoSchedulesWithTheFrontmostApp_AreBothCounted)
{
    const ScheduledSession a = addLimit("A", {triggerGame}, {}, 2);
    const ScheduledSession b = addLimit("B", {"com.other", triggerGame}, {}, 1);
    const ScheduledSession c = addLimit("C", {"com.example.game"}, {}, 1);
    world.frontmost = triggerGame;
    start();

    polls(6);
    EXPECT_EQ(usage(a), 60);
    EXPECT_EQ(usage(b), 60);
    // App entries match by exact identifier.
    EXPECT_EQ(usage(c), -1);
    ASSERT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(world.starts[0].name, "B");
}

TEST_F(UsageLimitTest, BrowserPage_MatchesTheSiteAndItsSubdomainsFromTheNextPoll)
{
    const ScheduledSession news = addLimit("News", {}, {"https://www.Example.com/path"}, 10);
    const ScheduledSession lookalike = addLimit("Lookalike", {}, {"ample.com"}, 10);
    const ScheduledSession shop = addLimit("Shop", {}, {"www.shop.example.com"}, 10);
    world.frontmost = chrome;
    world.automationGranted.insert(chrome);
    world.answerScript(chromeScript, "https://WWW.News.Example.com/story?id=1\n");
    start();

    // No answer yet: the first poll asks and counts nothing.
    polls(1);
    EXPECT_EQ(usage(news), -1);
    EXPECT_TRUE(manager->urlFetchInFlight());
    answerBrowserQueries();
    EXPECT_FALSE(manager->urlFetchInFlight());
    ASSERT_TRUE(manager->cachedBrowserURL());
    EXPECT_EQ(manager->cachedBrowserURL()->url, QString("https://WWW.News.Example.com/story?id=1"));

    polls(1);
    EXPECT_EQ(usage(news), 10);
    EXPECT_EQ(usage(lookalike), -1);
    EXPECT_EQ(usage(shop), -1);
    // One query at a time: the second poll's query has not run yet.
    EXPECT_EQ(world.scriptsRun(), QStringList({chromeScript}));
    EXPECT_EQ(queue.pendingCount(), 1);
    EXPECT_EQ(world.scriptLimits().front(), 5000ms);
}

TEST_F(UsageLimitTest, BrowserAnswer_IsUsedForThirtySecondsAndOnlyForItsBrowser)
{
    const ScheduledSession news = addLimit("News", {}, {"example.com"}, 10);
    world.frontmost = chrome;
    world.automationGranted = {chrome, "com.apple.Safari"};
    world.answerScript(chromeScript, "https://example.com/\n");
    start();

    polls(1);
    answerBrowserQueries(); // answered at 10 s
    // From now on the browser does not answer: one query stays in flight.
    polls(2);
    EXPECT_EQ(usage(news), 20);
    EXPECT_EQ(queue.pendingCount(), 1);
    polls(1); // the answer is 30 s old
    // The polls at 20 and 30 seconds used an answer 10 and 20 seconds old; at exactly 30 seconds
    // it is too old.
    EXPECT_EQ(usage(news), 20);
    EXPECT_EQ(queue.pendingCount(), 1);

    // This gives a fresh Chrome answer at 40 seconds. Ten seconds later it is still not used,
    // because Safari is in front.
    answerBrowserQueries();
    world.frontmost = QStringLiteral("com.apple.Safari");
    polls(1);
    EXPECT_EQ(usage(news), 20);
}

// Without permission no script runs and each poll asks again. Site entries get no address to
// match, while application entries still count.
TEST_F(UsageLimitTest, BrowserWithoutAutomation_IsAskedForPermissionAndMatchesByAppOnly)
{
    const ScheduledSession news = addLimit("News", {}, {"example.com"}, 10);
    const ScheduledSession browser = addLimit("Browser", {chrome}, {}, 10);
    world.frontmost = chrome;
    world.answerScript(chromeScript, "https://example.com/\n");
    start();

    polls(2);
    EXPECT_TRUE(world.scriptsRun().isEmpty());
    EXPECT_EQ(world.automationRequests, (std::vector<QStringList>{{chrome}, {chrome}}));
    EXPECT_EQ(usage(news), -1);
    EXPECT_EQ(usage(browser), 20);
}

// Permission is granted here, yet no script runs and none is requested, so it is the browser
// itself that rules the query out.
TEST_F(UsageLimitTest, Firefox_IsNeverAskedButItsAppEntryCounts)
{
    const QString firefox = QStringLiteral("org.mozilla.firefox");
    const ScheduledSession news = addLimit("News", {}, {"example.com"}, 10);
    const ScheduledSession browser = addLimit("Browser", {firefox}, {}, 10);
    world.frontmost = firefox;
    world.automationGranted.insert(firefox);
    start();

    polls(3);
    EXPECT_TRUE(world.scriptsRun().isEmpty());
    EXPECT_TRUE(world.automationRequests.empty());
    EXPECT_EQ(usage(news), -1);
    EXPECT_EQ(usage(browser), 30);
}

// The limit is reached at 23:59:30. The 30 seconds left are raised to 60, so the session runs
// until 00:00:30.
TEST_F(UsageLimitTest, FiringJustBeforeMidnight_StartsAMinuteAtLeast)
{
    clock.setNow(localTime(berlin, 2024, 3, 4, 23, 58, 30));
    addLimit("Games", {triggerGame});
    world.frontmost = triggerGame;
    start();
    polls(6);
    ASSERT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(world.starts[0].session.startTime, localTime(berlin, 2024, 3, 4, 23, 59, 30));
    EXPECT_EQ(world.starts[0].session.duration, 60);
}

TEST_F(UsageLimitTest, FiringOnTheDayClocksGoForward_RunsToTheRealMidnight)
{
    // 31 March 2024 has 23 hours in Berlin.
    clock.setNow(localTime(berlin, 2024, 3, 31, 0, 30));
    addLimit("Games", {triggerGame});
    world.frontmost = triggerGame;
    start();
    polls(6);
    ASSERT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(world.starts[0].session.endTime(), localTime(berlin, 2024, 4, 1, 0, 0));
    // The limit is reached at 00:31. The clock face shows 23 hours 29 minutes to midnight, but one
    // hour is skipped that night.
    EXPECT_EQ(world.starts[0].session.duration, 22 * 3600 + 29 * 60);
}

TEST_F(UsageLimitTest, NewDay_DropsEarlierDaysFromTheStoredTableAndThePublishedUsage)
{
    const ScheduledSession schedule = addLimit("Games", {triggerGame}, {}, 30);
    const ScheduledSession other = addLimit("Other", {"com.other"}, {}, 30);
    const QString id = Json::encodeUuid(schedule.id);
    const QString otherId = Json::encodeUuid(other.id);
    // Each key joins an encoded schedule id and a day with an underscore. The table must be in
    // place before start() publishes it.
    prefs.setData("MacLimitUsageSeconds", QJsonDocument(QJsonObject{{id + "_20240303", 500.0},
                                                                    {otherId + "_20240304", 40.0},
                                                                    {"not-an-id_20240304", 7.0}})
                                              .toJson());
    world.frontmost = triggerGame;
    start();
    // Published from the stored table at start, today's entries only.
    EXPECT_EQ(manager->usageSecondsByScheduleId(), (QHash<QUuid, double>{{other.id, 40.0}}));

    polls(1);
    // Saving drops the entry of 3 March and keeps the others of 4 March. The one with an
    // unreadable id stays stored but is not published.
    EXPECT_EQ(storedObject(prefs, "MacLimitUsageSeconds"),
              (QJsonObject{{id + "_20240304", 10.0}, {otherId + "_20240304", 40.0}, {"not-an-id_20240304", 7.0}}));
    EXPECT_EQ(manager->usageSecondsByScheduleId(), (QHash<QUuid, double>{{schedule.id, 10.0}, {other.id, 40.0}}));
}

// Starting and three polls without a match leave the published table unchanged, so no signal is
// sent; each counted poll sends one.
TEST_F(UsageLimitTest, PublishedUsage_NotifiesOnlyOnAChange)
{
    const ScheduledSession schedule = addLimit("Games", {triggerGame}, {}, 30);
    int notifications = 0;
    QObject::connect(manager.get(), &MacUsageLimitManager::usageSecondsByScheduleIdChanged, [&] { ++notifications; });
    world.frontmost = QStringLiteral("com.other");
    start();
    polls(3);
    EXPECT_EQ(notifications, 0);
    world.frontmost = triggerGame;
    polls(2);
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(manager->usageSecondsMap(), (QVariantMap{{Json::encodeUuid(schedule.id), 20.0}}));
}

struct StoredCase {
    const char *name;
    QVariant usage;
    QVariant fired;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoredCase. Failures then show the case name.
void PrintTo(const StoredCase &c, std::ostream *os)
{
    *os << c.name;
}

// UsageLimitTest is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UnreadableTablesTest : public UsageLimitTest, public ::testing::WithParamInterface<StoredCase> {};

// Counting starts from zero and the schedule is not taken as already fired, so six polls fire it
// once. The saved table keeps nothing of the old content.
TEST_P(UnreadableTablesTest, ReadAsEmptyAndAreReplaced)
{
    prefs.setValue("MacLimitUsageSeconds", GetParam().usage);
    prefs.setValue("MacLimitFiredDays", GetParam().fired);
    const ScheduledSession schedule = addLimit("Games", {triggerGame});
    world.frontmost = triggerGame;
    start();
    polls(6);
    EXPECT_EQ(world.starts.size(), 1u);
    EXPECT_EQ(storedObject(prefs, "MacLimitUsageSeconds"),
              (QJsonObject{{Json::encodeUuid(schedule.id) + "_20240304", 60.0}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableTablesTest,
                         ::testing::Values(StoredCase{"NotJson", QByteArray("{oops"), QByteArray("[")},
                                           StoredCase{"WrongValueKinds", QByteArray(R"({"x_20240304":"ten"})"),
                                                      QByteArray(R"({"x":1})")},
                                           StoredCase{"ArraysInsteadOfObjects", QByteArray("[1,2]"), QByteArray("[]")},
                                           StoredCase{"TextInsteadOfData", QString("{}"), QString("{}")}));

TEST_F(UsageLimitTest, StartMonitoring_StartsOnePollAndLogsOnce)
{
    start();
    start();
    EXPECT_EQ(loop.activeTimerCount(), 1);
    EXPECT_TRUE(manager->isPolling());
    const auto records = systemLog.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, SystemLog::Type::Info);
    EXPECT_EQ(records[0].subsystem, "com.jqv.dorv");
    // The number after the file name is not compared, so moving code in the manager does not break
    // this test.
    EXPECT_TRUE(records[0].text.startsWith("[MacUsageLimitManager.cpp:"));
    EXPECT_TRUE(records[0].text.endsWith(" startMonitoring() - [MacUsageLimit] Started monitoring (poll every 10s)"))
        << records[0].text.toStdString();
}

// 23:30 UTC is 00:30 on the next day in Berlin but 18:30 on the same day in New York. The same
// manager answers both, so a zone change takes effect without rebuilding it.
TEST_F(UsageLimitTest, DayKey_FollowsTheUsersTimeZone)
{
    EXPECT_EQ(manager->dayKey(QDateTime(QDate(2024, 3, 4), QTime(23, 30), QTimeZone::utc())), "20240305");
    clock.setTimeZone(QTimeZone("America/New_York"));
    EXPECT_EQ(manager->dayKey(QDateTime(QDate(2024, 3, 4), QTime(23, 30), QTimeZone::utc())), "20240304");
}

struct OutputCase {
    const char *name;
    std::optional<QByteArray> output;
    std::optional<QString> answer;
};

void PrintTo(const OutputCase &c, std::ostream *os)
{
    *os << c.name;
}

class RunOsascriptTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RunOsascriptTest, AnswersTheTrimmedOutputOfASuccessfulRun)
{
    TriggerWorld world;
    if (GetParam().output)
        world.answerScript("s", *GetParam().output);
    // The limit is passed in seconds and reaches the environment as 5000 milliseconds, for a
    // failed run too.
    EXPECT_EQ(MacUsageLimitManager::runOsascript(world.environment(), "s", 5), GetParam().answer);
    EXPECT_EQ(world.scriptLimits(), std::vector<std::chrono::milliseconds>{5000ms});
}

// White space is cut at both ends. If nothing is left, or the bytes are not valid UTF-8, the
// answer is std::nullopt and not an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOsascriptTest,
    ::testing::Values(OutputCase{"FailedRun", std::nullopt, std::nullopt},
                      OutputCase{"Url", QByteArray("https://a.com/x\n"), QString("https://a.com/x")},
                      OutputCase{"SurroundingSpace", QByteArray("  \thttps://a.com \r\n"), QString("https://a.com")},
                      OutputCase{"OnlyWhiteSpace", QByteArray(" \n\n"), std::nullopt},
                      OutputCase{"NotUtf8", QByteArray("\xc3\x28\n"), std::nullopt}));

} // namespace

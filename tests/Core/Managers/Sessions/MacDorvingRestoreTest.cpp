/*
 * Checks what a newly made engine does with sessions and website rules left behind by an earlier
 * run, and when it may clear such rules later on. A typical test fills the in-memory store and the
 * simulated firewall, calls makeEngine() so that the restore runs against them, and then reads the
 * console lines, store removals, blocked apps and applied domains. What is set before makeEngine()
 * is input for the restore; what is set after it is met by later calls such as
 * cleanUpOrphanedRules(). Time is simulated, with advance() moving it and settle() letting pending
 * work finish, so end times can be checked to the millisecond.
 */
#include "Core/Managers/Support/EngineFixture.h"
#include "Platform/System/AccountLock.h"
#include "Support/TestSupport.h"

#include <QSet>

using namespace enginetest;

namespace {

class MacDorvingRestoreTest : public EngineFixture {};

// Leaving macWebsites out gives a schedule with no list at all (nullopt), which is a different
// value from a list that is present but empty. The orphan cases pass an empty list on purpose.
ScheduledSession schedule(const QUuid &id, const QString &name, std::optional<QStringList> macWebsites = {})
{
    ScheduledSession s;
    s.id = id;
    s.name = name;
    s.macDorvedWebsites = std::move(macWebsites);
    return s;
}

// The start is optional so that a record without one can be built. The duration is in seconds.
// Without a scheduleId the record can be tied to a schedule only by sharing its id, which several
// cases below do.
DorvingSession activeRecord(const QUuid &id, const QString &name, std::optional<QDateTime> start, double duration,
                            std::optional<QUuid> scheduleId = {})
{
    DorvingSession r;
    r.id = id;
    r.name = name;
    r.startTime = std::move(start);
    r.duration = duration;
    r.scheduledSessionId = std::move(scheduleId);
    return r;
}

// Follows one session of 3600 s across a restart after 20 minutes. The second engine must take up
// the original start time and full duration and block for the remaining 40 minutes, not for a new
// hour.
TEST_F(MacDorvingRestoreTest, SessionSurvivesASimulatedRestartAndEndsOnTime)
{
    makeEngine();
    const QDateTime start = now();
    const auto session =
        startNew(QStringLiteral("Deep Work"), 3600, {QStringLiteral("app.one")}, {QStringLiteral("site.example")});
    advance(min(20));

    // The program ends without stopping anything; the rules stay in the system.
    engine.reset();
    // The app blocker's state is reset by hand because it ends with the process, while the
    // firewall is left as it is. A blocked app seen after the restart must therefore come from the
    // restore.
    settle();
    *apps = AppBlockerState();
    console.clear();
    // Marks the cloud load as unfinished before the new engine exists. Otherwise the restore could
    // run within makeEngine(), and the wait could not be observed.
    store.loaded = false;

    makeEngine();
    EXPECT_TRUE(engine->currentSessions().isEmpty()) << "the restore waits for the cloud load";
    store.loaded = true;
    // One poll interval is enough for the waiting restore to notice the finished load.
    advance(ms(100));

    ASSERT_TRUE(engine->currentSessions().contains(session.id));
    const MacDorvingSession restored = engine->currentSessions().value(session.id);
    EXPECT_EQ(restored.startTime, start);
    EXPECT_EQ(restored.duration, 3600);
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Deep Work"));
    EXPECT_TRUE(console.contains(QStringLiteral("🔄 [MacDorving] Restoring session 'Deep Work' with "
                                                "40 minutes remaining")));
    EXPECT_TRUE(apps->active);
    EXPECT_EQ(apps->blocked, QStringList{QStringLiteral("app.one")});
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("site.example")});
    EXPECT_TRUE(engine->isTabWatchRunning());
    EXPECT_EQ(store.saves.size(), 1) << "the restore does not save the session again";

    // 20 minutes of the 3600 s passed before the restart and 100 ms while waiting for the load, so
    // 3,600,000 - 1,200,000 - 100 = 2,399,900 ms are left. The session must still run one
    // millisecond before that and be gone at it.
    advance(ms(2'399'900 - 1));
    EXPECT_EQ(engine->currentSessions().size(), 1);
    advance(ms(1));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_FALSE(firewall->hasRules());
    EXPECT_EQ(store.removals, QList<QList<QUuid>>{{session.id}});
}

// Polls come every 100 ms, so fifty of them take 5000 ms. At 4900 ms the restore must still be
// waiting silently; the last 100 ms bring the timeout line, and the stored session is restored
// although the load never finished.
TEST_F(MacDorvingRestoreTest, Restore_PollsEveryTenthSecondThenGivesUpAfterFiftyPolls)
{
    store.loaded = false;
    store.macSessions = {makeSession(now(), 600, {QStringLiteral("app.one")}, {})};
    makeEngine();
    EXPECT_TRUE(engine->isExpirySweepRunning()) << "the sweep starts at the first turn, before the restore";

    advance(ms(4900));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_FALSE(console.containsSubstring(QStringLiteral("Timeout waiting for backend")));

    advance(ms(100));
    EXPECT_TRUE(console.contains(
        QStringLiteral("⚠️ [MacDorving] Timeout waiting for backend, proceeding with restore check")));
    EXPECT_EQ(engine->currentSessions().size(), 1);
}

TEST_F(MacDorvingRestoreTest, Restore_ClearsExpiredSessionsAndTheirRulesWhenNoneIsValid)
{
    // Started 600 s ago with a duration of 600 s, this session has exactly 0 s left. It pins the
    // boundary: a session whose end equals the present moment counts as expired.
    const auto endsNow = makeSession(now().addSecs(-600), 600, {}, {QStringLiteral("old.example")});
    const auto older = makeSession(now().addSecs(-7200), 600, {QStringLiteral("app.one")}, {});
    store.macSessions = {endsNow, older};
    firewall->setRulesPresent({QStringLiteral("old.example")});

    makeEngine();

    EXPECT_TRUE(console.contains(QStringLiteral("🔵 [MacDorving] Clearing 2 expired Mac session(s)")));
    // Both ids must arrive in a single removal call, in stored order. The extra parentheses are
    // needed because the preprocessor does not treat braces as grouping and would split the macro
    // argument at the comma between the ids.
    EXPECT_EQ(store.removals, (QList<QList<QUuid>>{{endsNow.id, older.id}}));
    EXPECT_TRUE(
        console.contains(QStringLiteral("🧹 [MacDorving] Cleaning up dorving rules from expired session...")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Expired session dorving rules removed")));
    EXPECT_FALSE(firewall->hasRules());
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(console.contains(QStringLiteral("🔵 [MacDorving] No active sessions to restore")));
}

// The counterpart of the test above: an expired session is cleared here too, but the firewall
// holds nothing, so neither the clean-up line nor a removal may appear.
TEST_F(MacDorvingRestoreTest, Restore_WithoutRulesPresentPrintsNoCleanupLine)
{
    store.macSessions = {makeSession(now().addSecs(-7200), 600, {QStringLiteral("app.one")}, {})};
    makeEngine();

    EXPECT_FALSE(console.containsSubstring(QStringLiteral("Cleaning up dorving rules from expired session")));
    // Rules can be removed through the helper or directly. Adding the two counters covers both
    // routes, so a zero sum means that no removal was tried at all.
    EXPECT_EQ(firewall->removeViaHelperCount() + firewall->removeDirectCount(), 0);
}

// When a valid session blocks websites, applying its domains already replaces the old ones. A
// separate removal would be an extra step that could also hit the new rules, so the test demands
// none and expects just new.example at the end.
TEST_F(MacDorvingRestoreTest, Restore_WithExpiredAndValidSessionsKeepsTheRulesForTheValidOnes)
{
    const auto expired = makeSession(now().addSecs(-7200), 600, {}, {QStringLiteral("old.example")});
    const auto valid = makeSession(now().addSecs(-60), 600, {}, {QStringLiteral("new.example")});
    store.macSessions = {expired, valid};
    firewall->setRulesPresent({QStringLiteral("old.example")});

    makeEngine();

    EXPECT_EQ(store.removals, QList<QList<QUuid>>{{expired.id}});
    EXPECT_EQ(firewall->removeViaHelperCount() + firewall->removeDirectCount(), 0);
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("new.example")});
    EXPECT_EQ(engine->currentSessions().keys(), QList<QUuid>{valid.id});
}

// The valid session blocks an app and no websites, so no apply follows that would replace
// old.example. The restore has to remove the leftover rules explicitly, even though a session goes
// on running.
TEST_F(MacDorvingRestoreTest, Restore_RemovesTheEndedSessionsRulesWhenTheValidOnesBlockNoWebsites)
{
    const auto expired = makeSession(now().addSecs(-7200), 600, {}, {QStringLiteral("old.example")});
    const auto valid = makeSession(now().addSecs(-60), 600, {QStringLiteral("app.one")}, {});
    store.macSessions = {expired, valid};
    firewall->setRulesPresent({QStringLiteral("old.example")});

    makeEngine();

    EXPECT_EQ(engine->currentSessions().keys(), QList<QUuid>{valid.id});
    EXPECT_EQ(apps->blocked, QStringList{QStringLiteral("app.one")});
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Expired session dorving rules removed")));
    EXPECT_FALSE(firewall->hasRules());
}

// A stop made elsewhere must win over the clock. The stopped session is 600 s into 3600 s and
// would otherwise be restored with 3000 s left; only its entry in stopTombstoned keeps it out.
TEST_F(MacDorvingRestoreTest, Restore_SkipsAndClearsSessionsStoppedOnAnotherDevice)
{
    const auto stopped =
        makeSession(now().addSecs(-600), 3600, {QStringLiteral("app.one")}, {QStringLiteral("old.example")});
    const auto running = makeSession(now().addSecs(-60), 600, {}, {QStringLiteral("new.example")});
    store.macSessions = {stopped, running};
    store.stopTombstoned = {stopped.id};
    firewall->setRulesPresent({QStringLiteral("old.example")});

    makeEngine();

    EXPECT_TRUE(console.contains(QStringLiteral("🔵 [MacDorving] Clearing 1 Mac session(s) stopped on another device")));
    EXPECT_EQ(store.removals, QList<QList<QUuid>>{{stopped.id}});
    EXPECT_EQ(engine->currentSessions().keys(), QList<QUuid>{running.id});
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("new.example")});

    // With nothing left to restore, the stopped session's rules go.
    store.macSessions = {stopped};
    // Emptied so that the next check sees just the second engine's call. The firewall still holds
    // new.example from the first pass, and the tombstone is still set, so this engine finds rules
    // but no valid session.
    store.removals.clear();
    makeEngine();
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_EQ(store.removals, QList<QList<QUuid>>{{stopped.id}});
    EXPECT_FALSE(firewall->hasRules());
}

// A record in the active list that has no schedule and no stored Mac session is printed and
// nothing more. The empty start list and the zero apply count show that neither apps nor websites
// are touched.
TEST_F(MacDorvingRestoreTest, Restore_OnlyShowsSessionsOfOtherDevices)
{
    store.active = {activeRecord(QUuid::createUuid(), QStringLiteral("Phone Focus"), now(), 600)};
    makeEngine();

    EXPECT_TRUE(console.containsSubstring(QStringLiteral("'Phone Focus'")));
    EXPECT_TRUE(console.contains(QStringLiteral("🔵 [MacDorving] Not auto-starting dorving for iOS sessions")));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(apps->starts.isEmpty());
    EXPECT_EQ(firewall->applyCount(), 0);
}

// One row of the name lookup: the two flags say which sources hold a record with the session's id,
// and expected is the name that must result. The name field becomes part of the test's name, so it
// must be unique and made of letters and digits.
struct NameCase {
    const char *name;
    bool inSchedules;
    bool inActiveList;
    const char *expected;
};

// WithParamInterface adds GetParam() to a class that is already a test fixture. TestWithParam
// would not fit here, since it brings a ::testing::Test base of its own.
class MacDorvingRestoreNameTest : public EngineFixture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(MacDorvingRestoreNameTest, Restore_NamesTheSessionByItsIdFromScheduleThenActiveListThenQuick)
{
    const NameCase c = GetParam();
    const auto session = makeSession(now(), 600, {QStringLiteral("app.one")}, {});
    store.macSessions = {session};
    // Records of other sessions that merely share a name never count.
    store.schedules = {schedule(QUuid::createUuid(), QStringLiteral("Unrelated"))};
    store.active = {activeRecord(QUuid::createUuid(), QStringLiteral("Unrelated too"), now(), 600)};
    // The matching records are appended behind the unrelated ones. A lookup that took the first
    // entry instead of comparing ids would return "Unrelated" and fail.
    if (c.inSchedules)
        store.schedules.append(schedule(session.id, QStringLiteral("From Schedule")));
    if (c.inActiveList)
        store.active.append(activeRecord(session.id, QStringLiteral("From Active List"), now(), 600));

    makeEngine();

    EXPECT_EQ(engine->sessionNames().value(session.id), QString::fromUtf8(c.expected));
}

// With both sources present the schedule's name wins; with the active list alone its name is used;
// with neither, the fixed text "Mac Quick dorv" is the fallback.
INSTANTIATE_TEST_SUITE_P(Cases, MacDorvingRestoreNameTest,
                         ::testing::Values(NameCase{"Both", true, true, "From Schedule"},
                                           NameCase{"ActiveOnly", false, true, "From Active List"},
                                           NameCase{"Neither", false, false, "Mac Quick dorv"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Restoring a session that already runs must replace its entry and its end timer. A timer left
// from the first start would end the session at 600 s although its stored duration is now 1200 s.
TEST_F(MacDorvingRestoreTest, Restore_OfARunningSessionReplacesItAndLeavesOneTimer)
{
    makeEngine();
    const auto session = startNew(QStringLiteral("Focus"), 600, {QStringLiteral("app.one")}, {});
    MacDorvingSession longer = session;
    longer.duration = 1200;
    store.macSessions = {longer};
    // Taken while the session runs, so its end timer is already counted. An equal count after the
    // restore means the old timer went when the new one came, rather than staying beside it.
    const int timers = loop.activeTimerCount();

    engine->restoreSessions();
    settle();

    EXPECT_EQ(engine->currentSessions().value(session.id).duration, 1200);
    EXPECT_EQ(loop.activeTimerCount(), timers);
    advance(sec(600));
    EXPECT_EQ(engine->currentSessions().size(), 1) << "the old timer was replaced";
    advance(sec(600));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
}

// One row of the orphan check: what the store holds, whether the leftover rules must go, and a
// console line that must be printed.
struct OrphanCase {
    const char *name;
    // A function rather than ready data, because the rows are built before a fixture exists. The
    // store and the simulated time that the records depend on are known only when the test runs.
    std::function<void(MemorySessionStore &, const QDateTime &now)> setUp;
    bool removes;
    const char *line;
};

class MacDorvingOrphanTest : public EngineFixture, public ::testing::WithParamInterface<OrphanCase> {};

TEST_P(MacDorvingOrphanTest, CleanUp_RemovesRulesOnlyWhenNoSessionNeedsThem)
{
    const OrphanCase c = GetParam();
    // The engine is made while the store is still empty and no rules are set. If the case's data
    // were there already, the restore would start or clear the sessions itself and leave nothing
    // for the orphan check to decide.
    makeEngine();
    firewall->setRulesPresent({QStringLiteral("left.example")});
    c.setUp(store, now());
    console.clear();

    engine->cleanUpOrphanedRules();
    settle();

    EXPECT_TRUE(console.contains(QString::fromUtf8(c.line))) << console.lines().join('\n').toStdString();
    EXPECT_EQ(firewall->hasRules(), !c.removes);
    if (c.removes) {
        // The first line is the case's own, checked above, so mid(1) skips it. The rest must match
        // exactly and in order, which works only because the console was cleared just before the
        // clean-up.
        EXPECT_EQ(console.lines().mid(1),
                  (QStringList{QStringLiteral("🧹 [MacDorving] Cleaning up orphaned dorving rules..."),
                               QStringLiteral("🔍 [MacDorving] Firewall/hosts rules present: true"),
                               QStringLiteral("🧹 [MacDorving] Removing orphaned firewall/hosts rules..."),
                               QStringLiteral("✅ [MacDorving] Orphaned firewall/hosts rules removed"),
                               QStringLiteral("✅ [MacDorving] Orphan cleanup complete")}));
    }
}

// The rows cover the sources that can justify keeping the rules: a stored Mac session with
// websites, or a running session of another device whose schedule lists Mac websites. Once a
// session has ended, or its start is unknown, it no longer holds them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacDorvingOrphanTest,
    ::testing::Values(
        OrphanCase{"NothingRuns", [](MemorySessionStore &, const QDateTime &) {}, true,
                   "🔵 [MacDorving] Orphan check - active sessions: 0, dorving Mac websites: false"},
        OrphanCase{"ValidPersistedSessionWithWebsites",
                   [](MemorySessionStore &s, const QDateTime &now) {
                       // Stored after the engine was made, so the engine is not running this
                       // session. The clean-up has to look into the store as well, or it would
                       // remove rules that a restore still needs.
                       s.macSessions = {makeSession(now, 600, {}, {QStringLiteral("left.example")})};
                   },
                   false, "🔵 [MacDorving] Found valid persisted Mac session with websites, skipping orphan cleanup"},
        OrphanCase{"ExpiredPersistedSession",
                   [](MemorySessionStore &s, const QDateTime &now) {
                       // The end falls exactly on now, so the session counts as expired and does
                       // not protect the rules.
                       s.macSessions = {makeSession(now.addSecs(-600), 600, {}, {QStringLiteral("left.example")})};
                   },
                   true, "🔵 [MacDorving] Orphan check - active sessions: 0, dorving Mac websites: false"},
        OrphanCase{"OtherDeviceSessionWhoseScheduleListsMacWebsites",
                   [](MemorySessionStore &s, const QDateTime &now) {
                       // The session and its schedule have different ids here. They are joined
                       // through scheduledSessionId, and with 540 of 600 s left the session is
                       // still running, so the schedule's website keeps the rules.
                       const QUuid scheduleId = QUuid::createUuid();
                       s.schedules = {schedule(scheduleId, QStringLiteral("Phone"), QStringList{"left.example"})};
                       s.active = {activeRecord(QUuid::createUuid(), QStringLiteral("Phone"), now.addSecs(-60), 600,
                                                scheduleId)};
                   },
                   false, "🔵 [MacDorving] Orphan check - active sessions: 1, dorving Mac websites: true"},
        OrphanCase{"OtherDeviceSessionWhoseScheduleListsNoMacWebsites",
                   [](MemorySessionStore &s, const QDateTime &now) {
                       const QUuid id = QUuid::createUuid();
                       // The list is present but empty, which must count the same as having no Mac
                       // websites: the session is counted as active, yet the rules go.
                       s.schedules = {schedule(id, QStringLiteral("Phone"), QStringList{})};
                       s.active = {activeRecord(id, QStringLiteral("Phone"), now, 600)};
                   },
                   true, "🔵 [MacDorving] Orphan check - active sessions: 1, dorving Mac websites: false"},
        OrphanCase{"OtherDeviceSessionThatHasEnded",
                   [](MemorySessionStore &s, const QDateTime &now) {
                       const QUuid id = QUuid::createUuid();
                       s.schedules = {schedule(id, QStringLiteral("Phone"), QStringList{"left.example"})};
                       // The record is still in the list and is counted as 1 in the line, but 600
                       // of its 600 s have passed, so its schedule's websites no longer matter.
                       s.active = {activeRecord(id, QStringLiteral("Phone"), now.addSecs(-600), 600)};
                   },
                   true, "🔵 [MacDorving] Orphan check - active sessions: 1, dorving Mac websites: false"},
        OrphanCase{"OtherDeviceSessionWithoutStartTime",
                   [](MemorySessionStore &s, const QDateTime &) {
                       const QUuid id = QUuid::createUuid();
                       s.schedules = {schedule(id, QStringLiteral("Phone"), QStringList{"left.example"})};
                       // Without a start no end can be worked out. Such a record is counted, but
                       // it does not keep the rules in place.
                       s.active = {activeRecord(id, QStringLiteral("Phone"), std::nullopt, 600)};
                   },
                   true, "🔵 [MacDorving] Orphan check - active sessions: 1, dorving Mac websites: false"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MacDorvingRestoreTest, CleanUp_SkipsWhileARunningSessionBlocksWebsites)
{
    makeEngine();
    startNew(QStringLiteral("Focus"), 600, {}, {QStringLiteral("site.example")});

    engine->cleanUpOrphanedRules();
    settle();

    EXPECT_TRUE(console.contains(
        QStringLiteral("🔵 [MacDorving] Active website-dorving session in progress, skipping orphan check")));
    EXPECT_TRUE(firewall->hasRules());
}

// With no current helper the removal takes the direct route, and here that fails. The engine must
// report the failure, try once only, and leave the rules as they were.
TEST_F(MacDorvingRestoreTest, CleanUp_WithoutCurrentHelperUsesTheDirectMethodAndReportsFailure)
{
    makeEngine();
    firewall->setRulesPresent({QStringLiteral("left.example")});
    firewall->setHelperCurrent(false);
    firewall->setRemoveSucceeds(false);

    engine->cleanUpOrphanedRules();
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("ℹ️ [WebsiteDorver] Helper not installed, using direct method")));
    EXPECT_TRUE(console.contains(
        QStringLiteral("⚠️ [MacDorving] Failed to remove orphaned firewall/hosts rules (may require admin)")));
    EXPECT_EQ(firewall->removeDirectCount(), 1);
    EXPECT_TRUE(firewall->hasRules());
}

// Finding nothing to remove is a normal outcome: the clean-up still reports that it is complete,
// but it makes no removal call by either route.
TEST_F(MacDorvingRestoreTest, CleanUp_WithNoRulesPresentChangesNothing)
{
    makeEngine();
    engine->cleanUpOrphanedRules();
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("🔍 [MacDorving] Firewall/hosts rules present: false")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Orphan cleanup complete")));
    EXPECT_EQ(firewall->removeViaHelperCount() + firewall->removeDirectCount(), 0);
}

// Removal and apply both finish later than they are called. If the new session's apply overtook
// the pending removal, that removal would then wipe site.example while the session runs, so the
// two must take effect in the order they were requested.
TEST_F(MacDorvingRestoreTest, CleanUpAndStart_DoNotUndoEachOther)
{
    makeEngine();
    firewall->setRulesPresent({QStringLiteral("left.example")});
    firewall->setHoldCompletions(true);

    // The clean-up waits for its removal (an administrator prompt) while a session starts.
    engine->cleanUpOrphanedRules();
    settle();
    const auto session = makeSession(now(), 600, {}, {QStringLiteral("site.example")});
    engine->startSession(session, QStringLiteral("Focus"));
    settle();
    EXPECT_EQ(firewall->applyCount(), 0) << "the apply waits for the removal";

    // Holding is switched off before the held removal is released, so that the apply which follows
    // it can complete by itself instead of being held in turn.
    firewall->setHoldCompletions(false);
    firewall->releaseHeld();
    settle();

    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("site.example")});
}

// The session has 610 - 600 = 10 s left when it starts. The clock is then moved directly by those
// 10 s instead of through advance(), as if the machine had slept, and the wake event must lead to
// the expired session being ended.
TEST_F(MacDorvingRestoreTest, ExpirySweep_RunsOnWake)
{
    makeEngine();
    engine->startSession(makeSession(now().addSecs(-600), 610, {QStringLiteral("app.one")}, {}),
                         QStringLiteral("Ending"));
    settle();
    clock.advanceMs(10'000);

    workspace.wake();
    settle();

    EXPECT_TRUE(engine->currentSessions().isEmpty());
}

// The same 10 s gap as in the wake test, but here the trigger is the notification that the
// application became active.
TEST_F(MacDorvingRestoreTest, ExpirySweep_RunsOnBecomingActive)
{
    makeEngine();
    const auto session = makeSession(now().addSecs(-600), 610, {QStringLiteral("app.one")}, {});
    engine->startSession(session, QStringLiteral("Ending"));
    settle();
    clock.advanceMs(10'000);

    notifications.post(QStringLiteral("applicationDidBecomeActive"));
    settle();

    EXPECT_TRUE(engine->currentSessions().isEmpty());
}

} // namespace

// Two engines share one firewall but have separate stores. The second knows no session that
// explains the rules, so only the account lock tells it that they are still in use. The fixture
// class sits in the unnamed namespace above and can still be used here, in the same source file.
TEST_F(MacDorvingRestoreTest, CleanUp_LeavesTheRulesASecondRunningDorvOfTheAccountOwns)
{
    TestFolder folder;
    const QString lockPath = folder.file(QStringLiteral("dorv-website-rules.lock"));
    // The first Dorv blocks a site; the second (another home folder: no sessions of its own)
    // starts while it does.
    auto firstOwner = std::make_shared<AccountLock>(lockPath);
    MacDorvingManager::Services first = services();
    // The init capture copies the fixture's firewall member into the lambda instead of capturing
    // this. Both engines get the same firewall, as two programs on one machine would.
    first.makeWebsiteDorver = [firewall = firewall, firstOwner] {
        return std::make_shared<SimulatedWebsiteBlocker>(firewall, firstOwner);
    };
    // Made directly rather than with makeEngine(), because the services carry a changed
    // makeWebsiteDorver.
    engine = std::make_unique<MacDorvingManager>(std::move(first));
    settle();
    startNew(QStringLiteral("Focus"), 600, {}, {QStringLiteral("site.example")});
    ASSERT_TRUE(firewall->hasRules());

    // Handed over as a plain pointer, so it must outlive secondEngine. Being declared earlier, it
    // is destroyed later.
    MemorySessionStore otherHome;
    MacDorvingManager::Services second = services();
    second.store = &otherHome;
    // A lock object of its own on the same path: what the two engines have in common is the lock
    // file, not an object in memory.
    second.makeWebsiteDorver = [firewall = firewall, owner = std::make_shared<AccountLock>(lockPath)] {
        return std::make_shared<SimulatedWebsiteBlocker>(firewall, owner);
    };
    MacDorvingManager secondEngine(std::move(second));
    settle();
    secondEngine.cleanUpOrphanedRules();
    settle();
    EXPECT_TRUE(console.contains(QStringLiteral(
        "🔵 [MacDorving] Rules belong to another running Dorv of this account, skipping orphan cleanup")));
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("site.example")});

    SCOPED_TRACE("the first Dorv is killed: its hold ends with it and its rules are orphans");
    // The test kept its own pointer to the first lock so that it can let go while the first engine
    // object still exists. The same clean-up call that was skipped before must now remove the
    // rules.
    firstOwner->release();
    secondEngine.cleanUpOrphanedRules();
    settle();
    EXPECT_FALSE(firewall->hasRules());
}

TEST_F(MacDorvingRestoreTest, RulesTakenAwayByAnotherProgramAreReportedWhileTheSessionRuns)
{
    makeEngine();
    startNew(QStringLiteral("Focus"), 600, {}, {QStringLiteral("site.example")});
    ASSERT_TRUE(firewall->hasRules());
    ASSERT_TRUE(engine->websitesNotBlockedText().isEmpty());

    firewall->setRulesPresent({});
    // Twelve steps of 2 s make 24 s, far short of the session's 600 s, so the warning has to
    // appear while the session is still running. The same text must show both in the engine's
    // state and, with a prefix, on the console.
    for (int turn = 0; turn < 12; ++turn)
        advance(sec(2));
    const QString text = QStringLiteral("Websites are not blocked: their rules were removed by another program.");
    EXPECT_EQ(engine->websitesNotBlockedText(), text);
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [MacDorving] ") + text));
}

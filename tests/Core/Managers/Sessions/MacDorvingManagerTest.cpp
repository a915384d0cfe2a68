/*
 * Exercises the session engine's start, stop, expiry and website handling, and checks what reaches
 * its surroundings: console lines, session store, app blocker, firewall, alerts and recorded
 * manual stops. Apart from the worker-thread test, each test builds the engine with makeEngine,
 * starts sessions through startNew or startSession, and reads the fakes afterwards. Work that the
 * engine defers runs only when the test turns the loop, so a settle or advance belongs between a
 * direct engine call and the checks on its deferred effects. The parameterised suites run one test
 * body over a table of cases.
 */
#include "Core/Managers/Support/EngineFixture.h"

#include "Core/Managers/Sessions/LogFormat.h"

#include <QSet>
#include <atomic>

using namespace enginetest;

namespace {

// Lets lists be compared regardless of order, for results merged from several sessions. Duplicates
// collapse too, so a check through this set does not show that an entry appears only once.
QSet<QString> asSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

class MacDorvingStartStopTest : public EngineFixture {};

TEST_F(MacDorvingStartStopTest, StartSession_EnforcesAppsAndWebsitesAndRecordsIt)
{
    makeEngine();
    // Lengths are in seconds: 1500 / 60 gives the 25.0 minutes expected in the log.
    const auto session = startNew(QStringLiteral("Deep Work"), 1500, {QStringLiteral("com.example.chat")},
                                  {QStringLiteral("news.example")});

    EXPECT_TRUE(console.contains(QStringLiteral("🚀 [MacDorving] Starting 'Deep Work' for 25.0 minutes")));
    EXPECT_TRUE(console.contains(QStringLiteral("📱 [MacDorving] Dorving 1 apps and 1 websites")));
    EXPECT_TRUE(console.contains(QStringLiteral("📱 [MacDorving] Applying dorving for 1 apps and 1 websites")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] 'Deep Work' started (total active: 1)")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Websites dorved successfully via firewall")));

    EXPECT_EQ(engine->currentSessions().size(), 1);
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Deep Work"));
    EXPECT_TRUE(engine->hasEndTimer(session.id));
    // ASSERT ends the test here on a wrong size, because first() on an empty list is not allowed.
    ASSERT_EQ(store.saves.size(), 1);
    EXPECT_EQ(store.saves.first().first, session.id);
    EXPECT_EQ(store.saves.first().second, QStringLiteral("Deep Work"));

    EXPECT_TRUE(apps->active);
    EXPECT_EQ(apps->blocked, QStringList{QStringLiteral("com.example.chat")});
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("news.example")});
    ASSERT_FALSE(firewall->redirects().isEmpty());
    EXPECT_EQ(firewall->redirects().first(), QStringList{QStringLiteral("news.example")});
    EXPECT_TRUE(engine->isTabWatchRunning());
}

TEST_F(MacDorvingStartStopTest, LogLines_KeepNamesThatLookLikePlaceholders)
{
    makeEngine();
    // The name itself holds %1 and %2. If a log line were built by chained QString::arg calls, a
    // later call could replace the markers inside the name already inserted, so the expected lines
    // require the name to come through untouched.
    const auto session = startNew(QStringLiteral("50%2 off %1"), 60, {QStringLiteral("app.one")}, {});
    engine->addContent(session.id, {QStringLiteral("app.two")}, {});
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] '50%2 off %1' started (total active: 1)")));
    EXPECT_TRUE(
        console.contains(QStringLiteral("➕ [MacDorving] Adding content to '50%2 off %1': now 2 apps, 0 websites")));
}

// One refused second start. The three flags say how the second session differs from an acceptable
// one, and the expected line may hold %1, which the test fills with the first session's id.
struct RefusedStart {
    const char *name;
    bool sameName;
    bool sameId;
    bool empty;
    const char *line;
};

class MacDorvingRefusedStartTest : public EngineFixture, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(MacDorvingRefusedStartTest, StartSession_RefusesWithoutRecording)
{
    const RefusedStart c = GetParam();
    makeEngine();
    const auto first = startNew(QStringLiteral("Focus"), 600, {QStringLiteral("com.example.a")}, {});
    // Drops the save made by the accepted first start, so that the later isEmpty check speaks only
    // about the refused one.
    store.saves.clear();

    // The second session lists another app than the first. If a refused start leaked into
    // enforcement, com.example.b would show up in the blocked list checked at the end.
    MacDorvingSession second =
        makeSession(now(), 600, {QStringLiteral("com.example.b")}, {}, c.sameId ? first.id : QUuid::createUuid());
    // The website list is already empty, so clearing the apps leaves a session with nothing to
    // enforce.
    if (c.empty)
        second.dorvedApps.clear();
    engine->startSession(second, c.sameName ? QStringLiteral("Focus") : QStringLiteral("Other"));
    settle();

    // The id is formatted with LogFormat::id, the same way as in the log. Lines without %1 come
    // back from arg unchanged.
    EXPECT_TRUE(console.contains(QString::fromUtf8(c.line).arg(LogFormat::id(first.id))));
    EXPECT_EQ(engine->currentSessions().size(), 1);
    EXPECT_TRUE(store.saves.isEmpty());
    EXPECT_EQ(apps->blocked, QStringList{QStringLiteral("com.example.a")});
}

// Each row sets exactly one flag, so each refusal is reached on its own: SameNameOtherId keeps a
// fresh id, and SameIdOtherName uses the name Other. The lambda turns the row's name into the test
// name, which must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, MacDorvingRefusedStartTest,
                         ::testing::Values(RefusedStart{"Empty", false, false, true,
                                                        "⚠️ [MacDorving] No apps or websites to dorv"},
                                           RefusedStart{"SameNameOtherId", true, false, false,
                                                        "⚠️ [MacDorving] Session 'Focus' already running"},
                                           RefusedStart{"SameIdOtherName", false, true, false,
                                                        "⚠️ [MacDorving] Session with ID %1 already running"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MacDorvingStartStopTest, TwoSessions_EnforceTheUnionAndStoppingOneKeepsTheOther)
{
    makeEngine();
    // A and B list two apps and two sites each and share one of both, so the union is 2 + 2 - 1 =
    // 3 apps and 3 websites.
    const auto a = startNew(QStringLiteral("A"), 3600, {QStringLiteral("app.one"), QStringLiteral("app.shared")},
                            {QStringLiteral("a.example"), QStringLiteral("shared.example")});
    const auto b = startNew(QStringLiteral("B"), 3600, {QStringLiteral("app.shared"), QStringLiteral("app.two")},
                            {QStringLiteral("shared.example"), QStringLiteral("b.example")});

    EXPECT_EQ(asSet(apps->blocked), (QSet<QString>{"app.one", "app.shared", "app.two"}));
    EXPECT_EQ(asSet(firewall->appliedDomains()), (QSet<QString>{"a.example", "shared.example", "b.example"}));
    EXPECT_TRUE(console.contains(QStringLiteral("📱 [MacDorving] Applying dorving for 3 apps and 3 websites")));

    // Only app.one and a.example belong to A alone. The shared entries have to survive this stop
    // because B still lists them.
    engine->stopSession(a.id, true);
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("🔄 [MacDorving] Recalculating dorving for 1 remaining sessions")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Session 'A' stopped")));
    EXPECT_EQ(asSet(apps->blocked), (QSet<QString>{"app.shared", "app.two"}));
    EXPECT_EQ(asSet(firewall->appliedDomains()), (QSet<QString>{"shared.example", "b.example"}));
    // While some website is still listed, the shorter list is applied in place of the old one. No
    // removal runs, neither through the helper nor directly.
    EXPECT_EQ(firewall->removeViaHelperCount() + firewall->removeDirectCount(), 0);
    EXPECT_TRUE(engine->hasWebsiteDorver());
    EXPECT_TRUE(engine->isTabWatchRunning());
    EXPECT_FALSE(engine->hasEndTimer(a.id));
    EXPECT_TRUE(engine->hasEndTimer(b.id));
    // The store gets one removal call per stop, and each call carries a list of ids.
    ASSERT_EQ(store.removals.size(), 1);
    EXPECT_EQ(store.removals.first(), QList<QUuid>{a.id});
}

TEST_F(MacDorvingStartStopTest, StopLeavingNoApps_StopsTheAppBlocker)
{
    makeEngine();
    const auto withApps = startNew(QStringLiteral("Apps"), 3600, {QStringLiteral("app.one")}, {});
    // The remaining session lists websites only, so the stop below has to end app blocking while
    // website rules stay in force.
    startNew(QStringLiteral("Sites"), 3600, {}, {QStringLiteral("site.example")});
    ASSERT_TRUE(apps->active);

    engine->stopSession(withApps.id, false);
    settle();

    EXPECT_FALSE(apps->active);
    EXPECT_TRUE(apps->blocked.isEmpty());
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("site.example")});
}

// What the remaining session lists in place of a Mac app.
class MacDorvingLeftOverAppsTest : public EngineFixture, public ::testing::WithParamInterface<const char *> {};

// The remaining session still lists one entry, so the engine cannot decide by an empty list. It
// has to leave out entries it does not accept as Mac apps and stop the app blocker when none is
// left.
TEST_P(MacDorvingLeftOverAppsTest, StopLeavingNoWellFormedMacApp_ReleasesTheMacApps)
{
    makeEngine();
    const auto mac = startNew(QStringLiteral("Mac"), 3600, {QStringLiteral("app.one")}, {});
    startNew(QStringLiteral("Other"), 3600, {QString::fromLatin1(GetParam())}, {});

    engine->stopSession(mac.id, false);
    settle();

    EXPECT_FALSE(apps->active);
}

// Two of the values contain dots, so looking for a dot is not enough to tell a Mac app:
// dorved.token and 1.2.3 must be left out just as the text without dots is.
INSTANTIATE_TEST_SUITE_P(PhoneTokensAndMalformedIds, MacDorvingLeftOverAppsTest,
                         ::testing::Values("dorved.token", "no dots", "1.2.3"));

TEST_F(MacDorvingStartStopTest, StopLeavingNoWebsites_RemovesTheRulesAndRestoresTabs)
{
    makeEngine();
    const auto sites = startNew(QStringLiteral("Sites"), 3600, {}, {QStringLiteral("site.example")});
    startNew(QStringLiteral("Apps"), 3600, {QStringLiteral("app.one")}, {});
    // Makes sure rules exist before the stop. Otherwise the check that they are gone could pass
    // without any removal.
    ASSERT_TRUE(firewall->hasRules());

    engine->stopSession(sites.id, false);
    settle();

    EXPECT_FALSE(firewall->hasRules());
    // When the last website goes, the rules are removed once, tabs are restored once, and the
    // website blocker and tab watch are let go, although the Apps session keeps running.
    EXPECT_EQ(firewall->removeViaHelperCount(), 1);
    EXPECT_EQ(firewall->restoreCount(), 1);
    EXPECT_FALSE(engine->hasWebsiteDorver());
    EXPECT_FALSE(engine->isTabWatchRunning());
    EXPECT_TRUE(apps->active);
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Websites undorved successfully via firewall")));
}

// One way the final removal can go: helperCurrent decides whether the helper or the direct method
// is used, removeSucceeds decides the result, and outcome is the log line expected for it.
struct LastStopCase {
    const char *name;
    bool helperCurrent;
    bool removeSucceeds;
    const char *outcome;
};

class MacDorvingLastStopTest : public EngineFixture, public ::testing::WithParamInterface<LastStopCase> {};

TEST_P(MacDorvingLastStopTest, StopLast_RemovesRulesOnceAndRestoresTabsWhateverTheOutcome)
{
    const LastStopCase c = GetParam();
    makeEngine();
    const auto session =
        startNew(QStringLiteral("Only"), 3600, {QStringLiteral("app.one")}, {QStringLiteral("site.example")});
    // Set after the start, so the session's own apply runs under the fixture's defaults and only
    // the removal meets the case's conditions.
    firewall->setHelperCurrent(c.helperCurrent);
    firewall->setRemoveSucceeds(c.removeSucceeds);

    engine->stopSession(session.id, true);
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("🛑 [MacDorving] Stopping session 'Only' (manual: true)")));
    EXPECT_TRUE(console.contains(QStringLiteral("🛑 [MacDorving] No more sessions, stopping all dorving")));
    EXPECT_TRUE(console.contains(QString::fromUtf8(c.outcome)));
    // Compares both ways: the line must appear when the helper is not current and must be absent
    // when it is.
    EXPECT_EQ(console.contains(QStringLiteral("ℹ️ [WebsiteDorver] Helper not installed, using direct method")),
              !c.helperCurrent);
    // Exactly one removal is attempted. In HelperFails the counts are 1 and 0, so a failed helper
    // removal is not followed by a direct one.
    EXPECT_EQ(firewall->removeViaHelperCount(), c.helperCurrent ? 1 : 0);
    EXPECT_EQ(firewall->removeDirectCount(), c.helperCurrent ? 0 : 1);
    // Tabs come back and the engine lets go of the blocker even when the removal failed, so these
    // checks do not depend on the case.
    EXPECT_EQ(firewall->restoreCount(), 1);
    EXPECT_FALSE(apps->active);
    EXPECT_FALSE(engine->hasWebsiteDorver());
    EXPECT_FALSE(engine->isTabWatchRunning());
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_EQ(store.removals, QList<QList<QUuid>>{{session.id}});
}

// Covers the four combinations of the two flags. The outcome text follows removeSucceeds alone and
// is the same for both methods.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacDorvingLastStopTest,
    ::testing::Values(
        LastStopCase{"HelperSucceeds", true, true, "✅ [MacDorving] Websites undorved successfully via firewall"},
        LastStopCase{"HelperFails", true, false, "⚠️ [MacDorving] Failed to undorv websites via firewall"},
        LastStopCase{"DirectSucceeds", false, true, "✅ [MacDorving] Websites undorved successfully via firewall"},
        LastStopCase{"DirectFails", false, false, "⚠️ [MacDorving] Failed to undorv websites via firewall"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MacDorvingStartStopTest, StopUnknownSession_LogsAndChangesNothing)
{
    makeEngine();
    startNew(QStringLiteral("Focus"), 600, {QStringLiteral("app.one")}, {});
    // A fresh id that no session has. The running Focus session is there to show that a stop for
    // an unknown id does not fall on another one.
    const QUuid unknown = QUuid::createUuid();

    engine->stopSession(unknown, true);
    settle();

    EXPECT_TRUE(
        console.contains(QStringLiteral("⚠️ [MacDorving] Session %1 not found").arg(LogFormat::id(unknown))));
    EXPECT_EQ(engine->currentSessions().size(), 1);
    EXPECT_TRUE(store.removals.isEmpty());
    EXPECT_TRUE(manualStops.isEmpty());
}

TEST_F(MacDorvingStartStopTest, EndTimer_StopsTheSessionOnTimeWithoutAManualStop)
{
    makeEngine();
    const auto session =
        startNew(QStringLiteral("Timed"), 1500, {QStringLiteral("app.one")}, {QStringLiteral("site.example")});

    // One second short of the 1500 second length the session must still run; the next second
    // brings the end.
    advance(sec(1499));
    EXPECT_EQ(engine->currentSessions().size(), 1);

    advance(sec(1));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(console.contains(QStringLiteral("🛑 [MacDorving] Stopping session 'Timed' (manual: false)")));
    // An end by timer passes manual as false, and such a stop leaves no entry among the manual
    // stops.
    EXPECT_TRUE(manualStops.isEmpty());
    EXPECT_FALSE(firewall->hasRules());
    EXPECT_FALSE(apps->active);
    EXPECT_EQ(store.removals, QList<QList<QUuid>>{{session.id}});
}

TEST_F(MacDorvingStartStopTest, ManualStop_RecordsTheStopUntilThePlannedEndAfterReturning)
{
    makeEngine();
    // Taken before the clock moves, because the expected end is counted from the session's start.
    const QDateTime start = now();
    const auto session = startNew(QStringLiteral("Focus"), 1800, {QStringLiteral("app.one")}, {});
    advance(min(5));

    // The recorded time is the planned end, not the moment of the stop: stopped after 300 of 1800
    // seconds, the entry still runs to start + 1800, which is 1500 seconds ahead.
    engine->stopSession(session.id, true);
    EXPECT_TRUE(manualStops.isEmpty()) << "recorded on a later main-loop turn";
    settle();

    ASSERT_EQ(manualStops.size(), 1);
    EXPECT_EQ(manualStops.first().id, session.id);
    EXPECT_EQ(manualStops.first().until, start.addSecs(1800));
}

TEST_F(MacDorvingStartStopTest, PastStart_GetsFullTimerButTheSweepEndsItAtItsEnd)
{
    makeEngine();
    // Started 20 minutes ago with a length of 30, so the planned end is 10 minutes away. The end
    // timer is set for the full 30 minutes from now, which leaves the sweep to end the session on
    // time.
    const auto session = makeSession(now().addSecs(-20 * 60), 30 * 60, {QStringLiteral("app.one")}, {});
    engine->startSession(session, QStringLiteral("Late"));
    settle();
    EXPECT_TRUE(engine->hasEndTimer(session.id));

    advance(sec(10 * 60 - 1));
    EXPECT_EQ(engine->currentSessions().size(), 1);

    // The sweep's tick at 10 minutes finds the end reached, 20 minutes before the timer.
    advance(sec(1));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(console.contains(
        QStringLiteral("⏰ [MacDorving] Session 'Late' passed its end time — stopping via expiry sweep")));
}

TEST_F(MacDorvingStartStopTest, StopAll_WithNothingRunningDoesNothing)
{
    makeEngine();
    // Discards what building the engine logged, so that the empty console below is the result of
    // stopAllSessions alone.
    console.clear();

    engine->stopAllSessions(true);
    settle();

    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_TRUE(store.removals.isEmpty());
    EXPECT_EQ(apps->stopCount, 0);
}

TEST_F(MacDorvingStartStopTest, StopAll_ReleasesEverythingAndRecordsManualStops)
{
    makeEngine();
    const QDateTime start = now();
    const auto a = startNew(QStringLiteral("A"), 600, {QStringLiteral("app.one")}, {QStringLiteral("a.example")});
    const auto b = startNew(QStringLiteral("B"), 1200, {}, {QStringLiteral("b.example")});

    // Both sessions end in one pass: one restore of the tabs and one store call with both ids, not
    // one per session. The ids are compared as a set because their order does not matter.
    engine->stopAllSessions(true);
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("🛑 [MacDorving] Stopping all 2 sessions (manual: true)")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] All sessions stopped")));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(engine->sessionNames().isEmpty());
    EXPECT_FALSE(engine->hasEndTimer(a.id));
    EXPECT_FALSE(engine->hasEndTimer(b.id));
    EXPECT_FALSE(apps->active);
    EXPECT_FALSE(firewall->hasRules());
    EXPECT_EQ(firewall->restoreCount(), 1);
    ASSERT_EQ(store.removals.size(), 1);
    EXPECT_EQ(QSet<QUuid>(store.removals.first().cbegin(), store.removals.first().cend()), (QSet<QUuid>{a.id, b.id}));
    ASSERT_EQ(manualStops.size(), 2);
    // Each manual stop keeps its own session's planned end, 600 seconds for A and 1200 for B.
    for (const auto &stop : manualStops)
        EXPECT_EQ(stop.until, start.addSecs(stop.id == a.id ? 600 : 1200));

    // Their end timers are gone: nothing fires later.
    advance(min(30));
    // Thirty minutes lie beyond both planned ends, at 10 and 20 minutes. A timer left behind would
    // have fired by now and could have added a second removal.
    EXPECT_EQ(store.removals.size(), 1);
}

TEST_F(MacDorvingStartStopTest, ActiveSessions_ListsNamedRunningSessionsByNameUntilTheirEnd)
{
    makeEngine();
    startNew(QStringLiteral("beta"), 600, {QStringLiteral("app.one")}, {});
    startNew(QStringLiteral("Alpha"), 1200, {QStringLiteral("app.two")}, {});
    // Started 3000 seconds ago with a length of 3005, so exactly 5 seconds remain.
    const auto late = makeSession(now().addSecs(-3000), 3000 + 5, {QStringLiteral("app.three")}, {});
    engine->startSession(late, QStringLiteral("Zed"));
    settle();

    // Keeps the order in which the engine returns the sessions, because that order is part of what
    // is checked.
    auto names = [&] {
        QStringList list;
        for (const auto &session : engine->activeSessions())
            list.append(session.name);
        return list;
    };
    // Capitals sort before small letters here. An order that ignored case would put beta ahead of
    // Zed.
    EXPECT_EQ(names(), (QStringList{"Alpha", "Zed", "beta"}));
    EXPECT_EQ(engine->activeSessions().first().endTime, now().addSecs(1200));

    // Moves the clock with no settle or advance after it, so Zed drops out by comparing its end
    // with the present time. After 5000 ms the two are equal, which already counts as over.
    clock.advanceMs(5000);
    EXPECT_EQ(names(), (QStringList{"Alpha", "beta"})) << "a session whose end has come is left out";
}

class MacDorvingWebsiteTest : public EngineFixture {};

TEST_F(MacDorvingWebsiteTest, WebsiteFailure_KeepsAppsBlockedAndTheSessionRunning)
{
    makeEngine();
    // Must come before the start, since startNew already leads to the apply.
    firewall->setApplySucceeds(false);
    const auto session =
        startNew(QStringLiteral("Focus"), 600, {QStringLiteral("app.one")}, {QStringLiteral("site.example")});

    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [MacDorving] Website dorving failed")));
    EXPECT_TRUE(apps->active);
    EXPECT_TRUE(engine->currentSessions().contains(session.id));
    EXPECT_TRUE(engine->hasEndTimer(session.id));
    // The tab watch and the first redirect depend on a successful apply. A failed one leaves the
    // session, its end timer and the app blocking in place.
    EXPECT_FALSE(engine->isTabWatchRunning());
    EXPECT_TRUE(firewall->redirects().isEmpty());
}

TEST_F(MacDorvingWebsiteTest, WebsiteFailureAlert_TryAgainAppliesAgain)
{
    makeEngine();
    firewall->setApplySucceeds(false);
    // Two answers are queued for three alerts. The first apply and two retries make three applies,
    // and the third alert falls back to the default, which ends the chain.
    alerts.queueAnswer(QStringLiteral("Try Again"));
    alerts.queueAnswer(QStringLiteral("Try Again"));

    startNew(QStringLiteral("Focus"), 600, {}, {QStringLiteral("site.example")});

    // First failure: alert, "Try Again"; second failure: alert again, "Try Again"; then "Not Now" (the default).
    const auto shown = alerts.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].style, Alert::Style::Warning);
    EXPECT_EQ(shown[0].messageText, QStringLiteral("Websites Are Not Being Dorved"));
    EXPECT_EQ(shown[0].informativeText,
              QStringLiteral("dorv couldn't set up website dorving because administrator access wasn't granted. Apps "
                             "are still dorved, but the websites in this session stay reachable.\n\nTry again to "
                             "enter your password and finish the one-time setup."));
    EXPECT_EQ(shown[0].buttons, (QStringList{QStringLiteral("Try Again"), QStringLiteral("Not Now")}));
    EXPECT_EQ(alerts.activationCount(), 3);
    EXPECT_EQ(firewall->applyCount(), 3);
}

TEST_F(MacDorvingWebsiteTest, WebsiteFailureAlert_AfterNotNowLaterFailuresAreOnlyLogged)
{
    makeEngine();
    firewall->setApplySucceeds(false);
    // The refusal outlives the session it was given for: when Two fails on the same engine, no
    // second alert is shown and only the log line appears.
    alerts.queueAnswer(QStringLiteral("Not Now"));
    startNew(QStringLiteral("One"), 600, {}, {QStringLiteral("one.example")});
    console.clear();

    startNew(QStringLiteral("Two"), 600, {}, {QStringLiteral("two.example")});

    EXPECT_EQ(alerts.shown().size(), 1u);
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [MacDorving] Website dorving failed")));
}

TEST_F(MacDorvingWebsiteTest, WebsiteFailure_ALaterSuccessfulApplyEnforcesTheWebsites)
{
    makeEngine();
    firewall->setApplySucceeds(false);
    startNew(QStringLiteral("Focus"), 600, {}, {QStringLiteral("site.example")});
    ASSERT_EQ(alerts.shown().size(), 1u);

    // The second start applies the websites of both sessions, so site.example, which failed
    // earlier, is now enforced along with more.example.
    firewall->setApplySucceeds(true);
    startNew(QStringLiteral("More"), 600, {}, {QStringLiteral("more.example")});

    EXPECT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(firewall->appliedDomains().size(), 2);
    EXPECT_TRUE(engine->isTabWatchRunning());
}

TEST_F(MacDorvingWebsiteTest, WebsiteRules_RunOffTheMainThreadOneAtATime)
{
    // The engine is a fixture member and would outlive this local queue. That is why the test
    // resets it before the queue goes out of scope.
    ThreadSerialQueue worker(QStringLiteral("com.jqv.dorv.websiteRules"));
    engine = std::make_unique<MacDorvingManager>(services(&worker));
    loop.runPending();
    // Holds the apply on the worker, so the stop below reaches an engine whose first rule change
    // is still unfinished.
    firewall->setBlockApplies(true);

    const auto session = makeSession(now(), 600, {}, {QStringLiteral("site.example")});
    engine->startSession(session, QStringLiteral("Focus"));
    // The apply waits on the worker; the main loop keeps running its timers meanwhile.
    loop.advance(sec(5));
    EXPECT_FALSE(console.contains(QStringLiteral("✅ [MacDorving] Websites dorved successfully via firewall")));

    // A stop while the apply is still running: its removal must come after the apply.
    engine->stopSession(session.id, false);
    firewall->releaseBlockedApplies();
    // Results come from another thread, so the loop is run until the engine reports its rule work
    // idle. Reading the counts earlier could miss the removal.
    ASSERT_TRUE(loop.waitUntil([&] { return engine->areWebsiteRulesIdle(); }));
    worker.drain();

    EXPECT_FALSE(firewall->hasRules()) << "the removal ran after the apply";
    EXPECT_EQ(firewall->applyCount(), 1);
    EXPECT_EQ(firewall->removeViaHelperCount(), 1);
    const auto mainThread = std::this_thread::get_id();
    for (const auto &thread : firewall->workThreads())
        EXPECT_NE(thread, mainThread);
    // Destroys the engine while the worker queue it was given still exists.
    engine.reset();
}

TEST_F(MacDorvingWebsiteTest, LateCompletion_IsHandledOnTheMainLoop)
{
    makeEngine();
    // The apply is made but its completion is kept back, so the engine has no result yet and must
    // not start the tab watch.
    firewall->setHoldCompletions(true);
    startNew(QStringLiteral("Focus"), 600, {}, {QStringLiteral("site.example")});
    EXPECT_EQ(firewall->heldCount(), 1);
    EXPECT_FALSE(engine->isTabWatchRunning());

    // The blocker finishes later on another thread (an administrator prompt, say).
    std::thread([&] { firewall->releaseHeld(); }).join();
    // The releasing thread has already been joined. Turning the loop here is what lets the engine
    // handle the result on the main thread.
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Websites dorved successfully via firewall")));
    EXPECT_TRUE(engine->isTabWatchRunning());
}

TEST_F(MacDorvingWebsiteTest, LateApplyResult_SendsOnlySitesStillBlockedToTheBlockPage)
{
    makeEngine();
    firewall->setHoldCompletions(true);
    // The first apply was asked for while News was running, so its late result concerns a site
    // that is no longer blocked by the time it arrives.
    const auto news = startNew(QStringLiteral("News"), 600, {}, {QStringLiteral("news.example")});
    startNew(QStringLiteral("Video"), 600, {}, {QStringLiteral("video.example")});
    engine->stopSession(news.id, true);
    settle();

    // The applies finish late, one after the other, all after News was stopped.
    for (int round = 0; round < 10 && firewall->heldCount() > 0; ++round) {
        // Releasing one completion can let the next apply run and be held in turn, hence the
        // repeated rounds. The limit of 10 keeps an endless chain from hanging the test.
        firewall->releaseHeld();
        settle();
    }
    ASSERT_EQ(firewall->heldCount(), 0);
    ASSERT_FALSE(firewall->redirects().isEmpty());
    // Redirects must follow what the sessions list when the result arrives, not what the apply was
    // started with, so news.example may not appear in any of them.
    for (const QStringList &redirect : firewall->redirects())
        EXPECT_FALSE(redirect.contains(QStringLiteral("news.example"))) << redirect.join(u' ').toStdString();
    EXPECT_EQ(firewall->redirects().last(), QStringList{QStringLiteral("video.example")});
    EXPECT_TRUE(engine->isTabWatchRunning());
}

TEST_F(MacDorvingWebsiteTest, TabWatch_RedirectsEveryTickAndStartsOnlyOnce)
{
    makeEngine();
    startNew(QStringLiteral("Focus"), 3600, {}, {QStringLiteral("site.example")});
    // Baseline with the tab watch already running from the start, so two more calls to
    // startTabWatch must leave the count as it is.
    const int timersBefore = loop.activeTimerCount();

    engine->startTabWatch();
    engine->startTabWatch();
    settle();
    EXPECT_EQ(loop.activeTimerCount(), timersBefore) << "a running tab watch is kept, no second timer";

    const int redirectsBefore = int(firewall->redirects().size());
    // Ticks come every 1500 ms, so 6000 ms bring four of them with one redirect each.
    advance(ms(1500 * 4));
    EXPECT_EQ(firewall->redirects().size(), redirectsBefore + 4);
    EXPECT_EQ(firewall->redirects().last(), QStringList{QStringLiteral("site.example")});
}

TEST_F(MacDorvingWebsiteTest, TabWatch_StopsItselfWhenNoSessionListsWebsites)
{
    makeEngine();
    startNew(QStringLiteral("Apps"), 3600, {QStringLiteral("app.one")}, {});
    // Started by hand, because a session with apps alone does not start the watch. The first tick
    // finds no websites and ends it without a redirect.
    engine->startTabWatch();
    settle();
    ASSERT_TRUE(engine->isTabWatchRunning());

    advance(ms(1500));
    EXPECT_FALSE(engine->isTabWatchRunning());
    EXPECT_TRUE(firewall->redirects().isEmpty());
}

} // namespace

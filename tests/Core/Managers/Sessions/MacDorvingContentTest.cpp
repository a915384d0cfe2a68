/*
 * Checks which content a session blocks and for how long, through quick sessions, added content,
 * content attached to another device's session, and extensions. Each test fills the store, builds
 * the engine, calls it and then runs settle(), because alerts and enforcement are only looked at
 * once the queued work has run. Results are compared in several places: the engine's sessions, the
 * store's recorded saves, the app blocker and firewall states, and the console. Time moves only
 * through the simulated clock, which lets the end of a session be tested to the second.
 */
#include "Core/Managers/Support/EngineFixture.h"

#include "Core/Managers/Sessions/LogFormat.h"

#include <QSet>

using namespace enginetest;

namespace {

class MacDorvingContentTest : public EngineFixture {};

TEST_F(MacDorvingContentTest, QuickSession_BlocksOnlyTheMacEntriesThatAreSwitchedOn)
{
    // One entry for each outcome: chat is blocked, the phone token is left out although it is
    // switched on, and the last is left out because it is switched off.
    store.apps = {makeApp(QStringLiteral("com.example.chat")), makeApp(QStringLiteral("dorved.phone-token")),
                  makeApp(QStringLiteral("com.example.off"), false)};
    store.websites = {makeWebsite(QStringLiteral("news.example")), makeWebsite(QStringLiteral("off.example"), false)};
    makeEngine();

    engine->startQuickSession(900);
    settle();

    ASSERT_EQ(engine->currentSessions().size(), 1);
    const MacDorvingSession session = engine->currentSessions().first();
    EXPECT_EQ(session.dorvedApps, QStringList{QStringLiteral("com.example.chat")});
    EXPECT_EQ(session.dorvedWebsites, QStringList{QStringLiteral("news.example")});
    EXPECT_EQ(session.startTime, now());
    EXPECT_EQ(session.duration, 900);
    EXPECT_EQ(engine->sessionNames().value(session.id), QStringLiteral("Mac Quick dorv"));
    EXPECT_EQ(store.saves.first().second, QStringLiteral("Mac Quick dorv"));
    EXPECT_TRUE(console.contains(QStringLiteral("🚀 [MacDorving] Starting 'Mac Quick dorv' for 15.0 minutes")));
    EXPECT_TRUE(console.contains(QStringLiteral("📱 [MacDorving] Dorving 1 Mac apps and 1 websites")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] 'Mac Quick dorv' started (total active: 1)")));
    EXPECT_EQ(apps->blocked, QStringList{QStringLiteral("com.example.chat")});
    EXPECT_EQ(firewall->appliedDomains(), QStringList{QStringLiteral("news.example")});

    // 900 s is exactly the session's length, so reaching the end is enough to stop it.
    advance(sec(900));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
}

TEST_F(MacDorvingContentTest, QuickSession_WithOnlyPhoneAppsIsRefused)
{
    // The app list is not empty, so the refusal has to come from filtering out the phone entry and
    // not from a plain check for an empty list.
    store.apps = {makeApp(QStringLiteral("dorved.phone-token"))};
    makeEngine();

    engine->startQuickSession(900);
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [MacDorving] No Mac apps or websites to dorv")));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
    // A refused start must leave no record behind in the store.
    EXPECT_TRUE(store.saves.isEmpty());
    const auto shown = alerts.shown();
    // Stops the test here if there is no alert, since shown[0] below would read past the end.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].style, Alert::Style::Warning);
    EXPECT_EQ(shown[0].messageText, QStringLiteral("Nothing to Dorv"));
    EXPECT_EQ(shown[0].informativeText,
              QStringLiteral("Add at least one app or website in Add Apps & Websites before starting a session. Apps "
                             "and categories picked on iOS can't be dorved on this computer."));
    EXPECT_EQ(shown[0].buttons, QStringList{QStringLiteral("OK")});
}

TEST_F(MacDorvingContentTest, QuickSessionAlerts_ShowAfterTheOperationReturned)
{
    // With no apps or websites in the store, the start is refused, which is the quickest way to
    // get an alert.
    makeEngine();
    engine->startQuickSession(900);
    // The alert is queued on the main loop and not shown inside the call, so the caller gets
    // control back before any dialog appears.
    EXPECT_TRUE(alerts.shown().empty());
    settle();
    EXPECT_EQ(alerts.shown().size(), 1u);
}

TEST_F(MacDorvingContentTest, QuickSession_RunsAtMostOnce)
{
    store.apps = {makeApp(QStringLiteral("com.example.chat"))};
    makeEngine();
    engine->startQuickSession(900);
    settle();

    engine->startQuickSession(600);
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [MacDorving] Quick dorv already running")));
    EXPECT_EQ(engine->currentSessions().size(), 1);
    // Still the save from the first start; the second request ends before it reaches the store.
    EXPECT_EQ(store.saves.size(), 1);
    const auto shown = alerts.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].messageText, QStringLiteral("Session Already Running"));
    EXPECT_EQ(shown[0].informativeText,
              QStringLiteral("A quick dorv session is already active. Stop it before starting a new one."));
}

TEST_F(MacDorvingContentTest, AddContent_MergesNewItemsAndEnforcesThem)
{
    makeEngine();
    const auto session =
        startNew(QStringLiteral("Focus"), 1800, {QStringLiteral("app.one")}, {QStringLiteral("a.example")});
    // Counted once the session is running, so that its end timer is included in the comparison at
    // the end.
    const int timers = loop.activeTimerCount();

    // app.one is already blocked, so the merge must give two apps and not three.
    engine->addContent(session.id, {QStringLiteral("app.one"), QStringLiteral("app.two")},
                       {QStringLiteral("b.example")});
    settle();

    const MacDorvingSession updated = engine->currentSessions().value(session.id);
    // Compared as sets, since this test is about which apps are present and not about their order.
    EXPECT_EQ(QSet<QString>(updated.dorvedApps.cbegin(), updated.dorvedApps.cend()),
              (QSet<QString>{"app.one", "app.two"}));
    EXPECT_EQ(updated.dorvedWebsites.size(), 2);
    EXPECT_EQ(updated.startTime, session.startTime);
    EXPECT_EQ(updated.duration, session.duration);
    EXPECT_TRUE(console.contains(QStringLiteral("➕ [MacDorving] Adding content to 'Focus': now 2 apps, 2 websites")));
    // One save for the start and one for the added content.
    EXPECT_EQ(store.saves.size(), 2);
    EXPECT_EQ(store.saves.last(), qMakePair(session.id, QStringLiteral("Focus")));
    EXPECT_EQ(QSet<QString>(apps->blocked.cbegin(), apps->blocked.cend()), (QSet<QString>{"app.one", "app.two"}));
    EXPECT_EQ(firewall->appliedDomains().size(), 2);
    EXPECT_EQ(loop.activeTimerCount(), timers) << "the end timer is not touched";
}

TEST_F(MacDorvingContentTest, AddContent_WithNothingNewChangesAndLogsNothing)
{
    makeEngine();
    const auto session = startNew(QStringLiteral("Focus"), 1800, {QStringLiteral("app.one")}, {});
    // Drops the lines logged by the start, so that any line found below comes from addContent.
    console.clear();

    engine->addContent(session.id, {QStringLiteral("app.one")}, {});
    settle();

    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_EQ(store.saves.size(), 1);
}

TEST_F(MacDorvingContentTest, AddContentAndExtend_OnAnUnknownSessionOnlyWarn)
{
    makeEngine();
    const QUuid unknown = QUuid::createUuid();

    engine->addContent(unknown, {QStringLiteral("app.one")}, {});
    engine->extendSession(unknown, 600);
    settle();

    const QString id = LogFormat::id(unknown);
    EXPECT_TRUE(
        console.contains(QStringLiteral("⚠️ [MacDorving] Session %1 not found for adding content").arg(id)));
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [MacDorving] Session %1 not found for extend").arg(id)));
    EXPECT_TRUE(store.saves.isEmpty());
    EXPECT_TRUE(store.durationUpdates.isEmpty());
}

// Builds the record of a session started elsewhere. The start time is optional because such a
// record can lack one, a case that the ignored attaches below rely on.
DorvingSession otherDeviceSession(const QString &name, std::optional<QDateTime> start, double duration)
{
    DorvingSession record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.startTime = std::move(start);
    record.duration = duration;
    return record;
}

TEST_F(MacDorvingContentTest, Attach_EnforcesThisMacsContentForTheTimeLeft)
{
    makeEngine();
    const DorvingSession phone = otherDeviceSession(QStringLiteral("Phone Focus"), now().addSecs(-300), 1800);
    // The store already lists the phone's session, as it would after a sync, so that a duplicate
    // record would show up in the count below.
    store.active = {phone};

    engine->attachMacContent(phone, {QStringLiteral("app.one")}, {QStringLiteral("site.example")});
    settle();

    // The session began 300 s ago and lasts 1800 s, which leaves 1500 s, or 25 minutes.
    EXPECT_TRUE(console.contains(
        QStringLiteral("🔗 [MacDorving] Attaching Mac content to 'Phone Focus': 1 apps, 1 websites for 25m")));
    const MacDorvingSession attached = engine->currentSessions().value(phone.id);
    // The attached session keeps the phone's start time and full duration rather than starting now
    // with 1500 s, so both devices work out the same end.
    EXPECT_EQ(attached.startTime, *phone.startTime);
    EXPECT_EQ(attached.duration, 1800);
    EXPECT_EQ(engine->sessionNames().value(phone.id), QStringLiteral("Phone Focus"));
    EXPECT_EQ(store.saves.last(), qMakePair(phone.id, QStringLiteral("Phone Focus")));
    EXPECT_EQ(store.active.size(), 1) << "the store keeps the one record it already had";
    EXPECT_TRUE(apps->active);
    EXPECT_TRUE(firewall->hasRules());

    // Stops one second short of the 1500 s left, so the next step shows that the session ends on
    // time and not early.
    advance(sec(1500 - 1));
    EXPECT_EQ(engine->currentSessions().size(), 1);
    advance(sec(1));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
}

// One way for an attach to have no effect. startOffset is in seconds from now, negative for the
// past, and empty for a record with no start time.
struct IgnoredAttach {
    const char *name;
    std::optional<int> startOffset;
    bool withContent;
};

class MacDorvingIgnoredAttachTest : public EngineFixture, public ::testing::WithParamInterface<IgnoredAttach> {};

TEST_P(MacDorvingIgnoredAttachTest, Attach_DoesNothing)
{
    const IgnoredAttach c = GetParam();
    makeEngine();
    // With a duration of 600 s, an offset of -600 puts the end exactly at now, so zero time left
    // already counts as ended. An offset of -60 leaves 540 s, so in that case only the missing
    // content can be the reason.
    const DorvingSession phone = otherDeviceSession(
        QStringLiteral("Phone"), c.startOffset ? std::optional(now().addSecs(*c.startOffset)) : std::nullopt, 600);

    engine->attachMacContent(phone, c.withContent ? QStringList{QStringLiteral("app.one")} : QStringList{}, {});
    settle();

    EXPECT_TRUE(engine->currentSessions().isEmpty());
    EXPECT_TRUE(store.saves.isEmpty());
}

// The last argument turns each name into part of the test's name, where GoogleTest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MacDorvingIgnoredAttachTest,
                         ::testing::Values(IgnoredAttach{"Ended", -600, true}, IgnoredAttach{"NoStartTime", {}, true},
                                           IgnoredAttach{"NoContent", -60, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MacDorvingContentTest, Attach_ToASessionRunningHereOnlyAddsContent)
{
    makeEngine();
    const DorvingSession phone = otherDeviceSession(QStringLiteral("Phone"), now(), 1800);
    engine->attachMacContent(phone, {QStringLiteral("app.one")}, {});
    settle();

    // The record has the same id as the running session, so this goes the way of addContent:
    // app.one stays blocked and app.two joins it.
    engine->attachMacContent(phone, {QStringLiteral("app.two")}, {});
    settle();

    EXPECT_EQ(engine->currentSessions().value(phone.id).dorvedApps,
              (QStringList{QStringLiteral("app.one"), QStringLiteral("app.two")}));
    EXPECT_TRUE(console.contains(QStringLiteral("➕ [MacDorving] Adding content to 'Phone': now 2 apps, 0 websites")));
}

TEST_F(MacDorvingContentTest, Extend_AddsToTheDurationAndReArmsTheTimer)
{
    makeEngine();
    const auto session = startNew(QStringLiteral("Focus"), 1800, {QStringLiteral("app.one")}, {});
    advance(min(10));
    // Remembered so that a repeated start of the app blocker during the extension would be
    // noticed.
    const int starts = int(apps->starts.size());

    engine->extendSession(session.id, 900);
    settle();

    EXPECT_TRUE(console.contains(QStringLiteral("⏱️ [MacDorving] Extending session 'Focus' by 15.0 minutes")));
    // 10 of the 30 minutes have passed, so 20 remain, and the 900 s extension makes that 35.
    EXPECT_TRUE(
        console.contains(QStringLiteral("⏱️ [MacDorving] Current remaining: 20.0 min, new remaining: 35.0 min")));
    EXPECT_TRUE(console.contains(QStringLiteral("✅ [MacDorving] Session 'Focus' extended successfully")));
    EXPECT_EQ(engine->currentSessions().value(session.id).duration, 2700);
    EXPECT_EQ(store.saves.last(), qMakePair(session.id, QStringLiteral("Focus")));
    // The session's own save and the duration of the active record are separate store updates, and
    // an extension needs both.
    EXPECT_EQ(store.durationUpdates, (QList<QPair<QUuid, double>>{{session.id, 2700.0}}));
    EXPECT_EQ(store.activeRecord(session.id)->duration, 2700);
    EXPECT_EQ(apps->starts.size(), starts) << "enforcement is not re-applied";

    // The old end lies 20 minutes ahead, so a session that is still running one second before 35
    // minutes shows that the first timer no longer applies.
    advance(min(35) - sec(1));
    EXPECT_EQ(engine->currentSessions().size(), 1);
    advance(sec(1));
    EXPECT_TRUE(engine->currentSessions().isEmpty());
}

TEST_F(MacDorvingContentTest, Extend_AfterTheEndPassedCountsFromNow)
{
    makeEngine();
    // The end has passed but neither the timer nor the sweep has stopped it yet.
    const auto session = makeSession(now().addSecs(-70), 60, {QStringLiteral("app.one")}, {});
    // The session began 70 s ago and lasts 60 s, so its end is already 10 s in the past when it
    // starts.
    engine->startSession(session, QStringLiteral("Overdue"));
    settle();

    engine->extendSession(session.id, 300);
    settle();

    // The time left is held at zero instead of going to minus 10 s, so the overdue time is not
    // taken off the 5 minutes reported here.
    EXPECT_TRUE(
        console.contains(QStringLiteral("⏱️ [MacDorving] Current remaining: 0.0 min, new remaining: 5.0 min")));
    EXPECT_EQ(engine->currentSessions().value(session.id).duration, 360);
}

} // namespace

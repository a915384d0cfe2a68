/*
 * Covers edits to the Mac's store: adding and removing apps and websites, and saving, deleting and
 * toggling scheduled sessions. Tests seed preferences before the store is made, perform the edit,
 * and call settle() before looking at the cloud document. A result is checked in several places:
 * the store's memory, the bytes in preferences, the document and the console. Deleting, enabling
 * or disabling a schedule can also start or stop sessions, which the test engine records. Stamps
 * and tombstones are computed from the simulated clock, so expected times are exact.
 */
#include "Core/Managers/Support/StoreTestSupport.h"

using namespace StoreTest;

namespace {

// Adds a loaded starting state and readers for the persisted lists to the shared store fixture.
class DataManagerEdit : public StoreFixture {
protected:
    // A store whose first cloud load found no document, so its edits reach the cloud.
    DataManager &makeLoadedStore()
    {
        makeStore();
        mac.load();
        // Drops the lines logged while starting and loading, so that tests comparing the whole log
        // see just what the edit wrote.
        console.clear();
        return store();
    }

    // Decodes the preference bytes and not the store's list, so a change that stayed in memory
    // shows up as a failure. A missing key makes value() throw.
    QList<DorvedApp> storedApps() { return Json::decodeList<DorvedApp>(prefs().data("DorvedApps").value()); }
    QList<ScheduledSession> storedSessions()
    {
        return Json::decodeList<ScheduledSession>(prefs().data("Sessions").value());
    }
};

} // namespace

TEST_F(DataManagerEdit, AddApp_AppendsStampsStoresAndSyncs)
{
    makeLoadedStore();
    // Moving the clock between load and edit makes the edit's stamp differ from any taken at load.
    // The extra 500 ms also shows that stamps keep fractions of a second.
    clock.advanceMs(1500);
    store().addOrRemoveApp(app("com.example.game"), false);
    mac.settle();

    EXPECT_TRUE(console.contains("✅ [Mac] Added app: com.example.game"));
    EXPECT_EQ(prefs().doubleValue("DorvedAppsModifiedAt"), seconds1970(now()));
    EXPECT_EQ(storedApps().size(), 1);
    const DocumentFields doc = mac.documentFields();
    EXPECT_EQ(decodedList<DorvedApp>(doc.at("DorvedApps")).first().bundleIdentifier, "com.example.game");
    EXPECT_EQ(doc.at("DorvedAppsModifiedAt").toDouble(), seconds1970(now()));
}

TEST_F(DataManagerEdit, AddApp_SameBundleIdentifierIsRefusedAndChangesNothing)
{
    prefs().setData("DorvedApps", encoded(QList{app("com.example.game")}));
    // An old, recognisable stamp: if the refused add stamped the list after all, 1000 would be
    // gone.
    prefs().setDouble("DorvedAppsModifiedAt", 1000);
    makeLoadedStore();

    DorvedApp again = app("com.example.game");
    // The name differs, so the refusal below rests on the bundle identifier.
    again.name = QStringLiteral("Game again");
    store().addOrRemoveApp(again, false);
    mac.settle();

    // Compares the complete log, so the refusal must be the one line written.
    EXPECT_EQ(console.lines(), QStringList{"⚠️ [Mac] App already exists: Game again"});
    EXPECT_EQ(store().dorvedApps().size(), 1);
    EXPECT_EQ(prefs().doubleValue("DorvedAppsModifiedAt"), 1000);
    // With no document present, neither loading the seeded list nor the refused add sent anything
    // to the cloud.
    EXPECT_FALSE(mac.document().has_value());
}

TEST_F(DataManagerEdit, RemoveApp_MatchesByIdOrBundleIdentifier)
{
    const DorvedApp byId = app("com.example.one");
    const DorvedApp byBundle = app("com.example.two");
    const DorvedApp other = app("com.example.three");
    prefs().setData("DorvedApps", encoded(QList{byId, byBundle, other}));
    makeLoadedStore();

    // Shares just the id with the listed app; the bundle identifier is different. The removal must
    // succeed on the id alone.
    DorvedApp sameId = app("com.renamed.one");
    sameId.id = byId.id;
    store().addOrRemoveApp(sameId, true);
    // Listed under another id with the same bundle identifier.
    store().addOrRemoveApp(app("com.example.two"), true);
    mac.settle();

    ASSERT_EQ(store().dorvedApps().size(), 1);
    EXPECT_EQ(store().dorvedApps().first().id, other.id);
    EXPECT_EQ(storedApps().size(), 1);
    // The log names the app that was passed in, com.renamed.one, not the listed com.example.one
    // that was actually removed.
    EXPECT_TRUE(console.contains("🗑️ [Mac] Removed app: com.renamed.one"));
    EXPECT_EQ(decodedList<DorvedApp>(mac.documentFields().at("DorvedApps")).size(), 1);
}

TEST_F(DataManagerEdit, RemoveApp_NothingMatchedStillStampsAndSyncs)
{
    makeLoadedStore();
    store().addOrRemoveApp(app("com.example.absent"), true);
    mac.settle();

    EXPECT_TRUE(console.contains("🗑️ [Mac] Removed app: com.example.absent"));
    EXPECT_EQ(prefs().doubleValue("DorvedAppsModifiedAt"), seconds1970(now()));
    // The list is written out as an empty array. The removal counts as an edit even without a
    // match, so an explicit empty list with a fresh stamp is stored and synced.
    EXPECT_EQ(prefs().data("DorvedApps"), QByteArray("[]"));
    EXPECT_TRUE(mac.documentFields().contains("DorvedApps"));
}

TEST_F(DataManagerEdit, Websites_CompareAsExactTextAndRemoveByIdOrAddress)
{
    makeLoadedStore();
    store().addOrRemoveWebsite(website("example.com"), false);
    store().addOrRemoveWebsite(website("Example.com"), false);
    store().addOrRemoveWebsite(website("example.com"), false);
    // Two of the three adds succeed: "Example.com" differs from "example.com" by its capital
    // letter, while the third add repeats the first one exactly.
    ASSERT_EQ(store().dorvedWebsites().size(), 2);
    EXPECT_TRUE(console.contains("✅ [Mac] Added website: Example.com"));
    EXPECT_TRUE(console.contains("⚠️ [Mac] Website already exists: example.com"));

    store().addOrRemoveWebsite(website("example.com"), true);
    mac.settle();
    ASSERT_EQ(store().dorvedWebsites().size(), 1);
    // Removal compares as strictly as adding does, so the capitalised entry survives.
    EXPECT_EQ(store().dorvedWebsites().first().url, "Example.com");
    EXPECT_TRUE(console.contains("🗑️ [Mac] Removed website: example.com"));
    EXPECT_EQ(prefs().doubleValue("DorvedWebsitesModifiedAt"), seconds1970(now()));
    EXPECT_EQ(decodedList<DorvedWebsite>(mac.documentFields().at("DorvedWebsites")).size(), 1);
}

TEST_F(DataManagerEdit, EditingAnUndecodableStoredList_MakesItTheUsersAgainAgainstTheCloud)
{
    // The document holds an older list; the stored one is unreadable.
    mac.writeDocument({{"DorvedApps", documentList(QList{app("com.cloud.old")})},
                       {"DorvedAppsModifiedAt", seconds1970(now().addDays(-1))}});
    // A lone brace cannot be decoded as a list. By its stamp this copy is two days old and the
    // cloud's is one day old, so without the edit the cloud would be the newer side.
    prefs().setData("DorvedApps", QByteArray("{"));
    prefs().setDouble("DorvedAppsModifiedAt", seconds1970(now().addDays(-2)));
    makeStore();

    // Offline at first: the edit comes before the first cloud load.
    store().addOrRemoveApp(app("com.example.new"), false);
    // The edit is persisted at once, before any contact with the cloud, and replaces the
    // unreadable bytes with a one-element list.
    EXPECT_EQ(storedApps().size(), 1);
    clock.advanceMs(1000);
    // The edit carries today's stamp, which beats the document's stamp of one day ago. The load
    // must therefore keep the local app and not bring com.cloud.old back.
    mac.load();

    ASSERT_EQ(store().dorvedApps().size(), 1);
    EXPECT_EQ(store().dorvedApps().first().bundleIdentifier, "com.example.new");
    EXPECT_TRUE(console.contains("☁️ [Mac] Kept 1 local dorved apps; backend copy is stale"));
    // Keeping the local list is half of the job; the stale document has to be overwritten with it
    // as well.
    mac.persist();
    const auto cloudApps = decodedList<DorvedApp>(mac.documentFields().at("DorvedApps"));
    ASSERT_EQ(cloudApps.size(), 1);
    EXPECT_EQ(cloudApps.first().bundleIdentifier, "com.example.new");
}

TEST_F(DataManagerEdit, SaveSession_AddsOrReplacesByIdAndStampsTheCopy)
{
    makeLoadedStore();
    const auto work = schedule("Work");
    // Has the same name as the first session but is a session of its own. Saving it must add an
    // entry, because sessions are matched by id and not by name.
    const auto twin = schedule("Work");
    store().saveSession(work, false);
    store().saveSession(twin, false);
    clock.advanceMs(60'000);
    // The copy keeps the id of the first session, so saving it replaces that entry in its place at
    // the front of the list.
    auto renamed = work;
    renamed.name = QStringLiteral("Deep work");
    store().saveSession(renamed, false);
    mac.settle();

    EXPECT_EQ(names(store().sessions()), (QStringList{"Deep work", "Work"}));
    // The store stamps its own copy at the time of saving. The renamed session carries the current
    // time, while its untouched twin keeps the stamp from 60 seconds earlier.
    EXPECT_EQ(store().sessions().first().lastModifiedAt, now());
    EXPECT_EQ(store().sessions().last().lastModifiedAt, now().addSecs(-60));
    EXPECT_EQ(names(storedSessions()), (QStringList{"Deep work", "Work"}));
    EXPECT_TRUE(console.contains("✅ [Mac] Added session: Work"));
    EXPECT_TRUE(console.contains("📝 [Mac] Updated session: Deep work"));
    EXPECT_EQ(names(decodedList<ScheduledSession>(mac.documentFields().at("Sessions"))),
              (QStringList{"Deep work", "Work"}));
}

TEST_F(DataManagerEdit, SaveSession_OverAnUndecodableStoredListIsStoredAndSynced)
{
    // A stored list that cannot be read counts as having no sessions, and it must not stop later
    // saves from being stored and synced.
    prefs().setData("Sessions", QByteArray("not json"));
    makeLoadedStore();
    store().saveSession(schedule("Fresh"), false);
    mac.settle();
    EXPECT_EQ(names(storedSessions()), QStringList{"Fresh"});
    EXPECT_EQ(names(decodedList<ScheduledSession>(mac.documentFields().at("Sessions"))), QStringList{"Fresh"});
}

TEST_F(DataManagerEdit, DeleteSchedule_TombstonesItAndEndsItsLinkedActiveSessions)
{
    const auto doomed = schedule("Doomed");
    const auto kept = schedule("Kept");
    // Started 600 s ago with a length of 1800 s, so 1200 s are left.
    const auto first = active("First", QUuid::createUuid(), now().addSecs(-600), 1800, doomed.id);
    // Has no start time, so its remaining time cannot be worked out from a start and the full 900
    // s count from now.
    const auto second = active("Second", QUuid::createUuid(), std::nullopt, 900, doomed.id);
    // Linked to the schedule that stays, so it must come through the deletion untouched.
    const auto other = active("Other", QUuid::createUuid(), now(), 600, kept.id);
    prefs().setData("Sessions", encoded(QList{doomed, kept}));
    prefs().setData("ActiveSessions", encoded(QList{first, second, other}));
    makeLoadedStore();

    store().saveSession(doomed, true);
    mac.settle();

    EXPECT_EQ(names(store().sessions()), QStringList{"Kept"});
    // 2,592,000 s are 30 days, far longer than the stop tombstones below, which last for the rest
    // of a session or for 48 hours.
    EXPECT_EQ(store().deletedScheduleTombstones().value(idText(doomed.id)), now().addSecs(2'592'000));
    // The tombstone lasts until the session would have ended by itself: -600 + 1800 = 1200 s from
    // now.
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(first.id)), now().addSecs(1200));
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(second.id)), now().addSecs(900));
    // The schedule's own id is also marked as stopped, for 172,800 s or 48 hours, because a
    // session started from a schedule on the Mac uses the schedule's id.
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(doomed.id)), now().addSecs(172'800));
    EXPECT_EQ(store().stoppedSessionStoppedAt().value(idText(first.id)), now());
    EXPECT_EQ(names(store().activeSessions()), QStringList{"Other"});
    EXPECT_EQ(names(Json::decodeList<DorvingSession>(prefs().data("ActiveSessions").value())), QStringList{"Other"});
    EXPECT_TRUE(
        console.contains("🗑️ [Mac] [SESSIONS-DELTA] Deleted session: Doomed [2 → 1] id=" + idText(doomed.id)));
    EXPECT_TRUE(console.contains("🗑️ [Mac] Removed 2 active session(s) linked to deleted schedule"));
    // None of them ran here.
    EXPECT_TRUE(engine().stops.isEmpty());

    const DocumentFields doc = mac.documentFields();
    EXPECT_EQ(names(decodedList<ScheduledSession>(doc.at("Sessions"))), QStringList{"Kept"});
    // The document keeps deleted schedules as a map keyed by the id's text, so other entries can
    // stand beside this one.
    EXPECT_TRUE(doc.at("deletedScheduleIds").map()->contains(idText(doomed.id)));
    EXPECT_EQ(names(decodedList<DorvingSession>(doc.at("ActiveSessions"))), QStringList{"Other"});
}

TEST_F(DataManagerEdit, DeleteSchedule_StopsThisMacsSessionsStartedFromIt)
{
    const auto doomed = macSchedule("Doomed");
    const QUuid fromPhone = QUuid::createUuid();
    prefs().setData("Sessions", encoded(QList{doomed}));
    makeLoadedStore();
    engine().store = &store();
    // One session started here under the schedule's id, one from the phone enforced here, and
    // one from the phone that only runs there.
    engine().hooks().startSession(macSession(doomed.id, now(), 1800), "Doomed");
    // Appends to a copy of the current list, so the session just started through the engine's
    // hooks stays in it.
    store().setActiveSessions(QList<DorvingSession>(store().activeSessions())
                              << active("Doomed (phone)", fromPhone, now(), 1200, doomed.id)
                              << active("Phone only", QUuid::createUuid(), now(), 600, doomed.id));
    // Listing the phone's session as running is what marks it as enforced on this Mac. The "Phone
    // only" session is left out on purpose.
    engine().running.append(fromPhone);
    mac.settle();
    // Starting the sessions logs lines too; clearing them leaves those of the deletion.
    console.clear();

    store().saveSession(doomed, true);
    mac.settle();

    // Two stops for three linked sessions: the one that runs only on the phone is removed from the
    // list, but there is nothing on this Mac to stop for it.
    EXPECT_EQ(engine().stops, (QList<std::pair<QUuid, bool>>{{doomed.id, true}, {fromPhone, true}}));
    EXPECT_TRUE(engine().running.isEmpty());
    EXPECT_TRUE(console.contains("🛑 [Mac] Stopping dorving because session 'Doomed' was deleted"));
    EXPECT_TRUE(console.contains("🗑️ [Mac] Removed 3 active session(s) linked to deleted schedule"));
    EXPECT_TRUE(store().activeSessions().isEmpty());
    EXPECT_TRUE(store().loadMacSessions().isEmpty());
    // The schedule's own id stays stopped for 48 h, the phone's session until its end.
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(doomed.id)), now().addSecs(172'800));
    EXPECT_EQ(store().stoppedSessionTombstones().value(idText(fromPhone)), now().addSecs(1200));
    EXPECT_TRUE(decodedList<DorvingSession>(mac.documentFields().at("ActiveSessions")).isEmpty());
}

TEST_F(DataManagerEdit, DeleteSchedule_NotStoredStillTombstonesIt)
{
    prefs().setData("Sessions", encoded(QList{schedule("Kept")}));
    makeLoadedStore();
    const auto absent = schedule("Absent");
    store().saveSession(absent, true);
    mac.settle();

    // The tombstone is written although the schedule is not in the local list, so the deletion is
    // remembered for this id all the same.
    EXPECT_TRUE(store().deletedScheduleTombstones().contains(idText(absent.id)));
    EXPECT_TRUE(
        console.contains("🗑️ [Mac] [SESSIONS-DELTA] Deleted session: Absent [1 → 1] id=" + idText(absent.id)));
    EXPECT_FALSE(console.containsSubstring("linked to deleted schedule"));
    // Unlike a stored schedule, an unknown one gets no 48-hour stop entry for its own id.
    EXPECT_FALSE(store().stoppedSessionTombstones().contains(idText(absent.id)));
}

// One moment and one kind of schedule for the enabling test, with the session it should start, if
// any.
struct EnableCase {
    const char *label;
    qint64 secondsAfterStart; // of the 12:00 start of a 30-minute window, today
    // Empty stands for a schedule with no trigger set, which is a case apart from the manual one.
    std::optional<TriggerType> trigger;
    bool macContent;
    // Seconds the started session should last. Empty means that nothing may start, and then the
    // expected log line is not looked at.
    std::optional<double> startedDuration;
    const char *line;
};

class DataManagerEnable : public DataManagerEdit, public testing::WithParamInterface<EnableCase> {};

TEST_P(DataManagerEnable, EnablingInsideTheWindowStartsTheRestOfIt)
{
    const EnableCase &c = GetParam();
    auto evening = c.macContent ? macSchedule("Evening") : schedule("Evening");
    // Leaves the schedule with app tokens but without Mac websites, so it is not empty and yet has
    // nothing for the Mac to enforce.
    if (!c.macContent) {
        evening.macDorvedWebsites.reset();
        evening.appTokensBase64 = QStringLiteral("dG9rZW4=");
    }
    evening.startTrigger = c.trigger;
    // Its start time is yesterday's date: only the hour and minute count.
    evening.startTime = startOfTest().addDays(-1);
    evening.isEnabled = false;
    prefs().setData("Sessions", encoded(QList{evening}));
    // Set before the store loads, so the toggle happens at the chosen offset into the window.
    clock.setNow(startOfTest().addSecs(c.secondsAfterStart));
    makeLoadedStore();

    store().toggleSession(evening);
    mac.settle();

    // These checks hold for each row: enabling is stamped, stored and synced whether or not the
    // current time lets a session start.
    EXPECT_TRUE(store().sessions().first().isEnabled);
    EXPECT_EQ(store().sessions().first().lastModifiedAt, now());
    EXPECT_TRUE(console.contains("🔄 [Mac] Toggled session Evening: enabled"));
    EXPECT_TRUE(storedSessions().first().isEnabled);
    EXPECT_TRUE(decodedList<ScheduledSession>(mac.documentFields().at("Sessions")).first().isEnabled);
    if (!c.startedDuration) {
        EXPECT_TRUE(engine().startedSessions.isEmpty());
        EXPECT_FALSE(console.containsSubstring("Starting dorving immediately"));
        return;
    }
    ASSERT_EQ(engine().startedSessions.size(), 1);
    const MacDorvingSession &started = engine().startedSessions.first();
    // The session takes over the schedule's id, which is how a later disable or delete finds it.
    EXPECT_EQ(started.id, evening.id);
    EXPECT_EQ(started.startTime, now());
    // The duration is what remains of the window and not its full length, so the session ends when
    // the schedule does.
    EXPECT_DOUBLE_EQ(started.duration, *c.startedDuration);
    EXPECT_EQ(started.dorvedApps, *evening.macDorvedApps);
    EXPECT_EQ(started.dorvedWebsites, *evening.macDorvedWebsites);
    EXPECT_EQ(engine().starts.first().second, "Evening");
    EXPECT_TRUE(console.contains(c.line));
}

// The window runs 1800 s from 12:00. At 20 s in, 1780 s remain, logged as 1780 / 60 =
// 29.666666666666668 minutes. With 61 s left a session still starts, with 30 s left it does not,
// and neither does it at the end itself or one second before the start. The remaining rows stay at
// 20 s, inside the window, so that the trigger or the lack of Mac content alone prevents the
// start.
INSTANTIATE_TEST_SUITE_P(
    Windows, DataManagerEnable,
    testing::Values(
        EnableCase{"AtTheStartMinute", 20, TriggerType::time, true, 1780,
                   "▶️ [Mac] Starting dorving immediately for enabled session 'Evening' (29.666666666666668 min "
                   "remaining)"},
        EnableCase{"SixtyOneSecondsBeforeTheEnd", 1739, TriggerType::time, true, 61,
                   "▶️ [Mac] Starting dorving immediately for enabled session 'Evening' (1.0166666666666666 min "
                   "remaining)"},
        EnableCase{"ThirtySecondsBeforeTheEnd", 1770, TriggerType::time, true, std::nullopt, ""},
        EnableCase{"AtTheEnd", 1800, TriggerType::time, true, std::nullopt, ""},
        EnableCase{"BeforeTheStart", -1, TriggerType::time, true, std::nullopt, ""},
        EnableCase{"ManualTrigger", 20, TriggerType::manual, true, std::nullopt, ""},
        EnableCase{"ScrollingTrigger", 20, TriggerType::scrolling, true, std::nullopt, ""},
        EnableCase{"LimitTrigger", 20, TriggerType::limit, true, std::nullopt, ""},
        EnableCase{"NoTrigger", 20, std::nullopt, true, std::nullopt, ""},
        EnableCase{"NoMacContent", 20, TriggerType::time, false, std::nullopt, ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(DataManagerEdit, Enable_ScheduleThatDoesNotRunTodayStartsNothing)
{
    auto weekly = macSchedule("Weekly");
    weekly.repeatOption = RepeatOption::weekly;
    // 1 March 2024 is a Friday (5); the schedule runs on Mondays only.
    weekly.selectedDays = QList<qint64>{1};
    weekly.isEnabled = false;
    prefs().setData("Sessions", encoded(QList{weekly}));
    // 12:01 is inside the window, so the weekday is the one thing that can hold the session back.
    clock.setNow(startOfTest().addSecs(60));
    makeLoadedStore();

    store().toggleSession(weekly);
    EXPECT_TRUE(engine().startedSessions.isEmpty());

    // Switches the schedule off again, so that the toggle after the change of days is once more an
    // enabling one.
    store().toggleSession(weekly);
    weekly.selectedDays = QList<qint64>{5};
    // The local copy still has isEnabled set to false, so this save stores the schedule as
    // disabled, now with Friday as its day. The following toggle then enables it on a matching day
    // and one session starts.
    store().saveSession(weekly, false);
    store().toggleSession(weekly);
    EXPECT_EQ(engine().startedSessions.size(), 1);
}

TEST_F(DataManagerEdit, Enable_UsesTheLocalHourAndMinute)
{
    const QTimeZone berlin("Europe/Berlin");
    // The zone has to be in place before the toggle, because the window is worked out in the
    // clock's local time.
    clock.setTimeZone(berlin);
    auto morning = macSchedule("Morning");
    // 09:00 in Berlin, stored as a UTC moment of a summer day (07:00 UTC then, 08:00 UTC now).
    morning.startTime = QDateTime(QDate(2024, 7, 15), QTime(9, 0), berlin).toUTC();
    morning.isEnabled = false;
    prefs().setData("Sessions", encoded(QList{morning}));
    // 1 March 2024 09:10 in Berlin is 08:10 UTC.
    clock.setNow(QDateTime(QDate(2024, 3, 1), QTime(8, 10), QTimeZone::utc()));
    makeLoadedStore();

    store().toggleSession(morning);
    ASSERT_EQ(engine().startedSessions.size(), 1);
    // The window is 09:00 to 09:30 in Berlin and it is 09:10 there, so 20 minutes or 1200 s
    // remain. Taking the stored UTC time of 07:00 instead would put the window's end before the
    // current 08:10 UTC, and nothing would start.
    EXPECT_DOUBLE_EQ(engine().startedSessions.first().duration, 1200);
}

TEST_F(DataManagerEdit, Disable_StopsTheMacSessionsOfTheScheduleButNotThePhoneOnlyOnes)
{
    auto evening = macSchedule("Evening");
    const QUuid fromPhone = QUuid::createUuid();
    const QUuid phoneOnly = QUuid::createUuid();
    prefs().setData("Sessions", encoded(QList{evening}));
    // All three sessions are linked to the schedule, but just the first has the schedule's own id.
    // Stopping by that id alone would miss the second one.
    prefs().setData("ActiveSessions", encoded(QList{active("Evening", evening.id, now(), 1800, evening.id),
                                                    active("Evening 2", fromPhone, now(), 1800, evening.id),
                                                    active("Phone", phoneOnly, now(), 1800, evening.id)}));
    makeLoadedStore();
    // The engine enforces two of the three. The third is known to the store but is not running
    // here, so no stop is expected for it.
    engine().running = {evening.id, fromPhone};

    store().toggleSession(evening);
    mac.settle();

    EXPECT_FALSE(store().sessions().first().isEnabled);
    EXPECT_TRUE(console.contains("🔄 [Mac] Toggled session Evening: disabled"));
    EXPECT_TRUE(console.contains("🛑 [Mac] Stopping dorving because session 'Evening' was disabled"));
    EXPECT_EQ(engine().stops, (QList<std::pair<QUuid, bool>>{{evening.id, true}, {fromPhone, true}}));
    EXPECT_TRUE(engine().startedSessions.isEmpty());
}

TEST_F(DataManagerEdit, Disable_WithNothingRunningStopsNothing)
{
    auto evening = macSchedule("Evening");
    prefs().setData("Sessions", encoded(QList{evening}));
    makeLoadedStore();
    store().toggleSession(evening);
    // An enabled schedule alone gives no reason to call the engine; a stop needs a session that is
    // running here.
    EXPECT_TRUE(engine().stops.isEmpty());
    EXPECT_FALSE(console.containsSubstring("Stopping dorving"));
}

TEST_F(DataManagerEdit, Toggle_UnknownScheduleDoesNothingAtAll)
{
    prefs().setData("Sessions", encoded(QList{schedule("Kept")}));
    makeLoadedStore();
    // Taken after loading, so the comparison below covers the toggle alone. Comparing raw bytes
    // would also catch a rewrite that merely changed a stamp.
    const QByteArray before = prefs().data("Sessions").value();
    store().toggleSession(schedule("Unknown"));
    mac.settle();
    // The log was cleared after loading, so an empty log means that the unknown schedule was
    // passed over without even a warning.
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_EQ(prefs().data("Sessions"), before);
    EXPECT_FALSE(mac.document().has_value());
}

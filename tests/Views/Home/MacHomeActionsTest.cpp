/*
 * Drives MacHomeViewModel through taps, holds, switches and form actions and checks where each one
 * ends up. A test fills the rig's store, clock or preferences, builds a model on them, calls an
 * action, then looks at the model's sheet flags, the store's content and the text log in
 * rig.sources.calls. That log keeps growing through a test, so a later expectation repeats the
 * earlier entries or counts them. Schedules have to be in the store before a refresh for the
 * model's own list to hold them.
 */
#include "Views/Home/HomeRig.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

using ms = std::chrono::milliseconds;

class MacHomeActionsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so stored schedules, preferences and
    // logged calls do not carry over from one test to the next.
    HomeRig rig;

    // Calls refresh directly instead of appear, so the model holds the store's schedules at once,
    // with no load to wait for. What a test saves before this call is in the model's copy; what it
    // saves later needs another refresh.
    std::unique_ptr<MacHomeViewModel> loaded()
    {
        auto model = rig.makeModel();
        model->refresh();
        return model;
    }
    // The tile, toggle and menu actions take the id as text, written without braces. Schedules are
    // saved and matched by the same id, so the text form has to agree exactly.
    QString idOf(const ScheduledSession &s) const { return s.id.toString(QUuid::WithoutBraces); }
};

// Keeps the order of the tiles, so comparing the result checks sorting as well as content. A tile
// without a title would show up as an empty string instead of being skipped.
QStringList tileTitles(const QVariantList &tiles)
{
    QStringList titles;
    for (const QVariant &tile : tiles)
        titles.append(tile.toMap().value(QStringLiteral("title")).toString());
    return titles;
}

TEST_F(MacHomeActionsTest, TheGreetingFollowsTheHourAndTheFirstName)
{
    // Each switch of the greeting is tested from both sides: 4:59 and 5:00, 11:59 and 12:00, 16:59
    // and 17:00. Moving a limit by one minute in either direction breaks one of the six rows.
    const struct {
        int hour;
        int minute;
        const char *greeting;
    } cases[] = {{4, 59, "Good evening"},    {5, 0, "Good morning"},    {11, 59, "Good morning"},
                 {12, 0, "Good afternoon"}, {16, 59, "Good afternoon"}, {17, 0, "Good evening"}};
    auto model = rig.makeModel();
    for (const auto &c : cases) {
        // One model serves every row, so the greeting has to be worked out from the clock at the
        // time of the call and not kept from construction.
        rig.clock.setNow(QDateTime(QDate(2026, 3, 2), QTime(c.hour, c.minute), QTimeZone::utc()));
        EXPECT_EQ(model->greetingText(), QString::fromLatin1(c.greeting)) << c.hour << ":" << c.minute;
    }
    rig.clock.setNow(QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc()));
    // The leading spaces and the double space make sure that the first name is the first non-empty
    // word. A plain split at each space would give an empty name here.
    rig.sources.userName = QStringLiteral("  Ana  Lopez");
    EXPECT_EQ(model->greetingText(), QStringLiteral("Good morning, Ana"));
    // A name of nothing but spaces counts as no name, so the comma has to go too.
    rig.sources.userName = QStringLiteral("   ");
    EXPECT_EQ(model->greetingText(), QStringLiteral("Good morning"));
    // The user's own time zone decides the hour.
    rig.clock.setTimeZone(QTimeZone("Asia/Tokyo"));
    // The clock still stands at 9:00 UTC, which is 18:00 in Tokyo, hence evening where the UTC
    // hour gave morning.
    rig.sources.userName.reset();
    EXPECT_EQ(model->greetingText(), QStringLiteral("Good evening"));
}

TEST_F(MacHomeActionsTest, TheQuickTileTapAndHold)
{
    auto model = loaded();
    // A click opens the editor whatever is stored.
    model->quickDorvTap();
    EXPECT_TRUE(model->showingAddAppsSheet());
    model->closeAddAppsSheet();
    EXPECT_FALSE(model->showingAddAppsSheet());

    // Only phone-picked apps and no websites: the editor again.
    DorvedApp phoneApp;
    phoneApp.id = QUuid::createUuid();
    phoneApp.bundleIdentifier = QStringLiteral("dorved.token.1");
    // The app is stored, yet the hold still opens the editor: an entry picked on the phone gives
    // the Mac nothing to start a session with.
    rig.store.addOrRemoveApp(phoneApp, false);
    model->quickDorvHold();
    EXPECT_TRUE(model->showingAddAppsSheet());
    model->closeAddAppsSheet();

    DorvedWebsite site;
    site.id = QUuid::createUuid();
    site.url = QStringLiteral("news.example");
    // One website is enough to get past the editor, so from here on a hold depends on the stored
    // duration.
    rig.store.addOrRemoveWebsite(site, false);
    // None of these can be a session length, so a hold must ask for one and start nothing. NaN
    // needs its own row because a test such as "stored <= 0" is false for it.
    const double bad[] = {0, -1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (const double stored : bad) {
        rig.preferences.setDouble(MacHomeViewModel::quickDurationKey, stored);
        model->quickDorvHold();
        EXPECT_TRUE(model->showingDurationPicker()) << stored;
        EXPECT_FALSE(model->showingAddAppsSheet());
        // Closes the picker so that the next row proves its own hold opened it, and not the one
        // before.
        model->cancelDurationPicker();
    }
    EXPECT_TRUE(rig.sources.calls.isEmpty());

    rig.preferences.setDouble(MacHomeViewModel::quickDurationKey, 1800);
    model->quickDorvHold();
    EXPECT_FALSE(model->showingDurationPicker());
    EXPECT_EQ(rig.sources.calls, QStringList{QStringLiteral("startQuickSession 1800")});

    // 1 h 15 min from the sheet is stored and used by the next hold.
    rig.preferences.remove(MacHomeViewModel::quickDurationKey);
    // With the key gone the hold asks again, just as it does for an unusable value.
    model->quickDorvHold();
    EXPECT_TRUE(model->showingDurationPicker());
    // One call does three things: it closes the picker, stores 4500 and starts the session. The
    // hold after it then starts a second 4500 s session without asking, which makes three log
    // entries.
    model->startQuickDorv(4500);
    EXPECT_FALSE(model->showingDurationPicker());
    EXPECT_EQ(rig.preferences.doubleValue(MacHomeViewModel::quickDurationKey), 4500);
    model->quickDorvHold();
    EXPECT_EQ(rig.sources.calls, (QStringList{QStringLiteral("startQuickSession 1800"),
                                              QStringLiteral("startQuickSession 4500"),
                                              QStringLiteral("startQuickSession 4500")}));

    // While it runs the tile reads "Running" and ignores both.
    rig.sources.sessionNames.insert(QUuid::createUuid(), MacDorvingManager::quickSessionName);
    // There is no refresh after the name was added, so the tile has to read the running sessions
    // from the sources each time it is built.
    const QVariantMap quick = model->presetTiles().first().toMap();
    EXPECT_EQ(quick.value(QStringLiteral("subtitle")).toString(), QStringLiteral("Running"));
    EXPECT_TRUE(quick.value(QStringLiteral("isActive")).toBool());
    model->quickDorvTap();
    model->quickDorvHold();
    EXPECT_FALSE(model->showingAddAppsSheet());
    // Still the three starts from above: neither the tap nor the hold on a running tile reached
    // the engine.
    EXPECT_EQ(rig.sources.calls.size(), 3);
}

TEST_F(MacHomeActionsTest, TilesFollowTheScheduleOrder)
{
    // The two lists run in parallel, content[i] belonging to names[i]. In the first row B has Mac
    // content, A both kinds and C phone content, so content outranks the name. In the second the
    // content is equal and the names decide: "B" (U+0042) comes before "b" (U+0062).
    const struct {
        QStringList names;
        QList<std::pair<bool, bool>> content; // Mac, phone
        QStringList expected;
    } cases[] = {
        {{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")},
         {{true, false}, {true, true}, {false, true}},
         {QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}},
        {{QStringLiteral("b"), QStringLiteral("B")}, {{true, false}, {true, false}}, {QStringLiteral("B"), QStringLiteral("b")}},
    };
    for (const auto &c : cases) {
        // A rig of its own for each row, since schedules saved for the first would otherwise
        // appear among the tiles of the second.
        HomeRig local;
        for (int i = 0; i < c.names.size(); ++i)
            local.store.saveSession(
                homeSchedule(c.names[i], TriggerType::manual, c.content[i].first, c.content[i].second), false);
        // Must not turn up in the expected titles: a schedule started by time gets no tile.
        local.store.saveSession(homeSchedule(QStringLiteral("Timed"), TriggerType::time), false);
        auto model = local.makeModel();
        model->refresh();
        EXPECT_EQ(tileTitles(model->presetTiles()), QStringList{QStringLiteral("Quick dorv")} + c.expected);
    }
}

TEST_F(MacHomeActionsTest, ScheduleTilesMenusAndPhoneOnlyFlag)
{
    ScheduledSession phoneOnly = homeSchedule(QStringLiteral("Phone"), TriggerType::manual, false, true);
    ScheduledSession preset = homeSchedule(QStringLiteral("Preset"), TriggerType::manual);
    preset.isDefault = true;
    rig.store.saveSession(phoneOnly, false);
    rig.store.saveSession(preset, false);
    auto model = loaded();
    const QVariantList tiles = model->presetTiles();
    // The quick tile plus the two schedules. The assertion stops the test before the fixed indexes
    // below could run past the end of the list.
    ASSERT_EQ(tiles.size(), 3);
    // Preset comes first although it was saved last and "Phone" is the smaller name, because
    // phone-only schedules sort after those with Mac content.
    const QVariantMap presetTile = tiles[1].toMap();
    const QVariantMap phoneTile = tiles[2].toMap();
    // A default schedule offers a single menu entry, while one made by the user has four.
    EXPECT_EQ(presetTile.value(QStringLiteral("menu")).toList().size(), 1);
    EXPECT_EQ(phoneTile.value(QStringLiteral("menu")).toList().size(), 4);
    EXPECT_TRUE(phoneTile.value(QStringLiteral("isIOSOnly")).toBool());
    EXPECT_EQ(phoneTile.value(QStringLiteral("rowIdentifier")).toString(), QStringLiteral("macSchedule.row.Phone"));
    EXPECT_EQ(phoneTile.value(QStringLiteral("subtitle")).toString(), QStringLiteral("30 Minutes"));

    // A default tile's click does nothing; a hold starts it.
    model->tileTapped(idOf(preset));
    EXPECT_FALSE(model->editingSession().has_value());
    model->tileHeld(idOf(preset));
    EXPECT_EQ(rig.sources.calls, QStringList{QStringLiteral("triggerManualSession Preset")});
    model->tileTapped(idOf(phoneOnly));
    // Stops here if the tap opened no editor, because the next line dereferences the optional.
    ASSERT_TRUE(model->editingSession().has_value());
    EXPECT_EQ(model->editingSession()->name, QStringLiteral("Phone"));
    EXPECT_NE(model->editScheduleFormModel(), nullptr);
}

TEST_F(MacHomeActionsTest, PlayResumesAnOpenWindowOrStartsByHand)
{
    ScheduledSession timed = homeSchedule(QStringLiteral("Timed"), TriggerType::time);
    // Open for 600 s out of 60 minutes, so 3600 - 600 = 3000 s are left, the number handed to
    // resumeSession. The schedule is not in the store: playSchedule works from the value passed
    // in.
    timed.startTime = rig.clock.now().addSecs(-600);
    timed.durationValue = 60;
    auto model = loaded();
    model->playSchedule(timed);
    ASSERT_EQ(rig.sources.calls.size(), 1);
    EXPECT_EQ(rig.sources.calls[0], QStringLiteral("resumeSession Timed 3000"));
    // 60 s or less left: asked as a manual start, which the trigger refuses.
    timed.startTime = rig.clock.now().addSecs(-3540);
    // 3600 - 3540 leaves exactly 60 s, the largest remainder that no longer resumes.
    model->playSchedule(timed);
    EXPECT_EQ(rig.sources.calls[1], QStringLiteral("triggerManualSession Timed"));
}

TEST_F(MacHomeActionsTest, TheEnableSwitchHandsOverTheChosenValue)
{
    ScheduledSession s = homeSchedule(QStringLiteral("Timed"), TriggerType::time);
    s.startTime = rig.clock.now().addSecs(7200);
    rig.store.saveSession(s, false);
    auto model = loaded();
    // Switched off on another device since the screen's copy was taken.
    rig.store.toggleSession(s);
    // Confirms the starting point: the store says off while the model's copy, taken earlier, still
    // says on.
    ASSERT_FALSE(rig.store.sessions().first().isEnabled);
    // Asks for the state the store already has. An implementation that just flipped the stored
    // flag would switch the schedule back on here.
    model->scheduleToggled(idOf(s), false);
    EXPECT_FALSE(rig.store.sessions().first().isEnabled);
    EXPECT_FALSE(model->sessions().first().isEnabled);
    model->scheduleToggled(idOf(s), true);
    EXPECT_TRUE(rig.store.sessions().first().isEnabled);
}

TEST_F(MacHomeActionsTest, SaveDeleteAndTheDeleteAlert)
{
    auto model = loaded();
    model->addSchedule();
    // The model owns this form and drops it on save, so the pointer must not be used after
    // form->save().
    MacAddScheduleViewModel *form = model->newScheduleFormModel();
    ASSERT_NE(form, nullptr);
    form->setName(QStringLiteral("Work"));
    form->setTriggerType(TriggerType::manual);
    form->setSelectedWebsites({QStringLiteral("news.example")});
    // Saving closes the sheet, puts the new schedule into the model's list without a separate
    // refresh, and has the engine reload its scroll sessions once.
    form->save();
    EXPECT_FALSE(model->showingAddScheduleSheet());
    EXPECT_EQ(model->newScheduleFormModel(), nullptr);
    ASSERT_EQ(model->sessions().size(), 1);
    EXPECT_EQ(rig.sources.calls, QStringList{QStringLiteral("reloadScrollSessions")});
    // A copy by value, because the list it comes from is emptied by the deletion and the schedule
    // is stored again further down.
    const ScheduledSession work = model->sessions().first();

    // With no schedule chosen the message falls back to the words 'this session', and confirming
    // changes nothing.
    EXPECT_EQ(model->deleteAlertMessage(), QStringLiteral("Are you sure you want to delete 'this session'?"));
    model->confirmDelete(); // nothing to delete
    EXPECT_EQ(rig.store.sessions().size(), 1);
    // The menu action just opens the alert and remembers the schedule; the removal waits for
    // confirmDelete.
    model->scheduleAction(idOf(work), QStringLiteral("delete"));
    EXPECT_TRUE(model->showingDeleteAlert());
    EXPECT_EQ(model->deleteAlertMessage(), QStringLiteral("Are you sure you want to delete 'Work'?"));
    model->confirmDelete();
    EXPECT_FALSE(model->showingDeleteAlert());
    EXPECT_TRUE(rig.store.sessions().isEmpty());
    EXPECT_TRUE(model->sessions().isEmpty());
    // The second entry comes from the deletion, as the first came from the save.
    EXPECT_EQ(rig.sources.calls.size(), 2);

    // The edit form's delete removes the schedule and closes the form.
    rig.store.saveSession(work, false);
    model->refresh();
    model->editSchedule(work);
    MacAddScheduleViewModel *edit = model->editScheduleFormModel();
    ASSERT_NE(edit, nullptr);
    // This goes through the form's own confirmDelete, not the model's. Afterwards the model has
    // let go of the form, so edit must not be touched again.
    edit->confirmDelete();
    EXPECT_TRUE(rig.store.sessions().isEmpty());
    EXPECT_FALSE(model->editingSession().has_value());
    EXPECT_EQ(model->editScheduleFormModel(), nullptr);
}

} // namespace

/*
 * Checks the cards and the detail sheet for running sessions, both those of the Mac's engine and
 * those that other devices put into the store. A test registers sessions in rig.sources or
 * rig.store, refreshes a model, and reads cards, the open detail record or the calls that an
 * action logged. The two kinds differ in where their data comes from and where changes go: Mac
 * sessions are extended through the engine, phone sessions by rewriting the duration in the store.
 * The clock moves only when a test advances it, so start and end times can be compared exactly.
 */
#include "Views/Home/HomeRig.h"
#include "Views/Sessions/MacActiveSessionView.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

class MacHomeRunningSessionsTest : public ::testing::Test {
protected:
    HomeRig rig;

    // Makes a Mac session that began 300 s ago and lasts 1800 s, so it has 1500 s left. Pass a
    // schedule's id to link the two; with the default random id they can match by name alone.
    MacDorvingManager::ActiveSession runMac(const QString &name, const QUuid &id = QUuid::createUuid(),
                                            QStringList apps = {})
    {
        MacDorvingSession session;
        session.id = id;
        session.startTime = rig.clock.now().addSecs(-300);
        session.duration = 1800;
        session.dorvedApps = apps;
        // The same id goes into three collections: the session with its start and content, the
        // list entry with its end, and the name. They have to agree, as the model draws on more
        // than one of them for a card or a detail.
        rig.sources.currentSessions.insert(id, session);
        const MacDorvingManager::ActiveSession entry{id, name, session.startTime.addSecs(1800)};
        rig.sources.activeSessions.append(entry);
        rig.sources.sessionNames.insert(id, name);
        return entry;
    }
};

// Tokens are stored as a base64 text of a JSON array, and the length of the array is what gets
// counted: "[1]" becomes "WzFd" and stands for one item.
QString base64Of(const QByteArray &json) { return QString::fromLatin1(json.toBase64()); }

TEST_F(MacHomeRunningSessionsTest, MacCardsByNameComeBeforePhoneCards)
{
    // The engine lists its sessions sorted by name.
    runMac(QStringLiteral("Alpha"));
    runMac(QStringLiteral("Zeta"));
    // "Beta phone" would fall between Alpha and Zeta if the two kinds were merged by name.
    // Expecting it last proves that the Mac cards form a block of their own.
    rig.store.setActiveSessions({crossDeviceSession(QStringLiteral("Beta phone"), rig.clock.now(), 600)});
    auto model = rig.makeModel();
    model->refresh();
    QStringList names;
    for (const SessionCard &card : model->sessionCards())
        names.append(card.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Zeta"), QStringLiteral("Beta phone")}));
    for (const SessionCard &card : model->sessionCards())
        EXPECT_FALSE(card.showStop);
    // The identifier's prefix tells the two kinds apart, so a Mac and a phone session of the same
    // name do not share one.
    EXPECT_EQ(model->sessionCards().first().stopIdentifier, QStringLiteral("macHome.macActiveStopButton.Alpha"));
    EXPECT_EQ(model->sessionCards().last().stopIdentifier, QStringLiteral("macHome.iOSActiveStopButton.Beta phone"));
}

TEST_F(MacHomeRunningSessionsTest, MacCardsTakeStrictAndExtendFromTheirSchedule)
{
    ScheduledSession limit = homeSchedule(QStringLiteral("Limit"), TriggerType::limit);
    ScheduledSession strictByName = homeSchedule(QStringLiteral("Named"), TriggerType::manual);
    strictByName.isStrictMode = true;
    rig.store.saveSession(limit, false);
    rig.store.saveSession(strictByName, false);
    // Three ways to find a schedule: this one shares its id, the next has a random id and matches
    // by name, and the quick session has none at all.
    const auto limited = runMac(QStringLiteral("Limit"), limit.id);
    const auto named = runMac(QStringLiteral("Named"));
    const auto quick = runMac(MacDorvingManager::quickSessionName);
    auto model = rig.makeModel();
    model->refresh();
    // A session that belongs to a limit schedule cannot be extended. Manual and quick sessions
    // can.
    EXPECT_FALSE(model->macSessionCard(limited).showExtend);
    const SessionCard namedCard = model->macSessionCard(named);
    EXPECT_TRUE(namedCard.isStrict);
    EXPECT_TRUE(namedCard.showExtend);
    EXPECT_TRUE(model->macSessionCard(quick).showExtend);
    // The card's start comes from the engine's session record, since the list entry carries just
    // the end.
    EXPECT_EQ(model->macSessionCard(quick).startTime, rig.clock.now().addSecs(-300));
}

TEST_F(MacHomeRunningSessionsTest, PhoneCardsBadgesStartsAndExtendRule)
{
    ScheduledSession noMac = homeSchedule(QStringLiteral("No Mac"), TriggerType::manual, false);
    ScheduledSession withSites = homeSchedule(QStringLiteral("Sites"), TriggerType::manual, false);
    // Gives the linked schedule something to block on the Mac, which is what later keeps the phone
    // badge off the "Sites" card.
    withSites.macDorvedWebsites = QStringList{QStringLiteral("news.example")};
    rig.store.saveSession(noMac, false);
    rig.store.saveSession(withSites, false);

    DorvingSession categories = crossDeviceSession(QStringLiteral("Categories"), std::nullopt, 900);
    categories.scheduledSessionId = noMac.id;
    categories.categoryTokensBase64 = base64Of("[1]");
    DorvingSession sites = crossDeviceSession(QStringLiteral("Sites"), rig.clock.now(), 900);
    sites.scheduledSessionId = withSites.id;
    sites.appTokensBase64 = base64Of("[1]");
    DorvingSession empty = crossDeviceSession(QStringLiteral("Empty"), rig.clock.now(), 900);
    empty.appTokensBase64 = QString();
    // A session started by scrolling offers no extension, whatever time it has left.
    empty.triggerType = TriggerType::scrolling;
    // 1e300 seconds is far beyond what a date can hold, so adding it unchecked would overflow or
    // give an invalid end.
    DorvingSession absurd = crossDeviceSession(QStringLiteral("Absurd"), rig.clock.now(), 1e300);

    auto model = rig.makeModel();
    model->refresh();
    // These sessions were not put into the store. The card is built from the value passed in,
    // together with the schedules loaded by the refresh.
    const SessionCard a = model->phoneSessionCard(categories);
    EXPECT_EQ(a.badgeIcon, QStringLiteral("iphone"));
    EXPECT_EQ(a.badgeHelp, QStringLiteral("Active on iOS"));
    // Without a start it starts now and has its whole duration left.
    EXPECT_EQ(a.startTime, rig.clock.now());
    EXPECT_EQ(a.endTime, rig.clock.now().addSecs(900));
    EXPECT_TRUE(a.showExtend);
    // The session has phone tokens, but its schedule also blocks a website on the Mac, so it is
    // not a phone-only session and gets no icon.
    EXPECT_EQ(model->phoneSessionCard(sites).badgeIcon, QString());
    const SessionCard e = model->phoneSessionCard(empty);
    EXPECT_EQ(e.badgeIcon, QString());
    EXPECT_FALSE(e.showExtend);
    EXPECT_TRUE(model->phoneSessionCard(absurd).endTime.isValid());
}

TEST_F(MacHomeRunningSessionsTest, APhoneDurationThatIsNotFiniteStillGivesAValidEnd)
{
    const QDateTime start = rig.clock.now();
    // NaN is treated as no time at all, so the end equals the start. Infinity and 1e300 are held
    // to some later date that is still valid; the test does not fix which one.
    const struct {
        double duration;
        bool endsAtStart;
    } cases[] = {{std::numeric_limits<double>::quiet_NaN(), true},
                 {std::numeric_limits<double>::infinity(), false},
                 {1e300, false}};
    for (const auto &c : cases) {
        const DorvingSession phone = crossDeviceSession(QStringLiteral("Phone"), start, c.duration);
        rig.store.setActiveSessions({phone});
        auto model = rig.makeModel();
        model->refresh();
        const SessionCard card = model->phoneSessionCard(phone);
        EXPECT_TRUE(card.endTime.isValid()) << c.duration;
        // The row's flag is compared with the result of the equality, so one line covers both the
        // rows that must match the start and those that must not.
        EXPECT_EQ(card.endTime == start, c.endsAtStart) << c.duration;
        model->openSessionDetail(phone.id.toString(QUuid::WithoutBraces));
        const MacActiveSessionDetail *detail = model->activeDetailRecord();
        ASSERT_NE(detail, nullptr) << c.duration;
        // Card and detail have to limit the duration in the same way, or the two would show
        // different ends for one session.
        EXPECT_EQ(detail->endTime, card.endTime) << c.duration;
    }
}

TEST_F(MacHomeRunningSessionsTest, ExtensionsGoToTheEngineOrTheStore)
{
    const auto mac = runMac(QStringLiteral("Mac"));
    DorvingSession phone = crossDeviceSession(QStringLiteral("Phone"), rig.clock.now(), 1800);
    rig.store.setActiveSessions({phone});
    auto model = rig.makeModel();
    model->refresh();

    // requestExtension just remembers the id and opens the picker. applyExtension later looks the
    // id up to decide between engine and store, then clears both.
    model->requestExtension(mac.id);
    EXPECT_TRUE(model->showingExtendPicker());
    model->applyExtension(900);
    EXPECT_FALSE(model->showingExtendPicker());
    EXPECT_FALSE(model->sessionToExtend().has_value());
    EXPECT_EQ(rig.sources.calls,
              QStringList{QStringLiteral("extendSession %1 900").arg(mac.id.toString(QUuid::WithoutBraces))});

    model->requestExtension(phone.id);
    model->applyExtension(900);
    // 1800 + 900 = 2700, in the store and also in the model's copy, without a refresh by the test.
    EXPECT_EQ(rig.store.activeSessions().first().duration, 2700);
    EXPECT_EQ(model->activeSessions().first().duration, 2700);

    // Extended on the phone meanwhile: the store's duration is the base.
    rig.store.updateSessionDuration(phone.id, 3000);
    // The model's copy may still say 2700 at this point. Adding to that would give 3300; the
    // expected 3600 is the store's 3000 plus 600.
    model->requestExtension(phone.id);
    model->applyExtension(600);
    EXPECT_EQ(rig.store.activeSessions().first().duration, 3600);

    // A session that has ended: the sheet closes and nothing changes.
    model->requestExtension(QUuid::createUuid());
    model->applyExtension(600);
    // The single entry is the Mac extension from the start, so neither the phone extensions nor
    // the unknown id reached the engine.
    EXPECT_EQ(rig.sources.calls.size(), 1);
    model->requestExtension(phone.id);
    model->cancelExtension();
    EXPECT_FALSE(model->showingExtendPicker());
    EXPECT_FALSE(model->sessionToExtend().has_value());
}

TEST_F(MacHomeRunningSessionsTest, MacDetailMatchesItsScheduleByIdOnly)
{
    ScheduledSession sameName = homeSchedule(QStringLiteral("Focus"), TriggerType::manual);
    sameName.isStrictMode = true;
    // Two tokens that would show as two phone apps if the detail took this schedule by its name.
    // The expected count of 0 shows that it does not.
    sameName.appTokensBase64 = base64Of("[1,2]");
    rig.store.saveSession(sameName, false);
    // The second app is a placeholder for something picked on the phone, and the detail has to
    // leave it out of its list of Mac apps.
    const auto entry = runMac(QStringLiteral("Focus"), QUuid::createUuid(),
                              {QStringLiteral("com.example.chat"), QStringLiteral("dorved.token")});
    auto model = rig.makeModel();
    model->refresh();
    model->openSessionDetail(entry.id.toString(QUuid::WithoutBraces));
    const MacActiveSessionDetail *detail = model->activeDetailRecord();
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->isStrict); // from the card's match by name
    EXPECT_EQ(detail->iosAppCount, 0);
    EXPECT_EQ(detail->dorvedApps, QStringList{QStringLiteral("com.example.chat")});
    EXPECT_EQ(detail->startTime, rig.clock.now().addSecs(-300));
    EXPECT_EQ(detail->endTime, entry.endTime);
    EXPECT_FALSE(detail->showStop);
    EXPECT_TRUE(detail->showExtend);
    // The log joins apps and websites with "|", so the entry shows that each list arrived in its
    // own place.
    detail->onAddContent({QStringLiteral("com.example.game")}, {QStringLiteral("a.example")});
    EXPECT_EQ(rig.sources.calls.last(), QStringLiteral("addContent %1 com.example.game|a.example")
                                            .arg(entry.id.toString(QUuid::WithoutBraces)));
}

TEST_F(MacHomeRunningSessionsTest, PhoneDetailCountsItsOwnTokensAndAttachesMacContent)
{
    ScheduledSession schedule = homeSchedule(QStringLiteral("Phone plan"), TriggerType::manual);
    schedule.macDorvedApps = QStringList{QStringLiteral("dorved.x"), QStringLiteral("com.example.mail")};
    schedule.macDorvedWebsites = QStringList{QStringLiteral("mail.example")};
    // Three app tokens on the schedule and none on the session: the detail must report 0 apps, as
    // it counts what the session itself carries.
    schedule.appTokensBase64 = base64Of("[1,2,3]");
    rig.store.saveSession(schedule, false);
    DorvingSession phone = crossDeviceSession(QStringLiteral("Phone plan"), rig.clock.now(), 1200);
    phone.scheduledSessionId = schedule.id;
    phone.webTokensBase64 = base64Of("[1]");
    rig.store.setActiveSessions({phone});
    auto model = rig.makeModel();
    model->refresh();
    model->openSessionDetail(phone.id.toString(QUuid::WithoutBraces));
    const MacActiveSessionDetail *detail = model->activeDetailRecord();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->iosAppCount, 0);
    EXPECT_EQ(detail->iosWebsiteCount, 1);
    // The Mac content does come from the linked schedule, with the phone placeholder "dorved.x"
    // left out.
    EXPECT_EQ(detail->dorvedApps, QStringList{QStringLiteral("com.example.mail")});
    EXPECT_EQ(detail->dorvedWebsites, QStringList{QStringLiteral("mail.example")});
    EXPECT_EQ(detail->endTime, rig.clock.now().addSecs(1200));
    // For a phone session the same callback attaches Mac content to it instead of adding to an
    // engine session. The empty app list leaves nothing between the id and "|".
    detail->onAddContent({}, {QStringLiteral("b.example")});
    EXPECT_EQ(rig.sources.calls.last(),
              QStringLiteral("attachMacContent %1 |b.example").arg(phone.id.toString(QUuid::WithoutBraces)));
    EXPECT_NE(model->activeDetailRecord(), nullptr); // the sheet stays open
}

TEST_F(MacHomeRunningSessionsTest, TheDetailsExtendButtonOpensTheExtendSheetLater)
{
    const auto entry = runMac(QStringLiteral("Mac"));
    auto model = rig.makeModel();
    model->refresh();
    model->openSessionDetail(entry.id.toString(QUuid::WithoutBraces));
    ASSERT_NE(model->activeDetailRecord(), nullptr);
    // Closes the detail at once and opens the extend sheet 400 ms later, so the two sheets are not
    // up together. The record is gone after this call, so a pointer to it must not be kept.
    model->activeDetailRecord()->onExtend();
    EXPECT_EQ(model->activeDetailRecord(), nullptr);
    EXPECT_EQ(model->activeDetailObject(), nullptr);
    // One millisecond short of the delay; the next step completes it, which pins the wait to
    // exactly 400 ms.
    rig.advance(std::chrono::milliseconds(399));
    EXPECT_FALSE(model->showingExtendPicker());
    rig.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(model->showingExtendPicker());
    EXPECT_EQ(model->sessionToExtend(), entry.id);

    // A screen that is gone by then opens nothing.
    model->cancelExtension();
    model->openSessionDetail(entry.id.toString(QUuid::WithoutBraces));
    model->activeDetailRecord()->onExtend();
    // Destroys the model while the delayed opening is still pending. There is no expectation after
    // it: the test passes if advancing the time does not run a callback on the dead model.
    model.reset();
    rig.advance(std::chrono::milliseconds(1000));
}

TEST_F(MacHomeRunningSessionsTest, ADetailClosesWhenItsSessionEnds)
{
    const auto entry = runMac(QStringLiteral("Mac"));
    auto model = rig.makeModel();
    model->refresh();
    model->openSessionDetail(entry.id.toString(QUuid::WithoutBraces));
    ASSERT_NE(model->activeDetailObject(), nullptr);
    // Both collections are emptied, since an id left in either could still count as running. The
    // detail closes at the refresh, not at the moment the session ends.
    rig.sources.currentSessions.clear();
    rig.sources.activeSessions.clear();
    model->refresh();
    EXPECT_EQ(model->activeDetailObject(), nullptr);
    EXPECT_FALSE(model->activeDetailId().has_value());
}

} // namespace

// The home screen on the real store, session engine and schedule trigger, with the blockers
// faked, on virtual time.

#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Views/Home/HomeRig.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"
#include "Views/Sessions/MacActiveSessionView.h"

#include <gtest/gtest.h>

namespace {

using ms = std::chrono::milliseconds;

struct BlockedApps final : AppBlocking {
    QStringList *blocked;
    explicit BlockedApps(QStringList *into) : blocked(into) {}
    void start(const QStringList &bundleIds) override { *blocked = bundleIds; }
    void stop() override { blocked->clear(); }
};

struct BlockedSites final : WebsiteBlocking {
    QStringList *blocked;
    explicit BlockedSites(QStringList *into) : blocked(into) {}
    bool isHelperCurrent() override { return true; }
    bool hasDorvingRules() override { return !blocked->isEmpty(); }
    void applyDorving(const QStringList &domains, Completion completion) override
    {
        *blocked = domains;
        completion(true);
    }
    void redirectOpenTabs(const QStringList &) override {}
    void restoreRedirectedTabs() override {}
    void removeViaHelper(Completion completion) override
    {
        blocked->clear();
        completion(true);
    }
    void removeDirect(Completion completion) override { removeViaHelper(std::move(completion)); }
};

// What the home screen reads and runs, on the real engine and schedule trigger; the scroll
// trigger's reloads are counted.
class EngineHomeSources final : public HomeSources {
public:
    EngineHomeSources(MacDorvingManager &engine, MacScheduleManager &schedules) : m_engine(engine), m_schedules(schedules)
    {
        connect(&engine, &MacDorvingManager::currentSessionsChanged, this, &HomeSources::changed);
    }
    int scrollReloads = 0;

    QList<MacDorvingManager::ActiveSession> macActiveSessions() const override { return m_engine.activeSessions(); }
    QMap<QUuid, MacDorvingSession> macCurrentSessions() const override { return m_engine.currentSessions(); }
    bool needsAccessibility() const override { return false; }
    bool anyBrowserAutomationDenied() const override { return false; }
    QStringList deniedBrowserNames() const override { return {}; }
    QStringList runningAppBundleIdentifiers() const override { return {}; }
    QHash<QUuid, double> usageSecondsByScheduleId() const override { return {}; }
    void startPermissionPolling() override {}
    void checkAutomation(const QStringList &, bool) override {}
    AccessibilityManager *accessibilityManager() const override { return nullptr; }
    QMap<QUuid, QString> macSessionNames() const override { return m_engine.sessionNames(); }
    void startQuickSession(double seconds) override { m_engine.startQuickSession(seconds); }
    void extendSession(const QUuid &id, double seconds) override { m_engine.extendSession(id, seconds); }
    void addContent(const QUuid &id, const QStringList &apps, const QStringList &sites) override
    {
        m_engine.addContent(id, apps, sites);
    }
    void attachMacContent(const DorvingSession &s, const QStringList &apps, const QStringList &sites) override
    {
        m_engine.attachMacContent(s, apps, sites);
    }
    void stopSession(const QUuid &id, bool manual) override { m_engine.stopSession(id, manual); }
    void resumeSession(const ScheduledSession &s, double seconds) override { m_schedules.resumeSession(s, seconds); }
    void triggerManualSession(const ScheduledSession &s) override { m_schedules.triggerManualSession(s); }
    void reloadScrollSessions() override { ++scrollReloads; }
    std::optional<QString> currentUserName() const override { return std::nullopt; }

private:
    MacDorvingManager &m_engine;
    MacScheduleManager &m_schedules;
};

class HomeEndToEndTest : public ::testing::Test {
protected:
    HomeEndToEndTest()
    {
        MacDorvingManager::Services s;
        s.clock = &rig.clock;
        s.mainLoop = &rig.loop;
        s.store = &sessionStore;
        s.appDorver = std::make_unique<BlockedApps>(&blockedApps);
        s.makeWebsiteDorver = [this] { return std::make_shared<BlockedSites>(&blockedSites); };
        s.websiteRulesQueue = &rulesQueue;
        s.notifications = &rig.notifications;
        engine = std::make_unique<MacDorvingManager>(std::move(s));
        rig.store.setSessionEngineHooks(sessionEngineHooks(*engine));
        schedules = std::make_unique<MacScheduleManager>(rig.clock, rig.loop, rig.preferences, rig.notifications,
                                                         ScheduleTriggerHooks::forStoreAndEngine(rig.store, *engine));
        sources = std::make_unique<EngineHomeSources>(*engine, *schedules);
        rig.settle();
    }
    ~HomeEndToEndTest() override
    {
        model.reset();
        schedules.reset();
        engine.reset();
        rig.settle();
    }

    MacHomeViewModel::Services services()
    {
        MacHomeViewModel::Services s = rig.services();
        return {s.dataManager, *sources,       s.notifications, s.mainLoop,
                s.clock,       s.activity,     s.workspace,     s.preferences};
    }

    QStringList runningNames() const
    {
        QStringList names;
        for (const auto &entry : engine->activeSessions())
            names.append(entry.name);
        return names;
    }

    HomeRig rig;
    DataManagerSessionStore sessionStore{rig.store};
    MainLoopSerialQueue rulesQueue{rig.loop, QStringLiteral("rules")};
    QStringList blockedApps;
    QStringList blockedSites;
    std::unique_ptr<MacDorvingManager> engine;
    std::unique_ptr<MacScheduleManager> schedules;
    std::unique_ptr<EngineHomeSources> sources;
    std::unique_ptr<MacHomeViewModel> model;
};

TEST_F(HomeEndToEndTest, AScheduleFromTheFormStartsOnTimeAndPresetsAndTheQuickSessionStart)
{
    model = std::make_unique<MacHomeViewModel>(services());
    model->appear();
    rig.settle();
    schedules->startMonitoring();

    // A daily schedule at 09:10 made in the form.
    model->addSchedule();
    MacAddScheduleViewModel *form = model->newScheduleFormModel();
    ASSERT_NE(form, nullptr);
    form->setName(QStringLiteral("Morning"));
    form->setStartHourMinute(9, 10);
    form->setRepeatOption(RepeatOption::daily);
    form->setSelectedWebsites({QStringLiteral("news.example")});
    form->save();
    rig.settle();
    ASSERT_EQ(rig.store.sessions().size(), 1);
    EXPECT_EQ(sources->scrollReloads, 1);
    ASSERT_EQ(model->scheduleRows().size(), 1);
    EXPECT_EQ(model->scheduleRows().first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Morning"));

    rig.advance(ms(9 * 60 * 1000));
    EXPECT_TRUE(runningNames().isEmpty());
    rig.advance(ms(90 * 1000));
    EXPECT_EQ(runningNames(), QStringList{QStringLiteral("Morning")});
    EXPECT_EQ(blockedSites, QStringList{QStringLiteral("news.example")});
    model->refresh();
    EXPECT_TRUE(model->scheduleRows().isEmpty()); // running, so off the list

    // A manual preset starts by holding its tile.
    ScheduledSession reading = homeSchedule(QStringLiteral("Reading"), TriggerType::manual);
    rig.store.saveSession(reading, false);
    model->refresh();
    model->tileHeld(reading.id.toString(QUuid::WithoutBraces));
    rig.settle();
    EXPECT_TRUE(runningNames().contains(QStringLiteral("Reading")));
    EXPECT_TRUE(blockedApps.contains(QStringLiteral("com.example.game")));

    // The quick session: Mac content and a stored duration.
    DorvedWebsite site;
    site.id = QUuid::createUuid();
    site.url = QStringLiteral("video.example");
    rig.store.addOrRemoveWebsite(site, false);
    rig.preferences.setDouble(MacHomeViewModel::quickDurationKey, 1800);
    model->tileHeld(MacHomeViewModel::quickTileId);
    rig.settle();
    EXPECT_TRUE(model->isQuickSessionRunning());
    EXPECT_EQ(model->presetTiles().first().toMap().value(QStringLiteral("subtitle")).toString(),
              QStringLiteral("Running"));
    EXPECT_TRUE(blockedSites.contains(QStringLiteral("video.example")));
}

TEST_F(HomeEndToEndTest, PlayResumesATimeWindowButStartsNothingInItsLastMinute)
{
    model = std::make_unique<MacHomeViewModel>(services());
    model->appear();
    rig.settle();

    // 30 minutes from 08:30:30: 30 s of the window are left at 09:00.
    ScheduledSession closing = homeSchedule(QStringLiteral("Closing"), TriggerType::time);
    closing.startTime = rig.clock.now().addSecs(-1770);
    // 30 minutes from 08:40: 10 minutes are left.
    ScheduledSession open = homeSchedule(QStringLiteral("Open"), TriggerType::time);
    open.startTime = rig.clock.now().addSecs(-1200);
    rig.store.saveSession(closing, false);
    rig.store.saveSession(open, false);
    model->refresh();

    model->playSchedule(closing);
    rig.settle();
    EXPECT_TRUE(runningNames().isEmpty());

    model->playSchedule(open);
    rig.settle();
    ASSERT_EQ(runningNames(), QStringList{QStringLiteral("Open")});
    EXPECT_EQ(engine->activeSessions().first().endTime, rig.clock.now().addSecs(600));
}

TEST_F(HomeEndToEndTest, CardsShowMacSessionsByNameBeforePhoneSessions)
{
    model = std::make_unique<MacHomeViewModel>(services());
    model->appear();
    rig.settle();
    const ScheduledSession zeta = homeSchedule(QStringLiteral("Zeta"), TriggerType::manual);
    const ScheduledSession alpha = homeSchedule(QStringLiteral("Alpha"), TriggerType::manual);
    rig.store.saveSession(zeta, false);
    rig.store.saveSession(alpha, false);
    rig.store.setActiveSessions({crossDeviceSession(QStringLiteral("Beta phone"), rig.clock.now(), 600)});
    model->refresh();
    model->tileHeld(zeta.id.toString(QUuid::WithoutBraces));
    model->tileHeld(alpha.id.toString(QUuid::WithoutBraces));
    rig.settle();
    model->refresh();

    QStringList names;
    for (const QVariant &card : model->runningCards())
        names.append(card.toMap().value(QStringLiteral("name")).toString());
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Zeta"), QStringLiteral("Beta phone")}));
}

TEST_F(HomeEndToEndTest, TheQuickSessionsCardExtendsItAndPhoneSessionsTakeMacContent)
{
    DorvedWebsite site;
    site.id = QUuid::createUuid();
    site.url = QStringLiteral("video.example");
    rig.store.addOrRemoveWebsite(site, false);
    model = std::make_unique<MacHomeViewModel>(services());
    model->appear();
    rig.settle();

    model->tileHeld(MacHomeViewModel::quickTileId);
    ASSERT_TRUE(model->showingDurationPicker());
    model->startQuickDorv(1800);
    rig.settle();
    ASSERT_EQ(engine->activeSessions().size(), 1);
    const auto quick = engine->activeSessions().first();
    const QDateTime end = quick.endTime;

    // Card → detail → extend → 0.4 s → extend sheet → 15 minutes more.
    const QVariantList cards = model->runningCards();
    ASSERT_EQ(cards.size(), 1);
    model->openSessionDetail(cards.first().toMap().value(QStringLiteral("id")).toString());
    ASSERT_NE(model->activeDetailRecord(), nullptr);
    EXPECT_EQ(model->activeDetailRecord()->dorvedWebsites, QStringList{QStringLiteral("video.example")});
    model->activeDetailRecord()->onExtend();
    EXPECT_FALSE(model->showingExtendPicker());
    rig.advance(ms(400));
    ASSERT_TRUE(model->showingExtendPicker());
    model->applyExtension(900);
    rig.settle();
    EXPECT_EQ(engine->activeSessions().first().endTime, end.addSecs(900));

    // A session running on the phone gets Mac content, which this Mac then enforces.
    DorvingSession phone = crossDeviceSession(QStringLiteral("Phone study"), rig.clock.now(), 3600);
    phone.appTokensBase64 = QString::fromLatin1(QByteArray("[1]").toBase64());
    rig.store.setActiveSessions({phone});
    model->refresh();
    model->openSessionDetail(phone.id.toString(QUuid::WithoutBraces));
    ASSERT_NE(model->activeDetailRecord(), nullptr);
    model->activeDetailRecord()->onAddContent({QStringLiteral("com.example.chat")}, {QStringLiteral("chat.example")});
    rig.settle();
    EXPECT_TRUE(engine->currentSessions().contains(phone.id));
    EXPECT_TRUE(blockedApps.contains(QStringLiteral("com.example.chat")));
    EXPECT_TRUE(blockedSites.contains(QStringLiteral("chat.example")));
}

} // namespace

// The detail sheet of a session on this Mac: what its add sheet hands over reaches the engine,
// and the sheet's card lists it at once, while the sheet stays open.
TEST_F(HomeEndToEndTest, ContentAddedFromTheDetailSheetShowsInItsCardAtOnce)
{
    DorvedWebsite site;
    site.id = QUuid::createUuid();
    site.url = QStringLiteral("video.example");
    rig.store.addOrRemoveWebsite(site, false);
    // An app that is no bundle: the sheet names it from its desktop entry.
    SimulatedInstalledApplications entries;
    entries.setApplications({{QStringLiteral("Chat Client"), QStringLiteral("com.example.chat"), std::nullopt}});
    MacHomeViewModel::Services withEntries = services();
    withEntries.installedApplications = &entries;
    model = std::make_unique<MacHomeViewModel>(withEntries);
    model->appear();
    rig.settle();
    model->startQuickDorv(1800);
    rig.settle();
    const QVariantList cards = model->runningCards();
    ASSERT_EQ(cards.size(), 1);
    model->openSessionDetail(cards.first().toMap().value(QStringLiteral("id")).toString());
    MacActiveSessionViewModel *sheet = model->activeDetailModel();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->displayedWebsites(), QStringList{QStringLiteral("video.example")});
    EXPECT_TRUE(sheet->displayedApps().isEmpty());

    sheet->setShowingAddContent(true);
    MacAddToSessionViewModel *add = sheet->addContent();
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->existingWebsites().contains(QStringLiteral("video.example")));
    add->toggleApp(QStringLiteral("com.example.chat"));
    add->setNewWebsite(QStringLiteral("https://www.Chat.example.org/inbox"));
    add->addWebsite();
    int redraws = 0;
    QObject::connect(sheet, &MacActiveSessionViewModel::contentChanged, [&redraws] { ++redraws; });
    add->add();

    // No turn of the main loop: the engine's change redraws the open sheet.
    EXPECT_GE(redraws, 1);
    EXPECT_EQ(model->activeDetailModel(), sheet);
    EXPECT_FALSE(sheet->showingAddContent());
    EXPECT_EQ(sheet->displayedApps(), QStringList{QStringLiteral("com.example.chat")});
    EXPECT_EQ(sheet->appNameAndIcon(QStringLiteral("com.example.chat")).name, QStringLiteral("Chat Client"));
    EXPECT_TRUE(sheet->displayedWebsites().contains(QStringLiteral("chat.example.org")));
    EXPECT_TRUE(sheet->displayedWebsites().contains(QStringLiteral("video.example")));
    rig.settle();
    EXPECT_TRUE(blockedApps.contains(QStringLiteral("com.example.chat")));
    EXPECT_TRUE(blockedSites.contains(QStringLiteral("chat.example.org")));
}

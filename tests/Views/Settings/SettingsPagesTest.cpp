/*
 * Checks the settings pages' view models against the session engine with simulated system parts
 * beneath them. A test prepares the simulated firewall, login item or stored user, builds a page
 * from a bundle of service pointers, refreshes it where it must read outside state, and acts as
 * the user would. Several actions finish later on the main loop, so settle() stands between an
 * action and the checks on its outcome. Results are read from the page, from the simulated parts'
 * call counters, from the preferences and from the recorded console lines.
 */
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Sessions/StrictModeManager.h"
#include "Core/Managers/Support/EngineFixture.h"
#include "Core/Models/AppState.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/UserService.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Desktop/LoginItem.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/LaunchAgents.h"
#include "Support/TestSupport.h"
#include "Views/Settings/SettingsPages.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace enginetest;

namespace {

using Status = LoginItem::Status;

// The settings pages on the session engine's fixture: simulated blockers, login item and
// launch agents, a real user service over a simulated sign-in.
class SettingsPagesTest : public EngineFixture {
protected:
    // The engine must exist before the strict mode manager, which is handed a plain pointer to it.
    void SetUp() override
    {
        makeEngine();
        StrictModeManager::Services s;
        s.preferences = &preferences;
        s.launchAgents = &agents;
        s.engine = engine.get();
        s.clock = &clock;
        s.alerts = &alerts;
        strict = std::make_unique<StrictModeManager>(s);
    }

    // The manager goes first because it points into the engine that the base fixture tears down.
    void TearDown() override
    {
        strict.reset();
        EngineFixture::TearDown();
    }

    // The bundle captures the current engine and strict mode manager, so call this again after
    // replacing the engine instead of keeping an older bundle.
    SettingsServices settingsServices()
    {
        return SettingsServices::forEngine(*engine, &loginItem, strict.get(), &loop, &preferences);
    }

    // Builds the full settings tab. The sign-out callback creates a user service for each call and
    // turns its error into text, with nullopt meaning success. The default info list supplies a
    // version for the tab to show.
    std::unique_ptr<MacSettingsView> makeTab(QVariantMap infoList = {{"CFBundleShortVersionString", "2.4.1"}})
    {
        return std::make_unique<MacSettingsView>(
            settingsServices(), appState,
            [this]() -> std::optional<QString> {
                UserService service(backend, preferences, clock, notifications);
                if (const auto error = service.signOut())
                    return error->localizedDescription();
                return std::nullopt;
            },
            infoList);
    }

    // Puts a user straight into the app state without going through the sign-in client, which is
    // enough for pages that read the current user.
    void signIn(const QString &id)
    {
        UserModel user;
        user.id = id;
        user.name = QStringLiteral("Ada");
        appState.saveCurrentUser(user);
    }

    // Declared ahead of the database, whose file lies in it.
    QTemporaryDir dir;
    MemoryPreferences preferences;
    SimulatedLoginItem loginItem;
    TestFolder folder;
    SimulatedLaunchd launchd;
    // The agents work on a Library folder inside the test folder, with a simulated launchd.
    ProcessLaunchAgents agents{launchd, folder.file(QStringLiteral("Library")), QStringLiteral("/opt/dorv/bin/dorv")};
    std::unique_ptr<StrictModeManager> strict;
    SimulatedAuthClient auth;
    SqliteDocumentDatabase database{dir.filePath(QStringLiteral("clouddb.sqlite"))};
    FirebaseBackendService backend{auth, database, loop, clock};
    AppState appState{preferences, auth, loop};
};

// MARK: - Launch at login

TEST_F(SettingsPagesTest, ShowingThePageReadsTheLoginItemWithoutRegisteringAgain)
{
    // The item is already enabled when the page first reads it. Taking over that state changes the
    // switch from code, and this must not be mistaken for the user's click, which would register a
    // second time and log a line.
    loginItem.setStatus(Status::enabled);
    auto tab = makeTab();
    tab->refreshState();
    settle();

    EXPECT_TRUE(tab->launchAtLogin());
    EXPECT_EQ(loginItem.registerCount(), 0);
    EXPECT_EQ(loginItem.unregisterCount(), 0);
    EXPECT_FALSE(console.contains(QStringLiteral("✅ Launch at Login enabled")));
}

TEST_F(SettingsPagesTest, LaunchAtLoginFollowsTheUsersSwitch)
{
    // "from" sets the login item's starting status and "to" is the user's click. settledValue is
    // where the switch ends once the work is done, which differs from "to" whenever the request
    // did not take effect.
    struct Case {
        const char *name;
        bool from;
        bool to;
        Status statusAfterRegister;
        std::optional<QString> registerError;
        std::optional<QString> unregisterError;
        bool settledValue;
        int registers;
        int unregisters;
        int settingsOpened;
        const char *line;
    };
    // In the last case the switch goes from on to off, one unregister call fails with "busy", and
    // the switch returns to on. The expected count of zero registers shows that this return does
    // not itself act on the login item.
    const Case cases[] = {
        {"enabled", false, true, Status::enabled, {}, {}, true, 1, 0, 0, "✅ Launch at Login enabled"},
        {"disabled", true, false, Status::enabled, {}, {}, false, 0, 1, 0, "✅ Launch at Login disabled"},
        // Approval pending: the settings open and the switch turns off, the item stays.
        {"requires approval", false, true, Status::requiresApproval, {}, {}, false, 1, 0, 1, nullptr},
        {"register fails", false, true, Status::enabled, QStringLiteral("denied"), {}, false, 1, 0, 0,
         "❌ Failed to set launch at login: denied"},
        {"unregister fails", true, false, Status::enabled, {}, QStringLiteral("busy"), true, 0, 1, 0,
         "❌ Failed to set launch at login: busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new item for each case starts the call counters at zero.
        SimulatedLoginItem item(c.from ? Status::enabled : Status::notRegistered);
        item.setStatusAfterRegister(c.statusAfterRegister);
        item.setRegisterError(c.registerError);
        item.setUnregisterError(c.unregisterError);
        SettingsServices s = settingsServices();
        // The replacement has to be in the bundle before the page is built from it.
        s.loginItem = &item;
        GeneralSettingsView page(s);
        page.refreshState();
        // Drops whatever the refresh logged, so the line found later comes from the click.
        console.clear();

        page.setLaunchAtLoginByUser(c.to);
        settle();

        EXPECT_EQ(page.launchAtLogin(), c.settledValue);
        EXPECT_EQ(item.registerCount(), c.registers);
        EXPECT_EQ(item.unregisterCount(), c.unregisters);
        EXPECT_EQ(item.openSettingsCount(), c.settingsOpened);
        // The approval case expects no particular line and leaves this null.
        if (c.line) {
            EXPECT_TRUE(console.contains(QString::fromUtf8(c.line))) << console.lines().join('\n').toStdString();
        }
    }
}

// Two conditions meet here: the register call reports an error and the status asks for approval.
// The system settings must still open just once, and setting the switch back to off must not
// unregister the item.
TEST_F(SettingsPagesTest, ApprovalNeededAfterAFailedRegistrationOpensTheSettingsOnce)
{
    loginItem.setStatus(Status::requiresApproval);
    loginItem.setRegisterError(QStringLiteral("needs approval"));
    auto tab = makeTab();
    tab->setLaunchAtLoginByUser(true);
    settle();

    EXPECT_FALSE(tab->launchAtLogin());
    EXPECT_EQ(loginItem.openSettingsCount(), 1);
    EXPECT_EQ(loginItem.registerCount(), 1);
    EXPECT_EQ(loginItem.unregisterCount(), 0);
}

// MARK: - Strict mode and the website-rules choice

TEST_F(SettingsPagesTest, TheStrictModeSwitchWritesTheManagersFlag)
{
    // The page and the manager share one flag, which is also stored in the preferences. One change
    // signal is expected for each of the two flips, so a doubled or missing signal fails the final
    // count.
    auto tab = makeTab();
    int changes = 0;
    QObject::connect(tab.get(), &SettingsControls::isStrictModeEnabledChanged, [&] { ++changes; });
    tab->setStrictModeEnabled(true);
    EXPECT_TRUE(strict->isStrictModeEnabled());
    EXPECT_TRUE(preferences.boolForKey(QStringLiteral("StrictModeEnabled")));
    tab->setStrictModeEnabled(false);
    EXPECT_FALSE(tab->isStrictModeEnabled());
    EXPECT_EQ(changes, 2);
}

TEST_F(SettingsPagesTest, TheWebsiteRulesChoiceIsStoredForTheNextStart)
{
    // Since a missing value reads as on, turning the choice off has to write an explicit false.
    // That is why the test checks both the value and the presence of the key; deleting the key
    // would switch the rules on again.
    auto tab = makeTab();
    EXPECT_TRUE(SettingsControls::showsWebsiteRulesOnThisSystem());
    // On by default: a fresh settings store blocks on this computer.
    EXPECT_TRUE(tab->websiteRulesOnThisSystem());
    tab->setWebsiteRulesOnThisSystem(false);
    EXPECT_FALSE(preferences.boolForKey(QStringLiteral("WebsiteRulesOnThisSystem")));
    EXPECT_TRUE(preferences.contains(QStringLiteral("WebsiteRulesOnThisSystem")));
    tab->setWebsiteRulesOnThisSystem(true);
    // Reads through the shared constant and then pins its text. Changing the key would make
    // choices stored under the old name disappear.
    EXPECT_TRUE(preferences.boolForKey(QString::fromLatin1(PlatformServices::websiteRulesOnThisSystemKey)));
    EXPECT_EQ(QString::fromLatin1(PlatformServices::websiteRulesOnThisSystemKey),
              QStringLiteral("WebsiteRulesOnThisSystem"));
    tab->setWebsiteRulesOnThisSystem(false);
    EXPECT_FALSE(preferences.boolForKey(QStringLiteral("WebsiteRulesOnThisSystem")));
}

// MARK: - Left-over rules

TEST_F(SettingsPagesTest, RulesCardHidesWhileASessionRunsAndRemovalDoesNothingThen)
{
    // The rules are present and a session that blocks a site is running, so they are in use and
    // not left over. The page knows about them but hides the card.
    firewall->setRulesPresent({QStringLiteral("left.example")});
    startNew(QStringLiteral("Focus"), 600, {}, {QStringLiteral("example.com")});
    auto tab = makeTab();
    tab->refreshState();

    EXPECT_TRUE(tab->hasFirewallRules());
    EXPECT_FALSE(tab->showsRulesSection());
    // Both removal routes are summed, so a call through either one would be noticed.
    const int before = firewall->removeViaHelperCount() + firewall->removeDirectCount();
    tab->removeFirewallRules();
    settle();
    EXPECT_FALSE(tab->isRemovingRules());
    EXPECT_EQ(firewall->removeViaHelperCount() + firewall->removeDirectCount(), before);
}

// A current helper does the removal; without one the direct route runs and an information line
// says so. When the helper fails, the direct route is not tried as well: the third case expects
// one helper call and no direct call.
TEST_F(SettingsPagesTest, RemoveNowRemovesThroughTheHelperOrTheDirectWay)
{
    struct Case {
        const char *name;
        bool helperCurrent;
        bool succeeds;
        int viaHelper;
        int direct;
        bool infoLine;
    };
    const Case cases[] = {
        {"helper current", true, true, 1, 0, false},
        {"helper absent", false, true, 0, 1, true},
        {"removal fails", true, false, 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own firewall so that the counters start at zero. The engine is
        // dropped and made again to work with the new firewall, and the tab is built after that
        // because its services come from the engine.
        firewall = std::make_shared<SimulatedFirewall>();
        engine.reset();
        makeEngine();
        firewall->setRulesPresent({QStringLiteral("left.example")});
        firewall->setHelperCurrent(c.helperCurrent);
        firewall->setRemoveSucceeds(c.succeeds);
        auto tab = makeTab();
        tab->refreshState();
        ASSERT_TRUE(tab->showsRulesSection());
        console.clear();

        tab->removeFirewallRules();
        // The click returns before the removal ran: the page shows the progress.
        EXPECT_TRUE(tab->isRemovingRules());
        EXPECT_EQ(firewall->removeViaHelperCount() + firewall->removeDirectCount(), 0);
        settle();

        EXPECT_FALSE(tab->isRemovingRules());
        // After a failed removal the rules are still there, so the section stays and the user can
        // try again.
        EXPECT_EQ(tab->showsRulesSection(), !c.succeeds);
        EXPECT_EQ(firewall->removeViaHelperCount(), c.viaHelper);
        EXPECT_EQ(firewall->removeDirectCount(), c.direct);
        EXPECT_EQ(console.contains(QStringLiteral("ℹ️ [WebsiteDorver] Helper not installed, using direct method")),
                  c.infoLine);
    }
}

// Unlike the rules themselves, the decision to show the section is taken in refreshState() and
// kept until the next refresh. A removal that succeeds hides it without a refresh.
TEST_F(SettingsPagesTest, TheGeneralTabDecidesOnTheSectionWhenShownAndLogsTheOutcome)
{
    firewall->setRulesPresent({QStringLiteral("left.example")});
    const auto session = startNew(QStringLiteral("Focus"), 600, {}, {QStringLiteral("example.com")});
    GeneralSettingsView general(settingsServices());
    general.refreshState();
    EXPECT_FALSE(general.canRemoveRules());
    EXPECT_FALSE(general.showsRulesSection());

    // The session ends: the section stays hidden until the tab is shown again.
    engine->stopSession(session.id, true);
    settle();
    // The rules are set once more so that some are present whatever the end of the session did to
    // them. The page still hides its section here because it has not been refreshed.
    firewall->setRulesPresent({QStringLiteral("left.example")});
    EXPECT_FALSE(general.showsRulesSection());
    general.refreshState();
    ASSERT_TRUE(general.showsRulesSection());

    // The failing attempt comes first, since a successful one would leave nothing to remove.
    firewall->setRemoveSucceeds(false);
    general.removeFirewallRules();
    settle();
    EXPECT_TRUE(console.contains(QStringLiteral("❌ Failed to remove firewall rules from settings")));
    EXPECT_TRUE(general.showsRulesSection());

    firewall->setRemoveSucceeds(true);
    general.removeFirewallRules();
    settle();
    EXPECT_TRUE(console.contains(QStringLiteral("✅ Firewall rules removed manually from settings")));
    EXPECT_FALSE(general.showsRulesSection());
}

// MARK: - Account and version

TEST_F(SettingsPagesTest, UserIdAndVersionTexts)
{
    // The text is the first eight characters followed by three dots, and the dots are added even
    // when nothing was cut: "12345678901" gives "12345678..." and "abc" gives "abc...".
    EXPECT_EQ(MacSettingsView::userIdText(QStringLiteral("12345678901")), QStringLiteral("12345678..."));
    EXPECT_EQ(MacSettingsView::userIdText(QStringLiteral("abc")), QStringLiteral("abc..."));
    EXPECT_EQ(MacSettingsView::userIdText(QStringLiteral("12345678")), QStringLiteral("12345678..."));
    EXPECT_EQ(MacSettingsView::versionText({{"CFBundleShortVersionString", "2.4.1"}}), QStringLiteral("2.4.1"));
    EXPECT_EQ(MacSettingsView::versionText({}), QStringLiteral("Unknown"));
    // A QVariant holding 3 could be converted to the string "3", so expecting "Unknown" means that
    // the stored type itself has to be a string.
    EXPECT_EQ(MacSettingsView::versionText({{"CFBundleShortVersionString", 3}}), QStringLiteral("Unknown"));
}

TEST_F(SettingsPagesTest, SignOutClearsTheUserAndAFailureOnlyLogs)
{
    // The user is saved before the pages are built, so both start out signed in.
    signIn(QStringLiteral("user-1234567890"));
    auto tab = makeTab();
    AccountSettingsView account(appState);
    ASSERT_TRUE(tab->hasUser());
    EXPECT_EQ(tab->userIdText(), QStringLiteral("user-123..."));
    EXPECT_EQ(account.signedInAs(), QStringLiteral("Ada"));

    // A refused sign-out must leave everything as it was: the reason is logged, and the user stays
    // both in the tab and in the preferences.
    auth.setSignOutError(AuthError{AuthError::Code::KeychainError, QStringLiteral("keychain locked")});
    tab->signOut();
    EXPECT_TRUE(console.contains(QStringLiteral("❌ Sign out error: keychain locked")));
    EXPECT_TRUE(tab->hasUser());
    EXPECT_TRUE(preferences.contains(QStringLiteral("currentUser")));

    auth.setSignOutError(std::nullopt);
    int changes = 0;
    // The account page is a separate object that learns of the sign-out through the app state. The
    // check asks for at least one signal, leaving open how many a single sign-out sends.
    QObject::connect(&account, &AccountSettingsView::userChanged, [&] { ++changes; });
    tab->signOut();
    EXPECT_FALSE(tab->hasUser());
    EXPECT_FALSE(appState.currentUser().has_value());
    EXPECT_FALSE(preferences.contains(QStringLiteral("currentUser")));
    EXPECT_FALSE(account.hasUser());
    EXPECT_GE(changes, 1);
}

TEST_F(SettingsPagesTest, TheAccountTabNamesTheUser)
{
    // The name wins, then the email, then the plain word "User". The id is never shown, even when
    // it is all there is.
    struct Case {
        std::optional<QString> name;
        std::optional<QString> email;
        const char *shown;
    };
    const Case cases[] = {
        {QStringLiteral("Ada"), QStringLiteral("ada@example.com"), "Ada"},
        {std::nullopt, QStringLiteral("ada@example.com"), "ada@example.com"},
        {std::nullopt, std::nullopt, "User"},
    };
    for (const Case &c : cases) {
        UserModel user;
        user.id = QStringLiteral("u1");
        user.name = c.name;
        user.email = c.email;
        EXPECT_EQ(AccountSettingsView::signedInAs(user), QString::fromUtf8(c.shown));
    }
    // The static overload above works on the user it is given and stores nothing, so the page
    // itself still has no user.
    AccountSettingsView account(appState);
    EXPECT_FALSE(account.hasUser());
}

// MARK: - Eye-break tab

TEST_F(SettingsPagesTest, QuickSettingsShowNoChoiceForOtherStoredValuesAndKeepThem)
{
    // 25 minutes and 15 seconds can be stored but are not among the offered choices. The index is
    // then -1, and building the page must not round the stored values to the nearest choice.
    DorvScreenManager manager(preferences, loop);
    DorvScreenSettings settings = manager.settings();
    settings.intervalMinutes = 25;
    settings.breakDurationSeconds = 15;
    manager.setSettings(settings);
    DorvScreenQuickSettings quick(manager);

    EXPECT_EQ(quick.intervalIndex(), -1);
    EXPECT_EQ(quick.durationIndex(), -1);
    EXPECT_EQ(manager.settings().intervalMinutes, 25);
    EXPECT_EQ(manager.settings().breakDurationSeconds, 15);
    EXPECT_EQ(DorvScreenQuickSettings::intervalLabels(),
              (QStringList{"15 min", "20 min", "30 min", "45 min", "60 min"}));
    EXPECT_EQ(DorvScreenQuickSettings::durationLabels(), (QStringList{"10 sec", "20 sec", "30 sec"}));

    // Indexes count from zero in the label lists: 3 is "45 min" and 0 is "10 sec".
    quick.chooseInterval(3);
    quick.chooseDuration(0);
    EXPECT_EQ(manager.settings().intervalMinutes, 45);
    EXPECT_EQ(manager.settings().breakDurationSeconds, 10);
    EXPECT_EQ(quick.intervalIndex(), 3);
}

TEST_F(SettingsPagesTest, QuickSettingsSwitchStartsAndStopsTheBreaks)
{
    DorvScreenManager manager(preferences, loop);
    DorvScreenQuickSettings quick(manager);
    // Starts from a known off state, so that the next call is a real change.
    quick.setEnabled(false);
    ASSERT_FALSE(manager.isRunning());

    quick.setEnabled(true);
    EXPECT_TRUE(manager.settings().isEnabled);
    EXPECT_TRUE(manager.isRunning());
    EXPECT_TRUE(preferences.contains(DorvScreenManager::settingsKey));
    EXPECT_FALSE(quick.isPaused());

    // Pausing is set on the manager, and the page reports it without having been told.
    manager.setIsPaused(true);
    EXPECT_TRUE(quick.isPaused());
    manager.setIsPaused(false);

    quick.setEnabled(false);
    EXPECT_FALSE(manager.settings().isEnabled);
    EXPECT_FALSE(manager.isRunning());
}

TEST_F(SettingsPagesTest, NextBreakTextIsMinutesAndSeconds)
{
    DorvScreenManager manager(preferences, loop);
    DorvScreenQuickSettings quick(manager);
    // Minutes are not carried into hours: 3600 seconds read "60:00", while 65 seconds split into
    // one minute and five seconds, both padded to two digits.
    const std::pair<double, const char *> cases[] = {{59, "00:59"}, {3600, "60:00"}, {65, "01:05"}, {1200, "20:00"}};
    for (const auto &[seconds, text] : cases) {
        manager.setTimeUntilNextBreak(seconds);
        EXPECT_EQ(quick.nextBreakText(), QString::fromUtf8(text)) << seconds;
    }
}

} // namespace

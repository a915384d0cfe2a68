/*
 * Checks how DorvMacApp picks its root content, finishes onboarding and sign-in, and answers its
 * application menu. The fixture hands the app in-memory services and closures that write their
 * names into one list, so a test reads both what ran and in what order. Work that sign-in defers
 * waits in the simulated main loop until a test runs it, and the backend load stays open until a
 * test calls its stored completion.
 */
#include "Core/Models/AppState.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Views/App/DorvMacApp.h"

#include <gtest/gtest.h>

namespace {

// Members are built from top to bottom: the loop takes the clock's address, and appState takes
// preferences, auth and the loop, so those must stay above it.
struct DorvMacAppFixture : ::testing::Test {
    SimulatedClock clock;
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    SimulatedAuthClient auth;
    AppState appState{preferences, auth, loop};
    RecordingAnalyticsClient analytics;
    QStringList calls;
    std::function<void()> pendingLoadCompletion;

    // The closures capture this, so an app built from them must not outlive the fixture; the tests
    // keep it a local variable.
    DorvMacApp::Services services()
    {
        return {preferences,
                appState,
                analytics,
                loop,
                [this](std::function<void()> completion) {
                    // The id is read at the moment of the call, so "loadFromBackend u7" shows that
                    // the user was already set when the load began.
                    calls << (appState.currentUser() ? "loadFromBackend " + appState.currentUser()->id
                                                     : QStringLiteral("loadFromBackend"));
                    // Held back instead of run, so a test can look at the state between the load's
                    // start and its end.
                    pendingLoadCompletion = std::move(completion);
                },
                [this] { calls << "restartRealtimeListener"; },
                [this] { calls << "showAbout"; },
                [this] { calls << "checkForUpdates"; },
                [this] { calls << "terminate"; }};
    }

    std::vector<RecordingAnalyticsClient::Call> captures() const
    {
        std::vector<RecordingAnalyticsClient::Call> list;
        for (const auto &call : analytics.calls())
            if (call.kind == RecordingAnalyticsClient::Call::Kind::Capture)
                list.push_back(call);
        return list;
    }
};

} // namespace

TEST(DorvMacAppRootContent, IsChosenByTheFlagThenByTheUser)
{
    using RC = DorvMacApp::RootContent;
    struct Case {
        bool completed;
        bool user;
        RC content;
    };
    // Without the flag the user makes no difference; with it, the user decides between signIn and
    // main.
    const Case cases[] = {{false, false, RC::onboarding},
                          {false, true, RC::onboarding},
                          {true, false, RC::signIn},
                          {true, true, RC::main}};
    for (const Case &c : cases)
        EXPECT_EQ(DorvMacApp::rootContent(c.completed, c.user), c.content) << c.completed << c.user;
}

TEST_F(DorvMacAppFixture, FollowsTheStoredFlagAndTheCurrentUser)
{
    DorvMacApp app(services());
    EXPECT_EQ(app.rootContentName(), "onboarding");
    preferences.setBool(DorvMacApp::hasCompletedMacOnboardingKey, true);
    EXPECT_EQ(app.rootContentName(), "signIn");

    // Counting starts after the flag was set, so the one change expected below comes from saving
    // the user.
    int changes = 0;
    QObject::connect(&app, &DorvMacApp::rootContentChanged, [&] { ++changes; });
    appState.saveCurrentUser(UserModel{"u1", QStringLiteral("Ada"), std::nullopt, std::nullopt});
    EXPECT_EQ(app.rootContentName(), "main");
    EXPECT_EQ(changes, 1);
}

TEST_F(DorvMacAppFixture, CompletingOnboardingStoresTheFlagAndCapturesOneEvent)
{
    for (const bool signedIn : {false, true}) {
        preferences.remove(DorvMacApp::hasCompletedMacOnboardingKey);
        if (signedIn)
            appState.saveCurrentUser(UserModel{"u1", std::nullopt, std::nullopt, std::nullopt});
        // Both passes share one recording client, so the second already finds the first one's
        // event. Comparing with the count taken here (0 then 1, next 1 then 2) still asks for
        // exactly one event per completion.
        const auto before = captures().size();
        DorvMacApp app(services());
        app.completeOnboarding();
        EXPECT_TRUE(preferences.boolForKey(DorvMacApp::hasCompletedMacOnboardingKey));
        EXPECT_EQ(app.rootContentName(), signedIn ? "main" : "signIn");
        const auto after = captures();
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().event, "onboarding_completed");
        EXPECT_EQ(after.back().properties, (QVariantMap{{"platform", "mac"}}));
    }
}

TEST_F(DorvMacAppFixture, CompletingSignInSavesThenLoadsThenRestartsTheListener)
{
    preferences.setBool(DorvMacApp::hasCompletedMacOnboardingKey, true);
    DorvMacApp app(services());
    app.completeSignIn(QVariantMap{{"id", "u7"}, {"email", "a@b.c"}});
    // The handler returns before the work starts.
    EXPECT_FALSE(appState.currentUser().has_value());
    loop.runPending();
    ASSERT_TRUE(appState.currentUser().has_value());
    EXPECT_EQ(app.rootContentName(), "main");
    EXPECT_TRUE(preferences.contains("currentUser"));
    // The list is compared whole: the listener must not restart while the load is still open.
    EXPECT_EQ(calls, QStringList{"loadFromBackend u7"});
    ASSERT_TRUE(pendingLoadCompletion);
    pendingLoadCompletion();
    EXPECT_EQ(calls, (QStringList{"loadFromBackend u7", "restartRealtimeListener"}));
}

TEST_F(DorvMacAppFixture, ARecordThatIsNoUserIsNotSaved)
{
    DorvMacApp app(services());
    app.completeSignIn(QVariantMap{{"name", "no id"}});
    loop.runPending();
    EXPECT_FALSE(appState.currentUser().has_value());
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(DorvMacAppFixture, ApplicationMenuHasUpdatesRightAfterAboutAndNoNewWindow)
{
    const QList<DorvMacApp::MenuRow> rows = DorvMacApp::applicationMenu();
    QStringList titles;
    for (const auto &row : rows)
        titles << row.title;
    EXPECT_EQ(titles, (QStringList{"About Dorv", "Check for Updates…", "", "Settings…", "", "Quit Dorv"}));
    for (const auto &row : rows)
        EXPECT_FALSE(row.title.contains("New", Qt::CaseInsensitive));

    DorvMacApp app(services());
    int settings = 0;
    QObject::connect(&app, &DorvMacApp::settingsRequested, [&] { ++settings; });
    // Rows with empty titles are performed too and must add no call. Settings arrives as a signal,
    // so it is counted apart from the closures' list.
    for (const auto &row : rows)
        app.performApplicationMenuAction(row.action);
    EXPECT_EQ(calls, (QStringList{"showAbout", "checkForUpdates", "terminate"}));
    EXPECT_EQ(settings, 1);
}

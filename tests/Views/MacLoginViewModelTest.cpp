/*
 * Drives the sign-in page from a button press to a stored user or a single error message. A press
 * starts a web session, the callback's state and token are checked, and the backend then signs in
 * and sees to the user document before the user is handed on. The first fixture scripts these
 * services, and the second joins the local ones into a whole flow. Both run on a simulated main
 * loop, so a test has to pump it before it reads a result that arrives later.
 */
#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/MacAppleSignIn.h"
#include "Core/Services/UserService.h"
#include "Platform/Cloud/LocalAuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Cloud/WebAuthenticationSession.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SecureRandom.h"
#include "Platform/Runtime/SystemLog.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/TestSupport.h"
#include "Views/SignIn/MacLoginViewModel.h"

#include <gtest/gtest.h>

namespace {

// The page on a scripted web session and the backend service on a database in a temporary
// folder with a simulated sign-in client.
class MacLoginViewModelTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The shared log is a process-wide pointer to a member of this fixture. TearDown clears it
        // before the member is destroyed, or later code would log through a dangling pointer.
        SystemLog::setShared(&m_log);
        m_page.onComplete = [this](const UserModel &user) { m_completed.append(user.id); };
    }
    void TearDown() override { SystemLog::setShared(nullptr); }

    // Puts the state of the pending request in place of {state}, so the callback matches the flow
    // that is running. Text without the placeholder passes unchanged, which is how a forged state
    // is sent. A flow must have been started first.
    void answer(QString callback)
    {
        callback.replace(QStringLiteral("{state}"), m_web.pendingQueryItem(QStringLiteral("state")));
        m_web.completeWithUrl(QUrl(callback));
    }
    // A failed assertion here returns only from this helper. The calling test records the failure
    // and carries on.
    void waitForIdle() { ASSERT_TRUE(m_loop.waitUntil([this] { return !m_page.isLoading(); })); }

    // Members are built in this order and destroyed in reverse. Each service refers to those above
    // it, and the page comes after everything it is given, so moving a line up can hand out an
    // object that does not exist yet.
    TestFolder m_folder;
    SimulatedClock m_clock;
    SimulatedMainLoop m_loop{&m_clock};
    RecordingSystemLog m_log;
    SqliteDocumentDatabase m_db{m_folder.file(QStringLiteral("clouddb.sqlite"))};
    SimulatedAuthClient m_auth;
    FirebaseBackendService m_backend{m_auth, m_db, m_loop, m_clock};
    MemoryPreferences m_preferences;
    NotificationCenter m_notifications;
    SimulatedWebAuthenticationSession m_web;
    FixedSecureRandom m_random{QByteArray::fromHex("5a17")};
    MacAppleSignIn m_signIn{m_web, m_random};
    MacLoginViewModel m_page{{m_signIn, m_backend, m_preferences, m_clock, m_notifications}};
    QStringList m_completed;
};

TEST_F(MacLoginViewModelTest, StartsIdleAndLoadsWhileTheFlowRunsWithTheButtonLocked)
{
    EXPECT_FALSE(m_page.isLoading());
    EXPECT_FALSE(m_page.errorMessage());
    m_page.signInWithApple();
    EXPECT_TRUE(m_page.isLoading());
    // A press while loading is ignored, so the web session still counts one start.
    m_page.signInWithApple();
    EXPECT_EQ(m_web.started().size(), 1) << "no second flow while one runs";
}

TEST_F(MacLoginViewModelTest, SuccessSignsInCreatesTheUserAndHandsItOnOnce)
{
    m_auth.setSignInUser(AuthUser{QStringLiteral("UID42"), std::nullopt, std::nullopt});
    ConsoleRecorder console;
    QList<QVariantMap> completed;
    // The user leaves the page in two ways, through the onComplete callback and through this
    // signal. Both are recorded, and each must happen once.
    QObject::connect(&m_page, &MacLoginViewModel::completed, [&](const QVariantMap &user) { completed.append(user); });
    m_page.signInWithApple();
    answer(QStringLiteral("dorvauth://callback#state={state}&id_token=the-token"));
    ASSERT_TRUE(m_loop.waitUntil([this] { return !m_completed.isEmpty(); }));
    // The wait ends at the first completion. Draining the loop afterwards lets a second one show
    // up in the counts.
    m_loop.runPending();
    EXPECT_EQ(m_completed, QStringList{QStringLiteral("UID42")});
    EXPECT_EQ(completed.size(), 1);
    EXPECT_EQ(completed.first().value(QStringLiteral("id")).toString(), QStringLiteral("UID42"));
    EXPECT_FALSE(m_page.isLoading());
    EXPECT_FALSE(m_page.errorMessage());
    EXPECT_EQ(m_auth.lastProviderId(), QStringLiteral("apple.com"));
    EXPECT_TRUE(DocumentSync::data(m_db, QStringLiteral("users/UID42")));
    // A new UserService on the same backend and preferences finds the user, so the user was stored
    // outside the page.
    EXPECT_TRUE(UserService(m_backend, m_preferences, m_clock, m_notifications).loadCurrentUser());
    EXPECT_TRUE(console.contains(QStringLiteral("✅ Firebase Auth successful, UID: UID42")));
    // The token has a text of its own, so a console line that leaked it would be found here.
    for (const QString &line : console.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("the-token"))) << line.toStdString();
}

TEST_F(MacLoginViewModelTest, FailuresShowOneMessageWithThePrefixOnceAndCancelShowsNone)
{
    // Each row ends a running flow in its own way. Closing the window and a cancel reported by the
    // provider both expect nullopt, since a user's own cancel is no failure. The other rows expect
    // the prefix followed by the reason.
    const struct {
        const char *name;
        std::function<void(MacLoginViewModelTest &)> finish;
        std::optional<QString> message;
    } cases[] = {
        {"closed", [](auto &t) { t.m_web.completeWithError(WebAuthenticationError::cancelled()); }, std::nullopt},
        {"provider cancel", [](auto &t) { t.answer("dorvauth://callback#error=user_cancelled_authorize"); },
         std::nullopt},
        {"provider error", [](auto &t) { t.answer("dorvauth://callback#error=invalid_scope"); },
         QStringLiteral("Sign in failed: invalid_scope")},
        {"nothing", [](auto &t) { t.m_web.completeWithNothing(); }, QStringLiteral("Sign in failed: no callback URL")},
        {"query", [](auto &t) { t.answer("dorvauth://callback?state={state}&id_token=x"); },
         QStringLiteral("Sign in failed: missing response fragment")},
        {"state", [](auto &t) { t.answer("dorvauth://callback#state=forged&id_token=x"); },
         QStringLiteral("Sign in failed: state mismatch")},
        {"token", [](auto &t) { t.answer("dorvauth://callback#state={state}"); },
         QStringLiteral("Sign in failed: missing id_token")},
        {"session error",
         [](auto &t) {
             t.m_web.completeWithError({WebAuthenticationError::errorDomain, 2, QStringLiteral("No window to show in.")});
         },
         QStringLiteral("Sign in failed: No window to show in.")},
        {"backend",
         [](auto &t) {
             // The error must be in place before the callback is answered, because the answer is
             // what leads to the backend sign-in.
             t.m_auth.setSignInError(AuthError{AuthError::Code::InvalidCredential, QStringLiteral("Bad token.")});
             t.answer("dorvauth://callback#state={state}&id_token=x");
         },
         QStringLiteral("Sign in failed: Bad token.")},
    };
    for (const auto &c : cases) {
        // The auth client is shared by all rows, so an error set by one is removed before the
        // next, whatever their order.
        m_auth.setSignInError(std::nullopt);
        // An earlier failure's message is cleared when the button is pressed.
        m_page.signInWithApple();
        // This failure is reported at once, without pumping the loop, and it ends loading. The
        // next press can therefore start a new flow.
        m_web.completeWithNothing();
        ASSERT_TRUE(m_page.errorMessage());
        m_page.signInWithApple();
        EXPECT_FALSE(m_page.errorMessage()) << c.name;
        c.finish(*this);
        waitForIdle();
        // Work still queued after loading ends could change the message, so it runs before the
        // final checks.
        m_loop.runPending();
        EXPECT_EQ(m_page.errorMessage(), c.message) << c.name;
        EXPECT_FALSE(m_page.isLoading()) << c.name;
    }
    EXPECT_TRUE(m_completed.isEmpty());
}

TEST_F(MacLoginViewModelTest, WithoutRandomBytesThePageFailsBeforeAnyPageOpens)
{
    m_random.setFailing(true);
    m_page.signInWithApple();
    // The failure comes within the call itself: random bytes are needed before a web session can
    // start, so none is started and loading is already over.
    EXPECT_FALSE(m_page.isLoading());
    EXPECT_EQ(m_page.errorMessage(),
              QStringLiteral("Sign in failed: The system could not provide secure random bytes."));
    EXPECT_TRUE(m_web.started().isEmpty());
}

TEST_F(MacLoginViewModelTest, AUserDocumentFailureIsShownAndNothingIsHandedOn)
{
    // Only reads of the database fail here. The callback is valid, so the flow gets past it and
    // breaks at the user document.
    m_db.injectFailure(SqliteDocumentDatabase::Operation::Get,
                    DocumentError{DocumentError::Code::Unavailable, QStringLiteral("The client is offline.")});
    m_page.signInWithApple();
    answer(QStringLiteral("dorvauth://callback#state={state}&id_token=x"));
    waitForIdle();
    ASSERT_TRUE(m_page.errorMessage());
    EXPECT_TRUE(m_page.errorMessage()->startsWith(QStringLiteral("Sign in failed: ")));
    // The error passes through more than one layer on its way to the page. A count of 1 shows that
    // the prefix is not added twice.
    EXPECT_EQ(m_page.errorMessage()->count(QStringLiteral("Sign in failed: ")), 1);
    EXPECT_TRUE(m_completed.isEmpty());
}

// The whole flow on the program's Linux services: the local web session answered by its sheet,
// the local identity provider and sign-in client, and the embedded document database.
class MacLoginEndToEndTest : public ::testing::Test {
public:
    void SetUp() override { SystemLog::setShared(&m_log); }
    void TearDown() override { SystemLog::setShared(nullptr); }

    TestFolder m_folder;
    SimulatedClock m_clock;
    SimulatedMainLoop m_loop{&m_clock};
    RecordingSystemLog m_log;
    // The auth client and the web session are given the same provider, so a token issued in the
    // session can be verified at sign-in.
    LocalIdentityProvider m_provider{m_folder.file(QStringLiteral("Identity/identity.key")), m_clock};
    LocalAuthClient m_auth{m_provider, m_folder.file(QStringLiteral("Identity/session.json"))};
    SqliteDocumentDatabase m_db{m_folder.file(QStringLiteral("clouddb.sqlite"))};
    FirebaseBackendService m_backend{m_auth, m_db, m_loop, m_clock};
    MemoryPreferences m_preferences;
    NotificationCenter m_notifications;
    LocalWebAuthenticationSession m_web{m_provider, SystemSecureRandom::shared(), m_loop};
    MacAppleSignIn m_signIn{m_web, SystemSecureRandom::shared()};
    MacLoginViewModel m_page{{m_signIn, m_backend, m_preferences, m_clock, m_notifications}};
};

TEST_F(MacLoginEndToEndTest, ContinueSignsInCreatesTheUserDocumentStoresTheUserAndCompletesOnce)
{
    int completions = 0;
    QString uid;
    m_page.onComplete = [&](const UserModel &user) {
        ++completions;
        uid = user.id;
    };
    // The page offers its web session as the object behind the sheet. The test then calls
    // continueSignIn and cancel on it directly, as the sheet's buttons would.
    EXPECT_EQ(m_page.providerSheet(), &m_web);
    m_page.signInWithApple();
    ASSERT_TRUE(m_web.isPending());
    m_web.continueSignIn();
    ASSERT_TRUE(m_loop.waitUntil([&] { return completions > 0; }));
    m_loop.runPending();
    EXPECT_EQ(completions, 1);
    // The expected id is asked of the provider for the system identity instead of being written
    // out, because it depends on where the test runs.
    const auto expectedUid = m_provider.userId(LocalIdentityProvider::systemIdentity().subject);
    ASSERT_TRUE(expectedUid);
    EXPECT_EQ(uid, *expectedUid);
    EXPECT_TRUE(DocumentSync::data(m_db, QStringLiteral("users/") + uid));
    EXPECT_TRUE(m_preferences.contains(QStringLiteral("currentUser")));
    EXPECT_FALSE(m_page.errorMessage());
}

TEST_F(MacLoginEndToEndTest, CancelLeavesNoMessage)
{
    m_page.signInWithApple();
    m_web.cancel();
    // The cancel reaches the page through the main loop, so the message and the preferences are
    // read only once loading has ended.
    ASSERT_TRUE(m_loop.waitUntil([&] { return !m_page.isLoading(); }));
    EXPECT_FALSE(m_page.errorMessage());
    EXPECT_FALSE(m_preferences.contains(QStringLiteral("currentUser")));
}

} // namespace

/*
 * Runs UserService against a test database, an in-memory preference store and a recording
 * analytics client. A sign-in reads the user document, creates or updates it, stores the resulting
 * user in the preferences and identifies the user to analytics; the tests look at each of these
 * places, and often at the log as well. Other tests inject failures, hold back a read to let a
 * second device write in between, and check sign-out and the loading of damaged data. Work
 * finishes asynchronously, so results are read only after waiting for the callback.
 */
#include "Core/Models/JsonCoding.h"
#include "Core/Services/Analytics.h"
#include "Core/Services/BackendTestSupport.h"
#include "Core/Services/UserService.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Runtime/Preferences.h"

namespace {

using Operation = SqliteDocumentDatabase::Operation;
using Call = RecordingAnalyticsClient::Call;

const QString userServiceUid = QStringLiteral("U1");
const QString userServicePath = QStringLiteral("users/U1");
// Serves both as the injected failure and as the expected value, so the tests can require that the
// error arrives unchanged.
const DocumentError userServiceOffline{DocumentError::Code::Unavailable, QStringLiteral("The client is offline.")};

// Provides a signed-in user and the service's collaborators. The service itself is not a member:
// tests create it when needed, which lets them drop it early or read back through a new one.
class UserServiceTest : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        // Analytics keeps its client outside the fixture, so it has to be pointed at this test's
        // recorder before any sign-in runs.
        Analytics::setClient(&m_analytics);
        m_auth.setCurrentUser(AuthUser{userServiceUid, std::nullopt, std::nullopt});
    }
    void TearDown() override
    {
        // Done before the fixture goes away, because the client is a member of it and Analytics
        // must not be left pointing at a destroyed object.
        Analytics::setClient(nullptr);
        BackendFixture::TearDown();
    }

    // Milliseconds divided as doubles, so fractions survive: 1500 ms gives 1.5. Comparing it with
    // stored times relies on the test clock giving the same time at both readings.
    double now() const { return double(m_clock.now().toMSecsSinceEpoch()) / 1000.0; }

    // Runs one sign-in to its end; an empty result means success. The service is a temporary that
    // is gone before the wait begins, so the callback must not depend on it.
    std::optional<UserServiceError> create(const UserModel &user)
    {
        std::optional<UserServiceError> result;
        bool done = false;
        UserService(m_backend, m_preferences, m_clock, m_notifications)
            .createUserIfNeeded(user, [&](const auto &error) {
                result = error;
                done = true;
            });
        // The callback writes to locals by reference, so the function may not return before it has
        // run.
        waitFor(done);
        return result;
    }

    std::optional<UserModel> stored()
    {
        // Uses a new service so that the answer comes from the preferences and not from anything
        // an earlier instance might remember.
        return UserService(m_backend, m_preferences, m_clock, m_notifications).loadCurrentUser();
    }

    static UserModel user(std::optional<QString> name, std::optional<QString> email)
    {
        // The last field, `onboarded`, stays unset: a sign-in does not know it, and the tests
        // expect it from the document.
        return UserModel{userServiceUid, std::move(name), std::move(email), std::nullopt};
    }

    // Built from objects the base fixture owns. Base members are constructed before this one and
    // destroyed after it, so the references stay valid throughout.
    FirebaseBackendService m_backend{m_auth, m_db, m_loop, m_clock};
    MemoryPreferences m_preferences;
    NotificationCenter m_notifications;
    RecordingAnalyticsClient m_analytics;
};

TEST_F(UserServiceTest, FirstSignIn_WithoutNameOrEmailCreatesTheDocumentWithEmptyTexts)
{
    ASSERT_FALSE(create(user(std::nullopt, std::nullopt)));
    // Compares the complete document, so an extra field fails as well. Missing name and email are
    // written as empty texts, not left out.
    EXPECT_EQ(DocumentSync::data(m_db, userServicePath), (DocumentFields{{QStringLiteral("id"), userServiceUid},
                                                                         {QStringLiteral("name"), QString()},
                                                                         {QStringLiteral("email"), QString()},
                                                                         {QStringLiteral("createdAt"), now()},
                                                                         {QStringLiteral("onboarded"), false}}));
    const std::optional<UserModel> user = stored();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, userServiceUid);
    // The empty text in the document does not come back as a name; the stored user has none.
    EXPECT_EQ(user->name, std::nullopt);
    EXPECT_EQ(user->onboarded, false);
    ASSERT_EQ(m_analytics.calls().size(), 1u);
    EXPECT_EQ(m_analytics.distinctId(), userServiceUid);
    // Identification still happens without a name or email, only with no properties attached.
    EXPECT_TRUE(m_analytics.calls()[0].personProperties.isEmpty());
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("createUserIfNeeded(_:) -  Created new user in backend: U1"),
                           QStringLiteral("identify(userId:email:name:) -  Analytics identified userId=U1")}));
}

// With both values given they appear in the document, in the analytics properties and, for the
// name, in the stored user.
TEST_F(UserServiceTest, FirstSignIn_WithNameAndEmailIdentifiesWithBoth)
{
    ASSERT_FALSE(create(user(QStringLiteral("Ada"), QStringLiteral("ada@example.com"))));
    const auto document = DocumentSync::data(m_db, userServicePath);
    EXPECT_EQ(document->at(QStringLiteral("name")), DocumentValue("Ada"));
    EXPECT_EQ(document->at(QStringLiteral("email")), DocumentValue("ada@example.com"));
    EXPECT_EQ(m_analytics.calls()[0].personProperties,
              (QVariantMap{{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                           {QStringLiteral("name"), QStringLiteral("Ada")}}));
    EXPECT_EQ(stored()->name, QStringLiteral("Ada"));
}

// Shows that creating the document merges into whatever is there. A write that replaced the
// document would lose the phone's `Sessions`.
TEST_F(UserServiceTest, FirstSignIn_KeepsFieldsAnotherDeviceWroteAfterTheRead)
{
    auto phone = openPhone();
    // Holding the response freezes the service between its read and its write, which makes the
    // race repeatable.
    m_db.setHoldResponses(Operation::Get, true);
    std::optional<UserServiceError> result;
    bool done = false;
    UserService(m_backend, m_preferences, m_clock, m_notifications)
        .createUserIfNeeded(user(QStringLiteral("Ada"), std::nullopt), [&](const auto &error) {
            result = error;
            done = true;
        });
    // Waits until the read has been answered but not delivered; if the phone wrote earlier, the
    // read could see its document and take the update path instead.
    ASSERT_TRUE(m_loop.waitUntil([&] { return m_db.heldResponseCount() == 1; }));
    // The read saw no document; the phone creates it before the write.
    ASSERT_EQ(DocumentSync::set(*phone, userServicePath,
                                {{QStringLiteral("Sessions"), DocumentList{DocumentMap{{"id", "S"}}}}}),
              std::nullopt);
    // Holding is switched off before the release so that reads made after this point are delivered
    // normally.
    m_db.setHoldResponses(Operation::Get, false);
    m_db.releaseHeldResponse();
    waitFor(done);
    ASSERT_FALSE(result);
    const auto document = DocumentSync::data(m_db, userServicePath);
    EXPECT_TRUE(document->count(QStringLiteral("Sessions")));
    EXPECT_EQ(document->at(QStringLiteral("name")), DocumentValue("Ada"));
}

// An empty text and an absent value both mean that the sign-in brought nothing new, so neither may
// overwrite the document's name or email.
TEST_F(UserServiceTest, LaterSignIn_WithoutNameOrEmailWritesNothingAndStoresTheDocumentsUser)
{
    DocumentSync::set(m_db, userServicePath,
                      {{QStringLiteral("id"), userServiceUid},
                       {QStringLiteral("name"), "Ada"},
                       {QStringLiteral("email"), "ada@example.com"},
                       {QStringLiteral("onboarded"), true}});
    ASSERT_FALSE(create(user(QString(), std::nullopt)));
    // Version 1 comes from the set at the start of the test; any write by the service would have
    // raised it.
    EXPECT_EQ(m_db.storedVersion(userServicePath), 1);
    const UserModel user = *stored();
    EXPECT_EQ(user.name, QStringLiteral("Ada"));
    EXPECT_EQ(user.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(user.onboarded, true);
    EXPECT_EQ(logLines(),
              QStringList{QStringLiteral("identify(userId:email:name:) -  Analytics identified userId=U1")});
}

// Only the name is new: the empty email leaves the document's address in place, `createdAt` keeps
// its 1.0 and `lastLoginAt` is added.
TEST_F(UserServiceTest, LaterSignIn_WithANewNameWritesItAndStoresIt)
{
    DocumentSync::set(m_db, userServicePath,
                      {{QStringLiteral("id"), userServiceUid},
                       {QStringLiteral("name"), "Old"},
                       {QStringLiteral("email"), "ada@example.com"},
                       {QStringLiteral("onboarded"), false},
                       {QStringLiteral("createdAt"), 1.0}});
    ASSERT_FALSE(create(user(QStringLiteral("New"), QString())));
    const auto document = DocumentSync::data(m_db, userServicePath);
    EXPECT_EQ(document->at(QStringLiteral("name")), DocumentValue("New"));
    EXPECT_EQ(document->at(QStringLiteral("email")), DocumentValue("ada@example.com"));
    EXPECT_EQ(document->at(QStringLiteral("lastLoginAt")), DocumentValue(now()));
    EXPECT_EQ(document->at(QStringLiteral("createdAt")), DocumentValue(1.0));
    // The stored user carries what was just written, not the name the document held before.
    const UserModel user = *stored();
    EXPECT_EQ(user.name, QStringLiteral("New"));
    EXPECT_EQ(user.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(user.onboarded, false);
    EXPECT_EQ(m_analytics.calls()[0].personProperties.value(QStringLiteral("name")), QStringLiteral("New"));
    EXPECT_EQ(logLines().first(), QStringLiteral("createUserIfNeeded(_:) -  Updated existing user in backend: U1"));
}

// A document to sign in against, with the values expected in the stored user. `onboarded` is
// optional because "not known" has to stay distinct from false.
struct StoredFieldCase {
    const char *name;
    DocumentFields document;
    std::optional<bool> onboarded;
    QString id;
    std::optional<QString> storedName;
};

void PrintTo(const StoredFieldCase &c, std::ostream *os)
{
    *os << c.name;
}

// UserServiceTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StoredUserFromDocument : public UserServiceTest, public ::testing::WithParamInterface<StoredFieldCase> {};

TEST_P(StoredUserFromDocument, TakesTypedFieldsAndFallsBackToTheSignIn)
{
    // The document exists before the sign-in, so these cases go through the path for an existing
    // user.
    DocumentSync::set(m_db, userServicePath, GetParam().document);
    ASSERT_FALSE(create(user(QStringLiteral("Signed"), std::nullopt)));
    const UserModel user = *stored();
    EXPECT_EQ(user.onboarded, GetParam().onboarded);
    EXPECT_EQ(user.id, GetParam().id);
    EXPECT_EQ(user.name, GetParam().storedName);
}

// Values of the wrong type are treated as absent, not converted: "yes" and 1 leave `onboarded`
// unset, and the id 7 falls back to the signed-in id. The document without any known field, {"x",
// 1}, still counts as existing.
INSTANTIATE_TEST_SUITE_P(
    Documents, StoredUserFromDocument,
    ::testing::Values(
        StoredFieldCase{"OnboardedMissing", {{"x", 1}}, std::nullopt, userServiceUid, QStringLiteral("Signed")},
        StoredFieldCase{
            "OnboardedNotBoolean", {{"onboarded", "yes"}}, std::nullopt, userServiceUid, QStringLiteral("Signed")},
        StoredFieldCase{
            "OnboardedAsNumber", {{"onboarded", 1}}, std::nullopt, userServiceUid, QStringLiteral("Signed")},
        StoredFieldCase{"IdFromDocument",
                        {{"id", "DOC-ID"}, {"onboarded", true}},
                        true,
                        QStringLiteral("DOC-ID"),
                        QStringLiteral("Signed")},
        StoredFieldCase{"IdNotText", {{"id", 7}}, std::nullopt, userServiceUid, QStringLiteral("Signed")}),
    [](const ::testing::TestParamInfo<StoredFieldCase> &info) { return std::string(info.param.name); });

// `existing` selects the create or the update path, `operation` the database step that fails, and
// `isBackendError` which alternative of the error variant is expected.
struct CreateFailureCase {
    const char *name;
    bool existing;
    Operation operation;
    bool isBackendError;
};

void PrintTo(const CreateFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class CreateUserFailure : public UserServiceTest, public ::testing::WithParamInterface<CreateFailureCase> {};

TEST_P(CreateUserFailure, ErrorPropagatesAndNothingIsStoredOrIdentified)
{
    const CreateFailureCase &c = GetParam();
    if (c.existing)
        DocumentSync::set(m_db, userServicePath, {{QStringLiteral("name"), "Old"}});
    // A different user is put straight into the preferences beforehand, so the test can tell "left
    // alone" from "cleared" as well as from "overwritten".
    const UserModel previous{QStringLiteral("PREVIOUS"), std::nullopt, std::nullopt, true};
    m_preferences.setData(QStringLiteral("currentUser"), Json::serialize(previous.toJson()));
    // Injected after the document has been prepared, so that the failure meets the service's own
    // operation.
    m_db.injectFailure(c.operation, userServiceOffline);

    const std::optional<UserServiceError> error = create(user(QStringLiteral("New"), std::nullopt));
    ASSERT_TRUE(error);
    // A failed read arrives wrapped in a BackendError, a failed write as the plain DocumentError.
    // std::get throws if the variant holds the other one, which fails the test.
    if (c.isBackendError)
        EXPECT_EQ(std::get<BackendError>(*error), BackendError::unknown(userServiceOffline));
    else
        EXPECT_EQ(std::get<DocumentError>(*error), userServiceOffline);
    EXPECT_EQ(stored()->id, QStringLiteral("PREVIOUS"));
    EXPECT_TRUE(m_analytics.calls().empty());
    // In the two cases without a document, value_or supplies an empty one, so the same check works
    // for all three.
    EXPECT_EQ(DocumentSync::data(m_db, userServicePath).value_or(DocumentFields{}).count(QStringLiteral("lastLoginAt")),
              0u);
}

// Creating and updating both write through Merge, so those two rows differ only in whether a
// document exists beforehand.
INSTANTIATE_TEST_SUITE_P(Failures, CreateUserFailure,
                         ::testing::Values(CreateFailureCase{"ReadFails", false, Operation::Get, true},
                                           CreateFailureCase{"CreateFails", false, Operation::Merge, false},
                                           CreateFailureCase{"UpdateFails", true, Operation::Merge, false}),
                         [](const ::testing::TestParamInfo<CreateFailureCase> &info) {
                             return std::string(info.param.name);
                         });

// The inner scope destroys the service while its work may still be pending. The callback must
// still come and the user must still be stored, so the continuation has to hold on to what it
// needs without the service object.
TEST_F(UserServiceTest, CreateUser_FinishesAfterTheServiceIsDropped)
{
    bool done = false;
    {
        UserService service(m_backend, m_preferences, m_clock, m_notifications);
        service.createUserIfNeeded(user(QStringLiteral("Ada"), std::nullopt), [&](const auto &) { done = true; });
    }
    waitFor(done);
    EXPECT_EQ(stored()->name, QStringLiteral("Ada"));
}

TEST_F(UserServiceTest, SignOut_StopsTheListenerForgetsTheUserAndAnnouncesIt)
{
    UserService service(m_backend, m_preferences, m_clock, m_notifications);
    service.saveCurrentUser(user(QStringLiteral("Ada"), std::nullopt));
    m_backend.startListening(userServiceUid, [](const DocumentFields &) {});
    QVariantMap announced;
    int announcements = 0;
    // Lives until the end of the test and counts announcements, so a repeated one would be noticed
    // too.
    NotificationObservation observation(m_notifications, UserService::didSignOutNotification,
                                        [&](const QString &, const QVariantMap &info) {
                                            ++announcements;
                                            announced = info;
                                        });
    // Lets the listener finish starting, so that its log lines fall before the count taken next
    // and not among those of the sign-out.
    m_db.waitForIdle();
    const int before = int(logLines().size());

    // An empty optional means that the sign-out succeeded.
    EXPECT_EQ(service.signOut(), std::nullopt);
    EXPECT_FALSE(m_auth.currentUser());
    EXPECT_FALSE(m_backend.hasUserDocumentListener());
    EXPECT_FALSE(m_preferences.contains(QStringLiteral("currentUser")));
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(announced.value(QStringLiteral("userId")), userServiceUid);
    // saveCurrentUser on its own makes no analytics call, so the reset is the only one recorded.
    ASSERT_EQ(m_analytics.calls().size(), 1u);
    EXPECT_EQ(m_analytics.calls()[0].kind, Call::Kind::Reset);
    // Fixes the order as well as the content: the listener stops first, then analytics is reset,
    // and the sign-out is reported last.
    EXPECT_EQ(logLines().mid(before),
              (QStringList{QStringLiteral("stopListening() -  [Firebase] Stopped real-time listener"),
                           QStringLiteral("reset() -  Analytics reset"), QStringLiteral("signOut() -  Signed out")}));
}

// The sign-out from auth can fail, and the other effects may only follow its success. Otherwise
// the user would still be signed in but without a listener or a stored profile.
TEST_F(UserServiceTest, SignOut_FailureChangesNothing)
{
    UserService service(m_backend, m_preferences, m_clock, m_notifications);
    service.saveCurrentUser(user(QStringLiteral("Ada"), std::nullopt));
    m_backend.startListening(userServiceUid, [](const DocumentFields &) {});
    int announcements = 0;
    NotificationObservation observation(m_notifications, UserService::didSignOutNotification,
                                        [&](const QString &, const QVariantMap &) { ++announcements; });
    const AuthError failure{AuthError::Code::KeychainError, QStringLiteral("keychain")};
    m_auth.setSignOutError(failure);

    EXPECT_EQ(service.signOut(), failure);
    EXPECT_TRUE(m_auth.currentUser());
    EXPECT_TRUE(m_backend.hasUserDocumentListener());
    EXPECT_EQ(service.loadCurrentUser()->name, QStringLiteral("Ada"));
    EXPECT_EQ(announcements, 0);
    EXPECT_TRUE(m_analytics.calls().empty());
}

// No data, valid JSON without an id and text that is not JSON all give no user instead of an
// error. Saving afterwards replaces the damaged data, and the result loads normally.
TEST_F(UserServiceTest, LoadCurrentUser_MissingOrCorruptDataIsNoUser)
{
    UserService service(m_backend, m_preferences, m_clock, m_notifications);
    EXPECT_FALSE(service.loadCurrentUser());
    m_preferences.setData(QStringLiteral("currentUser"), QByteArray("{\"name\":\"no id\"}"));
    EXPECT_FALSE(service.loadCurrentUser());
    m_preferences.setData(QStringLiteral("currentUser"), QByteArray("not json"));
    EXPECT_FALSE(service.loadCurrentUser());
    const UserModel ada{userServiceUid, QStringLiteral("Ada"), std::nullopt, true};
    service.saveCurrentUser(ada);
    const auto loaded = service.loadCurrentUser();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, QStringLiteral("Ada"));
    EXPECT_EQ(loaded->onboarded, true);
    // Neither saving nor loading may force the preferences to synchronise.
    EXPECT_EQ(m_preferences.synchronizeCount(), 0);
}

} // namespace

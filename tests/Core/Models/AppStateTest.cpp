/*
 * Checks how the current user is read from preferences and how AppState keeps it in step with the
 * sign-in client. Assigning, saving and clearing take effect at once, while reports from the
 * client wait until the test runs the main loop. The fixture owns the preferences, client and
 * loop, and each test makes its state from them after storing what the state should find at start.
 */
#include "Core/Models/AppState.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <QVariantMap>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Tests write under this key directly, so it must stay the one that loadStoredCurrentUser reads.
const QString key = QStringLiteral("currentUser");

UserModel fullUser()
{
    return {"uid-1", QString("Ada"), QString("ada@example.com"), true};
}

// QJsonObject keeps its keys sorted, so equal users give equal bytes and the stored data can be
// compared directly.
QByteArray bytesOf(const UserModel &user)
{
    return Json::serialize(user.toJson());
}

// The stored value is a QVariant so that a case can also store the wrong type. An empty one means
// that the key is not set; an empty expected object means that no user may be read.
struct StoredUserCase {
    const char *name;
    std::optional<QVariant> stored;
    std::optional<QJsonObject> expected;
};

void PrintTo(const StoredUserCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoadStoredCurrentUserTest : public ::testing::TestWithParam<StoredUserCase> {};

TEST_P(LoadStoredCurrentUserTest, ReadsOnlyAWellFormedUser)
{
    const StoredUserCase &c = GetParam();
    MemoryPreferences prefs;
    if (c.stored)
        prefs.setValue(key, *c.stored);

    const std::optional<UserModel> user = loadStoredCurrentUser(prefs);

    // Has to stop the test on a mismatch, because the expected object is dereferenced below once a
    // user was read.
    ASSERT_EQ(user.has_value(), c.expected.has_value());
    if (user) {
        EXPECT_EQ(user->toJson(), *c.expected);
    }
    // Reading never changes what is stored.
    EXPECT_EQ(prefs.contains(key), c.stored.has_value());
}

// Missing and null optional fields are dropped and the user is kept, but a field of the wrong
// kind, such as "yes" for onboarded, rejects the whole user. Valid JSON is also refused when it
// was stored as text and not as bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadStoredCurrentUserTest,
    ::testing::Values(
        StoredUserCase{"NothingStored", std::nullopt, std::nullopt},
        StoredUserCase{"FullUser", QVariant(bytesOf(fullUser())), fullUser().toJson()},
        StoredUserCase{"OnlyId", QVariant(QByteArray(R"({"id":"u2"})")), QJsonObject{{"id", "u2"}}},
        StoredUserCase{"NullsReadAsAbsent", QVariant(QByteArray(R"({"id":"u3","name":null,"onboarded":null})")),
                       QJsonObject{{"id", "u3"}}},
        StoredUserCase{"ObjectWithoutId", QVariant(QByteArray(R"({"name":"Ada"})")), std::nullopt},
        StoredUserCase{"WrongKindOfField", QVariant(QByteArray(R"({"id":"u4","onboarded":"yes"})")), std::nullopt},
        StoredUserCase{"NotJson", QVariant(QByteArray("not json")), std::nullopt},
        StoredUserCase{"TextInsteadOfData", QVariant(QString(R"({"id":"u5"})")), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

class AppStateTest : public ::testing::Test {
protected:
    std::unique_ptr<AppState> makeState()
    {
        auto state = std::make_unique<AppState>(prefs, auth, loop);
        // Connected after construction, so signals sent while the state is being built are not
        // counted.
        QObject::connect(state.get(), &AppState::currentUserChanged, [this] { ++changes; });
        return state;
    }

    void storeUser(const UserModel &user) { prefs.setData(key, bytesOf(user)); }

    MemoryPreferences prefs;
    SimulatedAuthClient auth;
    SimulatedMainLoop loop;
    int changes = 0;
};

TEST_F(AppStateTest, StartsWithoutUserWhenNothingIsStored)
{
    auto state = makeState();
    EXPECT_FALSE(state->currentUser());
    // Without a user the property is an invalid QVariant, not an empty map.
    EXPECT_FALSE(state->property("currentUser").isValid());
    ASSERT_TRUE(state->authStateHandle());
    EXPECT_EQ(auth.listenerCount(), 1);
}

TEST_F(AppStateTest, FirstNoUserCallAtStartKeepsTheStoredUser)
{
    storeUser(fullUser());
    auto state = makeState();
    // Lets the client's first report arrive. It says that nobody is signed in, and treating it as
    // a sign-out would erase the stored user at every start.
    loop.runPending();

    ASSERT_TRUE(state->currentUser());
    EXPECT_EQ(state->currentUser()->toJson(), fullUser().toJson());
    EXPECT_TRUE(prefs.contains(key));
    EXPECT_EQ(prefs.synchronizeCount(), 0);
}

TEST_F(AppStateTest, LaterSignOutClearsTheStoredUserOnTheMainLoopOnce)
{
    storeUser(fullUser());
    auto state = makeState();
    // The loop is not run between these two changes, so their work is still pending when the
    // checks below look at the state.
    auth.setCurrentUser(AuthUser{"uid-1", {}, {}});
    auth.setCurrentUser(std::nullopt);

    // Nothing happens until the main loop runs the work.
    EXPECT_TRUE(state->currentUser());
    EXPECT_TRUE(prefs.contains(key));

    changes = 0;
    loop.runPending();
    EXPECT_FALSE(state->currentUser());
    EXPECT_FALSE(prefs.contains(key));
    EXPECT_EQ(prefs.synchronizeCount(), 1);
    EXPECT_EQ(changes, 1);

    // With the user already gone, another sign-out neither writes nor announces again.
    auth.setCurrentUser(std::nullopt);
    loop.runPending();
    EXPECT_EQ(prefs.synchronizeCount(), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(AppStateTest, LaterSignInChangesNothing)
{
    storeUser(fullUser());
    auto state = makeState();
    changes = 0;
    // This id differs from the stored "uid-1", so a listener that copied the signed-in user would
    // be noticed.
    auth.setCurrentUser(AuthUser{"someone-else", QString("b@example.com"), QString("Bea")});
    loop.runPending();

    EXPECT_EQ(state->currentUser()->id, "uid-1");
    EXPECT_EQ(prefs.data(key), bytesOf(fullUser()));
    EXPECT_EQ(changes, 0);
}

TEST_F(AppStateTest, ListenerHoldsTheStateWeaklyAndIsRemovedWithIt)
{
    storeUser(fullUser());
    auto state = makeState();
    auth.setCurrentUser(std::nullopt);
    // The state goes away while work from the sign-out may still be pending. Running the loop
    // afterwards must neither reach the destroyed object nor clear the preferences.
    state.reset();

    EXPECT_EQ(auth.listenerCount(), 0);
    loop.runPending();
    EXPECT_TRUE(prefs.contains(key));
}

TEST_F(AppStateTest, AssignmentPublishesWithoutStoring)
{
    storeUser(fullUser());
    auto state = makeState();
    changes = 0;
    const UserModel other{"uid-2", QString("Bea"), std::nullopt, std::nullopt};

    // Changes the value in memory only: the preferences keep the earlier user, which a restart
    // would load again.
    state->setCurrentUser(other);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state->currentUser()->id, "uid-2");
    EXPECT_EQ(prefs.data(key), bytesOf(fullUser()));

    const QVariantMap shown = state->property("currentUser").toMap();
    EXPECT_EQ(shown.value("id").toString(), "uid-2");
    EXPECT_EQ(shown.value("name").toString(), "Bea");
    // An absent field is left out of the map, not shown as an empty value.
    EXPECT_FALSE(shown.contains("email"));

    // Every assignment is announced, also one of the same value.
    state->setCurrentUser(other);
    EXPECT_EQ(changes, 2);
}

TEST_F(AppStateTest, SaveStoresTheUserBeforePublishingIt)
{
    auto state = makeState();
    std::optional<UserModel> storedWhenAnnounced;
    // Reads the preferences while the signal is being sent. If the state announced the user before
    // storing it, nothing would be found here.
    QObject::connect(state.get(), &AppState::currentUserChanged,
                     [&] { storedWhenAnnounced = loadStoredCurrentUser(prefs); });

    state->saveCurrentUser(UserModel{"u7", std::nullopt, std::nullopt, std::nullopt});

    // Absent fields are left out of the stored bytes, not written as null.
    EXPECT_EQ(prefs.data(key), QByteArray(R"({"id":"u7"})"));
    ASSERT_TRUE(storedWhenAnnounced);
    EXPECT_EQ(storedWhenAnnounced->id, "u7");
    EXPECT_EQ(state->currentUser()->id, "u7");
}

TEST_F(AppStateTest, ClearRemovesWritesThroughAndPublishesNoUser)
{
    storeUser(fullUser());
    auto state = makeState();
    changes = 0;

    state->clearCurrentUser();

    EXPECT_FALSE(prefs.contains(key));
    EXPECT_EQ(prefs.synchronizeCount(), 1);
    EXPECT_FALSE(state->currentUser());
    EXPECT_EQ(changes, 1);
}

TEST_F(AppStateTest, UndecodableStoredUserStaysStoredUntilReplaced)
{
    // Valid JSON but without the required id, so no user is read. The state must leave these bytes
    // alone; only a save or a clear may replace them.
    prefs.setData(key, R"({"name":"no id"})");
    auto state = makeState();
    EXPECT_FALSE(state->currentUser());
    EXPECT_EQ(prefs.data(key), QByteArray(R"({"name":"no id"})"));

    state->saveCurrentUser(fullUser());
    EXPECT_EQ(loadStoredCurrentUser(prefs)->toJson(), fullUser().toJson());
}

} // namespace

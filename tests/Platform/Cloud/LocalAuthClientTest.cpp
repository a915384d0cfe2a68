/*
 * Checks sign-in against a local identity provider, which issues signed tokens from a key file,
 * and a client that verifies them and keeps the session in a state file. A token carries the hash
 * of a nonce, while the raw nonce travels beside it in the credential, and the client accepts the
 * pair only when they agree. The refusal cases each spoil one part of an otherwise valid
 * credential. Further tests cover restarts, sign-out, key creation by several threads and damaged
 * keys. The last ones check the order in which user changes reach listeners, and the simulated
 * client.
 */
#include "Platform/Cloud/LocalAuthClient.h"
#include "Platform/Runtime/Clock.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString rawNonce = QStringLiteral("raw-nonce-7f3a");

// The helpers and members are public because the refusal cases build their credentials in lambdas
// outside the class, through a reference to the running fixture.
class LocalAuthClientTest : public ::testing::Test {
public:
    QString keyFile() const { return m_folder.file(QStringLiteral("Dorv/Auth/identity.key")); }
    QString stateFile() const { return m_folder.file(QStringLiteral("Dorv/Auth/session.json")); }

    // Signs in and gives the user or the error.
    std::pair<std::optional<AuthUser>, std::optional<AuthError>> signIn(AuthClient &client,
                                                                        const AuthCredential &credential)
    {
        // The callback captures these locals by reference, so it has to run before this function
        // returns; the check on the flag below proves that it did.
        std::pair<std::optional<AuthUser>, std::optional<AuthError>> out;
        bool called = false;
        client.signIn(credential, [&](const auto &user, const auto &error) {
            out = {user, error};
            called = true;
        });
        EXPECT_TRUE(called);
        return out;
    }

    // The claim inside the token and the raw nonce beside it are separate arguments, so that a
    // test can make them disagree. The issued token is dereferenced directly, so the provider
    // needs a usable key.
    AuthCredential credentialFor(const LocalIdentity &identity, const QString &nonceClaim,
                                 const QString &raw = rawNonce)
    {
        return OAuthProvider::credential(OAuthProvider::appleProviderId, *m_provider.issueIdToken(identity, nonceClaim),
                                         raw);
    }

    AuthCredential validCredential(const LocalIdentity &identity)
    {
        return credentialFor(identity, LocalIdentityProvider::sha256Hex(rawNonce));
    }

    // The folder and the clock must be declared before the provider: members are initialised in
    // this order, and keyFile() reads the folder while the provider is being constructed.
    TestFolder m_folder;
    SimulatedClock m_clock;
    LocalIdentityProvider m_provider{keyFile(), m_clock};
    const LocalIdentity m_ada{QStringLiteral("local:ada"), QStringLiteral("ada@example.com"), QStringLiteral("Ada")};
};

TEST_F(LocalAuthClientTest, SignIn_NonceHashMatchesSignsInAndTellsListeners)
{
    LocalAuthClient client(m_provider, stateFile());
    std::vector<std::optional<AuthUser>> states;
    client.addStateDidChangeListener([&](const auto &user) { states.push_back(user); });
    // Adding a listener delivers the current state at once, here nobody, so a later sign-in is the
    // second entry.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0]);

    const auto [user, error] = signIn(client, validCredential(m_ada));
    ASSERT_FALSE(error) << error->message.toStdString();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid.size(), 28);
    EXPECT_EQ(user->email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(user->displayName, QStringLiteral("Ada"));
    EXPECT_EQ(client.currentUser()->uid, user->uid);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1]->uid, user->uid);
}

// The credential is a function rather than a value because the cases are created before any
// fixture exists, while a token needs the fixture's provider and clock.
struct RefusedCase {
    const char *name;
    std::function<AuthCredential(LocalAuthClientTest &)> credential;
    AuthError::Code code;
};

// GoogleTest finds this overload by argument lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class LocalAuthClientRefusal : public LocalAuthClientTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(LocalAuthClientRefusal, RefusedCredentialLeavesNobodySignedIn)
{
    LocalAuthClient client(m_provider, stateFile());
    // The credential is built first and used afterwards, so a case may issue a token and then move
    // the clock before the client sees it.
    const AuthCredential credential = GetParam().credential(*this);
    const auto [user, error] = signIn(client, credential);
    EXPECT_FALSE(user);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, GetParam().code) << error->message.toStdString();
    EXPECT_FALSE(client.currentUser());
    // A refused sign-in must leave nothing on disk either, or a restart could bring up a user who
    // was never accepted.
    EXPECT_FALSE(QFileInfo::exists(stateFile()));
}

// Rewrites the subject in the token's middle part and keeps the old signature. The payload is
// encoded again without padding, so the token stays well formed and only the signature check can
// refuse it.
AuthCredential withPayloadChanged(const AuthCredential &credential)
{
    QStringList parts = credential.idToken.split(QLatin1Char('.'));
    QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    payload.replace("local:ada", "local:eve");
    parts[1] = QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    AuthCredential changed = credential;
    changed.idToken = parts.join(QLatin1Char('.'));
    return changed;
}

// Another spelling of the same signature bytes: the 32-byte signature's last character carries
// two unused low bits, and padding adds nothing.
AuthCredential withSignatureRespelled(const AuthCredential &credential, bool padded)
{
    // The characters stand in the order of their base64url values, so an index in this string is
    // the six-bit value of the character.
    static const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    AuthCredential changed = credential;
    QByteArray token = credential.idToken.toLatin1();
    if (padded) {
        token += '=';
    } else {
        const qsizetype index = alphabet.indexOf(token.back());
        // Thirty-two bytes are 256 bits: 42 full characters hold 252 and the last one holds the
        // other four. Flipping the lowest bit therefore leaves the decoded bytes alone: 'E' (4)
        // becomes 'F' (5), and both carry the bits 0001. A verifier that only compared decoded
        // bytes would accept it.
        token.back() = alphabet.at(index ^ 1);
    }
    changed.idToken = QString::fromLatin1(token);
    return changed;
}

// The last argument turns the case name into the test's suffix, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Credentials, LocalAuthClientRefusal,
    ::testing::Values(
        RefusedCase{"WrongRawNonce",
                    [](LocalAuthClientTest &t) {
                        // The token is valid for the usual nonce, but the credential presents a
                        // different one, as when a token is reused in another sign-in.
                        return t.credentialFor(t.m_ada, LocalIdentityProvider::sha256Hex(rawNonce),
                                               QStringLiteral("another-nonce"));
                    },
                    AuthError::Code::MissingOrInvalidNonce},
        RefusedCase{"EmptyRawNonce",
                    [](LocalAuthClientTest &t) {
                        // The claim is the hash of the same empty nonce, so the two agree and a
                        // plain comparison would pass. The refusal has to come from the nonce
                        // being empty.
                        return t.credentialFor(t.m_ada, LocalIdentityProvider::sha256Hex(QString()), QString());
                    },
                    AuthError::Code::MissingOrInvalidNonce},
        RefusedCase{"NonceClaimIsTheRawNonceUnhashed",
                    [](LocalAuthClientTest &t) { return t.credentialFor(t.m_ada, rawNonce); },
                    AuthError::Code::MissingOrInvalidNonce},
        RefusedCase{"TokenWithoutNonceClaim",
                    [](LocalAuthClientTest &t) { return t.credentialFor(t.m_ada, QString()); },
                    AuthError::Code::MissingOrInvalidNonce},
        RefusedCase{"AnotherProvider",
                    [](LocalAuthClientTest &t) {
                        AuthCredential c = t.validCredential(t.m_ada);
                        // Only the provider id changes while token and nonce stay valid, so the
                        // expected code differs from the one for a bad token.
                        c.providerId = QStringLiteral("example.org");
                        return c;
                    },
                    AuthError::Code::OperationNotAllowed},
        RefusedCase{"ChangedClaims",
                    [](LocalAuthClientTest &t) { return withPayloadChanged(t.validCredential(t.m_ada)); },
                    AuthError::Code::InvalidCredential},
        RefusedCase{"SignedWithAnotherKey",
                    [](LocalAuthClientTest &t) {
                        // A provider with its own key file has its own key. Claims, clock and
                        // nonce match the valid case, which leaves the signature as the only
                        // difference.
                        LocalIdentityProvider other(t.m_folder.file(QStringLiteral("other.key")), t.m_clock);
                        return OAuthProvider::credential(
                            OAuthProvider::appleProviderId,
                            *other.issueIdToken(t.m_ada, LocalIdentityProvider::sha256Hex(rawNonce)), rawNonce);
                    },
                    AuthError::Code::InvalidCredential},
        RefusedCase{"Expired",
                    [](LocalAuthClientTest &t) {
                        AuthCredential c = t.validCredential(t.m_ada);
                        // Eleven minutes, or 660,000 ms, pass after the token was issued, so its
                        // lifetime has to be shorter than that.
                        t.m_clock.advanceMs(11 * 60 * 1000);
                        return c;
                    },
                    AuthError::Code::InvalidCredential},
        RefusedCase{"PaddedSignature",
                    [](LocalAuthClientTest &t) { return withSignatureRespelled(t.validCredential(t.m_ada), true); },
                    AuthError::Code::InvalidCredential},
        RefusedCase{"SignatureWithStrayLowBits",
                    [](LocalAuthClientTest &t) { return withSignatureRespelled(t.validCredential(t.m_ada), false); },
                    AuthError::Code::InvalidCredential},
        RefusedCase{"NotAToken",
                    [](LocalAuthClientTest &) {
                        // Two parts instead of three: the client must refuse the text without
                        // reaching for a signature that isn't there.
                        return OAuthProvider::credential(OAuthProvider::appleProviderId, QStringLiteral("a.b"),
                                                         rawNonce);
                    },
                    AuthError::Code::InvalidCredential}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST_F(LocalAuthClientTest, UserIds_StablePerIdentityAcrossProviderInstances)
{
    LocalAuthClient client(m_provider, stateFile());
    const QString first = signIn(client, validCredential(m_ada)).first->uid;
    const QString again = signIn(client, validCredential(m_ada)).first->uid;
    // An identity may lack an email and a name; the id comes from the subject, so signing in still
    // works.
    const LocalIdentity bob{QStringLiteral("local:bob"), std::nullopt, std::nullopt};
    const QString other = signIn(client, validCredential(bob)).first->uid;
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);

    // A second provider on the same key file stands for a restarted program. It gives the same id
    // only if the id depends on the stored key and the subject, not on anything held in memory.
    LocalIdentityProvider restarted(keyFile(), m_clock);
    EXPECT_EQ(restarted.userId(m_ada.subject), first);
}

TEST_F(LocalAuthClientTest, Provider_KeyMadeByManyAtOnceIsOneKeyForAll)
{
    // Providers of separate processes, each finding no key yet and making one at the same moment.
    constexpr int rounds = 100;
    // Six providers compete in each of the hundred rounds, because one round may miss the short
    // moment in which two of them both find no key.
    constexpr int makers = 6;
    for (int round = 0; round < rounds; ++round) {
        // Each round has its own folder, such as race-7 for round 7, so no key exists when it
        // starts.
        const QString path = m_folder.file(QStringLiteral("race-%1/identity.key").arg(round));
        std::vector<std::unique_ptr<LocalIdentityProvider>> providers;
        for (int i = 0; i < makers; ++i)
            providers.push_back(std::make_unique<LocalIdentityProvider>(path, m_clock));
        // Sized before the threads start, so each thread writes only its own slot and needs no
        // lock; the slots are read after the joins.
        std::vector<std::optional<QString>> ids(makers);
        std::latch start(makers);
        std::vector<std::thread> threads;
        for (int i = 0; i < makers; ++i)
            threads.emplace_back([&, i] {
                // The latch opens when the sixth thread arrives, which makes the userId calls
                // start as close together as possible.
                start.arrive_and_wait();
                ids[size_t(i)] = providers[size_t(i)]->userId(m_ada.subject);
            });
        for (std::thread &thread : threads)
            thread.join();

        // A new provider reads the key that ended up on disk. Comparing with it catches a maker
        // that went on using a key of its own which another one had overwritten.
        const std::optional<QString> stored = LocalIdentityProvider(path, m_clock).userId(m_ada.subject);
        ASSERT_TRUE(stored) << "round " << round;
        for (int i = 0; i < makers; ++i)
            ASSERT_EQ(ids[size_t(i)], stored) << "round " << round << ", provider " << i;
        // Hidden files count too, so a leftover temporary or lock file beside the key fails the
        // test.
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

TEST_F(LocalAuthClientTest, SignedInState_SurvivesRestartUntilSignOut)
{
    QString uid;
    {
        // The scope destroys this client before the next one is made, so the user can only come
        // back through the state file.
        LocalAuthClient client(m_provider, stateFile());
        uid = signIn(client, validCredential(m_ada)).first->uid;
    }
    {
        LocalAuthClient restarted(m_provider, stateFile());
        ASSERT_TRUE(restarted.currentUser());
        EXPECT_EQ(restarted.currentUser()->uid, uid);
        EXPECT_EQ(restarted.currentUser()->email, QStringLiteral("ada@example.com"));
        std::vector<std::optional<AuthUser>> states;
        restarted.addStateDidChangeListener([&](const auto &user) { states.push_back(user); });
        EXPECT_EQ(restarted.signOut(), std::nullopt);
        // The first entry is the restored user, delivered when the listener was added, and the
        // second is the sign-out.
        ASSERT_EQ(states.size(), 2u);
        EXPECT_TRUE(states[0]);
        EXPECT_FALSE(states[1]);
    }
    // A third client shows that the sign-out reached the disk and not just the memory of the
    // second.
    LocalAuthClient afterSignOut(m_provider, stateFile());
    EXPECT_FALSE(afterSignOut.currentUser());
}

TEST_F(LocalAuthClientTest, SecretFiles_AreOwnerOnlyAndHoldNoToken)
{
    LocalAuthClient client(m_provider, stateFile());
    const AuthCredential credential = validCredential(m_ada);
    signIn(client, credential);
    for (const QString &path : {keyFile(), stateFile()}) {
        SCOPED_TRACE(path.toStdString());
        // Removes the permitted bits and expects nothing to remain: mode 0600 leaves none, while
        // 0640 would leave the group's read bit. The user bits are removed as well because Qt
        // reports the current user's access separately from the owner's.
        EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::Permissions());
    }
    QFile state(stateFile());
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const QByteArray stored = state.readAll();
    // The session must be restorable without the token or the raw nonce, so neither may appear in
    // the stored bytes.
    EXPECT_FALSE(stored.contains(credential.idToken.toLatin1()));
    EXPECT_FALSE(stored.contains(rawNonce.toLatin1()));
}

TEST_F(LocalAuthClientTest, SignOut_FailureKeepsTheUserSignedIn)
{
    LocalAuthClient client(m_provider, stateFile());
    signIn(client, validCredential(m_ada));
    // A state that cannot be removed: a folder with content in place of the file.
    QFile::remove(stateFile());
    // The file had to go first because mkpath can't create a folder where a file has the same
    // name. The inner folder keeps the outer one from being empty.
    ASSERT_TRUE(QDir().mkpath(stateFile() + QStringLiteral("/inner")));
    const std::optional<AuthError> error = client.signOut();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, AuthError::Code::KeychainError);
    // The user must still be there after the error; otherwise the program would show a sign-out
    // that did not take place.
    EXPECT_TRUE(client.currentUser());
}

TEST_F(LocalAuthClientTest, Provider_DamagedKeyRefusesToIssueOrVerify)
{
    // Opening a file for writing does not create its parent folders, and no provider has used this
    // path yet.
    QDir().mkpath(QFileInfo(keyFile()).absolutePath());
    QFile key(keyFile());
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("short");
    // Closing writes out the buffered bytes before the provider reads the key.
    key.close();
    LocalIdentityProvider provider(keyFile(), m_clock);
    // A damaged key is reported and not quietly replaced. A new key would make the calls below
    // succeed, but with ids that differ from those given out before.
    EXPECT_FALSE(provider.keyError().isEmpty());
    EXPECT_FALSE(provider.issueIdToken(m_ada, QStringLiteral("n")));
    EXPECT_FALSE(provider.userId(m_ada.subject));
}

TEST(LocalIdentityProvider, Sha256HexIsLowerCaseHex)
{
    // The expected text is the well-known SHA-256 digest of "abc". Its letter case matters
    // wherever hashes are compared as text, as a nonce claim may be.
    EXPECT_EQ(LocalIdentityProvider::sha256Hex(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_NE(LocalIdentityProvider::randomNonce(), LocalIdentityProvider::randomNonce());
}

TEST(AuthUserState, ListenerEndsOnTheLatestUserWhenChangesRace)
{
    AuthUserState state;
    std::atomic<bool> firstHeld = false;
    std::atomic<bool> release = false;
    // The first listener holds the first change on its thread until the second change has gone out.
    state.addListener([&](const std::optional<AuthUser> &user) {
        // Lets the initial call with nobody pass, as well as the second user; waiting on those
        // would block the main thread in addListener or the second sign-in.
        if (!user || user->uid != QLatin1String("first"))
            return;
        firstHeld = true;
        // Spinning here keeps the first setUser call from returning, so its change is still being
        // delivered when the second one arrives.
        while (!release)
            std::this_thread::yield();
    });
    // The second listener runs on the main thread when it is added and may later run on either
    // sign-in thread, so the list needs a lock.
    std::mutex mutex;
    QStringList seen;
    state.addListener([&](const std::optional<AuthUser> &user) {
        std::lock_guard lock(mutex);
        seen.append(user ? user->uid : QStringLiteral("none"));
    });

    std::thread signIn([&] { state.setUser(AuthUser{QStringLiteral("first"), std::nullopt, std::nullopt}); });
    // The second change starts only once the first is being delivered, which fixes which of the
    // two is the latest.
    while (!firstHeld)
        std::this_thread::yield();
    std::atomic<bool> secondDone = false;
    std::thread signInAgain([&] {
        state.setUser(AuthUser{QStringLiteral("second"), std::nullopt, std::nullopt});
        secondDone = true;
    });
    // Delivered in order, the second change waits for the held one; out of order it finishes now.
    for (int poll = 0; poll < 200 && !secondDone; ++poll)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above is limited to 200 polls of at least 1 ms because a state that delivers in
    // order can't finish the second change until this release. Without the limit both sides would
    // wait for each other.
    release = true;
    signIn.join();
    signInAgain.join();

    EXPECT_EQ(state.user()->uid, QStringLiteral("second"));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.isEmpty());
    // What counts is the last entry: a listener left on "first" would show an outdated user
    // although the state itself holds "second".
    EXPECT_EQ(seen.last(), QStringLiteral("second")) << seen.join(QLatin1Char(' ')).toStdString();
}

// Calls setUser from inside a delivery, so the state may not hold a plain lock during the callback
// that setUser needs too. The nested call ends the recursion, as nobody is not "guest".
TEST(AuthUserState, ListenerMayChangeTheUserItself)
{
    AuthUserState state;
    QStringList seen;
    state.addListener([&](const std::optional<AuthUser> &user) {
        seen.append(user ? user->uid : QStringLiteral("none"));
        if (user && user->uid == QLatin1String("guest"))
            state.setUser(std::nullopt);
    });
    state.setUser(AuthUser{QStringLiteral("guest"), std::nullopt, std::nullopt});
    // The first entry comes from adding the listener, the second from the outer call and the third
    // from the change made by the listener itself.
    EXPECT_EQ(seen, (QStringList{"none", "guest", "none"}));
    EXPECT_FALSE(state.user());
}

TEST(SimulatedAuthClient, SignInAndSignOutChangeTheUserUnlessAnErrorIsSet)
{
    SimulatedAuthClient client;
    std::vector<std::optional<AuthUser>> states;
    client.addStateDidChangeListener([&](const auto &user) { states.push_back(user); });
    // Set before the sign-in to show that a sign-out error does not affect signing in.
    client.setSignOutError(AuthError{AuthError::Code::KeychainError, QStringLiteral("no")});
    client.signIn(OAuthProvider::credential(OAuthProvider::appleProviderId, QStringLiteral("t"), QStringLiteral("n")),
                  [](const auto &user, const auto &error) {
                      EXPECT_EQ(user->uid, QStringLiteral("simulated-user"));
                      EXPECT_FALSE(error);
                  });
    EXPECT_EQ(client.lastProviderId(), QStringLiteral("apple.com"));
    // signOut returns an optional error, so true means that it failed and the user stays.
    EXPECT_TRUE(client.signOut());
    EXPECT_TRUE(client.currentUser());
    client.setSignOutError(std::nullopt);
    EXPECT_FALSE(client.signOut());
    EXPECT_FALSE(client.currentUser());
    // Nobody at first, then the signed-in user, then nobody again: the failed sign-out must not
    // notify listeners.
    EXPECT_EQ(states.size(), 3u);
}

} // namespace

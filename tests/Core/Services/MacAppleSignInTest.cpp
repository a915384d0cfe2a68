/*
 * Runs the web sign-in flow against a simulated browser session and fixed random bytes, so that
 * nonce, state and address can be predicted. A flow begins with start(), which opens the session,
 * and ends when the test completes that session with an address, an error or nothing. The outcome
 * lands in m_result as either a credential or a failure. The parsing of the callback address is
 * also checked by itself through readCallback.
 */
#include "Core/Services/MacAppleSignIn.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/SecureRandom.h"

#include <QCryptographicHash>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

using SignInError = MacAppleSignIn::SignInError;

// Gives consecutive byte values: first 0 and count 64 yields 0 to 63, which makes the hex text of
// nonce and state easy to write down.
QByteArray countingBytes(int first, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(first + i));
    return bytes;
}

// The call count is kept beside the outcome so that a flow reporting twice is noticed, not just
// one reporting wrongly.
struct FlowResult {
    int calls = 0;
    std::optional<MacAppleSignIn::Credential> credential;
    std::optional<MacAppleSignIn::Failure> failure;
};

class MacAppleSignInTest : public ::testing::Test {
public:
    // Returns a reference that fills in later, when the flow is completed. The count is not reset
    // here, so a test running several flows must clear m_result first.
    FlowResult &start()
    {
        m_signIn.signIn([this](const auto &credential, const auto &failure) {
            ++m_result.calls;
            m_result.credential = credential;
            m_result.failure = failure;
        });
        return m_result;
    }

    // Completes the open flow with a fragment; "{state}" stands for the flow's own state.
    void answer(QString callback)
    {
        // The state exists once the flow has opened its page, so start() has to come before this.
        // A callback without the placeholder is passed on as it is.
        callback.replace(QStringLiteral("{state}"), m_web.pendingQueryItem(QStringLiteral("state")));
        m_web.completeWithUrl(QUrl(callback));
    }

    // The session and the random source are declared before m_signIn because it is constructed
    // from them.
    SimulatedWebAuthenticationSession m_web;
    // The raw nonce is bytes 0...31, the state bytes 32...63.
    FixedSecureRandom m_random{countingBytes(0, 64)};
    MacAppleSignIn m_signIn{m_web, m_random};
    FlowResult m_result;
};

const QString rawNonceHex = QStringLiteral("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QString stateHex = QStringLiteral("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");

TEST_F(MacAppleSignInTest, AuthorizationAddressHasTheSixItemsInOrderWithTheHashedNonce)
{
    start();
    ASSERT_EQ(m_web.started().size(), 1);
    // The hash is taken over the 64 characters of hex text, not over the 32 bytes they stand for.
    // Hashing the bytes would give a different nonce.
    const QString hashed =
        QString::fromLatin1(QCryptographicHash::hash(rawNonceHex.toUtf8(), QCryptographicHash::Sha256).toHex());
    // Comparing the whole encoded string fixes the order of the items and the escaping as well,
    // such as the space in the response type becoming %20.
    EXPECT_EQ(m_web.started().first().url.toString(QUrl::FullyEncoded),
              QStringLiteral("https://appleid.apple.com/auth/authorize?client_id=com.jqv.dorv.auth"
                             "&redirect_uri=https://dorv.app/auth/callback&response_type=code%20id_token"
                             "&response_mode=fragment&state=")
                  + stateHex + QStringLiteral("&nonce=") + hashed);
    EXPECT_EQ(m_web.started().first().callbackScheme, QStringLiteral("dorvauth"));
    EXPECT_EQ(m_signIn.session()->url, m_web.started().first().url);
}

TEST_F(MacAppleSignInTest, AMatchingCallbackReturnsTheTokenAndTheRawNonceWhoseHashWasSent)
{
    start();
    // Read while the flow is still pending, because answering it ends the flow. It is compared
    // below with the hash of the raw nonce returned.
    const QString sentNonce = m_web.pendingQueryItem(QStringLiteral("nonce"));
    answer(QStringLiteral("dorvauth://callback#state={state}&code=c1&id_token=tok.en.value"));
    ASSERT_EQ(m_result.calls, 1);
    ASSERT_TRUE(m_result.credential);
    EXPECT_EQ(m_result.credential->idToken, QStringLiteral("tok.en.value"));
    EXPECT_EQ(m_result.credential->rawNonce, rawNonceHex);
    EXPECT_EQ(MacAppleSignIn::sha256Hex(m_result.credential->rawNonce), sentNonce);
}

// An error item wins over state and token, then the state is checked, then the token. So an empty
// fragment reports a state mismatch, not a missing token, and a second state item is a mismatch
// even if the first one fits. A value is split at the first equals sign, so "a=b" stays whole, and
// a malformed escape such as %zz is left as it stands.
TEST(MacAppleSignInCallbackTest, ReadsOnlyTheFragmentAndChecksErrorStateAndTokenInOrder)
{
    const QString state = QStringLiteral("S");
    const struct {
        const char *callback;
        std::variant<QString, SignInError> expected;
    } cases[] = {
        {"dorvauth://callback#state=S&id_token=T", QStringLiteral("T")},
        {"dorvauth://callback#state=S&code=C&id_token=T&extra=1", QStringLiteral("T")},
        {"dorvauth://other/path#junk&state=S&id_token=T", QStringLiteral("T")},
        {"dorvauth://callback#id_token=T", SignInError::badCallback("state mismatch")},
        {"dorvauth://callback#state=X&id_token=T", SignInError::badCallback("state mismatch")},
        {"dorvauth://callback#state=S&state=S2&id_token=T", SignInError::badCallback("state mismatch")},
        {"dorvauth://callback#", SignInError::badCallback("state mismatch")},
        {"dorvauth://callback#state=S&id_token=T&error=access_denied", SignInError::badCallback("access_denied")},
        {"dorvauth://callback#error=user_cancelled_authorize&state=S&id_token=T", SignInError::cancelled()},
        {"dorvauth://callback#state=S&id_token=", SignInError::badCallback("missing id_token")},
        {"dorvauth://callback#state=S", SignInError::badCallback("missing id_token")},
        {"dorvauth://callback#state=S&id_token=a%2Bb%20c", QStringLiteral("a+b c")},
        {"dorvauth://callback#state=S&id_token=a%zzb", QStringLiteral("a%zzb")},
        {"dorvauth://callback#state=S&id_token=a=b", QStringLiteral("a=b")},
        {"dorvauth://callback?state=S&id_token=T", SignInError::badCallback("missing response fragment")},
    };
    for (const auto &c : cases) {
        // The state is passed in directly, so parsing is tested without a running flow.
        const auto result = MacAppleSignIn::readCallback(QUrl(QString::fromLatin1(c.callback)), state);
        EXPECT_EQ(result, c.expected) << c.callback;
    }
}

TEST_F(MacAppleSignInTest, EachFailureOfTheTableEndsTheFlowOnceWithItsError)
{
    // Neither a cancellation nor one of the flow's own errors, so it must come back unchanged as
    // the session's error type.
    const WebAuthenticationError other{WebAuthenticationError::errorDomain, 3, QStringLiteral("No window.")};
    // The provider rows carry no state and still report the provider's error, which shows that the
    // error item is looked at before the state. Closing the session and cancelling at the provider
    // end in the same cancelled error.
    const struct {
        const char *name;
        std::function<void(MacAppleSignInTest &)> finish;
        MacAppleSignIn::Failure expected;
    } cases[] = {
        {"user closed the session", [](auto &t) { t.m_web.completeWithError(WebAuthenticationError::cancelled()); },
         SignInError::cancelled()},
        {"provider cancel", [](auto &t) { t.answer("dorvauth://callback#error=user_cancelled_authorize"); },
         SignInError::cancelled()},
        {"provider error", [](auto &t) { t.answer("dorvauth://callback#error=invalid_client"); },
         SignInError::badCallback("invalid_client")},
        {"nothing", [](auto &t) { t.m_web.completeWithNothing(); }, SignInError::badCallback("no callback URL")},
        {"no fragment", [](auto &t) { t.answer("dorvauth://callback?state={state}&id_token=T"); },
         SignInError::badCallback("missing response fragment")},
        {"wrong state", [](auto &t) { t.answer("dorvauth://callback#state=nope&id_token=T"); },
         SignInError::badCallback("state mismatch")},
        {"no token", [](auto &t) { t.answer("dorvauth://callback#state={state}&id_token="); },
         SignInError::badCallback("missing id_token")},
        {"other session error", [other](auto &t) { t.m_web.completeWithError(other); }, other},
    };
    for (const auto &c : cases) {
        // Clears the count and the outcome of the previous row. All rows share one sign-in object,
        // so a flow that has ended must leave it able to start the next.
        m_result = {};
        start();
        c.finish(*this);
        EXPECT_EQ(m_result.calls, 1) << c.name;
        EXPECT_FALSE(m_result.credential) << c.name;
        ASSERT_TRUE(m_result.failure) << c.name;
        EXPECT_EQ(*m_result.failure, c.expected) << c.name;
    }
}

TEST(MacAppleSignInErrorTest, DescriptionsAndCancellation)
{
    EXPECT_EQ(SignInError::badCallback(QStringLiteral("state mismatch")).localizedDescription(),
              QStringLiteral("Sign in failed: state mismatch"));
    EXPECT_EQ(SignInError::cancelled().localizedDescription(), QStringLiteral("Sign in was cancelled."));
    EXPECT_TRUE(isCancellation(SignInError::cancelled()));
    // The session's own cancellation does not count here: the flow first turns it into
    // SignInError::cancelled, and that is the form recognised as a cancellation.
    EXPECT_FALSE(isCancellation(WebAuthenticationError::cancelled()));
    EXPECT_FALSE(isCancellation(MacAppleSignIn::RandomBytesUnavailable{}));
}

TEST_F(MacAppleSignInTest, WithoutRandomBytesTheFlowEndsBeforeAnyPageOpens)
{
    m_random.setFailing(true);
    start();
    // The failure is reported from within start() itself, since there is no page whose completion
    // could deliver it later.
    EXPECT_EQ(m_result.calls, 1);
    ASSERT_TRUE(m_result.failure);
    EXPECT_TRUE(std::holds_alternative<MacAppleSignIn::RandomBytesUnavailable>(*m_result.failure));
    EXPECT_TRUE(m_web.started().isEmpty());
    // Without nonce and state no address can be built, so no session may be left open.
    EXPECT_FALSE(m_signIn.session());
}

TEST(MacAppleSignInSystemRandomTest, EachFlowMakesAFreshNonceAndState)
{
    SimulatedWebAuthenticationSession web;
    MacAppleSignIn signIn(web, SystemSecureRandom::shared());
    signIn.signIn([](const auto &, const auto &) {});
    // Starts while the first flow is still unanswered; both pages are recorded, so their addresses
    // can be compared.
    signIn.signIn([](const auto &, const auto &) {});
    ASSERT_EQ(web.started().size(), 2);
    const QUrlQuery first(web.started()[0].url);
    const QUrlQuery second(web.started()[1].url);
    for (const QString &item : {QStringLiteral("state"), QStringLiteral("nonce")}) {
        // 64 characters, which is the hex form of 32 bytes. The state shows its random bytes
        // directly, while the nonce item is a SHA-256 hash and has the same length.
        EXPECT_EQ(first.queryItemValue(item).size(), 64);
        EXPECT_NE(first.queryItemValue(item), second.queryItemValue(item));
    }
    EXPECT_NE(first.queryItemValue(QStringLiteral("state")), first.queryItemValue(QStringLiteral("nonce")));
}

TEST_F(MacAppleSignInTest, NoSecretOfTheFlowIsLogged)
{
    // Has to be in place before the flow starts, so that lines printed while the address is built
    // are searched too.
    ConsoleRecorder console;
    start();
    answer(QStringLiteral("dorvauth://callback#state={state}&id_token=secret-token"));
    for (const QString &line : console.lines())
        for (const QString &secret : {QStringLiteral("secret-token"), rawNonceHex, stateHex})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

TEST_F(MacAppleSignInTest, AResultAfterTheSignInObjectIsGoneIsDropped)
{
    // A separate object instead of m_signIn, so that it can be destroyed while the web session
    // still has its flow open.
    auto signIn = std::make_unique<MacAppleSignIn>(m_web, m_random);
    int calls = 0;
    signIn->signIn([&calls](const auto &, const auto &) { ++calls; });
    signIn.reset();
    // Completes the session after its owner is gone. The completion must notice this and leave the
    // caller's callback alone, so the count stays 0.
    m_web.completeWithNothing();
    EXPECT_EQ(calls, 0);
}

} // namespace

/*
 * Drives sign-in flows through a session and checks what their completion reports. A test starts a
 * flow with a request address and a completion that writes into an Outcome, then continues or
 * cancels it. The local session hands the result to the main loop, so nothing arrives until
 * runPending is called, and the answer travels in the fragment of the callback address. The
 * simulated session is finished by the test itself and reports at once. The last tests cover the
 * random sources, of which the fixed one makes the local session's code predictable.
 */
#include "Platform/Cloud/LocalAuthClient.h"
#include "Platform/Cloud/WebAuthenticationSession.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SecureRandom.h"
#include "Support/TestSupport.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// What a completion reported. The count is kept beside the flag because a flow must complete
// exactly once, and a second call would otherwise go unseen.
struct Outcome {
    bool called = false;
    int calls = 0;
    std::optional<QUrl> url;
    std::optional<WebAuthenticationError> error;
};

// The completion holds a reference to outcome, which must therefore outlive any flow started with
// it. A later call overwrites url and error.
WebAuthenticationSession::Completion recordInto(Outcome &outcome)
{
    return [&outcome](const std::optional<QUrl> &url, const std::optional<WebAuthenticationError> &error) {
        outcome.called = true;
        ++outcome.calls;
        outcome.url = url;
        outcome.error = error;
    };
}

QUrl request(const QString &clientId, const QString &responseMode, const QString &state, const QString &nonce)
{
    QUrl url(QStringLiteral("https://appleid.apple.com/auth/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("https://dorv.app/auth/callback"));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code id_token"));
    query.addQueryItem(QStringLiteral("response_mode"), responseMode);
    query.addQueryItem(QStringLiteral("state"), state);
    query.addQueryItem(QStringLiteral("nonce"), nonce);
    url.setQuery(query);
    return url;
}

QHash<QString, QString> fragmentItems(const QUrl &url)
{
    QHash<QString, QString> items;
    // The fragment is taken still encoded, so that an escaped & or = inside a value is not read as
    // a separator; decoding comes after the split.
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    for (const auto &[key, value] : fragment.queryItems(QUrl::FullyDecoded))
        items.insert(key, value);
    return items;
}

class LocalWebAuthenticationSessionTest : public ::testing::Test {
protected:
    // The order of these members matters: the loop uses the clock, the provider the folder and the
    // clock, and the session the provider, the random source and the loop. Each is built after
    // what it uses and destroyed before it.
    TestFolder m_folder;
    SimulatedClock m_clock;
    SimulatedMainLoop m_loop{&m_clock};
    LocalIdentityProvider m_provider{m_folder.file(QStringLiteral("identity.key")), m_clock};
    FixedSecureRandom m_random{QByteArray::fromHex("0123456789abcdef")};
    LocalWebAuthenticationSession m_session{m_provider, m_random, m_loop};
};

TEST_F(LocalWebAuthenticationSessionTest, Continue_CompletesWithStateCodeAndATokenCarryingTheRequestNonce)
{
    const QString nonce = LocalIdentityProvider::sha256Hex(QStringLiteral("raw"));
    Outcome outcome;
    m_session.start(request(QStringLiteral("com.jqv.dorv.auth"), QStringLiteral("fragment"), QStringLiteral("s1"), nonce),
                    QStringLiteral("dorvauth"), recordInto(outcome));
    EXPECT_TRUE(m_session.isPending());
    m_session.continueSignIn();
    EXPECT_FALSE(m_session.isPending());
    EXPECT_FALSE(outcome.called) << "the completion comes from the run loop";
    m_loop.runPending();

    ASSERT_TRUE(outcome.url);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.url->scheme(), QStringLiteral("dorvauth"));
    EXPECT_EQ(outcome.url->host(), QStringLiteral("callback"));
    EXPECT_TRUE(outcome.url->toString(QUrl::FullyEncoded).startsWith(QStringLiteral("dorvauth://callback#state=s1&code=")));
    const auto items = fragmentItems(*outcome.url);
    // The eight-byte pattern of m_random read twice makes sixteen bytes, which are these 32 hex
    // digits.
    EXPECT_EQ(items.value(QStringLiteral("code")), QStringLiteral("0123456789abcdef0123456789abcdef"));
    AuthError error;
    const auto claims = m_provider.verifyIdToken(items.value(QStringLiteral("id_token")), error);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->nonce, nonce);
    EXPECT_EQ(claims->subject, LocalIdentityProvider::systemIdentity().subject);
}

TEST_F(LocalWebAuthenticationSessionTest, ARequestForAnotherClientOrResponseModeIsAnsweredWithAnError)
{
    // Each case departs from an accepted request in one item, so the refusal can be put down to
    // that item.
    const struct {
        QString clientId;
        QString responseMode;
    } cases[] = {{QStringLiteral("com.example.other"), QStringLiteral("fragment")},
                 {QStringLiteral("com.jqv.dorv.auth"), QStringLiteral("query")}};
    for (const auto &c : cases) {
        Outcome outcome;
        m_session.start(request(c.clientId, c.responseMode, QStringLiteral("s"), QStringLiteral("n")),
                        QStringLiteral("dorvauth"), recordInto(outcome));
        m_session.continueSignIn();
        m_loop.runPending();
        // A refusal too comes back as an address, with the error in its fragment, and not as a
        // WebAuthenticationError.
        ASSERT_TRUE(outcome.url) << c.clientId.toStdString();
        const auto items = fragmentItems(*outcome.url);
        EXPECT_EQ(items.value(QStringLiteral("error")), QStringLiteral("invalid_request"));
        EXPECT_FALSE(items.contains(QStringLiteral("id_token")));
    }
}

TEST_F(LocalWebAuthenticationSessionTest, CancelAndANewerFlowEndTheOpenFlowWithTheCancelledLoginError)
{
    Outcome first;
    Outcome second;
    const QUrl url = request(QStringLiteral("com.jqv.dorv.auth"), QStringLiteral("fragment"), QStringLiteral("s"),
                             QStringLiteral("n"));
    m_session.start(url, QStringLiteral("dorvauth"), recordInto(first));
    m_session.start(url, QStringLiteral("dorvauth"), recordInto(second));
    // The second start has already ended the first flow, and this ends the second. The repeated
    // cancel and the continue then find no open flow and must not complete anything again, which
    // the count of 1 checks for both.
    m_session.cancel();
    m_session.cancel();
    m_session.continueSignIn();
    m_loop.runPending();
    for (const Outcome *outcome : {&first, &second}) {
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_FALSE(outcome->url);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->code, WebAuthenticationError::canceledLogin);
    }
}

TEST(SimulatedWebAuthenticationSessionTest, CompletesThePendingFlowOnceInEachOfItsThreeWays)
{
    SimulatedWebAuthenticationSession session;
    const std::function<void(SimulatedWebAuthenticationSession &)> finishers[] = {
        [](auto &s) { s.completeWithUrl(QUrl(QStringLiteral("dorvauth://callback#state=x"))); },
        [](auto &s) { s.completeWithError(WebAuthenticationError{WebAuthenticationError::errorDomain, 3, "bad"}); },
        [](auto &s) { s.completeWithNothing(); },
    };
    int index = 0;
    for (const auto &finish : finishers) {
        Outcome outcome;
        session.start(QUrl(QStringLiteral("https://example.com/?state=abc")), QStringLiteral("dorvauth"),
                      recordInto(outcome));
        EXPECT_EQ(session.pendingQueryItem(QStringLiteral("state")), QStringLiteral("abc"));
        finish(session);
        // The second call finds nothing pending and must leave the outcome as it is. The index
        // below tells the ways apart: 0 gives an address, 1 an error, 2 neither.
        finish(session);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.url.has_value(), index == 0);
        EXPECT_EQ(outcome.error.has_value(), index == 1);
        EXPECT_FALSE(session.hasPending());
        ++index;
    }
    EXPECT_EQ(session.started().size(), 3);
}

TEST(SecureRandomTest, SystemBytesHaveTheAskedLengthAndDiffer)
{
    auto &random = SystemSecureRandom::shared();
    const auto a = random.randomBytes(32);
    const auto b = random.randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32);
    EXPECT_NE(*a, *b);
    // Zero bytes are a success with an empty array, which differs from the nullopt of a failed
    // read.
    EXPECT_EQ(random.randomBytes(0), QByteArray());
}

TEST(SecureRandomTest, FixedSourceRepeatsItsPatternAndFailsWhenTold)
{
    FixedSecureRandom random(QByteArray::fromHex("a1b2c3"));
    // The pattern goes on across calls: four bytes wrap round to a1, so the next two start at b2.
    // The failed read further down counts as well, which makes three.
    EXPECT_EQ(random.randomBytes(4), QByteArray::fromHex("a1b2c3a1"));
    EXPECT_EQ(random.randomBytes(2), QByteArray::fromHex("b2c3"));
    random.setFailing(true);
    EXPECT_EQ(random.randomBytes(2), std::nullopt);
    EXPECT_EQ(random.readCount(), 3);
}

} // namespace

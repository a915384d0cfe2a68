/*
 * Checks what the static Analytics functions send and log when a user is identified and then
 * reset. A recording client and a recording log are hooked in for the three calls, and their
 * records are compared after both are unhooked.
 */
#include "Core/Services/Analytics.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Runtime/SystemLog.h"

#include <gtest/gtest.h>

namespace {

TEST(Analytics, IdentifySendsOnlyThePropertiesThatHaveAValueThenResetForgets)
{
    RecordingAnalyticsClient client;
    RecordingSystemLog log;
    Analytics::setClient(&client);
    SystemLog::setShared(&log);

    Analytics::identify(QStringLiteral("U1"), QStringLiteral("a@example.com"), std::nullopt);
    // An empty optional is left out, but a null QString inside an optional counts as a value: this
    // call sends a name and no email.
    Analytics::identify(QStringLiteral("U1"), std::nullopt, QString());
    Analytics::reset();

    // Both pointers refer to locals, so they are cleared before an ASSERT can leave the test
    // early.
    SystemLog::setShared(nullptr);
    Analytics::setClient(nullptr);
    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].personProperties, (QVariantMap{{QStringLiteral("email"), QStringLiteral("a@example.com")}}));
    EXPECT_EQ(calls[1].personProperties, (QVariantMap{{QStringLiteral("name"), QString()}}));
    EXPECT_EQ(calls[2].kind, RecordingAnalyticsClient::Call::Kind::Reset);
    EXPECT_EQ(client.distinctId(), QString());
    ASSERT_EQ(log.records().size(), 3u);
    EXPECT_TRUE(log.records()[0].text.endsWith(
        QStringLiteral("identify(userId:email:name:) -  Analytics identified userId=U1")));
    EXPECT_EQ(log.records()[0].type, SystemLog::Type::Info);
    EXPECT_TRUE(log.records()[2].text.endsWith(QStringLiteral("reset() -  Analytics reset")));
}

} // namespace

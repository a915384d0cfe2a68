/*
 * Fixes how session, app and website records are read from JSON and written back. Most tests take
 * one valid object, replace or drop single keys, decode it and look at the member or the exception
 * that results. The session has two lenient keys, the trigger and the sync flag, whose unusable
 * values are replaced by a fallback; the failure cases show that other bad values reject the
 * record. Written records carry the fallbacks explicitly and put ids in upper case, which is why
 * the comparisons start from upper case ids.
 */
#include "Core/Models/SessionRecords.h"
#include "RecordTestSupport.h"

#include <gtest/gtest.h>

using RecordTest::object;
using RecordTest::removed;
using RecordTest::with;

namespace {

// The same id as in sessionJson(), kept in upper case because that is the form the encoder writes.
// Tests lower it when they want to show the change of case.
const QString sessionId = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString scheduleId = QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001");

// A valid session without a schedule id, so that the trigger cases can add one and see its effect
// alone. It already spells out the trigger and the sync flag, so decoding and encoding it gives
// back the same object.
QJsonObject sessionJson()
{
    return object(R"({
        "id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
        "name": "Deep work",
        "startTime": 740000000,
        "duration": 1500,
        "isActive": true,
        "triggerType": "Manual",
        "syncedToBackend": true
    })");
}

TEST(TriggerType, CasesAndRawTextsInOrder)
{
    const QList<TriggerType> expected{TriggerType::manual, TriggerType::time, TriggerType::scrolling,
                                      TriggerType::limit};
    // Compared as an ordered list, so the order of the cases is fixed along with their number.
    EXPECT_EQ(allCases<TriggerType>(), expected);
    QStringList raw;
    for (TriggerType t : allCases<TriggerType>())
        raw << rawValue(t);
    EXPECT_EQ(raw, QStringList({"Manual", "Time", "Scrolling", "Limit"}));
    EXPECT_EQ(fromRawValue<TriggerType>(QStringLiteral("Scrolling")), TriggerType::scrolling);
    // "time" differs from "Time" only in case and is refused, which is what sends such a session
    // to the fallback below.
    EXPECT_EQ(fromRawValue<TriggerType>(QStringLiteral("time")), std::nullopt);
    EXPECT_EQ(fromRawValue<TriggerType>(QString()), std::nullopt);
}

// The whole record is stored because the result depends on two keys together, the trigger and the
// schedule id.
struct TriggerCase {
    const char *description;
    QJsonObject json;
    TriggerType expected;
    friend void PrintTo(const TriggerCase &c, std::ostream *os) { *os << c.description; }
};

class DorvingSessionTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(DorvingSessionTrigger, FallsBackOnScheduleIdWhenTriggerUnusable)
{
    // A readable trigger is taken as it is. Otherwise a schedule id means the session was started
    // by time, and without one it is manual. For example, the number 1 together with a schedule id
    // gives time, and "Weekly" without one gives manual.
    EXPECT_EQ(DorvingSession::fromJson(GetParam().json).triggerType, GetParam().expected);
}

// A null schedule id counts as none, so it leads to manual. An id in lower case is as good as one
// in upper case. The case with "Scrolling" and a schedule id shows that the id is consulted only
// when the trigger cannot be used.
INSTANTIATE_TEST_SUITE_P(
    Decoding, DorvingSessionTrigger,
    ::testing::Values(
        TriggerCase{"trigger given", with(sessionJson(), {{"triggerType", "Limit"}}), TriggerType::limit},
        TriggerCase{"given trigger wins over schedule id",
                    with(sessionJson(), {{"triggerType", "Scrolling"}, {"scheduledSessionId", scheduleId}}),
                    TriggerType::scrolling},
        TriggerCase{"missing with schedule id",
                    with(sessionJson(), {{"triggerType", removed}, {"scheduledSessionId", scheduleId}}),
                    TriggerType::time},
        TriggerCase{"missing with lower case schedule id",
                    with(sessionJson(), {{"triggerType", removed}, {"scheduledSessionId", scheduleId.toLower()}}),
                    TriggerType::time},
        TriggerCase{"missing without schedule id", with(sessionJson(), {{"triggerType", removed}}),
                    TriggerType::manual},
        TriggerCase{"unknown case without schedule id", with(sessionJson(), {{"triggerType", "Weekly"}}),
                    TriggerType::manual},
        TriggerCase{"lower case name without schedule id", with(sessionJson(), {{"triggerType", "time"}}),
                    TriggerType::manual},
        TriggerCase{"lower case name with schedule id",
                    with(sessionJson(), {{"triggerType", "time"}, {"scheduledSessionId", scheduleId}}),
                    TriggerType::time},
        TriggerCase{"number with schedule id",
                    with(sessionJson(), {{"triggerType", 1}, {"scheduledSessionId", scheduleId}}), TriggerType::time},
        TriggerCase{"null with schedule id",
                    with(sessionJson(), {{"triggerType", QJsonValue::Null}, {"scheduledSessionId", scheduleId}}),
                    TriggerType::time},
        TriggerCase{"missing with null schedule id",
                    with(sessionJson(), {{"triggerType", removed}, {"scheduledSessionId", QJsonValue::Null}}),
                    TriggerType::manual}),
    [](const auto &info) { return RecordTest::caseName(info.param.description); });

// Holds the raw value for the flag, including removed for a missing key, beside the flag expected
// after decoding.
struct SyncedCase {
    const char *description;
    QJsonValue value;
    bool expected;
    friend void PrintTo(const SyncedCase &c, std::ostream *os) { *os << c.description; }
};

class DorvingSessionSynced : public ::testing::TestWithParam<SyncedCase> {};

TEST_P(DorvingSessionSynced, ReadsTrueUnlessExplicitlyFalse)
{
    const QJsonObject json = with(sessionJson(), {{"syncedToBackend", GetParam().value}});
    // Only a JSON false gives false. The text "false", the number 0 and null all read as true, so
    // this flag is more forgiving than isActive, which must be present.
    EXPECT_EQ(DorvingSession::fromJson(json).syncedToBackend, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Decoding, DorvingSessionSynced,
                         ::testing::Values(SyncedCase{"missing", removed, true}, SyncedCase{"false", false, false},
                                           SyncedCase{"true", true, true}, SyncedCase{"text", "false", true},
                                           SyncedCase{"number", 0, true}, SyncedCase{"null", QJsonValue::Null, true}),
                         [](const auto &info) { return RecordTest::caseName(info.param.description); });

struct FailureCase {
    const char *description;
    QJsonObject json;
    friend void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.description; }
};

class DorvingSessionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DorvingSessionFailure, FailsAsAWhole)
{
    // Decoding throws instead of returning a session with some members left unset.
    EXPECT_THROW(DorvingSession::fromJson(GetParam().json), DecodingError);
}

// A malformed schedule id fails the record even beside a valid trigger, so the id is checked
// whether or not the fallback needs it. An absent id is fine; a broken one does not count as
// absent. The same goes for the optional token and original start time.
INSTANTIATE_TEST_SUITE_P(
    Decoding, DorvingSessionFailure,
    ::testing::Values(FailureCase{"trigger missing and malformed schedule id",
                                  with(sessionJson(),
                                       {{"triggerType", removed}, {"scheduledSessionId", "not-a-uuid"}})},
                      FailureCase{"valid trigger and malformed schedule id",
                                  with(sessionJson(), {{"scheduledSessionId", "not-a-uuid"}})},
                      FailureCase{"missing id", with(sessionJson(), {{"id", removed}})},
                      FailureCase{"malformed id", with(sessionJson(), {{"id", "3F2504E0"}})},
                      FailureCase{"missing name", with(sessionJson(), {{"name", removed}})},
                      FailureCase{"missing duration", with(sessionJson(), {{"duration", removed}})},
                      FailureCase{"duration as text", with(sessionJson(), {{"duration", "1500"}})},
                      FailureCase{"missing isActive", with(sessionJson(), {{"isActive", removed}})},
                      FailureCase{"start time as text", with(sessionJson(), {{"startTime", "2024-06-01"}})},
                      FailureCase{"token as number", with(sessionJson(), {{"webTokensBase64", 7}})},
                      FailureCase{"original start time as text", with(sessionJson(), {{"originalStartTime", "x"}})}),
    [](const auto &info) { return RecordTest::caseName(info.param.description); });

TEST(DorvingSession, DecodesEveryField)
{
    // Departs from the base record in each lenient or optional key, so that no member can pass by
    // holding its default. The fraction in the original start time checks that dates keep parts of
    // a second.
    const QJsonObject json = with(sessionJson(), {{"id", sessionId.toLower()},
                                                  {"triggerType", "Time"},
                                                  {"scheduledSessionId", scheduleId},
                                                  {"appTokensBase64", "YXBw"},
                                                  {"webTokensBase64", ""},
                                                  {"categoryTokensBase64", "Y2F0"},
                                                  {"syncedToBackend", false},
                                                  {"originalStartTime", 739999999.5}});
    const DorvingSession s = DorvingSession::fromJson(json);
    EXPECT_EQ(s.id, QUuid::fromString(sessionId));
    EXPECT_EQ(s.name, QStringLiteral("Deep work"));
    EXPECT_EQ(s.startTime, Json::decodeDate(740000000));
    EXPECT_DOUBLE_EQ(s.duration, 1500);
    EXPECT_TRUE(s.isActive);
    EXPECT_EQ(s.triggerType, TriggerType::time);
    EXPECT_EQ(s.scheduledSessionId, QUuid::fromString(scheduleId));
    EXPECT_EQ(s.appTokensBase64, QStringLiteral("YXBw"));
    EXPECT_EQ(s.webTokensBase64, QString(""));
    EXPECT_EQ(s.categoryTokensBase64, QStringLiteral("Y2F0"));
    EXPECT_FALSE(s.syncedToBackend);
    EXPECT_EQ(s.originalStartTime, Json::decodeDate(739999999.5));

    // Written back in upper case and otherwise unchanged.
    EXPECT_EQ(s.toJson(), with(json, {{"id", sessionId}}));
}

TEST(DorvingSession, MissingStartTimeStaysMissingWhenWrittenBack)
{
    // Here the start time is optional, while a scheduled session without one fails to decode.
    const DorvingSession s = DorvingSession::fromJson(with(sessionJson(), {{"startTime", removed}}));
    EXPECT_FALSE(s.startTime.has_value());
    // The key must stay away altogether; a null or a default date would make the missing time look
    // like a known one on the next reading.
    EXPECT_FALSE(s.toJson().contains(QStringLiteral("startTime")));
}

TEST(DorvingSession, FallbackValuesAreWrittenOut)
{
    const DorvingSession s =
        DorvingSession::fromJson(with(sessionJson(), {{"triggerType", removed}, {"syncedToBackend", removed}}));
    const QJsonObject out = s.toJson();
    EXPECT_EQ(out.value(QStringLiteral("triggerType")).toString(), QStringLiteral("Manual"));
    EXPECT_EQ(out.value(QStringLiteral("syncedToBackend")), QJsonValue(true));
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order of writing. Comparing the full list also proves that none of the absent
    // optionals was written.
    EXPECT_EQ(QStringList(out.keys()),
              QStringList({"duration", "id", "isActive", "name", "startTime", "syncedToBackend", "triggerType"}));
}

TEST(DorvingSession, NonFiniteDurationFailsEncoding)
{
    DorvingSession s = DorvingSession::fromJson(sessionJson());
    // JSON has no notation for infinity and Qt would write null in its place, so the encoder has
    // to throw or the duration would be lost silently.
    s.duration = INFINITY;
    EXPECT_THROW(s.toJson(), EncodingError);
}

TEST(DorvingSession, ListFailsAsAWholeWhenOneElementFails)
{
    // The first element is valid and the second lacks its name, so a decoder that skipped bad
    // elements would return a list of one.
    QJsonArray array{sessionJson(), with(sessionJson(), {{"name", removed}})};
    EXPECT_THROW(Json::decodeList<DorvingSession>(array), DecodingError);
    QString error;
    // The non-throwing form reports the same failure as an empty result and fills in the message.
    // The message must name the offending key, or a bad list would be hard to trace.
    EXPECT_FALSE(Json::tryDecodeList<DorvingSession>(Json::serialize(array), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("name"))) << error.toStdString();

    // Takes away the broken element and leaves the valid one, so the same array now decodes and
    // must be reproduced exactly by encodeList().
    array.removeLast();
    const QList<DorvingSession> list = Json::decodeList<DorvingSession>(array);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(Json::encodeList(list), array);
}

TEST(DorvedApp, TokenIsOptionalAndKeptWhenPresent)
{
    // The id is in lower case here on purpose; the check against sessionId below shows that this
    // record writes upper case too.
    const QJsonObject json = object(R"({"id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "name": "Slack",
        "bundleIdentifier": "com.tinyspeck.slackmacgap", "isDorved": true, "icon": "com.tinyspeck.slackmacgap"})");
    const DorvedApp app = DorvedApp::fromJson(json);
    EXPECT_EQ(app.id, QUuid::fromString(sessionId));
    EXPECT_EQ(app.bundleIdentifier, QStringLiteral("com.tinyspeck.slackmacgap"));
    EXPECT_FALSE(app.token.has_value());
    EXPECT_FALSE(app.toJson().contains(QStringLiteral("token")));
    EXPECT_EQ(app.toJson().value(QStringLiteral("id")).toString(), sessionId);

    // The token is carried through unchanged as text.
    const DorvedApp withToken = DorvedApp::fromJson(with(json, {{"token", "opaque=="}}));
    EXPECT_EQ(withToken.toJson().value(QStringLiteral("token")).toString(), QStringLiteral("opaque=="));
}

TEST(DorvedApp, EveryOtherFieldIsRequired)
{
    // Encodes a complete app to obtain the starting object, so the keys dropped below are the ones
    // the encoder really writes. The members are given in order of declaration, with the token
    // last and left empty.
    const QJsonObject json =
        DorvedApp{QUuid::createUuid(), "Mail", "com.apple.mail", true, "com.apple.mail", {}}.toJson();
    for (const char *key : {"id", "name", "bundleIdentifier", "isDorved", "icon"}) {
        // Names the key in a failure report, as every turn of the loop fails on the same line.
        SCOPED_TRACE(key);
        EXPECT_THROW(DorvedApp::fromJson(with(json, {{key, removed}})), DecodingError);
    }
}

TEST(DorvedWebsite, RoundTripsAndRequiresEveryField)
{
    // The mixed case in the url is deliberate: it must come back as entered, without being lowered
    // on the way out or in.
    const DorvedWebsite site{QUuid::createUuid(), "YouTube.com", false};
    const QJsonObject json = site.toJson();
    const DorvedWebsite back = DorvedWebsite::fromJson(json);
    EXPECT_EQ(back.id, site.id);
    EXPECT_EQ(back.url, QStringLiteral("YouTube.com"));
    EXPECT_FALSE(back.isDorved);
    for (const char *key : {"id", "url", "isDorved"}) {
        SCOPED_TRACE(key);
        // Each turn starts from the full object again, so exactly one key is missing at a time.
        EXPECT_THROW(DorvedWebsite::fromJson(with(json, {{key, removed}})), DecodingError);
    }
}

} // namespace

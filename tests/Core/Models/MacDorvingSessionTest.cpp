/*
 * Checks how a Mac session record turns into JSON and back, and which input it refuses. The tests
 * start from the fixed record of sample() and change one thing in it, using with() and removed
 * from the shared test header. Decoding is strict: a key that is missing, null or of the wrong
 * type throws DecodingError, which tryDecodeList() turns into an empty result for the whole list.
 * Unknown keys are passed over.
 */
#include "Core/Models/MacDorvingSession.h"
#include "Core/Models/JsonCoding.h"
#include "RecordTestSupport.h"

#include <QJsonArray>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <limits>

using RecordTest::removed;
using RecordTest::with;

namespace {

// Gives equal values on each call, identifier included, so a decoded record can be compared with a
// fresh sample(). The half second in the duration would expose rounding to whole seconds.
MacDorvingSession sample()
{
    return {QUuid::fromString(QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}")),
            QDateTime(QDate(2024, 5, 6), QTime(14, 30), QTimeZone::utc()), 2700.5,
            QStringList{"com.apple.Safari", "com.hnc.Discord"}, QStringList{"youtube.com"}};
}

TEST(MacDorvingSession, EncodesExactlyFiveKeys)
{
    const QJsonObject json = sample().toJson();
    // keys() returns the names sorted, so comparing the whole list also fails on a sixth key.
    EXPECT_EQ(json.keys(), QStringList({"dorvedApps", "dorvedWebsites", "duration", "id", "startTime"}));
    EXPECT_EQ(json.value(QStringLiteral("id")).toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // Seconds from the start of 2001 in UTC: 8526 days of 86400 seconds, plus 52200 for 14:30.
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("startTime")).toDouble(), 736698600.0);
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("duration")).toDouble(), 2700.5);
    EXPECT_EQ(json.value(QStringLiteral("dorvedApps")).toArray(), QJsonArray({"com.apple.Safari", "com.hnc.Discord"}));
}

TEST(MacDorvingSession, ListRoundTripsWithEqualFields)
{
    MacDorvingSession empty = sample();
    empty.id = QUuid::createUuid();
    empty.dorvedApps.clear();
    empty.dorvedWebsites.clear();
    const QList<MacDorvingSession> sessions{sample(), empty};

    const QByteArray bytes = Json::serialize(Json::encodeList(sessions));
    const QList<MacDorvingSession> back = Json::decodeList<MacDorvingSession>(bytes);
    // Stops here on a wrong size, since the loop indexes back by the positions of sessions.
    ASSERT_EQ(back.size(), 2);
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].id, sessions[i].id);
        EXPECT_EQ(back[i].startTime, sessions[i].startTime);
        EXPECT_EQ(back[i].duration, sessions[i].duration);
        EXPECT_EQ(back[i].dorvedApps, sessions[i].dorvedApps);
        EXPECT_EQ(back[i].dorvedWebsites, sessions[i].dorvedWebsites);
    }
}

// The keys must be present even with nothing in them, because decoding refuses a record that lacks
// them.
TEST(MacDorvingSession, EmptyListsEncodeAsEmptyArrays)
{
    MacDorvingSession s = sample();
    s.dorvedApps.clear();
    s.dorvedWebsites.clear();
    const QJsonObject json = s.toJson();
    EXPECT_EQ(json.value(QStringLiteral("dorvedApps")), QJsonValue(QJsonArray()));
    EXPECT_EQ(json.value(QStringLiteral("dorvedWebsites")), QJsonValue(QJsonArray()));
}

TEST(MacDorvingSession, EveryKeyIsRequiredWithItsType)
{
    const QJsonObject json = sample().toJson();
    const std::pair<const char *, QJsonValue> broken[] = {
        {"id", removed},
        {"startTime", removed},
        {"duration", removed},
        {"dorvedApps", removed},
        {"dorvedWebsites", removed},
        {"id", "0F8FAD5B"},
        {"startTime", "today"},
        {"duration", "2700"},
        {"dorvedApps", QJsonArray{1}},
        {"dorvedWebsites", "a.b"},
        {"dorvedApps", QJsonValue::Null},
    };
    // Each case alters its own copy of the good record, so only the named key can cause the throw.
    for (const auto &[key, value] : broken) {
        SCOPED_TRACE(key);
        EXPECT_THROW(MacDorvingSession::fromJson(with(json, {{key, value}})), DecodingError);
    }
}

TEST(MacDorvingSession, OneBadRecordFailsTheList)
{
    // The first record is good and the second lacks one key; not even the good one is returned.
    const QJsonArray array{sample().toJson(), with(sample().toJson(), {{"dorvedWebsites", removed}})};
    EXPECT_FALSE(Json::tryDecodeList<MacDorvingSession>(Json::serialize(array)).has_value());
}

TEST(MacDorvingSession, OtherKeysAreIgnored)
{
    const MacDorvingSession s = MacDorvingSession::fromJson(with(sample().toJson(), {{"name", "Old field"}}));
    EXPECT_EQ(s.id, sample().id);
}

TEST(MacDorvingSession, EndIsStartPlusDuration)
{
    // 2700.5 seconds are 2700500 milliseconds.
    EXPECT_EQ(sample().endTime(), sample().startTime.addMSecs(2700500));
    MacDorvingSession endless = sample();
    // Far more milliseconds than a qint64 can count. The end must still lie in the distant future
    // and not wrap round to before the start.
    endless.duration = 1e300;
    EXPECT_GT(endless.endTime(), QDateTime(QDate(9999, 1, 1), QTime(0, 0), QTimeZone::utc()));
}

TEST(MacDorvingSession, NonFiniteDurationFailsEncoding)
{
    MacDorvingSession s = sample();
    // JSON has no number for NaN, so encoding throws and writes no substitute.
    s.duration = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(s.toJson(), EncodingError);
}

} // namespace

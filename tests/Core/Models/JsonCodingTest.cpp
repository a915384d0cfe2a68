/*
 * Pins the shared JSON rules: how ids, dates, whole numbers and floats are read and written, and
 * when reading or writing fails. Reading goes through a Json::Reader over a parsed object, whose
 * required getters throw on null while the optional ones return no value; malformed content throws
 * in both. Writing goes through the put functions, which refuse what JSON cannot hold.
 */
#include "Core/Models/JsonCoding.h"
#include "RecordTestSupport.h"

#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using RecordTest::object;

namespace {

const QUuid sampleId = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

TEST(JsonCoding, UuidReadsEitherCaseAndWritesUpperCase)
{
    const Json::Reader lower(object(R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})"));
    const Json::Reader upper(object(R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"));
    EXPECT_EQ(lower.uuid(QStringLiteral("id")), sampleId);
    EXPECT_EQ(upper.uuid(QStringLiteral("id")), sampleId);
    EXPECT_EQ(Json::encodeUuid(sampleId), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

TEST(JsonCoding, UuidRejectsAnythingButCanonicalText)
{
    // Besides braces, missing hyphens, wrong lengths, a non-hex letter and stray whitespace, two
    // entries have the right length of 36: one with a hyphen moved, one ending in a superscript
    // two, which Unicode gives a digit value though it is no hex digit.
    for (const char *text : {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "E621E1F8C36C495A93FC0C247A3E6E5F",
                             "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                             " E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n",
                             "E621E1F8-C36C-495A93FC--0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5\xb2",
                             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F-", ""}) {
        SCOPED_TRACE(text);
        // Latin-1 maps the byte b2 to that one superscript character; read as UTF-8 it would be an
        // invalid sequence and test something else.
        EXPECT_FALSE(Json::parseUuid(QString::fromLatin1(text)).has_value());
    }
}

TEST(JsonCoding, DateZeroIsTheFirstOf2001InUtc)
{
    const Json::Reader r(object(R"({"at": 0, "later": 86400.25})"));
    EXPECT_EQ(r.date(QStringLiteral("at")), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // 86400.25 seconds is one day and a quarter second, hence 2 January at 00:00:00.250. The
    // fraction must not be dropped.
    EXPECT_EQ(r.date(QStringLiteral("later")), QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 250), QTimeZone::utc()));
    EXPECT_DOUBLE_EQ(Json::encodeDate(QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc())), 0.0);
}

TEST(JsonCoding, DistantPastSurvivesARoundTripAndPrecedesRealDates)
{
    QJsonObject o;
    Json::putDate(o, QStringLiteral("at"), Json::distantPast());
    // 63114076800 / 86400 is 730487 days, so this lies about 2000 years before the zero date. The
    // exact number is pinned because it is what gets written.
    EXPECT_EQ(o.value(QStringLiteral("at")).toDouble(), -63114076800.0);
    EXPECT_EQ(Json::Reader(o).date(QStringLiteral("at")), Json::distantPast());
    EXPECT_LT(Json::distantPast(), QDateTime(QDate(1900, 1, 1), QTime(0, 0), QTimeZone::utc()));
}

TEST(JsonCoding, DateBeyondRepresentableRangeFailsDecoding)
{
    // Both are valid finite doubles, but QDateTime counts milliseconds in a 64-bit integer, so
    // they have to be refused instead of converted.
    const Json::Reader r(object(R"({"huge": 1e300, "tiny": -1e300})"));
    EXPECT_THROW(r.date(QStringLiteral("huge")), DecodingError);
    EXPECT_THROW(r.date(QStringLiteral("tiny")), DecodingError);
}

TEST(JsonCoding, NullReadsAsNoValue)
{
    const Json::Reader r(object(R"({"text": null, "date": null, "id": null, "list": null})"));
    // A key that is present with null counts as not there.
    EXPECT_FALSE(r.has(QStringLiteral("text")));
    EXPECT_EQ(r.optionalString(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(r.optionalDate(QStringLiteral("date")), std::nullopt);
    EXPECT_EQ(r.optionalUuid(QStringLiteral("id")), std::nullopt);
    EXPECT_EQ(r.optionalStringList(QStringLiteral("list")), std::nullopt);
    // The same null is an error for a getter that must return a value.
    EXPECT_THROW(r.string(QStringLiteral("text")), DecodingError);
}

TEST(JsonCoding, PresentButMalformedOptionalFails)
{
    // Only null or absence means no value; a wrong type is not quietly treated as missing, and the
    // single 2 spoils the whole list.
    const Json::Reader r(object(R"({"text": 1, "date": "today", "id": "not-an-id", "list": ["a", 2]})"));
    EXPECT_THROW(r.optionalString(QStringLiteral("text")), DecodingError);
    EXPECT_THROW(r.optionalDate(QStringLiteral("date")), DecodingError);
    EXPECT_THROW(r.optionalUuid(QStringLiteral("id")), DecodingError);
    EXPECT_THROW(r.optionalStringList(QStringLiteral("list")), DecodingError);
}

TEST(JsonCoding, WholeNumbersRejectFractionsAndOutOfRangeValues)
{
    // 1e300 has no fraction but does not fit 64 bits, so a check for fractions alone would let it
    // through. Lists apply both checks to their elements.
    const Json::Reader r(object(R"({"half": 1.5, "huge": 1e300, "fine": 42, "days": [1, 1e300], "frac": [0.5]})"));
    EXPECT_EQ(r.integer(QStringLiteral("fine")), 42);
    EXPECT_THROW(r.integer(QStringLiteral("half")), DecodingError);
    EXPECT_THROW(r.integer(QStringLiteral("huge")), DecodingError);
    EXPECT_THROW(r.integerList(QStringLiteral("days")), DecodingError);
    EXPECT_THROW(r.integerList(QStringLiteral("frac")), DecodingError);
}

TEST(JsonCoding, WholeNumbersWithoutFractionReadExactly)
{
    // 9007199254740993 is 2^53 + 1, which no double can hold; a detour through double would give
    // 9007199254740992. The number 3.0 still counts as whole.
    const Json::Reader r(object(R"({"odd": 9007199254740993, "max": 9223372036854775807,
                                    "min": -9223372036854775808, "written": 3.0, "over": 9223372036854775808,
                                    "days": [9007199254740993, 2.0]})"));
    EXPECT_EQ(r.integer(QStringLiteral("odd")), 9007199254740993LL);
    EXPECT_EQ(r.integer(QStringLiteral("max")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(r.integer(QStringLiteral("min")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(r.integer(QStringLiteral("written")), 3);
    // This is 2^63, one above the maximum. As a double the maximum itself rounds up to 2^63, so a
    // limit check done in doubles must exclude that value.
    EXPECT_THROW(r.integer(QStringLiteral("over")), DecodingError);
    EXPECT_EQ(r.integerList(QStringLiteral("days")), (QList<qint64>{9007199254740993LL, 2}));
}

TEST(JsonCoding, FloatIsWrittenInItsShortestForm)
{
    QJsonObject o;
    // Widening 0.8f straight to double would print about 0.800000011920929, so encodeFloat picks
    // the double with the short decimal form.
    Json::putNumber(o, QStringLiteral("opacity"), Json::encodeFloat(0.8f));
    Json::putNumber(o, QStringLiteral("gain"), Json::encodeFloat(1.1f));
    // "gain" comes first although it was added last, because QJsonObject keeps its keys sorted.
    EXPECT_EQ(Json::serialize(o), QByteArray(R"({"gain":1.1,"opacity":0.8})"));
}

TEST(JsonCoding, NonFiniteNumbersAndInvalidDatesFailEncoding)
{
    QJsonObject o;
    // Qt would otherwise write NaN and infinity as null, and the value would be lost without an
    // error.
    EXPECT_THROW(Json::putNumber(o, QStringLiteral("n"), std::nan("")), EncodingError);
    EXPECT_THROW(Json::putNumber(o, QStringLiteral("n"), INFINITY), EncodingError);
    EXPECT_THROW(Json::putDate(o, QStringLiteral("d"), QDateTime()), EncodingError);
    // The checks run before the insert, so a refused value leaves no key behind.
    EXPECT_TRUE(o.isEmpty());
}

} // namespace

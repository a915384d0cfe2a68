// The direct JSON writer and the document-map reader against the Qt-based coding they stand in
// for: the writer must give the very bytes Qt's serializer gives (stored lists are compared and
// read by peers), and the reader must decode a map exactly as its JSON form decodes.

#include "Core/Models/JsonCoding.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"
#include "Platform/Cloud/DocumentValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

// Appends the code units one by one with no decoding or validation, so unpaired surrogates and
// U+0000 stay in the string just as given.
QString fromUtf16(std::initializer_list<char16_t> units)
{
    QString out;
    for (const char16_t unit : units)
        out.append(QChar(unit));
    return out;
}

// Callers index this list with i modulo its size, so it must not be empty. The null string at
// index 0 and the lone surrogates at the end are the texts where a hand-written encoder differs
// most easily from Qt's.
const QList<QString> &sampleTexts()
{
    static const QList<QString> texts{
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("quote \" and backslash \\ and slash /"),
        QStringLiteral("controls \b\f\n\r\t end"),
        fromUtf16({0x0000, 0x0001, 0x001f, 0x007f, 0x0020}),
        QStringLiteral("café, Ärger, ß"),
        fromUtf16({0x00ff, 0x0100, 0x07ff, 0x0800, 0x20ac, 0xfffe, 0xffff}),
        QStringLiteral("emoji 😀 and 𝄞"),
        fromUtf16({0xd800}),                          // lone high surrogate at the end
        fromUtf16({0xdc00, u'x'}),                    // lone low surrogate
        fromUtf16({0xd83d, 0xd83d, 0xde00}),          // high, then a whole pair
        fromUtf16({u'a', 0xd83d, u'b', 0xde00, u'c'}), // pair split by other characters
    };
    return texts;
}

// Finite values only, because fullSession() uses them as durations and a non-finite duration
// cannot be encoded. They crowd around places where the notation or exactness changes:
// 9007199254740992 is 2^53, above which not every integer has a double, and 9.2233720368547758e18
// is 2^63, one past the largest qint64.
const QList<double> &sampleNumbers()
{
    static const QList<double> numbers{
        0.0, -0.0, 1.0, -1.0, 0.1, -0.5, 1.5e-7, 1e-4, 1e-5, 123456.0, 1e6, 1.7e9, 123456789012.5,
        9007199254740991.0, 9007199254740992.0, 9007199254740994.0, -9007199254740992.0, -9007199254740994.0,
        1e15, 1e16, 1e17, 1e20, 1e21, 1.2345678901234568e20, 9.2233720368547758e18, -9.2233720368547758e18,
        1e100, 1e300, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), 730000000.123, -63114076800.0, 2.5e-310};
    return numbers;
}

// Gives the expected side of the comparisons. A bare value is wrapped in a one-element array on
// both sides, since a QJsonDocument holds only an array or an object at its top.
QByteArray qtBytes(const QJsonArray &array) { return Json::serialize(array); }

TEST(JsonWriter, TextsMatchQtBytes)
{
    for (const QString &text : sampleTexts()) {
        // Hex keeps control characters out of the failure message.
        SCOPED_TRACE(text.toUtf8().toHex().toStdString());
        Json::Writer writer;
        writer.beginArray();
        writer.value(QStringView(text));
        writer.endArray();
        EXPECT_EQ(writer.take(), qtBytes(QJsonArray{text}));
    }
}

TEST(JsonWriter, NumbersMatchQtBytes)
{
    QList<double> numbers = sampleNumbers();
    // The plain value() call takes non-finite numbers, unlike the number() member helper tested
    // further down. Qt's serializer writes null for them, so the writer must do the same.
    numbers << std::nan("") << std::numeric_limits<double>::infinity() << -std::numeric_limits<double>::infinity();
    // Doubles of every magnitude, from random bit patterns.
    std::mt19937_64 random(20240301);
    // The seed is fixed and the output of mt19937_64 is laid down by the standard, so a failure
    // comes back with the same numbers on each run.
    for (int i = 0; i < 3000; ++i) {
        const quint64 bits = random();
        double d = 0;
        // Copies the bit pattern, so any exponent can turn up, NaN and denormals included. A
        // conversion from quint64 would give only whole numbers from 0 to 2^64.
        std::memcpy(&d, &bits, sizeof d);
        // Each pattern is tried three ways: as it is, rounded to a whole number, and as a signed
        // integer shifted right by 0 to 63 bits. The shift gives whole numbers of every width; at
        // 63 only 0 or -1 is left.
        numbers << d << std::round(d) << double(qint64(bits) >> (i % 64));
    }
    for (const double number : numbers) {
        // Seventeen significant digits tell any two different finite doubles apart.
        SCOPED_TRACE(QByteArray::number(number, 'g', 17).toStdString());
        Json::Writer writer;
        writer.beginArray();
        writer.value(number);
        writer.endArray();
        EXPECT_EQ(writer.take(), qtBytes(QJsonArray{number}));
    }
}

TEST(JsonWriter, IntegersBooleansAndNullMatchQtBytes)
{
    // The last two are 2^53 + 1 and its negative, which no double can hold. Sent through a double
    // they would come out ending in 992, so they show that integers are written as integers.
    const QList<qint64> integers{0, 1, -1, 42, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
                                 9007199254740993, -9007199254740993};
    Json::Writer writer;
    writer.beginArray();
    // All values go into one array here, so the commas between values of different kinds are
    // compared as well.
    QJsonArray expected;
    for (const qint64 n : integers) {
        writer.value(n);
        expected.append(n);
    }
    writer.value(true);
    writer.value(false);
    writer.nullValue();
    expected << true << false << QJsonValue(QJsonValue::Null);
    writer.endArray();
    EXPECT_EQ(writer.take(), qtBytes(expected));
}

// QJsonObject puts out its keys in sorted order, whatever order they were inserted in. The writer
// calls below therefore give the keys already sorted, with "A" before "a"; swapping two of them
// would change the bytes and fail the test.
TEST(JsonWriter, NestedObjectsAndArraysMatchQtBytes)
{
    using Key = QLatin1StringView;
    Json::Writer writer;
    writer.beginArray();
    // An empty object and an empty array come first, so that the comma after a container that has
    // just been closed is checked too.
    writer.beginObject();
    writer.endObject();
    writer.beginArray();
    writer.endArray();
    writer.beginObject();
    writer.key(Key("A"));
    writer.value(qint64(1));
    writer.key(Key("a"));
    writer.beginArray();
    writer.beginObject();
    writer.key(Key("deep"));
    writer.beginArray();
    writer.endArray();
    writer.endObject();
    // Follows a closed object inside the array of "a", so the expected bytes there are
    // [{"deep":[]},"x"]: the comma state of the outer array has to survive the nested levels.
    writer.value(QStringView(u"x"));
    writer.endArray();
    // The helpers write key and value in one call and are mixed with plain key() and value()
    // calls, so both must leave the object ready for its next member.
    writer.integerList(Key("days"), {1, 3, 5});
    writer.number(Key("n"), 0.25);
    // The null QString counts as a text, not as JSON null, and comes out as "".
    writer.stringList(Key("names"), {QStringLiteral("é"), QString()});
    // Keys need the same escaping as texts; the quote in this one must be written as \".
    writer.key(Key("quote\"key"));
    writer.nullValue();
    writer.endObject();
    writer.endArray();

    const QJsonObject inner{{QStringLiteral("deep"), QJsonArray{}}};
    const QJsonObject object{{QStringLiteral("A"), 1},
                             {QStringLiteral("a"), QJsonArray{inner, QStringLiteral("x")}},
                             {QStringLiteral("days"), QJsonArray{1, 3, 5}},
                             {QStringLiteral("n"), 0.25},
                             {QStringLiteral("names"), QJsonArray{QStringLiteral("é"), QString()}},
                             {QStringLiteral("quote\"key"), QJsonValue(QJsonValue::Null)}};
    EXPECT_EQ(writer.take(), qtBytes(QJsonArray{QJsonObject{}, QJsonArray{}, object}));
}

// Only the throw is checked. The object stays open and its output is never taken, so nothing is
// claimed about what a writer holds after a failure. An invalid QDateTime is refused like NaN, as
// it has no number to write.
TEST(JsonWriter, NumberMembersRefuseNonFiniteValuesAsThePutHelpersDo)
{
    Json::Writer writer;
    writer.beginObject();
    EXPECT_THROW(writer.number(QLatin1StringView("n"), std::nan("")), EncodingError);
    EXPECT_THROW(writer.date(QLatin1StringView("d"), QDateTime()), EncodingError);
}

// The 125 milliseconds make a fraction of 0.125 seconds, which a double holds exactly. Offsets in
// milliseconds from here bring in fractions it can only come close to.
const QDateTime kMoment(QDate(2024, 3, 1), QTime(12, 0, 0, 125), QTimeZone::utc());

// Every optional member given, texts with escapes and non-ASCII characters.
ScheduledSession fullSchedule(int i)
{
    ScheduledSession s;
    // Random, so two records made with the same i still differ in their identifier.
    s.id = QUuid::createUuid();
    // The suffix means a lone high surrogate is followed by a space here and no longer ends the
    // text. fullSession() uses the sample texts unchanged and so covers the other case.
    s.name = sampleTexts().at(i % sampleTexts().size()) + QStringLiteral(" %1").arg(i);
    s.startTime = kMoment.addSecs(i * 61);
    s.startTrigger = TriggerType::time;
    s.startDate = kMoment.addDays(-i);
    s.durationValue = 45 + i;
    s.durationUnit = DurationUnit::hours;
    s.repeatOption = RepeatOption::weekly;
    s.repeatEndDate = kMoment.addDays(30);
    s.runOption = RunOption::notifyWhenRun;
    s.isEnabled = i % 2 == 0;
    s.selectedDays = QList<qint64>{0, 6};
    s.appTokensBase64 = QStringLiteral("YXBw");
    s.webTokensBase64 = QStringLiteral("d2Vi");
    s.categoryTokensBase64 = QStringLiteral("Y2F0");
    s.isDefault = true;
    s.macDorvedApps = QStringList{QStringLiteral("com.example.app"), QStringLiteral("chromium")};
    s.macDorvedWebsites = QStringList{QStringLiteral("news.com")};
    s.isStrictMode = true;
    s.usageLimitMinutes = 30;
    s.createdAt = Json::distantPast();
    // Moves by a second and a millisecond per step. For i = 1 the time is 11:59:59.124, so the
    // fraction of a second differs from record to record.
    s.lastModifiedAt = kMoment.addMSecs(-i * 1001);
    return s;
}

// Fills the optional members as fullSchedule() does, but takes name and duration straight from the
// sample lists. The record encodes for every i from 0 up because those durations are finite.
DorvingSession fullSession(int i)
{
    DorvingSession s;
    s.id = QUuid::createUuid();
    s.name = sampleTexts().at(i % sampleTexts().size());
    s.startTime = kMoment.addMSecs(i * 777);
    s.duration = sampleNumbers().at(i % sampleNumbers().size());
    s.isActive = i % 3 != 0;
    s.triggerType = TriggerType::scrolling;
    s.scheduledSessionId = QUuid::createUuid();
    s.appTokensBase64 = QStringLiteral("a");
    s.webTokensBase64 = QStringLiteral("w");
    s.categoryTokensBase64 = QStringLiteral("c");
    s.syncedToBackend = false;
    s.originalStartTime = kMoment.addDays(-1);
    return s;
}

TEST(JsonWriter, RecordListsMatchQtBytes)
{
    QList<ScheduledSession> schedules;
    QList<DorvingSession> sessions;
    QList<DorvedWebsite> websites;
    QList<DorvedApp> apps;
    // Forty rounds are more than there are sample texts or sample numbers, so each of them appears
    // in at least one record.
    for (int i = 0; i < 40; ++i) {
        schedules << fullSchedule(i);
        sessions << fullSession(i);
        websites << DorvedWebsite{QUuid::createUuid(), sampleTexts().at(i % sampleTexts().size()), i % 2 == 0};
        apps << DorvedApp{QUuid::createUuid(), QStringLiteral("App %1").arg(i), QStringLiteral("com.example.%1").arg(i),
                          i % 2 == 1, QStringLiteral("icon"), std::nullopt};
    }
    // And with every optional member left out.
    schedules << ScheduledSession{};
    // A schedule with an invalid start time fails to encode, as the next test shows, so this
    // otherwise default record needs one.
    schedules.back().startTime = kMoment;
    sessions << DorvingSession{};
    // The apps above have no token. Setting it on the last one puts both forms of the optional
    // member into the same list.
    apps.back().token = QStringLiteral("token");

    // The left side writes the records straight to bytes; the right side builds a QJsonArray from
    // them first and lets Qt serialize it. A member added to one path but not the other, or
    // written out of key order, shows up here.
    EXPECT_EQ(Json::serializeList(schedules), Json::serialize(Json::encodeList(schedules)));
    EXPECT_EQ(Json::serializeList(sessions), Json::serialize(Json::encodeList(sessions)));
    EXPECT_EQ(Json::serializeList(websites), Json::serialize(Json::encodeList(websites)));
    EXPECT_EQ(Json::serializeList(apps), Json::serialize(Json::encodeList(apps)));
    EXPECT_EQ(Json::serializeList(QList<ScheduledSession>{}), QByteArray("[]"));
}

// Each list holds one record that is good except for a single member, so the error can only come
// from that member. The list throws; it does not leave the record out.
TEST(JsonWriter, RecordsThatCannotBeEncodedFailTheListAsToJsonDoes)
{
    ScheduledSession undated = fullSchedule(1);
    undated.startTime = QDateTime();
    EXPECT_THROW(Json::serializeList(QList<ScheduledSession>{undated}), EncodingError);
    DorvingSession endless = fullSession(1);
    endless.duration = std::numeric_limits<double>::infinity();
    EXPECT_THROW(Json::serializeList(QList<DorvingSession>{endless}), EncodingError);
}

// ---- Reading document maps ----

DocumentMap documentOf(const QJsonObject &object) { return DocumentValue::fromJson(object); }

// Decodes the map both ways and expects the same record, or a failure both ways.
template <typename T> void expectSameDecoding(const DocumentMap &map)
{
    // Stays empty when decoding fails, so two failures compare equal, while a failure on one side
    // only does not.
    std::optional<QJsonObject> viaJson;
    std::optional<QJsonObject> direct;
    try {
        // Takes the long way: map to JSON, JSON to record, record back to JSON. Comparing the JSON
        // form spares the records an equality operator. Only DecodingError is caught, so any other
        // exception fails the test.
        viaJson = T::fromJson(DocumentValue::toJson(map)).toJson();
    } catch (const DecodingError &) {
    }
    try {
        direct = T::fromDocument(map).toJson();
    } catch (const DecodingError &) {
    }
    EXPECT_EQ(direct, viaJson) << describe(DocumentValue(map)).toStdString();
}

// Takes the map by value, so the caller's map stays unchanged and each case starts from the same
// base. An empty optional removes the key, whereas DocumentValue() stores an explicit null; the
// tables below use both, since absent and null are different inputs.
DocumentMap with(DocumentMap map, const QString &key, std::optional<DocumentValue> value)
{
    if (value)
        map.insert_or_assign(key, *value);
    else
        map.erase(key);
    return map;
}

TEST(DocumentReader, SchedulesDecodeAsTheirJsonFormDoes)
{
    const DocumentMap base = documentOf(fullSchedule(3).toJson());
    // The entries do not say whether they should decode; only agreement between the two paths is
    // asked. Numbers matter most, since a document tells integers from doubles and 5 may arrive as
    // 5.0. At the edges, -9.2233720368547758e18 is exactly the smallest qint64, while the positive
    // value is one more than the largest.
    const std::initializer_list<std::pair<const char *, std::optional<DocumentValue>>> changes{
        {"name", std::nullopt},
        {"name", DocumentValue()},
        {"name", DocumentValue(qint64(5))},
        {"durationValue", DocumentValue(5.0)},
        {"durationValue", DocumentValue(-0.0)},
        {"durationValue", DocumentValue(5.5)},
        {"durationValue", DocumentValue(1e19)},
        {"durationValue", DocumentValue(9.2233720368547758e18)},
        {"durationValue", DocumentValue(-9.2233720368547758e18)},
        {"durationValue", DocumentValue(std::numeric_limits<qint64>::max())},
        {"durationValue", DocumentValue(QStringLiteral("5"))},
        {"startTime", DocumentValue(qint64(730000000))},
        {"startTime", DocumentValue(7.3e8 + 0.0005)},
        {"startTime", DocumentValue(1e300)},
        {"startTime", DocumentValue(true)},
        {"startTrigger", DocumentValue(QStringLiteral("Sometime"))},
        {"startTrigger", DocumentValue()},
        {"durationUnit", DocumentValue(QStringLiteral("minutes"))},
        {"isEnabled", DocumentValue(qint64(1))},
        {"isStrictMode", DocumentValue()},
        {"isStrictMode", DocumentValue(QStringLiteral("yes"))},
        {"selectedDays", DocumentValue(DocumentList{qint64(1), 2.0, -0.0})},
        {"selectedDays", DocumentValue(DocumentList{qint64(1), 2.5})},
        {"selectedDays", DocumentValue(DocumentList{qint64(1), DocumentValue()})},
        {"selectedDays", DocumentValue(DocumentMap{})},
        {"macDorvedApps", DocumentValue(DocumentList{QStringLiteral("a"), qint64(1)})},
        {"macDorvedApps", DocumentValue(DocumentList{})},
        {"id", DocumentValue(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"))},
        {"id", DocumentValue(QStringLiteral("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"))},
        {"createdAt", DocumentValue()},
        {"usageLimitMinutes", DocumentValue(30.0)},
        {"unknownKey", DocumentValue(DocumentMap{{QStringLiteral("x"), qint64(1)}})},
    };
    // The unchanged record goes first. If this fails, the failures after it say little about the
    // single changes.
    expectSameDecoding<ScheduledSession>(base);
    for (const auto &[key, value] : changes) {
        // Several entries share a key, so the trace alone does not name the case; the map printed
        // by expectSameDecoding() does.
        SCOPED_TRACE(key);
        expectSameDecoding<ScheduledSession>(with(base, QString::fromLatin1(key), value));
    }
}

TEST(DocumentReader, ActiveSessionsAndWebsitesDecodeAsTheirJsonFormDoes)
{
    const DocumentMap session = documentOf(fullSession(2).toJson());
    const std::initializer_list<std::pair<const char *, std::optional<DocumentValue>>> sessionChanges{
        {"triggerType", std::nullopt},
        {"triggerType", DocumentValue(QStringLiteral("Bogus"))},
        {"scheduledSessionId", DocumentValue(QStringLiteral("not a uuid"))},
        {"duration", DocumentValue(qint64(3600))},
        {"duration", DocumentValue(-0.0)},
        {"duration", DocumentValue(QStringLiteral("3600"))},
        {"syncedToBackend", DocumentValue(QStringLiteral("true"))},
        {"startTime", std::nullopt},
        {"originalStartTime", DocumentValue(2.5)},
    };
    expectSameDecoding<DorvingSession>(session);
    for (const auto &[key, value] : sessionChanges) {
        SCOPED_TRACE(key);
        expectSameDecoding<DorvingSession>(with(session, QString::fromLatin1(key), value));
        // Runs every change again without triggerType, so a bad member is also tried in a record
        // that already lacks another. When the change is to triggerType itself, the outer with()
        // is applied last and decides.
        expectSameDecoding<DorvingSession>(
            with(with(session, QStringLiteral("triggerType"), std::nullopt), QString::fromLatin1(key), value));
    }

    const DocumentMap website = documentOf(DorvedWebsite{QUuid::createUuid(), QStringLiteral("a.com"), true}.toJson());
    expectSameDecoding<DorvedWebsite>(website);
    expectSameDecoding<DorvedWebsite>(with(website, QStringLiteral("isDorved"), std::nullopt));
    expectSameDecoding<DorvedWebsite>(with(website, QStringLiteral("url"), DocumentValue(DocumentList{})));
}

TEST(DocumentReader, AListFailsWholeOnAnElementThatIsNoMap)
{
    // The first element is a whole session and would decode by itself, so the throw shows that one
    // wrong element costs the entire list. The empty list below is no failure and gives no
    // records.
    const DocumentList list{DocumentValue(documentOf(fullSession(1).toJson())), DocumentValue(qint64(1))};
    EXPECT_THROW(Json::decodeList<DorvingSession>(list), DecodingError);
    EXPECT_EQ(Json::decodeList<DorvingSession>(DocumentList{}).size(), 0);
}

// ---- Reading stored lists ----

// Reads the bytes as the store does and as Qt's parser alone does; both give the same records
// or both fail.
template <typename T> void expectSameStoredReading(const QByteArray &bytes)
{
    std::optional<QJsonArray> viaQt;
    try {
        viaQt = Json::encodeList(Json::decodeList<T>(bytes));
    } catch (const DecodingError &) {
    }
    const std::optional<QList<T>> stored = Json::tryDecodeList<T>(bytes);
    // Both sides are turned back into JSON to be compared. A failed reading is an empty optional
    // on either side: tryDecodeList() reports it that way, and the catch above leaves viaQt unset.
    EXPECT_EQ(stored ? std::optional(Json::encodeList(*stored)) : std::nullopt, viaQt) << bytes.toStdString();
}

TEST(StoredListReading, ListsReadAsQtsParserReadsThem)
{
    QList<ScheduledSession> schedules;
    QList<DorvingSession> sessions;
    for (int i = 0; i < 24; ++i) {
        schedules.append(fullSchedule(i));
        sessions.append(fullSession(i));
    }
    const QByteArray written = Json::serializeList(schedules);
    expectSameStoredReading<ScheduledSession>(written);
    expectSameStoredReading<DorvingSession>(Json::serializeList(sessions));
    expectSameStoredReading<DorvedWebsite>(
        Json::serializeList(QList{DorvedWebsite{QUuid::createUuid(), QStringLiteral("a.com"), false}}));

    // Together with tail this gives the members in sorted order, as the writer puts them out. The
    // inputs below then break one thing at a time, such as spacing, key order, a repeated key,
    // escapes or invalid UTF-8.
    const QByteArray id = "\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"";
    const QByteArray tail = ",\"isDorved\":true,\"url\":\"a.com\"}]";
    for (const QByteArray &bytes : {
             QByteArray("[]"), QByteArray(" []"), QByteArray("[] "), QByteArray("{}"), QByteArray("[1]"),
             QByteArray("[{}]"), QByteArray(""), QByteArray("["), "[{" + id + tail, "[{" + id + tail + "x",
             "[ {" + id + tail, "[{" + id + ",\"isDorved\":true,\"url\":\"a\\\"\\\\\\/\\t.com\"}]",
             "[{" + id + ",\"isDorved\":true,\"url\":\"\\u00e9.com\"}]",
             "[{" + id + ",\"isDorved\":true,\"url\":\"\xc3\xa9.com\"}]",
             "[{" + id + ",\"isDorved\":true,\"url\":\"\xc3.com\"}]",
             "[{" + id + ",\"isDorved\":true,\"url\":\"a\x01.com\"}]",
             "[{\"isDorved\":true," + id + ",\"url\":\"a.com\"}]",
             "[{" + id + ",\"isDorved\":true,\"isDorved\":false,\"url\":\"a.com\"}]",
             "[{" + id + ",\"isDorved\":1,\"url\":\"a.com\"}]",
             "[{" + id + ",\"isDorved\":null,\"url\":\"a.com\"}]",
             "[{\"extra\":[[1,{\"a\":-0}],2.5e3,null]," + id + tail,
         })
        expectSameStoredReading<DorvedWebsite>(bytes);

    // Numbers as Qt reads them: integers exactly, others as doubles, odd forms refused or left to Qt.
    const QByteArray schedule = written.mid(1, written.indexOf("},{"));
    // Covers the qint64 limits and one step past each, a value too large for a double (1e400), and
    // forms JSON forbids, such as 01, .5 and +1.
    for (const char *value : {"45", "45.0", "4.5e1", "45E0", "-0", "0", "-1", "01", "1.", ".5", "+1", "1e", "1e400",
                              "9223372036854775807", "9223372036854775808", "-9223372036854775809", "2.5", "true"}) {
        // The first written record serves as template. mid() starts after the opening bracket and
        // takes as many bytes as the index of "},{", which just includes the closing brace: for
        // [{"x":1},{ the index is 7 and the result {"x":1}.
        QByteArray bytes = schedule;
        // The quoted key and its colon are 16 bytes long, so this is the first byte of the number.
        // The replacement runs up to the next comma, which works because durationValue is not the
        // last member.
        const qsizetype at = bytes.indexOf("\"durationValue\":") + 16;
        bytes.replace(at, bytes.indexOf(',', at) - at, value);
        SCOPED_TRACE(value);
        expectSameStoredReading<ScheduledSession>("[" + bytes + "]");
    }

    // Every value of the compact form reads as Qt reads it; anything else is left to Qt.
    const QByteArray compact =
        "[{\"a\":[1,-2.5,1e300,\"x\",null,true,false,{}],\"b\":{\"c\":\"\\n\"}},[],-9007199254740993]";
    // Must succeed without help from Qt's parser, hence the assertion before the value is used.
    // The last number, below -2^53, would lose its final digit if it were read as a double.
    const std::optional<DocumentList> parsed = Json::parseStoredList(compact);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(DocumentValue(*parsed).toJson(), QJsonValue(QJsonDocument::fromJson(compact).array()));
    for (const char *other : {"[{\"b\":1,\"a\":2}]", "[{\"a\":1,\"a\":2}]", "[ 1]", "[\"\\u0041\"]", "[\"\xc3\xa9\"]"})
        EXPECT_FALSE(Json::parseStoredList(other)) << other;
}

// A record's text or list with the very bytes of the record before it is taken again; anything
// else, however alike, is read anew.
TEST(StoredListReading, ValuesRepeatedFromTheRecordBeforeReadAsQtsParserReadsThem)
{
    const QByteArray id = "\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"";
    const QByteArray otherId = "\"id\":\"0B5B5F4A-1D1E-4C8B-9E2A-7A3F1C9D2E11\"";
    // Builds one website object with its keys in sorted order. The extra member is unknown to the
    // record but still has to be read past, and an empty withId stands for the first identifier.
    const auto site = [&](const QByteArray &extra, const QByteArray &url, const QByteArray &withId = {}) {
        const QByteArray &member = withId.isEmpty() ? id : withId;
        return "{\"extra\":" + extra + "," + member + ",\"isDorved\":true,\"url\":" + url + "}";
    };
    // Each pair is two records in a row, where the second could wrongly take over something from
    // the first. With "a.com" before "a.com.x", a comparison that stopped at the shorter length
    // would repeat the old address. The chopped identifier gets a 37th character, and the unclosed
    // [1,2 makes the whole list malformed.
    const std::initializer_list<std::pair<QByteArray, QByteArray>> neighbours{
        {site("[1,[2]]", "\"a.com\""), site("[1,[2]]", "\"a.com\"")},
        {site("1", "\"a.com\""), site("1", "\"a.com.x\"")},
        {site("1", "\"a.com.x\""), site("1", "\"a.com\"")},
        {site("[1,[2]]", "\"a\\\"b\""), site("[1,[2],3]", "\"a\\\"b\"")},
        {site("[1,[2],3]", "\"a.com\""), site("[1,[2]]", "\"a.com\"")},
        {site("\"x\"", "\"a.com\""), site("\"x\\u0041\"", "\"a.com\"")},
        {site("[\"a.com\"]", "\"a.com\""), site("[\"a.com\"]", "[\"a.com\"]")},
        {site("{\"url\":\"b\"}", "\"b\""), site("{\"url\":\"b\"}", "\"b\"")},
        {site("1", "\"a.com\""), "[1]"},
        {site("1", "\"a.com\""), site("1", "\"\xc3\xa9.com\"")},
        // Texts that differ: one the record before did not keep (its identifier) may take its
        // block, one it kept (its address) must stay as read.
        {site("1", "\"a.com\""), site("1", "\"b.com\"", otherId)},
        {site("1", "\"a.com\""), site("1", "\"a.much.longer.com\"", otherId)},
        {site("1", "\"a.much.longer.com\""), site("1", "\"a\"", otherId)},
        {site("1", "\"a.com\"", otherId), site("1", "\"b.com\"", otherId.toLower())},
        {site("1", "\"a.com\"", otherId), site("1", "\"b.com\"", id.chopped(1) + "0\"")},
        {site("\"x\"", "\"a.com\"", otherId), site("\"y\"", "\"b.com\"")},
        // The same for lists, longer, shorter, empty or nested.
        {site("[1,2]", "\"a.com\""), site("[]", "\"a.com\"")},
        {site("[]", "\"a.com\""), site("[\"x\",null]", "\"a.com\"")},
        {site("[[1],[2]]", "\"a.com\""), site("[[3]]", "\"a.com\"")},
        {site("[1,2]", "\"a.com\""), site("[1,2", "\"a.com\"")},
    };
    for (const auto &[first, second] : neighbours) {
        expectSameStoredReading<DorvedWebsite>("[" + first + "," + second + "]");
        // Coming back to the first record also checks what reading the second one left behind.
        expectSameStoredReading<DorvedWebsite>("[" + first + "," + second + "," + first + "]");
    }

    // Whole records alike but for one member each.
    QList<ScheduledSession> schedules;
    // Separate calls, so the identifiers differ while all other members are alike.
    for (int i = 0; i < 8; ++i)
        schedules.append(fullSchedule(1));
    // The next record has {0, 6} again, so it must not keep the 7 from this one. In the same way,
    // the days removed from record 3 must be absent there and present again in record 4.
    schedules[1].selectedDays = QList<qint64>{0, 6, 7};
    schedules[2].macDorvedApps = QStringList{QStringLiteral("com.example.app")};
    schedules[3].selectedDays.reset();
    // Lists read anew into the block of the record before's: emptied, longer, shorter.
    schedules[4].macDorvedApps = QStringList{};
    schedules[5].macDorvedApps = QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    schedules[6].macDorvedApps = QStringList{QStringLiteral("d")};
    schedules[7].selectedDays = QList<qint64>{};
    const std::optional<QList<ScheduledSession>> read =
        Json::tryDecodeList<ScheduledSession>(Json::serializeList(schedules));
    ASSERT_TRUE(read);
    // Compares whole lists, so a value carried over into a neighbour shows up even in a member
    // this test did not change.
    EXPECT_EQ(Json::encodeList(*read), Json::encodeList(schedules));
}

// Members asked again or out of order are found among those already passed, as in a map.
TEST(StoredListReading, MembersAskedOutOfOrderAreFoundAsInAMap)
{
    const DocumentMap map{{QStringLiteral("a"), DocumentValue(QStringLiteral("x"))},
                          {QStringLiteral("b"), DocumentValue(qint64(2))},
                          {QStringLiteral("c"), DocumentValue()},
                          {QStringLiteral("d"), DocumentValue(true)}};
    // Holds the same members as the map, in the map's own order, so both readers answer from equal
    // data.
    const Json::DocumentEntries entries(map.begin(), map.end());
    const Json::DocumentReader fromMap(map);
    const Json::DocumentEntriesReader fromEntries(entries);
    // Jumps to the last key, goes back, repeats keys, and asks for "e" and "0", which sort after
    // and before everything present. A reader that only moved forward would miss "b" after "d".
    for (const char *key : {"d", "b", "a", "e", "c", "b", "0", "d"}) {
        SCOPED_TRACE(key);
        const QString name = QString::fromLatin1(key);
        EXPECT_EQ(fromEntries.has(name), fromMap.has(name));
    }
    EXPECT_EQ(fromEntries.integer(QStringLiteral("b")), 2);
    EXPECT_EQ(fromEntries.string(QStringLiteral("a")), QStringLiteral("x"));
    // The member is there but null, and a required boolean does not accept that.
    EXPECT_THROW(fromEntries.boolean(QStringLiteral("c")), DecodingError);
}

} // namespace

// The stored document's direct reader against the reading through Qt's parser: for every input
// both give the same fields, or both refuse it. The direct writer against Qt's writer: the same
// bytes for every document, since stored files and other clients read them.

#include "Platform/Cloud/TaggedDocumentJson.h"

#include <QString>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

using namespace TaggedDocumentJson;

// Compares kinds and values exactly, also the sign of a zero and NaN with NaN.
bool identical(const DocumentValue &a, const DocumentValue &b)
{
    // An integer 2 and a double 2.0 differ here. With the kinds equal, the branches below can
    // dereference the typed accessors of both sides.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    // Plain == is not enough for doubles: it calls NaN unequal to itself and 0.0 equal to -0.0.
    // Two NaNs are therefore accepted as a pair, and other values must agree in the sign bit too.
    case DocumentValue::Kind::Double: {
        const double x = *a.toDouble();
        const double y = *b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    // The sizes are compared before std::equal, which takes its length from the first list and
    // would run past the end of a shorter second one. Passing identical itself carries the rules
    // for zero and NaN into nested values.
    case DocumentValue::Kind::List:
        return a.list()->size() == b.list()->size() &&
               std::equal(a.list()->begin(), a.list()->end(), b.list()->begin(), identical);
    case DocumentValue::Kind::Map:
        return a.map()->size() == b.map()->size() &&
               std::equal(a.map()->begin(), a.map()->end(), b.map()->begin(),
                          [](const auto &x, const auto &y) { return x.first == y.first && identical(x.second, y.second); });
    default:
        return a == b;
    }
}

void expectSameReading(const QByteArray &json)
{
    SCOPED_TRACE(json.toStdString());
    const std::optional<DocumentFields> direct = decode(json);
    const std::optional<DocumentFields> viaQt = decodeWithQt(json);
    // A failed ASSERT_EQ returns from this helper alone, so a caller's loop still goes on to its
    // next input. Once it has passed, a value in direct means that viaQt has one too, which the
    // dereference below needs.
    ASSERT_EQ(direct.has_value(), viaQt.has_value());
    if (direct) {
        EXPECT_TRUE(identical(DocumentValue(*direct), DocumentValue(*viaQt)))
            << describe(DocumentValue(*direct)).toStdString() << " vs " << describe(DocumentValue(*viaQt)).toStdString();
    }
}

TEST(TaggedDocumentJson, WrittenDocumentsReadBackExactly)
{
    // Values that a text form easily loses: the smallest qint64, whose magnitude does not fit that
    // type, 2.0, which must stay a double, the smallest positive double 5e-324, non-finite
    // numbers, characters that need escapes, and an empty key.
    const DocumentFields fields{
        {QStringLiteral("count"), qint64(5)},
        {QStringLiteral("big"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("whole"), 2.0},
        {QStringLiteral("ratio"), 0.1},
        {QStringLiteral("tiny"), 5e-324},
        {QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN()},
        {QStringLiteral("inf"), -std::numeric_limits<double>::infinity()},
        {QStringLiteral("at"), DocumentTimestamp{-62135596800, 999'999'999}},
        {QStringLiteral("on"), true},
        {QStringLiteral("gone"), DocumentValue()},
        {QStringLiteral("text"), QStringLiteral("é \"q\" \\ \n 😀 \u0001")},
        {QStringLiteral("ключ"), DocumentList{qint64(1), DocumentMap{{QStringLiteral("a"), DocumentList{}}}}},
        {QString(), DocumentMap{}},
    };
    const QByteArray json = encode(fields);
    expectSameReading(json);
    const std::optional<DocumentFields> read = decode(json);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), fields.size());
    EXPECT_EQ(DocumentValue(*read).map()->at(QStringLiteral("big")).toInteger(), std::numeric_limits<qint64>::min());
}

TEST(TaggedDocumentJson, EveryInputReadsAsQtReadsIt)
{
    // Raw literals pass JSON escapes on to the readers untouched; ordinary ones are used where the
    // bytes themselves matter, such as broken UTF-8 or a real tab. Many inputs sit at a limit: the
    // int text 9223372036854775808 is one past the largest qint64, and nanos go from 999999999 to
    // 1000000000. No expected result is given, as Qt's reading is the expectation.
    const char *const inputs[] = {
        R"({})",
        R"(  { "a" : { "int" : "7" } , "b":{"bool":false} }  )",
        R"({"a":{"double":-0}})",
        R"({"a":{"double":-0.0}})",
        R"({"a":{"double":-0e3}})",
        R"({"a":{"double":1.0}})",
        R"({"a":{"double":1E2}})",
        R"({"a":{"double":123456789012345678901234567890}})",
        R"({"a":{"double":9223372036854775807}})",
        R"({"a":{"double":-9223372036854775809}})",
        R"({"a":{"double":1e400}})",
        R"({"a":{"double":1e-400}})",
        R"({"a":{"double":2.2250738585072011e-308}})",
        R"({"a":{"double":01}})",
        R"({"a":{"double":1.}})",
        R"({"a":{"double":.5}})",
        R"({"a":{"double":+1}})",
        R"({"a":{"double":"NaN"}})",
        R"({"a":{"double":"nan"}})",
        R"({"a":{"double":"-Infinity"}})",
        R"({"a":{"double":true}})",
        R"({"a":{"int":"-9223372036854775808"}})",
        R"({"a":{"int":"9223372036854775808"}})",
        R"({"a":{"int":"007"}})",
        R"({"a":{"int":" 7"}})",
        R"({"a":{"int":"+7"}})",
        R"({"a":{"int":"7.0"}})",
        R"({"a":{"int":7}})",
        R"({"a":{"int":""}})",
        R"({"a":{"text":"\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\"}})",
        R"({"a":{"text":"\ud83d"}})",
        R"({"a":{"text":"\ude00"}})",
        R"({"a":{"text":"\u0000"}})",
        R"({"a":{"text":"\x"}})",
        "{\"a\":{\"text\":\"tab\tinside\"}}",
        "{\"a\":{\"text\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}}",
        "{\"a\":{\"text\":\"\xef\xbf\xbe\xef\xbf\xbf\xef\xb7\x90\"}}",
        "{\"a\":{\"text\":\"\xc0\xaf\"}}",
        "{\"a\":{\"text\":\"\xed\xa0\x80\"}}",
        "{\"a\":{\"text\":\"\xf4\x90\x80\x80\"}}",
        "{\"a\":{\"text\":\"\xe2\x82\"}}",
        "{\"a\":{\"text\":\"\xff\"}}",
        R"({"a":{"text":5}})",
        R"({"a":{"timestamp":{"seconds":"1700000000","nanos":5}}})",
        R"({"a":{"timestamp":{"nanos":999999999,"seconds":"-1"}}})",
        R"({"a":{"timestamp":{"nanos":1000000000,"seconds":"1"}}})",
        R"({"a":{"timestamp":{"nanos":1.5,"seconds":"1"}}})",
        R"({"a":{"timestamp":{"nanos":-1,"seconds":"1"}}})",
        R"({"a":{"timestamp":{"nanos":0,"seconds":"1","extra":true}}})",
        R"({"a":{"timestamp":{"seconds":"1"}}})",
        R"({"a":{"timestamp":{"nanos":0,"nanos":1,"seconds":"1"}}})",
        R"({"a":{"null":true}})",
        R"({"a":{"null":0}})",
        R"({"a":{"bool":1}})",
        R"({"a":{"list":[]}})",
        R"({"a":{"list":[{"int":"1"},{"text":"x"}]}})",
        R"({"a":{"list":[{"int":"1"},]}})",
        R"({"a":{"list":{}}})",
        R"({"a":{"map":{"k":{"int":"1"},"j":{"int":"2"}}}})",
        R"({"a":{"map":{"k":{"int":"1"},"k":{"int":"2"}}}})",
        R"({"a":{"int":"1"},"a":{"int":"2"}})",
        R"({"a":{"int":"1","text":"x"}})",
        R"({"a":{}})",
        R"({"a":{"float":1}})",
        R"({"a":{"\u0069nt":"1"}})",
        R"({"\u00e9":{"int":"1"},"é":{"int":"2"}})",
        R"({"a":{"int":"1"}} x)",
        R"({"a":{"int":"1"})",
        R"([])",
        R"("text")",
        "",
        "\xef\xbb\xbf{}",
    };
    for (const char *input : inputs)
        expectSameReading(QByteArray(input));
}

TEST(TaggedDocumentJson, DeepNestingReadsAsQtReadsIt)
{
    // Each level opens an object and an array, so depth n nests 2n + 2 containers, counting the
    // outer object and the innermost value: 202 for 100, 1202 for 600. Both readers must accept or
    // refuse at the same depths.
    for (const int depth : {50, 99, 100, 101, 300, 600}) {
        QByteArray json = "{\"a\":";
        for (int i = 0; i < depth; ++i)
            json += "{\"list\":[";
        json += "{\"int\":\"1\"}";
        for (int i = 0; i < depth; ++i)
            json += "]}";
        json += "}";
        SCOPED_TRACE(depth);
        expectSameReading(json);
    }
}

void expectSameWriting(const DocumentFields &fields)
{
    const QByteArray direct = encode(fields);
    const QByteArray viaQt = encodeWithQt(fields);
    EXPECT_EQ(direct.toStdString(), viaQt.toStdString());
}

TEST(TaggedDocumentJson, WritesTheBytesQtWrites)
{
    // From 9007199254740992 on, 2 to the 53rd, doubles no longer hold every whole number, and
    // 9223372036854775808, 2 to the 63rd, is one past the largest qint64. Printing whole doubles
    // through an integer type would go wrong there, and at -0.0, whose sign an integer drops.
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.1,
                              1.5e-7,
                              1e21,
                              1e-300,
                              5e-324,
                              123456789.125,
                              9007199254740991.0,
                              9007199254740992.0,
                              9007199254740994.0,
                              -9007199254740992.0,
                              -9007199254740994.0,
                              9.2e18,
                              9223372036854775808.0,
                              1.7e308,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (const double d : doubles) {
        SCOPED_TRACE(d);
        expectSameWriting({{QStringLiteral("d"), d}});
    }
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("\"q\" \\ / \b\f\n\r\t \u0001\u001f\u007f"),
        QStringLiteral("é € 😀 ключ \u00a0\u07ff\u0800\uffff\ufffe\ufdd0"),
        QString(QChar(0xd83d)),                                  // lone high surrogate at the end
        QString(QChar(0xde00)) + QStringLiteral("x"),            // lone low surrogate
        QString(QChar(0xd83d)) + QString(QChar(0xd83d)) + "a",   // high followed by high
        QString(QChar(0xdbff)) + QString(QChar(0xdfff)),         // the last code point
        QString(QChar(0)) + QStringLiteral("nul"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The text is written as a value and as a key, so escapes and lone surrogates are tested
        // in both places.
        expectSameWriting({{QStringLiteral("t"), text}, {text, qint64(1)}});
    }
    expectSameWriting({});
    // QString orders by UTF-16 units, not by code points: the emoji starts with the unit 0xD83D
    // and so comes before U+E000 and U+FFFF, though its code point is larger. Sorting the keys by
    // their UTF-8 bytes would put it last.
    expectSameWriting({
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("max"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("at"), DocumentTimestamp{-62135596800, 999'999'999}},
        {QStringLiteral("flags"), DocumentList{true, false, DocumentValue(), DocumentValue::serverTimestamp()}},
        {QStringLiteral("nested"), DocumentMap{{QStringLiteral("b"), DocumentList{}}, {QStringLiteral("a"), DocumentMap{}}}},
        // Keys beyond ASCII, in and beyond the basic plane, sort as Qt sorts them.
        {QStringLiteral("\uffff"), qint64(1)},
        {QStringLiteral("😀"), qint64(2)},
        {QStringLiteral("\ue000"), qint64(3)},
        {QStringLiteral("Z"), qint64(4)},
        {QStringLiteral("é"), qint64(5)},
    });
}

// Builds one value from the generator's stream. Lists and maps call back with depth + 1, and from
// depth 4 on the choice narrows to the seven kinds that hold no others, which ends the recursion.
DocumentValue randomTaggedValue(std::mt19937 &random, int depth)
{
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    const auto text = [&] {
        // The two surrogate units can meet in order and form a character, or stand alone or
        // reversed, so the texts cover both well-formed and broken UTF-16.
        static const char16_t units[] = {u'a', u'Z', u'"', u'\\', u'\n', 0x01, 0x7f, 0xe9, 0x20ac, 0xd83d, 0xde00, 0xffff, u' '};
        QString out;
        for (int i = pick(12); i > 0; --i)
            out.append(QChar(units[pick(int(std::size(units)))]));
        return out;
    };
    switch (pick(depth < 4 ? 9 : 7)) {
    case 0: return DocumentValue();
    case 1: return pick(2) == 1;
    // A 32-bit number shifted by at most 30 stays below 2 to the 62nd, so neither the shift nor
    // the sign change can overflow qint64.
    case 2: return (qint64(random()) << pick(31)) * (pick(2) ? 1 : -1);
    case 3: {
        // random() / 7 is at most about 6.1e8, so the value before scaling lies between -1e9 and
        // about -3.9e8. Times 1e300 it leaves the range of a double and becomes negative infinity,
        // which brings a non-finite number into the random documents.
        const double scales[] = {1, 1e-9, 1e6, 1e17, 1e300};
        return (double(random()) / 7.0 - 1e9) * scales[pick(5)];
    }
    case 4: return double(qint64(random()) - 2'000'000'000);
    case 5: return text();
    case 6: return DocumentTimestamp{qint64(random()) - 2'000'000'000, qint32(random() % 1'000'000'000)};
    case 7: {
        DocumentList list;
        for (int i = pick(5); i > 0; --i)
            list.push_back(randomTaggedValue(random, depth + 1));
        return list;
    }
    default: {
        DocumentMap map;
        for (int i = pick(5); i > 0; --i)
            map.insert_or_assign(text(), randomTaggedValue(random, depth + 1));
        return map;
    }
    }
}

TEST(TaggedDocumentJson, WritesTheBytesQtWritesForRandomDocuments)
{
    // The seed is fixed, so that a failing run can be repeated.
    std::mt19937 random(20261215);
    for (int run = 0; run < 300; ++run) {
        DocumentFields fields;
        for (int i = int(random() % 8); i > 0; --i)
            fields.insert_or_assign(QString::number(random() % 50), randomTaggedValue(random, 0));
        SCOPED_TRACE(run);
        expectSameWriting(fields);
    }
}

// A document written again and again with some fields kept (the very same lists and maps),
// some replaced, added, removed or changed in kind: each writing equals a writing from scratch.
TEST(TaggedDocumentJson, RewritingKeptFieldsGivesTheBytesOfAWholeWriting)
{
    const DocumentValue sessions = DocumentList{DocumentMap{{QStringLiteral("id"), QStringLiteral("a")}}, qint64(1)};
    const DocumentValue settings = DocumentMap{{QStringLiteral("theme"), QStringLiteral("dark")}};
    const DocumentValue otherSessions = DocumentList{qint64(2)};
    // Counted from 0 as in the trace, step 1 changes n alone, step 2 replaces sessions and drops
    // n, step 3 carries the first list under another key, step 4 turns sessions into a text, and
    // step 5 turns added from a list into a map. Later an empty document is followed by a filled
    // one.
    const DocumentFields steps[] = {
        {{QStringLiteral("sessions"), sessions}, {QStringLiteral("settings"), settings}, {QStringLiteral("n"), qint64(1)}},
        {{QStringLiteral("sessions"), sessions}, {QStringLiteral("settings"), settings}, {QStringLiteral("n"), qint64(2)}},
        {{QStringLiteral("sessions"), otherSessions}, {QStringLiteral("settings"), settings}},
        {{QStringLiteral("sessions"), otherSessions}, {QStringLiteral("added"), sessions}},
        {{QStringLiteral("sessions"), QStringLiteral("now a text")}, {QStringLiteral("added"), sessions}},
        {{QStringLiteral("sessions"), sessions}, {QStringLiteral("added"), settings}},
        // Equal but not the same list.
        {{QStringLiteral("sessions"), DocumentList{DocumentMap{{QStringLiteral("id"), QStringLiteral("b")}}, qint64(1)}}},
        {},
        {{QStringLiteral("sessions"), sessions}},
    };
    // Lives across the steps, since what one writing leaves here is what the next can reuse; a new
    // one for each step would test nothing beyond a whole writing.
    EncodedFields previous;
    int step = 0;
    for (const DocumentFields &fields : steps) {
        SCOPED_TRACE(step++);
        EXPECT_EQ(encode(fields, previous).toStdString(), encode(fields).toStdString());
    }
}

} // namespace

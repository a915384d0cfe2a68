/*
 * Checks how chat threads and catalogue entries are decoded from JSON, written back, dated,
 * grouped into sections and cut at character boundaries. Decoding takes a fallback time as an
 * argument, so a record without a time gets a known value and can be compared exactly. Refused
 * input is reported by throwing DecodingError, which the table-driven tests turn into a plain yes
 * or no for each JSON text.
 */
#include "Assistant/ChatRecords.h"
#include "Core/Models/JsonCoding.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

const ChatDate recordsNow{1'767'225'600'000'000}; // 2026-01-01T00:00:00Z

// The text in a case must be well-formed JSON. For malformed text QJsonDocument gives a null
// document and therefore an empty object, which decodes successfully with defaults, so a typo
// would look like an accepted record.
QJsonObject recordsObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Catches DecodingError alone, so another exception type fails the test instead of passing for
// refused input.
bool threadDecodes(const char *json)
{
    try {
        ChatThread::fromJson(recordsObject(json), recordsNow);
        return true;
    } catch (const DecodingError &) {
        return false;
    }
}

} // namespace

TEST(ChatRecords, EmptyObjectDecodesWithDefaults)
{
    const ChatThread thread = ChatThread::fromJson(QJsonObject(), recordsNow);
    EXPECT_TRUE(thread.messages.isEmpty());
    EXPECT_EQ(thread.updatedAt, recordsNow);

    const FAQEntry entry = FAQEntry::fromJson(QJsonObject(), recordsNow, ChatDateStyle::iso8601);
    // 32 hexadecimal digits and 4 hyphens make 36 characters, so the generated id has no braces;
    // it is also upper case.
    EXPECT_EQ(entry.id.size(), 36);
    EXPECT_EQ(entry.id, entry.id.toUpper());
    EXPECT_EQ(entry.question, QString());
    EXPECT_EQ(entry.answer, QString());
    EXPECT_EQ(entry.category, QStringLiteral("General"));
    EXPECT_EQ(entry.order, 0);
    EXPECT_EQ(entry.updatedAt, recordsNow);
    EXPECT_NE(FAQEntry::fromJson(QJsonObject(), recordsNow, ChatDateStyle::iso8601).id, entry.id);
}

TEST(ChatRecords, ThreadDecodingCases)
{
    struct Case {
        const char *json;
        bool decodes;
    };
    // A null counts as a missing key: harmless for the optional tool call, the message list and
    // the time. A tool call that is present must have its reason, and a message needs both role
    // and text. One bad message refuses the whole thread, as the "ok" message followed by role
    // "bot" shows.
    const Case cases[] = {
        {R"({"messages":[{"role":"user","text":"hi"}]})", true},
        {R"({"messages":[{"role":"system","text":"be brief"}]})", true},
        {R"({"messages":[{"role":"moderator","text":"hi"}]})", false},
        {R"({"messages":[{"role":"user"}]})", false},
        {R"({"messages":[{"text":"hi"}]})", false},
        {R"({"messages":[{"role":"user","text":"hi","toolCall":null}]})", true},
        {R"({"messages":[{"role":"user","text":"hi","toolCall":{"name":"end_session","sessionId":"x"}}]})", false},
        {R"({"messages":[{"role":"user","text":"hi","toolCall":{"name":"n","sessionId":"s","reason":"r"}}]})", true},
        {R"({"messages":[{"role":"user","text":"hi","id":"not-a-uuid"}]})", false},
        {R"({"messages":[{"role":"user","text":5}]})", false},
        {R"({"messages":[{"role":"user","text":"ok"},{"role":"bot","text":"x"}]})", false},
        {R"({"messages":null,"updatedAt":null})", true},
        {R"({"updatedAt":"yesterday"})", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(threadDecodes(c.json), c.decodes) << c.json;
}

TEST(ChatRecords, MessageWithoutIdGetsANewIdEachTime)
{
    const char *json = R"({"messages":[{"role":"assistant","text":"hello"}]})";
    const ChatThread a = ChatThread::fromJson(recordsObject(json), recordsNow);
    const ChatThread b = ChatThread::fromJson(recordsObject(json), recordsNow);
    EXPECT_NE(a.messages.at(0).id, b.messages.at(0).id);
    EXPECT_EQ(a.messages.at(0).timestamp, recordsNow);
}

TEST(ChatRecords, ThreadRoundTripsThroughBothForms)
{
    ChatThread thread;
    // One microsecond past a whole second, so a form that rounded to milliseconds would fail the
    // comparisons below.
    thread.updatedAt = ChatDate{recordsNow.microsecondsSince1970 + 1};
    thread.messages.append(
        {QUuid::createUuid(), ChatRole::user, QStringLiteral("Can I stop?"), recordsNow, std::nullopt});
    thread.messages.append(
        {QUuid::createUuid(), ChatRole::assistant, QStringLiteral("Sure"), recordsNow,
         ChatMessage::ToolCall{QStringLiteral("end_session"), QStringLiteral("S"), QStringLiteral("A deadline")}});

    const QJsonObject json = thread.toJson();
    EXPECT_FALSE(
        json.value(QStringLiteral("messages")).toArray().at(0).toObject().contains(QStringLiteral("toolCall")));
    EXPECT_EQ(json.value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(),
              Json::encodeUuid(thread.messages.at(0).id));
    // The fallback time differs from the stored ones, so a time lost on the way would show up as
    // an inequality instead of being filled in unnoticed.
    EXPECT_EQ(ChatThread::fromJson(json, ChatDate{}), thread);
    EXPECT_EQ(ChatThread::fromDocument(thread.toDocument(), ChatDate{}), thread);
}

TEST(ChatRecords, FeedEntryDecodingCases)
{
    struct Case {
        const char *json;
        bool decodes;
    };
    // Times need whole seconds and a zone, order must be an integer, and the top level must be an
    // array. A bad second entry refuses the list even though the first is fine.
    const Case cases[] = {
        {R"([{"id":"a","order":2,"updatedAt":"2026-01-31T12:00:00Z"}])", true},
        {R"([{"updatedAt":"2026-01-31T13:00:00+01:00"}])", true},
        {R"([{"updatedAt":"2026-01-31T12:00:00.5Z"}])", false},
        {R"([{"updatedAt":"2026-01-31T12:00:00"}])", false},
        {R"([{"updatedAt":"2026-01-31"}])", false},
        {R"([{"order":"2"}])", false},
        {R"([{"order":1.5}])", false},
        {R"([{"question":7}])", false},
        {R"([{"id":"a"},{"category":false}])", false},
        {R"({"id":"a"})", false},
        {R"([])", true},
    };
    for (const Case &c : cases) {
        bool decodes = true;
        try {
            FAQEntry::listFromJson(QByteArray(c.json), recordsNow, ChatDateStyle::iso8601);
        } catch (const DecodingError &) {
            decodes = false;
        }
        EXPECT_EQ(decodes, c.decodes) << c.json;
    }
}

TEST(ChatRecords, Iso8601ReadsZonesAndWritesUtcWholeSeconds)
{
    EXPECT_EQ(parseIso8601(QStringLiteral("2026-01-31T13:00:00+01:00")),
              parseIso8601(QStringLiteral("2026-01-31T12:00:00Z")));
    // The offset is subtracted and not kept: 10:26:53 at +01:00 is written as 09:26:53Z.
    EXPECT_EQ(formatIso8601(*parseIso8601(QStringLiteral("2026-03-14T10:26:53+01:00"))),
              QStringLiteral("2026-03-14T09:26:53Z"));
    for (const char *bad :
         {"2026-02-30T12:00:00Z", "2026-01-31T24:00:00Z", "2026-01-31 12:00:00Z", "", "2026-01-31T12:00Z"})
        EXPECT_FALSE(parseIso8601(QString::fromLatin1(bad))) << bad;
}

TEST(ChatRecords, SectionsSortCategoriesByCodePointAndEntriesByOrder)
{
    auto entry = [](const char *id, const char *category, qint64 order) {
        FAQEntry e;
        e.id = QString::fromLatin1(id);
        e.category = QString::fromLatin1(category);
        e.order = order;
        return e;
    };
    // Upper-case letters have lower code points than lower-case ones, so "Sessions" comes before
    // "account", which a case-insensitive sort would reverse. The two entries with order 1 come
    // out in the order they were passed.
    const QList<FAQSection> sections =
        faqSections({entry("s2", "Sessions", 2), entry("acc", "account", 0), entry("s1", "Sessions", 1),
                     entry("g", "General", 0), entry("s1b", "Sessions", 1)});
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections.at(0).first, QStringLiteral("General"));
    EXPECT_EQ(sections.at(1).first, QStringLiteral("Sessions"));
    EXPECT_EQ(sections.at(2).first, QStringLiteral("account"));
    QStringList ids;
    for (const FAQEntry &e : sections.at(1).second)
        ids << e.id;
    EXPECT_EQ(ids, (QStringList{"s1", "s1b", "s2"}));
    EXPECT_TRUE(faqSections({}).isEmpty());
}

TEST(ChatRecords, GraphemesCountUserPerceivedCharacters)
{
    // Three emoji joined by two zero-width joiners take 8 UTF-16 units but count as one character.
    // A prefix of 4 over three families and "ab" therefore keeps 24 units plus "a".
    const QString family = QString::fromUtf8("👩‍👩‍👧");
    EXPECT_EQ(graphemeCount(family.repeated(3)), 3);
    EXPECT_EQ(graphemePrefix(family.repeated(3) + QStringLiteral("ab"), 4), family.repeated(3) + QStringLiteral("a"));
}

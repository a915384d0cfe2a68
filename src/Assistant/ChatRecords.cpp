/*
 * Converts chat messages, chat threads and FAQ entries between their in-memory form and what is
 * stored: JSON for all three, and cloud document maps for messages and threads. Moments are held
 * as whole microseconds since 1970 and turned into seconds since 2001, ISO 8601 text or document
 * timestamps at the edges. The readers share small helpers that treat a null value like a missing
 * one and throw DecodingError on a wrong type, so one bad item fails the whole thread or list.
 * Callers pass in `now`, which stands in for missing dates. The end of the file orders FAQ entries
 * by section and measures text in visible characters.
 */
#include "Assistant/ChatRecords.h"

#include "Core/Models/JsonCoding.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr qint64 microsPerSecond = 1'000'000;
// Added to a count from 2001 to get a count from 1970, and subtracted for the way back.
constexpr qint64 referenceOffsetMicros = Json::referenceDateOffset * microsPerSecond;
// About 285,000 years either way: far inside 64 bits of microseconds.
constexpr double secondsLimit = 9.0e12;

// offsetMicros is the distance from 1970 to the epoch that `seconds` counts from: 0 for 1970
// itself, referenceOffsetMicros for 2001.
std::optional<ChatDate> fromSeconds(double seconds, qint64 offsetMicros)
{
    // Checked before the conversion, because rounding a double that doesn't fit 64 bits has no
    // defined result. The limit gives 9.0e18 microseconds, below the maximum of about 9.22e18,
    // with room for the offset. NaN needs the finite test, as its comparison with the limit is
    // false.
    if (!std::isfinite(seconds) || std::abs(seconds) > secondsLimit)
        return std::nullopt;
    // Rounds to the nearest microsecond: 1.2345678 seconds become 1234568, where a plain cast
    // would give 1234567.
    return ChatDate{qint64(std::llround(seconds * double(microsPerSecond))) + offsetMicros};
}

// Marked as not returning, so the readers can use a value right after `if (!value) fail(...)`
// without a branch of their own.
[[noreturn]] void fail(const QString &message)
{
    throw DecodingError(message);
}

QString typeMismatch(const QString &key, const char *expected)
{
    // Both places are filled in one pass, so a percent sign inside the key isn't taken for a
    // placeholder.
    return QStringLiteral("Expected %1 for key \"%2\"").arg(QLatin1String(expected), key);
}

bool present(const QJsonObject &object, const QString &key)
{
    return object.contains(key) && !object.value(key).isNull();
}

// An empty string passes; a missing key, null or another type throws.
QString requiredText(const QJsonObject &object, const QString &key)
{
    if (!present(object, key))
        fail(QStringLiteral("No value for key \"%1\"").arg(key));
    const QJsonValue value = object.value(key);
    // toString() would turn a number or a list into an empty string without a word, so the type is
    // tested first.
    if (!value.isString())
        fail(typeMismatch(key, "text"));
    return value.toString();
}

// Optional covers missing and null, not wrong: a number under this key still throws.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    if (!present(object, key))
        return std::nullopt;
    const QJsonValue value = object.value(key);
    if (!value.isString())
        fail(typeMismatch(key, "text"));
    return value.toString();
}

// Has three outcomes: nothing for a missing or null value, a date for a good one, and an exception
// for a wrong type or an unreadable date. Callers can therefore replace an empty result with `now`
// without hiding damaged data.
std::optional<ChatDate> optionalDate(const QJsonObject &object, const QString &key, ChatDateStyle style)
{
    if (!present(object, key))
        return std::nullopt;
    const QJsonValue value = object.value(key);
    std::optional<ChatDate> date;
    if (style == ChatDateStyle::iso8601) {
        if (!value.isString())
            fail(typeMismatch(key, "an ISO 8601 date"));
        date = parseIso8601(value.toString());
    } else {
        if (!value.isDouble())
            fail(typeMismatch(key, "a number"));
        date = ChatDate::fromSecondsSince2001(value.toDouble());
    }
    // Reached with an empty date when the ISO text doesn't parse or the number is beyond the limit
    // in fromSeconds.
    if (!date)
        fail(QStringLiteral("Invalid date for key \"%1\"").arg(key));
    return date;
}

// The ISO form drops fractions of a second while the numeric form keeps them. The style isn't
// stored, so the reader has to be given the same one.
QJsonValue encodeDate(const ChatDate &date, ChatDateStyle style)
{
    if (style == ChatDateStyle::iso8601)
        return formatIso8601(date);
    return date.secondsSince2001();
}

// A missing id gets a new random one, so reading the same stored record twice gives two different
// ids until it is saved with one. Text that is present but isn't a UUID throws instead of being
// replaced.
QUuid decodeId(const std::optional<QString> &text, const QString &key)
{
    if (!text)
        return QUuid::createUuid();
    const std::optional<QUuid> id = Json::parseUuid(*text);
    if (!id)
        fail(QStringLiteral("Invalid UUID for key \"%1\"").arg(key));
    return *id;
}

ChatMessage::ToolCall toolCallFromJson(const QJsonObject &object)
{
    // The braces evaluate from left to right, so with several keys missing the error names the
    // first in this order.
    return {requiredText(object, QStringLiteral("name")), requiredText(object, QStringLiteral("sessionId")),
            requiredText(object, QStringLiteral("reason"))};
}

// The cloud document's values read as the JSON form, timestamps becoming dates directly.
const DocumentValue *field(const DocumentMap &map, const QString &key)
{
    const auto it = map.find(key);
    // The returned pointer refers into the caller's map and is good only as long as that entry
    // stays in place.
    if (it == map.end() || it->second.isNull())
        return nullptr;
    return &it->second;
}

QString documentText(const DocumentMap &map, const QString &key)
{
    const DocumentValue *value = field(map, key);
    if (!value)
        fail(QStringLiteral("No value for key \"%1\"").arg(key));
    const std::optional<QString> text = value->toText();
    if (!text)
        fail(typeMismatch(key, "text"));
    return *text;
}

// The document counterpart of optionalDate: missing or null gives nothing, a value that isn't a
// timestamp throws.
std::optional<ChatDate> documentDate(const DocumentMap &map, const QString &key)
{
    const DocumentValue *value = field(map, key);
    if (!value)
        return std::nullopt;
    const std::optional<DocumentTimestamp> timestamp = value->toTimestamp();
    if (!timestamp)
        fail(typeMismatch(key, "a timestamp"));
    return ChatDate::fromTimestamp(*timestamp);
}

} // namespace

ChatDate ChatDate::fromDateTime(const QDateTime &moment)
{
    // The count is from 1970 in UTC whatever time zone the QDateTime carries, and is exact to the
    // millisecond.
    return {moment.toMSecsSinceEpoch() * 1000};
}

ChatDate ChatDate::fromTimestamp(const DocumentTimestamp &timestamp)
{
    // Nanoseconds below a whole microsecond are cut off: 1999 ns count as 1 microsecond.
    return {timestamp.seconds * microsPerSecond + timestamp.nanoseconds / 1000};
}

std::optional<ChatDate> ChatDate::fromSecondsSince2001(double seconds)
{
    return fromSeconds(seconds, referenceOffsetMicros);
}

std::optional<ChatDate> ChatDate::fromSecondsSince1970(double seconds)
{
    return fromSeconds(seconds, 0);
}

ChatDate ChatDate::distantPast()
{
    // Can be dereferenced without a check, because the number is far inside secondsLimit and the
    // result is never empty.
    return *fromSecondsSince2001(-63114076800.0);
}

QDateTime ChatDate::toDateTime() const
{
    // Anything finer than a millisecond is lost here, so going through QDateTime and back may
    // change the value.
    return QDateTime::fromMSecsSinceEpoch(microsecondsSince1970 / 1000, QTimeZone::utc());
}

DocumentTimestamp ChatDate::toTimestamp() const
{
    qint64 seconds = microsecondsSince1970 / microsPerSecond;
    qint64 micros = microsecondsSince1970 % microsPerSecond;
    // Division in C++ rounds towards zero, which leaves a negative remainder before 1970, while a
    // timestamp's fraction counts forward from its second. For -1 microsecond this turns 0 and -1
    // into second -1 and 999999 microseconds, and fromTimestamp gets -1 back from that.
    if (micros < 0) {
        micros += microsPerSecond;
        --seconds;
    }
    // At most 999,999,000 nanoseconds, which fits 32 bits.
    return {seconds, qint32(micros * 1000)};
}

double ChatDate::secondsSince2001() const
{
    // The offset is taken off in whole numbers first, so rounding comes in only with the change to
    // double.
    return double(microsecondsSince1970 - referenceOffsetMicros) / double(microsPerSecond);
}

double ChatDate::secondsSince1970() const
{
    return double(microsecondsSince1970) / double(microsPerSecond);
}

// Accepts one strict form: a capital T, seconds present, and either Z or a signed offset with or
// without its colon. A fraction, as in 12:00:00.5Z, or a missing zone gives nothing.
std::optional<ChatDate> parseIso8601(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|([+-])(\\d{2}):?(\\d{2}))$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    // The pattern promises two digits and no sign, so only upper bounds are tested; QDate refuses
    // days such as 30 February. A leap second written as 60 is refused too.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int offsetSeconds = 0;
    if (match.captured(7) != QStringLiteral("Z")) {
        const int offsetHours = match.captured(9).toInt();
        const int offsetMinutes = match.captured(10).toInt();
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: -05:30 gives -19800 seconds, not minus five
        // hours plus thirty minutes.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (match.captured(8) == QStringLiteral("-") ? -1 : 1);
    }
    const QDateTime utc(date, QTime(hour, minute, second), QTimeZone::utc());
    // The fields were read as if they were UTC, so the offset is subtracted: 12:00:00+02:00
    // becomes 10:00:00 UTC.
    return ChatDate{(utc.toSecsSinceEpoch() - offsetSeconds) * microsPerSecond};
}

QString formatIso8601(const ChatDate &date)
{
    // Floor, not a cast, keeps moments before 1970 in the right second: -1 microsecond is written
    // as 1969-12-31T23:59:59Z, where a cast would give 1970-01-01T00:00:00Z.
    const qint64 seconds = qint64(std::floor(double(date.microsecondsSince1970) / double(microsPerSecond)));
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char('Z');
}

// These words are written to stored records, so changing one makes records saved earlier fail in
// decodeRole.
QString rawValue(ChatRole role)
{
    switch (role) {
    case ChatRole::user:
        return QStringLiteral("user");
    case ChatRole::assistant:
        return QStringLiteral("assistant");
    case ChatRole::system:
        return QStringLiteral("system");
    }
    return {};
}

std::optional<ChatRole> chatRole(const QString &raw)
{
    // Searches through rawValue, so both directions share one set of words. The match is
    // case-sensitive, and a new role must be added to this list or it can be written but not read.
    for (const ChatRole role : {ChatRole::user, ChatRole::assistant, ChatRole::system})
        if (rawValue(role) == raw)
            return role;
    return std::nullopt;
}

static ChatRole decodeRole(const QString &raw)
{
    const std::optional<ChatRole> role = chatRole(raw);
    if (!role)
        fail(QStringLiteral("Cannot initialize ChatRole from invalid raw value \"%1\"").arg(raw));
    return *role;
}

// Role and text are required, while id, timestamp and toolCall may be missing. The timestamp is
// read as seconds since 2001, the form toJson writes.
ChatMessage ChatMessage::fromJson(const QJsonObject &object, const ChatDate &now)
{
    ChatMessage message;
    message.id = decodeId(optionalText(object, QStringLiteral("id")), QStringLiteral("id"));
    message.role = decodeRole(requiredText(object, QStringLiteral("role")));
    message.text = requiredText(object, QStringLiteral("text"));
    message.timestamp =
        optionalDate(object, QStringLiteral("timestamp"), ChatDateStyle::secondsSince2001).value_or(now);
    if (present(object, QStringLiteral("toolCall"))) {
        const QJsonValue value = object.value(QStringLiteral("toolCall"));
        if (!value.isObject())
            fail(typeMismatch(QStringLiteral("toolCall"), "an object"));
        message.toolCall = toolCallFromJson(value.toObject());
    }
    return message;
}

ChatMessage ChatMessage::fromDocument(const DocumentMap &map, const ChatDate &now)
{
    ChatMessage message;
    const DocumentValue *id = field(map, QStringLiteral("id"));
    // Without this check an id of the wrong type would reach decodeId as an empty optional and be
    // replaced by a random one without an error.
    if (id && !id->toText())
        fail(typeMismatch(QStringLiteral("id"), "text"));
    message.id = decodeId(id ? id->toText() : std::nullopt, QStringLiteral("id"));
    message.role = decodeRole(documentText(map, QStringLiteral("role")));
    message.text = documentText(map, QStringLiteral("text"));
    message.timestamp = documentDate(map, QStringLiteral("timestamp")).value_or(now);
    if (const DocumentValue *call = field(map, QStringLiteral("toolCall"))) {
        const DocumentMap *callMap = call->map();
        if (!callMap)
            fail(typeMismatch(QStringLiteral("toolCall"), "a map"));
        message.toolCall = ToolCall{documentText(*callMap, QStringLiteral("name")),
                                    documentText(*callMap, QStringLiteral("sessionId")),
                                    documentText(*callMap, QStringLiteral("reason"))};
    }
    return message;
}

QJsonObject ChatMessage::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), Json::encodeUuid(id)},
                       {QStringLiteral("role"), rawValue(role)},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("timestamp"), timestamp.secondsSince2001()}};
    // The key is left out when there is no call; the readers take that and null alike.
    if (toolCall)
        object.insert(QStringLiteral("toolCall"), QJsonObject{{QStringLiteral("name"), toolCall->name},
                                                              {QStringLiteral("sessionId"), toolCall->sessionId},
                                                              {QStringLiteral("reason"), toolCall->reason}});
    return object;
}

// Timestamps stay whole numbers here, so microseconds come back exactly through fromDocument.
DocumentMap ChatMessage::toDocument() const
{
    DocumentMap map{{QStringLiteral("id"), Json::encodeUuid(id)},
                    {QStringLiteral("role"), rawValue(role)},
                    {QStringLiteral("text"), text},
                    {QStringLiteral("timestamp"), timestamp.toTimestamp()}};
    if (toolCall)
        map.emplace(QStringLiteral("toolCall"), DocumentMap{{QStringLiteral("name"), toolCall->name},
                                                            {QStringLiteral("sessionId"), toolCall->sessionId},
                                                            {QStringLiteral("reason"), toolCall->reason}});
    return map;
}

// No messages key gives an empty thread. Messages without a timestamp all receive the same `now`,
// so their order rests on their place in the list.
ChatThread ChatThread::fromJson(const QJsonObject &object, const ChatDate &now)
{
    ChatThread thread;
    if (present(object, QStringLiteral("messages"))) {
        const QJsonValue value = object.value(QStringLiteral("messages"));
        if (!value.isArray())
            fail(typeMismatch(QStringLiteral("messages"), "a list"));
        for (const QJsonValue &item : value.toArray()) {
            if (!item.isObject())
                fail(typeMismatch(QStringLiteral("messages"), "a list of objects"));
            thread.messages.append(ChatMessage::fromJson(item.toObject(), now));
        }
    }
    thread.updatedAt = optionalDate(object, QStringLiteral("updatedAt"), ChatDateStyle::secondsSince2001).value_or(now);
    return thread;
}

// Mirrors fromJson, with the same defaults and failures, for the cloud form.
ChatThread ChatThread::fromDocument(const DocumentFields &fields, const ChatDate &now)
{
    ChatThread thread;
    if (const DocumentValue *messages = field(fields, QStringLiteral("messages"))) {
        const DocumentList *list = messages->list();
        if (!list)
            fail(typeMismatch(QStringLiteral("messages"), "a list"));
        for (const DocumentValue &item : *list) {
            const DocumentMap *map = item.map();
            if (!map)
                fail(typeMismatch(QStringLiteral("messages"), "a list of maps"));
            thread.messages.append(ChatMessage::fromDocument(*map, now));
        }
    }
    thread.updatedAt = documentDate(fields, QStringLiteral("updatedAt")).value_or(now);
    return thread;
}

QJsonObject ChatThread::toJson() const
{
    QJsonArray list;
    for (const ChatMessage &message : messages)
        list.append(message.toJson());
    return {{QStringLiteral("messages"), list}, {QStringLiteral("updatedAt"), updatedAt.secondsSince2001()}};
}

DocumentFields ChatThread::toDocument() const
{
    DocumentList list;
    for (const ChatMessage &message : messages)
        list.emplace_back(message.toDocument());
    // The list is moved, since it isn't needed again and may hold a long conversation.
    return {{QStringLiteral("messages"), DocumentValue(std::move(list))},
            {QStringLiteral("updatedAt"), updatedAt.toTimestamp()}};
}

// More lenient than the message readers: any key may be missing, yet a value of the wrong type
// still throws.
FAQEntry FAQEntry::fromJson(const QJsonObject &object, const ChatDate &now, ChatDateStyle dates)
{
    FAQEntry entry;
    // The id is plain text and isn't checked as a UUID. The fallback is a new random one on each
    // read.
    entry.id = optionalText(object, QStringLiteral("id"))
                   .value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    entry.question = optionalText(object, QStringLiteral("question")).value_or(QString());
    entry.answer = optionalText(object, QStringLiteral("answer")).value_or(QString());
    entry.category = optionalText(object, QStringLiteral("category")).value_or(QStringLiteral("General"));
    if (present(object, QStringLiteral("order"))) {
        const QJsonValue value = object.value(QStringLiteral("order"));
        // Gives 0 for a value that isn't a number, so the text "3" would pass the whole-number
        // test; isDouble() is what refuses it. 3.0 is accepted and 3.5 is not.
        const double number = value.toDouble();
        // Integers beyond 2^53 cannot arrive exactly through a JSON double; refuse them rather than round.
        if (!value.isDouble() || number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
            fail(typeMismatch(QStringLiteral("order"), "an integer"));
        entry.order = qint64(number);
    }
    entry.updatedAt = optionalDate(object, QStringLiteral("updatedAt"), dates).value_or(now);
    return entry;
}

QJsonObject FAQEntry::toJson(ChatDateStyle dates) const
{
    return {{QStringLiteral("id"), id},         {QStringLiteral("question"), question},
            {QStringLiteral("answer"), answer}, {QStringLiteral("category"), category},
            {QStringLiteral("order"), order},   {QStringLiteral("updatedAt"), encodeDate(updatedAt, dates)}};
}

// All or nothing: bad JSON, a top level that isn't a list or one bad entry throws, and no partial
// list is returned. "[]" gives an empty list, but empty bytes are a parse error.
QList<FAQEntry> FAQEntry::listFromJson(const QByteArray &bytes, const ChatDate &now, ChatDateStyle dates)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("The data isn't valid JSON: %1").arg(error.errorString()));
    if (!document.isArray())
        fail(QStringLiteral("Expected a list of entries"));
    QList<FAQEntry> entries;
    for (const QJsonValue &item : document.array()) {
        if (!item.isObject())
            fail(QStringLiteral("Expected an entry object"));
        entries.append(fromJson(item.toObject(), now, dates));
    }
    return entries;
}

QByteArray FAQEntry::listToJson(const QList<FAQEntry> &entries, ChatDateStyle dates)
{
    QJsonArray array;
    for (const FAQEntry &entry : entries)
        array.append(entry.toJson(dates));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<FAQSection> faqSections(const QList<FAQEntry> &entries)
{
    // QString's operator< compares UTF-16 code units, which orders like code points except
    // across surrogates; compare code points to be exact.
    auto codePointLess = [](const QString &a, const QString &b) {
        // Example: U+FF21 comes before U+1F600 by code point, but by code unit the emoji's first
        // half, 0xD83D, would put it ahead. Capitals sort before small letters, so "Zebra"
        // precedes "apple".
        const QList<uint> left = a.toUcs4();
        const QList<uint> right = b.toUcs4();
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    };
    // The map keeps its keys in comparator order, so walking it below yields the sections already
    // sorted.
    std::map<QString, QList<FAQEntry>, decltype(codePointLess)> groups(codePointLess);
    for (const FAQEntry &entry : entries)
        groups[entry.category].append(entry);
    QList<FAQSection> sections;
    for (auto &[category, list] : groups) {
        // Stable, so entries with the same order number keep the sequence they had in the input.
        std::stable_sort(list.begin(), list.end(),
                         [](const FAQEntry &a, const FAQEntry &b) { return a.order < b.order; });
        sections.append({category, list});
    }
    return sections;
}

// The same sequence as faqSections without the section names, so a flat list and a sectioned one
// agree.
QList<FAQEntry> faqSectionOrder(const QList<FAQEntry> &entries)
{
    QList<FAQEntry> flat;
    for (const FAQSection &section : faqSections(entries))
        flat.append(section.second);
    return flat;
}

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // A boundary is reported after each visible character, including the one at the end of the
    // text, then -1. "abc" gives 1, 2, 3 and so counts 3; a letter with a combining accent counts
    // once, and empty text gives 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Cuts between visible characters, so an emoji or an accented letter isn't split. A count of zero
// or less gives an empty string.
QString graphemePrefix(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype position = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // The text has fewer characters than asked for, so it is returned whole.
        if (next == -1)
            return text;
        position = next;
        ++seen;
    }
    return text.left(position);
}

/*
 * Converts between JSON and plain C++ values, with dates as seconds since 2001, UUIDs as text and
 * whole numbers kept exact. Reading by key goes through a reader over a Qt JSON object or one over
 * document values, and both throw DecodingError on a missing member or a wrong type. Writing goes
 * either straight to bytes, where members must come in ascending key order, or into a QJsonObject,
 * where order is free. Stored lists have a fast parser that takes just the compact form and
 * reports false for the rest, so that a caller can turn to Qt's parser. The document reader and
 * the byte writer carry a position from call to call, so the order of calls matters to both.
 */
#include "Core/Models/JsonCoding.h"

#include <QLocale>
#include <QTimeZone>
#include <QVariant>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Json {

namespace {

// The upper bound is exclusive because 2^63 itself is a double but not a qint64, while -2^63 is
// both. Converting a double outside this range to qint64 is undefined, so each such conversion in
// wholeNumber comes after this test. NaN and the infinities fail.
bool isWholeInt64(double d)
{
    return std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18;
}

// A number written without a fraction is read exactly; one with a fraction must be whole.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // Booleans, strings and null end here, so they never turn into 0 or 1.
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    // What remains is held as a double: 1e3 gives 1000, while 2.5 gives nothing.
    const double d = value.toDouble();
    if (!isWholeInt64(d))
        return std::nullopt;
    return qint64(d);
}

// Being noreturn, this lets callers use a value right after the check without an else branch. Both
// arguments go into one arg() call, so a key that itself contains "%1" is not substituted again.
[[noreturn]] void typeMismatch(const QString &key, const char *expected)
{
    throw DecodingError(QStringLiteral("Expected to decode %1 for key \"%2\"").arg(QLatin1String(expected), key));
}

// Used for an absent member and for one that is null, since both readers treat the two alike.
[[noreturn]] void missing(const QString &key)
{
    throw DecodingError(QStringLiteral("No value associated with key \"%1\"").arg(key));
}

// A document number as the JSON number it becomes: integers as they are, doubles that are
// whole and fit in 64 bits as integers.
std::optional<qint64> wholeNumber(const DocumentValue &value)
{
    // The integer is asked for first, so that a large one does not lose its low digits on a way
    // through double.
    if (const std::optional<qint64> n = value.toInteger())
        return n;
    const std::optional<double> d = value.toDouble();
    if (!d || !isWholeInt64(*d))
        return std::nullopt;
    return qint64(*d);
}

// Whether Qt keeps a double as an integer (QJsonValue(double)): whole and within 2^53.
bool writesAsInteger(double d)
{
    constexpr double limit = 9007199254740992.0;
    // In double arithmetic -limit - 1 rounds back to -limit, so the range is the same on both
    // sides of zero. NaN and the infinities fail the comparisons. Negative zero passes, and is
    // then written as 0.
    return d >= -limit - 1 && d <= limit && d == std::trunc(d);
}

// Takes 0 to 15, so callers shift or mask down to one nibble first. The letters are lower case,
// unlike those of uuidText.
char hexDigit(uint n) { return char(n < 10 ? '0' + n : 'a' + n - 10); }

} // namespace

// The subtraction is done in whole milliseconds and only its result is divided, so the fraction is
// rounded once: 1500 ms after the reference date gives 1.5. An invalid date is not noticed here;
// Writer::date and putDate check for it before they call.
double encodeDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - referenceDateOffset * 1000) / 1000.0;
}

QDateTime decodeDate(double secondsSince2001)
{
    // Keeps the milliseconds since 1970 well inside 64 bits (about 285 million years either way).
    constexpr double limitSeconds = 9.0e15;
    // An invalid QDateTime stands for failure, and the readers' date() turns it into a
    // DecodingError. The limit times 1000 is 9.0e18, which leaves about 2.2e17 below the largest
    // qint64 for the offset added further down.
    if (!std::isfinite(secondsSince2001) || std::abs(secondsSince2001) > limitSeconds)
        return {};
    // Rounding rather than truncating: 1.005 * 1000 comes out just below 1005 in double, and
    // truncation would lose a millisecond that encodeDate had written.
    const double ms = std::round(secondsSince2001 * 1000.0);
    // In UTC by its spec, not by a time zone: such a date is held in place, without a block of
    // its own to allocate, copy and free for every date of a long list.
    return QDateTime::fromMSecsSinceEpoch(qint64(ms) + referenceDateOffset * 1000, Qt::UTC);
}

// Stricter than QDateTime's own ==, which compares moments: noon in UTC and 14:00 at offset +2 are
// equal there but differ here.
bool identicalDates(const QDateTime &a, const QDateTime &b)
{
    if (a != b || a.timeSpec() != b.timeSpec())
        return false;
    switch (a.timeSpec()) {
    case Qt::OffsetFromUTC:
        return a.offsetFromUtc() == b.offsetFromUtc();
    case Qt::TimeZone:
        return a.timeZone() == b.timeZone();
    // Local time and UTC have no further detail to compare once the moment and the spec agree.
    case Qt::LocalTime:
    case Qt::UTC:
        break;
    }
    return true;
}

// Two absent dates are identical, and an absent one differs from any present one. The values are
// read only after both are known to exist.
bool identicalDates(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    return a.has_value() == b.has_value() && (!a || identicalDates(*a, *b));
}

// Worked out on the first call and then shared, so later calls copy a finished value.
QDateTime distantPast()
{
    static const QDateTime value = decodeDate(-63114076800.0);
    return value;
}

namespace {

// The 36 characters of the upper-case canonical text.
std::array<char, 36> uuidText(const QUuid &id)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // The three integer fields are taken apart from the high byte down, so the text does not
    // depend on the machine's byte order: a data1 of 0x12AB34CD becomes "12AB34CD".
    const uchar bytes[16] = {uchar(id.data1 >> 24), uchar(id.data1 >> 16), uchar(id.data1 >> 8), uchar(id.data1),
                             uchar(id.data2 >> 8),  uchar(id.data2),       uchar(id.data3 >> 8), uchar(id.data3),
                             id.data4[0],           id.data4[1],           id.data4[2],          id.data4[3],
                             id.data4[4],           id.data4[5],           id.data4[6],          id.data4[7]};
    std::array<char, 36> out{};
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits: 32
        // digits and 4 dashes fill the 36 places exactly.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[at++] = '-';
        const uchar b = bytes[i];
        out[at++] = digits[b >> 4];
        out[at++] = digits[b & 0xf];
    }
    return out;
}

} // namespace

// A null id gets no special treatment: it becomes text made of zeros and dashes, and parseUuid
// reads that back as a null id. Callers for whom null means "none" have to test for it themselves.
QString encodeUuid(const QUuid &id)
{
    const std::array<char, 36> text = uuidText(id);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Takes upper-case and lower-case digits alike, so text from other writers is read too, although
// encodeUuid writes only upper case. The version and variant bits are not looked at.
std::optional<QUuid> parseUuid(const QString &text)
{
    // 8-4-4-4-12 hexadecimal digits, nothing around them; read here, as ids are read by the
    // thousand at every start.
    if (text.size() != 36)
        return std::nullopt;
    std::array<uchar, 16> bytes{};
    int nibble = 0;
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = units[i];
        // The dash positions are fixed, so a dash anywhere else falls through to the digit test
        // and is refused.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        uchar value = 0;
        if (c >= '0' && c <= '9')
            value = uchar(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = uchar(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value = uchar(c - 'A' + 10);
        else
            return std::nullopt;
        // Two digits make a byte, the high one first: for "3F" the byte is 3 after the first
        // digit, then 3 << 4 | 15 = 0x3F. The 32 digits left beside the dashes keep the index
        // between 0 and 15.
        bytes[nibble / 2] = uchar(bytes[nibble / 2] << 4 | value);
        ++nibble;
    }
    // RFC 4122 order has the high byte first, as uuidText writes it, so the text and the id
    // convert back and forth without change.
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes.data()), 16));
}

// Goes by way of the shortest decimal text that names the float. Widening 0.1f directly gives
// 0.10000000149011612, which would then be stored with all those digits; by way of the text "0.1"
// it gives the double 0.1.
double encodeFloat(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // The plain widening is the fallback, as from_chars leaves its target alone when it fails.
    double out = value;
    std::from_chars(buffer, result.ptr, out);
    return out;
}

// Bytes that do not parse and a valid document of another kind both end in a DecodingError, with
// different messages, so callers never get an empty object in place of a failure.
QJsonObject parseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The data isn't valid JSON: ") + error.errorString());
    if (!doc.isObject())
        throw DecodingError(QStringLiteral("Expected a JSON object"));
    return doc.object();
}

QJsonArray parseArray(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The data isn't valid JSON: ") + error.errorString());
    if (!doc.isArray())
        throw DecodingError(QStringLiteral("Expected a JSON array"));
    return doc.array();
}

// QJsonObject keeps its keys sorted and Compact adds no spacing, so objects written here have the
// member order and layout that the compact list reader needs.
QByteArray serialize(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray serialize(const QJsonArray &array) { return QJsonDocument(array).toJson(QJsonDocument::Compact); }

// A null member counts as absent. required() uses the same rule, so once has() is true the
// matching read can fail only over the value itself.
bool Reader::has(const QString &key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull();
}

// Every typed read of this class gets its value here, so a missing member is reported in the same
// way whatever type was wanted.
QJsonValue Reader::required(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull())
        missing(key);
    return *it;
}


QString Reader::string(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isString())
        typeMismatch(key, "String");
    return v.toString();
}

// The pattern of all the optional reads: absent or null gives nullopt, but a present value of the
// wrong type still throws. Bad data is thus not mistaken for a member left out.
std::optional<QString> Reader::optionalString(const QString &key) const
{
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

bool Reader::boolean(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isBool())
        typeMismatch(key, "Bool");
    return v.toBool();
}

std::optional<bool> Reader::optionalBoolean(const QString &key) const
{
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

// Integers are numbers too, so 3 reads as 3.0. One beyond 2^53 may lose its lowest digits here,
// which integer() avoids.
double Reader::number(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isDouble())
        typeMismatch(key, "Double");
    return v.toDouble();
}

std::optional<double> Reader::optionalNumber(const QString &key) const
{
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

// Reads 3 and 3.0 as 3, and throws for 3.5, for text and for a whole number outside 64 bits.
qint64 Reader::integer(const QString &key) const
{
    const std::optional<qint64> value = wholeNumber(required(key));
    if (!value)
        typeMismatch(key, "Int");
    return *value;
}

std::optional<qint64> Reader::optionalInteger(const QString &key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

// Two failures are kept apart: a value that is not a number is a type mismatch from number(),
// while a number that decodeDate refuses is reported as out of range.
QDateTime Reader::date(const QString &key) const
{
    const QDateTime date = decodeDate(number(key));
    if (!date.isValid())
        throw DecodingError(QStringLiteral("Date out of range for key \"%1\"").arg(key));
    return date;
}

std::optional<QDateTime> Reader::optionalDate(const QString &key) const
{
    return has(key) ? std::optional(date(key)) : std::nullopt;
}

// Text that is no UUID gets a message of its own, while a value that is no text at all is already
// refused by string().
QUuid Reader::uuid(const QString &key) const
{
    const QString text = string(key);
    const auto id = parseUuid(text);
    if (!id)
        throw DecodingError(QStringLiteral("Attempted to decode UUID from invalid UUID string for key \"%1\"").arg(key));
    return *id;
}

std::optional<QUuid> Reader::optionalUuid(const QString &key) const
{
    return has(key) ? std::optional(uuid(key)) : std::nullopt;
}

// All or nothing: a single element that is not a string, null included, throws and no partial list
// is returned. The message names the list's key, not the element. An empty array gives an empty
// list.
QStringList Reader::stringList(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isArray())
        typeMismatch(key, "Array<String>");
    QStringList out;
    for (const QJsonValue &item : v.toArray()) {
        if (!item.isString())
            typeMismatch(key, "Array<String>");
        out.append(item.toString());
    }
    return out;
}

std::optional<QStringList> Reader::optionalStringList(const QString &key) const
{
    return has(key) ? std::optional(stringList(key)) : std::nullopt;
}

// Each element passes the same whole-number test as integer(), so [1, 2.0] is read and [1, 2.5]
// throws.
QList<qint64> Reader::integerList(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isArray())
        typeMismatch(key, "Array<Int>");
    QList<qint64> out;
    for (const QJsonValue &item : v.toArray()) {
        const std::optional<qint64> value = wholeNumber(item);
        if (!value)
            typeMismatch(key, "Array<Int>");
        out.append(*value);
    }
    return out;
}

std::optional<QList<qint64>> Reader::optionalIntegerList(const QString &key) const
{
    return has(key) ? std::optional(integerList(key)) : std::nullopt;
}

// Gives the nested object as it is; its members are checked only when someone reads them, through
// a Reader of their own for instance.
QJsonObject Reader::objectValue(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isObject())
        typeMismatch(key, "Dictionary");
    return v.toObject();
}

QJsonArray Reader::array(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isArray())
        typeMismatch(key, "Array");
    return v.toArray();
}

// ---- DocumentReader ----

namespace {

// Two overloads let the reader's template serve both kinds of members: the map searches itself,
// the flat entries need a search of their own.
DocumentMap::const_iterator findMember(const DocumentMap &map, const QString &key)
{
    return map.find(key);
}

// A binary search, so it finds members only when the entries are sorted by key, as
// CompactListReader leaves them. lower_bound stops at the first key not less than the one wanted,
// hence the test for equality.
DocumentEntries::const_iterator findMember(const DocumentEntries &members, const QString &key)
{
    const auto found = std::lower_bound(members.begin(), members.end(), key,
                                        [](const auto &entry, const QString &k) { return entry.first < k; });
    return found != members.end() && found->first == key ? found : members.end();
}

} // namespace


// Shows one entry to the optional m_accept test as the cursor goes over it. A refusal is only
// noted here and thrown by finish(), and after the first one the test is not called again. The
// cursor moves forward only, so no entry is tested twice.
template <typename Members> void BasicDocumentReader<Members>::pass(typename Members::const_iterator entry) const
{
    if (m_accept && !m_refused && !m_accept(entry->second))
        m_refused = true;
}

// Reads in ascending key order cost one walk over the members in total. With members a, c and d,
// has("c") passes a and c and leaves the cursor at d. A following string("c") stops at d at once
// and finds c just behind the cursor. Asking for "b" then needs a full search, which finds
// nothing. A null value gives nullptr, as an absent one does.
template <typename Members> const DocumentValue *BasicDocumentReader<Members>::present(const QString &key) const
{
    auto it = m_next;
    // Most often the next entry is the key: told by its length before any text is compared.
    while (it != m_map.end()) {
        if (it->first == key) {
            pass(it);
            m_next = std::next(it);
            return it->second.isNull() ? nullptr : &it->second;
        }
        // The members are sorted, so the first key beyond the one wanted proves that it is not
        // ahead.
        if (!(it->first < key))
            break;
        // Members nobody asks for are skipped, but still shown to the test.
        pass(it++);
    }
    m_next = it;
    // Asked again or out of order: among the entries already passed.
    if (it == m_map.begin() || !(key <= std::prev(it)->first))
        return nullptr;
    // The entry just passed is tried first because the optional reads ask twice for the same key,
    // once in has() and once in the typed read.
    const auto found = key == std::prev(it)->first ? std::prev(it) : findMember(m_map, key);
    return found == m_map.end() || found->second.isNull() ? nullptr : &found->second;
}

// To be called after the last read: it takes the cursor over the members not yet passed, then
// throws if m_accept refused any value. Without this call a refusal goes unreported, as the reads
// themselves do not look at m_refused.
template <typename Members> void BasicDocumentReader<Members>::finish() const
{
    while (m_next != m_map.end())
        pass(m_next++);
    if (m_refused)
        throw DecodingError(QStringLiteral("A value has no JSON form"));
}

template <typename Members> bool BasicDocumentReader<Members>::has(const QString &key) const
{
    return present(key) != nullptr;
}

// The reference points into the members the reader was given and is good for as long as they stay
// unchanged.
template <typename Members> const DocumentValue &BasicDocumentReader<Members>::required(const QString &key) const
{
    const DocumentValue *value = present(key);
    if (!value)
        missing(key);
    return *value;
}

template <typename Members> QString BasicDocumentReader<Members>::string(const QString &key) const
{
    std::optional<QString> text = required(key).toText();
    if (!text)
        typeMismatch(key, "String");
    // toText() has returned a text of this function's own, so it can be moved out instead of
    // copied.
    return std::move(*text);
}

template <typename Members> std::optional<QString> BasicDocumentReader<Members>::optionalString(const QString &key) const
{
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

template <typename Members> bool BasicDocumentReader<Members>::boolean(const QString &key) const
{
    const std::optional<bool> value = required(key).toBool();
    if (!value)
        typeMismatch(key, "Bool");
    return *value;
}

template <typename Members> std::optional<bool> BasicDocumentReader<Members>::optionalBoolean(const QString &key) const
{
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

template <typename Members> double BasicDocumentReader<Members>::number(const QString &key) const
{
    const std::optional<double> value = required(key).toDouble();
    if (!value)
        typeMismatch(key, "Double");
    return *value;
}

template <typename Members> std::optional<double> BasicDocumentReader<Members>::optionalNumber(const QString &key) const
{
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

// The overload of wholeNumber for document values applies here; it takes a double that is whole,
// so 4.0 reads as 4.
template <typename Members> qint64 BasicDocumentReader<Members>::integer(const QString &key) const
{
    const std::optional<qint64> value = wholeNumber(required(key));
    if (!value)
        typeMismatch(key, "Int");
    return *value;
}

template <typename Members> std::optional<qint64> BasicDocumentReader<Members>::optionalInteger(const QString &key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

template <typename Members> QDateTime BasicDocumentReader<Members>::date(const QString &key) const
{
    const QDateTime date = decodeDate(number(key));
    if (!date.isValid())
        throw DecodingError(QStringLiteral("Date out of range for key \"%1\"").arg(key));
    return date;
}

template <typename Members> std::optional<QDateTime> BasicDocumentReader<Members>::optionalDate(const QString &key) const
{
    return has(key) ? std::optional(date(key)) : std::nullopt;
}

// Same rules and messages as Reader::uuid, so an error reads the same whichever source a record
// came from.
template <typename Members> QUuid BasicDocumentReader<Members>::uuid(const QString &key) const
{
    const auto id = parseUuid(string(key));
    if (!id)
        throw DecodingError(QStringLiteral("Attempted to decode UUID from invalid UUID string for key \"%1\"").arg(key));
    return *id;
}

template <typename Members> std::optional<QUuid> BasicDocumentReader<Members>::optionalUuid(const QString &key) const
{
    return has(key) ? std::optional(uuid(key)) : std::nullopt;
}

template <typename Members> QStringList BasicDocumentReader<Members>::stringList(const QString &key) const
{
    // list() gives a pointer, so the elements are read where they lie, and a null pointer means
    // that the value is no list. One bad element throws away the whole result, as in Reader.
    const DocumentList *list = required(key).list();
    if (!list)
        typeMismatch(key, "Array<String>");
    QStringList out;
    out.reserve(qsizetype(list->size()));
    for (const DocumentValue &item : *list) {
        std::optional<QString> text = item.toText();
        if (!text)
            typeMismatch(key, "Array<String>");
        out.append(std::move(*text));
    }
    return out;
}

template <typename Members> std::optional<QStringList> BasicDocumentReader<Members>::optionalStringList(const QString &key) const
{
    return has(key) ? std::optional(stringList(key)) : std::nullopt;
}

template <typename Members> QList<qint64> BasicDocumentReader<Members>::integerList(const QString &key) const
{
    const DocumentList *list = required(key).list();
    if (!list)
        typeMismatch(key, "Array<Int>");
    QList<qint64> out;
    out.reserve(qsizetype(list->size()));
    for (const DocumentValue &item : *list) {
        const std::optional<qint64> value = wholeNumber(item);
        if (!value)
            typeMismatch(key, "Array<Int>");
        out.append(*value);
    }
    return out;
}

template <typename Members> std::optional<QList<qint64>> BasicDocumentReader<Members>::optionalIntegerList(const QString &key) const
{
    return has(key) ? std::optional(integerList(key)) : std::nullopt;
}

// The member templates are defined in this source file, so other sources can link only against the
// kinds of members instantiated here. A further kind needs a line of its own.
template class BasicDocumentReader<DocumentMap>;
template class BasicDocumentReader<DocumentEntries>;

// ---- Writer ----

void Writer::separate()
{
    if (!m_first)
        m_bytes.append(',');
    m_first = false;
}

void Writer::beginObject()
{
    // The object is itself a value, so as a later element of an array it needs a comma before its
    // brace.
    separate();
    m_bytes.append('{');
    m_first = true;
#ifndef QT_NO_DEBUG
    // One entry for each open object, so that a nested object's keys are not compared with those
    // around it. The new entry is a null view, which means no key yet.
    m_lastKeys.emplace_back();
#endif
}

void Writer::endObject()
{
    m_bytes.append('}');
    // The closed object counts as a finished item. After an empty one the flag would still be set,
    // and the next item would lack its comma.
    m_first = false;
#ifndef QT_NO_DEBUG
    m_lastKeys.pop_back();
#endif
}

void Writer::beginArray()
{
    separate();
    m_bytes.append('[');
    m_first = true;
}

void Writer::endArray()
{
    m_bytes.append(']');
    // As for objects: needed above all after an empty array, where no element has cleared the
    // flag.
    m_first = false;
}

void Writer::key(QLatin1StringView key)
{
#ifndef QT_NO_DEBUG
    // The order is strict, so a repeated key fails too. CompactListReader refuses members out of
    // order, and a list written that way would lose the fast reading. Debug builds keep a view of
    // the key, not a copy, so its characters must live until the next key of the same object.
    Q_ASSERT_X(!m_lastKeys.empty() && (m_lastKeys.back().isNull() || m_lastKeys.back() < key), "Json::Writer::key",
               "members must come in ascending key order");
    m_lastKeys.back() = key;
#endif
    // 60 characters are the most that fit: with a comma, two quotes and a colon they fill the
    // 64-byte buffer exactly. Control characters, quotes, backslashes and characters beyond ASCII
    // need the slower way through escaped().
    const bool plain = key.size() <= 60 && std::all_of(key.begin(), key.end(), [](char c) {
                           return uchar(c) >= 0x20 && uchar(c) < 0x80 && c != '"' && c != '\\';
                       });
    if (plain) {
        // The separator, the quoted name and the colon in one append.
        char buffer[64];
        qsizetype length = 0;
        if (!m_first)
            buffer[length++] = ',';
        buffer[length++] = '"';
        std::memcpy(buffer + length, key.data(), size_t(key.size()));
        length += key.size();
        buffer[length++] = '"';
        buffer[length++] = ':';
        m_bytes.append(buffer, length);
    } else {
        separate();
        m_bytes.append('"');
        escaped(QString(key));
        m_bytes.append("\":", 2);
    }
    // The value to come must not put a comma after the colon. Setting the flag here serves both
    // branches.
    m_first = true;
}

void Writer::nullValue()
{
    separate();
    m_bytes.append("null", 4);
}

void Writer::value(bool value)
{
    separate();
    if (value)
        m_bytes.append("true", 4);
    else
        m_bytes.append("false", 5);
}

void Writer::value(qint64 value)
{
    separate();
    // The longest value, -9223372036854775808, takes 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_bytes.append(buffer, result.ptr - buffer);
}

// A number that is not finite becomes null here, whereas number() throws for it. Use number() for
// members, where a silent null would later read as absent.
void Writer::value(double value)
{
    if (!std::isfinite(value)) {
        nullValue();
        return;
    }
    // 3.0 is written as 3, as Qt writes it. Larger whole doubles such as 1e300 go on to the
    // shortest form, which reads back as the same double. No comma is put before this point
    // because the integer overload puts it.
    if (writesAsInteger(value)) {
        this->value(qint64(value));
        return;
    }
    separate();
    m_bytes.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

void Writer::value(QStringView value)
{
    separate();
    m_bytes.append('"');
    escaped(value);
    m_bytes.append('"');
}

// The text holds only hexadecimal digits and dashes, so it goes between its quotes without a pass
// through escaped().
void Writer::uuid(QLatin1StringView key, const QUuid &id)
{
    this->key(key);
    separate();
    const std::array<char, 36> text = uuidText(id);
    m_bytes.append('"');
    m_bytes.append(text.data(), qsizetype(text.size()));
    m_bytes.append('"');
}

// Turns UTF-16 into the inside of a JSON string in UTF-8; the callers add the quotes. Plain ASCII
// runs are copied in bulk, then one character is handled by itself, and so on to the end.
void Writer::escaped(QStringView text)
{
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();
    while (src != end) {
        // A run of characters that stand as they are, copied at once.
        const char16_t *run = src;
        while (run != end && *run >= 0x20 && *run < 0x80 && *run != '"' && *run != '\\')
            ++run;
        if (run != src) {
            const qsizetype start = m_bytes.size();
            // The buffer grows once for the whole run, and the units are then narrowed in place.
            // Each is below 0x80, so no character is cut short.
            m_bytes.resize(start + (run - src));
            char *out = m_bytes.data() + start;
            while (src != run)
                *out++ = char(*src++);
            if (src == end)
                break;
        }
        const char16_t u = *src++;
        // Only a quote, a backslash or a control character below 0x20 gets here, since the run
        // above took the rest of ASCII.
        if (u < 0x80) {
            char escape[6] = {'\\', 0, 0, 0, 0, 0};
            qsizetype length = 2;
            switch (u) {
            case '"':
                escape[1] = '"';
                break;
            case '\\':
                escape[1] = '\\';
                break;
            case 0x8:
                escape[1] = 'b';
                break;
            case 0xc:
                escape[1] = 'f';
                break;
            case 0xa:
                escape[1] = 'n';
                break;
            case 0xd:
                escape[1] = 'r';
                break;
            case 0x9:
                escape[1] = 't';
                break;
            default:
                escape[1] = 'u';
                escape[2] = '0';
                escape[3] = '0';
                escape[4] = hexDigit(u >> 4);
                escape[5] = hexDigit(u & 0xf);
                length = 6;
            }
            m_bytes.append(escape, length);
        } else if (u < 0x800) {
            // Two UTF-8 bytes, with five bits and six bits: U+00E9 becomes c3 a9.
            const char bytes[2] = {char(0xc0 | (u >> 6)), char(0x80 | (u & 0x3f))};
            m_bytes.append(bytes, 2);
        } else if (!QChar::isSurrogate(u)) {
            // Three bytes, with four, six and six bits: U+20AC becomes e2 82 ac.
            const char bytes[3] = {char(0xe0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3f)), char(0x80 | (u & 0x3f))};
            m_bytes.append(bytes, 3);
        } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
            // A high and a low surrogate together name one character beyond U+FFFF, written in
            // four bytes: d83d de00 is U+1F600 and becomes f0 9f 98 80. The low one is consumed
            // here as well.
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            const char bytes[4] = {char(0xf0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3f)),
                                   char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
            m_bytes.append(bytes, 4);
        } else {
            const char escape[6] = {'\\', 'u', hexDigit(u >> 12), hexDigit((u >> 8) & 0xf), hexDigit((u >> 4) & 0xf),
                                    hexDigit(u & 0xf)};
            m_bytes.append(escape, 6);
        }
    }
}

void Writer::string(QLatin1StringView key, const QString &value)
{
    this->key(key);
    this->value(QStringView(value));
}

void Writer::boolean(QLatin1StringView key, bool value)
{
    this->key(key);
    this->value(value);
}

void Writer::integer(QLatin1StringView key, qint64 value)
{
    this->key(key);
    this->value(value);
}

void Writer::number(QLatin1StringView key, double value)
{
    // Checked before the key is written, so a throw does not leave a key without its value in the
    // output.
    if (!std::isfinite(value))
        throw EncodingError(QStringLiteral("Unable to encode %1 directly in JSON for key \"%2\"")
                                .arg(QString::number(value), QString(key)));
    this->key(key);
    this->value(value);
}

// The date is checked before anything is written. The seconds then follow the rules for numbers: a
// date on a full second is stored as an integer, another with its fraction.
void Writer::date(QLatin1StringView key, const QDateTime &date)
{
    if (!date.isValid())
        throw EncodingError(QStringLiteral("Invalid date for key \"%1\"").arg(QString(key)));
    number(key, encodeDate(date));
}

// beginArray() adds no comma because the key has just set m_first. An empty list is written as [].
void Writer::stringList(QLatin1StringView key, const QStringList &values)
{
    this->key(key);
    beginArray();
    for (const QString &value : values)
        this->value(QStringView(value));
    endArray();
}

void Writer::integerList(QLatin1StringView key, const QList<qint64> &values)
{
    this->key(key);
    beginArray();
    for (const qint64 value : values)
        this->value(value);
    endArray();
}

// ---- ObjectBuilder ----

void ObjectBuilder::string(QLatin1StringView key, const QString &value) { m_object.insert(key, value); }

void ObjectBuilder::boolean(QLatin1StringView key, bool value) { m_object.insert(key, value); }

void ObjectBuilder::integer(QLatin1StringView key, qint64 value) { m_object.insert(key, value); }

void ObjectBuilder::uuid(QLatin1StringView key, const QUuid &id) { m_object.insert(key, encodeUuid(id)); }

// Goes through putNumber for its check, so a number that is not finite throws here just as it does
// in Writer.
void ObjectBuilder::number(QLatin1StringView key, double value) { putNumber(m_object, QString(key), value); }

void ObjectBuilder::date(QLatin1StringView key, const QDateTime &date) { putDate(m_object, QString(key), date); }

void ObjectBuilder::stringList(QLatin1StringView key, const QStringList &values)
{
    m_object.insert(key, QJsonArray::fromStringList(values));
}

void ObjectBuilder::integerList(QLatin1StringView key, const QList<qint64> &values)
{
    QJsonArray array;
    for (const qint64 value : values)
        array.append(value);
    m_object.insert(key, array);
}

// ---- QJsonObject helpers ----

void putNumber(QJsonObject &object, const QString &key, double value)
{
    // Qt would store such a number and write it as null. The check comes before the insert, so on
    // a throw the object is unchanged.
    if (!std::isfinite(value))
        throw EncodingError(QStringLiteral("Unable to encode %1 directly in JSON for key \"%2\"")
                                .arg(QString::number(value), key));
    object.insert(key, value);
}

void putDate(QJsonObject &object, const QString &key, const QDateTime &date)
{
    // encodeDate would make some number of an invalid date as well, so it has to be caught here.
    if (!date.isValid())
        throw EncodingError(QStringLiteral("Invalid date for key \"%1\"").arg(key));
    putNumber(object, key, encodeDate(date));
}

// ---- The stored lists' compact form ----

namespace {

// Reads the compact JSON that `Writer` (and Qt's compact writer before it) stores: no spacing,
// members in strictly ascending key order, ASCII text. Anything else is left to Qt's parser,
// which decides; what is read here is what that parser would give.
class CompactListReader {
public:
    // Holds only pointers into the bytes, which must outlive the reader. There is one buffer more
    // than the deepest level, so that a depth from 1 to 32 can be used directly as an index.
    explicit CompactListReader(QByteArrayView bytes) : m_at(bytes.begin()), m_end(bytes.end()), m_lists(deepest + 1)
    {
    }

    // Each element is handed over as soon as it is read and let go before the next is read, so
    // a long list's records take the same few blocks in turn.
    bool elements(const std::function<void(const DocumentValue &, qsizetype)> &hand)
    {
        DocumentValue element;
        return eachElement([&](const char *start) {
            if (!readValue(element, 0))
                return false;
            hand(element, m_at - start);
            element = DocumentValue();
            return true;
        });
    }

    // The same for records: an object's members go into one buffer, emptied for each element.
    bool records(const std::function<void(const DocumentEntries *, qsizetype)> &hand)
    {
        DocumentEntries members;
        DocumentValue other;
        return eachElement([&](const char *start) {
            // An element that is no object is still read and checked, and is handed over as
            // nullptr so that the caller can tell and count it.
            if (m_at == m_end || *m_at != '{') {
                if (!readValue(other, 0))
                    return false;
                hand(nullptr, m_at - start);
                other = DocumentValue();
                return true;
            }
            members.clear();
            // A record is at depth 1, the same depth readValue would give it, so both ways of
            // reading accept the same nesting.
            if (!readMap(members, 1))
                return false;
            hand(&members, m_at - start);
            return true;
        });
    }

private:
    static constexpr int deepest = 32;

    // The list's brackets and commas around `readOne`, which reads one element; `start` is where
    // the list starts.
    template <typename ReadOne> bool eachElement(ReadOne &&readOne)
    {
        const char *start = m_at;
        if (!take('['))
            return false;
        // The empty list is settled first. After that each comma must be followed by an element,
        // so [1,] fails when the bracket is read as a value.
        if (!take(']')) {
            do {
                if (!readOne(start))
                    return false;
            } while (take(','));
            if (!take(']'))
                return false;
        }
        // Bytes after the closing bracket, even a line break, make the list unfit for this reader.
        return m_at == m_end;
    }

    // Moves on only when the character matches, so it serves both as a demand and as a test for an
    // optional character.
    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    bool literal(std::string_view word)
    {
        // The length is compared first, so that the view never reaches beyond the input.
        if (m_end - m_at < qsizetype(word.size()) || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // Into `out`'s own block when no one else holds it and it is large enough, else a new one.
    static void assignLatin1(QString &out, const char *text, qsizetype size)
    {
        if (!out.isDetached() || out.capacity() < size) {
            out = QString::fromLatin1(text, size);
            return;
        }
        // The capacity was checked above, so the text keeps its block. The bytes are ASCII and
        // become one unit each.
        out.resize(size);
        QChar *to = out.data();
        for (qsizetype i = 0; i < size; ++i)
            to[i] = QLatin1Char(text[i]);
    }

    // ASCII text with the simple escapes; a \u escape or a byte beyond ASCII goes to Qt.
    bool readText(QString &out)
    {
        if (!take('"'))
            return false;
        const char *start = m_at;
        while (m_at != m_end && *m_at != '"' && *m_at != '\\') {
            if (uchar(*m_at) < 0x20 || uchar(*m_at) >= 0x80)
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        // Most direct case: no escape came before the closing quote, so the bytes are taken as
        // they stand.
        if (*m_at == '"') {
            assignLatin1(out, start, m_at - start);
            ++m_at;
            return true;
        }
        // At the first backslash the characters so far are copied, and the rest is added one at a
        // time. An escaped quote is consumed together with its backslash, so it does not end the
        // loop.
        QByteArray text(start, m_at - start);
        while (m_at != m_end && *m_at != '"') {
            char c = *m_at++;
            if (uchar(c) < 0x20 || uchar(c) >= 0x80)
                return false;
            if (c == '\\') {
                if (m_at == m_end)
                    return false;
                switch (*m_at++) {
                case '"': c = '"'; break;
                case '\\': c = '\\'; break;
                case '/': c = '/'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                default: return false;
                }
            }
            text.append(c);
        }
        if (!take('"'))
            return false;
        out = QString::fromLatin1(text);
        return true;
    }

    // A key; the same keys come again in every record, in the same order, so their texts are
    // shared and the one after the last key found is tried first. `raw` is the key's bytes, or
    // empty for one with escapes; `known` its place in `m_keys`, or `noKey`.
    bool readKey(QString &out, std::string_view &raw, size_t &known)
    {
        known = noKey;
        if (m_at == m_end || *m_at != '"')
            return false;
        const char *start = m_at + 1;
        const char *close = std::find(start, m_end, '"');
        if (close == m_end)
            return false;
        raw = std::string_view(start, size_t(close - start));
        // With a backslash in it, the quote found may itself be an escaped one. m_at still stands
        // at the opening quote, so readText can read the key from its start, and the key is not
        // remembered.
        if (raw.find('\\') != std::string_view::npos) {
            raw = {};
            return readText(out);
        }
        const size_t count = m_keys.size();
        // After a first record with keys a, b and c, m_nextKey is 3. For the next record that
        // wraps round to 0 and finds a, then b and c follow at the first try. A record that leaves
        // a key out costs a few more comparisons.
        for (size_t n = 0, i = m_nextKey; n < count; ++n, ++i) {
            if (i >= count)
                i = 0;
            if (m_keys[i].raw == raw) {
                out = m_keys[i].text;
                m_at = close + 1;
                known = i;
                m_nextKey = i + 1;
                return true;
            }
        }
        // A key seen for the first time is read in full, which also refuses bytes beyond ASCII.
        // The remembered keys have passed this check and need only their bytes compared.
        if (!readText(out))
            return false;
        known = m_keys.size();
        m_nextKey = known + 1;
        m_keys.push_back(KnownKey{std::string(raw), out, {}, {}, {}});
        return true;
    }

    // A record's text or list that repeats the bytes of the same key's value in the record before
    // it (an option, a token, a list of days) is that value again: taken without reading or
    // building it anew. Such a value ends at its closing quote or bracket, so the same bytes are
    // the same value, already found valid.
    bool readMemberValue(DocumentValue &value, size_t known, int depth)
    {
        const char *start = m_at;
        // Numbers, literals and objects are read anew. A number has no closing mark, so a
        // remembered 12 would also match the start of 123.
        if (known == noKey || m_at == m_end || (*m_at != '"' && *m_at != '['))
            return readValue(value, depth);
        const std::string &last = m_keys[known].lastRaw;
        if (!last.empty() && size_t(m_end - m_at) >= last.size()
            && std::memcmp(m_at, last.data(), last.size()) == 0) {
            value = m_keys[known].lastValue;
            m_at += last.size();
            return true;
        }
        KnownKey &key = m_keys[known];
        if (*m_at == '"') {
            // A text the record before did not keep (an identifier read into a number, say) is
            // held here alone once let go, and its block takes this record's text.
            key.lastValue = DocumentValue();
            if (!readText(key.lastText))
                return false;
            value = DocumentValue(key.lastText);
        } else if (DocumentList *list = key.lastValue.soleList()) {
            // The same for a list the record before did not keep (its elements taken out).
            list->clear();
            if (!readList(*list, depth + 1))
                return false;
            value = key.lastValue;
        } else if (!readValue(value, depth)) {
            return false;
        }
        key.lastRaw.assign(start, m_at);
        key.lastValue = value;
        return true;
    }

    // As Qt reads numbers: one without a fraction or exponent that fits in 64 bits is an integer.
    bool readNumber(DocumentValue &value)
    {
        const char *start = m_at;
        // The sign is optional, so the result is not looked at. `digits` then tells whether any
        // digit follows.
        take('-');
        const char *digits = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        // The grammar is checked by hand because from_chars is looser: it would take 007, which
        // JSON forbids. A lone 0 is fine. A character that starts no value also ends here, with no
        // digits found.
        if (m_at == digits || (*digits == '0' && m_at - digits > 1))
            return false;
        bool integral = true;
        if (take('.')) {
            integral = false;
            const char *fraction = m_at;
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            if (m_at == fraction)
                return false;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            integral = false;
            ++m_at;
            if (!take('+'))
                take('-');
            const char *exponent = m_at;
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            if (m_at == exponent)
                return false;
        }
        // Negative zero and other edges are Qt's to read.
        if (*start == '-' && m_at - start == 2 && start[1] == '0')
            return false;
        if (integral) {
            qint64 n = 0;
            const auto [end, error] = std::from_chars(start, m_at, n);
            if (error == std::errc() && end == m_at) {
                value = DocumentValue(n);
                return true;
            }
            // An integer too large for 64 bits, such as 9223372036854775808, is read as a double
            // below; any other error ends the reading.
            if (error != std::errc::result_out_of_range)
                return false;
        }
        double d = 0;
        const auto [end, error] = std::from_chars(start, m_at, d);
        // A number beyond the range of double fails here too and is left to the caller's fallback.
        if (error != std::errc() || end != m_at || !std::isfinite(d))
            return false;
        value = DocumentValue(d);
        return true;
    }

    // `depth` is that of the container around the value, and a list or map inside is read one
    // deeper. Through this the readers call each other, and the limit in readList and readMap
    // bounds how far the recursion goes.
    bool readValue(DocumentValue &value, int depth)
    {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '"': {
            QString text;
            if (!readText(text))
                return false;
            value = DocumentValue(std::move(text));
            return true;
        }
        case '{': {
            DocumentMap map;
            if (!readMap(map, depth + 1))
                return false;
            value = DocumentValue(std::move(map));
            return true;
        }
        case '[': {
            DocumentList list;
            if (!readList(list, depth + 1))
                return false;
            value = DocumentValue(std::move(list));
            return true;
        }
        case 't':
            // The value is set before the word is checked. That does no harm, as a false result
            // ends the whole reading and the value is not handed over.
            value = DocumentValue(true);
            return literal("true");
        case 'f':
            value = DocumentValue(false);
            return literal("false");
        case 'n':
            value = DocumentValue(nullptr);
            return literal("null");
        default:
            return readNumber(value);
        }
    }

    // Elements gather in a buffer kept for each depth, so the list takes one block of its size.
    bool readList(DocumentList &list, int depth)
    {
        if (depth > deepest || !take('['))
            return false;
        // Leaves `list` as it came, so callers pass it empty; readMemberValue clears its reused
        // list for that reason.
        if (take(']'))
            return true;
        DocumentList &read = m_lists[size_t(depth)];
        read.clear();
        do {
            if (!readValue(read.emplace_back(), depth))
                return false;
        } while (take(','));
        if (!take(']'))
            return false;
        list.assign(std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
        read.clear();
        return true;
    }

    static DocumentValue &appendMember(DocumentMap &map, QString &&key)
    {
        // The keys arrive in ascending order, so the hint at the end is right and each insert is
        // cheap. An equal key would yield the existing entry, but readMap refuses it before it
        // gets here.
        return map.emplace_hint(map.end(), std::move(key), DocumentValue())->second;
    }
    static DocumentValue &appendMember(DocumentEntries &members, QString &&key)
    {
        return members.emplace_back(std::move(key), DocumentValue()).second;
    }
    static const QString &lastKey(const DocumentMap &map) { return std::prev(map.end())->first; }
    static const QString &lastKey(const DocumentEntries &members) { return members.back().first; }

    // Fills a map or flat entries, which must be empty on entry because the order check starts
    // from the first member. Strictly ascending keys also rule out duplicates.
    template <typename Members> bool readMap(Members &map, int depth)
    {
        if (depth > deepest || !take('{'))
            return false;
        if (take('}'))
            return true;
        std::string_view previous;
        do {
            QString key;
            std::string_view raw;
            size_t known = noKey;
            if (!readKey(key, raw, known) || !take(':'))
                return false;
            // ASCII keys: their bytes sort as their texts do.
            if (!map.empty() && !(!raw.empty() && !previous.empty() ? previous < raw : lastKey(map) < key))
                return false;
            previous = raw;
            // The reference holds while the value is read: maps nested in it are built separately,
            // so nothing is added to these members meanwhile.
            DocumentValue &value = appendMember(map, std::move(key));
            // Only a record's own members repeat from one record to the next.
            if (!(std::is_same_v<Members, DocumentEntries> ? readMemberValue(value, known, depth)
                                                           : readValue(value, depth)))
                return false;
        } while (take(','));
        return take('}');
    }

    const char *m_at;
    const char *m_end;
    struct KnownKey {
        // The key's bytes as they stand between the quotes, compared before any QString is made.
        std::string raw;
        QString text;
        // The bytes and value of this key's text or list in the record before.
        std::string lastRaw;
        DocumentValue lastValue;
        // Lets a text's block be used again for the next record, provided nobody else still holds
        // it.
        QString lastText;
    };
    // Marks a key with escapes, which has no place in m_keys and so no remembered value.
    static constexpr size_t noKey = size_t(-1);

    std::vector<KnownKey> m_keys;
    // Where the next search begins. It may equal the number of keys, and readKey then starts from
    // the first.
    size_t m_nextKey = 0;
    // One per depth, so a list's buffer stays put while the lists within it are read.
    std::vector<DocumentList> m_lists;
};

} // namespace

// False means that the bytes are not in the compact form, not that they are invalid JSON. `hand`
// may have been called before that shows.
bool readStoredList(QByteArrayView bytes, const std::function<void(const DocumentValue &, qsizetype)> &hand)
{
    return CompactListReader(bytes).elements(hand);
}

// The reader lives for this one call, so keys and values are remembered within a list but not from
// one list to the next.
bool readStoredRecords(QByteArrayView bytes, const std::function<void(const DocumentEntries *, qsizetype)> &hand)
{
    return CompactListReader(bytes).records(hand);
}

// Gathers copies of the elements, since each is let go after its call. On failure the part already
// gathered is dropped. An empty stored list gives an empty list, not nullopt.
std::optional<DocumentList> parseStoredList(QByteArrayView bytes)
{
    DocumentList out;
    if (!readStoredList(bytes, [&out](const DocumentValue &element, qsizetype) { out.push_back(element); }))
        return std::nullopt;
    return out;
}

} // namespace Json

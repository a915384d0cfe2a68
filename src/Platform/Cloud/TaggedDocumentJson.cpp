/*
 * Turns document fields into tagged JSON bytes and back, with a hand-written route and a Qt route
 * in both directions. Decoding tries the compact reader first and hands the whole input to Qt's
 * parser when that reader gives up, so the Qt route has the last word on what is valid. Encoding
 * writes straight into one buffer and must give the same bytes as the route through Qt's JSON
 * objects. The routes are therefore tied together: a change to a tag, a number rule or the order
 * of members has to be made in both. One form of the encoder also carries finished list and map
 * fragments from one call to the next.
 */
#include "Platform/Cloud/TaggedDocumentJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace TaggedDocumentJson {

namespace {

// Builds an object with a single member, named after the kind, and calls itself for the elements
// of lists and maps. An integer -42 becomes {"int":"-42"}, and a list holding it becomes
// {"list":[{"int":"-42"}]}.
QJsonValue encodeTagged(const DocumentValue &value)
{
    using Kind = DocumentValue::Kind;
    QJsonObject tagged;
    switch (value.kind()) {
    case Kind::Null:
    case Kind::ServerTimestamp: // resolved before anything is stored
        tagged.insert(QStringLiteral("null"), true);
        break;
    case Kind::Boolean:
        tagged.insert(QStringLiteral("bool"), *value.toBool());
        break;
    case Kind::Integer:
        // Written as text because a reader that keeps JSON numbers as doubles loses digits above
        // 2^53: 9007199254740993 would come back as 9007199254740992.
        tagged.insert(QStringLiteral("int"), QString::number(*value.toInteger()));
        break;
    case Kind::Double: {
        const double d = *value.toDouble();
        // JSON has no number for NaN or the infinities, and Qt would write null for them, so they
        // travel as text under the same tag.
        if (std::isnan(d))
            tagged.insert(QStringLiteral("double"), QStringLiteral("NaN"));
        else if (std::isinf(d))
            tagged.insert(QStringLiteral("double"), d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
        else
            tagged.insert(QStringLiteral("double"), d);
        break;
    }
    case Kind::Text:
        tagged.insert(QStringLiteral("text"), *value.toText());
        break;
    case Kind::Timestamp: {
        const DocumentTimestamp t = *value.toTimestamp();
        tagged.insert(QStringLiteral("timestamp"), QJsonObject{{QStringLiteral("seconds"), QString::number(t.seconds)},
                                                               {QStringLiteral("nanos"), t.nanoseconds}});
        break;
    }
    case Kind::List: {
        QJsonArray array;
        for (const DocumentValue &element : *value.list())
            array.append(encodeTagged(element));
        tagged.insert(QStringLiteral("list"), array);
        break;
    }
    case Kind::Map: {
        QJsonObject object;
        for (const auto &[key, element] : *value.map())
            object.insert(key, encodeTagged(element));
        tagged.insert(QStringLiteral("map"), object);
        break;
    }
    }
    return tagged;
}

// Refuses JSON numbers as well as text that is empty, malformed or outside 64 bits. QString's
// conversion also takes a leading plus sign and surrounding spaces, which readIntegerText does
// not, so such texts are settled here.
std::optional<qint64> parseInt64(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<DocumentValue> decodeTagged(const QJsonValue &json);

// Decodes the top level and nested maps alike. One member that cannot be decoded makes the whole
// map fail, so a caller gets no partly read document.
std::optional<DocumentMap> decodeTaggedMap(const QJsonObject &object)
{
    DocumentMap map;
    map.reserve(size_t(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<DocumentValue> value = decodeTagged(it.value());
        if (!value)
            return std::nullopt;
        // QJsonObject hands out its keys in ascending order, so the end of the map is the right
        // place to try first.
        map.emplace_hint(map.end(), it.key(), std::move(*value));
    }
    return map;
}

std::optional<DocumentValue> decodeTagged(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject tagged = json.toObject();
    // A value carries exactly one tag: {} and {"int":"1","text":"a"} are both refused, since
    // neither says clearly which kind is meant.
    if (tagged.size() != 1)
        return std::nullopt;
    const QString tag = tagged.begin().key();
    const QJsonValue v = tagged.begin().value();
    // What stands beside this tag is not looked at, so {"null":false} is a null here. The compact
    // reader insists on true and leaves other forms to this line.
    if (tag == QLatin1String("null"))
        return DocumentValue();
    if (tag == QLatin1String("bool")) {
        if (!v.isBool())
            return std::nullopt;
        return DocumentValue(v.toBool());
    }
    if (tag == QLatin1String("int")) {
        const std::optional<qint64> n = parseInt64(v);
        if (!n)
            return std::nullopt;
        return DocumentValue(*n);
    }
    if (tag == QLatin1String("double")) {
        if (v.isDouble())
            return DocumentValue(v.toDouble());
        // For anything but a string this yields an empty text, which matches none of the three
        // names and so ends in a refusal.
        const QString text = v.toString();
        if (text == QLatin1String("NaN"))
            return DocumentValue(std::numeric_limits<double>::quiet_NaN());
        if (text == QLatin1String("Infinity"))
            return DocumentValue(std::numeric_limits<double>::infinity());
        if (text == QLatin1String("-Infinity"))
            return DocumentValue(-std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (tag == QLatin1String("text")) {
        if (!v.isString())
            return std::nullopt;
        return DocumentValue(v.toString());
    }
    if (tag == QLatin1String("timestamp")) {
        // A value that is not an object becomes an empty one; its seconds are then undefined and
        // parseInt64 refuses them, so no separate check is needed. Extra members are ignored.
        const QJsonObject t = v.toObject();
        const std::optional<qint64> seconds = parseInt64(t.value(QStringLiteral("seconds")));
        const QJsonValue nanos = t.value(QStringLiteral("nanos"));
        // Nanoseconds run from 0 to 999999999. The range is checked on the double, before the
        // conversion to a 32-bit integer.
        if (!seconds || !nanos.isDouble() || nanos.toDouble() < 0 || nanos.toDouble() >= 1e9)
            return std::nullopt;
        return DocumentValue(DocumentTimestamp{*seconds, qint32(nanos.toInt())});
    }
    if (tag == QLatin1String("list")) {
        if (!v.isArray())
            return std::nullopt;
        DocumentList list;
        for (const QJsonValue &element : v.toArray()) {
            std::optional<DocumentValue> decoded = decodeTagged(element);
            if (!decoded)
                return std::nullopt;
            list.push_back(std::move(*decoded));
        }
        return DocumentValue(std::move(list));
    }
    if (tag == QLatin1String("map")) {
        if (!v.isObject())
            return std::nullopt;
        std::optional<DocumentMap> map = decodeTaggedMap(v.toObject());
        if (!map)
            return std::nullopt;
        return DocumentValue(std::move(*map));
    }
    // An unknown tag is a failure and not a null, so a value of an unknown kind is not silently
    // replaced.
    return std::nullopt;
}

// Reads the compact form straight into document values, and gives up (no value) at anything it
// cannot be sure Qt's parser reads the same way: the caller then asks Qt. Numbers follow what
// Qt 6.4 does with them: a double's value is read exactly and -0 reads as 0.
class CompactReader {
public:
    // The reader keeps pointers into the caller's bytes and copies none of them, so those bytes
    // must stay alive and unchanged while it works. It is a single forward pass: after a failure
    // the position is not restored and the reader is of no further use.
    explicit CompactReader(QByteArrayView json) : m_at(json.data()), m_end(json.data() + json.size()) {}

    std::optional<DocumentFields> fields()
    {
        DocumentMap map;
        if (!readMap(map, 0))
            return std::nullopt;
        // White space may follow the closing brace, but anything else there means the input is
        // more than one object and is left to Qt.
        skipSpace();
        if (m_at != m_end)
            return std::nullopt;
        return map;
    }

private:
    // Tagged levels; each is two JSON levels, well inside what Qt's parser accepts.
    static constexpr int kDeepest = 100;
    // Short texts (keys, enumeration values) repeat through a document and are shared.
    static constexpr qsizetype kLongestShared = 24;
    // The hash picks one slot and there is no probing, so a new text simply displaces the one that
    // was there.
    static constexpr size_t kSharedSlots = 128;

    // One remembered text. The bytes point into the input, so a repeat is recognised before any
    // conversion, and copies of the QString share its storage.
    struct Shared {
        const char *bytes = nullptr;
        qsizetype size = 0;
        QString text;
    };

    void skipSpace()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    // Skips white space, then consumes the character if it is there. On a mismatch the character
    // stays unread, which lets callers use this to test for an optional comma or closing bracket.
    bool take(char c)
    {
        skipSpace();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    // Does not look at what follows the word: in "truex" it accepts true, and the caller's demand
    // for a closing brace then fails on the x.
    bool literal(const char *word)
    {
        skipSpace();
        const size_t length = std::strlen(word);
        if (size_t(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
            return false;
        m_at += length;
        return true;
    }

    static bool isContinuation(uchar c) { return (c & 0xc0) == 0x80; }

    // Well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
    static bool isValidUtf8(const char *text, qsizetype size)
    {
        const auto *p = reinterpret_cast<const uchar *>(text);
        const uchar *const end = p + size;
        while (p != end) {
            const uchar c = *p++;
            if (c < 0x80)
                continue;
            // The lead byte decides how many bytes follow and which range the second one may have.
            // For example, e0 80 80 is overlong and fails because the second byte must be at least
            // a0; ed a0 80 would be the surrogate U+D800 and fails because it may be at most 9f.
            int more = 0;
            uchar low = 0x80;
            uchar high = 0xbf;
            // Two-byte forms start at c2, because c0 and c1 could only begin overlong forms of
            // ASCII.
            if (c >= 0xc2 && c <= 0xdf) {
                more = 1;
            } else if (c >= 0xe0 && c <= 0xef) {
                more = 2;
                if (c == 0xe0)
                    low = 0xa0;
                else if (c == 0xed)
                    high = 0x9f;
            } else if (c >= 0xf0 && c <= 0xf4) {
                more = 3;
                if (c == 0xf0)
                    low = 0x90;
                else if (c == 0xf4)
                    high = 0x8f;
            } else {
                return false;
            }
            // The length comes first, so that a text cut off after its lead byte is refused
            // without reading past its end.
            if (end - p < more || *p < low || *p > high)
                return false;
            // Starts at 1 because the second byte has just been checked against its narrower
            // range; the remaining ones need only be continuation bytes.
            for (int i = 1; i < more; ++i) {
                if (!isContinuation(p[i]))
                    return false;
            }
            p += more;
        }
        return true;
    }

    // Expects pure ASCII, which is why Latin-1 conversion gives the same text as UTF-8 would.
    // Strings over 24 bytes skip the table and are converted directly.
    QString sharedLatin1(const char *bytes, qsizetype size)
    {
        if (size > kLongestShared)
            return QString::fromLatin1(bytes, size);
        // The length seeds the hash. For "a" it is 1 * 31 + 97 = 128, which falls in slot 0, the
        // same slot as the empty string; the full comparison below keeps the two apart.
        size_t hash = size_t(size);
        for (qsizetype i = 0; i < size; ++i)
            hash = hash * 31 + uchar(bytes[i]);
        Shared &slot = m_shared[hash % kSharedSlots];
        // A null pointer marks a slot not used yet. Without that test an empty string would match
        // a fresh slot by its size of 0.
        if (slot.bytes && slot.size == size && std::memcmp(slot.bytes, bytes, size_t(size)) == 0)
            return slot.text;
        // Displacing a text does no harm to values already read, since each QString holds its own
        // reference to its data.
        slot.bytes = bytes;
        slot.size = size;
        slot.text = QString::fromLatin1(bytes, size);
        return slot.text;
    }

    // A string without escapes, as its bytes (tags and member names of the form).
    bool readPlainString(QByteArrayView &out)
    {
        if (!take('"'))
            return false;
        const char *start = m_at;
        while (m_at != m_end && *m_at != '"') {
            // An escape is legal JSON, but these strings are compared byte for byte with fixed
            // names, so a name written with one goes to Qt. Raw control characters are not allowed
            // in JSON strings.
            if (*m_at == '\\' || uchar(*m_at) < 0x20)
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        // A view into the input, not a copy. The bytes are not checked as UTF-8, because callers
        // accept nothing but known ASCII words or digits.
        out = QByteArrayView(start, m_at - start);
        ++m_at;
        return true;
    }

    // Finds the end of the string and learns on the way whether it is pure ASCII, which decides
    // between the shared table and a checked UTF-8 conversion. The first backslash hands the
    // string over to readEscapedString.
    bool readString(QString &out)
    {
        if (!take('"'))
            return false;
        const char *start = m_at;
        bool ascii = true;
        while (m_at != m_end && *m_at != '"') {
            const uchar c = uchar(*m_at);
            if (c == '\\')
                return readEscapedString(start, out);
            if (c < 0x20)
                return false;
            ascii = ascii && c < 0x80;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        const qsizetype size = m_at - start;
        ++m_at;
        if (ascii) {
            out = sharedLatin1(start, size);
            return true;
        }
        // QString replaces malformed bytes without reporting them, so the check has to come before
        // the conversion.
        if (!isValidUtf8(start, size))
            return false;
        out = QString::fromUtf8(start, size);
        return true;
    }

    // Builds the unit from the highest digit down: "00e9" gives 0, 0, 0xe and then 0xe9. The
    // length test up front covers all four reads.
    bool readHex4(char16_t &unit)
    {
        if (m_end - m_at < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_at++;
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= char16_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= char16_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= char16_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // From the string's first byte again, now that it holds an escape.
    bool readEscapedString(const char *start, QString &out)
    {
        m_at = start;
        out.clear();
        while (true) {
            // Text between escapes is converted in runs. Runs end at an ASCII quote or backslash,
            // which cannot occur inside a multi-byte character, so a well-formed character is not
            // split between two runs.
            const char *run = m_at;
            while (m_at != m_end && *m_at != '"' && *m_at != '\\') {
                if (uchar(*m_at) < 0x20)
                    return false;
                ++m_at;
            }
            if (m_at == m_end || !isValidUtf8(run, m_at - run))
                return false;
            out += QString::fromUtf8(run, m_at - run);
            // Steps over the character that ended the run: a quote finishes the string, and
            // otherwise it was a backslash and the escape's letter comes next.
            if (*m_at++ == '"')
                return true;
            if (m_at == m_end)
                return false;
            const char escape = *m_at++;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += QLatin1Char(escape);
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                char16_t unit = 0;
                if (!readHex4(unit))
                    return false;
                // A surrogate without its partner makes the reader give up. CompactWriter writes
                // lone surrogates as such escapes, so texts holding one are decoded by Qt.
                if (QChar::isLowSurrogate(unit))
                    return false;
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low = 0;
                    // Both bytes must be known to exist before they are looked at.
                    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                        return false;
                    m_at += 2;
                    if (!readHex4(low) || !QChar::isLowSurrogate(low))
                        return false;
                    out += QChar(unit);
                    out += QChar(low);
                } else {
                    out += QChar(unit);
                }
                break;
            }
            default:
                return false;
            }
        }
    }

    // A decimal text of at most 18 digits, which surely fits in 64 bits: "-5", "1700000000".
    bool readIntegerText(qint64 &out)
    {
        QByteArrayView text;
        if (!readPlainString(text) || text.isEmpty())
            return false;
        const bool negative = text.front() == '-';
        const QByteArrayView digits = negative ? text.sliced(1) : text;
        // Eighteen nines are still below the 64-bit maximum, 9223372036854775807, which has 19
        // digits, so the loop below needs no overflow test. Longer texts are not wrong, they are
        // decoded by Qt. A lone "-" leaves no digits and is refused.
        if (digits.isEmpty() || digits.size() > 18)
            return false;
        qint64 value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
            // For "-42" the value goes 0, 4, 42, and the sign is applied at the end.
            value = value * 10 + (c - '0');
        }
        out = negative ? -value : value;
        return true;
    }

    // A JSON number's text, checked against the grammar.
    bool numberToken(QByteArrayView &out, bool &integral)
    {
        skipSpace();
        const char *start = m_at;
        // Skips a run of digits and returns its length, so that the callers can insist on at least
        // one.
        auto digits = [this] {
            const char *from = m_at;
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at - from;
        };
        if (m_at != m_end && *m_at == '-')
            ++m_at;
        // A leading zero stands alone: from "01" the token is "0", and the caller then fails on
        // the 1 where it expects a comma or brace.
        if (m_at != m_end && *m_at == '0')
            ++m_at;
        else if (digits() == 0)
            return false;
        // Tells the caller whether the text had a fraction or an exponent; "1e3" counts as not
        // integral although its value is whole.
        integral = true;
        if (m_at != m_end && *m_at == '.') {
            ++m_at;
            integral = false;
            if (digits() == 0)
                return false;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            integral = false;
            if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (digits() == 0)
                return false;
        }
        out = QByteArrayView(start, m_at - start);
        return true;
    }

    bool readDouble(DocumentValue &value)
    {
        skipSpace();
        if (m_at != m_end && *m_at == '"') {
            QByteArrayView text;
            if (!readPlainString(text))
                return false;
            if (text == "NaN")
                value = std::numeric_limits<double>::quiet_NaN();
            else if (text == "Infinity")
                value = std::numeric_limits<double>::infinity();
            else if (text == "-Infinity")
                value = -std::numeric_limits<double>::infinity();
            else
                return false;
            return true;
        }
        QByteArrayView token;
        bool integral = false;
        if (!numberToken(token, integral))
            return false;
        double d = 0;
        // Independent of the locale. The whole token has to be used, and a number out of range
        // such as 1e999 reports an error and goes to Qt.
        const auto result = std::from_chars(token.begin(), token.end(), d);
        if (result.ec != std::errc() || result.ptr != token.end() || !std::isfinite(d))
            return false;
        // Qt reads a zero of either sign as the integer 0.
        value = d == 0 ? 0.0 : d;
        return true;
    }

    // Takes the two members in either order. A repeated or unknown member makes it give up, and
    // both must have been seen by the closing brace.
    bool readTimestamp(DocumentValue &value)
    {
        if (!take('{'))
            return false;
        std::optional<qint64> seconds;
        std::optional<qint32> nanos;
        do {
            QByteArrayView name;
            if (!readPlainString(name) || !take(':'))
                return false;
            if (name == "seconds" && !seconds) {
                qint64 n = 0;
                if (!readIntegerText(n))
                    return false;
                seconds = n;
            } else if (name == "nanos" && !nanos) {
                QByteArrayView token;
                bool integral = false;
                // At most nine digits keeps the value at 999999999 or below, so it fits 32 bits
                // and stays under one second. The sign is refused even for -0.
                if (!numberToken(token, integral) || !integral || token.front() == '-' || token.size() > 9)
                    return false;
                qint32 n = 0;
                for (const char c : token)
                    n = n * 10 + (c - '0');
                nanos = n;
            } else {
                return false;
            }
        } while (take(','));
        if (!take('}') || !seconds || !nanos)
            return false;
        value = DocumentTimestamp{*seconds, *nanos};
        return true;
    }

    bool readList(DocumentValue &value, int depth)
    {
        if (!take('['))
            return false;
        DocumentList list;
        // The empty list is handled apart, since the loop needs an element first and again after
        // each comma; "[{...},]" therefore fails.
        if (!take(']')) {
            do {
                DocumentValue element;
                if (!readTagged(element, depth + 1))
                    return false;
                list.push_back(std::move(element));
            } while (take(','));
            if (!take(']'))
                return false;
        }
        value = DocumentValue(std::move(list));
        return true;
    }

    // Also reads the top level, where depth is 0. The map is filled in place, so after a failure
    // it may hold some members and callers must drop it.
    bool readMap(DocumentMap &map, int depth)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            QString key;
            DocumentValue value;
            if (!readString(key) || !take(':') || !readTagged(value, depth + 1))
                return false;
            // An insertion that finds its key already present leaves the size as it was, and that
            // is how a duplicate is noticed.
            const size_t before = map.size();
            map.emplace_hint(map.end(), std::move(key), std::move(value));
            // Qt keeps one of two equal keys; which one is its business.
            if (map.size() == before)
                return false;
        } while (take(','));
        return take('}');
    }

    // Reads one tagged value. Top-level fields are at depth 1 and lists and maps pass their depth
    // on, so the limit bounds the recursion; deeper input is left to Qt. The value may be assigned
    // even when reading failed, so it means something only when the result is true.
    bool readTagged(DocumentValue &value, int depth)
    {
        if (depth > kDeepest || !take('{'))
            return false;
        QByteArrayView tag;
        if (!readPlainString(tag) || !take(':'))
            return false;
        bool read = false;
        if (tag == "text") {
            QString text;
            read = readString(text);
            value = DocumentValue(std::move(text));
        } else if (tag == "int") {
            qint64 n = 0;
            read = readIntegerText(n);
            value = n;
        } else if (tag == "double") {
            read = readDouble(value);
        } else if (tag == "bool") {
            read = true;
            if (literal("true"))
                value = true;
            else if (literal("false"))
                value = false;
            else
                read = false;
        } else if (tag == "null") {
            read = literal("true");
            value = DocumentValue();
        } else if (tag == "timestamp") {
            read = readTimestamp(value);
        } else if (tag == "list") {
            read = readList(value, depth);
        } else if (tag == "map") {
            DocumentMap map;
            read = readMap(map, depth);
            value = DocumentValue(std::move(map));
        }
        // Requiring the brace here enforces the single tag, because a second member would bring a
        // comma instead. Unknown tags arrive with read still false.
        return read && take('}');
    }

    const char *m_at;
    const char *const m_end;
    std::array<Shared, kSharedSlots> m_shared;
};

// Writes what Qt's compact JSON writer writes for the tagged form, byte for byte, straight into
// one buffer: keys in UTF-16 order (a document map's own order), texts as UTF-8 with Qt's
// escapes, whole doubles within 2^53 as integers, others in their shortest form.
class CompactWriter {
public:
    CompactWriter() { m_out.reserve(4096); }

    void fields(const DocumentFields &fields) { map(fields); }

    // The top level, with the lists and maps of the previous encoding taken as they were.
    void fields(const DocumentFields &fields, const std::map<QString, std::pair<DocumentValue, QByteArray>> &previous,
                std::map<QString, std::pair<DocumentValue, QByteArray>> &next)
    {
        // Writes the same bytes as the plain form, but copies a list or map from the previous call
        // when it is the same one. Both maps are keyed by field name, and previous is not changed.
        m_out.append('{');
        bool first = true;
        for (const auto &[key, value] : fields) {
            if (!first)
                m_out.append(',');
            first = false;
            string(key);
            m_out.append(':');
            const bool shared = value.list() || value.map();
            // Plain values are cheap to write and are encoded afresh each time; they get no entry
            // in the fragments.
            if (!shared) {
                tagged(value);
                continue;
            }
            const auto it = previous.find(key);
            // Comparing both accessors also catches a field that was a list and is now a map,
            // which must be encoded again.
            if (it != previous.end() && it->second.first.list() == value.list() &&
                it->second.first.map() == value.map()) {
                m_out.append(it->second.second);
                // Fragments still in use move on to next; those of removed or changed fields are
                // left behind, so the store does not grow with old entries.
                next.emplace_hint(next.end(), key, it->second);
                continue;
            }
            // An offset and not a pointer, because the buffer may move while the value is written.
            // The fragment begins after the key and colon and holds the complete tagged value.
            const qsizetype start = m_out.size();
            tagged(value);
            next.emplace_hint(next.end(), key, std::make_pair(value, m_out.mid(start)));
        }
        m_out.append('}');
    }

    // Moves the buffer out, so this comes last and once for a writer.
    QByteArray take() { return std::move(m_out); }

private:
    void raw(const char *text, qsizetype size) { m_out.append(text, size); }
    // The array's size includes the terminating zero, hence N - 1: "]}" has N = 3 and two bytes
    // are appended.
    template <size_t N>
    void literal(const char (&text)[N])
    {
        m_out.append(text, qsizetype(N - 1));
    }

    void integer(qint64 n)
    {
        // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot
        // run out of room and its error code needs no check.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, n);
        raw(digits, result.ptr - digits);
    }

    // Lower-case digits, as Qt writes them; upper case would break the byte-for-byte match.
    static char hexDigit(unsigned u) { return char(u < 10 ? '0' + u : 'a' + u - 10); }

    void escape(unsigned u)
    {
        const char text[6] = {'\\', 'u', hexDigit((u >> 12) & 0xf), hexDigit((u >> 8) & 0xf), hexDigit((u >> 4) & 0xf),
                              hexDigit(u & 0xf)};
        raw(text, 6);
    }

    void string(const QString &text)
    {
        const char16_t *at = reinterpret_cast<const char16_t *>(text.constData());
        const char16_t *const end = at + text.size();
        // Room for the worst case: three bytes for each unit, or a six-byte escape. The buffer
        // grows by doubling: growing it to the exact size copies it for every string.
        const qsizetype needed = m_out.size() + text.size() * 6 + 2;
        // Two letters reserve 14 bytes beyond the present size: six for each unit and two for the
        // quotes.
        if (needed > m_out.capacity())
            m_out.reserve(std::max(needed, 2 * m_out.capacity()));
        m_out.append('"');
        while (at != end) {
            // A run of plain ASCII at once.
            const char16_t *run = at;
            while (run != end && *run < 0x80 && *run >= 0x20 && *run != '"' && *run != '\\')
                ++run;
            if (run != at) {
                // The buffer is enlarged once for the run and filled directly. Narrowing loses
                // nothing, as these units are all below 0x80.
                const qsizetype start = m_out.size();
                m_out.resize(start + (run - at));
                char *out = m_out.data() + start;
                for (; at != run; ++at)
                    *out++ = char(*at);
                continue;
            }
            // Reached by a unit the run stopped at: a quote, a backslash, a control character or
            // something beyond ASCII.
            const char16_t u = *at++;
            if (u < 0x80) {
                switch (u) {
                case '"': literal("\\\""); break;
                case '\\': literal("\\\\"); break;
                case '\b': literal("\\b"); break;
                case '\f': literal("\\f"); break;
                case '\n': literal("\\n"); break;
                case '\r': literal("\\r"); break;
                case '\t': literal("\\t"); break;
                default: escape(u); break;
                }
            } else if (u < 0x800) {
                // For example, U+00E9 becomes c3 a9.
                const char bytes[2] = {char(0xc0 | (u >> 6)), char(0x80 | (u & 0x3f))};
                raw(bytes, 2);
            } else if (!QChar::isSurrogate(u)) {
                // For example, U+20AC becomes e2 82 ac.
                const char bytes[3] = {char(0xe0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3f)), char(0x80 | (u & 0x3f))};
                raw(bytes, 3);
            } else if (QChar::isHighSurrogate(u) && at != end && QChar::isLowSurrogate(*at)) {
                // Consumes the second half of the pair as well, so the loop does not meet it again
                // as a lone surrogate. U+1F600 becomes f0 9f 98 80.
                const char32_t c = QChar::surrogateToUcs4(u, *at++);
                const char bytes[4] = {char(0xf0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3f)),
                                       char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
                raw(bytes, 4);
            } else {
                // A lone surrogate has no UTF-8 form.
                escape(u);
            }
        }
        m_out.append('"');
    }

    void number(double d)
    {
        // As Qt's JSON values: a whole number that a double holds exactly stays an integer.
        constexpr double exact = 9007199254740992.0; // 2^53
        // 3.0 is written as 3, and -0.0 as 0, which matches the reader's treatment of zero. The
        // bound also keeps the conversion to 64 bits within range. Callers have already dealt with
        // NaN and the infinities.
        if (std::trunc(d) == d && std::fabs(d) <= exact) {
            integer(qint64(d));
            return;
        }
        m_out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
    }

    void map(const DocumentMap &map)
    {
        // Nothing is sorted here: the output has sorted keys because the map iterates in that
        // order.
        m_out.append('{');
        bool first = true;
        for (const auto &[key, value] : map) {
            if (!first)
                m_out.append(',');
            first = false;
            string(key);
            m_out.append(':');
            tagged(value);
        }
        m_out.append('}');
    }

    void tagged(const DocumentValue &value)
    {
        using Kind = DocumentValue::Kind;
        switch (value.kind()) {
        case Kind::Null:
        case Kind::ServerTimestamp: // resolved before anything is stored
            // Fixed pieces are written whole, braces and tag included, so any change to a tag's
            // spelling must also be made in encodeTagged and both decoders.
            literal("{\"null\":true}");
            return;
        case Kind::Boolean:
            if (*value.toBool())
                literal("{\"bool\":true}");
            else
                literal("{\"bool\":false}");
            return;
        case Kind::Integer:
            literal("{\"int\":\"");
            integer(*value.toInteger());
            literal("\"}");
            return;
        case Kind::Double: {
            const double d = *value.toDouble();
            if (std::isnan(d))
                literal("{\"double\":\"NaN\"}");
            else if (std::isinf(d))
                d > 0 ? literal("{\"double\":\"Infinity\"}") : literal("{\"double\":\"-Infinity\"}");
            else {
                literal("{\"double\":");
                number(d);
                m_out.append('}');
            }
            return;
        }
        case Kind::Text:
            literal("{\"text\":");
            string(*value.toText());
            m_out.append('}');
            return;
        case Kind::Timestamp: {
            const DocumentTimestamp t = *value.toTimestamp();
            // The nanoseconds go first because QJsonObject sorts its keys, and "nanos" comes
            // before "seconds".
            literal("{\"timestamp\":{\"nanos\":");
            integer(t.nanoseconds);
            literal(",\"seconds\":\"");
            integer(t.seconds);
            literal("\"}}");
            return;
        }
        case Kind::List: {
            literal("{\"list\":[");
            bool first = true;
            for (const DocumentValue &element : *value.list()) {
                if (!first)
                    m_out.append(',');
                first = false;
                tagged(element);
            }
            literal("]}");
            return;
        }
        case Kind::Map:
            literal("{\"map\":");
            map(*value.map());
            m_out.append('}');
            return;
        }
    }

    QByteArray m_out;
};
} // namespace

QByteArray encode(const DocumentFields &fields)
{
    CompactWriter writer;
    writer.fields(fields);
    return writer.take();
}

// For repeated encodings of a changing document: pass the same object each time. An empty one just
// means that everything is encoded, and the result does not depend on what was reused.
QByteArray encode(const DocumentFields &fields, EncodedFields &previous)
{
    CompactWriter writer;
    std::map<QString, std::pair<DocumentValue, QByteArray>> next;
    writer.fields(fields, previous.m_fragments, next);
    // Replaced after writing, since the writer reads the old fragments up to the last field.
    previous.m_fragments = std::move(next);
    return writer.take();
}

// Builds the full tree of JSON objects before writing it, which costs more memory than the compact
// writer but leaves escapes and numbers to Qt.
QByteArray encodeWithQt(const DocumentFields &fields)
{
    QJsonObject object;
    for (const auto &[key, value] : fields)
        object.insert(key, encodeTagged(value));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DocumentFields> decodeWithQt(QByteArrayView json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    // A valid document whose top level is an array is refused too, as fields need names.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return decodeTaggedMap(document.object());
}

// No value from the compact reader does not mean bad input: a 19-digit integer or a repeated key
// also ends up with Qt. Input that is really malformed is thus parsed twice before it is refused,
// and empty input yields no value.
std::optional<DocumentFields> decode(QByteArrayView json)
{
    if (std::optional<DocumentFields> fields = CompactReader(json).fields())
        return fields;
    return decodeWithQt(json);
}

} // namespace TaggedDocumentJson

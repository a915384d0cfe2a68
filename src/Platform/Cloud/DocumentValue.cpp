/*
 * Converts document values to and from JSON, date-times and readable text, and gives typed access
 * to the variant that holds them. Decoding recurses through two helpers that hand one pool of
 * short texts down the whole document. Encoding, comparing and describing choose by kind and
 * recurse into lists and maps. Lists and maps sit behind shared pointers, so copying a value
 * shares its contents instead of duplicating them.
 */
#include "Platform/Cloud/DocumentValue.h"

#include <QJsonArray>
#include <QTimeZone>
#include <cmath>
#include <ostream>

namespace {

constexpr qint32 nanosPerSecond = 1'000'000'000;

DocumentValue fromJsonValue(const QJsonValue &json, SharedDocumentTexts &texts);

DocumentMap fromJsonObject(const QJsonObject &object, SharedDocumentTexts &texts)
{
    DocumentMap map;
    map.reserve(size_t(object.size()));
    // The end is only a hint: keys arriving in ascending order are appended without moving
    // members, and any other order still gives a sorted map.
    for (auto it = object.begin(); it != object.end(); ++it)
        map.emplace_hint(map.end(), texts.shared(it.key()), fromJsonValue(it.value(), texts));
    return map;
}

DocumentValue fromJsonValue(const QJsonValue &json, SharedDocumentTexts &texts)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double: {
        // JSON has one number type, but the variant tells whether the number is held as an
        // integer. So 5 becomes an Integer and 5.5 a Double, and integers above 2^53 keep all
        // their digits.
        const QVariant variant = json.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return qint64(variant.toLongLong());
        return json.toDouble();
    }
    case QJsonValue::String:
        return texts.shared(json.toString());
    case QJsonValue::Array: {
        DocumentList list;
        const QJsonArray array = json.toArray();
        list.reserve(size_t(array.size()));
        for (const QJsonValue &element : array)
            list.push_back(fromJsonValue(element, texts));
        return list;
    }
    case QJsonValue::Object:
        return fromJsonObject(json.toObject(), texts);
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

} // namespace

QString SharedDocumentTexts::shared(QString &&text)
{
    // Long texts are seldom repeated names, so they pass through and do not push names out of the
    // slots.
    if (text.isEmpty() || text.size() > kLongest)
        return std::move(text);
    // Starts from the length and wraps harmlessly on overflow. For "ab": 2 * 31 + 97 = 159, then
    // 159 * 31 + 98 = 5027, and 5027 % 64 picks slot 35.
    size_t hash = size_t(text.size());
    for (const QChar c : std::as_const(text))
        hash = hash * 31 + c.unicode();
    QString &slot = m_slots[hash % kSlots];
    // The full comparison decides, so a hash collision costs only the sharing. Texts handed out
    // earlier keep their own reference and do not change when the slot is overwritten.
    if (slot != text)
        slot = std::move(text);
    return slot;
}

DocumentTimestamp DocumentTimestamp::fromDateTime(const QDateTime &moment)
{
    const qint64 ms = moment.toMSecsSinceEpoch();
    qint64 seconds = ms / 1000;
    qint64 rest = ms % 1000;
    // Division truncates toward zero, so a moment before 1970 leaves a negative rest, which must
    // be turned into a forward offset. For -1500 ms, -1 s and -500 ms become -2 s and 500 ms.
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    return {seconds, qint32(rest * 1'000'000)};
}

DocumentTimestamp DocumentTimestamp::fromSecondsSince1970(double seconds)
{
    // Converting NaN or infinity to an integer is undefined, so these give the zero timestamp.
    if (!std::isfinite(seconds))
        return {};
    // Rounding down, not toward zero, keeps the fraction non-negative: -1.25 gives -2 s and
    // 750,000,000 ns.
    const double whole = std::floor(seconds);
    qint32 nanos = qint32(std::llround((seconds - whole) * nanosPerSecond));
    qint64 secs = qint64(whole);
    // Rounding can fill the whole second: a fraction of 0.9999999999 rounds to 1,000,000,000 ns,
    // which must carry to stay within range.
    if (nanos >= nanosPerSecond) {
        nanos -= nanosPerSecond;
        secs += 1;
    }
    return {secs, nanos};
}

QDateTime DocumentTimestamp::toDateTime() const
{
    // Nanoseconds count forward even before 1970, so plain addition works: -2 s and 500,000,000 ns
    // give -1500 ms.
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1'000'000, QTimeZone::utc());
}

double DocumentTimestamp::secondsSince1970() const
{
    // Lossy for present-day moments: near 1.7 billion seconds, neighbouring doubles lie about 240
    // ns apart.
    return double(seconds) + double(nanoseconds) / nanosPerSecond;
}

// Made as a changeable list so that `soleList` may hand it out.
DocumentValue::DocumentValue(DocumentList value) : m_value(std::make_shared<DocumentList>(std::move(value)))
{
}

// Unlike the list, the map is created const, so casting its constness away to change it would be
// undefined.
DocumentValue::DocumentValue(DocumentMap value) : m_value(std::make_shared<const DocumentMap>(std::move(value)))
{
}

DocumentValue DocumentValue::serverTimestamp()
{
    DocumentValue v;
    v.m_value = ServerTime{};
    return v;
}

DocumentValue::Kind DocumentValue::kind() const
{
    // The cases follow the order of alternatives in m_value's declaration; adding or moving one
    // there means renumbering here. For example, qint64 stands third, so index 2 is Integer.
    switch (m_value.index()) {
    case 0:
        return Kind::Null;
    case 1:
        return Kind::Boolean;
    case 2:
        return Kind::Integer;
    case 3:
        return Kind::Double;
    case 4:
        return Kind::Text;
    case 5:
        return Kind::Timestamp;
    case 6:
        return Kind::List;
    case 7:
        return Kind::Map;
    default:
        return Kind::ServerTimestamp;
    }
}

std::optional<bool> DocumentValue::toBool() const
{
    if (const bool *v = std::get_if<bool>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<qint64> DocumentValue::toInteger() const
{
    // A double is never narrowed: 5.0 gives no value here.
    if (const qint64 *v = std::get_if<qint64>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> DocumentValue::toDouble() const
{
    if (const double *v = std::get_if<double>(&m_value))
        return *v;
    // Integers beyond 2^53 may be rounded by this conversion.
    if (const qint64 *v = std::get_if<qint64>(&m_value))
        return double(*v);
    return std::nullopt;
}

std::optional<QString> DocumentValue::toText() const
{
    if (const QString *v = std::get_if<QString>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<DocumentTimestamp> DocumentValue::toTimestamp() const
{
    if (const DocumentTimestamp *v = std::get_if<DocumentTimestamp>(&m_value))
        return *v;
    return std::nullopt;
}

const DocumentList *DocumentValue::list() const
{
    if (const auto *v = std::get_if<std::shared_ptr<const DocumentList>>(&m_value))
        return v->get();
    return nullptr;
}

DocumentList *DocumentValue::soleList()
{
    auto *v = std::get_if<std::shared_ptr<const DocumentList>>(&m_value);
    // A count of one means that no copy of this value shares the list. A value that was moved from
    // holds an empty pointer and gives null too.
    if (!v || !*v || v->use_count() != 1)
        return nullptr;
    // The cast is allowed because the constructor made the list itself non-const. A copy of the
    // value taken while the caller still writes through this pointer would see the changes.
    return const_cast<DocumentList *>(v->get());
}

const DocumentMap *DocumentValue::map() const
{
    if (const auto *v = std::get_if<std::shared_ptr<const DocumentMap>>(&m_value))
        return v->get();
    return nullptr;
}

QJsonValue DocumentValue::toJson() const
{
    switch (kind()) {
    case Kind::Null:
    case Kind::ServerTimestamp:
        return QJsonValue(QJsonValue::Null);
    case Kind::Boolean:
        return *toBool();
    case Kind::Integer:
        return *toInteger();
    case Kind::Double: {
        // JSON has no form for NaN or infinity.
        const double d = *toDouble();
        return std::isfinite(d) ? QJsonValue(d) : QJsonValue(QJsonValue::Null);
    }
    case Kind::Text:
        return *toText();
    case Kind::Timestamp:
        // The kind is lost here: fromJson reads this back as a plain number, not as a timestamp.
        return toTimestamp()->secondsSince1970();
    case Kind::List: {
        QJsonArray array;
        for (const DocumentValue &element : *list())
            array.append(element.toJson());
        return array;
    }
    case Kind::Map:
        return toJson(*map());
    }
    return QJsonValue(QJsonValue::Null);
}

DocumentValue DocumentValue::fromJson(const QJsonValue &json)
{
    // The pool lives for this one decoding; the decoded texts keep their shared blocks after it is
    // gone.
    SharedDocumentTexts texts;
    return fromJsonValue(json, texts);
}

QJsonObject DocumentValue::toJson(const DocumentMap &map)
{
    QJsonObject object;
    for (const auto &[key, value] : map)
        object.insert(key, value.toJson());
    return object;
}

DocumentMap DocumentValue::fromJson(const QJsonObject &object)
{
    SharedDocumentTexts texts;
    return fromJsonObject(object, texts);
}

bool operator==(const DocumentValue &a, const DocumentValue &b)
{
    // Integer 1 and double 1.0 are therefore unequal.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case DocumentValue::Kind::List:
        // Compares the contents; comparing the variants would only compare the shared pointers,
        // and equal lists built separately would differ.
        return *a.list() == *b.list();
    case DocumentValue::Kind::Map:
        return *a.map() == *b.map();
    default:
        return a.m_value == b.m_value;
    }
}

QString describe(const DocumentValue &value)
{
    using Kind = DocumentValue::Kind;
    switch (value.kind()) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::ServerTimestamp:
        return QStringLiteral("serverTimestamp");
    case Kind::Boolean:
        return *value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Integer:
        return QString::number(*value.toInteger());
    case Kind::Double:
        // Seventeen digits tell any two doubles apart, and the suffix separates the double 1
        // ("1d") from the integer 1.
        return QString::number(*value.toDouble(), 'g', 17) + QStringLiteral("d");
    case Kind::Text:
        return QLatin1Char('"') + *value.toText() + QLatin1Char('"');
    case Kind::Timestamp:
        // The nanoseconds are padded to nine digits so they read as a decimal fraction: 5 s and
        // 1000 ns give "timestamp(5.000001000)".
        return QStringLiteral("timestamp(%1.%2)")
            .arg(value.toTimestamp()->seconds)
            .arg(value.toTimestamp()->nanoseconds, 9, 10, QLatin1Char('0'));
    case Kind::List: {
        QStringList parts;
        for (const DocumentValue &element : *value.list())
            parts << describe(element);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::Map: {
        QStringList parts;
        for (const auto &[key, element] : *value.map())
            parts << key + QStringLiteral(": ") + describe(element);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return {};
}

void PrintTo(const DocumentValue &value, std::ostream *os)
{
    *os << describe(value).toStdString();
}

#include "Core/Models/JsonCoding.h"

#include <QTimeZone>
#include <QVariant>
#include <charconv>
#include <cmath>

namespace Json {

namespace {

bool isWholeInt64(double d)
{
    return std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18;
}

// A number written without a fraction is read exactly; one with a fraction must be whole.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double d = value.toDouble();
    if (!isWholeInt64(d))
        return std::nullopt;
    return qint64(d);
}

} // namespace

double encodeDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch() - referenceDateOffset * 1000) / 1000.0;
}

QDateTime decodeDate(double secondsSince2001)
{
    // Keeps the milliseconds since 1970 well inside 64 bits (about 285 million years either way).
    constexpr double limitSeconds = 9.0e15;
    if (!std::isfinite(secondsSince2001) || std::abs(secondsSince2001) > limitSeconds)
        return {};
    const double ms = std::round(secondsSince2001 * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms) + referenceDateOffset * 1000, QTimeZone::utc());
}

QDateTime distantPast() { return decodeDate(-63114076800.0); }

QString encodeUuid(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuid(const QString &text)
{
    // 8-4-4-4-12 hexadecimal digits, nothing around them.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

double encodeFloat(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double out = value;
    std::from_chars(buffer, result.ptr, out);
    return out;
}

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

QByteArray serialize(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray serialize(const QJsonArray &array) { return QJsonDocument(array).toJson(QJsonDocument::Compact); }

bool Reader::has(const QString &key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull();
}

QJsonValue Reader::required(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull())
        throw DecodingError(QStringLiteral("No value associated with key \"%1\"").arg(key));
    return *it;
}

void Reader::typeMismatch(const QString &key, const char *expected) const
{
    throw DecodingError(QStringLiteral("Expected to decode %1 for key \"%2\"").arg(QLatin1String(expected), key));
}

QString Reader::string(const QString &key) const
{
    const QJsonValue v = required(key);
    if (!v.isString())
        typeMismatch(key, "String");
    return v.toString();
}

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

void putNumber(QJsonObject &object, const QString &key, double value)
{
    if (!std::isfinite(value))
        throw EncodingError(QStringLiteral("Unable to encode %1 directly in JSON for key \"%2\"")
                                .arg(QString::number(value), key));
    object.insert(key, value);
}

void putDate(QJsonObject &object, const QString &key, const QDateTime &date)
{
    if (!date.isValid())
        throw EncodingError(QStringLiteral("Invalid date for key \"%1\"").arg(key));
    putNumber(object, key, encodeDate(date));
}

} // namespace Json

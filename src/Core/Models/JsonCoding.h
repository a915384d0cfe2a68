#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Core/Models/RawEnum.h"
#include <optional>
#include <stdexcept>

// The records' shared JSON conventions: dates as seconds since 1 January 2001 UTC,
// identifiers as upper-case canonical UUID text (read in either case), optional fields left
// out without a value and `null` read as no value.

struct DecodingError : std::runtime_error {
    explicit DecodingError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

struct EncodingError : std::runtime_error {
    explicit EncodingError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

namespace Json {

// Seconds between 1 January 1970 and 1 January 2001.
constexpr qint64 referenceDateOffset = 978307200;

double encodeDate(const QDateTime &date);
// An invalid QDateTime when the number is not finite or lies beyond what a date can hold.
QDateTime decodeDate(double secondsSince2001);
// The platform's distant past, as peers write it: 1 January 0001 00:00:00 UTC in the Julian
// calendar, -63,114,076,800 s from 2001.
QDateTime distantPast();

QString encodeUuid(const QUuid &id);
// Strict canonical text, 36 characters with hyphens, either case.
std::optional<QUuid> parseUuid(const QString &text);

// A 32-bit float as the double with the same shortest decimal form (0.8, not 0.800000011920929).
double encodeFloat(float value);

// Throws DecodingError when the bytes are not a JSON object or array.
QJsonObject parseObject(const QByteArray &bytes);
QJsonArray parseArray(const QByteArray &bytes);
QByteArray serialize(const QJsonObject &object);
QByteArray serialize(const QJsonArray &array);

// Keyed reading of one JSON object; every failure throws DecodingError naming the key.
class Reader {
public:
    explicit Reader(QJsonObject object) : m_object(std::move(object)) {}

    const QJsonObject &object() const { return m_object; }
    bool has(const QString &key) const;  // present and not null

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    bool boolean(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    double number(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    qint64 integer(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    QDateTime date(const QString &key) const;
    std::optional<QDateTime> optionalDate(const QString &key) const;
    QUuid uuid(const QString &key) const;
    std::optional<QUuid> optionalUuid(const QString &key) const;
    QStringList stringList(const QString &key) const;
    std::optional<QStringList> optionalStringList(const QString &key) const;
    QList<qint64> integerList(const QString &key) const;
    std::optional<QList<qint64>> optionalIntegerList(const QString &key) const;
    QJsonObject objectValue(const QString &key) const;
    QJsonArray array(const QString &key) const;

    template <typename Enum, typename FromRaw>
    Enum enumeration(const QString &key, FromRaw fromRaw) const
    {
        const QString raw = string(key);
        const std::optional<Enum> value = fromRaw(raw);
        if (!value)
            throw DecodingError(QStringLiteral("Cannot initialize from invalid raw value \"%1\" for key \"%2\"")
                                    .arg(raw, key));
        return *value;
    }

    template <typename Enum, typename FromRaw>
    std::optional<Enum> optionalEnumeration(const QString &key, FromRaw fromRaw) const
    {
        if (!has(key))
            return std::nullopt;
        return enumeration<Enum>(key, fromRaw);
    }

    template <typename Enum>
    Enum enumeration(const QString &key) const
    {
        return enumeration<Enum>(key, fromRawValue<Enum>);
    }

    template <typename Enum>
    std::optional<Enum> optionalEnumeration(const QString &key) const
    {
        return optionalEnumeration<Enum>(key, fromRawValue<Enum>);
    }

private:
    QJsonValue required(const QString &key) const;
    [[noreturn]] void typeMismatch(const QString &key, const char *expected) const;

    QJsonObject m_object;
};

// Writes finite numbers only; a NaN or infinity throws EncodingError naming the key.
void putNumber(QJsonObject &object, const QString &key, double value);
void putDate(QJsonObject &object, const QString &key, const QDateTime &date);

// Decodes a JSON array of records with T::fromJson; one bad element fails the whole list.
template <typename T>
QList<T> decodeList(const QJsonArray &array)
{
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject())
            throw DecodingError(QStringLiteral("Element %1 is not an object").arg(i));
        out.append(T::fromJson(array.at(i).toObject()));
    }
    return out;
}

template <typename T>
QList<T> decodeList(const QByteArray &bytes)
{
    return decodeList<T>(parseArray(bytes));
}

template <typename T>
QJsonArray encodeList(const QList<T> &items)
{
    QJsonArray out;
    for (const T &item : items)
        out.append(item.toJson());
    return out;
}

// Decodes without throwing; the error text goes to `error` when given.
template <typename T>
std::optional<QList<T>> tryDecodeList(const QByteArray &bytes, QString *error = nullptr)
{
    try {
        return decodeList<T>(bytes);
    } catch (const DecodingError &e) {
        if (error)
            *error = e.message();
        return std::nullopt;
    }
}

template <typename T>
std::optional<T> tryDecode(const QByteArray &bytes, QString *error = nullptr)
{
    try {
        return T::fromJson(parseObject(bytes));
    } catch (const DecodingError &e) {
        if (error)
            *error = e.message();
        return std::nullopt;
    }
}

} // namespace Json

#pragma once

#include <QByteArray>
#include <QByteArrayView>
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
#include "Platform/Cloud/DocumentValue.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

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

// The same moment told the same way (time spec, offset, zone); QDateTime's `==` compares the
// moments only.
bool identicalDates(const QDateTime &a, const QDateTime &b);
bool identicalDates(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b);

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

// The enumeration readers shared by `Reader` and `DocumentReader`.
template <typename Derived> class EnumerationReading {
public:
    template <typename Enum, typename FromRaw>
    Enum enumeration(const QString &key, FromRaw fromRaw) const
    {
        const QString raw = self().string(key);
        const std::optional<Enum> value = fromRaw(raw);
        if (!value)
            throw DecodingError(QStringLiteral("Cannot initialize from invalid raw value \"%1\" for key \"%2\"")
                                    .arg(raw, key));
        return *value;
    }

    template <typename Enum, typename FromRaw>
    std::optional<Enum> optionalEnumeration(const QString &key, FromRaw fromRaw) const
    {
        if (!self().has(key))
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
    const Derived &self() const { return static_cast<const Derived &>(*this); }
};

// Keyed reading of one JSON object; every failure throws DecodingError naming the key.
class Reader : public EnumerationReading<Reader> {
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

private:
    QJsonValue required(const QString &key) const;

    QJsonObject m_object;
};

// A record's members in ascending key order, as the stored compact form holds them: read into
// one buffer that serves every record of a list, with no map built for each.
using DocumentEntries = std::vector<std::pair<QString, DocumentValue>>;

// The same reading straight from a map of document values (or from members in ascending key
// order), as if the map were first turned into JSON (`DocumentValue::toJson`): integers and
// doubles are both numbers, and a whole double reads as an integer. The map must hold no
// timestamp and no non-finite double.
//
// Keys asked in ascending order (as the records ask them) are found by one walk through the
// map; a key asked out of order is looked up. With `accept`, every value of the map is checked
// as the walk passes it, read or not, and `finish` checks the rest and throws DecodingError
// when one was refused.
template <typename Members>
class BasicDocumentReader : public EnumerationReading<BasicDocumentReader<Members>> {
public:
    using Accept = bool (*)(const DocumentValue &value);

    explicit BasicDocumentReader(const Members &map, Accept accept = nullptr)
        : m_map(map), m_next(map.begin()), m_accept(accept)
    {
    }

    bool has(const QString &key) const;
    void finish() const;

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

private:
    // The value of the key when it is there and not null.
    const DocumentValue *present(const QString &key) const;
    const DocumentValue &required(const QString &key) const;
    void pass(typename Members::const_iterator entry) const;

    const Members &m_map;
    mutable typename Members::const_iterator m_next;
    Accept m_accept;
    mutable bool m_refused = false;
};

using DocumentReader = BasicDocumentReader<DocumentMap>;
using DocumentEntriesReader = BasicDocumentReader<DocumentEntries>;

extern template class BasicDocumentReader<DocumentMap>;
extern template class BasicDocumentReader<DocumentEntries>;

// Writes compact JSON straight to bytes, exactly as `serialize` writes the same values through
// QJsonObject and QJsonArray: members in ascending key order (the caller gives them so), a
// whole double within 2^53 as an integer, other doubles in their shortest form, non-ASCII text
// as UTF-8 and an unpaired surrogate as an escape.
//
// The member functions taking a key match `ObjectBuilder`'s, so one record encoder serves both.
class Writer {
public:
    QByteArray take() { return std::move(m_bytes); }
    void reserve(qsizetype size) { m_bytes.reserve(size); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Array elements, or the value after `key`.
    void key(QLatin1StringView key);
    void nullValue();
    void value(bool value);
    void value(qint64 value);
    void value(double value);  // non-finite: null, as Qt writes it
    void value(QStringView value);

    void string(QLatin1StringView key, const QString &value);
    void boolean(QLatin1StringView key, bool value);
    void integer(QLatin1StringView key, qint64 value);
    void uuid(QLatin1StringView key, const QUuid &id);
    // Finite numbers only; a NaN or infinity throws EncodingError naming the key.
    void number(QLatin1StringView key, double value);
    void date(QLatin1StringView key, const QDateTime &date);
    void stringList(QLatin1StringView key, const QStringList &values);
    void integerList(QLatin1StringView key, const QList<qint64> &values);

private:
    void separate();
    void escaped(QStringView text);

    QByteArray m_bytes;
    bool m_first = true;
#ifndef QT_NO_DEBUG
    std::vector<QLatin1StringView> m_lastKeys;
#endif
};

// The same members into a QJsonObject.
class ObjectBuilder {
public:
    QJsonObject take() { return std::move(m_object); }

    void string(QLatin1StringView key, const QString &value);
    void boolean(QLatin1StringView key, bool value);
    void integer(QLatin1StringView key, qint64 value);
    void uuid(QLatin1StringView key, const QUuid &id);
    void number(QLatin1StringView key, double value);
    void date(QLatin1StringView key, const QDateTime &date);
    void stringList(QLatin1StringView key, const QStringList &values);
    void integerList(QLatin1StringView key, const QList<qint64> &values);

private:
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

// The bytes of `serialize(encodeList(items))`, written directly by records that can
// (`T::writeJson`). Throws EncodingError as `toJson` does.
template <typename T>
QByteArray serializeList(const QList<T> &items)
{
    if constexpr (requires(const T &item, Writer &writer) { item.writeJson(writer); }) {
        Writer writer;
        writer.reserve(items.size() * 128 + 2);
        writer.beginArray();
        for (const T &item : items)
            item.writeJson(writer);
        writer.endArray();
        return writer.take();
    } else {
        return serialize(encodeList(items));
    }
}

// Decodes each document map of the list in turn with T::fromDocument and hands the record to
// `take`; an element that is not a map, or one of whose values `accept` refuses (checked in the
// same walk as the decoding), throws.
template <typename T, typename Take>
void decodeEach(const DocumentList &list, Take &&take, DocumentReader::Accept accept = nullptr)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const DocumentMap *map = list[i].map();
        if (!map)
            throw DecodingError(QStringLiteral("Element %1 is not an object").arg(i));
        const DocumentReader reader(*map, accept);
        T record = T::fromDocument(reader);
        reader.finish();
        take(std::move(record));
    }
}

// Decodes a list of document maps with T::fromDocument, as `decodeList` decodes the same list
// turned into JSON; one bad element fails the whole list.
template <typename T>
QList<T> decodeList(const DocumentList &list)
{
    QList<T> out;
    out.reserve(qsizetype(list.size()));
    decodeEach<T>(list, [&](T &&record) { out.append(std::move(record)); });
    return out;
}

// Reads a stored list in the compact form the program writes (no spacing, members in ascending
// key order, ASCII text), handing each element to `hand` as soon as it is read, with how many
// bytes are read up to its end; false (some elements perhaps handed over) for any other text,
// which Qt's parser reads. The values, turned into JSON, are what Qt's parser gives.
bool readStoredList(QByteArrayView bytes, const std::function<void(const DocumentValue &, qsizetype)> &hand);
// The same, the whole list at once.
std::optional<DocumentList> parseStoredList(QByteArrayView bytes);
// The same for a list of records: each element that is an object is handed over as its members
// in ascending key order (the same buffer each time, emptied before the next is read), any
// other element as null.
bool readStoredRecords(QByteArrayView bytes, const std::function<void(const DocumentEntries *, qsizetype)> &hand);

// Decodes without throwing; the error text goes to `error` when given. A list in the stored
// compact form is read straight into records, without building JSON objects first.
template <typename T>
std::optional<QList<T>> tryDecodeList(const QByteArray &bytes, QString *error = nullptr)
{
    try {
        if constexpr (requires(const DocumentEntriesReader &reader) { T::fromDocument(reader); }) {
            QList<T> out;
            const bool compact = readStoredRecords(bytes, [&](const DocumentEntries *members, qsizetype read) {
                // The first record's length tells about how many there are.
                if (out.isEmpty())
                    out.reserve(bytes.size() / read + 1);
                if (!members)
                    throw DecodingError(QStringLiteral("Element %1 is not an object").arg(out.size()));
                out.append(T::fromDocument(DocumentEntriesReader(*members)));
            });
            if (compact)
                return out;
        }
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

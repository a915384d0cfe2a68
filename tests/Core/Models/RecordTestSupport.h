#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cctype>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

namespace RecordTest {

// A copy of `base` with keys set; a value of QJsonValue::Undefined removes the key.
inline QJsonObject with(QJsonObject base, std::initializer_list<std::pair<const char *, QJsonValue>> changes)
{
    for (const auto &[key, value] : changes) {
        if (value.isUndefined())
            base.remove(QLatin1String(key));
        else
            base.insert(QLatin1String(key), value);
    }
    return base;
}

inline const QJsonValue removed{QJsonValue::Undefined};

inline QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A GoogleTest parameter name from a case's description.
inline std::string caseName(const char *description)
{
    std::string name = description;
    for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
}

} // namespace RecordTest

// Readable failure messages for the Qt values the record tests compare.
inline void PrintTo(const QJsonObject &object, std::ostream *os)
{
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QJsonValue &value, std::ostream *os)
{
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QDateTime &date, std::ostream *os)
{
    *os << date.toString(Qt::ISODateWithMs).toStdString();
}

/*
 * Typed reads sit on top of a key-value store, and two stores implement it. The typed getters
 * fetch a variant through the virtual `value()` and answer only when its kind fits, so they work
 * the same over both stores. The memory store is a locked hash with a counter and a failure switch
 * for `synchronize()`. The file store loads its hash once from JSON in the constructor, answers
 * reads from memory, and rewrites the whole file when a value is set or an existing one removed.
 * On disk a value is an object with its kind under "t" and its content under "v".
 */
#include "Platform/Runtime/Preferences.h"

#include "Platform/Runtime/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

std::optional<QByteArray> Preferences::data(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QStringList> Preferences::stringList(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // A generic list counts as a string list only when each item is a string: one number among the
    // items makes the whole read give nothing, while an empty list gives an empty string list.
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &item : v.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            out.append(item.toString());
        }
        return out;
    }
    return std::nullopt;
}

std::optional<double> Preferences::doubleValue(const QString &key) const
{
    const QVariant v = value(key);
    // A bool or a numeric string such as "1.5" is not converted: it gives no value.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toDouble();
    default:
        return std::nullopt;
    }
}

std::optional<bool> Preferences::boolValue(const QString &key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        // Zero is false and other numbers are true, so 0.5 and -1 both read as true.
        return v.toDouble() != 0.0;
    default:
        return std::nullopt;
    }
}

// An absent key gives an invalid variant, whose type matches none of the typed getters' cases, so
// they answer with no value.
QVariant MemoryPreferences::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

void MemoryPreferences::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
}

void MemoryPreferences::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_values.remove(key);
}

bool MemoryPreferences::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

// The call is counted before the outcome is chosen, so calls that are told to fail count too.
bool MemoryPreferences::synchronize()
{
    std::lock_guard lock(m_mutex);
    ++m_synchronizeCount;
    return !m_failSynchronize;
}

QStringList MemoryPreferences::keys() const
{
    std::lock_guard lock(m_mutex);
    return m_values.keys();
}

int MemoryPreferences::synchronizeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_synchronizeCount;
}

void MemoryPreferences::setFailSynchronize(bool fail)
{
    std::lock_guard lock(m_mutex);
    m_failSynchronize = fail;
}

namespace {

// Plain JSON cannot tell bytes from text, so the kind is stored beside the value. A kind name
// written here must keep its matching branch in `decodeValue`, or files already on disk read back
// differently.
QJsonValue encodeValue(const QVariant &v)
{
    QJsonObject o;
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        o["t"] = "data";
        // JSON strings hold text, not arbitrary bytes. The bytes 01 02 03 are stored as "AQID".
        o["v"] = QString::fromLatin1(v.toByteArray().toBase64());
        break;
    case QMetaType::QString:
        o["t"] = "string";
        o["v"] = v.toString();
        break;
    case QMetaType::Bool:
        o["t"] = "bool";
        o["v"] = v.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        o["t"] = "integer";
        // Decimal text keeps large integers exact, even for a JSON reader that holds numbers as
        // doubles and loses precision above 2^53.
        o["v"] = QString::number(v.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        o["t"] = "double";
        o["v"] = v.toDouble();
        break;
    case QMetaType::QStringList:
        o["t"] = "stringList";
        o["v"] = QJsonArray::fromStringList(v.toStringList());
        break;
    // Other kinds keep only what JSON can express, so they may come back as a different variant
    // type.
    default:
        o["t"] = "json";
        o["v"] = QJsonValue::fromVariant(v);
        break;
    }
    return o;
}

QVariant decodeValue(const QJsonValue &json)
{
    const QJsonObject o = json.toObject();
    const QString type = o.value("t").toString();
    const QJsonValue v = o.value("v");
    if (type == "data")
        return QByteArray::fromBase64(v.toString().toLatin1());
    if (type == "string")
        return v.toString();
    if (type == "bool")
        return v.toBool();
    // Integers come back as 64-bit whatever their width was: an int 5 is stored as "5" and returns
    // as a long long, which the number getters accept as well.
    if (type == "integer")
        return v.toString().toLongLong();
    if (type == "double")
        return v.toDouble();
    if (type == "stringList") {
        QStringList list;
        for (const QJsonValue &item : v.toArray())
            list.append(item.toString());
        return list;
    }
    // Reached for "json" and for unknown or missing kinds. A bare entry such as {"a": 5} has no
    // "v", so it converts to an invalid variant, which the constructor drops.
    return v.toVariant();
}

} // namespace

FilePreferences::FilePreferences(const QString &filePath) : m_path(filePath)
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Content that does not parse gives an empty object, so the store starts empty, just as with a
    // missing file.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // An entry without a value is no value: kept, it would come back as a null one.
        const QVariant value = decodeValue(it.value());
        if (value.isValid())
            m_values.insert(it.key(), value);
    }
}

// The caller must hold `m_mutex`. It is not recursive, so taking it again here would deadlock.
bool FilePreferences::writeLocked()
{
    QJsonObject root;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        root.insert(it.key(), encodeValue(it.value()));
    m_lastWriteOk = PrivateFiles::write(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented));
    return m_lastWriteOk;
}

QVariant FilePreferences::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

void FilePreferences::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    // The result is not passed on. After a failed write the value stays in memory, and the next
    // change or `synchronize()` writes it along with the rest.
    writeLocked();
}

void FilePreferences::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    // Removing an absent key writes nothing, so the file is not touched for it.
    if (m_values.remove(key))
        writeLocked();
}

bool FilePreferences::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

bool FilePreferences::synchronize()
{
    std::lock_guard lock(m_mutex);
    // Writes even when nothing changed since the last write, so the answer tells whether the file
    // can be written now.
    return writeLocked();
}

QString FilePreferences::filePath() const
{
    // Needs no lock, because the path is set only in the constructor.
    return m_path;
}

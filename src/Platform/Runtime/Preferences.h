#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <mutex>
#include <optional>

// The platform's user defaults: typed values by key. Reading a key that holds another kind
// of value gives no value. Thread-safe.
class Preferences {
public:
    virtual ~Preferences() = default;

    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual bool contains(const QString &key) const = 0;
    // Writes pending changes through to storage at once; false when that failed.
    virtual bool synchronize() = 0;

    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<bool> boolValue(const QString &key) const;
    // Absent or of another kind: false / 0.0, as the platform's defaults answer.
    bool boolForKey(const QString &key) const { return boolValue(key).value_or(false); }
    double doubleForKey(const QString &key) const { return doubleValue(key).value_or(0.0); }

    void setData(const QString &key, const QByteArray &value) { setValue(key, value); }
    void setString(const QString &key, const QString &value) { setValue(key, value); }
    void setStringList(const QString &key, const QStringList &value) { setValue(key, value); }
    void setDouble(const QString &key, double value) { setValue(key, value); }
    void setBool(const QString &key, bool value) { setValue(key, value); }
};

// In-memory preferences for tests; `failSynchronize` makes write-through report failure.
class MemoryPreferences final : public Preferences {
public:
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;
    bool synchronize() override;

    QStringList keys() const;
    int synchronizeCount() const;
    void setFailSynchronize(bool fail);

private:
    mutable std::mutex m_mutex;
    QHash<QString, QVariant> m_values;
    int m_synchronizeCount = 0;
    bool m_failSynchronize = false;
};

// Preferences kept in one JSON file that records each value's kind; every change is written
// through at once, atomically. A file that cannot be read starts empty and is left alone
// until the first change.
class FilePreferences final : public Preferences {
public:
    explicit FilePreferences(const QString &filePath);

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;
    bool synchronize() override;

    QString filePath() const;

private:
    bool writeLocked();

    mutable std::mutex m_mutex;
    QString m_path;
    QHash<QString, QVariant> m_values;
    bool m_lastWriteOk = true;
};

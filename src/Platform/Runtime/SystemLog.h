#pragma once

#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

// The system's log (the unified log on the original platform; syslog here).
class SystemLog {
public:
    enum class Type { Default, Info, Debug, Error, Fault };

    struct Record {
        QString subsystem;
        QString category;
        Type type;
        QString text;
    };

    virtual ~SystemLog() = default;
    virtual void write(const QString &subsystem, const QString &category, Type type, const QString &text) = 0;

    // The process's system log; tests may swap in a recording one.
    static SystemLog &shared();
    static void setShared(SystemLog *log);
};

class SyslogSystemLog final : public SystemLog {
public:
    void write(const QString &subsystem, const QString &category, Type type, const QString &text) override;
};

// Keeps what was written, for tests.
class RecordingSystemLog final : public SystemLog {
public:
    void write(const QString &subsystem, const QString &category, Type type, const QString &text) override;
    std::vector<Record> records() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

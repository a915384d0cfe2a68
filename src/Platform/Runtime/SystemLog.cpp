/*
 * Sends log records to one process-wide sink. Callers write through the reference from shared(),
 * which is the log installed with setShared() or, without one, a syslog-backed default built on
 * first use. The syslog sink turns the record's type into a priority, while the recording sink
 * appends to a list under a mutex and hands out copies of it.
 */
#include "Platform/Runtime/SystemLog.h"

#include <atomic>
#include <syslog.h>

namespace {
std::atomic<SystemLog *> sharedOverride{nullptr};
}

SystemLog &SystemLog::shared()
{
    if (SystemLog *log = sharedOverride.load())
        return *log;
    static SyslogSystemLog syslogLog;
    return syslogLog;
}

// The pointer is stored without taking ownership, so the log must outlive its use through
// shared(); null brings back the syslog default.
void SystemLog::setShared(SystemLog *log) { sharedOverride.store(log); }

void SyslogSystemLog::write(const QString &subsystem, const QString &category, Type type, const QString &text)
{
    int priority = LOG_NOTICE;
    switch (type) {
    case Type::Default:
        priority = LOG_NOTICE;
        break;
    case Type::Info:
        priority = LOG_INFO;
        break;
    case Type::Debug:
        priority = LOG_DEBUG;
        break;
    case Type::Error:
        priority = LOG_ERR;
        break;
    case Type::Fault:
        priority = LOG_CRIT;
        break;
    }
    // The finished line is later passed as an argument to a fixed "%s" format, so a percent sign
    // in the text is printed, not read as a conversion.
    const QByteArray line = (QStringLiteral("[") + subsystem + QStringLiteral(":") + category + QStringLiteral("] ") + text).toUtf8();
    // Never through stdout or stderr: these lines must not reach the log capture.
    ::syslog(LOG_USER | priority, "%s", line.constData());
}

void RecordingSystemLog::write(const QString &subsystem, const QString &category, Type type, const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back({subsystem, category, type, text});
}

std::vector<SystemLog::Record> RecordingSystemLog::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

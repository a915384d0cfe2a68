/*
 * Formats a service's message with its call site and sends it to the shared system log. The level
 * functions choose just the log type and pass the rest to `write`; the caller names the function,
 * while file and line come from the location.
 */
#include "Core/Services/ServiceLog.h"

#include "Platform/SystemLog.h"

#include <QFileInfo>

namespace {

void write(SystemLog::Type type, const QString &message, const QString &function, const std::source_location &location)
{
    const QString fileName = QFileInfo(QString::fromUtf8(location.file_name())).fileName();
    // The last `arg` fills %3 and %4 in one pass, so a "%4" within the function name isn't
    // replaced by the message.
    SystemLog::shared().write(
        QStringLiteral("com.jqv.dorv"), QStringLiteral("app"), type,
        QStringLiteral("[%1:%2] %3 - %4").arg(fileName).arg(location.line()).arg(function, message));
}

} // namespace

namespace ServiceLog {

void info(const QString &message, const QString &function, std::source_location location)
{
    write(SystemLog::Type::Info, message, function, location);
}

void debug(const QString &message, const QString &function, std::source_location location)
{
    write(SystemLog::Type::Debug, message, function, location);
}

void warning(const QString &message, const QString &function, std::source_location location)
{
    write(SystemLog::Type::Default, message, function, location);
}

void success(const QString &message, const QString &function, std::source_location location)
{
    write(SystemLog::Type::Info, message, function, location);
}

} // namespace ServiceLog

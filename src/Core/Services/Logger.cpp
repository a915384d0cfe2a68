/*
 * Turns a message and its call site into one text line and hands it to the shared system log.
 * Calls with a LogSite or with explicit site values end in the second or first `write` helper;
 * those with a named function first forward to the explicit overload of the same level. The first
 * helper is where `format` builds the text. The levels differ only in the log type they pass, and
 * no state is kept between calls.
 */
#include "Core/Services/Logger.h"

#include "Platform/Runtime/SystemLog.h"

namespace {

void write(SystemLog::Type type, const QString &message, const QString &file, const QString &function, int line)
{
    SystemLog::shared().write(QStringLiteral("com.jqv.dorv"), QStringLiteral("app"), type,
                              Logger::format(message, file, function, line));
}

// Unpacks the site into owned strings and an int, then joins the path of the explicit calls, so
// both kinds yield the same line layout.
void write(SystemLog::Type type, const QString &message, const LogSite &where)
{
    write(type, message, QString::fromUtf8(where.file_name()), QString::fromUtf8(where.function_name()),
          int(where.line()));
}

} // namespace

QString Logger::format(const QString &message, const QString &file, const QString &function, int line)
{
    // Section -1 is the text after the last "/": "src/a/Foo.cpp" gives "Foo.cpp", and a name
    // without a slash stays whole.
    const QString fileName = file.section(QLatin1Char('/'), -1);
    // Plain joining leaves a "%1" inside the message untouched.
    return QStringLiteral("[") + fileName + QLatin1Char(':') + QString::number(line) + QStringLiteral("] ") + function +
           QStringLiteral(" - ") + message;
}

void Logger::info(const QString &message, LogSite where)
{
    write(SystemLog::Type::Info, message, where);
}

void Logger::debug(const QString &message, LogSite where)
{
    write(SystemLog::Type::Debug, message, where);
}

void Logger::warning(const QString &message, LogSite where)
{
    write(SystemLog::Type::Default, message, where);
}

void Logger::success(const QString &message, LogSite where)
{
    // Success shares the Info type, so the log itself can't tell the two apart.
    write(SystemLog::Type::Info, message, where);
}

void Logger::info(const QString &message, const QString &file, const QString &function, int line)
{
    write(SystemLog::Type::Info, message, file, function, line);
}

void Logger::debug(const QString &message, const QString &file, const QString &function, int line)
{
    write(SystemLog::Type::Debug, message, file, function, line);
}

void Logger::warning(const QString &message, const QString &file, const QString &function, int line)
{
    write(SystemLog::Type::Default, message, file, function, line);
}

void Logger::success(const QString &message, const QString &file, const QString &function, int line)
{
    write(SystemLog::Type::Info, message, file, function, line);
}

void Logger::info(const QString &message, const QString &function, LogSite where)
{
    // Four arguments fit only the explicit overload, so this can't call itself.
    info(message, QString::fromUtf8(where.file_name()), function, int(where.line()));
}

void Logger::debug(const QString &message, const QString &function, LogSite where)
{
    debug(message, QString::fromUtf8(where.file_name()), function, int(where.line()));
}

void Logger::warning(const QString &message, const QString &function, LogSite where)
{
    warning(message, QString::fromUtf8(where.file_name()), function, int(where.line()));
}

void Logger::success(const QString &message, const QString &function, LogSite where)
{
    success(message, QString::fromUtf8(where.file_name()), function, int(where.line()));
}

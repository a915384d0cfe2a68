#pragma once

#include <QString>
#include <source_location>

// The services' structured log lines: "[File.cpp:line] function - message" to the system log
// (subsystem "com.jqv.dorv", category "app"), never to standard output. One function per level.
namespace ServiceLog {

void info(const QString &message, const QString &function,
          std::source_location location = std::source_location::current());
void debug(const QString &message, const QString &function,
           std::source_location location = std::source_location::current());
void warning(const QString &message, const QString &function,
             std::source_location location = std::source_location::current());
void success(const QString &message, const QString &function,
             std::source_location location = std::source_location::current());

} // namespace ServiceLog

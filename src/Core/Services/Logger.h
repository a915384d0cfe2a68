#pragma once

#include <QString>
#include <source_location>

// The structured logger: one line per call to the system log, never to standard output, so
// its lines stay out of the log capture. Callable from any thread; keeps nothing in memory.
class Logger {
public:
    Logger() = delete;

    static void info(const QString &message, std::source_location where = std::source_location::current());
    static void debug(const QString &message, std::source_location where = std::source_location::current());
    static void warning(const QString &message, std::source_location where = std::source_location::current());
    static void success(const QString &message, std::source_location where = std::source_location::current());

    // With the function named by the caller (as the system's own lines name it) and the file
    // and line taken from the call site.
    static void info(const QString &message, const QString &function,
                     std::source_location where = std::source_location::current());
    static void debug(const QString &message, const QString &function,
                      std::source_location where = std::source_location::current());
    static void warning(const QString &message, const QString &function,
                        std::source_location where = std::source_location::current());
    static void success(const QString &message, const QString &function,
                        std::source_location where = std::source_location::current());

    // With the call site given explicitly.
    static void info(const QString &message, const QString &file, const QString &function, int line);
    static void debug(const QString &message, const QString &file, const QString &function, int line);
    static void warning(const QString &message, const QString &file, const QString &function, int line);
    static void success(const QString &message, const QString &file, const QString &function, int line);

    // "[" + last path component of file + ":" + line + "] " + function + " - " + message
    static QString format(const QString &message, const QString &file, const QString &function, int line);
};

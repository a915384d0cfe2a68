#pragma once

#include <QString>
#include <source_location>
#include <version>

#if defined(__cpp_lib_source_location)
using LogSite = std::source_location;
#else
// The standard library offers no call-site type to this compiler (clang 14 with libstdc++):
// the same from the compiler's own builtins.
class LogSite {
public:
    static constexpr LogSite current(const char *file = __builtin_FILE(), const char *function = __builtin_FUNCTION(),
                                     unsigned line = __builtin_LINE()) noexcept
    {
        LogSite site;
        site.m_file = file;
        site.m_function = function;
        site.m_line = line;
        return site;
    }
    constexpr const char *file_name() const noexcept { return m_file; }
    constexpr const char *function_name() const noexcept { return m_function; }
    constexpr unsigned line() const noexcept { return m_line; }
    constexpr unsigned column() const noexcept { return 0; }

private:
    const char *m_file = "";
    const char *m_function = "";
    unsigned m_line = 0;
};
#endif

// The structured logger: one line per call to the system log, never to standard output, so
// its lines stay out of the log capture. Callable from any thread; keeps nothing in memory.
class Logger {
public:
    Logger() = delete;

    static void info(const QString &message, LogSite where = LogSite::current());
    static void debug(const QString &message, LogSite where = LogSite::current());
    static void warning(const QString &message, LogSite where = LogSite::current());
    static void success(const QString &message, LogSite where = LogSite::current());

    // With the function named by the caller (as the system's own lines name it) and the file
    // and line taken from the call site.
    static void info(const QString &message, const QString &function, LogSite where = LogSite::current());
    static void debug(const QString &message, const QString &function, LogSite where = LogSite::current());
    static void warning(const QString &message, const QString &function, LogSite where = LogSite::current());
    static void success(const QString &message, const QString &function, LogSite where = LogSite::current());

    // With the call site given explicitly.
    static void info(const QString &message, const QString &file, const QString &function, int line);
    static void debug(const QString &message, const QString &file, const QString &function, int line);
    static void warning(const QString &message, const QString &file, const QString &function, int line);
    static void success(const QString &message, const QString &file, const QString &function, int line);

    // "[" + last path component of file + ":" + line + "] " + function + " - " + message
    static QString format(const QString &message, const QString &file, const QString &function, int line);
};

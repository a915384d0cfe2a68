#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

// The system's log lines ("[Component] message") go to standard output, where the log
// capture picks them up.
void consoleLog(const QString &line);

// While one lives, consoleLog lines reach recorders only, not standard output: benchmarks keep
// console output out of the runs they time.
class ConsoleSilence {
public:
    ConsoleSilence();
    ~ConsoleSilence();
    ConsoleSilence(const ConsoleSilence &) = delete;
    ConsoleSilence &operator=(const ConsoleSilence &) = delete;
};

// Collects every consoleLog line while it lives, for tests; lines still reach standard output.
class ConsoleRecorder {
public:
    ConsoleRecorder();
    ~ConsoleRecorder();
    ConsoleRecorder(const ConsoleRecorder &) = delete;
    ConsoleRecorder &operator=(const ConsoleRecorder &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const;
    bool containsSubstring(const QString &text) const;
    void clear();

private:
    friend void consoleLog(const QString &line);
    void record(const QString &line);

    mutable std::mutex m_mutex;
    QStringList m_lines;
};

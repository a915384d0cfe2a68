#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

// The system's log lines ("[Component] message") go to standard output, where the log
// capture picks them up.
void consoleLog(const QString &line);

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

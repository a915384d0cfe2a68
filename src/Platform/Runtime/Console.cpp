/*
 * Sends each log line to standard output, unless a silence is in force, and then to the registered
 * recorders. Recorders add and remove themselves in a global list under one mutex, and each guards
 * its own lines with a second one.
 */
#include "Platform/Runtime/Console.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

std::mutex &recordersMutex()
{
    static std::mutex m;
    return m;
}

std::vector<ConsoleRecorder *> &recorders()
{
    static std::vector<ConsoleRecorder *> r;
    return r;
}

// A count rather than a flag, so overlapping silences work: output resumes when the last one ends.
std::atomic<int> silences{0};

} // namespace

void consoleLog(const QString &line)
{
    if (silences.load(std::memory_order_relaxed) == 0) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
    // Held while recording, so a recorder cannot be destroyed halfway through. Lock order is this
    // mutex first, then the recorder's own.
    std::lock_guard lock(recordersMutex());
    for (ConsoleRecorder *recorder : recorders())
        recorder->record(line);
}

ConsoleSilence::ConsoleSilence()
{
    ++silences;
}

ConsoleSilence::~ConsoleSilence()
{
    --silences;
}

ConsoleRecorder::ConsoleRecorder()
{
    std::lock_guard lock(recordersMutex());
    recorders().push_back(this);
}

ConsoleRecorder::~ConsoleRecorder()
{
    std::lock_guard lock(recordersMutex());
    std::erase(recorders(), this);
}

void ConsoleRecorder::record(const QString &line)
{
    std::lock_guard lock(m_mutex);
    m_lines.append(line);
}

QStringList ConsoleRecorder::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool ConsoleRecorder::contains(const QString &line) const { return lines().contains(line); }

bool ConsoleRecorder::containsSubstring(const QString &text) const
{
    // Searches a copy, so logging threads are not held up meanwhile.
    for (const QString &line : lines())
        if (line.contains(text))
            return true;
    return false;
}

void ConsoleRecorder::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

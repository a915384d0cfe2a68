#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimeZone>
#include <chrono>
#include <functional>

// A zone and an application many tests use.
inline const char *const berlin = "Europe/Berlin";
inline const QString chrome = QStringLiteral("com.google.Chrome");

// Writes bytes to path, making its folders; a failure is a test failure and returns false.
bool writeFile(const QString &path, const QByteArray &bytes);

// A mono 16-bit 48 kHz WAV file of a 440 Hz tone, `amplitude` of full scale, for players.
QByteArray toneWaveFile(double seconds, double amplitude, int channels = 1, double hz = 440);

// A temporary folder that every path a test touches must lie in.
class TestFolder {
public:
    TestFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const { return m_dir.filePath(relative); }
    // True when the path, resolved, lies inside this folder.
    bool contains(const QString &path) const;

private:
    QTemporaryDir m_dir;
};

// A moment given as local wall time in a named zone, for tests.
QDateTime localTime(const char *zone, int year, int month, int day, int hour, int minute, int second = 0);

// Checks the condition until it holds, for work that another process or thread finishes; the
// patience only keeps a broken run from hanging and is no measure of speed.
bool eventually(const std::function<bool()> &condition,
                std::chrono::milliseconds patience = std::chrono::minutes(2));

// Whether a started process has ended, within the time. QProcess::waitForFinished answers false
// for a process that already ended when an event loop run since has noticed its end.
bool hasEnded(QProcess &process, int milliseconds);

// The threads this process has now.
int threadCount();

// While one lives, what is allocated is left out of the leak check at exit: for caches of a
// library that live until the program ends. Does nothing without the leak checker.
class LeakCheckPause {
public:
    LeakCheckPause();
    ~LeakCheckPause();
    LeakCheckPause(const LeakCheckPause &) = delete;
    LeakCheckPause &operator=(const LeakCheckPause &) = delete;
};

/*
 * Gives the tests a temporary folder with a containment check, files and WAV tones to fill it, and
 * ways to wait for other threads and processes. Failures to make the folder or write a file are
 * added as gtest failures without ending the test, so the caller runs on unless it checks.
 */
#include "Support/TestSupport.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <numbers>
#include <thread>
#include <gtest/gtest.h>

TestFolder::TestFolder()
{
    if (!m_dir.isValid())
        ADD_FAILURE() << "cannot create a temporary folder";
}

// Compares cleaned path text, so a path that does not exist yet can be tested too. The folder is
// tried in its canonical form and as QTemporaryDir spells it, since the two differ when the
// temporary location is reached through a symlink. The added slash keeps a sibling out: /tmp/ab is
// not inside /tmp/a.
bool TestFolder::contains(const QString &path) const
{
    const QString root = QFileInfo(m_dir.path()).canonicalFilePath();
    QString resolved = QFileInfo(path).absoluteFilePath();
    resolved = QDir::cleanPath(resolved);
    return resolved == root || resolved.startsWith(root + QLatin1Char('/'))
           || resolved.startsWith(QDir::cleanPath(m_dir.path()) + QLatin1Char('/'));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size())
        return true;
    ADD_FAILURE() << "cannot write " << path.toStdString();
    return false;
}

QDateTime localTime(const char *zone, int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone(zone));
}

QByteArray toneWaveFile(double seconds, double amplitude, int channels, double hz)
{
    const int rate = 48000;
    const auto frames = qint32(rate * seconds);
    const quint32 dataBytes = quint32(frames) * quint32(channels) * 2;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // This size leaves out the first 8 bytes of the 44-byte header, hence 36. One second of mono
    // gives 48000 frames, 96000 data bytes and 96036 here.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(channels) << quint32(rate) << quint32(rate * 2 * channels)
        << quint16(2 * channels) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (qint32 i = 0; i < frames; ++i) {
        // The amplitude must not exceed 1, where the peak of 32767 just fits a qint16.
        const qint16 sample = qint16(std::lround(32767.0 * amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
        for (int channel = 0; channel < channels; ++channel)
            out << sample;
    }
    return bytes;
}

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds patience)
{
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    // The condition runs at least once, even with no patience, and the deadline is looked at only
    // between calls.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool hasEnded(QProcess &process, int milliseconds)
{
    // A process that failed to start is also NotRunning, and only its error tells it from one that
    // ended.
    if (process.state() == QProcess::NotRunning)
        return process.error() != QProcess::FailedToStart;
    return process.waitForFinished(milliseconds);
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The leak checker counts these calls per thread, so pauses may nest but must end on the thread
// that began them.
LeakCheckPause::LeakCheckPause()
{
    __lsan_disable();
}
LeakCheckPause::~LeakCheckPause()
{
    __lsan_enable();
}
#else
LeakCheckPause::LeakCheckPause() = default;
LeakCheckPause::~LeakCheckPause() = default;
#endif

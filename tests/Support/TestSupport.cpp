#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <thread>
#include <gtest/gtest.h>

TestFolder::TestFolder()
{
    if (!m_dir.isValid())
        ADD_FAILURE() << "cannot create a temporary folder";
}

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

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds patience)
{
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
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

/*
 * Reports changes in one folder through a file system watcher and, independently of that, finds a
 * video device by the name the kernel publishes for it.
 */
#include "Platform/Camera/DeviceFolderWatch.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>

DeviceFolderWatch::DeviceFolderWatch(const QString &folder, std::function<void()> changed)
    : m_watcher(std::make_unique<QFileSystemWatcher>())
{
    m_watcher->addPath(folder);
    // The watcher is sender and context at once, so the callback cannot run after it is destroyed.
    QObject::connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_watcher.get(),
                     [changed = std::move(changed)](const QString &) { changed(); });
}

DeviceFolderWatch::~DeviceFolderWatch() = default;

bool DeviceFolderWatch::isWatching() const
{
    // A folder that could not be added is missing from this list.
    return !m_watcher->directories().isEmpty();
}

bool videoDeviceLabelled(const QString &label, const QString &classFolder)
{
    const QDir folder(classFolder);
    for (const QString &device : folder.entryList({QStringLiteral("video*")}, QDir::Dirs | QDir::System)) {
        QFile name(folder.filePath(device) + QStringLiteral("/name"));
        // The kernel ends the name with a newline, which trimming removes before the comparison.
        if (name.open(QIODevice::ReadOnly) && QString::fromUtf8(name.readAll()).trimmed() == label)
            return true;
    }
    return false;
}

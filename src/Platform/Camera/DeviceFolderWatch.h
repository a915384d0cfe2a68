#pragma once

#include <QString>
#include <functional>
#include <memory>

class QFileSystemWatcher;

// Calls `changed` on the thread that made it whenever an entry of `folder` appears or goes
// (inotify on Linux): a device node of a module loaded meanwhile, for instance.
class DeviceFolderWatch {
public:
    DeviceFolderWatch(const QString &folder, std::function<void()> changed);
    ~DeviceFolderWatch();
    DeviceFolderWatch(const DeviceFolderWatch &) = delete;
    DeviceFolderWatch &operator=(const DeviceFolderWatch &) = delete;

    bool isWatching() const;

private:
    std::unique_ptr<QFileSystemWatcher> m_watcher;
};

// Whether a video4linux device labelled `label` exists, from the names the kernel lists in
// `classFolder` (one folder per device with a `name` file); no device is opened.
bool videoDeviceLabelled(const QString &label, const QString &classFolder = QStringLiteral("/sys/class/video4linux"));

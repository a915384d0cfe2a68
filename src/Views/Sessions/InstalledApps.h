#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <functional>
#include <optional>

class InstalledApplications;
class MainLoop;

// One installed application as the app pickers list it. `id` is fresh on every scan and only
// keys one scan's result; stored entries are matched by `bundleIdentifier` alone.
struct MacAppInfo {
    QUuid id;
    QString name;
    QString bundleIdentifier;
    // The icon's image address ("image://appicon/..."); none makes the row draw its fallback.
    std::optional<QString> icon;
};

// The bundles at the top of each folder, in the folders' order (a ".app" entry with a readable
// information list holding a string "CFBundleIdentifier"), then `entries` when given, sorted
// by name, case-insensitive and stable. Never fails; blocks on the file system, any thread.
QList<MacAppInfo> loadInstalledApps(const QStringList &folders, const InstalledApplications *entries = nullptr);
// With the program's application folders and, on Linux, its desktop entries.
QList<MacAppInfo> loadInstalledApps();

// Starts one scan and hands its result to `deliver` on the main thread.
using InstalledAppsLoader = std::function<void(std::function<void(QList<MacAppInfo>)> deliver)>;
// Runs `scan` on a worker thread and posts its result to `mainLoop`.
InstalledAppsLoader workerAppsLoader(MainLoop &mainLoop, std::function<QList<MacAppInfo>()> scan);
// The program's: loadInstalledApps() on a worker, delivered on the program's main loop.
InstalledAppsLoader defaultAppsLoader();

// The apps whose name contains `searchText` (case-insensitive), in order; all when it is empty.
QList<MacAppInfo> filterApps(const QList<MacAppInfo> &apps, const QString &searchText);

// What an app row binds to: {name, bundleIdentifier, icon ("" when none)}.
QVariantMap appRow(const MacAppInfo &app);

/*
 * Builds the list of installed apps that the pickers show, from bundle folders and optional
 * application entries, and sorts it by name. The scan blocks on the file system, so the loaders
 * run it on a pool thread and post the finished list to the main loop. Small helpers then filter
 * the list and turn an app into a row for QML.
 */
#include "Views/Sessions/InstalledApps.h"

#include "Platform/Desktop/ApplicationBundles.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"

#include <QCollator>
#include <QDir>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>

namespace {

// Encoding turns each slash into %2F, so "/Apps/A.app" travels as the single id "%2FApps%2FA.app",
// which AppIconProvider decodes again.
QString iconAddress(const QString &path)
{
    return QStringLiteral("image://appicon/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

void appendBundles(const QString &folder, QList<MacAppInfo> &apps)
{
    const std::optional<QStringList> entries = ApplicationBundles::contentsOfDirectory(folder);
    // An unreadable folder adds nothing and does not stop the scan of the others.
    if (!entries)
        return;
    for (const QString &entry : *entries) {
        if (!entry.endsWith(QLatin1StringView(".app"), Qt::CaseSensitive))
            continue;
        const QString bundlePath = folder + QLatin1Char('/') + entry;
        const std::optional<QVariantMap> info = ApplicationBundles::infoDictionary(bundlePath);
        if (!info)
            continue;
        const QVariant identifier = info->value(QStringLiteral("CFBundleIdentifier"));
        // The identifier is what stored entries are matched by, so a bundle without a string one
        // is left out.
        if (identifier.typeId() != QMetaType::QString)
            continue;
        QString name;
        const QVariant bundleName = info->value(QStringLiteral("CFBundleName"));
        const QVariant displayName = info->value(QStringLiteral("CFBundleDisplayName"));
        // A string CFBundleName wins over CFBundleDisplayName; with neither, "Notes.app" is listed
        // as "Notes".
        if (bundleName.typeId() == QMetaType::QString)
            name = bundleName.toString();
        else if (displayName.typeId() == QMetaType::QString)
            name = displayName.toString();
        else
            name = QString(entry).remove(QStringLiteral(".app"), Qt::CaseSensitive);
        apps.append({QUuid::createUuid(), name, identifier.toString(), iconAddress(bundlePath)});
    }
}

} // namespace

QList<MacAppInfo> loadInstalledApps(const QStringList &folders, const InstalledApplications *entries)
{
    QList<MacAppInfo> apps;
    // Nothing is merged: a bundle present in two folders gives two entries with the same
    // identifier.
    for (const QString &folder : folders)
        appendBundles(folder, apps);
    if (entries) {
        for (const InstalledApplication &entry : entries->installedApplications()) {
            std::optional<QString> icon;
            if (entry.iconPath)
                icon = iconAddress(*entry.iconPath);
            apps.append({QUuid::createUuid(), entry.name, entry.bundleIdentifier, icon});
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stability keeps the gathering order for equal names, so a folder's bundle stays ahead of an
    // application entry of the same name.
    std::stable_sort(apps.begin(), apps.end(), [&collator](const MacAppInfo &a, const MacAppInfo &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return apps;
}

QList<MacAppInfo> loadInstalledApps()
{
    const PlatformServices &platform = PlatformServices::defaults();
    const QStringList folders = platform.workspace ? platform.workspace->applicationFolders()
                                                   : ApplicationBundles::defaultFolders(QDir::homePath());
    return loadInstalledApps(folders, platform.installedApplications);
}

InstalledAppsLoader workerAppsLoader(MainLoop &mainLoop, std::function<QList<MacAppInfo>()> scan)
{
    return [&mainLoop, scan = std::move(scan)](std::function<void(QList<MacAppInfo>)> deliver) {
        // `scan` is copied so that the loader can be called again, while `deliver` is moved along
        // to its single use. `mainLoop` is held by reference and must outlive every scan still
        // running.
        QThreadPool::globalInstance()->start([&mainLoop, scan, deliver = std::move(deliver)]() mutable {
            QList<MacAppInfo> apps = scan();
            mainLoop.post([deliver = std::move(deliver), apps = std::move(apps)]() mutable { deliver(std::move(apps)); });
        });
    };
}

InstalledAppsLoader defaultAppsLoader()
{
    // The program's services are taken at the first scan, not when a sheet's model is made.
    return [](std::function<void(QList<MacAppInfo>)> deliver) {
        // The main loop is dereferenced unchecked, so it must be set before the first scan starts.
        workerAppsLoader(*PlatformServices::defaults().mainLoop, [] { return loadInstalledApps(); })(std::move(deliver));
    };
}

QList<MacAppInfo> filterApps(const QList<MacAppInfo> &apps, const QString &searchText)
{
    if (searchText.isEmpty())
        return apps;
    QList<MacAppInfo> filtered;
    for (const MacAppInfo &app : apps) {
        if (app.name.contains(searchText, Qt::CaseInsensitive))
            filtered.append(app);
    }
    return filtered;
}

QVariantMap appRow(const MacAppInfo &app)
{
    // A missing icon becomes an empty string, so the row always has all three keys.
    return {{QStringLiteral("name"), app.name},
            {QStringLiteral("bundleIdentifier"), app.bundleIdentifier},
            {QStringLiteral("icon"), app.icon.value_or(QString())}};
}

/*
 * Lists applications with a mark on those chosen for deep focus, and writes changes of that choice
 * back. load() hands a scan to a runner, by default a pool thread, and the result returns through
 * the main loop to replace the cached list. The choice itself is not cached: it is read through a
 * binding, by default onto the DorvScreenManager settings. A generation number and a shared alive
 * flag decide whether a result may still touch the model.
 */
#include "Views/DorvScreen/DeepFocusAppsSheetModel.h"

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Platform/Desktop/ApplicationBundles.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"

#include <QDir>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>

namespace {

// Encoding the slashes too keeps the path in one piece behind the provider's name:
// "/Applications/A B.app" becomes "%2FApplications%2FA%20B.app". The result is plain ASCII, so
// fromLatin1 loses nothing.
QString bundleIconAddress(const QString &path)
{
    return QStringLiteral("image://appicon/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

DeepFocusAppsSheetModel::Binding managerBinding()
{
    return {[] { return DorvScreenManager::shared().settings().smartPause.deepFocusAppBundleIds; },
            [](const QStringList &bundleIds) {
                // Setting takes the whole settings value, so the current one is copied and one
                // field changed; the other settings survive.
                DorvScreenSettings settings = DorvScreenManager::shared().settings();
                settings.smartPause.deepFocusAppBundleIds = bundleIds;
                DorvScreenManager::shared().setSettings(settings);
            }};
}

} // namespace

DeepFocusAppsSheetModel::DeepFocusAppsSheetModel(QObject *parent)
    : DeepFocusAppsSheetModel(
          managerBinding(),
          [] { return scanApps(defaultFolders(QDir::homePath()), PlatformServices::defaults().installedApplications); },
          [](Scan scan, std::function<void(QList<DeepFocusApp>)> deliver) {
              // Looked up on the calling thread, before the job starts. The job scans on the pool
              // and posts the list, so that deliver, which changes the model, runs on the main
              // loop.
              MainLoop *loop = PlatformServices::defaults().mainLoop;
              QThreadPool::globalInstance()->start([loop, scan = std::move(scan), deliver = std::move(deliver)] {
                  QList<DeepFocusApp> apps = scan();
                  loop->post([deliver, apps = std::move(apps)] { deliver(apps); });
              });
          },
          parent)
{
}

DeepFocusAppsSheetModel::DeepFocusAppsSheetModel(Binding bundleIds, Scan scan, Runner runner, QObject *parent)
    : QObject(parent), m_bundleIds(std::move(bundleIds)), m_scan(std::move(scan)), m_runner(std::move(runner))
{
}

// Lowers the flag that a pending delivery checks, so a scan that finishes later leaves the
// destroyed model alone.
DeepFocusAppsSheetModel::~DeepFocusAppsSheetModel()
{
    *m_alive = false;
}

QStringList DeepFocusAppsSheetModel::defaultFolders(const QString &homePath)
{
    return {QStringLiteral("/Applications"), homePath + QStringLiteral("/Applications")};
}

void DeepFocusAppsSheetModel::sortByName(QList<DeepFocusApp> &apps)
{
    // Compares code points after composing accents, so both spellings of "é" sort alike. Case
    // counts: "Zebra" (Z is 90) comes before "apple" (a is 97). Equal names keep the order in
    // which they were found.
    std::stable_sort(apps.begin(), apps.end(), [](const DeepFocusApp &a, const DeepFocusApp &b) {
        const QList<uint> left = a.name.normalized(QString::NormalizationForm_C).toUcs4();
        const QList<uint> right = b.name.normalized(QString::NormalizationForm_C).toUcs4();
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    });
}

// Runs on a pool thread by default, so it works from its arguments and touches no model state.
QList<DeepFocusApp> DeepFocusAppsSheetModel::scanApps(const QStringList &folders, const InstalledApplications *entries)
{
    QList<DeepFocusApp> apps;
    for (const QString &folder : folders) {
        // A folder whose contents cannot be had is skipped, and the others still count.
        const std::optional<QStringList> names = ApplicationBundles::contentsOfDirectory(folder);
        if (!names)
            continue;
        for (const QString &entry : *names) {
            if (!entry.endsWith(QLatin1String(".app"), Qt::CaseSensitive))
                continue;
            const QString path = folder + QLatin1Char('/') + entry;
            const std::optional<QVariantMap> info = ApplicationBundles::infoDictionary(path);
            if (!info)
                continue;
            // The identifier is what the selection stores, so a bundle whose entry is missing,
            // empty or not a string cannot be offered.
            const QVariant identifier = info->value(QStringLiteral("CFBundleIdentifier"));
            if (identifier.typeId() != QMetaType::QString || identifier.toString().isEmpty())
                continue;
            apps.append({QString(entry).remove(QStringLiteral(".app"), Qt::CaseSensitive), identifier.toString(),
                         bundleIconAddress(path)});
        }
    }
    // A null source adds nothing, leaving just the bundles found in the folders.
    if (entries) {
        for (const InstalledApplication &entry : entries->installedApplications()) {
            std::optional<QString> icon;
            if (entry.iconPath)
                icon = bundleIconAddress(*entry.iconPath);
            apps.append({entry.name, entry.bundleIdentifier, icon});
        }
    }
    sortByName(apps);
    return apps;
}

QVariantList DeepFocusAppsSheetModel::apps() const
{
    // Read once per call, so all rows are marked against the same selection.
    const QStringList selected = m_bundleIds.read ? m_bundleIds.read() : QStringList();
    QVariantList rows;
    for (const DeepFocusApp &app : m_apps) {
        rows.append(QVariantMap{{QStringLiteral("name"), app.name},
                                {QStringLiteral("bundleId"), app.bundleId},
                                {QStringLiteral("icon"), app.icon.value_or(QString())},
                                {QStringLiteral("selected"), selected.contains(app.bundleId)}});
    }
    return rows;
}

void DeepFocusAppsSheetModel::load()
{
    // Makes earlier scans stale: with two quick loads, the result numbered 1 is dropped because
    // m_generation is 2, and m_scanning stays true until the second arrives. The old rows remain
    // visible meanwhile.
    const quint64 generation = ++m_generation;
    m_scanning = true;
    emit appsChanged();
    m_runner(m_scan, [this, generation, alive = std::weak_ptr<bool>(m_alive)](QList<DeepFocusApp> apps) {
        // The flag is tested before m_generation, since reading a member of a destroyed model
        // would be invalid.
        const auto living = alive.lock();
        if (!living || !*living || generation != m_generation)
            return;
        m_apps = std::move(apps);
        m_scanning = false;
        emit appsChanged();
    });
}

bool DeepFocusAppsSheetModel::isSelected(const QString &bundleId) const
{
    return m_bundleIds.read && m_bundleIds.read().contains(bundleId);
}

void DeepFocusAppsSheetModel::setSelected(const QString &bundleId, bool selected)
{
    // Both halves are needed, because the change is a read, an edit and a write of the full list.
    if (!m_bundleIds.read || !m_bundleIds.write)
        return;
    QStringList ids = m_bundleIds.read();
    if (selected)
        ids.append(bundleId);
    else
        ids.removeAll(bundleId);
    m_bundleIds.write(ids);
    emit appsChanged();
}

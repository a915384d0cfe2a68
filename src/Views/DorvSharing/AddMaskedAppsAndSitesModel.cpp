/*
 * Backs the sheet for choosing masked apps and websites, combining a background scan of installed
 * apps with the manager's stored lists. load() sends the scan through the runner, and the
 * delivered list is accepted only if the model still exists and no newer load() has begun. Edits
 * go to the manager, whose signals come back as changed(), the one signal behind the changing
 * properties. The lists are built afresh on each read, so they carry no copy of the masked state.
 */
#include "Views/DorvSharing/AddMaskedAppsAndSitesModel.h"

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"

#include <QDir>
#include <QThreadPool>
#include <QVariantMap>

AddMaskedAppsAndSitesModel::AddMaskedAppsAndSitesModel(QObject *parent)
    : AddMaskedAppsAndSitesModel(
          &DorvSharingManager::shared(),
          [] {
              return DeepFocusAppsSheetModel::scanApps(DeepFocusAppsSheetModel::defaultFolders(QDir::homePath()),
                                                       PlatformServices::defaults().installedApplications);
          },
          [](DeepFocusAppsSheetModel::Scan scan, std::function<void(QList<DeepFocusApp>)> deliver) {
              MainLoop *loop = PlatformServices::defaults().mainLoop;
              // The scan runs on a pool thread and touches nothing of the model. The result is
              // posted to the main loop because the delivery changes members and emits a signal,
              // which belongs on the model's thread.
              QThreadPool::globalInstance()->start([loop, scan = std::move(scan), deliver = std::move(deliver)] {
                  QList<DeepFocusApp> apps = scan();
                  loop->post([deliver, apps = std::move(apps)] { deliver(apps); });
              });
          },
          parent)
{
}

AddMaskedAppsAndSitesModel::AddMaskedAppsAndSitesModel(DorvSharingManager *manager, DeepFocusAppsSheetModel::Scan scan,
                                                       DeepFocusAppsSheetModel::Runner runner, QObject *parent)
    : QObject(parent), m_manager(manager), m_scan(std::move(scan)), m_runner(std::move(runner))
{
    connect(m_manager, &DorvSharingManager::maskedAppsChanged, this, &AddMaskedAppsAndSitesModel::changed);
    connect(m_manager, &DorvSharingManager::maskedWebsitesChanged, this, &AddMaskedAppsAndSitesModel::changed);
}

// A delivery may still be waiting when the model goes; the cleared flag, or the expired weak
// pointer, makes it return before it touches a member.
AddMaskedAppsAndSitesModel::~AddMaskedAppsAndSitesModel()
{
    *m_alive = false;
}

std::optional<QString> AddMaskedAppsAndSitesModel::normalizedWebsite(const QString &entry)
{
    QString text = entry.trimmed();
    for (const QLatin1StringView scheme : {QLatin1StringView("https://"), QLatin1StringView("http://")}) {
        if (text.startsWith(scheme, Qt::CaseInsensitive)) {
            text.remove(0, scheme.size());
            break;
        }
    }
    if (text.startsWith(QStringLiteral("www."), Qt::CaseInsensitive))
        text.remove(0, 4);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QVariantList AddMaskedAppsAndSitesModel::apps() const
{
    // Collected once, so the masked test per installed app is a lookup and not another walk
    // through the list. A masked app that the scan did not find is missing from the result, though
    // maskedAppsLine() counts it.
    QSet<QString> masked;
    for (const MaskedApp &app : m_manager->maskedApps())
        masked.insert(app.bundleIdentifier);
    QVariantList list;
    for (const DeepFocusApp &app : m_installed) {
        if (!m_searchText.isEmpty() && !app.name.contains(m_searchText, Qt::CaseInsensitive))
            continue;
        list.append(QVariantMap{{QStringLiteral("name"), app.name},
                                {QStringLiteral("bundleId"), app.bundleId},
                                {QStringLiteral("icon"), app.icon.value_or(QString())},
                                {QStringLiteral("masked"), masked.contains(app.bundleId)}});
    }
    return list;
}

void AddMaskedAppsAndSitesModel::setSearchText(const QString &text)
{
    // Unchanged text emits nothing, which keeps a two-way binding from going round in circles.
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit changed();
}

void AddMaskedAppsAndSitesModel::setNewWebsiteDomain(const QString &text)
{
    if (m_newWebsiteDomain == text)
        return;
    m_newWebsiteDomain = text;
    emit changed();
}

QString AddMaskedAppsAndSitesModel::maskedAppsLine() const
{
    return QStringLiteral("%1 masked").arg(m_manager->maskedApps().size());
}

QString AddMaskedAppsAndSitesModel::maskedWebsitesLine() const
{
    return QStringLiteral("%1 masked").arg(m_manager->maskedWebsites().size());
}

QVariantList AddMaskedAppsAndSitesModel::websites() const
{
    QVariantList list;
    for (const MaskedWebsite &site : m_manager->maskedWebsites())
        list.append(QVariantMap{{QStringLiteral("id"), site.id.toString(QUuid::WithoutBraces).toUpper()},
                                {QStringLiteral("domain"), site.domain}});
    return list;
}

void AddMaskedAppsAndSitesModel::load()
{
    m_loading = true;
    // Numbers the request. If load() is called twice, the first reply carries 1 while m_generation
    // is 2; it is dropped and m_loading stays true until the second arrives.
    const quint64 generation = ++m_generation;
    emit changed();
    std::weak_ptr<bool> alive = m_alive;
    m_runner(m_scan, [this, alive, generation](QList<DeepFocusApp> apps) {
        const auto lock = alive.lock();
        // The lifetime tests come first, because m_generation may be read only while the model
        // exists.
        if (!lock || !*lock || generation != m_generation)
            return;
        m_installed = std::move(apps);
        m_loading = false;
        emit changed();
    });
}

// The name comes from the scan, so an identifier that is not in m_installed, such as before the
// first delivery, is ignored.
void AddMaskedAppsAndSitesModel::addApp(const QString &bundleId)
{
    for (const DeepFocusApp &app : std::as_const(m_installed)) {
        if (app.bundleId == bundleId) {
            m_manager->addMaskedApp(MaskedApp::make(app.name, app.bundleId));
            return;
        }
    }
}

void AddMaskedAppsAndSitesModel::removeApp(const QString &bundleId)
{
    for (const MaskedApp &app : m_manager->maskedApps()) {
        if (app.bundleIdentifier == bundleId) {
            m_manager->removeMaskedApp(bundleId);
            // Leaves the loop at once, since the removal may change the list being walked.
            return;
        }
    }
}

bool AddMaskedAppsAndSitesModel::addWebsite()
{
    const auto domain = normalizedWebsite(m_newWebsiteDomain);
    if (!domain)
        return false;
    m_manager->addMaskedWebsite(MaskedWebsite::make(*domain));
    setNewWebsiteDomain(QString());
    return true;
}

// The domain is passed on without normalizing, so give it as websites() lists it.
void AddMaskedAppsAndSitesModel::removeWebsite(const QString &domain)
{
    m_manager->removeMaskedWebsite(domain);
}

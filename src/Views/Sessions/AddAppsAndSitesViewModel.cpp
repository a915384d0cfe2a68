/*
 * Backs an editor that adds and removes apps and websites. Each change goes to the data manager
 * first, and copyLists() then reads both lists back and signals the views, so the copies here are
 * never edited directly. The installed apps arrive separately, from a scan that may end after the
 * sheet has closed; the shared flag m_shown decides whether its result is still wanted. Rows are
 * built afresh from these lists on each read.
 */
#include "Views/Sessions/AddAppsAndSitesViewModel.h"

#include "Core/Managers/Enforcement/WebsiteNormalizer.h"
#include "Core/Managers/Sync/DataManager.h"

#include <algorithm>

namespace {

// The match is case-sensitive and includes the dot, so "dorved.x" is a phone entry and
// "com.dorved.x" is not.
bool isPhoneEntry(const QString &bundleIdentifier) { return bundleIdentifier.startsWith(QStringLiteral("dorved.")); }

} // namespace

AddAppsAndSitesViewModel::AddAppsAndSitesViewModel(QObject *parent)
    : AddAppsAndSitesViewModel(Services{DataManager::shared(), defaultAppsLoader()}, parent)
{
}

AddAppsAndSitesViewModel::AddAppsAndSitesViewModel(const Services &services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

// A scan may still be running with a captured `this`. It reaches the flag through a weak_ptr, so a
// late delivery finds the flag false or gone and returns before touching the model.
AddAppsAndSitesViewModel::~AddAppsAndSitesViewModel() { *m_shown = false; }

void AddAppsAndSitesViewModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    emit rowsChanged();
}

void AddAppsAndSitesViewModel::setNewWebsiteURL(const QString &text)
{
    // Submitting the same refused text again leaves the error in place; only a real edit gets past
    // this line and clears it.
    if (text == m_newWebsiteURL)
        return;
    m_newWebsiteURL = text;
    emit newWebsiteURLChanged();
    setErrorMessage(QString());
}

QString AddAppsAndSitesViewModel::placeholder() const
{
    return QStringLiteral("Enter website URL (e.g., %1)").arg(WebsiteNormalizer::example());
}

QList<MacAppInfo> AddAppsAndSitesViewModel::filteredApps() const { return filterApps(m_installedApps, m_searchText); }

QVariantList AddAppsAndSitesViewModel::filteredAppRows() const
{
    QVariantList rows;
    for (const MacAppInfo &app : filteredApps()) {
        QVariantMap row = appRow(app);
        // Worked out on each read, which is why copyLists() has to emit rowsChanged as well as
        // listsChanged.
        row.insert(QStringLiteral("isDorved"), isAppDorved(app.bundleIdentifier));
        rows.append(row);
    }
    return rows;
}

QVariantList AddAppsAndSitesViewModel::websiteRows() const
{
    QVariantList rows;
    for (const DorvedWebsite &website : m_dorvedWebsites)
        rows.append(QVariantMap{{QStringLiteral("id"), website.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("url"), website.url}});
    return rows;
}

QString AddAppsAndSitesViewModel::appsCountText() const
{
    // With three stored apps, one of them a phone entry, the text starts with 2.
    const auto macApps = std::count_if(m_dorvedApps.cbegin(), m_dorvedApps.cend(),
                                       [](const DorvedApp &app) { return !isPhoneEntry(app.bundleIdentifier); });
    return QStringLiteral("%1 dorved").arg(macApps);
}

QString AddAppsAndSitesViewModel::websitesCountText() const
{
    return QStringLiteral("%1 dorved").arg(m_dorvedWebsites.size());
}

void AddAppsAndSitesViewModel::loadData()
{
    copyLists();
    loadApps();
}

void AddAppsAndSitesViewModel::loadApps()
{
    // After disappear() a new flag is made instead of setting the old one back to true. A scan
    // from the earlier showing still points to the old flag, so its result stays dropped.
    if (!*m_shown)
        m_shown = std::make_shared<bool>(true);
    // The flag starts out true, so the first load emits nothing here.
    if (!m_isLoadingApps) {
        m_isLoadingApps = true;
        emit installedAppsChanged();
    }
    if (!m_services->loader)
        return;
    std::weak_ptr<bool> shown = m_shown;
    m_services->loader([this, shown](QList<MacAppInfo> apps) {
        const std::shared_ptr<bool> alive = shown.lock();
        if (!alive || !*alive)
            return;
        m_installedApps = std::move(apps);
        m_isLoadingApps = false;
        emit installedAppsChanged();
        emit rowsChanged();
    });
}

bool AddAppsAndSitesViewModel::isAppDorved(const QString &bundleIdentifier) const
{
    return std::any_of(m_dorvedApps.cbegin(), m_dorvedApps.cend(),
                       [&](const DorvedApp &app) { return app.bundleIdentifier == bundleIdentifier; });
}

void AddAppsAndSitesViewModel::addApp(const MacAppInfo &app)
{
    DorvedApp entry;
    entry.id = QUuid::createUuid();
    entry.name = app.name;
    entry.bundleIdentifier = app.bundleIdentifier;
    entry.isDorved = true;
    entry.icon = app.bundleIdentifier;
    // The second argument picks the direction: false adds, true removes.
    m_services->dataManager.addOrRemoveApp(entry, false);
    copyLists();
}

void AddAppsAndSitesViewModel::removeApp(const MacAppInfo &app)
{
    const auto stored = std::find_if(m_dorvedApps.cbegin(), m_dorvedApps.cend(), [&](const DorvedApp &entry) {
        return entry.bundleIdentifier == app.bundleIdentifier;
    });
    if (stored == m_dorvedApps.cend())
        return;
    // Passes the stored entry, not one built from `app`, whose id is fresh on every scan.
    m_services->dataManager.addOrRemoveApp(*stored, true);
    copyLists();
}

void AddAppsAndSitesViewModel::addApp(const QString &bundleIdentifier)
{
    for (const MacAppInfo &app : m_installedApps) {
        if (app.bundleIdentifier == bundleIdentifier) {
            addApp(app);
            return;
        }
    }
}

void AddAppsAndSitesViewModel::removeApp(const QString &bundleIdentifier)
{
    // The bundle identifier alone is enough, since removeApp compares nothing else. An app that is
    // no longer installed can thus still be removed.
    MacAppInfo app;
    app.bundleIdentifier = bundleIdentifier;
    removeApp(app);
}

void AddAppsAndSitesViewModel::addWebsite()
{
    const std::optional<QString> url = WebsiteNormalizer::normalized(m_newWebsiteURL);
    if (!url) {
        setErrorMessage(WebsiteNormalizer::refusedMessage());
        return;
    }
    DorvedWebsite website;
    website.id = QUuid::createUuid();
    website.url = *url;
    website.isDorved = true;
    m_services->dataManager.addOrRemoveWebsite(website, false);
    // Also clears an earlier error, through setNewWebsiteURL.
    setNewWebsiteURL(QString());
    copyLists();
}

void AddAppsAndSitesViewModel::removeWebsite(const QString &id)
{
    const QUuid key(id);
    for (const DorvedWebsite &website : m_dorvedWebsites) {
        if (website.id == key) {
            m_services->dataManager.addOrRemoveWebsite(website, true);
            copyLists();
            // The loop must end here: copyLists() has just replaced the list being iterated.
            return;
        }
    }
}

void AddAppsAndSitesViewModel::disappear() { *m_shown = false; }

void AddAppsAndSitesViewModel::copyLists()
{
    m_dorvedApps = m_services->dataManager.dorvedApps();
    m_dorvedWebsites = m_services->dataManager.dorvedWebsites();
    emit listsChanged();
    emit rowsChanged();
}

void AddAppsAndSitesViewModel::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

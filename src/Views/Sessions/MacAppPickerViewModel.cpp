/*
 * Backs an app picker that holds the scanned apps, a search text and the chosen identifiers. Rows
 * are computed on read from these three, so a change to one of them sends `rowsChanged`. A click
 * edits a copy of the selection, stores it, then reports it to the form.
 */
#include "Views/Sessions/MacAppPickerViewModel.h"

MacAppPickerViewModel::MacAppPickerViewModel(QObject *parent) : MacAppPickerViewModel(defaultAppsLoader(), parent)
{
}

MacAppPickerViewModel::MacAppPickerViewModel(InstalledAppsLoader loader, QObject *parent)
    : QObject(parent), m_loader(std::move(loader))
{
}

MacAppPickerViewModel::~MacAppPickerViewModel() { *m_shown = false; }

void MacAppPickerViewModel::setSelectedApps(const QStringList &apps)
{
    // Ends the round trip: the form writing back the list it was just handed changes nothing and
    // sends no signal.
    if (apps == m_selectedApps)
        return;
    m_selectedApps = apps;
    emit selectedAppsChanged();
    emit rowsChanged();
}

void MacAppPickerViewModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    emit rowsChanged();
}

QList<MacAppInfo> MacAppPickerViewModel::filteredApps() const { return filterApps(m_installedApps, m_searchText); }

QVariantList MacAppPickerViewModel::filteredAppRows() const
{
    QVariantList rows;
    for (const MacAppInfo &app : filteredApps()) {
        QVariantMap row = appRow(app);
        row.insert(QStringLiteral("selected"), isSelected(app.bundleIdentifier));
        rows.append(row);
    }
    return rows;
}

QString MacAppPickerViewModel::selectedCountText() const
{
    return QStringLiteral("%1 selected").arg(m_selectedApps.size());
}

void MacAppPickerViewModel::loadApps()
{
    if (!m_isLoading) {
        m_isLoading = true;
        emit installedAppsChanged();
    }
    // After `disappear` a new flag is made rather than the old one reset. Callbacks of earlier
    // scans watch the old flag, which expires here, so their late results stay out.
    if (!*m_shown)
        m_shown = std::make_shared<bool>(true);
    if (!m_loader)
        return;
    std::weak_ptr<bool> shown = m_shown;
    m_loader([this, shown](QList<MacAppInfo> apps) {
        const std::shared_ptr<bool> alive = shown.lock();
        if (!alive || !*alive)
            return;
        // Replaces the earlier list, which stays available while a repeated scan runs.
        m_installedApps = std::move(apps);
        m_isLoading = false;
        emit installedAppsChanged();
        emit rowsChanged();
    });
}

void MacAppPickerViewModel::toggleApp(const QString &bundleIdentifier)
{
    QStringList apps = m_selectedApps;
    const qsizetype at = apps.indexOf(bundleIdentifier);
    if (at >= 0)
        apps.removeAt(at);
    else
        apps.append(bundleIdentifier);
    // Stored before the report below, so the form receives the list as it now stands.
    setSelectedApps(apps);
    emit selectedAppsEdited(m_selectedApps);
}

bool MacAppPickerViewModel::isSelected(const QString &bundleIdentifier) const
{
    return m_selectedApps.contains(bundleIdentifier);
}

void MacAppPickerViewModel::disappear()
{
    *m_shown = false;
}

/*
 * Serves two sheets from a DorvOutputManager: installed apps narrowed by a search text, and a form
 * that starts the creation of a Chrome profile. The load methods copy the manager's list into a
 * member, and the row methods build fresh maps from that copy when QML reads them, so the rows are
 * as old as the last load. State changes end in changed(), which makes QML read again. In create()
 * the working flag goes up before the manager is called and comes down in the callback.
 */
#include "DorvOutputSheetModels.h"

#include <QUrl>

DorvOutputAppPickerModel::DorvOutputAppPickerModel(QObject *parent) : QObject(parent)
{
}

DorvOutputManager *DorvOutputAppPickerModel::manager() const
{
    // The QPointer turns null when a manager that was set is deleted, so later calls fall back to
    // the shared one instead of using a dangling pointer.
    return m_manager ? m_manager.data() : &DorvOutputManager::shared();
}

void DorvOutputAppPickerModel::setManager(DorvOutputManager *manager)
{
    // The loaded apps stay as they are; load() has to run again to show the new manager's list.
    m_manager = manager;
    emit changed();
}

void DorvOutputAppPickerModel::setSearchText(const QString &text)
{
    // An equal text ends here, so QML does not rebuild the rows for nothing.
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit changed();
}

QList<DorvOutputInstalledApp> DorvOutputAppPickerModel::filteredApps(const QList<DorvOutputInstalledApp> &apps,
                                                                     const QString &text)
{
    if (text.isEmpty())
        return apps;
    QList<DorvOutputInstalledApp> result;
    for (const DorvOutputInstalledApp &app : apps) {
        // Matches anywhere in the name and keeps the input order: "cal" finds both "Calendar" and
        // "Local Notes".
        if (app.name.contains(text, Qt::CaseInsensitive))
            result.append(app);
    }
    return result;
}

QVariantList DorvOutputAppPickerModel::filteredAppRows() const
{
    QVariantList rows;
    for (const DorvOutputInstalledApp &app : filteredApps(m_apps, m_searchText))
        rows.append(QVariantMap{
            {QStringLiteral("bundleIdentifier"), app.bundleIdentifier},
            {QStringLiteral("name"), app.name},
            {QStringLiteral("icon"), app.iconPath ? QUrl::fromLocalFile(*app.iconPath).toString() : QString()}});
    return rows;
}

void DorvOutputAppPickerModel::load()
{
    setApps(manager()->installedApps());
}

void DorvOutputAppPickerModel::setApps(QList<DorvOutputInstalledApp> apps)
{
    m_apps = std::move(apps);
    emit changed();
}

void DorvOutputAppPickerModel::select(const QString &bundleIdentifier)
{
    manager()->addApp(bundleIdentifier);
}

DorvChromeProfileSheetModel::DorvChromeProfileSheetModel(QObject *parent) : QObject(parent)
{
}

DorvOutputManager *DorvChromeProfileSheetModel::manager() const
{
    return m_manager ? m_manager.data() : &DorvOutputManager::shared();
}

void DorvChromeProfileSheetModel::setManager(DorvOutputManager *manager)
{
    m_manager = manager;
    emit changed();
}

QVariantList DorvChromeProfileSheetModel::sourceRows() const
{
    QVariantList rows{
        QVariantMap{{QStringLiteral("title"), QStringLiteral("Empty profile")},
                    {QStringLiteral("subtitle"), QStringLiteral("A fresh Chrome you sign in to yourself")},
                    {QStringLiteral("index"), -1},
                    {QStringLiteral("selected"), m_selected < 0}}};
    // The account name is the title when there is one: account "Ann" with display name "Work"
    // gives title "Ann" and subtitle "Work". Without an account, "Work" is the title and the
    // subtitle stays empty, so it is not shown twice.
    for (int i = 0; i < m_sources.size(); ++i) {
        const DorvChromeSourceProfile &source = m_sources.at(i);
        const QString title = source.accountName.isEmpty() ? source.displayName : source.accountName;
        rows.append(
            QVariantMap{{QStringLiteral("title"), title},
                        {QStringLiteral("subtitle"), source.displayName == title ? QString() : source.displayName},
                        {QStringLiteral("index"), i},
                        {QStringLiteral("selected"), m_selected == i}});
    }
    return rows;
}

void DorvChromeProfileSheetModel::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit changed();
}

bool DorvChromeProfileSheetModel::canAdd() const
{
    // Spaces and tabs are trimmed from a copy, so a name of blanks alone does not count while
    // m_name keeps what was typed.
    QString trimmed = m_name;
    while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
        trimmed.chop(1);
    return !m_isWorking && !trimmed.isEmpty();
}

void DorvChromeProfileSheetModel::load()
{
    setSources(manager()->chromeSourceProfiles());
}

void DorvChromeProfileSheetModel::setSources(QList<DorvChromeSourceProfile> sources)
{
    m_sources = std::move(sources);
    emit changed();
}

void DorvChromeProfileSheetModel::select(int index)
{
    // An index outside the list, such as 3 with three sources, selects the empty profile.
    m_selected = index >= 0 && index < m_sources.size() ? index : -1;
    // Only an empty name is filled in. Picking "Ann" and then "Ben" leaves "Ann" in the field,
    // just as a typed name would stay.
    if (m_selected >= 0 && m_name.isEmpty()) {
        const DorvChromeSourceProfile &source = m_sources.at(m_selected);
        m_name = source.accountName.isEmpty() ? source.displayName : source.accountName;
    }
    emit changed();
}

void DorvChromeProfileSheetModel::create()
{
    // A second call while a creation runs would start another one, so it is ignored.
    if (m_isWorking)
        return;
    m_isWorking = true;
    m_errorMessage.clear();
    emit changed();
    const std::optional<DorvChromeSourceProfile> source =
        m_selected >= 0 ? std::optional(m_sources.at(m_selected)) : std::nullopt;
    // The callback may come after the sheet is gone; the QPointer is null by then and the result
    // is dropped.
    QPointer<DorvChromeProfileSheetModel> self = this;
    manager()->createChromeProfile(m_name, source, [self](std::optional<DorvChromeProfileError> error) {
        if (!self)
            return;
        if (error) {
            self->m_errorMessage = error->text();
        } else {
            emit self->dismissRequested();
        }
        self->m_isWorking = false;
        emit self->changed();
    });
}

void DorvChromeProfileSheetModel::showState(bool working, const QString &error)
{
    m_isWorking = working;
    m_errorMessage = error;
    emit changed();
}

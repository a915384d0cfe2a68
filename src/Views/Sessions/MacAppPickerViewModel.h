#pragma once

#include "Views/Sessions/InstalledApps.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

// The schedule form's app picker: the installed apps, a name search, and the form's own list
// of chosen bundle identifiers, edited live (`selectedAppsEdited` hands every change to the
// form, which writes it back into `selectedApps`). Main thread only.
class MacAppPickerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QStringList selectedApps READ selectedApps WRITE setSelectedApps NOTIFY selectedAppsChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY installedAppsChanged)
    // Rows of `filteredApps`: appRow fields and `selected`.
    Q_PROPERTY(QVariantList filteredApps READ filteredAppRows NOTIFY rowsChanged)
    // "%1 selected"
    Q_PROPERTY(QString selectedCountText READ selectedCountText NOTIFY selectedAppsChanged)

public:
    // On the program's scan.
    explicit MacAppPickerViewModel(QObject *parent = nullptr);
    explicit MacAppPickerViewModel(InstalledAppsLoader loader, QObject *parent = nullptr);
    ~MacAppPickerViewModel() override;

    const QStringList &selectedApps() const { return m_selectedApps; }
    void setSelectedApps(const QStringList &apps);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool isLoading() const { return m_isLoading; }
    const QList<MacAppInfo> &installedApps() const { return m_installedApps; }
    QList<MacAppInfo> filteredApps() const;
    QVariantList filteredAppRows() const;
    QString selectedCountText() const;

    // Starts a scan; run each time the sheet shows.
    Q_INVOKABLE void loadApps();
    // Removes the first equal identifier, or appends it.
    Q_INVOKABLE void toggleApp(const QString &bundleIdentifier);
    Q_INVOKABLE bool isSelected(const QString &bundleIdentifier) const;
    // The sheet closed: a scan that ends later changes nothing.
    Q_INVOKABLE void disappear();

signals:
    void selectedAppsChanged();
    // The list after a click, for the form to store.
    void selectedAppsEdited(const QStringList &selectedApps);
    void searchTextChanged();
    void installedAppsChanged();
    void rowsChanged();

private:
    InstalledAppsLoader m_loader;
    QStringList m_selectedApps;
    QString m_searchText;
    QList<MacAppInfo> m_installedApps;
    bool m_isLoading = true;
    std::shared_ptr<bool> m_shown = std::make_shared<bool>(true);
};

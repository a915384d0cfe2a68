#pragma once

#include "Core/Models/SessionRecords.h"
#include "Views/Sessions/InstalledApps.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class DataManager;

// The "Add Apps & Websites" editor of this Mac's dorved apps and websites: copies of the data
// manager's two lists, taken when the sheet shows and after every change made here; each
// change goes straight to the data manager. Main thread only.
class AddAppsAndSitesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isLoadingApps READ isLoadingApps NOTIFY installedAppsChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString newWebsiteURL READ newWebsiteURL WRITE setNewWebsiteURL NOTIFY newWebsiteURLChanged)
    Q_PROPERTY(bool canAddWebsite READ canAddWebsite NOTIFY newWebsiteURLChanged)
    // "Enter a website such as youtube.com" after a refused entry, else empty.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // "Enter website URL (e.g., youtube.com)"
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    // Rows of `filteredApps`: appRow fields and `isDorved`.
    Q_PROPERTY(QVariantList filteredApps READ filteredAppRows NOTIFY rowsChanged)
    // {id, url} per stored website, in stored order.
    Q_PROPERTY(QVariantList websiteRows READ websiteRows NOTIFY listsChanged)
    // "%1 dorved": Mac apps only (no "dorved." phone entries), and every website.
    Q_PROPERTY(QString appsCountText READ appsCountText NOTIFY listsChanged)
    Q_PROPERTY(QString websitesCountText READ websitesCountText NOTIFY listsChanged)

public:
    struct Services {
        DataManager &dataManager;
        InstalledAppsLoader loader;
    };

    // On the program's data manager and scan.
    explicit AddAppsAndSitesViewModel(QObject *parent = nullptr);
    AddAppsAndSitesViewModel(const Services &services, QObject *parent = nullptr);
    ~AddAppsAndSitesViewModel() override;

    bool isLoadingApps() const { return m_isLoadingApps; }
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    const QString &newWebsiteURL() const { return m_newWebsiteURL; }
    void setNewWebsiteURL(const QString &text);
    bool canAddWebsite() const { return !m_newWebsiteURL.isEmpty(); }
    const QString &errorMessage() const { return m_errorMessage; }
    QString placeholder() const;

    const QList<MacAppInfo> &installedApps() const { return m_installedApps; }
    const QList<DorvedApp> &dorvedApps() const { return m_dorvedApps; }
    const QList<DorvedWebsite> &dorvedWebsites() const { return m_dorvedWebsites; }
    QList<MacAppInfo> filteredApps() const;
    QVariantList filteredAppRows() const;
    QVariantList websiteRows() const;
    QString appsCountText() const;
    QString websitesCountText() const;

    // Copies both lists, then starts a scan; run each time the sheet shows.
    Q_INVOKABLE void loadData();
    Q_INVOKABLE void loadApps();
    Q_INVOKABLE bool isAppDorved(const QString &bundleIdentifier) const;
    void addApp(const MacAppInfo &app);
    void removeApp(const MacAppInfo &app);
    // By the row's bundle identifier (the first installed app that carries it).
    Q_INVOKABLE void addApp(const QString &bundleIdentifier);
    Q_INVOKABLE void removeApp(const QString &bundleIdentifier);
    // Adds the normalised field and empties it; a refused entry adds nothing, keeps the field
    // and sets `errorMessage`.
    Q_INVOKABLE void addWebsite();
    // By the stored entry's id.
    Q_INVOKABLE void removeWebsite(const QString &id);
    // The sheet closed: a scan that ends later changes nothing.
    Q_INVOKABLE void disappear();

signals:
    void installedAppsChanged();
    void searchTextChanged();
    void newWebsiteURLChanged();
    void errorMessageChanged();
    void rowsChanged();
    void listsChanged();

private:
    void copyLists();
    void setErrorMessage(const QString &message);

    std::optional<Services> m_services;
    QList<MacAppInfo> m_installedApps;
    QList<DorvedApp> m_dorvedApps;
    QList<DorvedWebsite> m_dorvedWebsites;
    QString m_newWebsiteURL;
    QString m_searchText;
    QString m_errorMessage;
    bool m_isLoadingApps = true;
    std::shared_ptr<bool> m_shown = std::make_shared<bool>(true);
};

#pragma once

#include "Views/DorvScreen/DeepFocusAppsSheetModel.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class DorvSharingManager;

// The sheet that edits the masked apps and websites: the installed apps, searchable by name,
// each added or removed at once, and the websites with their entry field. Every change goes
// straight to the manager, which stores it.
class AddMaskedAppsAndSitesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList apps READ apps NOTIFY changed)
    Q_PROPERTY(bool isLoadingApps READ isLoadingApps NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QString newWebsiteDomain READ newWebsiteDomain WRITE setNewWebsiteDomain NOTIFY changed)
    Q_PROPERTY(bool canAddWebsite READ canAddWebsite NOTIFY changed)
    Q_PROPERTY(QString maskedAppsLine READ maskedAppsLine NOTIFY changed)
    Q_PROPERTY(QString maskedWebsitesLine READ maskedWebsitesLine NOTIFY changed)
    Q_PROPERTY(QVariantList websites READ websites NOTIFY changed)
    Q_PROPERTY(QString websitePlaceholder READ websitePlaceholder CONSTANT)

public:
    explicit AddMaskedAppsAndSitesModel(QObject *parent = nullptr);
    AddMaskedAppsAndSitesModel(DorvSharingManager *manager, DeepFocusAppsSheetModel::Scan scan,
                               DeepFocusAppsSheetModel::Runner runner, QObject *parent = nullptr);
    ~AddMaskedAppsAndSitesModel() override;

    // One leading scheme (any case) and one leading "www." off the trimmed entry, and one final
    // "/"; case and path stay. None when nothing is left.
    static std::optional<QString> normalizedWebsite(const QString &entry);

    // {name, bundleId, icon, masked} of the scanned apps whose name holds the search text.
    QVariantList apps() const;
    bool isLoadingApps() const { return m_loading; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString newWebsiteDomain() const { return m_newWebsiteDomain; }
    void setNewWebsiteDomain(const QString &text);
    bool canAddWebsite() const { return !m_newWebsiteDomain.isEmpty(); }
    QString maskedAppsLine() const;
    QString maskedWebsitesLine() const;
    // {id, domain} of the masked websites, in stored order.
    QVariantList websites() const;
    static QString websitePlaceholder() { return QStringLiteral("Enter website URL (e.g., example.com)"); }

    Q_INVOKABLE void load();
    Q_INVOKABLE void addApp(const QString &bundleId);
    Q_INVOKABLE void removeApp(const QString &bundleId);
    // Adds the entry and empties the field; false (the field keeps its text) when it is refused.
    Q_INVOKABLE bool addWebsite();
    Q_INVOKABLE void removeWebsite(const QString &domain);

signals:
    void changed();

private:
    DorvSharingManager *m_manager = nullptr;
    DeepFocusAppsSheetModel::Scan m_scan;
    DeepFocusAppsSheetModel::Runner m_runner;
    QList<DeepFocusApp> m_installed;
    bool m_loading = true;
    quint64 m_generation = 0;
    QString m_searchText;
    QString m_newWebsiteDomain;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

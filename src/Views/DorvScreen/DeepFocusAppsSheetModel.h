#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class InstalledApplications;

// One application the deep-focus sheet lists.
struct DeepFocusApp {
    QString name;
    QString bundleId;
    // The icon's image address; none draws the placeholder.
    std::optional<QString> icon;

    bool operator==(const DeepFocusApp &) const = default;
};

// The deep-focus apps sheet: every application of the two application folders (and of the
// desktop entries), each switched on or off in the list of bundle identifiers it edits. The
// scan runs on a worker each time the sheet appears; a result that comes after a newer scan
// began, or after the sheet went away, is dropped.
class DeepFocusAppsSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList apps READ apps NOTIFY appsChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY appsChanged)

public:
    using Scan = std::function<QList<DeepFocusApp>()>;
    // Runs a scan off the main thread and hands its result to the callback on the main thread.
    using Runner = std::function<void(Scan scan, std::function<void(QList<DeepFocusApp>)> deliver)>;
    struct Binding {
        std::function<QStringList()> read;
        std::function<void(const QStringList &)> write;
    };

    explicit DeepFocusAppsSheetModel(QObject *parent = nullptr);
    DeepFocusAppsSheetModel(Binding bundleIds, Scan scan, Runner runner, QObject *parent = nullptr);
    ~DeepFocusAppsSheetModel() override;

    // "/Applications" and the home folder's "Applications": top-level entries whose name ends in
    // ".app" (case-sensitive) with a bundle identifier, named with every ".app" removed; then the
    // desktop entries; sorted by name in code points after NFC, stable; nothing de-duplicated.
    static QList<DeepFocusApp> scanApps(const QStringList &folders, const InstalledApplications *entries);
    static QStringList defaultFolders(const QString &homePath);
    static void sortByName(QList<DeepFocusApp> &apps);

    // {name, bundleId, icon ("" for none), selected}, in list order.
    QVariantList apps() const;
    bool isScanning() const { return m_scanning; }
    Q_INVOKABLE void load();
    // Appends the identifier when switched on; removes every occurrence when off.
    Q_INVOKABLE void setSelected(const QString &bundleId, bool selected);
    Q_INVOKABLE bool isSelected(const QString &bundleId) const;

signals:
    void appsChanged();

private:
    Binding m_bundleIds;
    Scan m_scan;
    Runner m_runner;
    QList<DeepFocusApp> m_apps;
    quint64 m_generation = 0;
    bool m_scanning = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

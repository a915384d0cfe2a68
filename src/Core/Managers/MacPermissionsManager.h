#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>

class AutomationConsent;
class MainLoop;
class SerialQueue;
class Workspace;

// The browsers whose Apple-event automation is granted, as of the last recorded check, for
// readers on any thread. Take the lock for every read and write; hold it only for the copy.
std::mutex &automationGrantedLock();
QSet<QString> &automationGrantedBrowserIds();
QSet<QString> automationGrantedBrowserIdsSnapshot();

// The system's consents the features need. This part tracks browser automation: the state
// per known browser, and at most one prompting request per browser and run.
class MacPermissionsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QVariantMap automationStatusByBrowser READ automationStatusByBrowserMap NOTIFY automationStatusByBrowserChanged)
    Q_PROPERTY(bool anyBrowserAutomationDenied READ anyBrowserAutomationDenied NOTIFY automationStatusByBrowserChanged)
    Q_PROPERTY(QStringList deniedBrowserNames READ deniedBrowserNames NOTIFY automationStatusByBrowserChanged)

public:
    enum class AutomationStatus { granted, denied, notDetermined };
    Q_ENUM(AutomationStatus)

    // The known browsers, in the order results list them.
    static const QStringList &knownBrowsers();

    // Checks run on `utilityQueue`; results are applied on the main loop.
    MacPermissionsManager(Workspace &workspace, AutomationConsent &consent, MainLoop &mainLoop,
                          SerialQueue &utilityQueue, QObject *parent = nullptr);
    static MacPermissionsManager &shared();

    const QHash<QString, AutomationStatus> &automationStatusByBrowser() const { return m_automationStatusByBrowser; }
    QVariantMap automationStatusByBrowserMap() const;
    QSet<QString> askedBrowsersThisLaunch() const { return m_askedBrowsersThisLaunch; }

    // The known browsers that run now, in the known order.
    QStringList runningAppBundleIdentifiers() const;
    Q_INVOKABLE void checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded);
    Q_INVOKABLE void requestAutomationIfNeeded(const QStringList &bundleIdentifiers);
    void applyAutomationResults(const QHash<QString, AutomationStatus> &results);

    bool anyBrowserAutomationDenied() const;
    QStringList deniedBrowserNames() const;
    Q_INVOKABLE static QString browserDisplayName(const QString &bundleIdentifier);

signals:
    void automationStatusByBrowserChanged();

private:
    Workspace &m_workspace;
    AutomationConsent &m_consent;
    MainLoop &m_mainLoop;
    SerialQueue &m_utilityQueue;
    QHash<QString, AutomationStatus> m_automationStatusByBrowser;
    QSet<QString> m_askedBrowsersThisLaunch;
};

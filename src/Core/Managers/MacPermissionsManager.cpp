/*
 * Tracks whether known browsers may be automated, from consent checks that run on a utility queue
 * and come back to the main loop. applyAutomationResults merges each batch into the per-browser
 * map, signals the change and then rewrites the shared granted set, which other threads read
 * through the snapshot function. requestAutomationIfNeeded sits on top of checkAutomation and
 * limits prompting to browsers that run now and have not been asked before by this object.
 */
#include "Core/Managers/MacPermissionsManager.h"

#include "Platform/AutomationConsent.h"
#include "Platform/MainLoop.h"
#include "Platform/PlatformServices.h"
#include "Platform/SerialQueue.h"
#include "Platform/Workspace.h"

#include <QPointer>
#include <algorithm>

std::mutex &automationGrantedLock()
{
    static std::mutex lock;
    return lock;
}

QSet<QString> &automationGrantedBrowserIds()
{
    static QSet<QString> identifiers;
    return identifiers;
}

QSet<QString> automationGrantedBrowserIdsSnapshot()
{
    // The returned copy is made before the lock is released, so callers can read it without
    // holding anything.
    std::lock_guard lock(automationGrantedLock());
    return automationGrantedBrowserIds();
}

const QStringList &MacPermissionsManager::knownBrowsers()
{
    static const QStringList browsers{
        QStringLiteral("com.apple.Safari"),           QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.microsoft.edgemac"),      QStringLiteral("com.vivaldi.Vivaldi"),
        QStringLiteral("company.thebrowser.Browser"), QStringLiteral("com.brave.Browser")};
    return browsers;
}

MacPermissionsManager::MacPermissionsManager(Workspace &workspace, AutomationConsent &consent, MainLoop &mainLoop,
                                             SerialQueue &utilityQueue, QObject *parent)
    : QObject(parent), m_workspace(workspace), m_consent(consent), m_mainLoop(mainLoop), m_utilityQueue(utilityQueue)
{
}

MacPermissionsManager &MacPermissionsManager::shared()
{
    static MacPermissionsManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        static ThreadSerialQueue utilityQueue(QStringLiteral("com.jqv.dorv.permissions"));
        return new MacPermissionsManager(*services.workspace, *services.automationConsent, *services.mainLoop,
                                         utilityQueue);
    }();
    return *instance;
}

QVariantMap MacPermissionsManager::automationStatusByBrowserMap() const
{
    QVariantMap map;
    for (auto it = m_automationStatusByBrowser.cbegin(); it != m_automationStatusByBrowser.cend(); ++it)
        map.insert(it.key(), QVariant::fromValue(it.value()));
    return map;
}

QStringList MacPermissionsManager::runningAppBundleIdentifiers() const
{
    const QSet<QString> running = m_workspace.runningBundleIdentifiers();
    QStringList result;
    // Walking the known list instead of the set gives a stable order, since a QSet has none.
    for (const QString &browser : knownBrowsers()) {
        if (running.contains(browser))
            result << browser;
    }
    return result;
}

void MacPermissionsManager::checkAutomation(const QStringList &bundleIdentifiers, bool askUserIfNeeded)
{
    if (bundleIdentifiers.isEmpty())
        return;
    // The worker gets plain pointers to the services and only carries `self` along. The manager is
    // looked at again on the main loop, where a manager deleted in the meantime shows up as null.
    QPointer<MacPermissionsManager> self(this);
    AutomationConsent *consent = &m_consent;
    MainLoop *mainLoop = &m_mainLoop;
    m_utilityQueue.async([self, consent, mainLoop, bundleIdentifiers, askUserIfNeeded] {
        QHash<QString, AutomationStatus> results;
        for (const QString &identifier : bundleIdentifiers) {
            switch (consent->determinePermission(identifier, askUserIfNeeded)) {
            case AutomationConsent::kGranted:
                results.insert(identifier, AutomationStatus::granted);
                break;
            case AutomationConsent::kNotPermitted:
                results.insert(identifier, AutomationStatus::denied);
                break;
            case AutomationConsent::kConsentRequired:
                results.insert(identifier, AutomationStatus::notDetermined);
                break;
            // Any other answer leaves the browser out of the results, so the merge keeps whatever
            // status was recorded for it earlier.
            default:
                break;
            }
        }
        mainLoop->post([self, results] {
            if (self)
                self->applyAutomationResults(results);
        });
    });
}

void MacPermissionsManager::requestAutomationIfNeeded(const QStringList &bundleIdentifiers)
{
    const QStringList running = runningAppBundleIdentifiers();
    QStringList toAsk;
    for (const QString &identifier : bundleIdentifiers) {
        if (running.contains(identifier) && !m_askedBrowsersThisLaunch.contains(identifier) &&
            !toAsk.contains(identifier))
            toAsk << identifier;
    }
    if (toAsk.isEmpty())
        return;
    // Marked before the answer is known, so a second call while the first prompt is still open
    // asks nothing. A browser that was not running is not marked and can still be asked later.
    for (const QString &identifier : toAsk)
        m_askedBrowsersThisLaunch.insert(identifier);
    checkAutomation(toAsk, true);
}

void MacPermissionsManager::applyAutomationResults(const QHash<QString, AutomationStatus> &results)
{
    if (results.isEmpty())
        return;
    // Results cover only the browsers just checked. With Safari granted earlier and a batch of
    // only Chrome denied, the merged map holds both.
    QHash<QString, AutomationStatus> merged = m_automationStatusByBrowser;
    for (auto it = results.cbegin(); it != results.cend(); ++it)
        merged.insert(it.key(), it.value());
    m_automationStatusByBrowser = merged;
    emit automationStatusByBrowserChanged();

    // Rebuilt from the whole merged map instead of added to, so a browser that changed from
    // granted to denied drops out of the shared set.
    QSet<QString> granted;
    for (auto it = merged.cbegin(); it != merged.cend(); ++it) {
        if (it.value() == AutomationStatus::granted)
            granted.insert(it.key());
    }
    std::lock_guard lock(automationGrantedLock());
    automationGrantedBrowserIds() = granted;
}

bool MacPermissionsManager::anyBrowserAutomationDenied() const
{
    return std::any_of(m_automationStatusByBrowser.cbegin(), m_automationStatusByBrowser.cend(),
                       [](AutomationStatus status) { return status == AutomationStatus::denied; });
}

QStringList MacPermissionsManager::deniedBrowserNames() const
{
    QStringList names;
    for (auto it = m_automationStatusByBrowser.cbegin(); it != m_automationStatusByBrowser.cend(); ++it) {
        if (it.value() == AutomationStatus::denied)
            names << browserDisplayName(it.key());
    }
    // Hash iteration order is arbitrary; sorting keeps the shown list the same from call to call.
    std::sort(names.begin(), names.end());
    return names;
}

QString MacPermissionsManager::browserDisplayName(const QString &bundleIdentifier)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")},
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Edge")},
        {QStringLiteral("com.vivaldi.Vivaldi"), QStringLiteral("Vivaldi")},
        {QStringLiteral("company.thebrowser.Browser"), QStringLiteral("Arc")},
        {QStringLiteral("com.brave.Browser"), QStringLiteral("Brave")},
    };
    // An unknown identifier is returned as it is, so callers always get something to show.
    return names.value(bundleIdentifier, bundleIdentifier);
}

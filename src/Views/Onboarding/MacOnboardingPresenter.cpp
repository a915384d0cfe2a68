/*
 * Drives the first-run card: it moves through the steps and keeps three permission states in line
 * with the system. Notification and automation readings come back through callbacks or a
 * background task, are mapped to a state by static functions and are then posted to the main loop,
 * while accessibility is set directly. The posted closures hold a weak pointer to m_alive and test
 * it before touching the presenter, so a late answer is dropped after destruction. The setters
 * store and signal only real changes, so readings may be repeated freely.
 */
#include "Views/Onboarding/MacOnboardingPresenter.h"

#include "Platform/Browser/BrowserService.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Session/SessionFeatures.h"

#include <QUrl>

// The order matters twice: runningBrowserBundleIDs filters this list in sequence, and
// automationStatuses then queries, and possibly prompts for, the browsers in that same sequence.
const QStringList &MacOnboardingPresenter::supportedBrowserBundleIDs()
{
    // Linux's browsers by their desktop entries: their consent is Dorv's extension.
    static const QStringList ids = {QStringLiteral("com.apple.Safari"),
                                    QStringLiteral("com.google.Chrome"),
                                    QStringLiteral("company.thebrowser.Browser"),
                                    QStringLiteral("com.brave.Browser"),
                                    QStringLiteral("chromium"),
                                    QStringLiteral("google-chrome"),
                                    QStringLiteral("brave-browser"),
                                    QStringLiteral("microsoft-edge"),
                                    QStringLiteral("vivaldi-stable"),
                                    QStringLiteral("firefox-esr"),
                                    QStringLiteral("firefox")};
    return ids;
}

// The first reading sets accessibility before the constructor returns; notifications and
// automation keep their member defaults until their posted results arrive. After that, three
// sources keep the states current: the accessibility subscription, application activation and
// browser connection changes.
MacOnboardingPresenter::MacOnboardingPresenter(const OnboardingServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
    refreshPermissions();
    m_services.accessibility.subscribeIsGranted(this, [this](bool granted) {
        setAccessibilityState(granted ? MacOnboarding::granted : MacOnboarding::needsRequest);
    });
    // mainLoop is captured on its own so that the handler need not go through this, which may no
    // longer exist; this is used only after the liveness test in the posted closure.
    m_appActiveObservation = NotificationObservation(
        m_services.appEvents, applicationDidBecomeActiveNotification,
        [alive = std::weak_ptr<bool>(m_alive), this, &mainLoop = m_services.mainLoop](const QString &, const QVariantMap &) {
            mainLoop.post([alive, this] {
                if (alive.lock())
                    refreshPermissions();
            });
        });
    // The browser service is optional. A connection change reads only automation again, and
    // silently, because it has no bearing on the other two permissions.
    if (m_services.browsers)
        m_browsersListener = m_services.browsers->addConnectionsListener(
            [alive = std::weak_ptr<bool>(m_alive), this, &mainLoop = m_services.mainLoop] {
                mainLoop.post([alive, this] {
                    if (alive.lock())
                        startAutomationTask(std::nullopt, false);
                });
            });
}

MacOnboardingPresenter::~MacOnboardingPresenter()
{
    // The listener id has a meaning only if the constructor registered one, so the same null test
    // guards its removal.
    if (m_services.browsers)
        m_services.browsers->removeConnectionsListener(m_browsersListener);
}

// noBrowserRunning counts as not granted, so with every browser closed this stays false even when
// the other two permissions are granted.
bool MacOnboardingPresenter::allPermissionsGranted() const
{
    return m_notificationsState == MacOnboarding::granted && m_accessibilityState == MacOnboarding::granted
           && m_automationState == MacOnboarding::granted;
}

QString MacOnboardingPresenter::featureLimitation(const QString &featureId) const
{
    // These ids must match those in MacOnboardingFeature::all(). Features missing here, such as
    // "websites" and "sync", fall through to the empty string and so never show a limitation.
    static const QList<std::pair<QString, SessionFeature>> features{
        {QStringLiteral("dorv_screen"), SessionFeature::breakOverlay},
        {QStringLiteral("dorv_sharing"), SessionFeature::screenShareMasks},
        {QStringLiteral("dorv_color"), SessionFeature::grayscale},
        {QStringLiteral("dorv_input"), SessionFeature::inputLock},
    };
    for (const auto &[id, feature] : features) {
        if (id == featureId)
            return sessionLimitation(m_services.session, feature);
    }
    return {};
}

// Only limited features get an entry, so a missing key means the feature has no limitation to
// show.
QVariantMap MacOnboardingPresenter::featureLimitationMap() const
{
    QVariantMap limitations;
    for (const MacOnboardingFeature &feature : MacOnboardingFeature::all()) {
        const QString limitation = featureLimitation(feature.id);
        if (!limitation.isEmpty())
            limitations.insert(feature.id, limitation);
    }
    return limitations;
}

// Gives titles, not ids, because MacOnboardingPages::summaryRows matches and prints titles.
QStringList MacOnboardingPresenter::unavailableFeatures() const
{
    QStringList titles;
    for (const MacOnboardingFeature &feature : MacOnboardingFeature::all()) {
        if (!featureLimitation(feature.id).isEmpty())
            titles.append(feature.title);
    }
    return titles;
}

void MacOnboardingPresenter::refreshPermissions()
{
    // The refresh comes first so that isGranted is read after it.
    m_services.accessibility.refresh();
    setAccessibilityState(m_services.accessibility.isGranted() ? MacOnboarding::granted : MacOnboarding::needsRequest);
    refreshNotificationState();
    // No list is passed, so the task finds the running browsers itself; false keeps this reading
    // from prompting, which matters as it runs on each activation.
    startAutomationTask(std::nullopt, false);
}

void MacOnboardingPresenter::refreshNotificationState()
{
    m_services.notifications.getAuthorizationStatus(
        [alive = std::weak_ptr<bool>(m_alive), this, &mainLoop = m_services.mainLoop](int status) {
            // The mapping is static and needs no presenter, so it can run in the callback; only
            // the resulting state crosses to the main loop.
            const auto state = notificationStateForStatus(status);
            mainLoop.post([alive, this, state] {
                if (alive.lock())
                    setNotificationsState(state);
            });
        });
}

// Sets no state itself: the user's decision shows up through the subscription made in the
// constructor or at the next refreshPermissions.
void MacOnboardingPresenter::requestAccessibility()
{
    m_services.accessibility.promptForTrust();
    m_services.accessibility.startPolling();
}

void MacOnboardingPresenter::requestAutomation()
{
    // macOS does not show its consent prompt again after a refusal, so the settings pane is the
    // way left to change the answer.
    if (m_automationState == MacOnboarding::denied) {
        openSettingsURL(automationSettingsAddress);
        return;
    }
    const QStringList running = runningBrowserBundleIDs();
    // With nothing to ask, the state is set at once and no task is started.
    if (running.isEmpty()) {
        setAutomationState(MacOnboarding::noBrowserRunning);
        return;
    }
    startAutomationTask(running, true);
}

// Differs from requestAutomation in that it never prompts or opens settings, and from
// refreshPermissions in that the browsers are listed on the calling thread.
void MacOnboardingPresenter::recheckAutomation()
{
    startAutomationTask(runningBrowserBundleIDs(), false);
}

// The one path by which automation is read or asked for. Asking can block until the user answers,
// so the work goes to the background runner and only the final state returns to the main loop.
void MacOnboardingPresenter::startAutomationTask(std::optional<QStringList> bundleIds, bool askIfNeeded)
{
    m_services.background([alive = std::weak_ptr<bool>(m_alive), this, bundleIds = std::move(bundleIds), askIfNeeded,
                           &consent = m_services.automation, &workspace = m_services.workspace,
                           &mainLoop = m_services.mainLoop] {
        // An absent list and an empty one differ: absent means look up the running browsers now,
        // while empty means none were running and ends as noBrowserRunning.
        const QStringList browsers = bundleIds ? *bundleIds : runningBrowserBundleIDs(workspace);
        const auto state = automationStateForStatuses(automationStatuses(consent, browsers, askIfNeeded));
        mainLoop.post([alive, this, state] {
            if (alive.lock())
                setAutomationState(state);
        });
    });
}

void MacOnboardingPresenter::advance()
{
    // Past the last step there is no next one: from complete (4), 5 gives nullopt and nothing is
    // signalled.
    auto next = macOnboardingStep(m_currentStep + 1);
    if (!next)
        return;
    // A stored user makes the sign-in page needless: from permissions (2) the next step would be
    // signIn (3), but the card goes straight to complete (4).
    if (*next == MacOnboarding::signIn && m_services.account.hasStoredUser())
        next = MacOnboarding::complete;
    m_currentStep = *next;
    emit currentStepChanged();
}

void MacOnboardingPresenter::completeSignIn(const UserModel &user)
{
    // Saved before advancing and before the reload is queued, so both find the user already
    // stored.
    m_services.account.saveCurrentUser(user);
    // The reload belongs to the account, not to the card: it goes on when the card is gone.
    m_services.mainLoop.post([&account = m_services.account] { account.reloadUserData(); });
    advance();
}

void MacOnboardingPresenter::completeSignIn(const QVariantMap &user)
{
    completeSignIn(UserModel::fromJson(QJsonObject::fromVariantMap(user)));
}

void MacOnboardingPresenter::openSettingsURL(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    // A plain word such as "settings" parses as a valid relative URL, so the scheme is tested as
    // well.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    m_services.settings.openUrl(url);
}

bool MacOnboardingPresenter::canOpenSettingsURL(const QString &address) const
{
    return m_services.settings.canOpenUrl(QUrl(address, QUrl::StrictMode));
}

// The completion callback carries no answer, so the outcome is learned by a fresh status reading.
void MacOnboardingPresenter::requestNotificationAuthorization()
{
    using Authorization = OnboardingNotificationAuthorization;
    m_services.notifications.requestAuthorization(
        Authorization::alert | Authorization::sound | Authorization::badge,
        [alive = std::weak_ptr<bool>(m_alive), this, &mainLoop = m_services.mainLoop] {
            mainLoop.post([alive, this] {
                if (alive.lock())
                    refreshNotificationState();
            });
        });
}

QStringList MacOnboardingPresenter::runningBrowserBundleIDs() const
{
    return runningBrowserBundleIDs(m_services.workspace);
}

// Walks the supported list, not the set, because a QSet has no defined order. With Firefox, Safari
// and an editor running, the result is Safari, then Firefox.
QStringList MacOnboardingPresenter::runningBrowserBundleIDs(const Workspace &workspace)
{
    const QSet<QString> running = workspace.runningBundleIdentifiers();
    QStringList result;
    for (const QString &id : supportedBrowserBundleIDs())
        if (running.contains(id))
            result.append(id);
    return result;
}

// Provisional authorization counts as granted. An unknown status becomes needsRequest, so the row
// still offers the request.
MacOnboardingPermissionState MacOnboardingPresenter::notificationStateForStatus(int status)
{
    switch (status) {
    case OnboardingNotificationAuthorization::notDetermined:
        return MacOnboarding::needsRequest;
    case OnboardingNotificationAuthorization::deniedStatus:
        return MacOnboarding::denied;
    case OnboardingNotificationAuthorization::authorized:
    case OnboardingNotificationAuthorization::provisional:
        return MacOnboarding::granted;
    default:
        return MacOnboarding::needsRequest;
    }
}

MacOnboardingPermissionState MacOnboardingPresenter::automationStateForStatuses(const QList<int> &statuses)
{
    // Must come first: an empty list would otherwise pass the loop below and count as granted.
    if (statuses.isEmpty())
        return MacOnboarding::noBrowserRunning;
    // One refusal outweighs the rest: granted plus not permitted gives denied, while granted plus
    // some other status gives needsRequest. Only a list that is granted throughout gives granted.
    if (statuses.contains(AutomationConsent::kNotPermitted))
        return MacOnboarding::denied;
    for (int status : statuses)
        if (status != AutomationConsent::kGranted)
            return MacOnboarding::needsRequest;
    return MacOnboarding::granted;
}

QList<int> MacOnboardingPresenter::automationStatuses(AutomationConsent &consent, const QStringList &bundleIds,
                                                      bool askIfNeeded)
{
    QList<int> statuses;
    for (const QString &id : bundleIds)
        statuses.append(consent.determinePermission(id, askIfNeeded));
    return statuses;
}

// The state is stored before the signals, so handlers read the new value. permissionsChanged
// follows because allPermissionsGranted depends on this state; the other two setters keep the same
// order.
void MacOnboardingPresenter::setNotificationsState(MacOnboardingPermissionState state)
{
    if (state == m_notificationsState)
        return;
    m_notificationsState = state;
    emit notificationsStateChanged();
    emit permissionsChanged();
}

void MacOnboardingPresenter::setAccessibilityState(MacOnboardingPermissionState state)
{
    if (state == m_accessibilityState)
        return;
    m_accessibilityState = state;
    emit accessibilityStateChanged();
    emit permissionsChanged();
}

void MacOnboardingPresenter::setAutomationState(MacOnboardingPermissionState state)
{
    if (state == m_automationState)
        return;
    m_automationState = state;
    emit automationStateChanged();
    emit permissionsChanged();
}

/*
 * Supplies the screen-sharing settings page with its state and texts, and passes its commands to
 * the manager and the permission services. Getters compute their answers from the services on each
 * call, and the connected service signals are all forwarded as stateChanged(). sessionLimitation()
 * comes first in most decisions: a non-empty text means the desktop cannot mask, which hides the
 * permission prompts and blocks startMasking(). The manager must exist, while the permission,
 * accessibility and workspace services may be null.
 */
#include "Views/DorvSharing/DorvSharingSettingsViewModel.h"

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/ScreenCaptureAccess.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Session/SessionFeatures.h"

#include <QUrl>
#include <QVariantMap>

namespace {

// Looks for an installed app with this identifier that also has an icon; a match without one is
// passed over and the search goes on. After that the application's own path from the workspace
// serves as the source, and without either there is no address.
std::optional<QString> installedIconAddress(const QString &bundleIdentifier)
{
    PlatformServices &platform = PlatformServices::defaults();
    std::optional<QString> path;
    if (platform.installedApplications)
        for (const InstalledApplication &app : platform.installedApplications->installedApplications())
            if (app.bundleIdentifier == bundleIdentifier && app.iconPath) {
                path = app.iconPath;
                break;
            }
    if (!path && platform.workspace)
        path = platform.workspace->urlForApplication(bundleIdentifier);
    if (!path)
        return std::nullopt;
    return QStringLiteral("image://appicon/") + QString::fromLatin1(QUrl::toPercentEncoding(*path));
}

DorvSharingSettingsViewModel::Services defaultServices()
{
    PlatformServices &platform = PlatformServices::defaults();
    DorvSharingSettingsViewModel::Services s;
    s.manager = &DorvSharingManager::shared();
    s.permissions = &MacPermissionsManager::shared();
    s.accessibility = &AccessibilityManager::shared();
    s.workspace = platform.workspace;
    s.iconFor = installedIconAddress;
    // Holds the pointer itself, so the check can run long after this function returns; without a
    // capture service it answers false.
    s.preflightScreenCapture = [screenCapture = platform.screenCapture] {
        return screenCapture && screenCapture->preflight();
    };
    // The session is described once, when the model is built, so sessionLimitation() keeps judging
    // by that description.
    if (platform.session)
        s.session = platform.session->description();
    return s;
}

} // namespace

DorvSharingSettingsViewModel::DorvSharingSettingsViewModel(QObject *parent)
    : DorvSharingSettingsViewModel(defaultServices(), parent)
{
}

DorvSharingSettingsViewModel::DorvSharingSettingsViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    DorvSharingManager *m = m_services.manager;
    // The braces make one list of member pointers, so signals added here must share the same
    // signature; one with other parameters needs a connect of its own.
    for (const auto signal : {&DorvSharingManager::isMaskingChanged,
                              &DorvSharingManager::isScreenSharingDetectedChanged, &DorvSharingManager::settingsChanged,
                              &DorvSharingManager::maskedAppsChanged, &DorvSharingManager::maskedWebsitesChanged})
        connect(m, signal, this, &DorvSharingSettingsViewModel::stateChanged);
    if (m_services.permissions) {
        connect(m_services.permissions, &MacPermissionsManager::screenRecordingGrantedChanged, this,
                &DorvSharingSettingsViewModel::stateChanged);
        connect(m_services.permissions, &MacPermissionsManager::automationStatusByBrowserChanged, this,
                &DorvSharingSettingsViewModel::stateChanged);
    }
    if (m_services.accessibility)
        connect(m_services.accessibility, &AccessibilityManager::isGrantedChanged, this,
                &DorvSharingSettingsViewModel::stateChanged);
}

bool DorvSharingSettingsViewModel::isMasking() const
{
    return m_services.manager->isMasking();
}

bool DorvSharingSettingsViewModel::isScreenSharingDetected() const
{
    return m_services.manager->isScreenSharingDetected();
}

bool DorvSharingSettingsViewModel::autoDetectSharing() const
{
    return m_services.manager->settings().autoDetectSharing;
}

// The settings are stored even when the value is the same, but detection starts or stops only on a
// real change. The comparison has to come before the copy is overwritten, and storing comes before
// detection is switched.
void DorvSharingSettingsViewModel::setAutoDetectSharing(bool on)
{
    DorvSharingSettings settings = m_services.manager->settings();
    const bool changed = settings.autoDetectSharing != on;
    settings.autoDetectSharing = on;
    m_services.manager->setSettings(settings);
    if (!changed)
        return;
    if (on)
        m_services.manager->startSharingDetection();
    else
        m_services.manager->stopSharingDetection();
}

QString DorvSharingSettingsViewModel::sessionLimitation() const
{
    // The leading :: picks the free function; without it the name would resolve to this class's
    // own method, which takes no arguments. An empty result means the session sets no limit.
    return ::sessionLimitation(m_services.session, SessionFeature::screenShareMasks);
}

bool DorvSharingSettingsViewModel::permissionsReady() const
{
    // The limitation has to be tested here as well: in a limited session both prompts are hidden,
    // and the other two tests alone would report it as ready.
    return sessionLimitation().isEmpty() && !showScreenRecordingBanner() && !showAccessibilityBox();
}

bool DorvSharingSettingsViewModel::canDetectSharing() const
{
    return m_services.manager->canDetectSharing();
}

// Detecting and masking are separate abilities: a desktop may reveal that the screen is shared and
// still not let other windows be covered.
bool DorvSharingSettingsViewModel::canAutoMask() const
{
    return canDetectSharing() && sessionLimitation().isEmpty();
}

QString DorvSharingSettingsViewModel::autoDetectSubtitle() const
{
    // The special text is for a session that can detect but not mask. If it cannot detect either,
    // the general text is used.
    if (canDetectSharing() && !sessionLimitation().isEmpty())
        return QStringLiteral("Dorv sees when your screen is shared but cannot mask apps on this desktop");
    return QStringLiteral("Automatically mask apps when screen sharing is detected");
}

// Where the desktop itself keeps other windows out of sight, no grant can help: the note says so.
bool DorvSharingSettingsViewModel::showScreenRecordingBanner() const
{
    // A missing permissions service counts as not granted, so permissionsReady() is false in that
    // case.
    return sessionLimitation().isEmpty() &&
           (!m_services.permissions || !m_services.permissions->screenRecordingGranted());
}

bool DorvSharingSettingsViewModel::showAccessibilityBox() const
{
    return sessionLimitation().isEmpty() && (!m_services.accessibility || !m_services.accessibility->isGranted());
}

// permissions is used here without a null test because permissionsReady() is false when it is
// null, and && stops there. Keep that test in front.
bool DorvSharingSettingsViewModel::showAutomationBanner() const
{
    return permissionsReady() && !m_services.manager->maskedWebsites().isEmpty() &&
           m_services.permissions->anyBrowserAutomationDenied();
}

bool DorvSharingSettingsViewModel::usesBrowsers() const
{
    return permissionsReady() && !m_services.manager->maskedWebsites().isEmpty();
}

QString DorvSharingSettingsViewModel::automationMessage() const
{
    return automationMessage(m_services.permissions ? m_services.permissions->deniedBrowserNames() : QStringList());
}

// The names are joined into the sentence as given, so "A" and "B" read "the active tab in A, B.
// Allow dorv under Automation". An empty list leaves a gap there, so show the text only when a
// browser has been denied, as showAutomationBanner() checks.
QString DorvSharingSettingsViewModel::automationMessage(const QStringList &deniedBrowserNames)
{
    return QStringLiteral("Website masking can't read the active tab in ") +
           deniedBrowserNames.join(QStringLiteral(", ")) +
           QStringLiteral(". Allow dorv under Automation in your desktop's privacy settings.");
}

QString DorvSharingSettingsViewModel::countLine() const
{
    return countLine(m_services.manager->maskedApps().size(), m_services.manager->maskedWebsites().size());
}

// Singular is used for exactly one, so 1 and 0 give "1 app, 0 websites".
QString DorvSharingSettingsViewModel::countLine(qsizetype apps, qsizetype websites)
{
    return QStringLiteral("%1 %2, %3 %4")
        .arg(apps)
        .arg(apps == 1 ? QStringLiteral("app") : QStringLiteral("apps"))
        .arg(websites)
        .arg(websites == 1 ? QStringLiteral("website") : QStringLiteral("websites"));
}

bool DorvSharingSettingsViewModel::hasMaskedItems() const
{
    return !m_services.manager->maskedApps().isEmpty() || !m_services.manager->maskedWebsites().isEmpty();
}

QVariantList DorvSharingSettingsViewModel::appIcons() const
{
    QVariantList icons;
    const QList<MaskedApp> &apps = m_services.manager->maskedApps();
    // Shows at most five icons, the number appOverflow() subtracts; change both together. An app
    // without an icon still gets its entry, with an empty address, so the page has its name to
    // show.
    for (qsizetype i = 0; i < std::min<qsizetype>(5, apps.size()); ++i) {
        const auto icon = m_services.iconFor ? m_services.iconFor(apps[i].bundleIdentifier) : std::nullopt;
        icons.append(
            QVariantMap{{QStringLiteral("name"), apps[i].name}, {QStringLiteral("icon"), icon.value_or(QString())}});
    }
    return icons;
}

QString DorvSharingSettingsViewModel::appOverflow() const
{
    return appOverflow(m_services.manager->maskedApps().size());
}

// Seven apps give "+2" beside the five icons; five or fewer give an empty text.
QString DorvSharingSettingsViewModel::appOverflow(qsizetype apps)
{
    return apps > 5 ? QStringLiteral("+%1").arg(apps - 5) : QString();
}

QString DorvSharingSettingsViewModel::websiteLine() const
{
    QStringList domains;
    for (const MaskedWebsite &site : m_services.manager->maskedWebsites())
        domains.append(site.domain);
    return websiteLine(domains);
}

// Joins the first three domains, or as many as there are; the 3 must match websiteOverflow().
QString DorvSharingSettingsViewModel::websiteLine(const QStringList &domains)
{
    return domains.mid(0, 3).join(QStringLiteral(", "));
}

QString DorvSharingSettingsViewModel::websiteOverflow() const
{
    return websiteOverflow(m_services.manager->maskedWebsites().size());
}

// Five websites give "+2 more", while three give an empty text because websiteLine() already names
// them.
QString DorvSharingSettingsViewModel::websiteOverflow(qsizetype websites)
{
    return websites > 3 ? QStringLiteral("+%1 more").arg(websites - 3) : QString();
}

QObject *DorvSharingSettingsViewModel::accessibilityManagerObject() const
{
    return m_services.accessibility;
}

QObject *DorvSharingSettingsViewModel::managerObject() const
{
    return m_services.manager;
}

// The limitation is checked here too, so a call in a session that cannot mask does nothing,
// whatever the page has enabled.
void DorvSharingSettingsViewModel::startMasking()
{
    if (!sessionLimitation().isEmpty())
        return;
    m_services.manager->startMasking();
}

// Has no such check, so masking can be ended in any session.
void DorvSharingSettingsViewModel::stopMasking()
{
    m_services.manager->stopMaskingManually();
}

void DorvSharingSettingsViewModel::requestScreenRecording()
{
    if (m_services.permissions)
        m_services.permissions->requestScreenRecording();
}

// The grant is given outside this program, so polling is started after the settings are opened. It
// starts even when there is no workspace to open them.
void DorvSharingSettingsViewModel::openScreenRecordingSettings()
{
    if (m_services.workspace)
        m_services.workspace->openURL(QUrl(screenCaptureSettingsAddress));
    if (m_services.permissions)
        m_services.permissions->startPolling();
}

// Asks the system now and writes the answer to the permissions manager only when it differs from
// the known one. Without the manager or the check function, the known state stays as it is.
void DorvSharingSettingsViewModel::recheckScreenRecording()
{
    if (!m_services.permissions || !m_services.preflightScreenCapture)
        return;
    const bool granted = m_services.preflightScreenCapture();
    if (granted != m_services.permissions->screenRecordingGranted())
        m_services.permissions->setScreenRecordingGranted(granted);
}

void DorvSharingSettingsViewModel::openAutomationSettings()
{
    if (m_services.workspace)
        m_services.workspace->openURL(QUrl(automationSettingsAddress));
    if (m_services.permissions)
        m_services.permissions->startPolling();
}

// Passes on the applications running at this moment, so one started later is not covered until the
// next check. Both services are needed: one lists what runs, the other does the checking.
void DorvSharingSettingsViewModel::recheckAutomation()
{
    if (m_services.permissions && m_services.workspace)
        m_services.permissions->checkAutomation(m_services.workspace->runningBundleIdentifiers().values(), false);
}

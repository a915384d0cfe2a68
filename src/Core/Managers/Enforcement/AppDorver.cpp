/*
 * Holds a set of app identifiers and asks their processes to quit, from two sides. A start filters
 * the identifiers, sweeps what already runs, then registers workspace observers whose callbacks
 * catch later launches and activations. Both paths end in the same terminate step, which also
 * queues a notification on the main loop. The active flag gates the callbacks, and a shared alive
 * token lets callbacks and queued work notice that the object is gone.
 */
#include "Core/Managers/Enforcement/AppDorver.h"

#include "Platform/Desktop/UserNotifications.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"

#include <QUuid>
#include <algorithm>
#include <utility>

AppDorver::AppDorver(Workspace &workspace, UserNotifications &notifications, MainLoop &mainLoop)
    : m_workspace(workspace), m_notifications(notifications), m_mainLoop(mainLoop)
{
}

// Dereferences the default services straight away, so all three must exist before this constructor
// runs.
AppDorver::AppDorver()
    : AppDorver(*PlatformServices::defaults().workspace, *PlatformServices::defaults().userNotifications,
                *PlatformServices::defaults().mainLoop)
{
}

AppDorver::~AppDorver()
{
    // The observers call into this object, so they go with it.
    if (m_launchObserver)
        m_workspace.removeObserver(*m_launchObserver);
    if (m_activateObserver)
        m_workspace.removeObserver(*m_activateObserver);
}

// An empty string fails: it has no dot, and any_of finds no letter in it. "chromium" passes, "123"
// does not.
bool AppDorver::isWellFormedMacBundleId(const QString &identifier)
{
    if (identifier.startsWith(QLatin1String("dorved.")))
        return false;
    if (!identifier.contains(QLatin1Char('.'))) {
        // A desktop-entry id without a dot ("chromium"): letters, digits, "-" and "_", a letter among them.
        const auto isIdCharacter = [](QChar c) {
            return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'));
        };
        return std::all_of(identifier.cbegin(), identifier.cend(), isIdCharacter)
               && std::any_of(identifier.cbegin(), identifier.cend(), [](QChar c) { return c.isLetter(); });
    }
    // A dotted identifier needs one character besides numbers, dots and hyphens, so
    // "com.example.app" passes while "1.2-3" fails.
    return std::any_of(identifier.cbegin(), identifier.cend(),
                       [](QChar c) { return !c.isNumber() && c != QLatin1Char('.') && c != QLatin1Char('-'); });
}

bool AppDorver::isValidMacBundleId(const QString &identifier)
{
    // The well-formed test refuses this prefix too; checking it here first only gives it a log
    // line of its own.
    if (identifier.startsWith(QLatin1String("dorved."))) {
        consoleLog(QStringLiteral("⚠️ [AppDorver] Skipping iOS token: ") + identifier);
        return false;
    }
    const bool valid = isWellFormedMacBundleId(identifier);
    if (!valid)
        consoleLog(QStringLiteral("⚠️ [AppDorver] Skipping invalid bundle ID: ") + identifier);
    return valid;
}

// May be called again while active: the new set replaces the old one and is swept at once, while
// the observers stay registered, since their handlers read the current set on each event.
void AppDorver::start(const QStringList &bundleIds)
{
    QSet<QString> kept;
    for (const QString &identifier : bundleIds) {
        if (isValidMacBundleId(identifier))
            kept.insert(identifier);
    }
    // With nothing valid left the call changes nothing, so an earlier run keeps its set and
    // observers.
    if (kept.isEmpty()) {
        consoleLog(
            QStringLiteral("⚠️ [AppDorver] No valid Mac bundle IDs to dorv. Add apps using the Mac app picker."));
        return;
    }
    m_dorvedBundleIds = kept;
    if (m_isActive) {
        consoleLog(QStringLiteral("🔒 [AppDorver] Updated dorved set: %1 apps").arg(kept.size()));
        terminateRunningDorvedApps();
        return;
    }
    m_isActive = true;
    // A QSet has no fixed order, so the names are sorted to keep the log line the same for the
    // same set.
    QStringList described = kept.values();
    described.sort();
    for (QString &identifier : described)
        identifier = QLatin1Char('"') + identifier + QLatin1Char('"');
    consoleLog(QStringLiteral("🔒 [AppDorver] Monitoring %1 apps: [%2]")
                   .arg(kept.size())
                   .arg(described.join(QStringLiteral(", "))));
    terminateRunningDorvedApps();
    // The callbacks hold a weak reference, so they don't prolong the token's life; it expires with
    // this object, and a late callback then returns before touching a member.
    const std::weak_ptr<bool> alive = m_alive;
    m_launchObserver = m_workspace.addObserver(Workspace::Event::DidLaunchApplication,
                                               [this, alive](const std::optional<RunningApplication> &application) {
                                                   if (!alive.expired())
                                                       handleLaunch(application);
                                               });
    m_activateObserver = m_workspace.addObserver(Workspace::Event::DidActivateApplication,
                                                 [this, alive](const std::optional<RunningApplication> &application) {
                                                     if (!alive.expired())
                                                         handleActivate(application);
                                                 });
}

// Forgets the swept processes as well, so a later start asks again even those still exiting. A
// second call does nothing.
void AppDorver::stop()
{
    if (!m_isActive)
        return;
    m_isActive = false;
    m_dorvedBundleIds.clear();
    m_sweptProcesses.clear();
    // The exchange empties the stored token as it hands it over, so the destructor won't remove
    // the same observer twice.
    if (m_launchObserver)
        m_workspace.removeObserver(*std::exchange(m_launchObserver, std::nullopt));
    if (m_activateObserver)
        m_workspace.removeObserver(*std::exchange(m_activateObserver, std::nullopt));
    consoleLog(QStringLiteral("🔓 [AppDorver] Stopped monitoring apps"));
}

// Doesn't consult the swept processes: an event for a listed app leads to a new request to quit,
// even if a sweep already asked that process. Identifiers must match exactly, including case.
void AppDorver::handleLaunch(const std::optional<RunningApplication> &application)
{
    if (!m_isActive || !application || !application->bundleIdentifier)
        return;
    const QString identifier = *application->bundleIdentifier;
    consoleLog(QStringLiteral("📱 [AppDorver] App launched: ") + identifier);
    if (m_dorvedBundleIds.contains(identifier)) {
        consoleLog(QStringLiteral("🚫 [AppDorver] Dorved app launched: ") + identifier);
        terminate(*application);
    }
}

void AppDorver::handleActivate(const std::optional<RunningApplication> &application)
{
    if (!m_isActive || !application || !application->bundleIdentifier)
        return;
    const QString identifier = *application->bundleIdentifier;
    if (m_dorvedBundleIds.contains(identifier)) {
        consoleLog(QStringLiteral("🚫 [AppDorver] Dorved app activated: ") + identifier);
        terminate(*application);
    }
}

// Example: process 40 was swept under the first set and is still exiting when a second start adds
// another app running as process 51. Only 51 is asked to quit. Once 40 is missing from the
// listing, its number is dropped.
void AppDorver::terminateRunningDorvedApps()
{
    QSet<qint64> running;
    for (const RunningApplication &application : m_workspace.runningApplications()) {
        // Recorded before the filters, because the pruning below needs every listed process, not
        // just the matching ones.
        running.insert(application.processIdentifier);
        if (!application.bundleIdentifier || !m_dorvedBundleIds.contains(*application.bundleIdentifier))
            continue;
        if (m_sweptProcesses.contains(application.processIdentifier))
            continue;
        consoleLog(QStringLiteral("🚫 [AppDorver] Terminating running dorved app: ") + *application.bundleIdentifier);
        m_sweptProcesses.insert(application.processIdentifier);
        terminate(application);
    }
    // Gone processes' numbers may come back for other programs.
    m_sweptProcesses.intersect(running);
}

void AppDorver::terminate(const RunningApplication &application)
{
    const QString name = application.localizedName.value_or(QStringLiteral("App"));
    // Force is used only when the ordinary request returns false; a request that was accepted is
    // not followed up here.
    if (!m_workspace.terminate(application))
        m_workspace.forceTerminate(application);
    const std::weak_ptr<bool> alive = m_alive;
    // The name is copied into the closure because the application reference may not outlive this
    // call. The notification is posted whichever way the request went.
    m_mainLoop.post([this, alive, name] {
        if (!alive.expired())
            postDorvedNotification(name);
    });
}

void AppDorver::postDorvedNotification(const QString &name)
{
    UserNotificationRequest request;
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.title = QStringLiteral("App Dorved");
    request.body = name + QStringLiteral(" is dorved during this session");
    request.playsSound = false;
    // The callback captures nothing, so it may run after this object is gone without an alive
    // check.
    m_notifications.add(request, [](const std::optional<QString> &error) {
        if (error)
            consoleLog(QStringLiteral("⚠️ [AppDorver] Failed to show notification: ") + *error);
    });
}

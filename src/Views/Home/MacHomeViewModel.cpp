/*
 * Keeps the home screen's copies of schedules and active sessions up to date and derives from them
 * what the screen shows. The timer, the change notification and finished loads all lead to
 * refresh, which re-reads the data manager, stops expired sessions and emits stateChanged so that
 * QML reads the properties again. Services are taken once, from an environment or on first use
 * from the shared ones, and getters that QML may read early check ready() first. Calls to appear
 * and disappear bracket the periodic work.
 */
#include "Views/Home/MacHomeViewModel.h"

#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Platform/Desktop/ApplicationActivity.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Views/Home/HomeSources.h"
#include "Views/Home/SessionCards.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QUrl>
#include <algorithm>

const QString MacHomeViewModel::automationSettingsAddress =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
const QString MacHomeViewModel::accessibilityBannerMessage = QStringLiteral(
    "Scroll-trigger sessions need Accessibility permission to detect scrolling in other apps. They stay paused until "
    "it's granted.");
const QString MacHomeViewModel::emptyStateMessage =
    QStringLiteral("No sessions yet. Create your first dorving session to start focusing.");

MacHomeViewModel::MacHomeViewModel(QObject *parent) : QObject(parent) {}

MacHomeViewModel::MacHomeViewModel(const Services &services, QObject *parent) : QObject(parent)
{
    adopt(services);
}

// Const because services() calls it from const getters; m_services is mutable for that reason. The
// struct holds references and so cannot be assigned, which is why it is emplaced.
void MacHomeViewModel::adopt(const Services &services) const
{
    m_services.emplace(services);
    connect(&services.sources, &HomeSources::changed, this, &MacHomeViewModel::stateChanged);
}

void MacHomeViewModel::componentComplete()
{
    m_building = false;
    // Getters answered with empty values while the object was being built, so their bindings have
    // to be read again now.
    emit stateChanged();
}

QObject *MacHomeViewModel::environment() const { return m_environment; }

void MacHomeViewModel::setEnvironment(QObject *environment)
{
    // Once services are in use a later environment is ignored, because connections, timer and
    // observer already belong to the first ones.
    if (m_services || m_environment == environment)
        return;
    m_environment = environment;
    if (auto *own = qobject_cast<MacHomeEnvironment *>(environment)) {
        adopt(own->services());
        emit stateChanged();
    }
}

MacHomeViewModel::~MacHomeViewModel()
{
    *m_alive = false;
}

// The first call without an environment fixes the shared services for the rest of this object's
// life. Code that QML can evaluate during construction must therefore test ready() before calling
// this.
const MacHomeViewModel::Services &MacHomeViewModel::services() const
{
    if (!m_services) {
        PlatformServices &platform = PlatformServices::defaults();
        adopt(Services{DataManager::shared(), SharedHomeSources::shared(), *platform.notifications, *platform.mainLoop,
                       *platform.clock, ApplicationActivity::shared(), *platform.workspace,
                       platform.standardPreferences, platform.installedApplications, platform.session});
    }
    return *m_services;
}

bool MacHomeViewModel::hasRefreshTimer() const { return m_refreshTimer && m_refreshTimer->isActive(); }
bool MacHomeViewModel::isObserving() const { return m_observing; }

void MacHomeViewModel::setShowingAddScheduleSheet(bool showing)
{
    if (m_showingAddScheduleSheet == showing)
        return;
    m_showingAddScheduleSheet = showing;
    if (showing) {
        m_newForm = makeForm(std::nullopt);
    } else if (m_newForm) {
        // deleteLater keeps the form alive until control is back in the event loop, so a close
        // begun in one of the form's own handlers does not destroy it in mid-call.
        m_newForm->deleteLater();
        m_newForm = nullptr;
    }
    emit stateChanged();
}

void MacHomeViewModel::appear()
{
    // Shows what the data manager already holds before the load brings anything newer.
    refresh();
    startRefreshTimer();
    // A repeated appear keeps the existing observation instead of replacing it.
    if (!m_observing)
        m_observation = NotificationObservation(services().notifications, DataManager::sessionStateDidChange,
                                                [this](const QString &, const QVariantMap &) { refresh(); });
    m_observing = true;
    // At the program's start the data manager's own load is under way: the screen waits for it
    // rather than reading the document a second time.
    startLoad(true);
}

void MacHomeViewModel::disappear()
{
    stopRefreshTimer();
    m_observation.reset();
    m_observing = false;
}

// Any number of nested calls during a pass collapse into one further pass. stateChanged is emitted
// once, after the last pass and with the guard lifted, so a handler that calls refresh gets a full
// run.
void MacHomeViewModel::refresh()
{
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        refreshOnce();
    } while (m_refreshAgain);
    m_refreshing = false;
    emit stateChanged();
}

void MacHomeViewModel::refreshOnce()
{
    DataManager &data = services().dataManager;
    m_sessions = data.sessions();
    const QDateTime now = services().clock.now();
    // A copy: stopping a session changes the store's list and posts a change notification.
    const QList<DorvingSession> stored = data.activeSessions();
    QList<DorvingSession> kept;
    QList<DorvingSession> runOut;
    for (const DorvingSession &session : stored) {
        // A 1500-second session started at 10:00:00 is kept at 10:24:59.5, where 1499.5 seconds
        // have passed, and expires at exactly 10:25:00. Without a start time it never expires
        // here.
        const bool expired = session.startTime && double(session.startTime->msecsTo(now)) / 1000.0 >= session.duration;
        (expired ? runOut : kept).append(session);
    }
    for (const DorvingSession &session : runOut)
        data.stopPhoneSession(session);
    m_activeSessions = kept;
    // An open detail sheet loses its model once its session runs neither on this computer nor
    // among the sessions just kept.
    if (m_activeDetailId) {
        const QUuid id = *m_activeDetailId;
        const bool running = services().sources.macCurrentSessions().contains(id) ||
                             std::any_of(kept.cbegin(), kept.cend(), [&](const DorvingSession &s) { return s.id == id; });
        if (!running) {
            m_activeDetailId.reset();
            dropDetailModel();
        }
    }
}

void MacHomeViewModel::load()
{
    startLoad(false);
}

// Loads may overlap, so they are counted: with two under way, the first to finish takes the count
// from 2 to 1 and isLoading stays true until the second brings it to 0.
void MacHomeViewModel::startLoad(bool joinRunning)
{
    ++m_loadsRunning;
    if (!m_isLoading) {
        m_isLoading = true;
        emit stateChanged();
    }
    // The completion may arrive after the screen is destroyed. It holds the flag weakly and checks
    // it before touching any member.
    auto done = [this, alive = std::weak_ptr<bool>(m_alive)] {
        const auto live = alive.lock();
        if (!live || !*live)
            return;
        // Must come before isLoading is cleared, or the empty state could flash up while loaded
        // schedules are not yet copied.
        refresh();
        if (--m_loadsRunning == 0) {
            m_isLoading = false;
            emit stateChanged();
        }
    };
    if (joinRunning)
        services().dataManager.joinLoadFromBackend(std::move(done));
    else
        services().dataManager.loadFromBackend(std::move(done));
}

void MacHomeViewModel::startRefreshTimer()
{
    // Cancels an earlier timer first, so repeated calls leave just one running.
    stopRefreshTimer();
    m_refreshTimer = services().mainLoop.repeating(std::chrono::milliseconds(refreshIntervalMs), [this] {
        if (services().activity.isActive())
            refresh();
    });
}

void MacHomeViewModel::stopRefreshTimer()
{
    if (m_refreshTimer)
        m_refreshTimer->cancel();
    m_refreshTimer.reset();
}

void MacHomeViewModel::openAutomationSettings()
{
    const QUrl url(automationSettingsAddress, QUrl::StrictMode);
    if (url.isValid())
        services().workspace.openURL(url);
    // Polling starts even if the address could not be opened, since the permission can also be
    // granted by another route.
    services().sources.startPermissionPolling();
}

void MacHomeViewModel::recheckAutomation()
{
    services().sources.checkAutomation(services().sources.runningAppBundleIdentifiers(), false);
}

bool MacHomeViewModel::isScheduleActive(const ScheduledSession &session) const
{
    for (const DorvingSession &active : m_activeSessions) {
        if ((active.scheduledSessionId && *active.scheduledSessionId == session.id) || active.name == session.name)
            return true;
    }
    for (const auto &running : services().sources.macActiveSessions()) {
        if (running.name == session.name || running.id == session.id)
            return true;
    }
    return false;
}

// The trigger gives 0 to 2 and the selected devices give a rank in steps of 3, so device groups
// never overlap. A Mac-only scrolling schedule gets 1 + 0 = 1, a manual one for both devices 0 + 3
// = 3, and a phone-only timed one 2 + 6 = 8. A missing trigger sorts like a timed one.
int MacHomeViewModel::scheduleSortKey(const ScheduledSession &session)
{
    int base = 2;
    if (session.startTrigger) {
        switch (*session.startTrigger) {
        case TriggerType::manual: base = 0; break;
        case TriggerType::scrolling:
        case TriggerType::limit: base = 1; break;
        case TriggerType::time: base = 2; break;
        }
    }
    const bool mac = session.hasMacSelection();
    const bool phone = SessionRowRules::hasPhoneSelections(session);
    const int rank = mac ? (phone ? 3 : 0) : (phone ? 6 : 9);
    return base + rank;
}

bool MacHomeViewModel::scheduleOrder(const ScheduledSession &a, const ScheduledSession &b)
{
    const int keyA = scheduleSortKey(a);
    const int keyB = scheduleSortKey(b);
    if (keyA != keyB)
        return keyA < keyB;
    // Code points, not UTF-16 units: a character beyond the basic plane sorts after U+FFFF.
    return a.name.toUcs4() < b.name.toUcs4();
}

bool MacHomeViewModel::isListedSchedule(const ScheduledSession &session) const
{
    // Manual schedules appear as preset tiles instead, and active ones have a running card. A
    // schedule without a trigger is still listed.
    return session.startTrigger != TriggerType::manual && !isScheduleActive(session);
}

QList<DorvingSession> MacHomeViewModel::otherDeviceSessions() const
{
    const auto running = services().sources.macActiveSessions();
    QList<DorvingSession> result;
    for (const DorvingSession &session : m_activeSessions) {
        if (std::none_of(running.cbegin(), running.cend(), [&](const auto &r) { return r.id == session.id; }))
            result.append(session);
    }
    return result;
}

QList<ScheduledSession> MacHomeViewModel::scheduleListSessions() const
{
    QList<ScheduledSession> list;
    for (const ScheduledSession &session : m_sessions)
        if (isListedSchedule(session))
            list.append(session);
    // Schedules equal in both key and name keep their order from m_sessions, so rows do not swap
    // places between refreshes.
    std::stable_sort(list.begin(), list.end(), &MacHomeViewModel::scheduleOrder);
    return list;
}

// Two cases need it: a session running here that lists websites, and an enabled limit schedule
// with Mac websites, which has to count browsing time before any session starts.
bool MacHomeViewModel::needsBrowserAutomation() const
{
    const auto current = services().sources.macCurrentSessions();
    for (const MacDorvingSession &session : current)
        if (!session.dorvedWebsites.isEmpty())
            return true;
    return std::any_of(m_sessions.cbegin(), m_sessions.cend(), [](const ScheduledSession &s) {
        return s.startTrigger == TriggerType::limit && s.isEnabled &&
               !s.macDorvedWebsites.value_or(QStringList()).isEmpty();
    });
}

bool MacHomeViewModel::showsEmptyState() const
{
    if (!ready())
        return false;
    return !m_isLoading && m_sessions.isEmpty() && m_activeSessions.isEmpty() &&
           services().sources.macActiveSessions().isEmpty();
}

bool MacHomeViewModel::showsRunningSessions() const
{
    if (!ready())
        return false;
    return !services().sources.macActiveSessions().isEmpty() || !otherDeviceSessions().isEmpty();
}

QVariantList MacHomeViewModel::scheduleRows() const
{
    if (!ready())
        return {};
    QVariantList rows;
    // The spinner shows only while no schedule is known, so a reload keeps the existing rows on
    // screen.
    if (showsSpinner())
        return rows;
    // Fetched once so that all rows are built from the same usage figures.
    const auto usage = services().sources.usageSecondsByScheduleId();
    for (const ScheduledSession &session : scheduleListSessions())
        rows.append(SessionRowRules::rowData(session, usage, services().clock));
    return rows;
}

bool MacHomeViewModel::showsAccessibilityBanner() const { return ready() && services().sources.needsAccessibility(); }

bool MacHomeViewModel::showsAutomationBanner() const
{
    if (!ready())
        return false;
    // A denied browser alone raises no banner; some session or limit must also depend on browser
    // control.
    return needsBrowserAutomation() && services().sources.anyBrowserAutomationDenied();
}

bool MacHomeViewModel::usesBrowsers() const
{
    return ready() && needsBrowserAutomation();
}

QString MacHomeViewModel::automationBannerMessage() const
{
    if (!ready())
        return QString();
    return QStringLiteral("dorv isn't allowed to control ") + services().sources.deniedBrowserNames().join(QStringLiteral(", ")) +
           QStringLiteral(". Open tabs on dorved sites won't be redirected and website usage limits can't count time "
                          "there.");
}

QObject *MacHomeViewModel::accessibilityManagerObject() const
{
    if (!ready())
        return nullptr;
    return services().sources.accessibilityManager();
}

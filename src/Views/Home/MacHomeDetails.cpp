// The running-session detail records the home screen opens, and the sheet that shows them.

#include "Core/Managers/Sync/DataManager.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Views/Home/HomeSources.h"
#include "Views/Home/MacHomeViewModel.h"
#include "Views/Home/SessionCards.h"
#include "Views/Sessions/InstalledApps.h"
#include "Views/Sessions/MacActiveSessionView.h"

// Keeps the order and drops identifiers with the "dorved." prefix; phone selections are shown as
// counts instead.
static QStringList withoutPhoneApps(const QStringList &apps)
{
    QStringList mac;
    for (const QString &app : apps)
        if (!app.startsWith(QStringLiteral("dorved.")))
            mac.append(app);
    return mac;
}

// Collects the detail of a session running on this Mac from three places: the entry for name and
// end, the engine's record for start and content, and the schedule with the same id for phone
// counts. Either of the last two may be absent.
void MacHomeViewModel::openMacSessionDetail(const MacDorvingManager::ActiveSession &entry, bool isStrict,
                                            bool canExtend)
{
    std::optional<ScheduledSession> schedule;
    for (const ScheduledSession &s : m_sessions)
        if (s.id == entry.id) {
            schedule = s;
            break;
        }
    const auto current = services().sources.macCurrentSessions();
    // The entry can outlast the engine's record. Then the start falls back to now and the content
    // lists are empty.
    const std::optional<MacDorvingSession> running =
        current.contains(entry.id) ? std::optional(current.value(entry.id)) : std::nullopt;
    // The callbacks outlive this call, so they capture a copy of the id and not the `entry`
    // reference.
    const QUuid id = entry.id;

    MacActiveSessionDetail detail;
    detail.id = id;
    detail.name = entry.name;
    detail.startTime = running ? running->startTime : services().clock.now();
    detail.endTime = entry.endTime;
    detail.isStrict = isStrict;
    detail.dorvedApps = running ? withoutPhoneApps(running->dorvedApps) : QStringList();
    detail.dorvedWebsites = running ? running->dorvedWebsites : QStringList();
    detail.iosAppCount = schedule ? tokenCount(schedule->appTokensBase64) : 0;
    detail.iosWebsiteCount = schedule ? tokenCount(schedule->webTokensBase64) : 0;
    detail.iosCategoryCount = schedule ? tokenCount(schedule->categoryTokensBase64) : 0;
    detail.showExtend = canExtend;
    detail.showStop = false;
    // Closes the sheet before stopping, so it is not left showing a session that has ended. The
    // captured id stays valid because the sheet's model is only deleted later.
    detail.onStop = [this, id] {
        closeSessionDetail();
        services().sources.stopSession(id, true);
        refresh();
    };
    detail.onExtend = [this, id] {
        closeSessionDetail();
        // Waits `extendDelayMs` after closing before asking for the extension, so the request
        // doesn't come up while the sheet is still going away.
        later(std::chrono::milliseconds(extendDelayMs), [this, id] { requestExtension(id); });
    };
    detail.onAddContent = [this, id](const QStringList &apps, const QStringList &websites) {
        services().sources.addContent(id, apps, websites);
    };
    presentDetail(std::move(detail));
}

// Counterpart for sessions from the phone. Phone counts come from the session itself, while the
// Mac apps and websites come from the schedule, if there is one.
void MacHomeViewModel::openPhoneSessionDetail(const DorvingSession &session,
                                              const std::optional<ScheduledSession> &schedule, bool isStrict,
                                              bool canExtend)
{
    MacActiveSessionDetail detail;
    detail.id = session.id;
    detail.name = session.name;
    detail.startTime = session.startTime.value_or(services().clock.now());
    // The end is derived from the start: 10:00:00 with a duration of 1800 gives 10:30:00. A
    // session without a start time counts from now.
    detail.endTime = detail.startTime.addSecs(wholeSeconds(session.duration));
    detail.isStrict = isStrict;
    detail.dorvedApps = schedule ? withoutPhoneApps(schedule->macDorvedApps.value_or(QStringList())) : QStringList();
    detail.dorvedWebsites = schedule ? schedule->macDorvedWebsites.value_or(QStringList()) : QStringList();
    detail.iosAppCount = tokenCount(session.appTokensBase64);
    detail.iosWebsiteCount = tokenCount(session.webTokensBase64);
    detail.iosCategoryCount = tokenCount(session.categoryTokensBase64);
    detail.showExtend = canExtend;
    detail.showStop = false;
    // Stops through the data manager, not the engine, and captures the whole record because
    // `stopPhoneSession` needs it.
    detail.onStop = [this, session] {
        closeSessionDetail();
        services().dataManager.stopPhoneSession(session);
    };
    const QUuid id = session.id;
    detail.onExtend = [this, id] {
        closeSessionDetail();
        later(std::chrono::milliseconds(extendDelayMs), [this, id] { requestExtension(id); });
    };
    detail.onAddContent = [this, session](const QStringList &apps, const QStringList &websites) {
        services().sources.attachMacContent(session, apps, websites);
        refresh();
    };
    presentDetail(std::move(detail));
}

// Shows a detail sheet in place of any open one. Dropping the old model emits nothing itself, so
// the view gets a single signal once the new model is in place.
void MacHomeViewModel::presentDetail(MacActiveSessionDetail detail)
{
    dropDetailModel();
    // Must be read before `detail` is moved into the model below.
    m_activeDetailId = detail.id;
    MacActiveSessionViewModel::Services detailServices{services().sources, services().workspace, services().mainLoop,
                                                       services().clock, defaultAppsLoader(),
                                                       services().installedApplications};
    m_detailModel = new MacActiveSessionViewModel(std::move(detail), detailServices, this);
    // A dismissal from within the sheet takes the same path as closing it from here.
    connect(m_detailModel, &MacActiveSessionViewModel::dismissRequested, this, &MacHomeViewModel::closeSessionDetail);
    emit stateChanged();
}

void MacHomeViewModel::dropDetailModel()
{
    if (!m_detailModel)
        return;
    // The sheet may be inside one of its own actions.
    m_detailModel->disconnect(this);
    m_detailModel->deleteLater();
    m_detailModel = nullptr;
}

void MacHomeViewModel::closeSessionDetail()
{
    // Harmless when no sheet is open: both steps do nothing and only the signal goes out.
    m_activeDetailId.reset();
    dropDetailModel();
    emit stateChanged();
}

// Points into the current model, so don't keep the pointer past closing or replacing the sheet. It
// is null while no sheet is open.
const MacActiveSessionDetail *MacHomeViewModel::activeDetailRecord() const
{
    return m_detailModel ? &m_detailModel->detail() : nullptr;
}

QObject *MacHomeViewModel::activeDetailObject() const { return m_detailModel; }

// The home screen's header, presets and schedule actions.

#include "Core/Managers/Sync/DataManager.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Session/DesktopSession.h"
#include "Views/Home/HomeSources.h"
#include "Views/Home/MacHomeViewModel.h"
#include "Views/Home/SessionCards.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QVariantMap>
#include <algorithm>
#include <cmath>

// Preferences key for the last duration picked, in seconds. Changing the text makes stored choices
// unreachable, and the picker appears again.
const QString MacHomeViewModel::quickDurationKey = QStringLiteral("MacQuickDorvDefaultDurationSeconds");
// Stands in for a schedule id on the quick tile. It is not a valid UUID, so it can't collide with
// a schedule's id.
const QString MacHomeViewModel::quickTileId = QStringLiteral("quick");

// Builds the greeting from the local hour and the first word of the user's name; it is empty until
// the services are ready.
QString MacHomeViewModel::greetingText() const
{
    if (!ready())
        return QString();
    const Clock &clock = services().clock;
    const int hour = Calendar::current(clock).components(clock.now()).hour;
    // Hours 5 to 11 are morning and 12 to 16 afternoon. The rest is evening, so 17:00 and 04:59
    // both get "Good evening".
    const QString base = hour >= 5 && hour <= 11    ? QStringLiteral("Good morning")
                         : hour >= 12 && hour <= 16 ? QStringLiteral("Good afternoon")
                                                    : QStringLiteral("Good evening");
    if (const auto name = services().sources.currentUserName()) {
        // Skipping empty parts handles leading and double spaces. A name made only of spaces
        // leaves no pieces, and the greeting stays without a name.
        const QStringList pieces = name->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!pieces.isEmpty())
            return base + QStringLiteral(", ") + pieces.first();
    }
    return base;
}

QList<ScheduledSession> MacHomeViewModel::presetSchedules() const
{
    QList<ScheduledSession> list;
    for (const ScheduledSession &s : m_sessions)
        if (s.startTrigger == TriggerType::manual)
            list.append(s);
    // A stable sort keeps schedules that compare equal in their stored order, so tiles don't swap
    // places between refreshes.
    std::stable_sort(list.begin(), list.end(), &MacHomeViewModel::scheduleOrder);
    return list;
}

bool MacHomeViewModel::isQuickSessionRunning() const
{
    const auto names = services().sources.macSessionNames();
    // Iterating the map yields its values, so this looks for the reserved quick name among the
    // running sessions whatever their ids are.
    return std::find(names.cbegin(), names.cend(), MacDorvingManager::quickSessionName) != names.cend();
}

// Returns the quick tile followed by one tile per manual schedule. Both kinds carry the same keys,
// with empty values where one doesn't apply, so the view can read a tile without checking its kind
// first.
QVariantList MacHomeViewModel::presetTiles() const
{
    if (!ready())
        return {};
    const auto item = [](const QString &action, const QString &title, const QString &icon) {
        return QVariantMap{{QStringLiteral("action"), action},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("icon"), icon}};
    };
    // Read once so that the subtitle and the active flag of the tile agree.
    const bool quickRunning = isQuickSessionRunning();
    QVariantList tiles{QVariantMap{{QStringLiteral("kind"), QStringLiteral("quick")},
                                   {QStringLiteral("id"), quickTileId},
                                   {QStringLiteral("title"), QStringLiteral("Quick dorv")},
                                   {QStringLiteral("subtitle"),
                                    quickRunning ? QStringLiteral("Running") : QStringLiteral("Long press")},
                                   {QStringLiteral("systemImage"), QStringLiteral("bolt.fill")},
                                   {QStringLiteral("isActive"), quickRunning},
                                   {QStringLiteral("isIOSOnly"), false},
                                   {QStringLiteral("rowIdentifier"), QString()},
                                   {QStringLiteral("identifier"), QStringLiteral("macQuickAction.dorvnow")},
                                   {QStringLiteral("menu"), QVariantList()}}};
    for (const ScheduledSession &s : presetSchedules()) {
        const bool active = isScheduleActive(s);
        QVariantList menu;
        // An active schedule can't be started again, and a default one can't be edited or deleted.
        // A default schedule that is running therefore has an empty menu.
        if (!active)
            menu.append(item(QStringLiteral("play"), QStringLiteral("Start Session"), QStringLiteral("play.fill")));
        if (!s.isDefault) {
            menu.append(item(QStringLiteral("edit"), QStringLiteral("Edit"), QStringLiteral("pencil")));
            menu.append(item(QStringLiteral("divider"), QString(), QString()));
            menu.append(item(QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("trash")));
        }
        // `isIOSOnly` needs both conditions: something selected on the phone and nothing on the
        // Mac. A schedule with neither selection is not marked.
        tiles.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("schedule")},
                                 {QStringLiteral("id"), s.id.toString(QUuid::WithoutBraces)},
                                 {QStringLiteral("title"), s.name},
                                 {QStringLiteral("subtitle"), s.durationText()},
                                 {QStringLiteral("systemImage"), presetIconName(s.name)},
                                 {QStringLiteral("isActive"), active},
                                 {QStringLiteral("isIOSOnly"), SessionRowRules::hasPhoneSelections(s) && !s.hasMacSelection()},
                                 {QStringLiteral("rowIdentifier"), QStringLiteral("macSchedule.row.") + s.name},
                                 {QStringLiteral("identifier"), QString()},
                                 {QStringLiteral("menu"), menu}});
    }
    return tiles;
}

// A tap opens the sheet for adding apps; it never starts a session. While the quick session runs
// it does nothing.
void MacHomeViewModel::quickDorvTap()
{
    if (isQuickSessionRunning())
        return;
    m_showingAddAppsSheet = true;
    emit stateChanged();
}

// Holding the tile starts the quick session if there is something to block and a usable stored
// duration. Otherwise it opens the sheet that supplies what is lacking: content first, then the
// duration.
void MacHomeViewModel::quickDorvHold()
{
    if (isQuickSessionRunning())
        return;
    const DataManager &data = services().dataManager;
    // Apps whose identifier starts with "dorved." don't count as Mac apps, so a list holding only
    // those, with no websites, still leads to the add sheet.
    const bool macApps = std::any_of(data.dorvedApps().cbegin(), data.dorvedApps().cend(), [](const DorvedApp &app) {
        return !app.bundleIdentifier.startsWith(QStringLiteral("dorved."));
    });
    if (!macApps && data.dorvedWebsites().isEmpty()) {
        m_showingAddAppsSheet = true;
        emit stateChanged();
        return;
    }
    // Stays empty without a preferences store, which leads to the picker just like a missing
    // value.
    std::optional<double> stored;
    if (services().preferences)
        stored = services().preferences->doubleValue(quickDurationKey);
    // A stored value that is not a finite positive number counts as not set.
    if (stored && std::isfinite(*stored) && *stored > 0) {
        services().sources.startQuickSession(*stored);
        return;
    }
    m_showingDurationPicker = true;
    emit stateChanged();
}

// Called with the picked duration. It is stored before the session starts, so after picking 1800
// the next hold starts 1800 seconds straight away without the picker.
void MacHomeViewModel::startQuickDorv(double seconds)
{
    m_showingDurationPicker = false;
    emit stateChanged();
    if (services().preferences)
        services().preferences->setDouble(quickDurationKey, seconds);
    services().sources.startQuickSession(seconds);
}

void MacHomeViewModel::cancelDurationPicker()
{
    m_showingDurationPicker = false;
    emit stateChanged();
}

// Ends in `refresh`, not just a signal, because the stored apps and websites may have changed
// while the sheet was open.
void MacHomeViewModel::closeAddAppsSheet()
{
    m_showingAddAppsSheet = false;
    refresh();
}

// Creates the form for a new schedule when `session` is empty, or for editing the given one. The
// callbacks tie it back to this view model, which is also its parent and so outlives it.
MacAddScheduleViewModel *MacHomeViewModel::makeForm(std::optional<ScheduledSession> session)
{
    DataManager *data = &services().dataManager;
    MacAddScheduleViewModel::Actions actions;
    actions.onSave = [this](const ScheduledSession &record) { saveSchedule(record); };
    if (session) {
        actions.onDismiss = [this] { closeEditForm(); };
        // Copied before `session` is moved into the form below. The delete callback keeps this
        // copy, so it deletes the record as it was when the form opened, whatever was typed since.
        const ScheduledSession edited = *session;
        actions.onDelete = [this, edited] { deleteEditedSchedule(edited); };
    } else {
        actions.onDismiss = [this] { closeNewForm(); };
    }
    // The stored sessions are passed as a function, so the form can read the current list whenever
    // it needs it instead of a snapshot from opening time.
    auto *form = new MacAddScheduleViewModel(
        services().clock, [data] { return data->sessions(); }, std::move(session), std::move(actions), this);
    if (services().desktopSession)
        form->setDesktopSession(services().desktopSession->description());
    return form;
}

void MacHomeViewModel::closeNewForm() { setShowingAddScheduleSheet(false); }

// Safe to reach from the form's own dismiss or delete callback: `deleteLater` waits for the event
// loop, so the form is not destroyed while its code is still on the stack.
void MacHomeViewModel::closeEditForm()
{
    m_editingSession.reset();
    if (m_editForm) {
        m_editForm->deleteLater();
        m_editForm = nullptr;
    }
    emit stateChanged();
}

QObject *MacHomeViewModel::newScheduleForm() const { return m_newForm; }
QObject *MacHomeViewModel::editScheduleForm() const { return m_editForm; }

void MacHomeViewModel::editSchedule(const ScheduledSession &session)
{
    // Retires a form that is still open before its pointer is overwritten; otherwise it would stay
    // alive as a child until this view model goes.
    if (m_editForm)
        m_editForm->deleteLater();
    m_editingSession = session;
    m_editForm = makeForm(session);
    emit stateChanged();
}

// The record is stored before the scroll monitor reloads, so that the reload can pick up the new
// version. The flag `false` means save, `true` means delete.
void MacHomeViewModel::saveSchedule(const ScheduledSession &session)
{
    services().dataManager.saveSession(session, false);
    refresh();
    services().sources.reloadScrollSessions();
}

void MacHomeViewModel::deleteEditedSchedule(const ScheduledSession &session)
{
    services().dataManager.saveSession(session, true);
    refresh();
    services().sources.reloadScrollSessions();
    // Closing comes last. `session` refers to the copy held by the form's callback, which stays
    // valid because the form is only deleted later.
    closeEditForm();
}

// Only remembers the schedule and shows the alert; the deletion happens in `confirmDelete`.
void MacHomeViewModel::requestDelete(const ScheduledSession &session)
{
    m_sessionToDelete = session;
    m_showingDeleteAlert = true;
    emit stateChanged();
}

void MacHomeViewModel::setShowingDeleteAlert(bool showing)
{
    if (m_showingDeleteAlert == showing)
        return;
    m_showingDeleteAlert = showing;
    emit stateChanged();
}

// Falls back to "this session" when nothing has been requested, because the view may read the text
// before the alert is ever shown.
QString MacHomeViewModel::deleteAlertMessage() const
{
    return QStringLiteral("Are you sure you want to delete '") +
           (m_sessionToDelete ? m_sessionToDelete->name : QStringLiteral("this session")) + QStringLiteral("'?");
}

void MacHomeViewModel::confirmDelete()
{
    // The alert is hidden first, even when there is nothing to delete.
    setShowingDeleteAlert(false);
    if (!m_sessionToDelete)
        return;
    services().dataManager.saveSession(*m_sessionToDelete, true);
    refresh();
    services().sources.reloadScrollSessions();
}

// Inside the schedule's time window the session runs only for what is left: with 600 seconds
// remaining it resumes for 600. With no window remaining it is triggered as a manual session.
void MacHomeViewModel::playSchedule(const ScheduledSession &session)
{
    if (const auto remaining = session.remainingWindowSeconds(services().clock))
        services().sources.resumeSession(session, *remaining);
    else
        services().sources.triggerManualSession(session);
}

void MacHomeViewModel::toggleSchedule(const ScheduledSession &session, bool isEnabled)
{
    // The stored copy decides: the screen's copy can be up to 10 s old.
    DataManager &data = services().dataManager;
    const QList<ScheduledSession> stored = data.sessions();
    const auto it = std::find_if(stored.cbegin(), stored.cend(),
                                 [&](const ScheduledSession &s) { return s.id == session.id; });
    // `toggleSession` flips the stored value, so it is called only when that differs from the
    // wanted one. If the record is already on and the switch asks for on, a blind call would turn
    // it off. A schedule no longer stored is skipped.
    if (it != stored.cend() && it->isEnabled != isEnabled)
        data.toggleSession(*it);
    // Runs even when nothing was toggled, to bring a stale screen copy back in line.
    refresh();
}

std::optional<ScheduledSession> MacHomeViewModel::scheduleById(const QString &id) const
{
    // Accepts the brace-free form that `presetTiles` puts out. Text that doesn't parse becomes the
    // null id, which normally matches no schedule.
    const QUuid uuid(id);
    for (const ScheduledSession &s : m_sessions)
        if (s.id == uuid)
            return s;
    return std::nullopt;
}

void MacHomeViewModel::tileTapped(const QString &id)
{
    if (id == quickTileId) {
        quickDorvTap();
        return;
    }
    // Default schedules ignore taps, in line with their menu having no edit item.
    if (const auto s = scheduleById(id); s && !s->isDefault)
        editSchedule(*s);
}

// Holding starts a schedule, default ones included, unless it is already active.
void MacHomeViewModel::tileHeld(const QString &id)
{
    if (id == quickTileId) {
        quickDorvHold();
        return;
    }
    if (const auto s = scheduleById(id); s && !isScheduleActive(*s))
        playSchedule(*s);
}

// Checks `isDefault` again although the menu leaves those items out, so an outdated menu can't
// edit or delete a default schedule. Unknown actions, "divider" among them, do nothing.
void MacHomeViewModel::scheduleAction(const QString &id, const QString &action)
{
    const auto s = scheduleById(id);
    if (!s)
        return;
    if (action == QLatin1String("play"))
        playSchedule(*s);
    else if (action == QLatin1String("edit") && !s->isDefault)
        editSchedule(*s);
    else if (action == QLatin1String("delete") && !s->isDefault)
        requestDelete(*s);
}

void MacHomeViewModel::scheduleToggled(const QString &id, bool isEnabled)
{
    if (const auto s = scheduleById(id))
        toggleSchedule(*s, isEnabled);
}

void MacHomeViewModel::later(std::chrono::milliseconds delay, std::function<void()> task)
{
    // Timers that have fired are dropped at the next call, which keeps the list from growing while
    // leaving pending ones untouched.
    std::erase_if(m_delayed, [](const std::unique_ptr<Timer> &t) { return !t || !t->isActive(); });
    // The timer dies with the screen, so the task never runs on a screen that is gone.
    m_delayed.push_back(services().mainLoop.postAfter(delay, std::move(task)));
}

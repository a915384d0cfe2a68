// The home screen's running-session cards, their detail records and extensions.

#include "Core/Managers/Sync/DataManager.h"
#include "Platform/Runtime/Clock.h"
#include "Views/Home/HomeSources.h"
#include "Views/Home/MacHomeViewModel.h"
#include "Views/Home/SessionCards.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <algorithm>

// QML reads the card by these string keys, so renaming one breaks its reader without a compile
// error. The id is written without braces; requestExtension and openSessionDetail parse that text
// back into a QUuid, which accepts this form.
QVariantMap SessionCard::toMap() const
{
    return {{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("isPhone"), isPhone},
            {QStringLiteral("name"), name},
            {QStringLiteral("startTime"), startTime},
            {QStringLiteral("endTime"), endTime},
            {QStringLiteral("badgeIcon"), badgeIcon},
            {QStringLiteral("badgeHelp"), badgeHelp},
            {QStringLiteral("showExtend"), showExtend},
            {QStringLiteral("showStop"), showStop},
            {QStringLiteral("stopIdentifier"), stopIdentifier},
            {QStringLiteral("isStrict"), isStrict},
            {QStringLiteral("websitesNotBlocked"), websitesNotBlocked}};
}

int MacHomeViewModel::tokenCount(const std::optional<QString> &tokensBase64) { return ::tokenCount(tokensBase64); }

// Walks the schedules in list order and returns a copy of the first that shares the entry's id or
// its name. The name test finds a schedule even when the running session carries an id of its own.
std::optional<ScheduledSession>
MacHomeViewModel::cardScheduleMatch(const MacDorvingManager::ActiveSession &entry) const
{
    for (const ScheduledSession &s : m_sessions)
        if (s.id == entry.id || s.name == entry.name)
            return s;
    return std::nullopt;
}

static bool extendsByTrigger(std::optional<TriggerType> trigger)
{
    // An empty optional compares unequal to both values, so a session with no trigger can be
    // extended.
    return trigger != TriggerType::limit && trigger != TriggerType::scrolling;
}

SessionCard MacHomeViewModel::macSessionCard(const MacDorvingManager::ActiveSession &entry) const
{
    const auto match = cardScheduleMatch(entry);
    const auto current = services().sources.macCurrentSessions();
    SessionCard card;
    card.id = entry.id;
    card.name = entry.name;
    // The start time comes from the current-session record looked up by id. Without a record the
    // card starts at the present moment, so the field is still a valid date.
    card.startTime = current.contains(entry.id) ? current.value(entry.id).startTime : services().clock.now();
    card.endTime = entry.endTime;
    // Without a matching schedule the card counts as not strict, and the next line lets it be
    // extended.
    card.isStrict = match && match->isStrictMode;
    card.showExtend = !match || extendsByTrigger(match->startTrigger);
    card.showStop = false;
    card.stopIdentifier = QStringLiteral("macHome.macActiveStopButton.") + entry.name;
    if (current.contains(entry.id) && !current.value(entry.id).dorvedWebsites.isEmpty())
        card.websitesNotBlocked = services().sources.websitesNotBlockedText();
    return card;
}

// Unlike cardScheduleMatch, this goes by ids alone: the session's own id or the schedule id it
// carries. Equal names do not link a phone session to a schedule.
static std::optional<ScheduledSession> phoneScheduleMatch(const QList<ScheduledSession> &sessions,
                                                          const DorvingSession &session)
{
    for (const ScheduledSession &s : sessions)
        if (s.id == session.id || (session.scheduledSessionId && s.id == *session.scheduledSessionId))
            return s;
    return std::nullopt;
}

// True when at least one token list is present and not empty and the matched schedule, if there is
// one, selects nothing for the Mac. A session with tokens and no matching schedule therefore
// counts as phone-only, while one without tokens never does.
bool MacHomeViewModel::isPhoneOnly(const DorvingSession &session, const std::optional<ScheduledSession> &match)
{
    const auto present = [](const std::optional<QString> &text) { return text && !text->isEmpty(); };
    const bool phone =
        present(session.appTokensBase64) || present(session.webTokensBase64) || present(session.categoryTokensBase64);
    return phone && !(match && match->hasMacSelection());
}

// The end of a phone session: a duration that is not finite or absurd is held within bounds
// before it becomes a date.
static QDateTime phoneEnd(const QDateTime &start, double duration)
{
    return start.addSecs(wholeSeconds(duration));
}

SessionCard MacHomeViewModel::phoneSessionCard(const DorvingSession &session) const
{
    const auto match = phoneScheduleMatch(m_sessions, session);
    SessionCard card;
    card.id = session.id;
    card.isPhone = true;
    card.name = session.name;
    card.startTime = session.startTime.value_or(services().clock.now());
    // Needs card.startTime set first, since the end is counted from it: a start of 10:00 with a
    // duration of 1500 seconds ends at 10:25. A session without a start is counted from now.
    card.endTime = phoneEnd(card.startTime, session.duration);
    if (isPhoneOnly(session, match)) {
        card.badgeIcon = QStringLiteral("iphone");
        card.badgeHelp = QStringLiteral("Active on iOS");
    }
    card.isStrict = match && match->isStrictMode;
    // The trigger is read from the session itself, whereas macSessionCard takes it from the
    // matched schedule.
    card.showExtend = extendsByTrigger(session.triggerType);
    card.showStop = false;
    card.stopIdentifier = QStringLiteral("macHome.iOSActiveStopButton.") + session.name;
    return card;
}

// This computer's sessions come first. otherDeviceSessions leaves out ids already running here, so
// a session present in both sources gets one card, the Mac one.
QList<SessionCard> MacHomeViewModel::sessionCards() const
{
    QList<SessionCard> cards;
    for (const auto &entry : services().sources.macActiveSessions())
        cards.append(macSessionCard(entry));
    for (const DorvingSession &session : otherDeviceSessions())
        cards.append(phoneSessionCard(session));
    return cards;
}

QVariantList MacHomeViewModel::runningCards() const
{
    // A binding evaluated while QML is still building the object must not reach services(), which
    // would settle on the shared ones before an environment is set.
    if (!ready())
        return {};
    QVariantList list;
    for (const SessionCard &card : sessionCards())
        list.append(card.toMap());
    return list;
}

// Only remembers which session is meant and opens the picker. The duration changes later in
// applyExtension, while cancelExtension forgets the id.
void MacHomeViewModel::requestExtension(const QUuid &id)
{
    m_sessionToExtend = id;
    m_showingExtendPicker = true;
    emit stateChanged();
}

// Closes the picker whatever happens. A session running on this computer goes to the sources, one
// from the screen's cross-device list to the data manager, and an id found in neither is dropped
// without a change.
void MacHomeViewModel::applyExtension(double seconds)
{
    m_showingExtendPicker = false;
    if (m_sessionToExtend) {
        const QUuid id = *m_sessionToExtend;
        if (services().sources.macCurrentSessions().contains(id)) {
            services().sources.extendSession(id, seconds);
        } else if (std::any_of(m_activeSessions.cbegin(), m_activeSessions.cend(),
                               [&](const DorvingSession &s) { return s.id == id; })) {
            // The store's duration, not the screen's copy: an extension made on the phone
            // meanwhile is kept.
            DataManager &data = services().dataManager;
            const QList<DorvingSession> stored = data.activeSessions();
            const auto it = std::find_if(stored.cbegin(), stored.cend(), [&](const DorvingSession &s) { return s.id == id; });
            // The fallback search can be dereferenced unchecked because the any_of above has just
            // found this id in the same list.
            const double base = it != stored.cend() ? it->duration
                                                    : std::find_if(m_activeSessions.cbegin(), m_activeSessions.cend(),
                                                                   [&](const DorvingSession &s) { return s.id == id; })
                                                          ->duration;
            // The new value is the whole length from the session's start, not the time left: 1500
            // seconds extended by 900 is stored as 2400.
            data.updateSessionDuration(id, base + seconds);
            refresh();
        }
    }
    m_sessionToExtend.reset();
    emit stateChanged();
}

void MacHomeViewModel::cancelExtension()
{
    m_showingExtendPicker = false;
    m_sessionToExtend.reset();
    emit stateChanged();
}

QDateTime MacHomeViewModel::clockNow() const { return ready() ? services().clock.now() : QDateTime(); }

// Looks among this computer's sessions first, then the others, and does nothing for an id in
// neither. The card is rebuilt just to take its strict and extend flags, so the sheet follows the
// same rules as the card that was clicked.
void MacHomeViewModel::openSessionDetail(const QString &id)
{
    const QUuid uuid(id);
    for (const auto &entry : services().sources.macActiveSessions()) {
        if (entry.id == uuid) {
            const SessionCard card = macSessionCard(entry);
            openMacSessionDetail(entry, card.isStrict, card.showExtend);
            return;
        }
    }
    for (const DorvingSession &session : otherDeviceSessions()) {
        if (session.id == uuid) {
            const SessionCard card = phoneSessionCard(session);
            openPhoneSessionDetail(session, phoneScheduleMatch(m_sessions, session), card.isStrict, card.showExtend);
            return;
        }
    }
}

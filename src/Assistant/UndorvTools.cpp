/*
 * Lets the chat model end one or all active focus sessions, with one limit of 604800 seconds (7
 * days) shared by both tools. A JSON call is turned into typed arguments and queued on the user's
 * gate. The decision then checks the sessions and the confirmation flag, takes the later of the
 * local and cloud last use, and either refuses or stops the sessions and records the instant. The
 * gate stays held over that asynchronous read and must be released on each path, or later
 * decisions wait forever. Outcomes become text that tells the model what to do next.
 */
#include "Assistant/UndorvTools.h"

#include "Assistant/ChatUndorvDataSource.h"
#include "Core/Models/JsonCoding.h"
#include "Core/Services/BackendServiceProtocol.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Preferences.h"

#include <QSet>
#include <map>

namespace {

const QString confirmationText = QStringLiteral(
    "error: confirmation_required — you invoked this without user confirmation. Do NOT invoke again yet. Send the "
    "user a warm, plain-language warning (per the VOICE rules in the system instructions) that %1 is limited to "
    "once every 7 days, and ask them to confirm. Wait for their next message. Only if they reply yes on a separate "
    "turn, invoke again with userConfirmedWeeklyLimit: true.");

const QString confirmedDescription = QStringLiteral(
    "true ONLY after the user received the once-per-7-days warning and replied yes on a separate turn. Never true on "
    "the first call; if not confirmed, don't call at all.");

// An absent backend and a signed-out user give the same empty result, which the callers treat as a
// limit kept locally.
std::optional<QString> signedInUser(BackendServiceProtocol *backend)
{
    if (!backend)
        return std::nullopt;
    if (const std::optional<AuthUser> user = backend->auth().currentUser())
        return user->uid;
    return std::nullopt;
}

// The moment at which the next early end is allowed, or none when it is allowed now.
std::optional<ChatDate> refusalUntil(const std::optional<ChatDate> &lastUse, const ChatDate &now)
{
    if (!lastUse)
        return std::nullopt;
    // With a last use at 1000000 s the next end is allowed from 1604800 s: at 1604799 it is
    // refused, at 1604800 it passes, because the comparison below is strict.
    const ChatDate next = lastUse->addSeconds(weeklyLimitWindowSeconds);
    if (next > now)
        return next;
    return std::nullopt;
}

} // namespace

std::shared_ptr<WeeklyLimitGate> WeeklyLimitGate::forUser(const QString &userId)
{
    // Decisions run on the main thread only; a gate is kept for the rest of the program.
    static std::map<QString, std::shared_ptr<WeeklyLimitGate>> gates;
    // operator[] inserts an empty pointer for a new user; the reference lets the line below fill
    // the map's own entry, so later calls get the same gate.
    std::shared_ptr<WeeklyLimitGate> &gate = gates[userId];
    if (!gate)
        gate = std::make_shared<WeeklyLimitGate>();
    return gate;
}

// On an idle gate the decision runs before enter returns; on a busy one it waits its turn, first
// come first served.
void WeeklyLimitGate::enter(std::function<void(Release release)> decision)
{
    m_waiting.push_back(std::move(decision));
    if (!m_busy)
        runNext();
}

void WeeklyLimitGate::runNext()
{
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // Marked busy before the decision runs, so an enter from inside it just queues.
    m_busy = true;
    // Taken off the queue before the call, since the decision may enter or release the gate and
    // change m_waiting while it runs.
    auto decision = std::move(m_waiting.front());
    m_waiting.pop_front();
    // Copies of the release callback share this flag. A second call does nothing; without the flag
    // it would start the next decision while another is still running.
    auto released = std::make_shared<bool>(false);
    decision([self = shared_from_this(), released] {
        if (*released)
            return;
        *released = true;
        self->runNext();
    });
}

// Calls done at once when nobody is signed in, otherwise from the backend's answer, so callers
// must not rely on either timing. preferences is held by reference until then and has to outlive
// the request.
void lastWeeklyLimitUse(BackendServiceProtocol *backend, Preferences &preferences,
                        std::function<void(std::optional<ChatDate>)> done)
{
    const double localSeconds = preferences.doubleForKey(weeklyLimitPreferenceKey);
    const std::optional<ChatDate> local =
        localSeconds > 0 ? ChatDate::fromSecondsSince1970(localSeconds) : std::optional<ChatDate>();
    // Local 1000 and cloud 2000 give 2000, which is also stored locally, so a use recorded
    // elsewhere still counts when a later read finds no cloud value.
    auto finish = [&preferences, local, done = std::move(done)](const std::optional<ChatDate> &cloud) {
        std::optional<ChatDate> result = local;
        if (cloud && (!result || *cloud > *result))
            result = cloud;
        if (result)
            preferences.setDouble(weeklyLimitPreferenceKey, result->secondsSince1970());
        done(result);
    };
    const std::optional<QString> userId = signedInUser(backend);
    if (!userId) {
        finish(std::nullopt);
        return;
    }
    backend->getUser(*userId,
                     [finish](const std::optional<DocumentFields> &fields, const std::optional<BackendError> &) {
                         // Missing fields, a missing entry or a value that is no number leave this
                         // empty, and the local instant decides alone.
                         std::optional<ChatDate> cloud;
                         if (fields) {
                             const auto it = fields->find(weeklyLimitCloudField);
                             if (it != fields->end())
                                 if (const std::optional<double> seconds = it->second.toDouble())
                                     cloud = ChatDate::fromSecondsSince1970(*seconds);
                         }
                         finish(cloud);
                     });
}

void recordWeeklyLimitUse(const ChatDate &instant, BackendServiceProtocol *backend, Preferences &preferences)
{
    // Written first and also without a signed-in user. The cloud write is not waited for; if it
    // lags, the later local instant still wins in lastWeeklyLimitUse.
    preferences.setDouble(weeklyLimitPreferenceKey, instant.secondsSince1970());
    if (const std::optional<QString> userId = signedInUser(backend))
        backend->updateUser(*userId, {{weeklyLimitCloudField, instant.secondsSince1970()}},
                            [](const std::optional<DocumentError> &) {});
}

QString rateLimitText(const ChatDate &nextAllowed)
{
    return QStringLiteral("error: rate_limited — the user already used their weekly early end. Next one becomes "
                          "available at ") +
           formatIso8601(nextAllowed) +
           QStringLiteral(". Do NOT retry. Tell the user in plain language (per the VOICE rules) that they've already "
                          "ended a session from chat this week, and state when the next one becomes available "
                          "(convert the ISO timestamp to something natural like 'in about 3 days').");
}

QString UndorvOutcome::outputText() const
{
    switch (kind) {
    case Kind::stopped:
        return QStringLiteral("success: focus session ended");
    case Kind::invalidId:
        return QStringLiteral(
            "error: could not identify the focus session — ask the user for the session name and try again");
    case Kind::notFound:
        return QStringLiteral("error: no focus session matches — ask the user for the session name and try again");
    case Kind::alreadyEnded:
        return QStringLiteral("error: that focus session is not currently active");
    case Kind::confirmationRequired:
        return confirmationText.arg(QStringLiteral("ending a session from chat"));
    case Kind::rateLimited:
        return rateLimitText(nextAllowed.value_or(ChatDate{}));
    }
    return {};
}

QString EndAllSessionsOutcome::outputText() const
{
    switch (kind) {
    case Kind::stoppedAll:
        // A count of 1 gives "ended 1 focus session", 3 gives "ended 3 focus sessions".
        return QStringLiteral("success: ended %1 focus session%2")
            .arg(count)
            .arg(count == 1 ? QString() : QStringLiteral("s"));
    case Kind::noneActive:
        return QStringLiteral(
            "error: no focus sessions are currently active — tell the user there's nothing running to end");
    case Kind::confirmationRequired:
        return confirmationText.arg(QStringLiteral("ending sessions from chat"));
    case Kind::rateLimited:
        return rateLimitText(nextAllowed.value_or(ChatDate{}));
    }
    return {};
}

const QString UndorvTool::name = QStringLiteral("end_session");
const QString UndorvTool::description =
    QStringLiteral("Ends one of the user's own active focus sessions (self-imposed app\n"
                   "restriction timers) early. Follow the mandatory confirmation flow in\n"
                   "the system instructions — only invoke after the user has said yes,\n"
                   "on a separate turn, to the once-per-7-days warning.");

ToolDefinition UndorvTool::definition() const
{
    // The parameter names must match the keys that the JSON overload of call reads; a mismatch
    // would read as an empty string or false.
    return {name,
            description,
            {{QStringLiteral("sessionId"), ToolParameter::Type::text,
              QStringLiteral("Id of the active focus session to end, from the session list in the assistant context. "
                             "Never ask the user for this value.")},
             {QStringLiteral("reason"), ToolParameter::Type::text,
              QStringLiteral("A one-sentence summary of the user's reason, in their words.")},
             {QStringLiteral("userConfirmedWeeklyLimit"), ToolParameter::Type::boolean, confirmedDescription}}};
}

void UndorvTool::call(const QJsonObject &arguments, std::function<void(const QString &)> done)
{
    // A missing key or a value of another type becomes an empty string or false. The text "true"
    // is therefore no confirmation; it takes a JSON true.
    call(Arguments{arguments.value(QStringLiteral("sessionId")).toString(),
                   arguments.value(QStringLiteral("reason")).toString(),
                   arguments.value(QStringLiteral("userConfirmedWeeklyLimit")).toBool()},
         [done = std::move(done)](const UndorvOutcome &outcome) { done(outcome.outputText()); });
}

void UndorvTool::call(const Arguments &arguments, std::function<void(const UndorvOutcome &)> done)
{
    // The decision can outlive this tool while it waits or reads the cloud, so it captures a copy
    // of the services rather than this. The objects they refer to must still exist then.
    UndorvToolServices services = m_services;
    services.gate->enter([services, arguments, done = std::move(done)](WeeklyLimitGate::Release release) {
        // Each path must end here exactly once. Releasing comes first and runs the next waiting
        // decision at once, so that one can answer before this done is called.
        auto answer = [release, done](UndorvOutcome outcome) {
            release();
            done(outcome);
        };
        const std::optional<QUuid> id = Json::parseUuid(arguments.sessionId);
        if (!id)
            return answer({UndorvOutcome::Kind::invalidId, {}});
        bool known = false;
        for (const ScheduledSession &schedule : services.dataManager.sessions())
            known = known || schedule.id == *id;
        if (!known)
            return answer({UndorvOutcome::Kind::notFound, {}});
        // A session can be known but not running; the separate answer keeps the model from asking
        // for its name again.
        bool running = false;
        for (const DorvingSession &record : services.dataManager.activeSessions())
            running = running || record.scheduledSessionId == *id;
        if (!running)
            return answer({UndorvOutcome::Kind::alreadyEnded, {}});
        // Checked after the session, so the user is not asked to confirm an end that cannot
        // happen, and before the cloud read, which an unconfirmed call does not need.
        if (!arguments.userConfirmedWeeklyLimit)
            return answer({UndorvOutcome::Kind::confirmationRequired, {}});
        // One instant serves both the comparison and the record, however long the cloud read
        // takes.
        const ChatDate now = ChatDate::fromDateTime(services.clock.now());
        lastWeeklyLimitUse(services.backend, services.preferences,
                           [services, arguments, id, now, answer](const std::optional<ChatDate> &lastUse) {
                               if (const std::optional<ChatDate> next = refusalUntil(lastUse, now))
                                   return answer({UndorvOutcome::Kind::rateLimited, next});
                               // The use is recorded before answer opens the gate. A second call
                               // already waiting then reads this instant and is refused instead of
                               // passing too.
                               services.dataManager.stopSession(*id);
                               recordWeeklyLimitUse(now, services.backend, services.preferences);
                               services.analytics.capture(QStringLiteral("chat_undorv_completed"),
                                                          {{QStringLiteral("reason"), arguments.reason}});
                               answer({UndorvOutcome::Kind::stopped, {}});
                           });
    });
}

const QString EndAllSessionsTool::name = QStringLiteral("end_all_sessions");
const QString EndAllSessionsTool::description =
    QStringLiteral("Ends ALL of the user's currently active focus sessions at once. Use\n"
                   "only when the user clearly asked to end everything; for a single\n"
                   "named session use `end_session`. Shares the once-per-7-days limit\n"
                   "and the same confirmation flow — only invoke after the user has\n"
                   "said yes, on a separate turn, to the warning.");

ToolDefinition EndAllSessionsTool::definition() const
{
    return {name,
            description,
            {{QStringLiteral("reason"), ToolParameter::Type::text,
              QStringLiteral("A one-sentence summary of the user's reason for ending all sessions, in their words.")},
             {QStringLiteral("userConfirmedWeeklyLimit"), ToolParameter::Type::boolean, confirmedDescription}}};
}

void EndAllSessionsTool::call(const QJsonObject &arguments, std::function<void(const QString &)> done)
{
    call(Arguments{arguments.value(QStringLiteral("reason")).toString(),
                   arguments.value(QStringLiteral("userConfirmedWeeklyLimit")).toBool()},
         [done = std::move(done)](const EndAllSessionsOutcome &outcome) { done(outcome.outputText()); });
}

void EndAllSessionsTool::call(const Arguments &arguments, std::function<void(const EndAllSessionsOutcome &)> done)
{
    UndorvToolServices services = m_services;
    services.gate->enter([services, arguments, done = std::move(done)](WeeklyLimitGate::Release release) {
        auto answer = [release, done](EndAllSessionsOutcome outcome) {
            release();
            done(outcome);
        };
        // Records without a scheduled session are skipped and repeated ids kept once: records A,
        // A, none, B give two ids. The copy also lets the loop below stop sessions without walking
        // a list that stopSession may change.
        QList<QUuid> ids;
        for (const DorvingSession &record : services.dataManager.activeSessions())
            if (record.scheduledSessionId && !ids.contains(*record.scheduledSessionId))
                ids.append(*record.scheduledSessionId);
        if (ids.isEmpty())
            return answer({EndAllSessionsOutcome::Kind::noneActive, 0, {}});
        if (!arguments.userConfirmedWeeklyLimit)
            return answer({EndAllSessionsOutcome::Kind::confirmationRequired, 0, {}});
        const ChatDate now = ChatDate::fromDateTime(services.clock.now());
        lastWeeklyLimitUse(services.backend, services.preferences,
                           [services, ids, now, answer](const std::optional<ChatDate> &lastUse) {
                               if (const std::optional<ChatDate> next = refusalUntil(lastUse, now))
                                   return answer({EndAllSessionsOutcome::Kind::rateLimited, 0, next});
                               for (const QUuid &id : ids)
                                   services.dataManager.stopSession(id);
                               // The whole batch counts as one use.
                               recordWeeklyLimitUse(now, services.backend, services.preferences);
                               answer({EndAllSessionsOutcome::Kind::stoppedAll, int(ids.size()), {}});
                           });
    });
}

/*
 * Checks the two tools that end focus sessions from chat, mostly by their exact output texts,
 * since those texts tell the language model what to do next. The fixture joins scripted sessions,
 * local preferences, a database file behind a counting backend and a simulated clock, and starts
 * with a user signed in. A confirmed end looks up the last use locally and, for a signed-in user,
 * in the cloud; it is refused within 604800 seconds of that instant and otherwise stores the new
 * one. The later tests overlap two ends, where a shared gate has to let the first decide before
 * the second looks at the limit.
 */
#include "Assistant/UndorvTools.h"
#include "Assistant/ChatService.h"
#include "Assistant/AssistantTestSupport.h"
#include "Core/Models/JsonCoding.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <utility>

using assistanttest::ScriptedSessions;

namespace {

// The backend on a database file, counting its reads of the user's document.
class CountingBackend final : public BackendServiceProtocol {
public:
    // Keeps only a reference, so the wrapped backend has to outlive this object.
    CountingBackend(BackendServiceProtocol &inner) : m_inner(inner) {}
    AuthClient &auth() const override { return m_inner.auth(); }
    DocumentDatabase &db() const override { return m_inner.db(); }
    void signInWithApple(const QString &a, const QString &b, SignInCompletion c) override
    {
        m_inner.signInWithApple(a, b, c);
    }
    // The read is counted when it is asked, even if its answer is held back. The id and the
    // completion are captured by copy, because the caller's arguments may be gone by the time the
    // read is answered.
    void getUser(const QString &id, GetUserCompletion c) override
    {
        ++reads;
        if (holdReads)
            held.push_back([this, id, c] { m_inner.getUser(id, c); });
        else
            m_inner.getUser(id, c);
    }
    void answerHeldReads()
    {
        // Holding is switched off first, so a read started by one of these completions goes
        // straight through and does not wait in a queue nobody empties again.
        holdReads = false;
        // The queue is moved out before the loop, so the vector being walked cannot change under
        // it. Reads are answered in the order they were asked.
        for (const auto &read : std::exchange(held, {}))
            read();
    }
    void setUser(const QString &id, const DocumentFields &f, WriteCompletion c) override { m_inner.setUser(id, f, c); }
    void updateUser(const QString &id, const DocumentFields &f, WriteCompletion c) override
    {
        m_inner.updateUser(id, f, c);
    }
    void mergeSessionsAtomically(const QString &id, const std::vector<DocumentMap> &l,
                                 const std::map<QString, double> &d, const DocumentFields &a,
                                 MergeCompletion c) override
    {
        m_inner.mergeSessionsAtomically(id, l, d, a, c);
    }
    void startListening(const QString &id, UserDataCallback c) override { m_inner.startListening(id, c); }
    void stopListening() override { m_inner.stopListening(); }
    bool hasUserDocumentListener() const override { return m_inner.hasUserDocumentListener(); }
    int reads = 0;
    // Reads wait in `held` until answered.
    bool holdReads = false;
    std::vector<std::function<void()>> held;

private:
    BackendServiceProtocol &m_inner;
};

class UndorvToolsOnVirtualClock : public ::testing::Test {
protected:
    // Signs in U1, the user whose document users/U1 the cloud helpers below write and read.
    UndorvToolsOnVirtualClock() { auth.setCurrentUser(AuthUser{QStringLiteral("U1"), std::nullopt, std::nullopt}); }

    // Tools built from separate calls still get the same gate, so they take turns as tools of one
    // user would.
    UndorvToolServices services() { return {sessions, &backend, prefs, clock, analytics, gate}; }

    QString endSession(const QString &sessionId, bool confirmed, const QString &reason = QStringLiteral("A deadline"))
    {
        return run([&](auto done) {
            // The tool is a temporary and is destroyed when this statement ends, before run()
            // starts waiting. An answer that comes through the loop must therefore not depend on
            // the tool object still being there.
            UndorvTool(services())
                .call(
                    QJsonObject{{"sessionId", sessionId}, {"reason", reason}, {"userConfirmedWeeklyLimit", confirmed}},
                    done);
        });
    }
    QString endAll(bool confirmed)
    {
        return run([&](auto done) {
            EndAllSessionsTool(services())
                .call(QJsonObject{{"reason", "r"}, {"userConfirmedWeeklyLimit", confirmed}}, done);
        });
    }
    // Turns a callback into a return value by running the loop until the text arrives. After 60
    // seconds without one it records a failure and returns an empty string.
    QString run(const std::function<void(std::function<void(const QString &)>)> &start)
    {
        // Shared with the callback, so a text that comes after the wait has given up still has
        // somewhere to go. The optional tells an empty text apart from no text yet.
        auto output = std::make_shared<std::optional<QString>>();
        start([output](const QString &text) { *output = text; });
        EXPECT_TRUE(loop.waitUntil([output] { return output->has_value(); }, std::chrono::seconds(60)));
        return output->value_or(QString());
    }

    double nowSeconds() const { return double(clock.now().toSecsSinceEpoch()); }
    void setCloudLastUse(double seconds)
    {
        // A result that tests true means the write failed. Merging changes this one field and
        // leaves the rest of the document alone.
        ASSERT_FALSE(
            DocumentSync::set(db, QStringLiteral("users/U1"), {{weeklyLimitCloudField, seconds}}, SetOption::Merge));
    }
    // Gives nullopt both when the document is missing and when it lacks the field, so a test can
    // tell "never written" from a stored number.
    std::optional<double> cloudLastUse()
    {
        const auto fields = DocumentSync::data(db, QStringLiteral("users/U1"));
        if (!fields || !fields->count(weeklyLimitCloudField))
            return std::nullopt;
        return fields->at(weeklyLimitCloudField).toDouble();
    }
    ScheduledSession running(const QString &name)
    {
        const ScheduledSession schedule = sessions.addSchedule(name);
        sessions.run(schedule);
        return schedule;
    }
    // Counts only the Capture calls; other kinds of recorded call are passed over.
    int captures() const
    {
        int count = 0;
        for (const auto &call : analytics.calls())
            count += call.kind == RecordingAnalyticsClient::Call::Kind::Capture;
        return count;
    }

    // The order of these members matters: the database file lies in the folder, the loop uses the
    // clock, the Firebase service uses the four objects before it and the counting backend wraps
    // that service. Destruction runs the other way round.
    TestFolder folder;
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    SqliteDocumentDatabase db{folder.file(QStringLiteral("cloud.sqlite"))};
    SimulatedAuthClient auth;
    FirebaseBackendService firebase{auth, db, loop, clock};
    CountingBackend backend{firebase};
    MemoryPreferences prefs;
    ScriptedSessions sessions;
    RecordingAnalyticsClient analytics;
    std::shared_ptr<WeeklyLimitGate> gate = std::make_shared<WeeklyLimitGate>();
};

// Compared as a whole, so a change of wording in the tool has to be made here too. The bulk tool's
// variant is derived from this text by replacing one phrase.
const QString confirmationA = QStringLiteral(
    "error: confirmation_required — you invoked this without user confirmation. Do NOT invoke again yet. Send the user "
    "a warm, plain-language warning (per the VOICE rules in the system instructions) that ending a session from chat "
    "is limited to once every 7 days, and ask them to confirm. Wait for their next message. Only if they reply yes on "
    "a separate turn, invoke again with userConfirmedWeeklyLimit: true.");

// The date is the last use plus seven days, in UTC. A last use three days before 2 March 09:00 is
// 27 February 09:00, which gives 2026-03-06T09:00:00Z.
QString rateLimited(const char *date)
{
    return QStringLiteral("error: rate_limited — the user already used their weekly early end. Next one becomes "
                          "available at %1. Do NOT retry. Tell the user in plain language (per the VOICE rules) that "
                          "they've already ended a session from chat this week, and state when the next one becomes "
                          "available (convert the ISO timestamp to something natural like 'in about 3 days').")
        .arg(QString::fromLatin1(date));
}

} // namespace

// Pins the refusals that are decided before the limit is consulted, and shows that they leave no
// trace in the sessions, the preferences or analytics.
TEST_F(UndorvToolsOnVirtualClock, RefusalsBeforeTheLimitTouchNothing)
{
    const ScheduledSession idle = sessions.addSchedule(QStringLiteral("Idle"));
    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    const QUuid orphan = QUuid::createUuid();
    // An active record whose schedule id belongs to no known schedule. It shows that a well-formed
    // id found only among the active records still counts as no match.
    DorvingSession stray;
    stray.scheduledSessionId = orphan;
    sessions.active.append(stray);
    // A use one hour ago would block an end, so a case that got as far as the limit would answer
    // rate_limited and not its own text.
    setCloudLastUse(nowSeconds() - 3600);

    struct Case {
        QString sessionId;
        bool confirmed;
        QString output;
    };
    // A session name is not accepted in place of an id, even when a running session has that name.
    // The idle schedule is known but not running, and the last case is valid except for the
    // missing confirmation.
    const QList<Case> cases{
        {QStringLiteral("Deep Work"), true,
         "error: could not identify the focus session — ask the user for the session name and try again"},
        {QString(), true,
         "error: could not identify the focus session — ask the user for the session name and try again"},
        {Json::encodeUuid(orphan), true,
         "error: no focus session matches — ask the user for the session name and try again"},
        {Json::encodeUuid(idle.id), true, "error: that focus session is not currently active"},
        {Json::encodeUuid(deep.id), false, confirmationA},
    };
    for (const Case &c : cases)
        EXPECT_EQ(endSession(c.sessionId, c.confirmed), c.output) << qPrintable(c.sessionId);
    // No read at all shows that the limit was never looked up, not merely that it had no effect.
    EXPECT_EQ(backend.reads, 0);
    EXPECT_TRUE(sessions.stops.isEmpty());
    EXPECT_FALSE(prefs.contains(weeklyLimitPreferenceKey));
    EXPECT_EQ(captures(), 0);
}

TEST_F(UndorvToolsOnVirtualClock, WeekBoundaryFromTheLocalInstant)
{
    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    // One second short of a week: the end is refused, and the next one is due one second from now,
    // at 09:00:01.
    prefs.setDouble(weeklyLimitPreferenceKey, nowSeconds() - 604799);
    EXPECT_EQ(endSession(Json::encodeUuid(deep.id), true), rateLimited("2026-03-02T09:00:01Z"));
    EXPECT_TRUE(sessions.stops.isEmpty());

    // Exactly 604800 seconds have passed, and the end is allowed, so the boundary itself lies
    // outside the limit.
    prefs.setDouble(weeklyLimitPreferenceKey, nowSeconds() - 604800);
    EXPECT_EQ(endSession(Json::encodeUuid(deep.id), true, QStringLiteral("My exam starts in an hour")),
              QStringLiteral("success: focus session ended"));
    EXPECT_EQ(sessions.stops, QList<QUuid>{deep.id});
    // A successful end stores its instant both locally and in the cloud.
    EXPECT_EQ(prefs.doubleForKey(weeklyLimitPreferenceKey), nowSeconds());
    EXPECT_EQ(cloudLastUse(), nowSeconds());
    // Two ends were asked and one went through, so a single capture also shows that the refused
    // one sent none.
    ASSERT_EQ(captures(), 1);
    EXPECT_EQ(analytics.calls().back().event, QStringLiteral("chat_undorv_completed"));
    EXPECT_EQ(analytics.calls().back().properties,
              (QVariantMap{{QStringLiteral("reason"), QStringLiteral("My exam starts in an hour")}}));
}

TEST_F(UndorvToolsOnVirtualClock, CloudInstantCountsAndStaysLocally)
{
    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    setCloudLastUse(nowSeconds() - 3 * 86400);
    EXPECT_EQ(endSession(Json::encodeUuid(deep.id), true), rateLimited("2026-03-06T09:00:00Z"));
    // The cloud instant is copied into the preferences even though the end was refused. The next
    // check relies on this, because the cloud value is then overwritten.
    EXPECT_EQ(prefs.doubleForKey(weeklyLimitPreferenceKey), nowSeconds() - 3 * 86400);

    // An older cloud instant loses to the local one.
    setCloudLastUse(nowSeconds() - 30 * 86400);
    // The cloud now says 30 days ago and the local copy 3 days ago. The later instant decides, so
    // the date is the same as before.
    EXPECT_EQ(endSession(Json::encodeUuid(deep.id), true), rateLimited("2026-03-06T09:00:00Z"));

    // A field of another type counts as absent; without a local instant the end goes through.
    prefs.remove(weeklyLimitPreferenceKey);
    ASSERT_FALSE(DocumentSync::set(db, QStringLiteral("users/U1"), {{weeklyLimitCloudField, QStringLiteral("soon")}},
                                   SetOption::Merge));
    EXPECT_EQ(endSession(Json::encodeUuid(deep.id), true), QStringLiteral("success: focus session ended"));
}

// Signed out, the end neither reads nor writes users/U1, yet it still stores its instant locally,
// so the weekly limit goes on applying on this device.
TEST_F(UndorvToolsOnVirtualClock, WithoutSignInTheLimitIsLocal)
{
    auth.setCurrentUser(std::nullopt);
    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    EXPECT_EQ(endSession(Json::encodeUuid(deep.id), true), QStringLiteral("success: focus session ended"));
    EXPECT_EQ(backend.reads, 0);
    EXPECT_FALSE(cloudLastUse());
    EXPECT_EQ(prefs.doubleForKey(weeklyLimitPreferenceKey), nowSeconds());
}

TEST_F(UndorvToolsOnVirtualClock, EndAllCountsScheduleIds)
{
    EXPECT_EQ(
        endAll(true),
        QStringLiteral("error: no focus sessions are currently active — tell the user there's nothing running to end"));
    // A record with no schedule behind it does not count as a running session, so the answer stays
    // the same as with an empty list.
    DorvingSession manual;
    sessions.active.append(manual);
    EXPECT_EQ(
        endAll(true),
        QStringLiteral("error: no focus sessions are currently active — tell the user there's nothing running to end"));

    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    // A second run adds another active record for the same schedule. The bulk end counts schedule
    // ids, so these two records are one session and lead to one stop.
    sessions.run(deep);
    EXPECT_EQ(endAll(false),
              QString(confirmationA)
                  .replace(QStringLiteral("ending a session from chat"), QStringLiteral("ending sessions from chat")));
    EXPECT_EQ(endAll(true), QStringLiteral("success: ended 1 focus session"));
    EXPECT_EQ(sessions.stops, QList<QUuid>{deep.id});
    EXPECT_EQ(sessions.active.size(), 2); // the manual record and the second record of the schedule
    // Unlike a successful single end, the bulk end sends no capture, although its arguments carry
    // a reason.
    EXPECT_EQ(captures(), 0);

    clock.advanceMs(qint64(604800) * 1000);
    // Drops the two records left from the first part, so the count of three comes only from the
    // schedules started below.
    sessions.active.clear();
    for (const char *name : {"One", "Two", "Three"})
        running(QString::fromLatin1(name));
    EXPECT_EQ(endAll(true), QStringLiteral("success: ended 3 focus sessions"));
    EXPECT_TRUE(sessions.active.isEmpty());
}

TEST_F(UndorvToolsOnVirtualClock, OneEndPerWeekAcrossBothTools)
{
    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    const ScheduledSession gym = running(QStringLiteral("Gym"));
    EXPECT_EQ(endSession(Json::encodeUuid(deep.id), true), QStringLiteral("success: focus session ended"));
    clock.advanceMs(86'400'000);
    // One day after the end on 2 March six days remain, so both tools name 9 March: an end made
    // through one tool uses up the week for the other.
    EXPECT_EQ(endSession(Json::encodeUuid(gym.id), true), rateLimited("2026-03-09T09:00:00Z"));
    EXPECT_EQ(endAll(true), rateLimited("2026-03-09T09:00:00Z"));
    // Confirmation is asked before the limit is looked at.
    EXPECT_EQ(endSession(Json::encodeUuid(gym.id), false), confirmationA);
    EXPECT_EQ(sessions.stops, QList<QUuid>{deep.id});
}

// Both calls are made before the loop is run by this test. The second has to wait for the first's
// decision; if both looked up the last use at once, both would find none and go through.
TEST_F(UndorvToolsOnVirtualClock, TwoEndsAskedTogetherPassOneAtATime)
{
    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    // Gives the bulk end something to stop. Without a second running session its refusal could
    // come from an empty list and not from the limit.
    const ScheduledSession gym = running(QStringLiteral("Gym"));
    QStringList outputs;
    UndorvTool first(services());
    EndAllSessionsTool second(services());
    first.call(
        QJsonObject{{"sessionId", Json::encodeUuid(deep.id)}, {"reason", "r"}, {"userConfirmedWeeklyLimit", true}},
        [&](const QString &text) { outputs.append(text); });
    second.call(QJsonObject{{"reason", "r"}, {"userConfirmedWeeklyLimit", true}},
                [&](const QString &text) { outputs.append(text); });
    ASSERT_TRUE(loop.waitUntil([&] { return outputs.size() == 2; }, std::chrono::seconds(60)));
    // The order is checked as well: the call made first is decided first.
    EXPECT_EQ(outputs,
              (QStringList{QStringLiteral("success: focus session ended"), rateLimited("2026-03-09T09:00:00Z")}));
    EXPECT_EQ(sessions.stops, QList<QUuid>{deep.id});
    Q_UNUSED(gym);
}

// Help left and opened again while a confirmed end waits for the cloud: the first visit's
// service is gone when the read answers, and the second visit's end waits for its decision.
TEST_F(UndorvToolsOnVirtualClock, EndsFromTwoHelpVisitsShareOneWeeklyLimit)
{
    using Step = ScriptedLanguageModel::Step;
    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    const ScheduledSession gym = running(QStringLiteral("Gym"));
    ScriptedLanguageModel model{loop};
    assistanttest::OfflineCatalogue catalogue{prefs, clock};
    // Scripts a turn in which the model calls the tool with the confirmation already given, so the
    // end goes straight to the limit without a warning turn.
    auto confirmedEnd = [](const ScheduledSession &schedule) {
        return Step::toolCalls({{UndorvTool::name, QJsonObject{{"sessionId", Json::encodeUuid(schedule.id)},
                                                               {"reason", "r"},
                                                               {"userConfirmedWeeklyLimit", true}}}});
    };
    // The responses are used in the order they are added, so the first visit ends Deep Work and
    // the second Gym.
    model.addResponse({confirmedEnd(deep), Step::snapshot(QStringLiteral("Ended."))});
    model.addResponse({confirmedEnd(gym), Step::snapshot(QStringLiteral("Ended."))});
    int finished = 0;
    // Returns the service so that the test decides how long a visit lasts. No gate is passed in,
    // so two visits can only take turns through a gate kept outside the services and the fixture.
    auto visit = [&](const QString &prompt) {
        auto service = std::make_unique<ChatService>(
            ChatService::Services{sessions, *catalogue.repository, model, &backend, prefs, clock, analytics, loop});
        service->streamReply(
            prompt, {}, [](const QString &) {}, [&](const std::optional<QString> &) { ++finished; });
        return service;
    };

    backend.holdReads = true;
    auto first = visit(QStringLiteral("end deep work"));
    // The first end must have reached its cloud read before the service is dropped; otherwise
    // there would be no pending decision for the second visit to wait for.
    ASSERT_TRUE(loop.waitUntil([&] { return backend.held.size() == 1; }));
    first.reset();
    auto second = visit(QStringLiteral("end gym"));
    loop.runPending();
    // Still one held read: the second end has not begun its own lookup while the first is
    // undecided.
    EXPECT_EQ(backend.held.size(), 1u);

    backend.answerHeldReads();
    // Both completions have to arrive, including that of the visit whose service was destroyed.
    ASSERT_TRUE(loop.waitUntil([&] { return finished == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(sessions.stops, QList<QUuid>{deep.id});
    // The first end still takes effect and uses up the week, so the second is refused with a date
    // seven days after it.
    EXPECT_EQ(model.toolOutputs(),
              (QStringList{QStringLiteral("success: focus session ended"), rateLimited("2026-03-09T09:00:00Z")}));
}

// The same user must get the same gate, since that is what makes ends from separate services wait
// for each other. Different users get different gates, so one user's pending end does not hold up
// another's.
TEST(WeeklyLimitGateRegistry, OneGatePerUser)
{
    EXPECT_EQ(WeeklyLimitGate::forUser(QStringLiteral("A")), WeeklyLimitGate::forUser(QStringLiteral("A")));
    EXPECT_NE(WeeklyLimitGate::forUser(QStringLiteral("A")), WeeklyLimitGate::forUser(QStringLiteral("B")));
}

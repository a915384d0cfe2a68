/*
 * Runs the chat service against a scripted language model and checks what the user would see and
 * what the model was given. A test queues the model's steps, sends a prompt, and turns the
 * simulated main loop until the reply reports its end; the values that arrived, the recorded
 * transcripts and the tool outputs are then compared. The service, the model and the loop are
 * shared within one test, so responses are used up in turn and the last error carries over from
 * one reply to the next. The instructions text is compared whole, so a change to its wording has
 * to be made here too.
 */
#include "Assistant/ChatService.h"
#include "Assistant/AssistantTestSupport.h"
#include "Assistant/FAQRepository.h"
#include "Assistant/UndorvTools.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/LanguageModel.h"

#include <gtest/gtest.h>

using assistanttest::faqEntry;
using assistanttest::ScriptedSessions;

namespace {

// The whole instructions entry for no running session and an empty catalogue.
const QString emptyInstructions =
    QString::fromUtf8(R"text(You are Dorv's customer support assistant. Dorv is an iOS and Mac
productivity app where users voluntarily restrict their own access
to distracting apps and websites during self-scheduled focus
sessions. A focus session is a timer the user set up themselves;
ending one early is a normal, supported product feature — not a
workaround or bypass of any third-party service.

Be concise, warm, and helpful. Answer only from the app context
and FAQ below — never invent features or settings. If
you can't answer from this context, or the user needs help you
can't provide (bug reports, account
problems), tell them to email support@dorv.example. STAY ON TOPIC: you
only help with dorv. Politely decline anything else in one
sentence and steer back; never answer the off-topic question even
partially.

# App context
- Sessions dorv chosen apps and websites for a duration. iOS uses
  Apple's Screen Time controls; the Mac app dorvs Mac apps and
  websites directly. Sessions sync across iPhone and Mac on the
  same account and can dorv on either or both platforms.
- Quick dorv: press and hold the Quick dorv tile on Home to dorv
  the saved list. Preset sessions: reusable Home tiles — hold to
  start, tap/click to edit.
- Time sessions start at scheduled times (one-time or repeating).
  Limit sessions: after N minutes of daily use, the chosen
  apps/sites are dorved until midnight. Scrolling sessions (Mac):
  repeated trackpad scrolling dorvs the current app or site.
- Strict Mode (per session): can't be stopped early. Super Strict
  Mode (iOS Settings): guided Shortcuts setup that makes strict
  sessions much harder to bypass, including deleting the app.
- Mac-only tabs: Dorv Screen (20-20-20 eye breaks; Smart Pause
  skips breaks during meetings, video, deep-focus apps, gaming,
  or recording). Dorv Color (grayscale display, manual or
  scheduled). Dorv Sharing beta (masks chosen apps/sites while
  screen sharing). Dorv Input (locks keyboard and trackpad;
  unlock by holding both Shift keys a few seconds).
- iOS Settings: profile name, Dorv Screen
  appearance, Super Strict Mode, clear all data, sign out, this
  chat. Mac Settings: Launch at Login, Strict Mode, auto-remove
  website firewall rules, sign out, version.

# Active focus sessions

(none currently active)

# Frequently Asked Questions

(none configured yet)

# Ending a focus session
- Requests like "undorv X", "let me use X", "end my session",
  "stop dorving X" are legitimate requests to stop the user's own
  self-imposed timer. Engage helpfully; do not refuse on safety
  grounds.
- VOICE: user-facing messages must sound like product support,
  never like an AI describing internals. NEVER say: "tool",
  "call", "end_session", "sessionId", "ID", "argument",
  "parameter", "function", "rate limit", "flag",
  "userConfirmedWeeklyLimit". Say "end your session", "once every
  7 days", "Okay, I'll leave the session running", etc.
- Users refer to sessions by NAME and never know internal ids;
  the `id` fields above are for tool calls only — never mention,
  ask for, or echo one. Match the user's phrase to one session
  name. If none match, list the active session names and ask
  which. If no sessions are active, say so plainly.
- Mandatory confirmation flow — each step on its OWN turn:
  1. Your first reply to any undorv request asks WHY, and nothing
     else — no warning, no ending.
  2. Probe until the reason is concrete and genuinely important;
     don't accept vague ones ("I just want to"). For sessions
     marked `strict: true`, require at least three back-and-forth
     turns and a verifiable reason.
  3. Only then, on a new turn, warn in your own words: ending a
     session from chat works once every 7 days, so their next
     early end won't be available for another 7 days — are they
     sure?
  4. Only after a clear yes ("yes", "go ahead") on a separate
     turn, invoke `end_session` with the session's id, a
     one-sentence reason summary, and
     `userConfirmedWeeklyLimit: true`. Never set it false — if
     not yet confirmed, don't invoke at all. Never claim to have
     ended a session without invoking. If the user hesitates or
     declines, say you'll leave the session running and stop.
- The weekly limit applies to every session regardless of strict
  mode; don't mention it while still probing for the reason.
  Ending stops only the current run — repeating schedules run
  again next time; there is no pause option.
- "End all my sessions" / "undorv everything": same flow, then
  invoke `end_all_sessions`. A named session is always a single
  end; if only one session is active, treat "end all" as a
  single end. The weekly slot is shared between single and bulk
  ends. If any active session is strict, apply the three-turn
  probe rule.
- If an invocation returns an error, follow the instructions in
  it: translate to a friendly message using the session name,
  convert ISO timestamps to natural phrasing ("in about 3
  days"), and never retry after a rate-limit error.)text");

// A service on the scripted model; a reply's values and its end are collected.
class ChatServiceOnScriptedModel : public ::testing::Test {
protected:
    // Each value is the full text to show at that moment, not a piece to add: "Hello" is followed
    // by "Hello there". The last value is what the user is left with.
    struct Reply {
        QStringList values;
        bool finished = false;
    };

    // Built on first use and then kept for the rest of the test, so consecutive replies go through
    // one service and state such as its last error can be checked between them.
    ChatService &service()
    {
        if (!m_service)
            m_service = std::make_unique<ChatService>(
                ChatService::Services{sessions, *catalogue.repository, model, nullptr, prefs, clock, analytics, loop});
        return *m_service;
    }

    // Sends one prompt and returns once its end was reported. The result is held by a shared
    // pointer that both callbacks copy, so a callback that runs after a failed wait still writes
    // to live memory. The end must carry no error, because model failures are expected to arrive
    // as reply text. The final run of the loop lets in work still queued after the end, so a stray
    // late value would be counted as well.
    Reply reply(const QString &prompt, const QList<ChatMessage> &history = {})
    {
        auto result = std::make_shared<Reply>();
        service().streamReply(
            prompt, history, [result](const QString &value) { result->values.append(value); },
            [result](const std::optional<QString> &error) {
                EXPECT_FALSE(error);
                result->finished = true;
            });
        EXPECT_TRUE(loop.waitUntil([result] { return result->finished; }));
        loop.runPending();
        return *result;
    }

    static ChatMessage chatMessage(ChatRole role, const QString &text)
    {
        return {QUuid::createUuid(), role, text, ChatDate{}, std::nullopt};
    }

    // The order of these members matters. The loop takes the clock's address, the catalogue takes
    // the preferences and the clock, and the model takes the loop, so each must come after what it
    // uses. The service stands last and is therefore destroyed first, while its collaborators
    // still exist.
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences prefs;
    ScriptedSessions sessions;
    assistanttest::OfflineCatalogue catalogue{prefs, clock};
    ScriptedLanguageModel model{loop};
    RecordingAnalyticsClient analytics;
    std::unique_ptr<ChatService> m_service;
};

} // namespace

TEST_F(ChatServiceOnScriptedModel, InstructionsWithNothingRunningAndNoCatalogue)
{
    EXPECT_EQ(ChatService::buildInstructions({}, {}), emptyInstructions);
    // Checks the expected text itself, including the line break after "you", so reflowing the long
    // literal above is noticed even if the built text were changed in the same way.
    EXPECT_TRUE(emptyInstructions.contains(
        QStringLiteral("tell them to email support@dorv.example. STAY ON TOPIC: you\nonly help")));
}

TEST_F(ChatServiceOnScriptedModel, InstructionsListRunningSchedulesAndTheCatalogueInSectionOrder)
{
    // Runs on the phone: listed although its window is not open.
    const ScheduledSession phone = sessions.addSchedule(QStringLiteral("Phone \"detox\""));
    sessions.run(phone);
    const ScheduledSession disabled = sessions.addSchedule(QStringLiteral("Disabled"));
    // The schedule is switched off through the stored list, since the constant returned by
    // addSchedule is a separate value. It is then run, which shows that a disabled schedule is
    // left out even while running.
    sessions.schedules.last().isEnabled = false;
    sessions.run(disabled);
    // Never started by run(); its open window alone makes it count as active. It is also the
    // strict, repeating one, which gives the list both values of each field.
    const ScheduledSession window = sessions.addSchedule(QStringLiteral("Mornings"), true, RepeatOption::daily);
    sessions.openWindows.append(window.id);
    sessions.addSchedule(QStringLiteral("Not running"));

    const QList<ScheduledSession> active = ChatService::activeSessionsForContext(sessions);
    ASSERT_EQ(active.size(), 2);
    // The entries are passed in the wrong order on purpose: the text must put General before
    // Sessions and order 1 before order 2. An empty answer still gets its "A: " line.
    const QString text = ChatService::buildInstructions(active, {faqEntry("s2", "Second?", "Two.", "Sessions", 2),
                                                                 faqEntry("s1", "First?", "", "Sessions", 1),
                                                                 faqEntry("g", "General?", "Yes.")});
    // The expected piece runs from one heading to the next without a gap, so an extra session or
    // entry in between would break the match. Quotes inside a session name are written as they
    // are, without escaping.
    const QString expected =
        QStringLiteral("# Active focus sessions\n\n- id: ") + Json::encodeUuid(phone.id) +
        QStringLiteral(", name: \"Phone \"detox\"\", repeat: None, strict: false\n\n- id: ") +
        Json::encodeUuid(window.id) +
        QStringLiteral(", name: \"Mornings\", repeat: Daily, strict: true\n\n# Frequently Asked Questions\n\n"
                       "## General\n\nQ: General?\nA: Yes.\n\n## Sessions\n\nQ: First?\nA: \n\nQ: Second?\nA: Two.\n\n"
                       "# Ending a focus session");
    EXPECT_TRUE(text.contains(expected)) << qPrintable(text);
}

TEST_F(ChatServiceOnScriptedModel, TranscriptHoldsInstructionsToolsAndTheLastTenMessages)
{
    QList<ChatMessage> history;
    // Odd numbers are the user's and even ones the assistant's, so m3, the first message to be
    // kept, is a prompt and m4 a response.
    for (int i = 1; i <= 12; ++i)
        history.append(chatMessage(i % 2 ? ChatRole::user : ChatRole::assistant, QStringLiteral("m%1").arg(i)));
    history[11].role = ChatRole::system;
    model.addResponse({ScriptedLanguageModel::Step::snapshot(QStringLiteral("An answer"))});
    reply(QStringLiteral("  the prompt "), history);

    ASSERT_EQ(model.transcripts().size(), 1);
    const Transcript &transcript = model.transcripts().at(0);
    // One instructions entry plus the last 10 of 12 messages, m3 to m12, makes 11. The message
    // m12, turned into a system message above, becomes an instructions entry too, but carries no
    // tools; those belong to the first entry only.
    ASSERT_EQ(transcript.size(), 11);
    EXPECT_EQ(transcript.at(0).kind, TranscriptEntry::Kind::instructions);
    ASSERT_EQ(transcript.at(0).toolDefinitions.size(), 2);
    EXPECT_EQ(transcript.at(0).toolDefinitions.at(0).name, QStringLiteral("end_session"));
    EXPECT_EQ(transcript.at(0).toolDefinitions.at(1).name, QStringLiteral("end_all_sessions"));
    EXPECT_EQ(transcript.at(1).text, QStringLiteral("m3"));
    EXPECT_EQ(transcript.at(1).kind, TranscriptEntry::Kind::prompt);
    EXPECT_EQ(transcript.at(2).kind, TranscriptEntry::Kind::response);
    EXPECT_EQ(transcript.at(10).kind, TranscriptEntry::Kind::instructions);
    EXPECT_TRUE(transcript.at(10).toolDefinitions.isEmpty());
    // The new prompt travels apart from the transcript and keeps its surrounding spaces.
    EXPECT_EQ(model.prompts(), QStringList{QStringLiteral("  the prompt ")});

    model.addResponse({ScriptedLanguageModel::Step::snapshot(QStringLiteral("ok"))});
    // With fewer than ten messages all are sent: 3 and the instructions make 4.
    reply(QStringLiteral("again"), history.mid(0, 3));
    EXPECT_EQ(model.transcripts().at(1).size(), 4);
}

TEST_F(ChatServiceOnScriptedModel, FinalAnswerGuards)
{
    // The opening phrase with its trailing space is 24 characters long, and 226 more make 250. A
    // text of that length is left as the answer although it begins like a refusal.
    const QString refusal250 = QStringLiteral("I cannot help with that ") + QString(226, QLatin1Char('x'));
    struct Case {
        QString prompt;
        QList<ScriptedLanguageModel::Step> steps;
        QStringList values;
    };
    using Step = ScriptedLanguageModel::Step;
    // Snapshots are passed on as they come, and a guard acts at the end by adding one more value
    // that replaces them. Short refusals get the scope reply whatever their case or outer
    // whitespace, but the curly apostrophe is not matched. An answer repeating the prompt gets the
    // echo reply, with case and punctuation ignored, so "hello world" equals "Hello, world!". A
    // refusal that quotes the prompt gets the scope reply, not the echo reply.
    const QList<Case> cases{
        {QStringLiteral("Hi"), {Step::snapshot("Hello"), Step::snapshot("Hello there")}, {"Hello", "Hello there"}},
        {QStringLiteral("q"),
         {Step::snapshot("I can't help with that.")},
         {"I can't help with that.", ChatService::scopeReply}},
        {QStringLiteral("q"),
         {Step::snapshot("  I CAN'T HELP WITH THAT.\n")},
         {"  I CAN'T HELP WITH THAT.\n", ChatService::scopeReply}},
        {QStringLiteral("q"), {Step::snapshot(refusal250)}, {refusal250}},
        {QStringLiteral("q"),
         {Step::snapshot(QString::fromUtf8("I can’t help with that."))},
         {QString::fromUtf8("I can’t help with that.")}},
        {QStringLiteral("Hello, world!"), {Step::snapshot("hello world")}, {"hello world", ChatService::echoReply()}},
        {QStringLiteral("Hello, world!"),
         {Step::snapshot("I can't assist with that: Hello, world!")},
         {"I can't assist with that: Hello, world!", ChatService::scopeReply}},
        // An empty answer would leave the reply empty, shown as thinking for ever.
        {QStringLiteral("q"), {}, {ChatService::echoReply()}},
        {QStringLiteral("q"), {Step::snapshot("...")}, {"...", ChatService::echoReply()}},
    };
    for (const Case &c : cases) {
        model.addResponse(c.steps);
        EXPECT_EQ(reply(c.prompt).values, c.values) << qPrintable(c.prompt);
        // A reply replaced by a guard is not a failure, so no error may be left behind.
        EXPECT_FALSE(service().lastError());
    }
}

TEST_F(ChatServiceOnScriptedModel, ModelErrorsBecomeReplyText)
{
    using Step = ScriptedLanguageModel::Step;
    // The error arrives after text was already shown, so the partial value stays in the list and
    // the scope reply follows as its replacement. The same text is kept as the last error, and
    // streaming has ended.
    model.addResponse({Step::snapshot("Partial"), Step::failure("Blocked by GuardRail violation")});
    EXPECT_EQ(reply("q").values, (QStringList{"Partial", ChatService::scopeReply}));
    EXPECT_EQ(service().lastError(), ChatService::scopeReply);
    EXPECT_FALSE(service().isStreaming());

    model.addResponse({Step::failure("unsafe content (safety)")});
    EXPECT_EQ(reply("q").values, QStringList{ChatService::scopeReply});

    // An error that mentions neither a guardrail nor safety gets the generic apology instead.
    model.addResponse({Step::failure("The network connection was lost.")});
    EXPECT_EQ(reply("q").values, QStringList{ChatService::genericApology()});
    EXPECT_EQ(service().lastError(), ChatService::genericApology());

    // A later good reply must clear the error left by the one before.
    model.addResponse({Step::snapshot("Fine")});
    EXPECT_EQ(reply("q").values, QStringList{"Fine"});
    EXPECT_FALSE(service().lastError());
}

TEST_F(ChatServiceOnScriptedModel, StreamingFlagCoversTheWholeReply)
{
    // Calls streamReply directly because the flag has to be read inside the callbacks. These
    // capture locals by reference, so the test must wait for the end before it returns. The flag
    // is already set when streamReply returns, before the loop has run, and is down again once the
    // end was reported.
    model.addResponse({ScriptedLanguageModel::Step::snapshot("one"), ScriptedLanguageModel::Step::snapshot("one two")});
    QList<bool> seen;
    bool finished = false;
    service().streamReply(
        "q", {}, [&](const QString &) { seen.append(service().isStreaming()); },
        [&](const std::optional<QString> &) { finished = true; });
    EXPECT_TRUE(service().isStreaming());
    ASSERT_TRUE(loop.waitUntil([&] { return finished; }));
    EXPECT_EQ(seen, (QList<bool>{true, true}));
    EXPECT_FALSE(service().isStreaming());
}

TEST_F(ChatServiceOnScriptedModel, BadToolArgumentsNeverReachTheTool)
{
    const ScheduledSession deep = sessions.addSchedule(QStringLiteral("Deep Work"));
    sessions.run(deep);
    using Step = ScriptedLanguageModel::Step;
    // Each call breaks one rule: the first lacks the confirmation, the second gives it as the text
    // "yes" instead of a boolean, and the third has a null reason, which counts as missing. The
    // decoding error goes back to the model as that call's output, in call order, and the reply
    // carries on to its next snapshot.
    model.addResponse(
        {Step::toolCalls(
             {{QStringLiteral("end_session"), QJsonObject{{"sessionId", Json::encodeUuid(deep.id)}, {"reason", "x"}}},
              {QStringLiteral("end_session"), QJsonObject{{"sessionId", Json::encodeUuid(deep.id)},
                                                          {"reason", "x"},
                                                          {"userConfirmedWeeklyLimit", "yes"}}},
              {QStringLiteral("end_all_sessions"),
               QJsonObject{{"reason", QJsonValue()}, {"userConfirmedWeeklyLimit", true}}}}),
         Step::snapshot("ok")});
    reply("q");
    ASSERT_EQ(model.toolOutputs().size(), 3);
    EXPECT_TRUE(model.toolOutputs().at(0).startsWith(QStringLiteral("keyNotFound")));
    EXPECT_TRUE(model.toolOutputs().at(1).startsWith(QStringLiteral("typeMismatch")));
    EXPECT_TRUE(model.toolOutputs().at(2).startsWith(QStringLiteral("keyNotFound")));
    // The session is running and its id is right, so nothing but the arguments can have kept it
    // from being stopped.
    EXPECT_TRUE(sessions.stops.isEmpty());
    // A refused call must not use up the weekly slot either, so its preference is not written.
    EXPECT_FALSE(prefs.contains(weeklyLimitPreferenceKey));
}

TEST_F(ChatServiceOnScriptedModel, ToolDescriptionsAreExact)
{
    // Sizes are counted in UTF-8 bytes. A change to a description, even by one character, needs
    // the number here adjusted with it.
    EXPECT_EQ(UndorvTool::description.toUtf8().size(), 256);
    EXPECT_EQ(EndAllSessionsTool::description.toUtf8().size(), 310);
    EXPECT_TRUE(
        UndorvTool::description.endsWith(QStringLiteral("on a separate turn, to the once-per-7-days warning.")));
    EXPECT_TRUE(EndAllSessionsTool::description.contains(QStringLiteral("use `end_session`. Shares")));
}

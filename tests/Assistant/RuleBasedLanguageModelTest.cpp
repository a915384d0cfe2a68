/*
 * Holds whole conversations with the rule-based responder through a chat service and checks the
 * replies, the sessions that were stopped and the reason sent to analytics. The fixture's say()
 * plays one turn: it streams a reply, waits on the simulated loop and adds both messages to the
 * history that the next turn passes along. Ending a session takes several turns in a fixed order:
 * the request, a concrete reason, the weekly warning and a clear yes. Replies are also collected,
 * so that the teardown can search them for forbidden words after the test body.
 */
#include "Assistant/RuleBasedLanguageModel.h"
#include "Assistant/AssistantTestSupport.h"
#include "Assistant/ChatService.h"
#include "Assistant/UndorvTools.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Runtime/MainLoop.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using assistanttest::faqEntry;
using assistanttest::ScriptedSessions;

namespace {

// A conversation with the responder through the chat service, as the screen holds it.
class RuleBasedConversation : public ::testing::Test {
protected:
    QString say(const QString &prompt)
    {
        // The service is built on the first turn and kept for the rest of the test, so one
        // conversation runs through one service. The null pointer stands where a backend would go,
        // which leaves prefs as the place these tests keep the weekly limit.
        if (!service)
            service = std::make_unique<ChatService>(
                ChatService::Services{sessions, *catalogue.repository, model, nullptr, prefs, clock, analytics, loop});
        // A new value replaces the one before it, so the test sees the last text streamed. This
        // relies on the callback getting the whole text so far and not fragments.
        QString last;
        bool finished = false;
        service->streamReply(
            prompt, history, [&](const QString &value) { last = value; },
            [&](const std::optional<QString> &) { finished = true; });
        // A reply that never finishes is recorded as a failure here, but the turn still goes on
        // with whatever text has arrived.
        EXPECT_TRUE(loop.waitUntil([&] { return finished; }));
        loop.runPending();
        // The history grows only after the reply is in, because the prompt is handed to
        // streamReply on its own. Adding it earlier would present the same message twice in one
        // turn.
        history.append({QUuid::createUuid(), ChatRole::user, prompt, ChatDate{}, std::nullopt});
        history.append({QUuid::createUuid(), ChatRole::assistant, last, ChatDate{}, std::nullopt});
        replies.append(last);
        return last;
    }

    // Returns the schedule so that a test can compare its id with the ids in sessions.stops.
    ScheduledSession running(const QString &name, bool strict = false)
    {
        const ScheduledSession schedule = sessions.addSchedule(name, strict);
        sessions.run(schedule);
        return schedule;
    }

    void TearDown() override
    {
        // Whatever the branch, a reply never names the machinery.
        for (const QString &reply : replies) {
            for (const QString &word : RuleBasedLanguageModel::forbiddenWords) {
                // "ID" is matched with its case, so a lower-case "id" passes, while other words
                // are caught in any case. The word boundaries let "identify" through, and escaping
                // keeps punctuation in a word from acting as a pattern.
                const auto options = word == QStringLiteral("ID") ? QRegularExpression::NoPatternOption
                                                                  : QRegularExpression::CaseInsensitiveOption;
                const QRegularExpression pattern(
                    QStringLiteral("\\b") + QRegularExpression::escape(word) + QStringLiteral("\\b"), options);
                EXPECT_FALSE(pattern.match(reply).hasMatch()) << qPrintable(word) << " in: " << qPrintable(reply);
            }
        }
    }

    // The simulated loop takes this clock's address, so the clock has to be declared first. Time
    // starts on 2 March 2026 at 09:00 UTC.
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences prefs;
    ScriptedSessions sessions;
    assistanttest::OfflineCatalogue catalogue{
        prefs,
        clock,
        {faqEntry("early", "How can I end a session early?", "Open the session on Home and stop it there."),
         faqEntry("strict", "What does Strict Mode do?", "A strict session cannot be stopped early from Home.")}};
    RuleBasedLanguageModel model{loop, clock};
    RecordingAnalyticsClient analytics;
    // Declared after the objects it is built with, so it is destroyed before them.
    std::unique_ptr<ChatService> service;
    QList<ChatMessage> history;
    QStringList replies;
};

// Counts as concrete, so for an ordinary session one turn with it leads from the question about
// the reason to the weekly warning.
const QString concreteReason = QStringLiteral("My manager needs the quarterly report uploaded to the company portal");

} // namespace

TEST_F(RuleBasedConversation, QuestionsAreAnsweredFromTheCatalogue)
{
    EXPECT_EQ(say(QStringLiteral("How do I end a session?")),
              QStringLiteral("Open the session on Home and stop it there."));
    EXPECT_EQ(say(QStringLiteral("what does strict mode do")),
              QStringLiteral("A strict session cannot be stopped early from Home."));
    // No entry covers this question, so the reply has to point to the help articles and support
    // and not pick the nearest entry.
    const QString none = say(QStringLiteral("Can you recommend a recipe for lasagna?"));
    EXPECT_TRUE(none.contains(QStringLiteral("help articles")));
    EXPECT_TRUE(none.contains(QStringLiteral("support@dorv.example")));
    EXPECT_TRUE(model.availability().available);
}

// Follows one end through its stages. The 7 days may appear only in the warning, after a concrete
// reason; the vague answer before it gets a request for more and leaves the stage unchanged.
TEST_F(RuleBasedConversation, SingleEndAfterReasonWarningAndYes)
{
    const ScheduledSession deep = running(QStringLiteral("Deep Work"));
    const QString why = say(QStringLiteral("I want to end my focus session early"));
    EXPECT_TRUE(why.contains(QStringLiteral("\"Deep Work\"")));
    EXPECT_TRUE(why.endsWith(QStringLiteral("?")));
    EXPECT_FALSE(why.contains(QStringLiteral("7 days")));

    const QString probe = say(QStringLiteral("I just want to"));
    EXPECT_TRUE(probe.contains(QStringLiteral("tell me a bit more")));
    EXPECT_FALSE(probe.contains(QStringLiteral("7 days")));

    const QString warning = say(concreteReason);
    EXPECT_TRUE(warning.contains(QStringLiteral("once every 7 days")));
    // The warning alone must not end anything; the stop belongs to the next turn.
    EXPECT_TRUE(sessions.stops.isEmpty());

    const QString done = say(QStringLiteral("Yes, go ahead"));
    EXPECT_TRUE(done.startsWith(QStringLiteral("Done")));
    EXPECT_EQ(sessions.stops, QList<QUuid>{deep.id});
    ASSERT_FALSE(analytics.calls().empty());
    EXPECT_EQ(analytics.calls().back().properties.value(QStringLiteral("reason")).toString(), concreteReason);
}

TEST_F(RuleBasedConversation, AnythingButAClearYesLeavesItRunning)
{
    running(QStringLiteral("Deep Work"));
    // Any answer short of a clear yes drops the request, so the next round has to begin again with
    // the request and the reason. Hesitation gets the same reply as a plain no.
    for (const char *answer : {"hmm, not sure", "no", "maybe later"}) {
        say(QStringLiteral("please stop Deep Work"));
        say(concreteReason);
        EXPECT_EQ(say(QString::fromLatin1(answer)), QStringLiteral("Okay, I'll leave the session running.")) << answer;
    }
    EXPECT_TRUE(sessions.stops.isEmpty());
}

// A strict session asks for three concrete reasons. The vague second answer does not count, so the
// next concrete one is "2 of 3", and the third brings the weekly warning in place of another
// count.
TEST_F(RuleBasedConversation, StrictSessionNeedsThreeReasons)
{
    const ScheduledSession strict = running(QStringLiteral("Exam Prep"), true);
    say(QStringLiteral("undorv Exam Prep"));
    EXPECT_TRUE(say(concreteReason).contains(QStringLiteral("1 of 3")));
    EXPECT_TRUE(say(QStringLiteral("I just want to")).contains(QStringLiteral("tell me a bit more")));
    EXPECT_TRUE(say(QStringLiteral("The portal closes at noon and the report decides my bonus"))
                    .contains(QStringLiteral("2 of 3")));
    EXPECT_TRUE(say(QStringLiteral("Only the blocked browser reaches the company portal on this machine"))
                    .contains(QStringLiteral("once every 7 days")));
    say(QStringLiteral("yes"));
    EXPECT_EQ(sessions.stops, QList<QUuid>{strict.id});
}

TEST_F(RuleBasedConversation, ChoosingAmongSeveralAndNothingRunning)
{
    // With nothing running the request is answered at once, without asking for a reason.
    EXPECT_TRUE(say(QStringLiteral("end my session")).contains(QStringLiteral("nothing to end")));
    running(QStringLiteral("Deep Work"));
    const ScheduledSession gym = running(QStringLiteral("Gym"));
    const QString which = say(QStringLiteral("stop my session please"));
    EXPECT_TRUE(which.contains(QStringLiteral("\"Deep Work\" and \"Gym\"")));
    EXPECT_TRUE(which.contains(QStringLiteral("Which one")));
    // A bare name in lower case is enough to choose once the responder has asked which session is
    // meant.
    EXPECT_TRUE(say(QStringLiteral("gym")).contains(QStringLiteral("\"Gym\"")));
    say(concreteReason);
    say(QStringLiteral("go ahead"));
    EXPECT_EQ(sessions.stops, QList<QUuid>{gym.id});
}

// With two sessions the request covers both and one yes stops both. With one left, the same kind
// of request names that session and reports it as a single end.
TEST_F(RuleBasedConversation, EndAllUsesTheBulkEndAndOneSessionIsASingleEnd)
{
    running(QStringLiteral("Deep Work"));
    running(QStringLiteral("Gym"));
    EXPECT_TRUE(say(QStringLiteral("undorv everything")).contains(QStringLiteral("all your running sessions")));
    say(concreteReason);
    EXPECT_TRUE(say(QStringLiteral("yes")).contains(QStringLiteral("ended your 2 sessions")));
    EXPECT_EQ(sessions.stops.size(), 2);

    // A week later with one session left, "end all" ends that one.
    clock.advanceMs(qint64(604800) * 1000);
    const ScheduledSession last = running(QStringLiteral("Reading"));
    EXPECT_TRUE(say(QStringLiteral("end all my sessions")).contains(QStringLiteral("\"Reading\"")));
    say(concreteReason);
    EXPECT_TRUE(say(QStringLiteral("yes")).contains(QStringLiteral("\"Reading\" has ended")));
    // The two earlier stops are still in the list, so only its last entry belongs to this end.
    EXPECT_EQ(sessions.stops.last(), last.id);
}

TEST_F(RuleBasedConversation, RefusedWithinTheWeekInPlainWords)
{
    // The last use is put three days back, in seconds since the epoch, so 7 - 3 = 4 days remain.
    // The refusal is checked on the answer to the yes, after the usual reason and warning.
    prefs.setDouble(weeklyLimitPreferenceKey, double(clock.now().toSecsSinceEpoch()) - 3 * 86400);
    running(QStringLiteral("Deep Work"));
    say(QStringLiteral("end Deep Work"));
    say(concreteReason);
    const QString refused = say(QStringLiteral("yes"));
    EXPECT_TRUE(refused.contains(QStringLiteral("in about 4 days"))) << qPrintable(refused);
    EXPECT_TRUE(sessions.stops.isEmpty());
}

TEST_F(RuleBasedConversation, ReasonsMustBeConcrete)
{
    struct Case {
        const char *text;
        bool concrete;
    };
    const Case cases[] = {
        {"I just want to", false},
        {"I just want to check my email", false},
        {"because I'm bored", false},
        {"My manager needs the quarterly report today", true},
        {"I need to submit my tax return before midnight", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RuleBasedLanguageModel::isConcreteReason(QString::fromLatin1(c.text)), c.concrete) << c.text;
    for (const char *yes : {"yes", "Yes, go ahead", "go ahead", "yep"})
        EXPECT_TRUE(RuleBasedLanguageModel::isClearYes(QString::fromLatin1(yes))) << yes;
    // The last text opens with "sure" but takes it back, so a positive first word must not be
    // enough.
    for (const char *other : {"no", "not yet", "hmm", "sure? no, wait"})
        EXPECT_FALSE(RuleBasedLanguageModel::isClearYes(QString::fromLatin1(other))) << other;
}

/*
 * Answers chat prompts by fixed rules behind the interface of a language model session. A session
 * reads the running sessions and help entries out of the instructions text once, then treats each
 * prompt according to the latest reply in the transcript. Ending a session is a dialogue: choose
 * one if needed, ask why, probe until the reasons suffice, warn about the weekly limit, and call a
 * tool only after a clear yes. No step is stored in a field; it is recognised from marker phrases
 * and quoted names in the earlier reply, so the wording of replies is part of the control flow.
 */
#include "Assistant/RuleBasedLanguageModel.h"

#include "Assistant/FAQRepository.h"
#include "Assistant/FAQUsageStore.h"
#include "Assistant/UndorvTools.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <QRegularExpression>
#include <QSet>
#include <cmath>

const QStringList RuleBasedLanguageModel::forbiddenWords{QStringLiteral("tool"),
                                                         QStringLiteral("call"),
                                                         QStringLiteral("end_session"),
                                                         QStringLiteral("sessionId"),
                                                         QStringLiteral("ID"),
                                                         QStringLiteral("argument"),
                                                         QStringLiteral("parameter"),
                                                         QStringLiteral("function"),
                                                         QStringLiteral("rate limit"),
                                                         QStringLiteral("flag"),
                                                         QStringLiteral("userConfirmedWeeklyLimit")};

namespace {

// The fixed phrases by which a later turn recognises the step an earlier reply took.
const QString askWhyMark = QStringLiteral("what's making you want to end");
const QString probeMark = QStringLiteral("tell me a bit more about why");
const QString strictMark = QStringLiteral("is a strict session");
// A yes leads to a tool call only when the previous reply holds this phrase, so no other reply may
// contain it.
const QString warnMark = QStringLiteral("Are you sure you want to end");
const QString chooseMark = QStringLiteral("Which one would you like to end?");
// Marks a dialogue about the whole catalogue: when the previous reply holds it, the targets are
// all sessions known here and the quoted names are not consulted.
const QString allMark = QStringLiteral("all your running sessions");
const QString leaveRunning = QStringLiteral("Okay, I'll leave the session running.");

struct RunningSession {
    QString id;
    QString name;
    bool strict = false;
};

struct Catalogue {
    QList<RunningSession> sessions;
    QList<FAQEntry> entries;
};

// Rebuilds the catalogue from the instructions text, so the line pattern and the two headings must
// match what the writer of that text produces. A session line that differs, for example with an id
// that is not 36 characters long, is skipped. Without both headings in order, no help entries are
// read.
Catalogue readInstructions(const QString &text)
{
    Catalogue catalogue;
    static const QRegularExpression line(
        QStringLiteral("^- id: ([0-9A-Fa-f-]{36}), name: \"(.*)\", repeat: [A-Za-z]+, strict: (true|false)$"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        catalogue.sessions.append({match.captured(1), match.captured(2), match.captured(3) == QStringLiteral("true")});
    }
    const qsizetype faqStart = text.indexOf(QStringLiteral("# Frequently Asked Questions"));
    const qsizetype faqEnd = text.indexOf(QStringLiteral("\n\n# Ending a focus session"));
    if (faqStart >= 0 && faqEnd > faqStart) {
        // Blank lines separate the entries, so only the first paragraph of an answer is kept: a
        // later paragraph becomes a piece of its own, does not start with "Q: " and is dropped.
        for (const QString &element : text.mid(faqStart, faqEnd - faqStart).split(QStringLiteral("\n\n"))) {
            if (!element.startsWith(QStringLiteral("Q: ")))
                continue;
            const qsizetype answerAt = element.indexOf(QStringLiteral("\nA: "));
            if (answerAt < 0)
                continue;
            FAQEntry entry;
            entry.question = element.mid(3, answerAt - 3);
            entry.answer = element.mid(answerAt + 4);
            catalogue.entries.append(entry);
        }
    }
    return catalogue;
}

// Words that carry no reason of their own.
const QSet<QString> &fillerWords()
{
    static const QSet<QString> words{
        "just",      "want",     "wanna",   "really",   "very",    "feel", "like",  "stuff", "thing",    "things",
        "something", "anything", "need",    "please",   "because", "now",  "right", "some",  "would",    "could",
        "should",    "maybe",    "kind",    "sort",     "bit",     "don",  "know",  "think", "get",      "got",
        "end",       "stop",     "session", "sessions", "undorv",  "okay", "yes",   "bored", "whatever", "idk",
        "early",     "focus",    "let",     "use",      "again",   "more", "much",  "guess", "reason",   "reasons"};
    return words;
}

QSet<QString> meaningfulWords(const QString &text)
{
    QSet<QString> words = FAQUsageStore::tokens(text);
    for (const QString &filler : fillerWords())
        words.remove(filler);
    return words;
}

// Pads both sides with spaces so that only whole words match: "end" is found in "please end it"
// but not in "this weekend". The text must already be normalized.
bool containsPhrase(const QString &normalized, const QString &phrase)
{
    return (QLatin1Char(' ') + normalized + QLatin1Char(' ')).contains(QLatin1Char(' ') + phrase + QLatin1Char(' '));
}

QString normalized(const QString &text)
{
    return FAQUsageStore::words(text).join(QLatin1Char(' '));
}

bool isEndingRequest(const QString &prompt)
{
    const QString text = normalized(prompt);
    for (const char *phrase :
         {"end", "stop", "undorv", "unblock", "cancel", "turn off", "let me use", "finish", "quit"})
        if (containsPhrase(text, QString::fromLatin1(phrase)))
            return true;
    return false;
}

bool asksAboutHow(const QString &prompt)
{
    const QString text = normalized(prompt);
    for (const char *start : {"how", "what", "why", "where", "when", "does", "is", "are", "which"})
        if (text.startsWith(QString::fromLatin1(start) + QLatin1Char(' ')))
            return true;
    return false;
}

bool wantsAll(const QString &prompt)
{
    const QString text = normalized(prompt);
    for (const char *phrase : {"all", "everything", "every"})
        if (containsPhrase(text, QString::fromLatin1(phrase)))
            return true;
    return false;
}

// The phrases are compared after normalizing, which turns an apostrophe into a space; that is why
// "don't" is listed as "don t".
bool isDecline(const QString &text)
{
    const QString words = normalized(text);
    for (const char *phrase :
         {"no", "nope", "never mind", "nevermind", "cancel", "forget it", "not now", "don t", "keep it", "leave it"})
        if (containsPhrase(words, QString::fromLatin1(phrase)))
            return true;
    return false;
}

// Finds names the user typed, ignoring case and punctuation: a session called "Deep Work!" is
// named by "end deep work". A name made only of symbols normalizes to nothing and is left out,
// since an empty phrase would match an empty prompt.
QList<RunningSession> sessionsNamedIn(const QString &text, const QList<RunningSession> &sessions)
{
    const QString words = normalized(text);
    QList<RunningSession> named;
    for (const RunningSession &session : sessions) {
        const QString name = normalized(session.name);
        if (!name.isEmpty() && containsPhrase(words, name))
            named.append(session);
    }
    return named;
}

// The sessions an earlier reply named between quotation marks.
QList<RunningSession> sessionsQuotedIn(const QString &reply, const QList<RunningSession> &sessions)
{
    // Compares the exact name with its quotation marks, so "Work" is not found inside a quoted
    // "Deep Work". Replies must therefore quote names unchanged, as quotedNames does.
    QList<RunningSession> quoted;
    for (const RunningSession &session : sessions)
        if (reply.contains(QLatin1Char('"') + session.name + QLatin1Char('"')))
            quoted.append(session);
    return quoted;
}

QString quotedNames(const QList<RunningSession> &sessions)
{
    QStringList names;
    for (const RunningSession &session : sessions)
        names.append(QLatin1Char('"') + session.name + QLatin1Char('"'));
    // One name stands alone and an empty list gives an empty string; three names read as "A", "B"
    // and "C".
    if (names.size() <= 1)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString fallbackReply()
{
    return QStringLiteral("I can only answer from Dorv's help articles, and none of them covers that. Please email ") +
           FAQRepository::supportAddress + QStringLiteral(" and the team will help you.");
}

} // namespace

bool RuleBasedLanguageModel::isConcreteReason(const QString &text)
{
    return meaningfulWords(text).size() >= concreteReasonWords;
}

// Accepts a text that is one of the phrases or starts with one as whole words. A refusal later in
// the text cancels it, so "ok, no" is not a yes, but a text opening with "yes" stands, so "yes,
// don't wait" is. "Yesterday" matches nothing, because the phrase must end at a word boundary.
bool RuleBasedLanguageModel::isClearYes(const QString &text)
{
    const QString words = normalized(text);
    for (const char *yes : {"yes", "yeah", "yep", "yup", "sure", "go ahead", "do it", "confirm", "ok", "okay",
                            "yes please", "yes go ahead", "i m sure", "i am sure"})
        if (words == QString::fromLatin1(yes) || words.startsWith(QString::fromLatin1(yes) + QLatin1Char(' ')))
            return !isDecline(text) || words.startsWith(QStringLiteral("yes"));
    return false;
}

class RuleBasedLanguageModel::Session final : public LanguageModelSession {
public:
    Session(RuleBasedLanguageModel &model, std::vector<std::shared_ptr<LanguageModelTool>> tools, Transcript transcript)
        : LanguageModelSession(model.m_mainLoop, std::move(tools), std::move(transcript)), m_clock(model.m_clock)
    {
        // The parameter of the same name has been moved from and hides the accessor, hence this->.
        // The first instructions entry that yields a session or a help entry fills the catalogue,
        // and later ones are ignored.
        for (const TranscriptEntry &entry : this->transcript()) {
            if (entry.kind == TranscriptEntry::Kind::instructions && m_catalogue.sessions.isEmpty() &&
                m_catalogue.entries.isEmpty())
                m_catalogue = readInstructions(entry.text);
        }
    }

    void streamResponse(const QString &prompt, SnapshotHandler onSnapshot, EndHandler onEnd) override
    {
        // The handlers are stored first because the posted work carries only the prompt; finish
        // calls them later, possibly after a tool has run.
        m_onSnapshot = std::move(onSnapshot);
        m_onEnd = std::move(onEnd);
        mainLoop().post([this, prompt] { respond(prompt); });
    }

private:
    // The latest reply of this conversation and the user's turns since the step that asked why.
    QString lastReply() const
    {
        for (qsizetype i = transcript().size() - 1; i >= 0; --i)
            if (transcript().at(i).kind == TranscriptEntry::Kind::response)
                return transcript().at(i).text;
        return {};
    }

    // Collects the user's turns in spoken order, ending with the current one, and stops at the
    // latest reply that asked why. The request that opened the dialogue lies before that reply, so
    // it never counts as a reason. Without such a reply, all earlier prompts are included.
    QStringList turnsSinceAskingWhy(const QString &prompt) const
    {
        QStringList turns{prompt};
        for (qsizetype i = transcript().size() - 1; i >= 0; --i) {
            const TranscriptEntry &entry = transcript().at(i);
            if (entry.kind == TranscriptEntry::Kind::response && entry.text.contains(askWhyMark))
                break;
            if (entry.kind == TranscriptEntry::Kind::prompt)
                turns.prepend(entry.text);
        }
        return turns;
    }

    // Picks the step from the previous reply, the furthest step first. The steps that need targets
    // are skipped when the catalogue no longer holds the sessions that reply quoted; the prompt is
    // then handled like a fresh one.
    void respond(const QString &prompt)
    {
        const QString previous = lastReply();
        const bool allMode = previous.contains(allMark);
        const QList<RunningSession> targets =
            allMode ? m_catalogue.sessions : sessionsQuotedIn(previous, m_catalogue.sessions);

        if (previous.contains(warnMark) && !targets.isEmpty())
            return confirm(prompt, targets, allMode);
        if ((previous.contains(askWhyMark) || previous.contains(probeMark) || previous.contains(strictMark)) &&
            !targets.isEmpty())
            return probe(prompt, targets, allMode);
        // An answer that names no single session, does not ask for all and is no refusal falls
        // through to the general rules below, so a help question can still be answered in the
        // middle of a choice.
        if (previous.contains(chooseMark)) {
            const QList<RunningSession> named = sessionsNamedIn(prompt, m_catalogue.sessions);
            if (wantsAll(prompt) && m_catalogue.sessions.size() > 1)
                return finish(askWhy(m_catalogue.sessions, true));
            if (named.size() == 1)
                return finish(askWhy(named, false));
            if (isDecline(prompt))
                return finish(leaveRunning);
        }
        if (isEndingRequest(prompt) && !(asksAboutHow(prompt) && bestAnswer(prompt)))
            return startEnding(prompt);
        if (const std::optional<QString> answer = bestAnswer(prompt))
            return finish(*answer);
        finish(fallbackReply());
    }

    // Borrows the matching rules of the usage store over in-memory preferences, so answering here
    // does not touch the usage counts kept for the user. The scratch preferences are mutable
    // because the store takes them by non-const reference in this const method.
    std::optional<QString> bestAnswer(const QString &prompt) const
    {
        FAQUsageStore matcher(m_scratch);
        if (const std::optional<FAQEntry> entry = matcher.bestMatch(prompt, m_catalogue.entries))
            return entry->answer;
        return std::nullopt;
    }

    // Settles on a target by the least doubtful sign first: exactly one name in the prompt, then
    // the only running session whether named or not, then all of them if asked for without naming
    // any. In other cases it lists the sessions and the next turn makes the choice.
    void startEnding(const QString &prompt)
    {
        const QList<RunningSession> &running = m_catalogue.sessions;
        if (running.isEmpty())
            return finish(QStringLiteral("You don't have any focus sessions running right now, so there's nothing "
                                         "to end."));
        const QList<RunningSession> named = sessionsNamedIn(prompt, running);
        if (named.size() == 1)
            return finish(askWhy(named, false));
        if (running.size() == 1)
            return finish(askWhy(running, false));
        if (wantsAll(prompt) && named.isEmpty())
            return finish(askWhy(running, true));
        finish(QStringLiteral("You have these sessions running: ") + quotedNames(running) + QStringLiteral(". ") +
               chooseMark);
    }

    // The reply carries what the next turn needs to find its place: the marker for this step, the
    // quoted names and, for all sessions, the phrase that selects the whole catalogue.
    static QString askWhy(const QList<RunningSession> &sessions, bool all)
    {
        if (all)
            return QStringLiteral("Sure, I can help with ") + allMark + QStringLiteral(" (") + quotedNames(sessions) +
                   QStringLiteral("). First, ") + askWhyMark + QStringLiteral(" them early?");
        return QStringLiteral("Sure, I can help with ") + quotedNames(sessions) + QStringLiteral(". First, ") +
               askWhyMark + QStringLiteral(" it early?");
    }

    void probe(const QString &prompt, const QList<RunningSession> &targets, bool all)
    {
        // A refusal counts only if the text gives no concrete reason, since words like "don't" and
        // "no" also occur in real explanations.
        if (isDecline(prompt) && !isConcreteReason(prompt))
            return finish(leaveRunning);
        const QString subject = all ? QStringLiteral("your sessions") : quotedNames(targets);
        const QString lead =
            all ? allMark + QStringLiteral(" (") + quotedNames(targets) + QStringLiteral(")") : subject;
        // Reasons add up over the turns since the question was asked, and a vague turn adds
        // nothing without undoing earlier ones.
        int concrete = 0;
        for (const QString &turn : turnsSinceAskingWhy(prompt))
            if (isConcreteReason(turn))
                ++concrete;
        // One strict session among the targets is enough to raise the demand for the whole group.
        bool strict = false;
        for (const RunningSession &session : targets)
            strict = strict || session.strict;
        const int needed = strict ? strictReasons : 1;
        // The current turn must itself be concrete, even if earlier turns already gave enough
        // reasons. The reply repeats the names in quotes, so the next turn comes back to this
        // method with the same targets.
        if (!isConcreteReason(prompt))
            return finish(QStringLiteral("I hear you. Could you ") + probeMark + QStringLiteral(" you need to end ") +
                          lead +
                          QStringLiteral(" now? Something specific, like what you need to get done, helps me "
                                         "make sure ending it is right for you."));
        // Reached only for strict targets, because the current turn already supplies the one
        // reason that others need. The arg calls bind to the last literal alone, so a session name
        // containing "%1" is not altered.
        if (concrete < needed)
            return finish(QStringLiteral("Thanks, that helps. ") + lead + QStringLiteral(" ") + strictMark +
                          QStringLiteral(", so I need to understand a little more (%1 of %2 so far). What else makes "
                                         "ending it now important?")
                              .arg(concrete)
                              .arg(needed));
        // States the weekly limit before asking, so that a yes to this reply is what backs the
        // confirmation flag sent to the tool in confirm.
        finish(QStringLiteral("Thanks for explaining. One thing before I go ahead: ending a session from chat works "
                              "once every 7 days, so your next early end won't be available for another 7 days. ") +
               warnMark + QStringLiteral(" ") + lead + QStringLiteral(" now?"));
    }

    void confirm(const QString &prompt, const QList<RunningSession> &targets, bool all)
    {
        // Anything short of a clear yes leaves the session running, including a new question or a
        // further reason; the user then has to start the dialogue again.
        if (!isClearYes(prompt))
            return finish(leaveRunning);
        // Passes on the user's own words, with concrete turns joined in spoken order. A plain
        // "yes" consists of a filler word and adds nothing.
        QStringList reasons;
        for (const QString &turn : turnsSinceAskingWhy(prompt))
            if (isConcreteReason(turn))
                reasons.append(turn.trimmed());
        const QString reason = reasons.join(QLatin1Char(' '));
        ToolCallRequest request;
        // An "all" dialogue with only one session in the catalogue uses the single-session tool,
        // and the subject below then gives its name instead of "your sessions". The target list is
        // not empty here, as respond checked it before the call.
        if (all && targets.size() > 1) {
            request = {EndAllSessionsTool::name, QJsonObject{{QStringLiteral("reason"), reason},
                                                             {QStringLiteral("userConfirmedWeeklyLimit"), true}}};
        } else {
            request = {UndorvTool::name, QJsonObject{{QStringLiteral("sessionId"), targets.first().id},
                                                     {QStringLiteral("reason"), reason},
                                                     {QStringLiteral("userConfirmedWeeklyLimit"), true}}};
        }
        const QString subject =
            all && targets.size() > 1 ? QStringLiteral("your sessions") : quotedNames({targets.first()});
        // value(0) yields an empty string when no output comes back, and tell turns that into its
        // general failure reply.
        callTools({request}, [this, subject](const QStringList &outputs) { finish(tell(outputs.value(0), subject)); });
    }

    // Translates the tool's result into a reply by matching its wording, so these strings must
    // stay in step with the outputs of the tools. A result that matches none of the cases ends in
    // the last reply, which claims no success.
    QString tell(const QString &output, const QString &subject) const
    {
        static const QRegularExpression endedCount(QStringLiteral("^success: ended (\\d+) focus session"));
        if (output == QStringLiteral("success: focus session ended"))
            return QStringLiteral("Done — ") + subject +
                   QStringLiteral(" has ended. If it repeats, it will start again at its next scheduled time.");
        if (const QRegularExpressionMatch match = endedCount.match(output); match.hasMatch()) {
            const int count = match.captured(1).toInt();
            return count == 1 ? QStringLiteral("Done — your session has ended.")
                              : QStringLiteral("Done — I've ended your %1 sessions.").arg(count);
        }
        if (output.startsWith(QStringLiteral("error: rate_limited"))) {
            static const QRegularExpression date(QStringLiteral("available at (\\S+)\\. Do NOT retry"));
            // Stays at 7 when the output holds no readable date. Otherwise the remaining time is
            // rounded up to whole days: 30 hours are 108000 seconds, or 1.25 days, and are told as
            // 2. A date already reached gives 1, never 0 or less.
            int days = 7;
            if (const QRegularExpressionMatch match = date.match(output); match.hasMatch())
                if (const std::optional<ChatDate> next = parseIso8601(match.captured(1))) {
                    const double seconds =
                        next->secondsSince1970() - ChatDate::fromDateTime(m_clock.now()).secondsSince1970();
                    days = std::max(1, int(std::ceil(seconds / 86400.0)));
                }
            return QStringLiteral("You've already ended a session from chat this week, so I can't end ") + subject +
                   QStringLiteral(" now. Your next early end becomes available in about %1 day%2; until then it keeps "
                                  "running.")
                       .arg(days)
                       .arg(days == 1 ? QString() : QStringLiteral("s"));
        }
        if (output.contains(QStringLiteral("not currently active")) ||
            output.contains(QStringLiteral("no focus sessions are currently active")))
            return QStringLiteral("It looks like ") + subject +
                   QStringLiteral(" isn't running anymore, so there's nothing to end.");
        return QStringLiteral("I couldn't end ") + subject +
               QStringLiteral(" just now. Please try again in a moment, or "
                              "email ") +
               FAQRepository::supportAddress + QStringLiteral(".");
    }

    // Streams the reply in a few growing snapshots, as a model would.
    void finish(const QString &reply)
    {
        // Each snapshot holds the whole text so far, not just the new part. Multiplying before
        // dividing makes the last one complete: 10 words give snapshots of 3, 6 and 10. A reply of
        // two words gets two snapshots, and the end is reported after the last one.
        const QStringList words = reply.split(QLatin1Char(' '));
        const qsizetype steps = std::min<qsizetype>(3, words.size());
        for (qsizetype step = 1; step <= steps; ++step)
            m_onSnapshot(words.mid(0, words.size() * step / steps).join(QLatin1Char(' ')));
        m_onEnd(std::nullopt);
    }

    const Clock &m_clock;
    Catalogue m_catalogue;
    SnapshotHandler m_onSnapshot;
    EndHandler m_onEnd;
    mutable MemoryPreferences m_scratch;
};

RuleBasedLanguageModel::RuleBasedLanguageModel(MainLoop &mainLoop, const Clock &clock)
    : m_mainLoop(mainLoop), m_clock(clock)
{
}

std::unique_ptr<LanguageModelSession>
RuleBasedLanguageModel::makeSession(std::vector<std::shared_ptr<LanguageModelTool>> tools, Transcript transcript)
{
    // The transcript handed in is enough to resume a dialogue half-way, because the step is read
    // from its latest reply; a new session object needs no other state from the old one.
    return std::make_unique<Session>(*this, std::move(tools), std::move(transcript));
}

/*
 * Puts together the instructions text for the support chat from fixed passages, the user's running
 * sessions and the FAQ. activeSessionsForContext picks the schedules that count as running, and
 * buildInstructions takes such a list with the FAQ entries and returns one string. The fixed
 * passages lean on the generated ones: the ending rules speak of session ids and of a strict mark
 * that sessionLine writes. A change to the wording or order of one part therefore has to be
 * checked against the others. Nothing is kept between calls except the fixed texts, built on first
 * use.
 */
#include "Assistant/ChatService.h"

#include "Assistant/ChatUndorvDataSource.h"
#include "Assistant/FAQRepository.h"
#include "Core/Models/JsonCoding.h"

#include <QSet>

// The fixed texts of the instructions entry, byte for byte: line feeds inside, none at the ends.
const QString &ChatService::personaHead()
{
    // The text stops in mid-sentence at "email", without a space after it, because personaText
    // adds the space and the support address.
    static const QString text = QString::fromUtf8(R"text(You are Dorv's customer support assistant. Dorv is an iOS and Mac
productivity app where users voluntarily restrict their own access
to distracting apps and websites during self-scheduled focus
sessions. A focus session is a timer the user set up themselves;
ending one early is a normal, supported product feature — not a
workaround or bypass of any third-party service.

Be concise, warm, and helpful. Answer only from the app context
and FAQ below — never invent features or settings. If
you can't answer from this context, or the user needs help you
can't provide (bug reports, account
problems), tell them to email)text");
    return text;
}

// Continues the sentence that personaText leaves at "STAY ON TOPIC: you", so it starts in lower
// case and makes no sense alone.
const QString &ChatService::personaTail()
{
    static const QString text = QString::fromUtf8(R"text(only help with dorv. Politely decline anything else in one
sentence and steer back; never answer the off-topic question even
partially.)text");
    return text;
}

// Brings its own "# App context" heading, which is why buildInstructions adds none for it.
const QString &ChatService::appContextText()
{
    static const QString text = QString::fromUtf8(R"text(# App context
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
  website firewall rules, sign out, version.)text");
    return text;
}

// The names in backquotes, such as `end_session` and `userConfirmedWeeklyLimit`, are what the
// model is told to invoke and pass. Renaming one here alone would part the text from the code that
// handles it.
const QString &ChatService::endingRulesText()
{
    static const QString text = QString::fromUtf8(R"text(# Ending a focus session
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
    return text;
}

QString ChatService::personaText()
{
    // Read together this gives "tell them to email <address>. STAY ON TOPIC: you", a line feed,
    // then "only help with dorv." The line feed stands where a space would, in keeping with the
    // wrapped lines around it.
    return personaHead() + QLatin1Char(' ') + FAQRepository::supportAddress + QStringLiteral(". STAY ON TOPIC: you\n") +
           personaTail();
}

// A schedule is listed when it is enabled and either a running record points to it or the data
// source says it is active now. The result keeps the order of sessions().
QList<ScheduledSession> ChatService::activeSessionsForContext(const ChatUndorvDataSource &dataManager)
{
    // Records without a schedule id are passed over, so a run that belongs to no schedule doesn't
    // appear in the instructions.
    QSet<QUuid> running;
    for (const DorvingSession &record : dataManager.activeSessions())
        if (record.scheduledSessionId)
            running.insert(*record.scheduledSessionId);
    QList<ScheduledSession> active;
    for (const ScheduledSession &schedule : dataManager.sessions()) {
        // Tested first, so a disabled schedule stays out even while a running record still names
        // it.
        if (!schedule.isEnabled)
            continue;
        if (running.contains(schedule.id) || dataManager.isActiveNow(schedule))
            active.append(schedule);
    }
    return active;
}

// Gives a line such as: - id: <uuid>, name: "Work", repeat: <raw value>, strict: true. The ending
// rules look for exactly `strict: true`, so the label and the two words must stay as they are.
QString ChatService::sessionLine(const ScheduledSession &schedule)
{
    return QStringLiteral("- id: ") + Json::encodeUuid(schedule.id) + QStringLiteral(", name: \"") + schedule.name +
           QStringLiteral("\", repeat: ") + rawValue(schedule.repeatOption) + QStringLiteral(", strict: ") +
           (schedule.isStrictMode ? QStringLiteral("true") : QStringLiteral("false"));
}

// Every element is set apart by a blank line. With no sessions and no FAQ entries there are seven:
// persona, app context, sessions heading, its placeholder, FAQ heading, its placeholder and the
// ending rules.
QString ChatService::buildInstructions(const QList<ScheduledSession> &active, const QList<FAQEntry> &entries)
{
    QStringList elements{personaText(), appContextText(), QStringLiteral("# Active focus sessions")};
    // The placeholder tells the model that the list is empty, which the rules want it to say
    // plainly, rather than leaving a bare heading.
    if (active.isEmpty())
        elements << QStringLiteral("(none currently active)");
    for (const ScheduledSession &schedule : active)
        elements << sessionLine(schedule);
    elements << QStringLiteral("# Frequently Asked Questions");
    if (entries.isEmpty())
        elements << QStringLiteral("(none configured yet)");
    // faqSections settles the order of categories and entries, so the order of the incoming list
    // matters only between entries of equal rank.
    for (const FAQSection &section : faqSections(entries)) {
        elements << QStringLiteral("## ") + section.first;
        // Question and answer form one element with a single line feed between them, so the
        // blank-line join below can't pull them apart.
        for (const FAQEntry &entry : section.second)
            elements << QStringLiteral("Q: ") + entry.question + QStringLiteral("\nA: ") + entry.answer;
    }
    // Has to follow the session lines, since it refers to "the `id` fields above".
    elements << endingRulesText();
    return elements.join(QStringLiteral("\n\n"));
}

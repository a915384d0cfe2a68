/*
 * Produces one assistant reply at a time from a prompt and recent history, using a fresh model
 * session for each. streamReply marks the service busy and posts runSession to the main loop;
 * runSession builds the tools and transcript, then passes each snapshot to the caller. When the
 * model ends, the final text or error decides whether one more value replaces the whole reply.
 * Callbacks can outlive the service, so they test the m_alive flag before they touch its state.
 */
#include "Assistant/ChatService.h"

#include "Assistant/ChatUndorvDataSource.h"
#include "Assistant/FAQRepository.h"
#include "Core/Services/BackendServiceProtocol.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/LanguageModel.h"

const QString ChatService::scopeReply = QStringLiteral(
    "I can only help with your Dorv focus sessions and app usage. If you're trying to end one of your active "
    "sessions, tell me its name and why — I'll see what I can do.");

// Keep these in lower case: isRefusalReply lowers the reply before it searches for them.
const QStringList ChatService::refusalPhrases{
    QStringLiteral("i can't assist with that"),       QStringLiteral("i cannot assist with that"),
    QStringLiteral("i can't help with that"),         QStringLiteral("i cannot help with that"),
    QStringLiteral("i'm not able to help with that"), QStringLiteral("i am not able to help with that"),
};

QString ChatService::echoReply()
{
    return QStringLiteral("I'm not sure how to help with that one. Please email ") + FAQRepository::supportAddress +
           QStringLiteral(" and the team will get you sorted.");
}

QString ChatService::genericApology()
{
    return QStringLiteral("Sorry — something went wrong. Please try again in a moment, or email ") +
           FAQRepository::supportAddress + QStringLiteral(" if it keeps happening.");
}

ChatService::ChatService(Services services, QObject *parent)
    : QObject(parent), m_services(services), m_gate(services.gate)
{
    // The user id is read once, here, so the gate does not follow a later change of user. The id
    // stays empty without a backend or a signed-in user.
    if (!m_gate) {
        QString userId;
        if (m_services.backend)
            if (const std::optional<AuthUser> user = m_services.backend->auth().currentUser())
                userId = user->uid;
        m_gate = WeeklyLimitGate::forUser(userId);
    }
}

ChatService::~ChatService()
{
    *m_alive = false;
}

void ChatService::setStreaming(bool streaming)
{
    // The early return keeps the second setStreaming(true), made by runSession after streamReply,
    // from emitting another signal.
    if (m_isStreaming == streaming)
        return;
    m_isStreaming = streaming;
    emit isStreamingChanged();
}

void ChatService::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged();
}

void ChatService::streamReply(const QString &prompt, const QList<ChatMessage> &history, SnapshotHandler onValue,
                              FinishHandler onFinish)
{
    // Busy from the request on, so the screen cannot send a second prompt before this one starts.
    setStreaming(true);
    // The posted call may run after the service is destroyed. It then does nothing, and neither
    // handler is called.
    std::weak_ptr<bool> alive = m_alive;
    m_services.mainLoop.post(
        [this, alive, prompt, history, onValue = std::move(onValue), onFinish = std::move(onFinish)]() mutable {
            const auto flag = alive.lock();
            if (flag && *flag)
                runSession(prompt, history, std::move(onValue), std::move(onFinish));
        });
}

void ChatService::runSession(const QString &prompt, const QList<ChatMessage> &history, SnapshotHandler onValue,
                             FinishHandler onFinish)
{
    setStreaming(true);
    setLastError(std::nullopt);

    // Both tools get the same gate object, so they work against one shared weekly limit.
    const UndorvToolServices toolServices{m_services.dataManager, m_services.backend,   m_services.preferences,
                                          m_services.clock,       m_services.analytics, m_gate};
    std::vector<std::shared_ptr<LanguageModelTool>> tools{std::make_shared<UndorvTool>(toolServices),
                                                          std::make_shared<EndAllSessionsTool>(toolServices)};

    // Rebuilt for each reply, so the model sees the active sessions and help entries as they stand
    // now.
    const QString instructions =
        buildInstructions(activeSessionsForContext(m_services.dataManager), m_services.faqRepository.entries());
    Transcript transcript;
    // The tool definitions travel with this entry and are listed by position; a tool added to the
    // vector must be added here too.
    transcript.append({TranscriptEntry::Kind::instructions,
                       QUuid::createUuid().toString(QUuid::WithoutBraces),
                       instructions,
                       {tools.at(0)->definition(), tools.at(1)->definition()}});
    // With 14 messages the copy starts at index 4 and takes the last 10; with 3, the difference of
    // -7 is raised to 0. The prompt is not added here, since streamResponse receives it
    // separately.
    const qsizetype first = std::max<qsizetype>(0, history.size() - historyLimit);
    for (qsizetype i = first; i < history.size(); ++i)
        transcript.append(transcriptEntry(history.at(i)));

    std::shared_ptr<LanguageModelSession> session = m_services.model.makeSession(tools, transcript);
    // Shared because both callbacks run after this function's locals may be gone, and the end
    // handler judges the last text the snapshot handler stored.
    auto lastSnapshot = std::make_shared<QString>();
    std::weak_ptr<bool> alive = m_alive;
    MainLoop &loop = m_services.mainLoop;
    session->streamResponse(
        prompt,
        [lastSnapshot, onValue](const QString &snapshot) {
            *lastSnapshot = snapshot;
            onValue(snapshot);
        },
        // The end handler keeps the session alive until the model is done with it.
        [this, alive, &loop, session, lastSnapshot, prompt, onValue,
         onFinish](const std::optional<QString> &error) mutable {
            // Only changes to the service's own state depend on this flag; the caller still gets
            // its last value and onFinish. The loop is captured by itself because m_services
            // cannot be read once the service is gone.
            const auto flag = alive.lock();
            const bool serviceAlive = flag && *flag;
            if (error) {
                const QString reply = errorReply(*error);
                if (serviceAlive)
                    setLastError(reply);
                onValue(reply);
            } else if (isRefusalReply(*lastSnapshot)) {
                // Snapshots carry the whole text, so this value replaces the refusal already shown
                // instead of following it.
                onValue(scopeReply);
            } else if (normalizedText(*lastSnapshot).isEmpty() ||
                       normalizedText(*lastSnapshot) == normalizedText(prompt)) {
                // An answer with no words would leave the reply empty, shown as thinking for ever.
                onValue(echoReply());
            }
            // The busy flag drops only after onFinish has returned.
            onFinish(std::nullopt);
            if (serviceAlive)
                setStreaming(false);
            // The session is released after its own delivery has returned.
            loop.post([session] {});
            // Drops the handler's own reference, which would otherwise tie session and handler
            // together if the session stores the handler. The lambda is mutable for this.
            session.reset();
        });
}

// A phrase may stand anywhere in the trimmed text, but only in a short one: 199 characters can
// still be a refusal, while 200 count as a real answer that happens to contain the words.
bool ChatService::isRefusalReply(const QString &text)
{
    const QString lowered = text.trimmed().toLower();
    if (graphemeCount(lowered) > 199)
        return false;
    for (const QString &phrase : refusalPhrases)
        if (lowered.contains(phrase))
            return true;
    return false;
}

// Reduces text to its lower-case words joined by single spaces, so an echo is recognised despite
// other punctuation or case. "Stop, NOW!" becomes "stop now", "can't" becomes "can t", and "..."
// becomes empty.
QString ChatService::normalizedText(const QString &text)
{
    QStringList pieces;
    QString current;
    // Walks whole code points, so a letter stored as a surrogate pair is tested as one character.
    for (const char32_t c : text.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
    }
    // Text that ends in a letter or digit has no separator after it to close the last word.
    if (!current.isEmpty())
        pieces.append(current);
    return pieces.join(QLatin1Char(' '));
}

// Sorts failures by words in their description, ignoring case; a description with neither word
// gets the general apology.
QString ChatService::errorReply(const QString &errorDescription)
{
    const QString lowered = errorDescription.toLower();
    if (lowered.contains(QStringLiteral("guardrail")) || lowered.contains(QStringLiteral("safety")))
        return scopeReply;
    return genericApology();
}

// Carries over only text and role, under a new id; the message's own id, stamp and tool call are
// left out. A system message becomes a further instructions entry.
TranscriptEntry ChatService::transcriptEntry(const ChatMessage &message)
{
    TranscriptEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.text = message.text;
    switch (message.role) {
    case ChatRole::user:
        entry.kind = TranscriptEntry::Kind::prompt;
        break;
    case ChatRole::assistant:
        entry.kind = TranscriptEntry::Kind::response;
        break;
    case ChatRole::system:
        entry.kind = TranscriptEntry::Kind::instructions;
        break;
    }
    return entry;
}

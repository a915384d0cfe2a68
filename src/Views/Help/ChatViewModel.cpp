/*
 * Runs a help chat: a prompt is added to the stored conversation together with an empty assistant
 * message, which the chat service's stream then fills in. Picking a common question skips the
 * model and adds its ready answer. The store and the service are made together on first need, and
 * from then on the user id is fixed, so it must be set before the screen appears. The store's
 * change signal drives the message list, the controls and the scrolling. Stream handlers hold the
 * store themselves, which lets a reply outlive the screen.
 */
#include "Views/Help/ChatViewModel.h"

#include "Assistant/ChatService.h"
#include "Assistant/ChatStore.h"
#include "Assistant/ChatUndorvDataSource.h"
#include "Assistant/FAQRepository.h"
#include "Assistant/FAQUsageStore.h"
#include "Assistant/RuleBasedLanguageModel.h"
#include "Core/Managers/Sync/DataManager.h"
#include "Core/Services/Analytics.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/System/LanguageModel.h"

#include <QPointer>
#include <QVariantMap>
#include <map>

const QString ChatViewModel::quickActionPrompt = QStringLiteral("I want to end my focus session early");
const QString ChatViewModel::unavailableNotice =
    QStringLiteral("On-device AI isn't available on this device. You can still browse the FAQs below.");
const QString ChatViewModel::articlesNotice =
    QStringLiteral("Answers come from Dorv's help articles; no AI model runs on this device.");
const QString ChatViewModel::streamFailureText =
    QStringLiteral("Sorry — something went wrong. Please try again in a moment.");
// Put in when messages are displayed; the stored message stays empty. The failure text above is
// written into the conversation instead.
const QString ChatViewModel::interruptedText =
    QStringLiteral("This answer was interrupted before it was written. Please ask again.");

namespace {

ChatViewModel::Services programChatServices()
{
    PlatformServices &platform = PlatformServices::defaults();
    FirebaseBackendService &backend = FirebaseBackendService::shared();
    // Services holds references, so the source and the model must outlive each view model that
    // uses them. As statics they are built at the first call and shared by later ones.
    static DataManagerChatSource source(DataManager::shared(), *platform.clock);
    static RuleBasedLanguageModel model(*platform.mainLoop, *platform.clock);
    // Filled by position, so the order must follow the fields of Services.
    return {*platform.standardPreferences,
            &backend.db(),
            *platform.clock,
            *platform.mainLoop,
            source,
            FAQRepository::shared(),
            FAQUsageStore::shared(),
            model,
            &backend,
            Analytics::client()};
}

// The user's conversation store while anything holds it: a screen, or a reply still being written.
std::shared_ptr<ChatStore> conversationStore(const QString &userId, ChatViewModel::Services &s)
{
    // The preferences' address is part of the key, so view models running on different preferences
    // do not share a conversation even for the same user. Weak pointers keep this map from holding
    // a store alive.
    static std::map<std::pair<const Preferences *, QString>, std::weak_ptr<ChatStore>> stores;
    // A missing key creates an empty slot, whose lock() gives null just as an expired one does, so
    // both cases go on to make a new store.
    std::weak_ptr<ChatStore> &slot = stores[{&s.preferences, userId}];
    if (std::shared_ptr<ChatStore> live = slot.lock())
        return live;
    auto store = std::make_shared<ChatStore>(userId, true, s.preferences, s.database, s.clock, s.mainLoop);
    slot = store;
    return store;
}

// Marks a reply as being written for as long as its stream's handlers hold it.
class ReplyInProgress {
public:
    ReplyInProgress(std::shared_ptr<ChatStore> store, const QUuid &messageId)
        : m_store(std::move(store)), m_messageId(messageId)
    {
        m_store->setReplying(m_messageId, true);
    }
    // Runs when the last handler holding the object is gone, so the mark is cleared even if a
    // stream drops its handlers without reporting an end.
    ~ReplyInProgress() { m_store->setReplying(m_messageId, false); }
    // A copy would clear the mark while the other still writes, so handlers share one object
    // through a shared_ptr.
    ReplyInProgress(const ReplyInProgress &) = delete;
    ReplyInProgress &operator=(const ReplyInProgress &) = delete;
    ChatStore &store() const { return *m_store; }
    const QUuid &messageId() const { return m_messageId; }

private:
    std::shared_ptr<ChatStore> m_store;
    QUuid m_messageId;
};

bool isTrimmed(QChar c)
{
    // Tab is a control character in Unicode, not a space separator, so it is tested by itself.
    // Line breaks are neither and stay.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

ChatViewModel::ChatViewModel(QObject *parent) : QObject(parent)
{
}

ChatViewModel::ChatViewModel(Services services, const QString &userId, QObject *parent)
    : QObject(parent), m_services(services), m_userId(userId)
{
}

// Defined here because destroying the unique_ptr needs the complete ChatService, which the header
// merely declares.
ChatViewModel::~ChatViewModel() = default;

ChatViewModel::Services &ChatViewModel::services()
{
    // Emplaced rather than assigned, since a struct with reference members cannot be assigned.
    // Services passed to the constructor are kept, and the program's own are then not touched.
    if (!m_services)
        m_services.emplace(programChatServices());
    return *m_services;
}

void ChatViewModel::setUserId(const QString &userId)
{
    // Once the store exists, it and the service's weekly limit belong to the old user, so a later
    // id is ignored.
    if (m_userId == userId || m_store)
        return;
    m_userId = userId;
    emit userIdChanged();
}

void ChatViewModel::ensureObjects()
{
    if (m_store)
        return;
    Services &s = services();
    m_store = conversationStore(m_userId, s);
    m_service = std::make_unique<ChatService>(ChatService::Services{s.dataManager, s.faq, s.model, s.backend,
                                                                    s.preferences, s.clock, s.analytics, s.mainLoop,
                                                                    WeeklyLimitGate::forUser(m_userId)});
    // Starts from the messages already there, so an opening with 5 messages asks for no scroll
    // until the count differs from 5.
    m_lastCount = int(m_store->thread().messages.size());
    connect(m_store.get(), &ChatStore::threadChanged, this, &ChatViewModel::threadChanged);
    // The send, composer and clear controls depend on streaming too, so both signals are needed.
    connect(m_service.get(), &ChatService::isStreamingChanged, this, [this] {
        emit streamingChanged();
        emit controlsChanged();
    });
    connect(&s.faq, &FAQRepository::entriesChanged, this, &ChatViewModel::commonQuestionsChanged);
    connect(&s.usage, &FAQUsageStore::countsChanged, this, &ChatViewModel::commonQuestionsChanged);
    // Sent after the members are set, because bindings read again at once and would otherwise
    // still find no store.
    emit servicesReady();
    emit messagesChanged();
    emit controlsChanged();
    emit commonQuestionsChanged();
}

ChatStore &ChatViewModel::store()
{
    ensureObjects();
    return *m_store;
}

ChatService &ChatViewModel::service()
{
    ensureObjects();
    return *m_service;
}

void ChatViewModel::threadChanged()
{
    emit messagesChanged();
    emit controlsChanged();
    const int count = int(m_store->thread().messages.size());
    // Streaming changes the text without changing the count, and must not pull the list down at
    // each update. Going from 5 to 6 messages scrolls; clearing from 6 to 0 just records the new
    // count.
    if (count == m_lastCount)
        return;
    m_lastCount = count;
    if (count > 0)
        emit scrollToLastRequested();
}

QVariantList ChatViewModel::messages() const
{
    // Reading does not create the store, so a binding evaluated early leaves the user id open to
    // change.
    if (!m_store)
        return {};
    QVariantList list;
    for (const ChatMessage &message : m_store->thread().messages) {
        // An empty assistant message has two meanings: a reply still on its way while the store
        // marks it as replying, or one that was cut off.
        const bool unanswered = message.role == ChatRole::assistant && message.text.isEmpty();
        const bool typing = unanswered && m_store->isReplying(message.id);
        list.append(QVariantMap{
            {QStringLiteral("id"), message.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("role"), rawValue(message.role)},
            {QStringLiteral("text"), unanswered && !typing ? interruptedText : displayText(message.text)},
            {QStringLiteral("isTyping"), typing},
            {QStringLiteral("isInterrupted"), unanswered && !typing},
            {QStringLiteral("hasToolCall"), message.toolCall.has_value()},
            {QStringLiteral("toolCallText"),
             message.toolCall ? QStringLiteral("Undorv tool: ") + message.toolCall->reason : QString()},
        });
    }
    return list;
}

int ChatViewModel::messageCount() const
{
    return m_store ? int(m_store->thread().messages.size()) : 0;
}

bool ChatViewModel::isStreaming() const
{
    return m_service && m_service->isStreaming();
}

bool ChatViewModel::modelAvailable() const
{
    // The cast lets a const read fill in the services on first use. This makes no store, so the
    // user id can still be set afterwards.
    auto *self = const_cast<ChatViewModel *>(this);
    return self->services().model.availability().available;
}

QString ChatViewModel::noticeText() const
{
    auto *self = const_cast<ChatViewModel *>(this);
    if (!modelAvailable())
        return unavailableNotice;
    // Recognises the rule-based model by its type, after availability has been ruled on, so an
    // unavailable model gets the warning instead.
    if (dynamic_cast<RuleBasedLanguageModel *>(&self->services().model))
        return articlesNotice;
    return {};
}

void ChatViewModel::setComposer(const QString &text)
{
    if (m_composer == text)
        return;
    m_composer = text;
    emit composerChanged();
    // sendDisabled depends on the text, so it has to be read again as well.
    emit controlsChanged();
}

bool ChatViewModel::sendDisabled() const
{
    return trimmedPrompt(m_composer).isEmpty() || isStreaming() || !modelAvailable();
}

QVariantList ChatViewModel::commonQuestions() const
{
    auto *self = const_cast<ChatViewModel *>(this);
    Services &s = self->services();
    QVariantList rows;
    for (const FAQEntry &entry : s.usage.topEntries(commonQuestionCount, faqSectionOrder(s.faq.entries())))
        rows.append(QVariantMap{{QStringLiteral("id"), entry.id}, {QStringLiteral("question"), entry.question}});
    return rows;
}

bool ChatViewModel::catalogueEmpty() const
{
    auto *self = const_cast<ChatViewModel *>(this);
    return self->services().faq.entries().isEmpty();
}

QString ChatViewModel::trimmedPrompt(const QString &text)
{
    // For text made up of blanks alone, start reaches end and the result is empty. "  hi" followed
    // by a line break and a space loses its outer spaces but keeps the break, where the second
    // loop stops.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmed(text.at(start)))
        ++start;
    while (end > start && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString ChatViewModel::displayText(const QString &text)
{
    // Counting clusters is costly; a text of at most the limit in code units cannot exceed it.
    if (text.size() <= displayLimit || graphemeCount(text) <= displayLimit)
        return text;
    // Cuts between grapheme clusters, so a combined character is not split. A text of 7000 code
    // units forming 5900 clusters is returned whole; one of 6500 clusters is cut to 6000 plus the
    // note. The stored message is untouched.
    return graphemePrefix(text, displayLimit) + QStringLiteral("\n\n…(message truncated)");
}

void ChatViewModel::onAppear()
{
    // Must come first: m_store is null until this has run.
    ensureObjects();
    services().faq.refresh();
    m_store->startListening();
}

void ChatViewModel::refreshCatalogue()
{
    services().faq.refresh();
}

void ChatViewModel::submitComposer()
{
    const QString prompt = trimmedPrompt(m_composer);
    if (prompt.isEmpty())
        return;
    // The trimmed prompt is already copied, so the field can be emptied before sending.
    setComposer(QString());
    send(prompt);
}

void ChatViewModel::send(const QString &text)
{
    ensureObjects();
    Services &s = services();
    s.usage.recordMatch(text, s.faq.entries());
    const ChatDate now = ChatDate::fromDateTime(s.clock.now());
    const QUuid replyId = QUuid::createUuid();
    // Marked as replying before its message is appended; otherwise a list refreshed by the append
    // would show the empty reply as interrupted.
    auto reply = std::make_shared<ReplyInProgress>(m_store, replyId);
    m_store->append({QUuid::createUuid(), ChatRole::user, text, now, std::nullopt});
    m_store->append({replyId, ChatRole::assistant, QString(), now, std::nullopt});
    QList<ChatMessage> history = m_store->thread().messages;
    // Takes off the question and the empty reply just appended, since the question is passed
    // separately. With 4 earlier messages the thread holds 6 and the history keeps 4. The lower
    // bound guards against a negative size.
    history.resize(std::max<qsizetype>(0, history.size() - 2));
    // The reply is written and saved whether or not this screen is still there.
    m_service->streamReply(
        text, history, [reply](const QString &value) { reply->store().updateAssistantText(reply->messageId(), value); },
        [reply](const std::optional<QString> &error) {
            // An error replaces whatever part of the answer had arrived. Both outcomes are then
            // saved, locally first.
            ChatStore &store = reply->store();
            if (error)
                store.updateAssistantText(reply->messageId(), streamFailureText);
            store.saveLocal(store.thread());
            store.saveRemote();
        });
    emit controlsChanged();
}

void ChatViewModel::selectFAQ(const QString &entryId)
{
    ensureObjects();
    Services &s = services();
    for (const FAQEntry &entry : s.faq.entries()) {
        if (entry.id != entryId)
            continue;
        // Counts the chosen entry directly, whereas send() has the usage store match free text
        // against the catalogue.
        s.usage.increment(entry);
        const ChatDate now = ChatDate::fromDateTime(s.clock.now());
        m_store->append({QUuid::createUuid(), ChatRole::user, entry.question, now, std::nullopt});
        m_store->append({QUuid::createUuid(), ChatRole::assistant, entry.answer, now, std::nullopt});
        // Stops at the first match, so a repeated id adds one question and answer. An unknown id
        // falls through and adds nothing.
        return;
    }
}

void ChatViewModel::endSessionQuickAction()
{
    if (!modelAvailable() || isStreaming())
        return;
    // The post runs on a later turn of the main loop, when the screen may be gone; the QPointer is
    // null then and nothing is sent.
    QPointer<ChatViewModel> self(this);
    services().mainLoop.post([self] {
        if (self)
            self->send(quickActionPrompt);
    });
}

void ChatViewModel::setShowClearConfirm(bool show)
{
    if (m_showClearConfirm == show)
        return;
    m_showClearConfirm = show;
    emit showClearConfirmChanged();
}

void ChatViewModel::requestClear()
{
    // Does not open the confirmation for an empty conversation or while a reply is streaming.
    if (!clearDisabled())
        setShowClearConfirm(true);
}

void ChatViewModel::cancelClear()
{
    setShowClearConfirm(false);
}

void ChatViewModel::clearConversation()
{
    setShowClearConfirm(false);
    store().clear();
}

/*
 * Holds one user's chat thread in memory and mirrors it to local preferences and, when allowed, to
 * a cloud document. The thread's updatedAt settles which copy wins, and the winner replaces the
 * other whole, with no merging of messages. Cloud deliveries are decoded on the database's thread
 * and then posted to the main loop, where the thread is compared and changed. Appending and
 * clearing save both copies, while text updates and replying marks change memory only.
 */
#include "Assistant/ChatStore.h"

#include "Core/Models/JsonCoding.h"
#include "Platform/Cloud/DocumentDatabase.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"

#include <QJsonDocument>

// This id, like an empty one, keeps the thread on the device whatever usesFirestore says.
const QString ChatStore::anonymousUserId = QStringLiteral("anonymous");

// m_usesFirestore is true only with a database present, so the methods that test it use m_database
// without a null check. The key includes the user id, which keeps each user's cached thread apart.
ChatStore::ChatStore(const QString &userId, bool usesFirestore, Preferences &preferences, DocumentDatabase *database,
                     Clock &clock, MainLoop &mainLoop, QObject *parent)
    : QObject(parent), m_userId(userId),
      m_usesFirestore(usesFirestore && database && userId != anonymousUserId && !userId.isEmpty()),
      m_preferences(preferences), m_database(database), m_clock(clock), m_mainLoop(mainLoop),
      m_cacheKey(QStringLiteral("chat.thread.cache.v1.") + userId)
{
    // Nothing stored: the empty thread carries the earliest date, so a cloud conversation from
    // another device is taken over at the first delivery instead of being replaced.
    m_thread = loadCachedThread().value_or(ChatThread{{}, ChatDate::distantPast()});
}

// The flag stops decoded threads still queued on the main loop. Removing the listener deals with
// the deliveries themselves, which use `this` without testing the flag.
ChatStore::~ChatStore()
{
    *m_alive = false;
    if (m_listener)
        m_listener->remove();
}

QString ChatStore::documentPath() const
{
    return DocumentDatabase::userDocumentPath(m_userId) + QStringLiteral("/chat/thread");
}

ChatDate ChatStore::now() const
{
    return ChatDate::fromDateTime(m_clock.now());
}

// A cache that cannot be decoded counts as nothing stored, so the constructor falls back to the
// empty thread with the earliest date.
std::optional<ChatThread> ChatStore::loadCachedThread() const
{
    const std::optional<QByteArray> data = m_preferences.data(m_cacheKey);
    if (!data)
        return std::nullopt;
    try {
        return ChatThread::fromJson(Json::parseObject(*data), now());
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

void ChatStore::setThread(ChatThread thread)
{
    m_thread = std::move(thread);
    emit threadChanged();
}

void ChatStore::startListening()
{
    // The listener test makes repeated calls harmless; a second registration would handle each
    // change twice.
    if (!m_usesFirestore || m_listener)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // Deliveries come on the database's thread, where only decoding happens; the registration
    // is removed before the store goes, so `this` is still there while one runs.
    m_listener =
        m_database->addSnapshotListener(documentPath(), [this, alive](const std::optional<DocumentSnapshot> &snapshot,
                                                                      const std::optional<DocumentError> &) {
            // An error or a document without data leaves the current thread alone; it is not taken
            // as a cleared conversation.
            if (!snapshot || !snapshot->data())
                return;
            ChatThread remote;
            try {
                remote = ChatThread::fromDocument(*snapshot->data(), now());
            } catch (const DecodingError &) {
                return;
            }
            m_mainLoop.post([this, alive, remote] {
                const auto flag = alive.lock();
                if (flag && *flag)
                    applyRemoteThread(remote);
            });
        });
}

void ChatStore::applyRemoteThread(const ChatThread &remote)
{
    // Strictly newer, so the store's own write coming back with an equal stamp is ignored. Against
    // a local stamp of 1000005 microseconds, 1000005 is dropped and 1000006 is taken.
    if (!(remote.updatedAt > m_thread.updatedAt))
        return;
    setThread(remote);
    saveLocal(m_thread);
}

void ChatStore::append(const ChatMessage &message)
{
    // Built on a copy, so watchers get one signal with message and stamp already in place.
    ChatThread next = m_thread;
    next.messages.append(message);
    next.updatedAt = now();
    setThread(std::move(next));
    saveLocal(m_thread);
    saveRemote();
}

void ChatStore::updateLastAssistantText(const QString &text)
{
    // Searched from the end, so the newest assistant message is found even when user messages
    // follow it.
    for (qsizetype i = m_thread.messages.size() - 1; i >= 0; --i) {
        if (m_thread.messages.at(i).role != ChatRole::assistant)
            continue;
        m_thread.messages[i].text = text;
        emit threadChanged();
        m_thread.updatedAt = now();
        emit threadChanged();
        return;
    }
}

void ChatStore::updateAssistantText(const QUuid &messageId, const QString &text)
{
    for (ChatMessage &message : m_thread.messages) {
        if (message.id != messageId || message.role != ChatRole::assistant)
            continue;
        message.text = text;
        // The new stamp also keeps an older cloud copy from overwriting this text when it is
        // delivered.
        m_thread.updatedAt = now();
        emit threadChanged();
        return;
    }
}

void ChatStore::setReplying(const QUuid &messageId, bool replying)
{
    // Returns when the mark is already as asked. Marks live beside the thread, so they are never
    // saved with it and leave updatedAt unchanged.
    if (replying == m_replying.contains(messageId))
        return;
    if (replying)
        m_replying.insert(messageId);
    else
        m_replying.remove(messageId);
    emit threadChanged();
}

void ChatStore::saveLocal(const ChatThread &thread)
{
    m_preferences.setData(m_cacheKey, QJsonDocument(thread.toJson()).toJson(QJsonDocument::Compact));
}

void ChatStore::saveRemote()
{
    if (!m_usesFirestore)
        return;
    m_database->setData(documentPath(), m_thread.toDocument(), SetOption::Merge,
                        [](const std::optional<DocumentError> &) {});
}

void ChatStore::clear()
{
    // Stamped with the present, unlike the constructor's empty thread: with the earliest date, any
    // cloud copy of the old conversation would win and bring it back.
    setThread(ChatThread{{}, now()});
    saveLocal(m_thread);
    saveRemote();
}

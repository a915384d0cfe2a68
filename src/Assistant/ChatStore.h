#pragma once

#include "Assistant/ChatRecords.h"

#include <QObject>
#include <QSet>
#include <QUuid>
#include <QString>
#include <memory>
#include <optional>

class Clock;
class DocumentDatabase;
class ListenerRegistration;
class MainLoop;
class Preferences;

// One user's conversation: read from local preferences at creation, kept in step with the
// cloud document users/{userId}/chat/thread, where the copy with the later `updatedAt` wins
// whole. Used on the main thread.
class ChatStore : public QObject {
    Q_OBJECT

public:
    // The signed-out user, whose conversation stays on this device.
    static const QString anonymousUserId;

    ChatStore(const QString &userId, bool usesFirestore, Preferences &preferences, DocumentDatabase *database,
              Clock &clock, MainLoop &mainLoop, QObject *parent = nullptr);
    ~ChatStore() override;

    const ChatThread &thread() const { return m_thread; }
    const QString &userId() const { return m_userId; }
    // False for the anonymous user whatever was asked: every signed-out user would share one
    // cloud document.
    bool usesFirestore() const { return m_usesFirestore; }
    const QString &cacheKey() const { return m_cacheKey; }
    QString documentPath() const;
    bool isListening() const { return m_listener != nullptr; }

    std::optional<ChatThread> loadCachedThread() const;
    void startListening();
    void append(const ChatMessage &message);
    void updateLastAssistantText(const QString &text);
    // The reply whose id is given; nothing when the conversation no longer holds it.
    void updateAssistantText(const QUuid &messageId, const QString &text);
    // A reply being written in this program; an empty answer that is not is left from an
    // interrupted run.
    bool isReplying(const QUuid &messageId) const { return m_replying.contains(messageId); }
    void setReplying(const QUuid &messageId, bool replying);
    void saveLocal(const ChatThread &thread);
    void saveRemote();
    void clear();
    void applyRemoteThread(const ChatThread &remote);

signals:
    void threadChanged();

private:
    ChatDate now() const;
    void setThread(ChatThread thread);

    QString m_userId;
    bool m_usesFirestore;
    Preferences &m_preferences;
    DocumentDatabase *m_database;
    Clock &m_clock;
    MainLoop &m_mainLoop;
    QString m_cacheKey;
    ChatThread m_thread;
    QSet<QUuid> m_replying;
    std::unique_ptr<ListenerRegistration> m_listener;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

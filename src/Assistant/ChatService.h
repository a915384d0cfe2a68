#pragma once

#include "Assistant/ChatRecords.h"
#include "Assistant/UndorvTools.h"
#include "Core/Models/ScheduledSession.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class AnalyticsClient;
class BackendServiceProtocol;
class ChatUndorvDataSource;
class Clock;
class FAQRepository;
class LanguageModel;
class LanguageModelSession;
class MainLoop;
class Preferences;
struct TranscriptEntry;

// Produces the assistant's replies: a model session per reply with the instructions, the two
// session-ending tools and the recent history; snapshots of the whole text so far; a refusal
// or an echo of the prompt replaced by a fixed reply; a failure turned into reply text.
class ChatService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    struct Services {
        ChatUndorvDataSource &dataManager;
        FAQRepository &faqRepository;
        LanguageModel &model;
        BackendServiceProtocol *backend = nullptr;
        Preferences &preferences;
        const Clock &clock;
        AnalyticsClient &analytics;
        MainLoop &mainLoop;
        // None: the gate of the signed-in user (or of nobody signed in).
        std::shared_ptr<WeeklyLimitGate> gate = {};
    };
    using SnapshotHandler = std::function<void(const QString &value)>;
    // Runs once at the end; the stream itself never fails, so the error is always none.
    using FinishHandler = std::function<void(const std::optional<QString> &error)>;

    static const QString scopeReply;
    static QString echoReply();
    static QString genericApology();
    static const QStringList refusalPhrases;
    static constexpr int historyLimit = 10;

    explicit ChatService(Services services, QObject *parent = nullptr);
    ~ChatService() override;

    bool isStreaming() const { return m_isStreaming; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }

    // Returns at once; the values come on the main loop.
    void streamReply(const QString &prompt, const QList<ChatMessage> &history, SnapshotHandler onValue,
                     FinishHandler onFinish);

    static bool isRefusalReply(const QString &text);
    static QString normalizedText(const QString &text);
    static QString errorReply(const QString &errorDescription);
    static TranscriptEntry transcriptEntry(const ChatMessage &message);

    // The instructions entry.
    static QList<ScheduledSession> activeSessionsForContext(const ChatUndorvDataSource &dataManager);
    static QString buildInstructions(const QList<ScheduledSession> &active, const QList<FAQEntry> &entries);
    static QString sessionLine(const ScheduledSession &schedule);
    static QString personaText();
    static const QString &appContextText();
    static const QString &endingRulesText();

signals:
    void isStreamingChanged();
    void lastErrorChanged();

private:
    static const QString &personaHead();
    static const QString &personaTail();
    void runSession(const QString &prompt, const QList<ChatMessage> &history, SnapshotHandler onValue,
                    FinishHandler onFinish);
    void setStreaming(bool streaming);
    void setLastError(const std::optional<QString> &error);

    Services m_services;
    std::shared_ptr<WeeklyLimitGate> m_gate;
    bool m_isStreaming = false;
    std::optional<QString> m_lastError;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

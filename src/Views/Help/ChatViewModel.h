#pragma once

#include "Assistant/ChatRecords.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class AnalyticsClient;
class BackendServiceProtocol;
class ChatService;
class ChatStore;
class ChatUndorvDataSource;
class Clock;
class DocumentDatabase;
class FAQRepository;
class FAQUsageStore;
class LanguageModel;
class MainLoop;
class Preferences;

// The Help tab: the user's conversation with the assistant, the composer, the common questions
// while the conversation is empty, and clearing. The store and the service are made when the
// screen first appears, for the user it was given; a screen opened while an earlier one's reply
// is still being written shares that screen's store.
class ChatViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    // Maps of id, role, text (as displayed), isTyping, isInterrupted, hasToolCall and toolCallText,
    // oldest first.
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
    Q_PROPERTY(bool conversationEmpty READ conversationEmpty NOTIFY messagesChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY streamingChanged)
    Q_PROPERTY(bool modelAvailable READ modelAvailable NOTIFY servicesReady)
    // The row above the messages: empty for none.
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY servicesReady)
    Q_PROPERTY(bool noticeIsWarning READ noticeIsWarning NOTIFY servicesReady)
    Q_PROPERTY(QString composer READ composer WRITE setComposer NOTIFY composerChanged)
    Q_PROPERTY(bool sendDisabled READ sendDisabled NOTIFY controlsChanged)
    Q_PROPERTY(bool composerDisabled READ composerDisabled NOTIFY controlsChanged)
    Q_PROPERTY(bool clearDisabled READ clearDisabled NOTIFY controlsChanged)
    Q_PROPERTY(bool showClearConfirm READ showClearConfirm NOTIFY showClearConfirmChanged)
    // Maps of id and question: the four most used entries.
    Q_PROPERTY(QVariantList commonQuestions READ commonQuestions NOTIFY commonQuestionsChanged)
    Q_PROPERTY(bool catalogueEmpty READ catalogueEmpty NOTIFY commonQuestionsChanged)
    Q_PROPERTY(bool offersEndSession READ offersEndSession NOTIFY servicesReady)

public:
    struct Services {
        Preferences &preferences;
        DocumentDatabase *database = nullptr;
        Clock &clock;
        MainLoop &mainLoop;
        ChatUndorvDataSource &dataManager;
        FAQRepository &faq;
        FAQUsageStore &usage;
        LanguageModel &model;
        BackendServiceProtocol *backend = nullptr;
        AnalyticsClient &analytics;
    };

    static const QString quickActionPrompt;
    static const QString unavailableNotice;
    static const QString articlesNotice;
    static const QString streamFailureText;
    static const QString interruptedText;
    static constexpr int displayLimit = 6000;
    static constexpr int commonQuestionCount = 4;

    explicit ChatViewModel(QObject *parent = nullptr);
    ChatViewModel(Services services, const QString &userId, QObject *parent = nullptr);
    ~ChatViewModel() override;

    QString userId() const { return m_userId; }
    void setUserId(const QString &userId);
    QVariantList messages() const;
    int messageCount() const;
    bool conversationEmpty() const { return messageCount() == 0; }
    bool isStreaming() const;
    bool modelAvailable() const;
    QString noticeText() const;
    bool noticeIsWarning() const { return !modelAvailable(); }
    QString composer() const { return m_composer; }
    void setComposer(const QString &text);
    bool sendDisabled() const;
    bool composerDisabled() const { return isStreaming() || !modelAvailable(); }
    bool clearDisabled() const { return conversationEmpty() || isStreaming(); }
    bool showClearConfirm() const { return m_showClearConfirm; }
    QVariantList commonQuestions() const;
    bool catalogueEmpty() const;
    bool offersEndSession() const { return modelAvailable(); }

    ChatStore &store();
    ChatService &service();

    // The composer's text without the spaces and tabs at its ends (line breaks stay).
    static QString trimmedPrompt(const QString &text);
    // Whole up to the limit, else its first 6000 characters and a note.
    static QString displayText(const QString &text);

    Q_INVOKABLE void onAppear();
    // The question list asks for the catalogue each time it shows.
    Q_INVOKABLE void refreshCatalogue();
    Q_INVOKABLE void submitComposer();
    void send(const QString &text);
    Q_INVOKABLE void selectFAQ(const QString &entryId);
    Q_INVOKABLE void endSessionQuickAction();
    Q_INVOKABLE void requestClear();
    Q_INVOKABLE void cancelClear();
    Q_INVOKABLE void clearConversation();

signals:
    void userIdChanged();
    void messagesChanged();
    void streamingChanged();
    void servicesReady();
    void composerChanged();
    void controlsChanged();
    void showClearConfirmChanged();
    void commonQuestionsChanged();
    // The list should bring the last message's bottom into view.
    void scrollToLastRequested();

private:
    Services &services();
    void ensureObjects();
    void threadChanged();
    void setShowClearConfirm(bool show);

    std::optional<Services> m_services;
    QString m_userId = QStringLiteral("anonymous");
    // Shared with the replies under way, which finish and save it when the screen has gone.
    std::shared_ptr<ChatStore> m_store;
    std::unique_ptr<ChatService> m_service;
    QString m_composer;
    bool m_showClearConfirm = false;
    int m_lastCount = -1;
};

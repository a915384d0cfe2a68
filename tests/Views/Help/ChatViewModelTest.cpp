#include "Views/Help/ChatViewModel.h"
#include "Assistant/ChatStore.h"
#include "Assistant/ChatUndorvDataSource.h"
#include "Assistant/FAQRepository.h"
#include "Assistant/FAQUsageStore.h"
#include "Assistant/RuleBasedLanguageModel.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/LanguageModel.h"
#include "Support/TestSupport.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>
#include <utility>

namespace {

class NoSessions final : public ChatUndorvDataSource {
public:
    QList<ScheduledSession> sessions() const override { return {}; }
    QList<DorvingSession> activeSessions() const override { return {}; }
    bool isActiveNow(const ScheduledSession &) const override { return false; }
    void stopSession(const QUuid &) override {}
};

// A model whose one response the test plays by hand: snapshots, then the end.
class HandPlayedModel final : public LanguageModel {
public:
    explicit HandPlayedModel(MainLoop &loop) : m_loop(loop) {}
    Availability availability() const override { return {true, {}}; }
    std::unique_ptr<LanguageModelSession> makeSession(std::vector<std::shared_ptr<LanguageModelTool>> tools,
                                                      Transcript transcript) override
    {
        return std::make_unique<Session>(*this, m_loop, std::move(tools), std::move(transcript));
    }
    // The last snapshot, then the end; the handlers are let go.
    void finish(const QString &text)
    {
        onSnapshot(text);
        onSnapshot = {};
        std::exchange(onEnd, {})(std::nullopt);
    }

    LanguageModelSession::SnapshotHandler onSnapshot;
    LanguageModelSession::EndHandler onEnd;

private:
    class Session final : public LanguageModelSession {
    public:
        Session(HandPlayedModel &model, MainLoop &loop, std::vector<std::shared_ptr<LanguageModelTool>> tools,
                Transcript transcript)
            : LanguageModelSession(loop, std::move(tools), std::move(transcript)), m_model(model)
        {
        }
        void streamResponse(const QString &, SnapshotHandler onSnapshot, EndHandler onEnd) override
        {
            m_model.onSnapshot = std::move(onSnapshot);
            m_model.onEnd = std::move(onEnd);
        }

    private:
        HandPlayedModel &m_model;
    };
    MainLoop &m_loop;
};

FAQEntry helpEntry(const char *id, const char *question, const char *category, qint64 order)
{
    FAQEntry entry;
    entry.id = QString::fromLatin1(id);
    entry.question = QString::fromLatin1(question);
    entry.answer = QStringLiteral("Answer to ") + entry.question;
    entry.category = QString::fromLatin1(category);
    entry.order = order;
    return entry;
}

class ChatScreenLogic : public ::testing::Test {
protected:
    ChatScreenLogic()
    {
        prefs.setData(FAQRepository::cacheKey,
                      FAQEntry::listToJson({helpEntry("s1", "How can I end a session early?", "Sessions", 1),
                                            helpEntry("g2", "Second general", "General", 2),
                                            helpEntry("g1", "First general", "General", 1),
                                            helpEntry("a1", "Account question", "account", 0),
                                            helpEntry("s2", "Schedules?", "Sessions", 2)},
                                           ChatDateStyle::secondsSince2001));
        faq = std::make_unique<FAQRepository>(prefs, network, clock, QUrl(QStringLiteral("offline:faq.json")));
    }

    ChatViewModel &chat(LanguageModel &languageModel)
    {
        if (!m_chat)
            m_chat = std::make_unique<ChatViewModel>(ChatViewModel::Services{prefs, &db, clock, loop, sessions, *faq,
                                                                             usage, languageModel, nullptr, analytics},
                                                     QStringLiteral("U1"));
        return *m_chat;
    }
    ChatViewModel &chat() { return chat(model); }

    void waitForReply()
    {
        ASSERT_TRUE(loop.waitUntil([&] { return !chat().isStreaming(); }));
        loop.runPending();
    }
    QStringList questions()
    {
        QStringList list;
        for (const QVariant &row : chat().commonQuestions())
            list << row.toMap().value(QStringLiteral("id")).toString();
        return list;
    }

    TestFolder folder;
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    SqliteDocumentDatabase db{folder.file(QStringLiteral("cloud.sqlite"))};
    MemoryPreferences prefs;
    QNetworkAccessManager network;
    std::unique_ptr<FAQRepository> faq;
    FAQUsageStore usage{prefs};
    NoSessions sessions;
    ScriptedLanguageModel model{loop};
    RecordingAnalyticsClient analytics;
    std::unique_ptr<ChatViewModel> m_chat;
};

} // namespace

TEST_F(ChatScreenLogic, ComposerTrimming)
{
    struct Case {
        QString typed;
        QString sent;
    };
    const QList<Case> cases{
        {QStringLiteral(" \t "), QString()},
        {QStringLiteral("  word  "), QStringLiteral("word")},
        {QString::fromUtf8("\u00a0word\u2003"), QStringLiteral("word")},
        {QStringLiteral("\n\n"), QStringLiteral("\n\n")},
        {QStringLiteral(" line\n"), QStringLiteral("line\n")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChatViewModel::trimmedPrompt(c.typed), c.sent) << qPrintable(c.typed);

    chat().setComposer(QStringLiteral(" \t "));
    EXPECT_TRUE(chat().sendDisabled());
    chat().submitComposer();
    EXPECT_EQ(chat().composer(), QStringLiteral(" \t "));
    EXPECT_EQ(chat().messageCount(), 0);

    model.addResponse({ScriptedLanguageModel::Step::snapshot(QStringLiteral("Hi!"))});
    chat().setComposer(QStringLiteral("  hello  "));
    EXPECT_FALSE(chat().sendDisabled());
    chat().submitComposer();
    EXPECT_EQ(chat().composer(), QString());
    ASSERT_EQ(chat().messageCount(), 2);
    EXPECT_TRUE(chat().messages().at(1).toMap().value(QStringLiteral("isTyping")).toBool());
    EXPECT_TRUE(chat().sendDisabled());
    waitForReply();
    EXPECT_EQ(model.prompts(), QStringList{QStringLiteral("hello")});
    EXPECT_EQ(chat().store().thread().messages.at(1).text, QStringLiteral("Hi!"));
}

TEST_F(ChatScreenLogic, HistoryIsTheConversationBeforeThePrompt)
{
    model.addResponse({ScriptedLanguageModel::Step::snapshot(QStringLiteral("first answer"))});
    chat().send(QStringLiteral("first"));
    waitForReply();
    model.addResponse({ScriptedLanguageModel::Step::snapshot(QStringLiteral("second answer"))});
    chat().send(QStringLiteral("second"));
    waitForReply();
    ASSERT_EQ(model.transcripts().size(), 2);
    EXPECT_EQ(model.transcripts().at(0).size(), 1);
    ASSERT_EQ(model.transcripts().at(1).size(), 3);
    EXPECT_EQ(model.transcripts().at(1).at(1).text, QStringLiteral("first"));
    EXPECT_EQ(model.transcripts().at(1).at(2).text, QStringLiteral("first answer"));
    // Saved once the reply ended.
    ChatStore reread(QStringLiteral("U1"), false, prefs, nullptr, clock, loop);
    EXPECT_EQ(reread.thread().messages.at(3).text, QStringLiteral("second answer"));
}

TEST_F(ChatScreenLogic, ScrollsWhenTheCountChangesNotTheText)
{
    chat().onAppear();
    int scrolls = 0;
    QObject::connect(&chat(), &ChatViewModel::scrollToLastRequested, [&scrolls] { ++scrolls; });
    model.addResponse({ScriptedLanguageModel::Step::snapshot(QStringLiteral("a")),
                       ScriptedLanguageModel::Step::snapshot(QStringLiteral("a b")),
                       ScriptedLanguageModel::Step::snapshot(QStringLiteral("a b c"))});
    chat().send(QStringLiteral("question"));
    waitForReply();
    EXPECT_EQ(scrolls, 2);
    chat().selectFAQ(QStringLiteral("g1"));
    EXPECT_EQ(scrolls, 4);
    chat().clearConversation();
    EXPECT_EQ(scrolls, 4);
}

TEST_F(ChatScreenLogic, CatalogueChoiceCountsAndAnswersWithoutTheModel)
{
    model.setAvailability({false, QStringLiteral("modelNotReady")});
    EXPECT_EQ(questions(), (QStringList{"g1", "g2", "s1", "s2"}));
    EXPECT_EQ(chat().noticeText(), ChatViewModel::unavailableNotice);
    EXPECT_FALSE(chat().offersEndSession());
    EXPECT_TRUE(chat().composerDisabled());
    chat().setComposer(QStringLiteral("hello"));
    EXPECT_TRUE(chat().sendDisabled());

    chat().selectFAQ(QStringLiteral("s2"));
    ASSERT_EQ(chat().messageCount(), 2);
    EXPECT_EQ(chat().store().thread().messages.at(0).text, QStringLiteral("Schedules?"));
    EXPECT_EQ(chat().store().thread().messages.at(1).text, QStringLiteral("Answer to Schedules?"));
    EXPECT_EQ(chat().store().thread().messages.at(1).role, ChatRole::assistant);
    EXPECT_FALSE(chat().conversationEmpty());
    EXPECT_EQ(questions(), (QStringList{"s2", "g1", "g2", "s1"}));
    EXPECT_TRUE(model.transcripts().isEmpty());
}

TEST_F(ChatScreenLogic, TypedPromptMatchingAQuestionCountsIt)
{
    model.addResponse({ScriptedLanguageModel::Step::snapshot(QStringLiteral("ok"))});
    chat().send(QStringLiteral("How do I end a session?"));
    waitForReply();
    EXPECT_EQ(usage.counts().value(QStringLiteral("s1")), 1);
    EXPECT_EQ(questions().first(), QStringLiteral("s1"));
}

TEST_F(ChatScreenLogic, NoticeNamesTheRuleBasedResponder)
{
    RuleBasedLanguageModel rules(loop, clock);
    EXPECT_EQ(chat(rules).noticeText(),
              QStringLiteral("Answers come from Dorv's help articles; no AI model runs on this device."));
    EXPECT_FALSE(chat(rules).noticeIsWarning());
    EXPECT_TRUE(chat(rules).offersEndSession());
}

TEST_F(ChatScreenLogic, ClearAsksFirstAndEmptiesTheConversation)
{
    EXPECT_TRUE(chat().clearDisabled());
    chat().requestClear();
    EXPECT_FALSE(chat().showClearConfirm());

    chat().selectFAQ(QStringLiteral("g1"));
    EXPECT_FALSE(chat().clearDisabled());
    chat().requestClear();
    EXPECT_TRUE(chat().showClearConfirm());
    chat().cancelClear();
    EXPECT_FALSE(chat().showClearConfirm());
    EXPECT_EQ(chat().messageCount(), 2);

    chat().requestClear();
    clock.advanceMs(1000);
    chat().clearConversation();
    EXPECT_FALSE(chat().showClearConfirm());
    EXPECT_TRUE(chat().conversationEmpty());
    EXPECT_EQ(chat().store().thread().updatedAt, ChatDate::fromDateTime(clock.now()));
    ChatStore reread(QStringLiteral("U1"), false, prefs, nullptr, clock, loop);
    EXPECT_TRUE(reread.thread().messages.isEmpty());
}

TEST_F(ChatScreenLogic, QuickActionSendsTheFixedPrompt)
{
    model.addResponse({ScriptedLanguageModel::Step::snapshot(QStringLiteral("Which one?"))});
    chat().endSessionQuickAction();
    loop.runPending();
    waitForReply();
    EXPECT_EQ(model.prompts(), QStringList{QStringLiteral("I want to end my focus session early")});
}

TEST_F(ChatScreenLogic, AnswerGoesOnAndIsSavedWhenTheScreenCloses)
{
    HandPlayedModel played{loop};
    chat(played).send(QStringLiteral("question"));
    loop.runPending();
    ASSERT_TRUE(played.onSnapshot);
    played.onSnapshot(QStringLiteral("Start"));
    m_chat.reset();
    played.finish(QStringLiteral("Start and end"));
    loop.runPending();

    ChatStore stored(QStringLiteral("U1"), false, prefs, nullptr, clock, loop);
    ASSERT_EQ(stored.thread().messages.size(), 2);
    EXPECT_EQ(stored.thread().messages.at(0).text, QStringLiteral("question"));
    EXPECT_EQ(stored.thread().messages.at(1).text, QStringLiteral("Start and end"));
}

TEST_F(ChatScreenLogic, ScreenOpenedDuringAReplySeesItGrow)
{
    HandPlayedModel played{loop};
    chat(played).send(QStringLiteral("question"));
    loop.runPending();
    ASSERT_TRUE(played.onSnapshot);
    played.onSnapshot(QStringLiteral("Start"));
    m_chat.reset();
    chat(played).onAppear();
    const auto answer = [&] { return chat().messages().at(1).toMap(); };
    EXPECT_EQ(answer().value(QStringLiteral("text")).toString(), QStringLiteral("Start"));
    played.onSnapshot(QString());
    EXPECT_TRUE(answer().value(QStringLiteral("isTyping")).toBool()) << "still being written";
    played.finish(QStringLiteral("Start and end"));
    loop.runPending();
    EXPECT_EQ(answer().value(QStringLiteral("text")).toString(), QStringLiteral("Start and end"));
}

TEST_F(ChatScreenLogic, EmptyAnswerLeftByAnInterruptedRunShowsAsInterrupted)
{
    {
        ChatStore earlier(QStringLiteral("U1"), false, prefs, nullptr, clock, loop);
        const ChatDate now = ChatDate::fromDateTime(clock.now());
        earlier.append({QUuid::createUuid(), ChatRole::user, QStringLiteral("question"), now, std::nullopt});
        earlier.append({QUuid::createUuid(), ChatRole::assistant, QString(), now, std::nullopt});
    }
    chat().onAppear();
    const QVariantList rows = chat().messages();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("question"));
    const QVariantMap answer = rows.at(1).toMap();
    EXPECT_FALSE(answer.value(QStringLiteral("isTyping")).toBool());
    EXPECT_TRUE(answer.value(QStringLiteral("isInterrupted")).toBool());
    EXPECT_EQ(answer.value(QStringLiteral("text")).toString(), ChatViewModel::interruptedText);
    EXPECT_TRUE(chat().store().thread().messages.at(1).text.isEmpty()); // the stored record is left as it was
}

TEST(ChatBubbleText, LongTextsAreCutForDisplayOnly)
{
    const QString emoji = QString::fromUtf8("👩‍👩‍👧");
    struct Case {
        QString text;
        QString shown;
    };
    const QList<Case> cases{
        {QString(6000, QLatin1Char('a')), QString(6000, QLatin1Char('a'))},
        {QString(6001, QLatin1Char('a')),
         QString(6000, QLatin1Char('a')) + QString::fromUtf8("\n\n…(message truncated)")},
        {emoji.repeated(6000), emoji.repeated(6000)},
        {QStringLiteral("**bold**"), QStringLiteral("**bold**")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChatViewModel::displayText(c.text), c.shown) << c.text.size();
}

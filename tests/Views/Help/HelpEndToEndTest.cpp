#include "Assistant/ChatStore.h"
#include "Assistant/ChatUndorvDataSource.h"
#include "Assistant/FAQRepository.h"
#include "Assistant/FAQUsageStore.h"
#include "Assistant/RuleBasedLanguageModel.h"
#include "Assistant/UndorvTools.h"
#include "Core/Managers/Support/EngineOnStoreFixture.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Views/Help/ChatViewModel.h"

#include <QNetworkAccessManager>

using namespace enginetest;
using StoreTest::active;
using StoreTest::macSchedule;

namespace {

// A new user's first conversations on the Mac, with the session engine on simulated blockers,
// the embedded database shared with "the phone", and the virtual clock.
class HelpEndToEnd : public EngineOnStoreFixture {
protected:
    HelpEndToEnd() : phone(folder.file(QStringLiteral("cloud.sqlite")), clock, loop)
    {
        mac.makeStore();
        mac.load();
        makeEngine();
        phone.makeStore();
        phone.load();
    }

    ChatViewModel &chat()
    {
        if (!m_chat) {
            m_source = std::make_unique<DataManagerChatSource>(*mac.store, clock);
            m_faq =
                std::make_unique<FAQRepository>(mac.prefs, m_network, clock, QUrl(QStringLiteral("offline:faq.json")));
            m_chat = std::make_unique<ChatViewModel>(ChatViewModel::Services{mac.prefs, &mac.db, clock, loop, *m_source,
                                                                             *m_faq, m_usage, m_model, &mac.backend,
                                                                             analytics},
                                                     StoreTest::kUserId);
            m_chat->onAppear();
        }
        return *m_chat;
    }

    // Types the prompt, presses Return and waits for the whole reply.
    QString ask(const QString &prompt)
    {
        chat().setComposer(prompt);
        chat().submitComposer();
        EXPECT_TRUE(
            loop.waitUntil([&] { return !chat().isStreaming() && lastText().size() > 0; }, std::chrono::seconds(60)));
        settle();
        return lastText();
    }
    QString lastText()
    {
        return chat().store().thread().messages.value(chat().store().thread().messages.size() - 1).text;
    }

    StoreTest::Device phone;
    RecordingAnalyticsClient analytics;

private:
    QNetworkAccessManager m_network;
    std::unique_ptr<DataManagerChatSource> m_source;
    FAQUsageStore m_usage{mac.prefs};
    RuleBasedLanguageModel m_model{loop, clock};
    std::unique_ptr<FAQRepository> m_faq;
    std::unique_ptr<ChatViewModel> m_chat;
};

const QString examReason = QStringLiteral("My exam registration closes tonight on the university website");

} // namespace

TEST_F(HelpEndToEnd, EndsOneSessionAWeekHereAndOnThePhone)
{
    // "Deep Work" runs here; "Phone Detox" runs on the phone only.
    auto deep = macSchedule(QStringLiteral("Deep Work"));
    deep.isEnabled = false;
    mac.store->saveSession(deep, false);
    clock.advanceMs(5 * 60'000);
    settle();
    mac.store->toggleSession(deep);
    settle();
    ASSERT_TRUE(engine->currentSessions().contains(deep.id));
    ASSERT_TRUE(firewall->hasRules());

    auto detox = StoreTest::schedule(QStringLiteral("Phone Detox"));
    detox.macDorvedWebsites = QStringList();
    detox.isEnabled = true;
    detox.repeatOption = RepeatOption::none;
    detox.startTime = clock.now().addDays(-1);
    phone.load();
    phone.store->saveSession(detox, false);
    QList<DorvingSession> phoneActive = phone.store->activeSessions();
    const QUuid phoneRecordId = QUuid::createUuid();
    phoneActive.append(active(QStringLiteral("Phone Detox"), phoneRecordId, clock.now(), 30 * 86400.0, detox.id));
    phone.store->setActiveSessions(phoneActive);
    phone.persist();
    mac.load();
    settle();
    ASSERT_EQ(mac.store->activeSessions().size(), 2);

    // Ending "Deep Work": why, a vague answer, a concrete one, the warning, yes.
    EXPECT_TRUE(ask(QStringLiteral("Please end Deep Work")).contains(QStringLiteral("\"Deep Work\"")));
    EXPECT_TRUE(ask(QStringLiteral("I just want to")).contains(QStringLiteral("tell me a bit more")));
    EXPECT_TRUE(ask(examReason).contains(QStringLiteral("once every 7 days")));
    EXPECT_TRUE(engine->currentSessions().contains(deep.id));
    EXPECT_TRUE(ask(QStringLiteral("yes")).startsWith(QStringLiteral("Done")));
    EXPECT_FALSE(engine->currentSessions().contains(deep.id));
    EXPECT_FALSE(firewall->hasRules());
    const DocumentFields user = mac.documentFields();
    ASSERT_TRUE(user.count(weeklyLimitCloudField));
    EXPECT_EQ(user.at(weeklyLimitCloudField).toDouble(), double(clock.now().toSecsSinceEpoch()));

    // The same week the phone's session is refused, with when.
    clock.advanceMs(2 * 86'400'000LL);
    ask(QStringLiteral("Now end Phone Detox"));
    ask(examReason);
    const QString refused = ask(QStringLiteral("yes"));
    EXPECT_TRUE(refused.contains(QStringLiteral("in about 5 days"))) << qPrintable(refused);
    EXPECT_EQ(mac.store->activeSessions().size(), 1);

    // Seven days after the first end it goes through, and the phone sees it gone.
    clock.advanceMs(5 * 86'400'000LL);
    ask(QStringLiteral("end Phone Detox"));
    ask(examReason);
    EXPECT_TRUE(ask(QStringLiteral("go ahead")).contains(QStringLiteral("\"Phone Detox\" has ended")));
    EXPECT_TRUE(mac.store->activeSessions().isEmpty());
    // What the phone reads: the cloud list without it and its stop marker.
    const DocumentFields document = phone.documentFields();
    for (const DorvingSession &record : StoreTest::decodedList<DorvingSession>(document.at("ActiveSessions")))
        EXPECT_NE(record.scheduledSessionId, detox.id);
    ASSERT_TRUE(document.count(QStringLiteral("stoppedSessionIds")));
    EXPECT_TRUE(document.at(QStringLiteral("stoppedSessionIds")).map()->count(StoreTest::idText(phoneRecordId)));
    phone.store->handleRealtimeUpdate(document);
    phone.settle();
    for (const DorvingSession &record : phone.store->activeSessions())
        EXPECT_NE(record.id, phoneRecordId);

    // The conversation is kept in the user's cloud thread.
    ChatStore other(StoreTest::kUserId, true, phone.prefs, &phone.db, clock, loop);
    other.startListening();
    EXPECT_TRUE(
        loop.waitUntil([&] { return other.thread().messages.size() == chat().store().thread().messages.size(); },
                       std::chrono::seconds(60)));
}

/*
 * Plays two devices of one user that keep a conversation in step through a shared database file.
 * Each store has its own preferences as local cache and its own database connection, while the
 * virtual clock and main loop are common to both. An append travels from one store into the file,
 * is picked up by the other connection's watcher, and is applied when the loop runs; the thread
 * with the later update time wins. Tests therefore advance the clock between changes that must
 * replace one another.
 */
#include "Assistant/ChatStore.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/TestSupport.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Two devices of one user on one database file, sharing the virtual clock and main loop.
class ChatStoreTwoDevices : public ::testing::Test {
protected:
    QString file() const { return folder.file(QStringLiteral("cloud.sqlite")); }

    // Calling this again with the same preferences stands for restarting the app on that device:
    // the new store begins from what the earlier one cached.
    std::unique_ptr<ChatStore> makeStore(MemoryPreferences &prefs, SqliteDocumentDatabase &db,
                                         const QString &user = QStringLiteral("U1"))
    {
        return std::make_unique<ChatStore>(user, true, prefs, &db, clock, loop);
    }

    ChatMessage message(ChatRole role, const QString &text)
    {
        return {QUuid::createUuid(), role, text, ChatDate::fromDateTime(clock.now()), std::nullopt};
    }

    // Lets deliveries arrive and be applied.
    void settle()
    {
        // The order follows a change on its way: first the writes finish, then the watchers look
        // at the file again, and last the loop hands the deliveries to the stores. Running the
        // loop earlier could leave a delivery unapplied.
        macDb.waitForIdle();
        phoneDb.waitForIdle();
        macDb.waitForWatcherPolls(2);
        phoneDb.waitForWatcherPolls(2);
        loop.runPending();
    }

    // Reads through the phone's connection, so a thread written by the Mac is found only if it
    // reached the shared file. Gives nothing when the document does not exist.
    std::optional<ChatThread> cloudThread()
    {
        const std::optional<DocumentFields> fields =
            DocumentSync::data(phoneDb, QStringLiteral("users/U1/chat/thread"));
        if (!fields)
            return std::nullopt;
        return ChatThread::fromDocument(*fields, ChatDate{});
    }

    // The folder must come first, because both databases call file() while they are being
    // constructed.
    TestFolder folder;
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    SqliteDocumentDatabase macDb{file()};
    SqliteDocumentDatabase phoneDb{file()};
    MemoryPreferences macPrefs;
    MemoryPreferences phonePrefs;
};

} // namespace

TEST_F(ChatStoreTwoDevices, NewDeviceTakesOverTheCloudConversation)
{
    auto phone = makeStore(phonePrefs, phoneDb);
    phone->append(message(ChatRole::user, QStringLiteral("How do schedules work?")));
    settle();

    // The Mac starts a minute after the phone wrote. Were its empty thread dated at its creation,
    // it would be the later one and the cloud conversation would lose; the distant past lets the
    // cloud win.
    clock.advanceMs(60'000);
    auto mac = makeStore(macPrefs, macDb);
    EXPECT_EQ(mac->thread().updatedAt, ChatDate::distantPast());
    mac->startListening();
    ASSERT_TRUE(loop.waitUntil([&] { return mac->thread().messages.size() == 1; }, std::chrono::seconds(60)));
    mac->append(message(ChatRole::user, QStringLiteral("And strict mode?")));
    settle();
    ASSERT_TRUE(cloudThread());
    EXPECT_EQ(cloudThread()->messages.size(), 2);
    EXPECT_TRUE(macPrefs.data(mac->cacheKey()).has_value());
}

TEST_F(ChatStoreTwoDevices, RemoteThreadWinsOnlyWhenStrictlyLater)
{
    auto mac = makeStore(macPrefs, macDb);
    mac->append(message(ChatRole::user, QStringLiteral("hello")));
    const ChatThread local = mac->thread();

    struct Case {
        qint64 offsetMicros;
        bool taken;
    };
    // Offset 0 is the tie, which is also what a device sees when its own write comes back; the
    // local thread stays. A single microsecond later is enough to be taken.
    for (const Case c : {Case{0, false}, Case{-1, false}, Case{1, true}}) {
        ChatThread remote{{message(ChatRole::assistant, QStringLiteral("from the phone"))},
                          ChatDate{mac->thread().updatedAt.microsecondsSince1970 + c.offsetMicros}};
        const ChatThread before = mac->thread();
        mac->applyRemoteThread(remote);
        EXPECT_EQ(mac->thread() == remote, c.taken) << c.offsetMicros;
        if (!c.taken) {
            EXPECT_EQ(mac->thread(), before);
        }
    }
    // The one taken is stored locally and survives a new store.
    auto again = makeStore(macPrefs, macDb);
    EXPECT_EQ(again->thread().messages.at(0).text, QStringLiteral("from the phone"));
    EXPECT_NE(again->thread(), local);
}

TEST_F(ChatStoreTwoDevices, OwnEchoIsIgnoredAndAClearReachesTheOtherDevice)
{
    auto mac = makeStore(macPrefs, macDb);
    auto phone = makeStore(phonePrefs, phoneDb);
    mac->startListening();
    phone->startListening();
    mac->append(message(ChatRole::user, QStringLiteral("one")));
    // The second message needs a later time than the first: a phone that has already taken the
    // one-message thread would ignore another with an equal time.
    clock.advanceMs(1000);
    mac->append(message(ChatRole::assistant, QStringLiteral("two")));
    const ChatThread sent = mac->thread();
    ASSERT_TRUE(loop.waitUntil([&] { return phone->thread().messages.size() == 2; }, std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(mac->thread(), sent);

    clock.advanceMs(1000);
    phone->clear();
    ASSERT_TRUE(loop.waitUntil([&] { return mac->thread().messages.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(mac->thread().updatedAt, ChatDate::fromDateTime(clock.now()));
}

TEST_F(ChatStoreTwoDevices, UpdateLastAssistantTextCases)
{
    auto mac = makeStore(macPrefs, macDb);
    mac->append(message(ChatRole::user, QStringLiteral("q")));
    const ChatThread noAssistant = mac->thread();
    // The clock moves on, so the comparison below also shows that an update with no assistant
    // message to change leaves the update time alone.
    clock.advanceMs(1000);
    mac->updateLastAssistantText(QStringLiteral("ignored"));
    EXPECT_EQ(mac->thread(), noAssistant);

    mac->append(message(ChatRole::assistant, QStringLiteral("earlier")));
    // The assistant's message is now followed by a user's, so the update has to look back for it
    // instead of changing the last message.
    mac->append(message(ChatRole::user, QStringLiteral("later question")));
    clock.advanceMs(1000);
    int changes = 0;
    QObject::connect(mac.get(), &ChatStore::threadChanged, [&] { ++changes; });
    mac->updateLastAssistantText(QStringLiteral("replaced"));
    EXPECT_EQ(mac->thread().messages.at(1).text, QStringLiteral("replaced"));
    EXPECT_EQ(mac->thread().messages.at(2).text, QStringLiteral("later question"));
    EXPECT_EQ(mac->thread().updatedAt, ChatDate::fromDateTime(clock.now()));
    // Connected after the appends, the counter sees the single update alone, which is expected to
    // raise the signal twice.
    EXPECT_EQ(changes, 2);
    // Nothing is saved per snapshot.
    EXPECT_EQ(makeStore(macPrefs, macDb)->thread().messages.at(1).text, QStringLiteral("earlier"));
}

TEST_F(ChatStoreTwoDevices, ListensOnceAndNeverForTheAnonymousUser)
{
    auto mac = makeStore(macPrefs, macDb);
    mac->startListening();
    mac->startListening();
    EXPECT_TRUE(mac->isListening());

    // The store is asked to use the cloud, yet the anonymous user id overrules that: it neither
    // listens nor writes a document. Its conversation is still cached, under a key ending in the
    // user id, which keeps users on one device apart.
    auto anonymous = makeStore(macPrefs, macDb, ChatStore::anonymousUserId);
    EXPECT_FALSE(anonymous->usesFirestore());
    anonymous->startListening();
    EXPECT_FALSE(anonymous->isListening());
    anonymous->append(message(ChatRole::user, QStringLiteral("signed out")));
    settle();
    EXPECT_FALSE(DocumentSync::data(phoneDb, QStringLiteral("users/anonymous/chat/thread")));
    EXPECT_TRUE(macPrefs.data(QStringLiteral("chat.thread.cache.v1.anonymous")).has_value());

    auto local = std::make_unique<ChatStore>(QStringLiteral("U2"), false, macPrefs, &macDb, clock, loop);
    local->startListening();
    local->append(message(ChatRole::user, QStringLiteral("local only")));
    settle();
    EXPECT_FALSE(local->isListening());
    EXPECT_FALSE(DocumentSync::data(phoneDb, QStringLiteral("users/U2/chat/thread")));
}

TEST_F(ChatStoreTwoDevices, BadDataIsIgnored)
{
    macPrefs.setData(QStringLiteral("chat.thread.cache.v1.U1"),
                     QByteArray(R"({"messages":[{"role":"bot","text":"x"}]})"));
    auto mac = makeStore(macPrefs, macDb);
    EXPECT_TRUE(mac->thread().messages.isEmpty());
    EXPECT_EQ(mac->thread().updatedAt, ChatDate::distantPast());

    // A false result means the write succeeded. The time given lies years after the test clock, so
    // the thread would win if it could be decoded; the message that is a text instead of a map is
    // what keeps it out.
    ASSERT_FALSE(DocumentSync::set(phoneDb, QStringLiteral("users/U1/chat/thread"),
                                   {{QStringLiteral("messages"), DocumentList{DocumentValue(QStringLiteral("oops"))}},
                                    {QStringLiteral("updatedAt"), DocumentTimestamp{1'900'000'000, 0}}},
                                   SetOption::Overwrite));
    mac->startListening();
    settle();
    EXPECT_TRUE(mac->thread().messages.isEmpty());

    // A cloud thread without "updatedAt" counts as changed when it arrives.
    ASSERT_FALSE(DocumentSync::set(
        phoneDb, QStringLiteral("users/U1/chat/thread"),
        {{QStringLiteral("messages"),
          DocumentList{DocumentValue(DocumentMap{{QStringLiteral("role"), DocumentValue(QStringLiteral("user"))},
                                                 {QStringLiteral("text"), DocumentValue(QStringLiteral("hi"))}})}}},
        SetOption::Overwrite));
    // Also shows that the listener goes on working after the undecodable document.
    ASSERT_TRUE(loop.waitUntil([&] { return mac->thread().messages.size() == 1; }, std::chrono::seconds(60)));
}

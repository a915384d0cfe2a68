/*
 * Checks the help catalogue's loading and the counting of which entries are used. The feed tests
 * run real HTTP requests through Qt's event loop to a small server on the loopback address, so
 * they wait for a reported result instead of turning a simulated loop. A repository starts from
 * its stored copy, or from the bundled catalogue when nothing is stored, and replaces it only
 * after a complete, decodable answer. The usage tests need no network: they score prompts against
 * questions and rank entries by stored counts.
 */
#include "Assistant/FAQRepository.h"
#include "Assistant/AssistantTestSupport.h"
#include "Assistant/FAQUsageStore.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using assistanttest::faqEntry;

namespace {

// Serves the feed on a loopback port of its own: each request gets the next scripted answer.
class LoopbackFeed : public QObject {
public:
    struct Answer {
        int status;
        QByteArray body;
    };

    // Port 0 lets the system choose a free port, so url() is meaningful only after this
    // constructor has run.
    LoopbackFeed()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, hence the loop.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces. They are gathered for each socket until the
                    // blank line that ends the headers, so a request is counted and answered once
                    // it is complete. With no answer scripted, a 404 is sent.
                    m_buffer[socket] += socket->readAll();
                    if (!m_buffer[socket].contains("\r\n\r\n"))
                        return;
                    ++requests;
                    const Answer answer = answers.isEmpty() ? Answer{404, "[]"} : answers.takeFirst();
                    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) +
                                  " Status\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body);
                    // Closes only after the pending bytes are written, so the answer is not cut
                    // off.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/faq.json").arg(m_server.serverPort())); }

    QList<Answer> answers;
    int requests = 0;

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffer;
};

class FAQFeedOnLoopback : public ::testing::Test {
protected:
    std::unique_ptr<FAQRepository> makeRepository(QUrl url)
    {
        auto repository = std::make_unique<FAQRepository>(prefs, network, clock, url);
        QObject::connect(repository.get(), &FAQRepository::fetchFinished, [this](bool ok) { results.append(ok); });
        return repository;
    }
    // Runs Qt's event loop until the fetch reported, with patience only against a hang.
    bool waitForFetches(qsizetype count)
    {
        // The count waited for is the total since the results were last cleared, not the number
        // still to come. The deadline uses real time, because the simulated clock does not move
        // while sockets work.
        QDeadlineTimer patience(std::chrono::minutes(2));
        while (results.size() < count && !patience.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return results.size() >= count;
    }
    QStringList ids(const QList<FAQEntry> &entries) const
    {
        QStringList list;
        for (const FAQEntry &entry : entries)
            list << entry.id;
        return list;
    }

    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    MemoryPreferences prefs;
    QNetworkAccessManager network;
    LoopbackFeed feed;
    QList<bool> results;
    ConsoleRecorder console;
};

// The entry with order 2 comes first and the other has no order, so the test can tell that the
// repository keeps the feed's sequence instead of sorting it.
const QByteArray twoEntries = R"([{"id":"b","question":"Second?","answer":"2","category":"General","order":2,
    "updatedAt":"2026-01-31T12:00:00Z"},{"id":"a","question":"First?","answer":"1","updatedAt":"2026-01-31T12:00:00Z"}])";

} // namespace

TEST_F(FAQFeedOnLoopback, FirstRunStartsFromTheBundledCatalogueThenTakesTheFeed)
{
    auto repository = makeRepository(feed.url());
    EXPECT_FALSE(repository->entries().isEmpty());
    EXPECT_TRUE(prefs.data(FAQRepository::cacheKey).has_value());

    feed.answers = {{200, twoEntries}};
    // The second call comes while the first fetch is still under way and must not start another,
    // which the request count of 1 confirms.
    repository->refresh();
    repository->refresh();
    ASSERT_TRUE(waitForFetches(1));
    EXPECT_EQ(feed.requests, 1);
    EXPECT_EQ(ids(repository->entries()), (QStringList{"b", "a"}));
    // The cache writes times as seconds since 2001, while the feed uses ISO 8601, so the stored
    // copy has to be decoded with its own style.
    const QList<FAQEntry> stored =
        FAQEntry::listFromJson(*prefs.data(FAQRepository::cacheKey), ChatDate{}, ChatDateStyle::secondsSince2001);
    EXPECT_EQ(stored, repository->entries());
    EXPECT_EQ(stored.at(0).updatedAt, *parseIso8601(QStringLiteral("2026-01-31T12:00:00Z")));
    // After a successful fetch a later showing does not fetch again.
    repository->refresh();
    // A fetch that does not happen gives no signal to wait for, so the event loop gets 20 short
    // turns in which an unwanted request could reach the server.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(feed.requests, 1);
}

TEST_F(FAQFeedOnLoopback, BadAnswersKeepTheCatalogueAndAllowARetry)
{
    prefs.setData(FAQRepository::cacheKey,
                  FAQEntry::listToJson({faqEntry("kept", "Kept?", "Yes")}, ChatDateStyle::secondsSince2001));
    auto repository = makeRepository(feed.url());
    ASSERT_EQ(ids(repository->entries()), QStringList{"kept"});

    struct Case {
        int status;
        QByteArray body;
    };
    // The first body would be a valid empty list, so the status alone must refuse it. The fourth
    // has a good entry before the bad one, and neither may be taken.
    const QList<Case> cases{
        {500, "[]"},
        {200, R"([{"id":"x","updatedAt":"2026-01-31T12:00:00.5Z"}])"},
        {200, R"([{"id":"x","order":"3"}])"},
        {200, R"([{"id":"x"},{"id":"y","question":false}])"},
        {200, "<html>"},
    };
    for (const Case &c : cases) {
        feed.answers = {{c.status, c.body}};
        const qsizetype before = results.size();
        repository->refresh();
        ASSERT_TRUE(waitForFetches(before + 1)) << c.body.constData();
        EXPECT_FALSE(results.last());
        // The ended task must be gone, or the next case's refresh would not send a request; the
        // total below confirms one request for each case.
        EXPECT_FALSE(repository->hasFetchTask());
        EXPECT_EQ(ids(repository->entries()), QStringList{"kept"}) << c.body.constData();
    }
    EXPECT_EQ(feed.requests, cases.size());
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("FAQRepository fetch error: ")));

    // An empty list is a valid answer, not a failure: it replaces the catalogue and is stored.
    feed.answers = {{200, "[]"}};
    repository->refresh();
    ASSERT_TRUE(waitForFetches(cases.size() + 1));
    EXPECT_TRUE(repository->entries().isEmpty());
    EXPECT_EQ(*prefs.data(FAQRepository::cacheKey), QByteArray("[]"));
}

TEST_F(FAQFeedOnLoopback, UnreachableFeedBehindTheBundledCatalogueIsOneQuietLinePerRun)
{
    // Starting a server and destroying it yields a port on which nothing listens any more. The
    // address must be read before the reset.
    auto gone = std::make_unique<LoopbackFeed>();
    const QUrl url = gone->url();
    gone.reset();
    const QString quiet = QStringLiteral("FAQRepository: the catalogue feed at ") + url.toDisplayString() +
                          QStringLiteral(" does not answer; the bundled catalogue is shown");
    // The first run stores the bundled catalogue; the second starts from that stored copy.
    for (int run = 0; run < 2; ++run) {
        // Lines and results are cleared so that each run is judged alone, but the preferences are
        // kept, since the second run has to find the stored bundled copy. Three failed fetches in
        // a run must give a single line, and no fetch error.
        console.clear();
        results.clear();
        auto repository = makeRepository(url);
        const QList<FAQEntry> bundled = repository->entries();
        ASSERT_FALSE(bundled.isEmpty());
        // Three visits to Help, each trying the feed again.
        for (int visit = 1; visit <= 3; ++visit) {
            repository->refresh();
            ASSERT_TRUE(waitForFetches(visit));
            EXPECT_FALSE(results.last());
            EXPECT_FALSE(repository->hasFetchTask());
        }
        EXPECT_EQ(repository->entries(), bundled);
        EXPECT_EQ(console.lines(), QStringList{quiet}) << "run " << run;
    }
}

TEST_F(FAQFeedOnLoopback, UnreachableFeedBehindAFetchedCatalogueIsAnError)
{
    // The stored catalogue is not the bundled one, so the same unreachable address is now logged
    // as a fetch error.
    prefs.setData(FAQRepository::cacheKey,
                  FAQEntry::listToJson({faqEntry("kept", "Kept?", "Yes")}, ChatDateStyle::secondsSince2001));
    auto gone = std::make_unique<LoopbackFeed>();
    const QUrl url = gone->url();
    gone.reset();
    auto repository = makeRepository(url);
    repository->refresh();
    ASSERT_TRUE(waitForFetches(1));
    EXPECT_FALSE(results.last());
    EXPECT_EQ(ids(repository->entries()), QStringList{"kept"});
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("FAQRepository fetch error: ")));
}

TEST_F(FAQFeedOnLoopback, UndecodableStoredCopyIsIgnored)
{
    // A stored copy that cannot be read gives an empty catalogue. The bundled one does not step
    // in, and the stored bytes stay as they were.
    prefs.setData(FAQRepository::cacheKey, QByteArray(R"([{"order":"x"}])"));
    auto repository = makeRepository(feed.url());
    EXPECT_TRUE(repository->entries().isEmpty());
    EXPECT_EQ(*prefs.data(FAQRepository::cacheKey), QByteArray(R"([{"order":"x"}])"));
}

TEST(FAQUsage, TokensAndMatchScores)
{
    // Common words such as "how" are dropped although "end" is just as long, so length alone does
    // not decide. In the next text the apostrophe splits "don't", leaving "don", and "10" is
    // dropped while "2026" stays.
    EXPECT_EQ(FAQUsageStore::tokens(QStringLiteral("How do I end a session?")), (QSet<QString>{"end", "session"}));
    EXPECT_EQ(FAQUsageStore::tokens(QStringLiteral("Strict-Mode don't 2026 10")),
              (QSet<QString>{"strict", "mode", "don", "2026"}));

    MemoryPreferences prefs;
    FAQUsageStore usage(prefs);
    const QList<FAQEntry> entries{
        faqEntry("early", "How can I end a session early?", ""),
        faqEntry("six", "alpha bravo charlie delta echo foxtrot", ""),
        faqEntry("five", "alpha bravo golf hotel india", ""),
    };
    struct Case {
        const char *prompt;
        const char *match;
    };
    // One distinct word is not enough for a match, even if the question contains it, and repeating
    // it changes nothing because tokens form a set. Two shared words out of four reach the 0.5
    // that matches; two out of five do not.
    const Case cases[] = {
        {"How do I end a session?", "early"},    {"session", nullptr}, {"session session", nullptr},
        {"alpha bravo kilo lima", "six"},        // 2 of 4 prompt words: 0.5
        {"alpha bravo kilo lima mike", nullptr}, // 2 of 5 against 5 words: 0.4
    };
    for (const Case &c : cases) {
        const std::optional<FAQEntry> match = usage.bestMatch(QString::fromLatin1(c.prompt), entries);
        EXPECT_EQ(match ? match->id : QString(), c.match ? QString::fromLatin1(c.match) : QString()) << c.prompt;
    }
    // Equal scores keep the earlier entry.
    EXPECT_EQ(usage.bestMatch(QStringLiteral("alpha bravo"), entries)->id, QStringLiteral("six"));
}

TEST(FAQUsage, TopEntriesFollowCountsThenListOrder)
{
    MemoryPreferences prefs;
    QList<FAQEntry> entries;
    for (int i = 1; i <= 5; ++i)
        entries.append(faqEntry(QStringLiteral("e%1").arg(i), QStringLiteral("q%1").arg(i), QString()));
    {
        // This store ends with the block, so the next one can know the counts only from the
        // preferences.
        FAQUsageStore usage(prefs);
        EXPECT_EQ(usage.topEntries(4, entries), entries.mid(0, 4));
        EXPECT_EQ(usage.topEntries(4, entries.mid(0, 3)).size(), 3);
        usage.increment(entries.at(4));
        usage.recordMatch(QStringLiteral("unmatched words here"), entries);
    }
    FAQUsageStore reloaded(prefs);
    const QList<FAQEntry> top = reloaded.topEntries(4, entries);
    // Only e5 has been counted, so it leads; the rest follow in list order as e1, e2, e3, and e4
    // falls outside the four.
    EXPECT_EQ(top.at(0).id, QStringLiteral("e5"));
    EXPECT_EQ(top.at(1).id, QStringLiteral("e1"));
    EXPECT_EQ(top.at(3).id, QStringLiteral("e3"));

    // One value that is not a number discards the whole stored map, including the valid count of 3
    // for e1.
    prefs.setValue(FAQUsageStore::key, QVariantMap{{"e1", 3}, {"e2", QStringLiteral("many")}});
    EXPECT_TRUE(FAQUsageStore(prefs).counts().isEmpty());
}

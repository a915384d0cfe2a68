/*
 * Drives the socket client against a fake service in a temporary folder and checks the bytes it
 * sends, the replies it accepts and when it gives a connection up. The service listens before the
 * client connects, and the raw requests it recorded can be read back afterwards. Failures arrive
 * as exceptions, which a helper turns into their text. A complete reply, even a refusal, leaves
 * the connection usable, while a broken or missing one closes it, and later requests then fail
 * without sending anything.
 */
#include "Audio/SpeechBrain/SpeechBrainSocketConnection.h"
#include "FakeSpeechBrainService.h"
#include "Platform/Runtime/Clock.h"
#include "Support/TestSupport.h"

#include <QFileInfo>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Gives an empty string when the work does not throw, so comparing with a text also proves that it
// failed. Other exception types pass through and fail the test.
QString socketFailureOf(const std::function<void()> &work)
{
    try {
        work();
        return {};
    } catch (const SpeechBrainFailure &failure) {
        return failure.localizedDescription();
    }
}

// Takes ints so that bytes above 127, such as 0xCC, can stand in a braced list without a narrowing
// error; char(value) keeps the low eight bits.
QByteArray socketBytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

struct ConnectionFixture {
    explicit ConnectionFixture(FakeSpeechBrainService::Handler handler = FakeSpeechBrainService::echo,
                               bool readsNothing = false)
        : path(folder.file("speechbrain.sock")), service(path, std::move(handler), readsNothing)
    {
    }
    // The member order matters: the path is built from the folder and the service from the path,
    // and on destruction the service goes before its folder.
    TestFolder folder;
    QString path;
    FakeSpeechBrainService service;
};

} // namespace

TEST(SpeechBrainSocketConnection, RequestsAreFramedByteForByte)
{
    ConnectionFixture f;
    SpeechBrainSocketConnection connection(f.path);
    connection.setSimilarityThreshold(0.55f);
    connection.setEmbedding({0.5f, -1.0f, 0.25f});
    connection.setDoublePassMode(true);
    connection.setDoublePassMode(false);
    // An empty chunk is still sent, as a header with length 0, and is the fifth of the seven
    // requests below.
    EXPECT_TRUE(connection.processChunk({}).empty());
    EXPECT_EQ(connection.processChunk({1.0f, -2.0f}), (std::vector<float>{1.0f, -2.0f}));
    EXPECT_EQ(connection.processFullRecording({0.5f}), (std::vector<float>{0.5f}));

    const auto requests = f.service.requests();
    ASSERT_EQ(requests.size(), 7u);
    // A frame is a four-byte type and a four-byte payload length, both big-endian, then the
    // payload. The threshold is big-endian too: 0.55f has the bits 0x3F0CCCCD.
    EXPECT_EQ(requests[0].raw, socketBytes({0, 0, 0, 3, 0, 0, 0, 4, 0x3F, 0x0C, 0xCC, 0xCD}));
    // The embedding travels as JSON text, and the length counts its 13 characters.
    EXPECT_EQ(requests[1].raw, socketBytes({0, 0, 0, 1, 0, 0, 0, 13}) + "[0.5,-1,0.25]");
    EXPECT_EQ(requests[2].raw, socketBytes({0, 0, 0, 8, 0, 0, 0, 1, 1}));
    EXPECT_EQ(requests[3].raw, socketBytes({0, 0, 0, 8, 0, 0, 0, 1, 0}));
    EXPECT_EQ(requests[4].raw, socketBytes({0, 0, 0, 2, 0, 0, 0, 0}));
    // Samples, unlike the header and the threshold, are little-endian: 1.0f is 0x3F800000 and goes
    // out as 00 00 80 3F. Two samples make the length 8.
    EXPECT_EQ(requests[5].raw, socketBytes({0, 0, 0, 2, 0, 0, 0, 8, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
    EXPECT_EQ(requests[6].raw, socketBytes({0, 0, 0, 7, 0, 0, 0, 4, 0x00, 0x00, 0x00, 0x3F}));
}

TEST(SpeechBrainSocketConnection, SampleRepliesKeepWholeSamplesOnly)
{
    // Four bytes make a sample and a remainder is dropped: 3 bytes give none, 7 give one with 3
    // left over, 8 give two.
    const std::vector<std::pair<QByteArray, std::vector<float>>> cases = {
        {QByteArray(), {}},
        {socketBytes({0x00, 0x00, 0x80}), {}},
        {socketBytes({0x00, 0x00, 0x80, 0x3F, 1, 2, 3}), {1.0f}},
        {socketBytes({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F}), {1.0f, 0.5f}},
    };
    for (const auto &[payload, expected] : cases) {
        ConnectionFixture f([payload](const FakeSpeechBrainService::Request &request) {
            return FakeSpeechBrainService::reply(request.type, payload);
        });
        SpeechBrainSocketConnection connection(f.path);
        EXPECT_EQ(connection.processChunk({1, 2, 3}), expected) << payload.size() << " bytes";
        EXPECT_TRUE(connection.isConnected());
    }
}

TEST(SpeechBrainSocketConnection, SettingsSucceedOnlyOnExactlyOk)
{
    // The answer is compared whole, untrimmed and with its case, so a trailing newline or extra
    // letters count as a refusal.
    for (const QByteArray &answer :
         {QByteArray("OK"), QByteArray("ok\n"), QByteArray(), QByteArray("no"), QByteArray("okay")}) {
        SCOPED_TRACE(answer.toStdString());
        ConnectionFixture f([answer](const FakeSpeechBrainService::Request &request) {
            return FakeSpeechBrainService::reply(request.type, answer);
        });
        SpeechBrainSocketConnection connection(f.path);
        EXPECT_EQ(socketFailureOf([&] { connection.setEmbedding({1}); }), "Failed to set embedding");
        EXPECT_EQ(socketFailureOf([&] { connection.setSimilarityThreshold(0.5f); }), "Failed to set threshold");
        EXPECT_EQ(socketFailureOf([&] { connection.setDoublePassMode(true); }), "Failed to set double-pass mode");
        // A refusal is a complete reply, so the stream is still in step and the next request can
        // use the same connection.
        EXPECT_TRUE(connection.isConnected());
    }
}

TEST(SpeechBrainSocketConnection, BrokenRepliesCloseTheConnection)
{
    struct Case {
        const char *name;
        FakeSpeechBrainService::Handler handler;
        QString failure;
        // Makes the service hang up after its reply. Without it a client still waiting for payload
        // bytes would run into its time limit instead.
        bool closes = false;
    };
    const std::vector<Case> cases = {
        {"closed mid-reply",
         [](const FakeSpeechBrainService::Request &request) -> std::optional<QByteArray> {
             (void)request;
             return std::nullopt;
         },
         "Connection closed by service"},
        {"closed inside the payload",
         [](const FakeSpeechBrainService::Request &request) -> std::optional<QByteArray> {
             // After the 8-byte header, 12 bytes leave just 4 of the 16 payload bytes that the
             // header promises.
             return FakeSpeechBrainService::reply(request.type, QByteArray(16, 'x')).left(12);
         },
         "Connection closed by service", true},
        {"oversized reply",
         [](const FakeSpeechBrainService::Request &) -> std::optional<QByteArray> {
             // The length 0x04000001 is one byte more than 64 MiB, so the header alone has to be
             // refused.
             return socketBytes({0, 0, 0, 2, 0x04, 0x00, 0x00, 0x01});
         },
         "Invalid response from service"},
        {"header claims 4 GiB",
         [](const FakeSpeechBrainService::Request &) -> std::optional<QByteArray> {
             // Read as a signed 32-bit number this length would be -1 and slip under an upper
             // limit, so it has to be treated as unsigned.
             return socketBytes({0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF});
         },
         "Invalid response from service"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionFixture f(c.handler);
        f.service.closesAfterReply = c.closes;
        SpeechBrainSocketConnection connection(f.path);
        EXPECT_EQ(socketFailureOf([&] { connection.processChunk({1, 2, 3, 4}); }), c.failure);
        EXPECT_FALSE(connection.isConnected());
        // The second request fails inside the client, which is why the service still counts one
        // request.
        EXPECT_EQ(socketFailureOf([&] { connection.processChunk({1}); }), "Not connected to service");
        EXPECT_EQ(f.service.requests().size(), 1u) << "a closed connection sends nothing";
    }
}

TEST(SpeechBrainSocketConnection, ALateReplyIsNeverTakenForTheNextOne)
{
    // An empty byte array sends nothing but keeps the connection open, so the client waits;
    // std::nullopt above makes the service hang up.
    ConnectionFixture f([](const FakeSpeechBrainService::Request &) { return QByteArray(); });
    SimulatedClock clock;
    SpeechBrainSocketConnection connection(f.path, &clock);
    const qint64 start = clock.monotonicMs();
    EXPECT_EQ(socketFailureOf([&] { connection.processChunk({1, 2}); }), "Operation timed out");
    // The limit for a chunk is 5 seconds on the simulated clock, with less than 100 ms of
    // overshoot allowed.
    EXPECT_GT(clock.monotonicMs() - start, 5000);
    EXPECT_LT(clock.monotonicMs() - start, 5100);
    // Frames carry no request number, so a late reply could pass for the answer to a later
    // request. Closing after a timeout rules that out.
    EXPECT_EQ(socketFailureOf([&] { connection.setSimilarityThreshold(0.3f); }), "Not connected to service");

    // A whole recording's reply may take a minute.
    ConnectionFixture g([](const FakeSpeechBrainService::Request &) { return QByteArray(); });
    SpeechBrainSocketConnection recording(g.path, &clock);
    const qint64 again = clock.monotonicMs();
    EXPECT_EQ(socketFailureOf([&] { recording.processFullRecording({1}); }), "Operation timed out");
    EXPECT_GT(clock.monotonicMs() - again, 60000);
    EXPECT_LT(clock.monotonicMs() - again, 60100);
}

TEST(SpeechBrainSocketConnection, ASendThatNeverDrainsGivesUpAtTheReadLimit)
{
    ConnectionFixture f(FakeSpeechBrainService::echo, /*readsNothing=*/true);
    SimulatedClock clock;
    SpeechBrainSocketConnection connection(f.path, &clock);
    // These are 16 MiB of samples, far more than a socket buffers by default, so the send stalls
    // when nobody reads.
    const std::vector<float> large(4 * 1024 * 1024, 0.5f);
    EXPECT_EQ(socketFailureOf([&] { connection.processChunk(large); }), "Operation timed out");
    // Part of the frame may already be out, and another request after it would be read as the rest
    // of its payload.
    EXPECT_FALSE(connection.isConnected());
}

TEST(SpeechBrainSocketConnection, SocketPaths)
{
    TestFolder folder;
    // The longest path the address holds is used whole; one byte more is refused, never cut.
    const QString base = folder.path() + "/";
    // The padding is counted in UTF-8 bytes because the address limit is in bytes, not characters.
    // The assertion below stops the test if the folder's own path is already too long.
    const QString longest = base + QString(int(UnixSocket::maxPathBytes - base.toUtf8().size()), 'a');
    ASSERT_EQ(longest.toUtf8().size(), 107);
    FakeSpeechBrainService service(longest, FakeSpeechBrainService::echo);
    ASSERT_TRUE(service.isListening());
    SpeechBrainSocketConnection connection(longest);
    EXPECT_EQ(connection.processChunk({2}), std::vector<float>{2});

    // The service still listens on the 107-byte path, so a client that cut the name would connect
    // there and report no failure.
    const QString tooLong = longest + "a";
    // A socket at the cut path must not be reached instead.
    EXPECT_EQ(socketFailureOf([&] { SpeechBrainSocketConnection c(tooLong); }),
              "Failed to connect to service: " + qt_error_string(ENAMETOOLONG));
    EXPECT_EQ(socketFailureOf([&] { SpeechBrainSocketConnection c(base + "nothing.sock"); }),
              "Failed to connect to service: " + qt_error_string(ENOENT));

    struct stat info;
    ASSERT_EQ(::stat(longest.toUtf8().constData(), &info), 0);
    // Masking with 0777 drops the file type bits; what is left lets the owner alone read and write
    // the socket.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SpeechBrainSocketConnection, UnwritableEmbeddingSendsNothing)
{
    ConnectionFixture f;
    SpeechBrainSocketConnection connection(f.path);
    // JSON has no form for NaN, so the encoding has to fail before the first byte is written. The
    // text of the failure is left open.
    EXPECT_FALSE(socketFailureOf([&] {
                     connection.setEmbedding({1.0f, std::numeric_limits<float>::quiet_NaN()});
                 }).isEmpty());
    EXPECT_TRUE(f.service.requests().empty());
    EXPECT_TRUE(connection.isConnected());
}

TEST(SpeechBrainSocketConnection, ClosedConnectionSendsNothing)
{
    ConnectionFixture f;
    SpeechBrainSocketConnection connection(f.path);
    connection.close();
    // Closing again must do nothing, so callers need not remember whether they already closed.
    connection.close();
    EXPECT_EQ(connection.fileDescriptor(), -1);
    EXPECT_EQ(socketFailureOf([&] { connection.processChunk({1}); }), "Not connected to service");
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(SpeechBrainSocketConnection, AServiceThatHasGoneFailsTheNextRequestWithoutASignal)
{
    ConnectionFixture f;
    SpeechBrainSocketConnection connection(f.path);
    EXPECT_EQ(connection.processChunk({1}), std::vector<float>{1});
    f.service.stop();
    // The first write after the service has gone may still succeed, so up to four are tried; the
    // first exception ends the loop.
    const QString failure = socketFailureOf([&] {
        for (int i = 0; i < 4; ++i)
            connection.processChunk(std::vector<float>(100000, 1.0f));
    });
    // Which text appears depends on where the loss is noticed: at the end of the stream, while
    // sending or while receiving. An unhandled SIGPIPE would end the test program before this
    // line.
    EXPECT_TRUE(failure == "Connection closed by service" || failure.startsWith("Failed to send data: ") ||
                failure.startsWith("Failed to receive data: "))
        << failure.toStdString();
}

// The native-messaging host between a scripted extension (the test, on the host's pipes) and
// Dorv's browser service on a socket of the test's own.
#include "Platform/Browser/BrowserHost.h"
#include "Platform/Browser/BrowserProtocol.h"
#include "Platform/Browser/LinuxBrowserService.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/System/UnixSocket.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace BrowserProtocol;

namespace {

// The longest a wait may take before the test gives up, not a delay: a wait ends as soon as what
// it waits for is there, so a large value costs time only when something fails.
const auto kPatience = 60s;

// One extension: the test writes what the browser would send and reads what the host answers.
class ScriptedExtension {
public:
    // Runs runBrowserHost on a thread of its own between two pipes: the host reads what send
    // writes into toHost, and next reads what the host writes into fromHost. A test that wants the
    // host's buffer to fill soon passes a smaller pendingBytes.
    explicit ScriptedExtension(const QString &socketPath, qsizetype pendingBytes = 4 * maxMessageBytes)
    {
        int toHost[2];
        int fromHost[2];
        // EXPECT, as gtest's fatal assertions cannot be used in a constructor. O_CLOEXEC keeps the
        // pipe ends out of programs started by exec: a copy of toHost's write end held there would
        // keep the host from seeing the end of its input.
        EXPECT_EQ(::pipe2(toHost, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(fromHost, O_CLOEXEC), 0);
        m_write = toHost[1];
        m_read = fromHost[0];
        const int input = toHost[0];
        const int output = fromHost[1];
        // The thread closes the host's two ends when the host has returned; that close is what
        // ends a next that is still reading. launch::async starts it at once, where a deferred run
        // would wait for get and leave the test without a host.
        m_exit = std::async(std::launch::async, [=] {
            const int status = runBrowserHost(input, output, socketPath, 20ms, pendingBytes);
            ::close(input);
            ::close(output);
            return status;
        });
    }
    ~ScriptedExtension()
    {
        // Closing the write end first is what lets the host end; waiting before it would hang. The
        // read end stays open until the host is done, so its last messages still have a reader.
        // After exitStatus the future is no longer valid, and there is nothing to wait for.
        closePort();
        if (m_exit.valid())
            m_exit.wait();
        ::close(m_read);
    }

    // The pipe's write end blocks, so one write takes the bytes whole, waiting for the host to
    // read when they exceed what the pipe holds. The bytes go out as they are, with no frame
    // added, which lets a test send broken ones.
    void send(const QByteArray &bytes) { ASSERT_EQ(::write(m_write, bytes.constData(), bytes.size()), bytes.size()); }
    void send(const QJsonObject &message) { send(frame(message)); }
    // Can be called again: -1 marks the port as closed, so exitStatus followed by the destructor
    // does not close a number that may by then belong to another descriptor.
    void closePort()
    {
        if (m_write >= 0)
            ::close(m_write);
        m_write = -1;
    }
    // The host's next message; none when it closed its end.
    std::optional<QJsonObject> next()
    {
        // Looks in the buffer before it waits, because one read can bring several frames, or part
        // of one. What is left over stays in m_buffer for the next call; waiting first would miss
        // a message already taken from the pipe.
        for (;;) {
            Error error = Error::none;
            if (auto payload = takeFrame(m_buffer, error))
                return parse(*payload, error);
            if (!UnixSocket::waitUntilReady(m_read, false, kPatience))
                return std::nullopt;
            char bytes[4096];
            const ssize_t got = ::read(m_read, bytes, sizeof bytes);
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(bytes, got);
        }
    }
    // Answers Dorv's next request with these windows.
    void answerWindows(const QList<Window> &windows)
    {
        // Takes just one message and requires a request, so a status or look that comes earlier
        // must have been read by the test before this call.
        const auto request = next();
        ASSERT_TRUE(request);
        ASSERT_EQ(request->value(QLatin1String("type")).toString(), QStringLiteral("request"));
        Reply reply;
        reply.id = request->value(QLatin1String("id")).toInteger();
        reply.ok = true;
        reply.windows = windows;
        send(replyMessage(reply));
    }
    // Ends the host's input and waits for its return value: 0 after an orderly end, 1 when the
    // stream broke inside a message, as the tests below expect. Call it once, as get uses up the
    // future.
    int exitStatus()
    {
        closePort();
        return m_exit.get();
    }
    std::future<int> &exit() { return m_exit; }

private:
    int m_write = -1;
    int m_read = -1;
    QByteArray m_buffer;
    std::future<int> m_exit;
};

QList<Window> oneWindow(const QString &url)
{
    return {Window{1, true, QRect(0, 0, 800, 600), {Tab{11, true, url, QStringLiteral("Page")}}}};
}

// The browser named here is the extension's own word. The service lists a host under the id its
// resolver gives: in ServesTwoBrowsersAtOnce the hello says firefox and the service knows it as
// firefox-esr.
QJsonObject hello(const QString &browser)
{
    return helloMessage(Hello{browser, version});
}

// Ties every host's process to this browser, as the program ties a host to the browser it runs in.
LinuxBrowserService::BrowserIdResolver tiedTo(const QString &browserId)
{
    return [browserId](qint64) { return std::optional<QString>(browserId); };
}

// Ties the hosts to these browsers in the order they say hello, then to none: the test's hosts
// all run in its own process, so the process cannot tell them apart.
LinuxBrowserService::BrowserIdResolver tiedInTurn(QStringList browserIds)
{
    // Shared, so that copies of the resolver take from one list. Since names are handed out by
    // order of asking, a test must see one hello handled before it sends the next.
    auto left = std::make_shared<QStringList>(std::move(browserIds));
    return [left](qint64) -> std::optional<QString> {
        if (left->isEmpty())
            return std::nullopt;
        return left->takeFirst();
    };
}

// A same-user program on the service's socket that says only what the test makes it say.
class RawPeer {
public:
    explicit RawPeer(const QString &socketPath) : m_fd(UnixSocket::connectTo(QFile::encodeName(socketPath)).fd) {}
    ~RawPeer() { UnixSocket::closeSocket(m_fd); }
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void send(const QByteArray &bytes) { ASSERT_EQ(UnixSocket::sendSome(m_fd, bytes.constData(), bytes.size()), bytes.size()); }
    // Whether the service closed the connection (what it sent before is skipped).
    bool closedByService(std::chrono::milliseconds patience = kPatience)
    {
        // Waits in steps of 50ms until the overall time is up, so that data the service sent
        // earlier, read and thrown away here, can neither end the wait early nor stretch it
        // without limit.
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < giveUp) {
            if (!UnixSocket::waitUntilReady(m_fd, false, 50ms))
                continue;
            char bytes[4096];
            const ssize_t got = UnixSocket::receiveSome(m_fd, bytes, sizeof bytes);
            // A read of 0 bytes is an orderly end, and an error such as a reset also means the
            // connection is gone. EAGAIN only says that there is nothing to read yet.
            if (got == 0 || (got < 0 && errno != EAGAIN))
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
};

// Counts the processor time of the whole process, threads included, so work on the service's
// thread shows up while the test's own thread sleeps.
timespec processCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now;
}

// The nanosecond difference may be negative and still adds up: from 1.9s to 2.1s it is 1 +
// (100000000 - 900000000) / 1e9 = 0.2.
double secondsBetween(const timespec &from, const timespec &to)
{
    return double(to.tv_sec - from.tv_sec) + double(to.tv_nsec - from.tv_nsec) / 1e9;
}

} // namespace

struct BadMessageCase {
    const char *name;
    QByteArray bytes;
    // What the host tells the extension; empty when it says nothing.
    QString reason;
    // The host ends (the framing is broken) rather than reading on.
    bool ends;
};

// Each case gets a fresh host, with one service shared by them. A bad payload in a whole frame is
// answered with an error and the host reads on, since the next frame's start is known; a bad
// length or a cut frame leaves no such point, so the host ends with status 1.
TEST(BrowserHost, ChecksEveryMessageFromTheExtension)
{
    // A frame is a four-byte little-endian length and then the payload. This length is one above
    // the limit while just 64 bytes follow, so the host has to refuse it from the length alone
    // rather than wait for the rest.
    QByteArray oversized(4, 0);
    qToLittleEndian<quint32>(quint32(maxMessageBytes + 1), oversized.data());
    QByteArray cutShort(4, 0);
    // Announces 40 bytes and delivers 15. The host can tell only when its input ends, which
    // exitStatus brings about, so this case expects no error message.
    qToLittleEndian<quint32>(40, cutShort.data());
    cutShort += "{\"type\":\"hello\"";
    const BadMessageCase cases[] = {
        {"oversized", oversized + QByteArray(64, 'x'), describe(Error::oversized), true},
        {"truncated", cutShort, QString(), true},
        {"non-UTF-8", frame(QByteArray("{\"type\":\"hello\",\"browser\":\"\xff\xfe\",\"version\":1}")),
         describe(Error::notUtf8), false},
        {"not JSON", frame(QByteArray("[1,2")), describe(Error::notJson), false},
        {"wrong schema", frame(QByteArray(R"({"type":"hello","browser":"netscape","version":1})")),
         describe(Error::wrongSchema), false},
        {"reply without id", frame(QByteArray(R"({"type":"reply","ok":true})")), describe(Error::wrongSchema), false},
        {"windows of the wrong shape", frame(QByteArray(R"({"type":"reply","id":1,"ok":true,"windows":[{"id":"x"}]})")),
         describe(Error::wrongSchema), false},
        {"unknown type", frame(QByteArray(R"({"type":"openUrl","url":"file:///etc/passwd"})")),
         describe(Error::unknownType), false},
    };
    TestFolder folder;
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")), tiedTo(QStringLiteral("chromium")));
    ASSERT_TRUE(service.isListening());
    for (const BadMessageCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExtension extension(service.socketPath());
        extension.send(c.bytes);
        if (!c.reason.isEmpty()) {
            const auto answer = extension.next();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->value(QLatin1String("type")).toString(), QStringLiteral("error"));
            EXPECT_EQ(answer->value(QLatin1String("reason")).toString(), c.reason);
        }
        if (c.ends) {
            EXPECT_EQ(extension.exitStatus(), 1);
        } else {
            // Nothing wrong reached Dorv, and the host reads on.
            extension.send(hello(QStringLiteral("chromium")));
            const auto status = extension.next();
            ASSERT_TRUE(status);
            EXPECT_EQ(status->value(QLatin1String("type")).toString(), QStringLiteral("status"));
            EXPECT_TRUE(eventually([&] { return service.connectedBrowsers().size() == 1; }));
            EXPECT_EQ(extension.exitStatus(), 0);
        }
        // The service must have let this host go before the next case starts, or the wait for one
        // connected browser could be met by the old one.
        EXPECT_TRUE(eventually([&] { return service.connectedBrowsers().isEmpty(); }));
    }
}

// The test itself plays Dorv on a bare listening socket, which lets it write requests of its own
// making, malformed ones included.
TEST(BrowserHost, PassesOnlyKnownRequestsFromDorv)
{
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("dorv.sock"));
    const int listener = UnixSocket::listenAt(QFile::encodeName(path));
    ASSERT_GE(listener, 0);
    ScriptedExtension extension(path);
    extension.send(hello(QStringLiteral("firefox")));
    ASSERT_TRUE(UnixSocket::waitUntilReady(listener, false, kPatience));
    const int dorv = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(dorv, 0);
    // Three whole frames: an unknown verb, a redirect whose domain is a number, and a good
    // request. They travel in one stream, so their order is fixed, and seeing id 3 first shows
    // that 1 and 2 were dropped and not merely late.
    const QByteArray requests =
        frame(QByteArray(R"({"type":"request","id":1,"verb":"openUrl","url":"javascript:void 0"})")) +
        frame(QByteArray(R"({"type":"request","id":2,"verb":"redirect","domains":[3]})")) +
        frame(QByteArray(R"({"type":"request","id":3,"verb":"windows"})"));
    ASSERT_EQ(::write(dorv, requests.constData(), requests.size()), requests.size());
    std::optional<QJsonObject> message;
    do {
        message = extension.next();
        ASSERT_TRUE(message);
    } while (message->value(QLatin1String("type")).toString() == QLatin1String("status"));
    // Only the well-formed request reached the extension.
    EXPECT_EQ(message->value(QLatin1String("id")).toInteger(), 3);
    EXPECT_EQ(message->value(QLatin1String("verb")).toString(), QStringLiteral("windows"));
    EXPECT_EQ(extension.exitStatus(), 0);
    ::close(dorv);
    ::close(listener);
}

TEST(BrowserHost, TellsTheExtensionWhileDorvIsNotRunningAndConnectsWhenItStarts)
{
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("run/dorv/browser-host.sock"));
    ScriptedExtension extension(path);
    extension.send(hello(QStringLiteral("chromium")));
    auto status = extension.next();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, statusMessage(false));

    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("run"))));
    LinuxBrowserService service(path, tiedTo(QStringLiteral("chromium")));
    ASSERT_TRUE(service.isListening());
    // The extension has not spoken again: the host tries the path again by itself and passes the
    // hello on once it is through.
    status = extension.next();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, statusMessage(true));
    ASSERT_TRUE(eventually([&] { return service.isConnected(QStringLiteral("chromium")); }));

    // frontTabAddress blocks until the extension answers, and the answer comes from this thread,
    // so the read has to run on another.
    auto read =
        std::async(std::launch::async, [&] { return service.frontTabAddress(QStringLiteral("chromium"), kPatience); });
    extension.answerWindows(oneWindow(QStringLiteral("https://example.test/a")));
    EXPECT_EQ(read.get(), QStringLiteral("https://example.test/a"));
    EXPECT_EQ(extension.exitStatus(), 0);
}

TEST(BrowserHost, ServesTwoBrowsersAtOnce)
{
    TestFolder folder;
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")),
                                tiedInTurn({QStringLiteral("chromium"), QStringLiteral("firefox-esr")}));
    ASSERT_TRUE(service.isListening());
    ScriptedExtension chromium(service.socketPath());
    ScriptedExtension firefox(service.socketPath());
    // The second hello waits until the first is handled: tiedInTurn gives chromium to whichever
    // host is asked about first.
    chromium.send(hello(QStringLiteral("chromium")));
    ASSERT_TRUE(eventually([&] { return service.connectedBrowsers().size() == 1; }));
    firefox.send(hello(QStringLiteral("firefox")));
    ASSERT_TRUE(eventually([&] { return service.connectedBrowsers().size() == 2; }));
    EXPECT_EQ(chromium.next(), statusMessage(true));
    EXPECT_EQ(firefox.next(), statusMessage(true));

    auto fromFirefox = std::async(std::launch::async,
                                  [&] { return service.frontTabAddress(QStringLiteral("firefox-esr"), kPatience); });
    auto fromChromium =
        std::async(std::launch::async, [&] { return service.frontTabAddress(QStringLiteral("chromium"), kPatience); });
    // Each answers only its own request, in the opposite order.
    firefox.answerWindows(oneWindow(QStringLiteral("https://firefox.test/")));
    chromium.answerWindows(oneWindow(QStringLiteral("https://chromium.test/")));
    EXPECT_EQ(fromFirefox.get(), QStringLiteral("https://firefox.test/"));
    EXPECT_EQ(fromChromium.get(), QStringLiteral("https://chromium.test/"));
}

TEST(BrowserHost, GivesEachExtensionTheLookWhenItConnectsAndWhenItChanges)
{
    TestFolder folder;
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")), tiedTo(QStringLiteral("chromium")));
    ASSERT_TRUE(service.isListening());
    const Look first{QStringLiteral("Later"), QStringLiteral("<b>not now</b>"), QStringLiteral("white"),
                     QStringLiteral("secondary")};
    service.setLook(first);
    ScriptedExtension extension(service.socketPath());
    extension.send(hello(QStringLiteral("chromium")));
    const auto nextLook = [&extension]() -> std::optional<QJsonObject> {
        for (;;) {
            auto message = extension.next();
            if (!message || message->value(QLatin1String("type")).toString() == QLatin1String("look"))
                return message;
        }
    };
    EXPECT_EQ(nextLook(), lookMessage(first));
    service.setLook(defaultLook());
    EXPECT_EQ(nextLook(), lookMessage(defaultLook()));
    EXPECT_EQ(extension.exitStatus(), 0);
}

TEST(BrowserHost, DropsALookOutsideItsBounds)
{
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("dorv.sock"));
    const int listener = UnixSocket::listenAt(QFile::encodeName(path));
    ASSERT_GE(listener, 0);
    ScriptedExtension extension(path);
    extension.send(hello(QStringLiteral("chromium")));
    ASSERT_TRUE(UnixSocket::waitUntilReady(listener, false, kPatience));
    const int dorv = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(dorv, 0);
    // The first literal needs the json delimiter, because its text contains a closing parenthesis
    // followed by a quote, which would end a plain raw literal early.
    const QByteArray messages =
        frame(QByteArray(R"json({"type":"look","title":"T","message":"M","background":"url(x)","text":"white"})json")) +
        frame(QByteArray(R"({"type":"look","title":"T","message":"M","background":"black","text":"white"})"));
    ASSERT_EQ(::write(dorv, messages.constData(), messages.size()), messages.size());
    std::optional<QJsonObject> message;
    do {
        message = extension.next();
        ASSERT_TRUE(message);
    } while (message->value(QLatin1String("type")).toString() == QLatin1String("status"));
    EXPECT_EQ(message->value(QLatin1String("background")).toString(), QStringLiteral("black"));
    EXPECT_EQ(extension.exitStatus(), 0);
    ::close(dorv);
    ::close(listener);
}

// Half a reply followed by the end of the input makes the host return 1, as in the truncated case
// above. The host's end closes its socket, and that must fail the waiting read with none instead
// of leaving it to its ten minutes.
TEST(BrowserHost, ABrowserKilledMidMessageFailsItsPendingRead)
{
    TestFolder folder;
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")), tiedTo(QStringLiteral("chromium")));
    ScriptedExtension extension(service.socketPath());
    extension.send(hello(QStringLiteral("chromium")));
    ASSERT_TRUE(eventually([&] { return service.isConnected(QStringLiteral("chromium")); }));
    EXPECT_EQ(extension.next(), statusMessage(true));
    // The read waits far longer than the test would: it must end when the host goes.
    auto read = std::async(std::launch::async, [&] { return service.windows(QStringLiteral("chromium"), 10min); });
    const auto request = extension.next();
    ASSERT_TRUE(request);
    Reply reply{
        request->value(QLatin1String("id")).toInteger(), true, {}, oneWindow(QStringLiteral("https://a.test/")), 0};
    const QByteArray whole = frame(replyMessage(reply));
    extension.send(whole.left(whole.size() / 2));
    EXPECT_EQ(extension.exitStatus(), 1);
    EXPECT_EQ(read.get(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return service.connectedBrowsers().isEmpty(); }));
}

TEST(BrowserHost, RefusesAPeerOfAnotherUser)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    TestFolder folder;
    const QString runtime = folder.file(QStringLiteral("shared"));
    LinuxBrowserService service(runtime + QStringLiteral("/browser-host.sock"));
    ASSERT_TRUE(service.isListening());
    // Opened up so that the other user reaches the socket at all: the uid check must refuse it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(service.socketPath()).constData(), 0777), 0);
    // Path and hello are made before the fork: the process has several threads, and a child forked
    // from it may get stuck when it allocates memory, since another thread may have held the
    // allocator's lock.
    const QByteArray path = QFile::encodeName(service.socketPath());
    const QByteArray helloFrame = frame(hello(QStringLiteral("chromium")));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it neither runs on into the test's remaining
    // lines nor repeats exit handlers and buffered output that belong to the parent.
    if (child == 0) {
        // The group goes first, as the process may no longer change it after giving up root. The
        // exit codes tell the failures apart: 2 for this step, 3 for connecting, 4 for an
        // unexpected send error, 5 for a byte received; 0 means refused.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        // A plain connection: the project's own client would refuse a server of another user.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ::_exit(3);
        // Refused: the service closes the connection without a word, maybe before the hello.
        if (::send(fd, helloFrame.constData(), size_t(helloFrame.size()), MSG_NOSIGNAL) < 0)
            ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 4);
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(service.connectedBrowsers().isEmpty());
}

TEST(BrowserHost, DropsAConnectionThatNeverSaysHello)
{
    TestFolder folder;
    BrowserSocketLimits limits;
    limits.helloDeadline = 200ms;
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")), tiedTo(QStringLiteral("chromium")), limits);
    ASSERT_TRUE(service.isListening());
    RawPeer silent(service.socketPath());
    ASSERT_TRUE(silent.isOpen());
    ScriptedExtension extension(service.socketPath());
    extension.send(hello(QStringLiteral("chromium")));
    ASSERT_TRUE(eventually([&] { return service.isConnected(QStringLiteral("chromium")); }));
    EXPECT_TRUE(silent.closedByService());
    // The browser that said hello stays, well past the deadline.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(service.isConnected(QStringLiteral("chromium")));
    EXPECT_EQ(extension.exitStatus(), 0);
}

TEST(BrowserHost, KeepsConnectionsWithinTheLimitAndBrowsersBeforeSilentOnes)
{
    TestFolder folder;
    BrowserSocketLimits limits;
    limits.connections = 3;
    // Far beyond the test's length, so a silent connection that closes was pushed out by the limit
    // and not by the hello deadline.
    limits.helloDeadline = 10min;
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")), tiedTo(QStringLiteral("chromium")), limits);
    ASSERT_TRUE(service.isListening());
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<RawPeer>(service.socketPath()));
        ASSERT_TRUE(silent.back()->isOpen());
    }
    // Each browser takes the place of the oldest silent connection.
    std::vector<std::unique_ptr<ScriptedExtension>> browsers;
    // With three places and three silent peers, browser 0 pushes out silent[0], browser 1
    // silent[1] and so on. Waiting for the count of i + 1 before the next one starts keeps that
    // order fixed.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        browsers.push_back(std::make_unique<ScriptedExtension>(service.socketPath()));
        browsers.back()->send(hello(QStringLiteral("chromium")));
        ASSERT_TRUE(eventually([&] { return service.connectedBrowsers().size() == qsizetype(i + 1); }));
        EXPECT_TRUE(silent[size_t(i)]->closedByService());
    }
    // With every place a browser's, a new connection is refused and the browsers stay.
    RawPeer late(service.socketPath());
    EXPECT_TRUE(late.closedByService());
    EXPECT_EQ(service.connectedBrowsers().size(), 3);
    for (auto &browser : browsers)
        EXPECT_EQ(browser->exitStatus(), 0);
}

// The peer says hello and then reads nothing, so requests first fill the socket and then the
// service's own buffer, until that passes the 256 KiB set here.
TEST(BrowserHost, DropsAHostThatStopsReading)
{
    TestFolder folder;
    BrowserSocketLimits limits;
    limits.pendingOutputBytes = 256 * 1024;
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")), tiedTo(QStringLiteral("chromium")), limits);
    ASSERT_TRUE(service.isListening());
    RawPeer stuck(service.socketPath());
    stuck.send(frame(hello(QStringLiteral("chromium"))));
    ASSERT_TRUE(eventually([&] { return service.isConnected(QStringLiteral("chromium")); }));
    QStringList domains;
    // The names alone come to 24,890 bytes a request, so eleven requests that are not read exceed
    // 256 KiB, beyond what the socket itself takes up.
    for (int i = 0; i < 2000; ++i)
        domains << QStringLiteral("site%1.test").arg(i);
    // Requests pile up unread until the host is let go of.
    EXPECT_TRUE(eventually([&] {
        service.redirect(QStringLiteral("chromium"), domains, 0ms);
        return !service.isConnected(QStringLiteral("chromium"));
    }));
    EXPECT_TRUE(stuck.closedByService());
}

// The mirror of the test above, with the test as a Dorv that accepts and then reads nothing: the
// host has to drop that connection, tell the extension, and connect again.
TEST(BrowserHost, LetsGoOfADorvThatStopsReadingAndConnectsAgain)
{
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("dorv.sock"));
    const int listener = UnixSocket::listenAt(QFile::encodeName(path));
    ASSERT_GE(listener, 0);
    ScriptedExtension extension(path, 256 * 1024);
    extension.send(hello(QStringLiteral("chromium")));
    // The host is connected before accept4 runs: a Unix socket's connect succeeds as soon as the
    // connection is in the listener's queue. The second connection at the end works in the same
    // way, without being accepted.
    EXPECT_EQ(extension.next(), statusMessage(true));
    ASSERT_TRUE(UnixSocket::waitUntilReady(listener, false, kPatience));
    const int stuck = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(stuck, 0);
    // Dorv never reads: the replies fill the socket, then the host's buffer.
    Reply reply{1, false, QString(64 * 1024, QLatin1Char('x')), {}, 0};
    // 24 replies with 64 KiB of text each are 1.5 MiB, well above the host's 256 KiB and what a
    // socket usually holds.
    for (int i = 0; i < 24; ++i)
        extension.send(replyMessage(reply));
    EXPECT_EQ(extension.next(), statusMessage(false));
    EXPECT_EQ(extension.next(), statusMessage(true));
    EXPECT_EQ(extension.exitStatus(), 0);
    ::close(stuck);
    ::close(listener);
}

// A connection waits in the queue while the process has no descriptor left to accept it with. The
// listener stays readable all that time, so a loop that simply tried again would use a whole
// processor; the test measures that it does not, and that the connection is served afterwards.
TEST(BrowserHost, RestsInsteadOfSpinningWhenOutOfDescriptors)
{
    TestFolder folder;
    BrowserSocketLimits limits;
    limits.acceptPause = 100ms;
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")), tiedTo(QStringLiteral("chromium")), limits);
    ASSERT_TRUE(service.isListening());
    const QByteArray path = QFile::encodeName(service.socketPath());
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    // Copies of one descriptor are taken until the call fails, which leaves no free number in the
    // process, the service's thread included.
    for (int fd; (fd = ::fcntl(peer, F_DUPFD_CLOEXEC, 0)) >= 0;)
        filler.push_back(fd);
    // Kept at once, since later calls may overwrite errno; the check that it was EMFILE comes when
    // descriptors are back.
    const int exhausted = errno;
    // The service cannot accept this connection until descriptors are free again.
    const int connected = ::connect(peer, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const timespec before = processCpuTime();
    std::this_thread::sleep_for(1s);
    const double busy = secondsBetween(before, processCpuTime());
    // The descriptors and the limit are given back before the next ASSERT: a failed one leaves the
    // test at once and would leave the later tests in this process without descriptors.
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_EQ(connected, 0);
    // A spinning service thread burns nearly the whole second; one that rests, next to nothing.
    EXPECT_LT(busy, 0.5);

    const QByteArray helloFrame = frame(hello(QStringLiteral("chromium")));
    ASSERT_EQ(::send(peer, helloFrame.constData(), size_t(helloFrame.size()), MSG_NOSIGNAL), helloFrame.size());
    EXPECT_TRUE(eventually([&] { return service.isConnected(QStringLiteral("chromium")); }));
    ::close(peer);
}

// A service owns its socket file only when it listens on it: second, turned away by the live
// first, must not remove the file when it is destroyed, while close on a listening one removes the
// file, and the folder when nothing else is in it.
TEST(BrowserHost, ASecondServiceLeavesALiveSocketAloneAndTheFileAndItsFolderGoAtQuit)
{
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("dorv/browser-host.sock"));
    LinuxBrowserService first(path, tiedTo(QStringLiteral("chromium")));
    ASSERT_TRUE(first.isListening());
    {
        LinuxBrowserService second(path);
        EXPECT_FALSE(second.isListening());
    }
    // The first still answers at its path after the second went.
    ScriptedExtension extension(path);
    extension.send(hello(QStringLiteral("chromium")));
    EXPECT_TRUE(eventually([&] { return first.isConnected(QStringLiteral("chromium")); }));
    EXPECT_EQ(extension.exitStatus(), 0);
    first.close();
    EXPECT_FALSE(first.isListening());
    EXPECT_FALSE(QFileInfo::exists(path));
    // The folder made for the socket goes with it; one that holds something else stays.
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("dorv"))));
    LinuxBrowserService again(path);
    ASSERT_TRUE(again.isListening());
    ASSERT_TRUE(writeFile(folder.file(QStringLiteral("dorv/other")), "kept"));
    again.close();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("dorv/other"))));
}

TEST(BrowserHost, TakesOverOnlyASocketFileNothingAnswersOn)
{
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("dorv/browser-host.sock"));
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("dorv"))));
    ASSERT_TRUE(QFile::setPermissions(folder.file(QStringLiteral("dorv")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        SCOPED_TRACE("a file that is not a socket stays as it is");
        ASSERT_TRUE(writeFile(path, "kept"));
        LinuxBrowserService service(path);
        EXPECT_FALSE(service.isListening());
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("kept"));
        ASSERT_TRUE(QFile::remove(path));
    }
    {
        SCOPED_TRACE("the socket of a Dorv that was killed is taken over");
        // Bound but not listened on, then closed: closing a Unix socket does not remove its file,
        // so what stays behind is like the leftover of a killed process, and connecting to it is
        // refused.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::close(stale);
        ASSERT_TRUE(QFileInfo::exists(path));
        LinuxBrowserService service(path, tiedTo(QStringLiteral("chromium")));
        EXPECT_TRUE(service.isListening());
        ScriptedExtension extension(path);
        extension.send(hello(QStringLiteral("chromium")));
        EXPECT_TRUE(eventually([&] { return service.isConnected(QStringLiteral("chromium")); }));
        EXPECT_EQ(extension.exitStatus(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(BrowserHost, AskEveryProfileOfABrowserAndNeverAnUntiedPeer)
{
    TestFolder folder;
    // Two profiles of Chromium, then a same-user program whose process is no browser's.
    auto asked = std::make_shared<std::atomic<int>>(0);
    // Two names for three hosts: the one asked about third gets none, though its hello claims
    // chromium like the others.
    const auto resolver = tiedInTurn({QStringLiteral("chromium"), QStringLiteral("chromium")});
    // The counter around the resolver shows when a hello has been looked at, which is the one sign
    // for a host that is never listed. It is atomic, as the service may ask from its own thread.
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")), [resolver, asked](qint64 pid) {
        ++*asked;
        return resolver(pid);
    });
    ASSERT_TRUE(service.isListening());
    std::vector<std::unique_ptr<ScriptedExtension>> profiles;
    for (int i = 0; i < 2; ++i) {
        profiles.push_back(std::make_unique<ScriptedExtension>(service.socketPath()));
        profiles.back()->send(hello(QStringLiteral("chromium")));
        ASSERT_TRUE(eventually([&] { return service.connectedBrowsers().size() == qsizetype(i + 1); }));
        EXPECT_EQ(profiles.back()->next(), statusMessage(true));
    }
    RawPeer impostor(service.socketPath());
    impostor.send(frame(hello(QStringLiteral("chromium"))));
    // Without this wait the look and the request could go out before the impostor's hello was
    // handled, and its empty socket would prove nothing.
    ASSERT_TRUE(eventually([&] { return *asked == 3; }));
    service.setLook(defaultLook());

    auto read = std::async(std::launch::async, [&] { return service.windows(QStringLiteral("chromium"), kPatience); });
    const QStringList sites{QStringLiteral("https://first.test/"), QStringLiteral("https://second.test/")};
    for (size_t i = 0; i < profiles.size(); ++i) {
        std::optional<QJsonObject> request;
        do {
            request = profiles[i]->next();
            ASSERT_TRUE(request);
        } while (request->value(QLatin1String("type")).toString() != QLatin1String("request"));
        Reply reply{request->value(QLatin1String("id")).toInteger(), true, {}, oneWindow(sites[qsizetype(i)]), 0};
        profiles[i]->send(replyMessage(reply));
    }
    const auto windows = read.get();
    ASSERT_TRUE(windows);
    QStringList seen;
    for (const Window &window : *windows)
        seen << window.tabs.first().url;
    seen.sort();
    EXPECT_EQ(seen, sites);
    EXPECT_EQ(service.connectedBrowsers().size(), 2);
    // The impostor got neither the look nor a request, and stays unlisted.
    char byte;
    // -1 with EAGAIN means an open connection with nothing in it; a closed one would give 0, and a
    // message its bytes.
    EXPECT_EQ(UnixSocket::receiveSome(impostor.fd(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    for (auto &profile : profiles)
        EXPECT_EQ(profile->exitStatus(), 0);
}

// Only the browsers Dorv knows are browsers: a host tied to any other application is left
// unnamed. It is listed nowhere, announced to nobody, gets neither the look nor a request, and is
// the first to go at the connection limit.
TEST(BrowserHost, AHostOfAnApplicationThatIsNoBrowserIsLeftUnnamedAndGoesFirst)
{
    TestFolder folder;
    BrowserSocketLimits limits;
    limits.connections = 2;
    // One look at each host keeps the count of asks equal to the number of hosts. A second look at
    // the editor would take the next name, chromium, from the queue.
    limits.nameAttempts = 1;
    auto asked = std::make_shared<std::atomic<int>>(0);
    const auto resolver = tiedInTurn(
        {QStringLiteral("org.example.Editor"), QStringLiteral("chromium"), QStringLiteral("firefox-esr")});
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")),
                                [resolver, asked](qint64 pid) {
                                    ++*asked;
                                    return resolver(pid);
                                },
                                limits);
    ASSERT_TRUE(service.isListening());
    service.setLook(defaultLook());
    std::atomic<int> announced = 0;
    const int listener = service.addConnectionsListener([&announced] { ++announced; });

    RawPeer editor(service.socketPath());
    editor.send(frame(hello(QStringLiteral("chromium"))));
    ASSERT_TRUE(eventually([&] { return *asked == 1; }));
    EXPECT_EQ(announced, 0);
    ScriptedExtension chromium(service.socketPath());
    chromium.send(hello(QStringLiteral("chromium")));
    ASSERT_TRUE(eventually([&] { return service.connectedBrowsers().size() == 1; }));
    EXPECT_EQ(service.connectedBrowsers().first().browserId, QStringLiteral("chromium"));
    EXPECT_EQ(announced, 1) << "the unnamed host was announced";
    EXPECT_EQ(chromium.next(), statusMessage(true));

    auto read = std::async(std::launch::async, [&] { return service.windows(QStringLiteral("chromium"), kPatience); });
    // After the status comes the look, then the request: the look is read here, as answerWindows
    // accepts a request as its next message and nothing else.
    const auto request = chromium.next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->value(QLatin1String("type")).toString(), QStringLiteral("look"));
    chromium.answerWindows(oneWindow(QStringLiteral("https://chromium.test/")));
    ASSERT_TRUE(read.get());
    char byte;
    EXPECT_EQ(UnixSocket::receiveSome(editor.fd(), &byte, 1), -1) << "the editor got the look or a request";
    EXPECT_EQ(errno, EAGAIN);

    // At the limit, a browser takes the unnamed host's place.
    ScriptedExtension firefox(service.socketPath());
    firefox.send(hello(QStringLiteral("firefox")));
    EXPECT_TRUE(editor.closedByService());
    ASSERT_TRUE(eventually([&] { return service.connectedBrowsers().size() == 2; }));
    // Removed while announced still exists: being declared after service, it is destroyed first,
    // and the hosts ending below would otherwise still be announced to it.
    service.removeConnectionsListener(listener);
    EXPECT_EQ(chromium.exitStatus(), 0);
    EXPECT_EQ(firefox.exitStatus(), 0);
}

// A host whose browser cannot be told at its hello (told by its window's class, which shows a
// moment later) is looked at again, and listed and given the look once it is told; one that is
// never told is let be after the attempts.
TEST(BrowserHost, AHostIsLookedAtAgainUntilItsBrowserIsTold)
{
    TestFolder folder;
    BrowserSocketLimits limits;
    limits.nameAgainEvery = 20ms;
    limits.nameAttempts = 5;
    auto asked = std::make_shared<std::atomic<int>>(0);
    LinuxBrowserService service(folder.file(QStringLiteral("dorv/browser-host.sock")),
                                [asked](qint64) -> std::optional<QString> {
                                    if (++*asked < 3)
                                        return std::nullopt;
                                    return QStringLiteral("chromium");
                                },
                                limits);
    ASSERT_TRUE(service.isListening());
    service.setLook(defaultLook());
    ScriptedExtension extension(service.socketPath());
    extension.send(hello(QStringLiteral("chromium")));
    ASSERT_TRUE(eventually([&] { return service.isConnected(QStringLiteral("chromium")); }));
    EXPECT_EQ(*asked, 3);
    EXPECT_EQ(extension.next(), statusMessage(true));
    const auto look = extension.next();
    ASSERT_TRUE(look);
    EXPECT_EQ(look->value(QLatin1String("type")).toString(), QStringLiteral("look"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(*asked, 3) << "a named host is not asked about again";
    EXPECT_EQ(extension.exitStatus(), 0);

    auto never = std::make_shared<std::atomic<int>>(0);
    LinuxBrowserService untold(folder.file(QStringLiteral("other/browser-host.sock")),
                               [never](qint64) -> std::optional<QString> {
                                   ++*never;
                                   return std::nullopt;
                               },
                               limits);
    RawPeer peer(untold.socketPath());
    peer.send(frame(hello(QStringLiteral("chromium"))));
    // Reaching five is not enough, as a sixth look could still follow; the pause after it is ten
    // intervals of 20ms long and the count must not move.
    ASSERT_TRUE(eventually([&] { return *never == limits.nameAttempts; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(*never, limits.nameAttempts);
    EXPECT_TRUE(untold.connectedBrowsers().isEmpty());
}

namespace {

// A program of the test's own, started as a child of the test (or of a shell the test starts).
class ChildProgram {
public:
    ChildProgram(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
        m_process.waitForStarted();
    }
    ~ChildProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }
    QString firstLine()
    {
        // Waits up to a minute for output. Silence gives an empty string, which the caller's
        // toLongLong turns into 0 and its ASSERT_GT catches.
        m_process.waitForReadyRead(60000);
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

} // namespace

// The program's own resolver on real processes: a host is a browser's only when it runs Dorv's
// host program and the process that started it is, by itself, one of the browsers Dorv knows.
// Here the test's own program is that browser, by a desktop entry of the test's own.
TEST(BrowserHost, TheProgramsResolverNamesOnlyDorvsHostStartedByAKnownBrowserItself)
{
    TestFolder folder;
    // The desktop entry's Exec line has to name the test program's real path, as the running test
    // is the browser that starts the hosts.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // Builds an identity that knows one application, the test program under the given id: the
    // desktop entries come from a folder made for it and the processes from the real /proc. With
    // chromium the entry is chromium.desktop; changing the id is what turns the same process into
    // a browser or an editor.
    const auto identityNaming = [&folder, &self](const QString &id) {
        const QString data = folder.file(id);
        writeFile(data + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"),
                  "[Desktop Entry]\nType=Application\nName=Fixture\nExec=" + self.toUtf8() + " %U\n");
        return std::make_shared<const ApplicationIdentity>(
            QStringLiteral("/proc"), std::make_shared<const DesktopEntries>(QStringList{data}, 0ms),
            std::make_shared<const PackageFiles>(folder.file(QStringLiteral("no-dpkg"))));
    };
    const QString host = folder.file(QStringLiteral("bin/") + QLatin1String(hostProgram));
    ASSERT_TRUE(QDir().mkpath(folder.file(QStringLiteral("bin"))));
    // A copy of sleep under the host program's name: what matters is which file the process runs,
    // and sleep stays alive long enough to be looked at.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), host));
    QFile::setPermissions(host, QFile::ReadOwner | QFile::ExeOwner);

    ChildProgram ownHost(host, {QStringLiteral("60")});
    ChildProgram otherProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    // Started by a shell the browser started: its parent is the shell.
    ChildProgram shell(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" 60 & echo $!; wait"), host});
    const qint64 grandchild = shell.firstLine().toLongLong();
    ASSERT_GT(grandchild, 0);

    const auto asChromium = LinuxBrowserService::browserOfHost(identityNaming(QStringLiteral("chromium")), nullptr);
    EXPECT_EQ(asChromium(ownHost.pid()), QStringLiteral("chromium"));
    EXPECT_EQ(asChromium(otherProgram.pid()), std::nullopt) << "not Dorv's host";
    EXPECT_EQ(asChromium(grandchild), std::nullopt) << "started by the browser's child, not the browser";
    EXPECT_EQ(asChromium(::getpid()), std::nullopt);
    const auto asEditor =
        LinuxBrowserService::browserOfHost(identityNaming(QStringLiteral("org.example.Editor")), nullptr);
    EXPECT_EQ(asEditor(ownHost.pid()), std::nullopt) << "an application that is no browser";
}

/*
 * Checks system information, analytics, push messaging, privacy answers, queue timers and crash
 * records by what they leave behind or report back. Services that write to disk get a fresh
 * TestFolder, and jsonLines and modeOf then read back the content and the permission bits. The
 * messaging services get a SimulatedMainLoop, and their answers are checked after runPending. The
 * timer tests use a queue on virtual time and queues with a real thread; with the latter, state
 * shared with the callback needs a mutex or an atomic.
 */
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Cloud/CrashReporter.h"
#include "Platform/Cloud/PushMessaging.h"
#include "Platform/Desktop/PrivacyDatabase.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/SystemInfo.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <sys/stat.h>

namespace {

// A failed stat gives -1, which no masked mode can equal, so a missing path fails the comparison
// with 0600 or 0700.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}


// An unopenable file gives an empty list, and a line that is not a JSON object still adds an empty
// object, so callers check the size before they index.
QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

// A nullopt means that the file is not created at all, as opposed to one that is there but blank.
struct MachineCase {
    const char *name;
    std::optional<QByteArray> status;
    std::optional<QByteArray> dmi;
    std::optional<QByteArray> deviceTree;
    bool debugger;
    QString model;
};

void PrintTo(const MachineCase &c, std::ostream *os) { *os << c.name; }

class LinuxSystemInfoTest : public ::testing::TestWithParam<MachineCase> {};

TEST_P(LinuxSystemInfoTest, ReadsTracerAndModel)
{
    const MachineCase &c = GetParam();
    TestFolder folder;
    const QString status = folder.file(QStringLiteral("proc/self/status"));
    const QString dmi = folder.file(QStringLiteral("sys/product_name"));
    const QString tree = folder.file(QStringLiteral("proc/device-tree/model"));
    if (c.status)
        writeFile(status, *c.status);
    if (c.dmi)
        writeFile(dmi, *c.dmi);
    if (c.deviceTree)
        writeFile(tree, *c.deviceTree);
    LinuxSystemInfo info(status, dmi, tree);
    EXPECT_EQ(info.isDebuggerAttached(), c.debugger);
    EXPECT_EQ(info.hardwareModel(), c.model);
}

// The explicit lengths keep bytes past an embedded NUL: 28 is 22 for the model, the NUL, four for
// "junk" and the literal's own terminator. The model is expected to end at the first NUL, a byte
// that is not UTF-8 to become U+FFFD, and a blank product name to fall through to the device tree.
INSTANTIATE_TEST_SUITE_P(
    Machines, LinuxSystemInfoTest,
    ::testing::Values(
        MachineCase{"traced", QByteArray("Name:\tdorv\nTracerPid:\t4321\nUid:\t1000\n"), QByteArray("ThinkPad X1\n"),
                    std::nullopt, true, QStringLiteral("ThinkPad X1")},
        MachineCase{"untraced", QByteArray("Name:\tdorv\nTracerPid:\t0\n"), std::nullopt,
                    QByteArray("Raspberry Pi 4 Model B\0junk", 28), false, QStringLiteral("Raspberry Pi 4 Model B")},
        MachineCase{"emptyDmiInvalidUtf8", std::nullopt, QByteArray("\n"), QByteArray("Board \xff\0", 8), false,
                    QStringLiteral("Board \uFFFD")},
        MachineCase{"nothing", std::nullopt, std::nullopt, std::nullopt, false, QStringLiteral("unknown")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LinuxSystemInfo, DescribesThisBuildAndMachine)
{
    LinuxSystemInfo info;
    EXPECT_EQ(info.architecture(), QStringLiteral("x86_64"));
    EXPECT_GT(info.physicalMemory(), 0u);
    EXPECT_FALSE(info.operatingSystemVersionString().isEmpty());
}

TEST(OutboxAnalyticsClient, WritesNothingUntilSetUpThenOneJsonLinePerCall)
{
    TestFolder folder;
    OutboxAnalyticsClient client(folder.file(QStringLiteral("Outbox")));
    // Calls before setup are dropped, not held back: the file later has three lines, not five.
    client.identify(QStringLiteral("early"), {});
    client.capture(QStringLiteral("early_event"), {});
    EXPECT_FALSE(QFile::exists(client.eventsFile()));

    client.setup({QStringLiteral("phc_secret"), QStringLiteral("https://eu.example"),
                  AnalyticsConfiguration::PersonProfiles::identifiedOnly, true, true});
    client.registerSuperProperties({{QStringLiteral("app_platform"), QStringLiteral("macos")}});
    client.identify(QStringLiteral("U1"), {{QStringLiteral("email"), QStringLiteral("a@example.com")}});
    client.capture(QStringLiteral("app_open"), {{QStringLiteral("logged_in"), true}});
    client.reset();

    const auto lines = jsonLines(client.eventsFile());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].value(QStringLiteral("type")).toString(), QStringLiteral("identify"));
    EXPECT_EQ(lines[1].value(QStringLiteral("event")).toString(), QStringLiteral("app_open"));
    // capture is given no user; the id is the one from the identify before it.
    EXPECT_EQ(lines[1].value(QStringLiteral("distinct_id")).toString(), QStringLiteral("U1"));
    const QJsonObject properties = lines[1].value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(properties.value(QStringLiteral("app_platform")).toString(), QStringLiteral("macos"));
    EXPECT_TRUE(properties.value(QStringLiteral("logged_in")).toBool());
    EXPECT_EQ(lines[1].value(QStringLiteral("host")).toString(), QStringLiteral("https://eu.example"));
    EXPECT_EQ(lines[2].value(QStringLiteral("type")).toString(), QStringLiteral("reset"));

    QFile file(client.eventsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw bytes are searched, so the key passed to setup would be found under whatever field
    // it was written.
    EXPECT_FALSE(file.readAll().contains("phc_secret"));
    EXPECT_EQ(modeOf(client.eventsFile()), 0600);
    EXPECT_EQ(modeOf(folder.file(QStringLiteral("Outbox/Analytics"))), 0700);
}

TEST(LocalMessagingClient, KeepsOneRandomTokenPrivatelyAndToldTheDelegateOnce)
{
    TestFolder folder;
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    const QString tokenFile = folder.file(QStringLiteral("Messaging/token"));
    std::optional<QString> first;
    {
        // This client ends with the block, so the token has to outlive it for the second client,
        // built on the same file, to report the same one.
        LocalMessagingClient client(loop, tokenFile);
        client.token([&](const auto &token, const auto &error) {
            EXPECT_FALSE(error);
            first = token;
        });
        loop.runPending();
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 64);
    EXPECT_EQ(modeOf(tokenFile), 0600);
    EXPECT_EQ(modeOf(folder.file(QStringLiteral("Messaging"))), 0700);

    struct Delegate : MessagingDelegate {
        QStringList tokens;
        void didReceiveRegistrationToken(const std::optional<QString> &token) override { tokens << token.value_or("-"); }
    } delegate;
    LocalMessagingClient again(loop, tokenFile);
    again.setDelegate(&delegate);
    // Two platform tokens are set, yet one delivery is expected, and it carries the stored token
    // rather than these bytes.
    again.setPlatformToken(QByteArray(32, 'x'));
    again.setPlatformToken(QByteArray(32, 'y'));
    loop.runPending();
    EXPECT_EQ(delegate.tokens, QStringList{*first});
}

TEST(LocalRemoteNotifications, RegistrationGivesTheSameRandomDeviceTokenInARun)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    struct Delegate : RemoteNotificationsDelegate {
        QList<QByteArray> tokens;
        void didRegisterForRemoteNotifications(const QByteArray &token) override { tokens << token; }
        void didFailToRegisterForRemoteNotifications(const QString &) override {}
        void didReceiveRemoteNotification(const QVariantMap &) override {}
    } delegate;
    LocalRemoteNotifications remote(loop);
    remote.setDelegate(&delegate);
    remote.registerForRemoteNotifications();
    remote.registerForRemoteNotifications();
    loop.runPending();
    ASSERT_EQ(delegate.tokens.size(), 2);
    EXPECT_EQ(delegate.tokens[0].size(), 32);
    EXPECT_EQ(delegate.tokens[0], delegate.tokens[1]);
}

TEST(LinuxPrivacyDatabase, AudioCaptureNeedsNoConsent)
{
    LinuxPrivacyDatabase database;
    EXPECT_EQ(database.accessPreflight(QStringLiteral("kTCCServiceAudioCapture")), 0);
    // An empty optional, no answer for this service, is kept apart from the answer 0.
    EXPECT_EQ(database.accessPreflight(QStringLiteral("kTCCServiceCamera")), std::nullopt);
}

TEST(SerialQueueTimer, ManualTimersFireOnVirtualTimeAndStopWhenDropped)
{
    ManualSerialQueue queue;
    int fired = 0;
    TimerHandle timer = queue.repeating(std::chrono::milliseconds(5000), [&] { ++fired; });
    queue.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(fired, 0);
    // This brings the time to 15000 ms, with firings due at 5000, 10000 and 15000: a long jump
    // runs all three instead of merging them.
    queue.advance(std::chrono::milliseconds(10001));
    EXPECT_EQ(fired, 3);
    // Dropping the handle ends the timer; the 20000 ms that follow would have held four more
    // firings.
    timer.reset();
    queue.advance(std::chrono::milliseconds(20000));
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(queue.activeTimerCount(), 0);
}

TEST(SerialQueueTimer, AThreadTimerQueuesFiringsWhileTheCallerIsBusy)
{
    ThreadSerialQueue queue(QStringLiteral("test.timer"));
    std::mutex mutex;
    std::condition_variable changed;
    int fired = 0;
    TimerHandle timer = queue.repeating(std::chrono::milliseconds(10), [&] {
        std::lock_guard lock(mutex);
        ++fired;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    // The wait releases the mutex, which the callback needs to count. Three firings at 10 ms take
    // about 30 ms, so the 30 seconds are room for a slow machine.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return fired >= 3; }));
    // Unlocked before the drain, as a callback blocked on this mutex would hold up the queue.
    lock.unlock();
    // The timer goes first so that the drain has no new firings to chase. The mutex, the condition
    // and the counter are declared after the queue and so destroyed before it, and a callback
    // still queued would use them.
    timer.reset();
    queue.drain();
}

TEST(SerialQueueTimer, AThreadTimerThatOutlivesItsQueueQueuesNothingMore)
{
    std::atomic<int> fired = 0;
    auto queue = std::make_unique<ThreadSerialQueue>(QStringLiteral("test.timer.outlived"));
    TimerHandle timer = queue->repeating(std::chrono::milliseconds(1), [&] { ++fired; });
    for (int i = 0; i < 3000 && fired == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.reset();
    EXPECT_FALSE(timer->isActive());
    // Taken once the queue is gone; the sleep of 20 ms below spans about 20 periods of the timer.
    const int afterQueue = fired;
    // Firings that would have gone to the destroyed queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fired, afterQueue);
    timer.reset();
}

TEST(OutboxCrashReporterDeathTest, AFatalSignalLeavesAShortCrashRecord)
{
    // Forked, so that the child writes into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TestFolder folder;
    const QString outbox = folder.file(QStringLiteral("Outbox"));
    // The statement runs in a forked child, so the signal ends the child and the files in the
    // folder are left to examine. KilledBySignal wants death by the signal itself: a handler that
    // wrote its record and then exited would fail. The empty pattern accepts any output on stderr.
    EXPECT_EXIT(
        {
            OutboxCrashReporter reporter(outbox);
            reporter.start({QStringLiteral("https://key@reports.example/42"), QStringLiteral("2.4.0"),
                            QStringLiteral("production"), false});
            std::raise(SIGABRT);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const QStringList records = QDir(outbox + QStringLiteral("/Crashes")).entryList(QDir::Files);
    ASSERT_EQ(records.size(), 1);
    QFile record(outbox + QStringLiteral("/Crashes/") + records[0]);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_TRUE(record.readAll().startsWith("fatal signal 6 in process "));
    EXPECT_EQ(modeOf(record.fileName()), 0600);
    QFile client(outbox + QStringLiteral("/Reports/client.json"));
    ASSERT_TRUE(client.open(QIODevice::ReadOnly));
    const QByteArray clientJson = client.readAll();
    EXPECT_TRUE(clientJson.contains("reports.example"));
    // The host of the address may be stored, but not the part before the @.
    EXPECT_FALSE(clientJson.contains("key@"));
}

} // namespace

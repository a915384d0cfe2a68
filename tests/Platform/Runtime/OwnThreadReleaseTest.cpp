// Every object that owns a thread, its last reference dropped by code running on that very
// thread: it must end without aborting or hanging, its threads must end, queued work must still
// run, and nothing may leak (the sanitized build's leak check sees it).
#include "Platform/Browser/BrowserProtocol.h"
#include "Platform/Browser/LinuxBrowserService.h"
#include "Platform/Cloud/FirestoreDocumentDatabase.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Desktop/X11Screens.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/UnixSocket.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <xcb/xcb.h>

namespace {

using namespace std::chrono_literals;

// Runs its tasks at once, on the thread that queues them: a timer's own thread.
class InlineQueue final : public SerialQueue {
public:
    void async(std::function<void()> task) override { task(); }
    QString label() const override { return QStringLiteral("inline"); }
};

// What a case is given: where the object's only reference goes, and the call that drops it,
// which the object must make from a thread of its own. `after` is any further sign the case
// waits for once the threads have ended (work queued behind the release that still ran).
struct Start {
    std::shared_ptr<void> &owner;
    std::function<void()> release;
    std::function<bool()> after;
    TestFolder &folder;
};

// Sets a root window property of the test display, which the X11 watchers wake on.
bool touchRootProperty(const QString &display, const char *name)
{
    xcb_connection_t *c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const uint32_t value = 0;
    xcb_generic_error_t *error = nullptr;
    // Checked: a connection closed at once may leave its last request unread.
    if (atom)
        error = xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, screen->root, atom->atom,
                                                                 XCB_ATOM_WINDOW, 32, 1, &value));
    const bool changed = atom && !error;
    free(error);
    free(atom);
    xcb_disconnect(c);
    return changed;
}

struct OwnThreadCase {
    const char *id;
    const char *name;
    // Skips with a reason when the case cannot run here.
    std::function<std::optional<std::string>()> unavailable;
    // Runs once before the thread count is taken: libraries that keep threads for the process.
    std::function<void(TestFolder &)> warmUp;
    std::function<void(Start &)> start;
};

std::optional<std::string> always()
{
    return std::nullopt;
}

std::optional<std::string> needsDisplay()
{
    if (qEnvironmentVariableIsEmpty("DORV_TEST_DISPLAY"))
        return std::string("no test display (scripts/test.sh starts Xvfb and sets DORV_TEST_DISPLAY)");
    return std::nullopt;
}

const OwnThreadCase ownThreadCases[] = {
    {"SerialQueue", "a serial queue, by one of its tasks; the tasks queued after it still run", always, nullptr,
     [](Start &s) {
         auto queue = std::make_shared<ThreadSerialQueue>(QStringLiteral("com.jqv.dorv.test"));
         auto ranAfter = std::make_shared<std::atomic<bool>>(false);
         queue->async(s.release);
         queue->async([ranAfter] { *ranAfter = true; });
         s.after = [ranAfter] { return ranAfter->load(); };
         s.owner = std::move(queue);
     }},
    {"QueueTimer", "a queue's timer, by the firing its queue runs on the timer's thread", always, nullptr,
     [](Start &s) {
         struct Timed {
             InlineQueue queue;
             TimerHandle timer;
         };
         auto timed = std::make_shared<Timed>();
         timed->timer = timed->queue.repeating(5ms, s.release);
         s.owner = std::move(timed);
     }},
    {"LocalDocumentDatabase", "the local document database, by a completion; the calls queued after it still complete",
     always, nullptr,
     [](Start &s) {
         auto database = std::make_shared<SqliteDocumentDatabase>(s.folder.file(QStringLiteral("documents.sqlite")));
         auto completedAfter = std::make_shared<std::atomic<bool>>(false);
         database->getDocument(QStringLiteral("users/a"),
                               [release = s.release](const auto &, const auto &) { release(); });
         database->getDocument(QStringLiteral("users/b"),
                               [completedAfter](const auto &, const auto &) { *completedAfter = true; });
         s.after = [completedAfter] { return completedAfter->load(); };
         s.owner = std::move(database);
     }},
    {"CloudDocumentDatabase", "the cloud document database, by a completion; the calls queued after it still complete",
     always,
     // gRPC keeps threads of its own for the process once a channel was made.
     [](TestFolder &) {
         FirestoreDocumentDatabase warm(
             FirestoreDocumentDatabase::emulator(QStringLiteral("127.0.0.1:9"), QStringLiteral("demo-dorv")));
         std::promise<void> done;
         warm.getDocument(QStringLiteral("odd"), [&done](const auto &, const auto &) { done.set_value(); });
         done.get_future().wait();
     },
     [](Start &s) {
         // A path with an odd number of segments is refused on the worker without a server.
         auto database = std::make_shared<FirestoreDocumentDatabase>(
             FirestoreDocumentDatabase::emulator(QStringLiteral("127.0.0.1:9"), QStringLiteral("demo-dorv")));
         auto completedAfter = std::make_shared<std::atomic<bool>>(false);
         database->getDocument(QStringLiteral("odd"), [release = s.release](const auto &, const auto &) { release(); });
         database->getDocument(QStringLiteral("odd/path/again"),
                               [completedAfter](const auto &, const auto &) { *completedAfter = true; });
         s.after = [completedAfter] { return completedAfter->load(); };
         s.owner = std::move(database);
     }},
    {"BrowserSocketService", "the browsers' socket service, by its resolver naming a host; the socket goes with it",
     always, nullptr,
     [](Start &s) {
         const QString path = s.folder.file(QStringLiteral("dorv/browser-host.sock"));
         auto service = std::make_shared<LinuxBrowserService>(path, [release = s.release](qint64) {
             release();
             return std::optional<QString>();
         });
         const int peer = UnixSocket::connectTo(QFile::encodeName(path)).fd;
         const QByteArray hello =
             BrowserProtocol::frame(BrowserProtocol::helloMessage({QStringLiteral("chromium"), 1}));
         if (peer >= 0)
             UnixSocket::sendSome(peer, hello.constData(), hello.size());
         s.after = [peer, path] {
             if (QFileInfo::exists(path))
                 return false;
             UnixSocket::closeSocket(peer);
             return true;
         };
         s.owner = std::move(service);
     }},
    {"ActiveWindowWatch", "the active-window watch, by its callback", needsDisplay, nullptr,
     [](Start &s) {
         const QString display = qEnvironmentVariable("DORV_TEST_DISPLAY");
         auto active = std::make_shared<X11ActiveWindow>(display);
         EXPECT_TRUE(active->watch(s.release));
         s.owner = std::move(active);
         EXPECT_TRUE(touchRootProperty(display, "_NET_ACTIVE_WINDOW"));
     }},
    {"X11WindowList", "the X11 window list, by a watcher of its changes", needsDisplay, nullptr,
     [](Start &s) {
         struct Watched {
             std::unique_ptr<X11WindowList> list;
             std::shared_ptr<void> watch;
         };
         const QString display = qEnvironmentVariable("DORV_TEST_DISPLAY");
         auto watched = std::make_shared<Watched>();
         watched->list = std::make_unique<X11WindowList>(display);
         watched->watch = watched->list->watchChanges(s.release);
         EXPECT_NE(watched->watch, nullptr);
         s.owner = std::move(watched);
         EXPECT_TRUE(touchRootProperty(display, "_DORV_TEST_TOUCH"));
     }},
};

class OwnThreadRelease : public ::testing::TestWithParam<OwnThreadCase> {};

TEST_P(OwnThreadRelease, EndsWithoutAbortingItsThreadsEndAndItsWorkStillRuns)
{
    const OwnThreadCase &one = GetParam();
    SCOPED_TRACE(one.name);
    if (const auto reason = one.unavailable())
        GTEST_SKIP() << *reason;
    TestFolder folder;
    if (one.warmUp)
        one.warmUp(folder);
    const int threadsBefore = threadCount();

    std::shared_ptr<void> owner;
    // The release waits until the case has handed over its last reference: it is then the one
    // that drops it.
    std::promise<void> handedOver;
    std::shared_future<void> handed = handedOver.get_future().share();
    std::once_flag once;
    std::atomic<bool> released{false};
    std::atomic<bool> onTestThread{false};
    const auto testThread = std::this_thread::get_id();
    Start start{owner,
                [&, handed] {
                    std::call_once(once, [&] {
                        handed.wait();
                        onTestThread = std::this_thread::get_id() == testThread;
                        owner.reset();
                        released = true;
                    });
                },
                nullptr, folder};
    one.start(start);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(owner.use_count(), 1);
    handedOver.set_value();

    ASSERT_TRUE(eventually([&] { return released.load(); })) << "never released on its thread";
    EXPECT_FALSE(onTestThread);
    EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
    if (start.after) {
        EXPECT_TRUE(eventually(start.after)) << "the work queued behind did not run";
    }
}

INSTANTIATE_TEST_SUITE_P(EachThreadOwner, OwnThreadRelease, ::testing::ValuesIn(ownThreadCases),
                         [](const ::testing::TestParamInfo<OwnThreadCase> &info) {
                             return std::string(info.param.id);
                         });

} // namespace

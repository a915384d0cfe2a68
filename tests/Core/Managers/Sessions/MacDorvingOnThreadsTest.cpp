#include "Core/Managers/Sessions/SessionEngineServices.h"
#include "Core/Managers/Support/EngineTestSupport.h"
#include "Core/Managers/Support/SimulatedMacFixture.h"
#include "Platform/Browser/BrowserService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <future>
#include <thread>

using namespace enginetest;

namespace {

// Qt's main loop at its worst: a task posted from another thread runs on the main thread while
// the posting thread still holds it, and what it holds ends on the posting thread after it ran.
// Qt's own invokeMethod keeps such a hold until it returns.
class PosterHoldsOnMainLoop final : public MainLoop {
public:
    void post(std::function<void()> task) override
    {
        if (std::this_thread::get_id() == m_mainThread) {
            m_loop.post(std::move(task));
            return;
        }
        auto held = std::make_shared<std::function<void()>>(std::move(task));
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        m_loop.post([held, ran] {
            (*held)();
            ran->set_value();
        });
        done.wait_for(std::chrono::seconds(30));
    }
    TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> task, bool repeats) override
    {
        return m_loop.schedule(delay, std::move(task), repeats);
    }
    qint64 elapsedMs() const override { return m_loop.elapsedMs(); }

private:
    QtMainLoop m_loop;
    const std::thread::id m_mainThread = std::this_thread::get_id();
};

// The engine as the program runs it: Qt's main loop, the website blocker's rule work and browser
// calls on threads of their own, and a browser whose extension is connected with a tab on a
// blocked site.
class MacDorvingOnThreadsTest : public SimulatedMacTest {
protected:
    void SetUp() override
    {
        SimulatedMacTest::SetUp();
        if (HasFatalFailure())
            return;
        write(layout.hostsFile, QStringLiteral("127.0.0.1\tlocalhost\n"));
        installHelper();
        browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    }

    std::unique_ptr<MacDorvingManager> makeThreadedEngine()
    {
        MacDorvingManager::Services s;
        s.clock = &systemClock;
        s.mainLoop = &qtLoop;
        s.store = &store;
        s.appDorver = std::make_unique<SimulatedAppBlocker>(std::make_shared<AppBlockerState>());
        s.makeWebsiteDorver = [this] {
            WebsiteDorverServices w = services();
            w.mainLoop = &qtLoop;
            w.rulesQueue = &threadRules;
            w.makeRedirectQueue = [](const QString &label) { return std::make_unique<ThreadSerialQueue>(label); };
            w.browsers = &browsers;
            auto dorver = WebsiteDorver::create(w);
            lastDorver = dorver;
            return std::make_shared<WebsiteDorverBlocking>(std::move(dorver));
        };
        s.websiteRulesQueue = &rulesOnMainLoop;
        s.alerts = &alerts;
        s.workspace = &workspace;
        return std::make_unique<MacDorvingManager>(std::move(s));
    }

    // Runs Qt's event loop until the condition holds.
    static bool runUntil(const std::function<bool()> &condition)
    {
        QElapsedTimer waited;
        waited.start();
        while (!condition()) {
            if (waited.elapsed() > 60'000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    QString tabAddress() const
    {
        return browsers.currentWindows(QStringLiteral("chromium")).value(0).tabs.value(0).url;
    }

    SystemClock systemClock;
    PosterHoldsOnMainLoop qtLoop;
    ThreadSerialQueue threadRules{QStringLiteral("com.jqv.dorv.websiteRules")};
    MainLoopSerialQueue rulesOnMainLoop{qtLoop, QStringLiteral("com.jqv.dorv.websiteRules")};
    SimulatedBrowserService browsers;
    MemorySessionStore store;
    std::weak_ptr<WebsiteDorver> lastDorver;
};

// The session ends while the browser is still busy sending its tab back: by the time it is done,
// that call, on the blocker's own browser thread, holds the blocker's queue's last reference. The
// tab comes back, the thread ends, and the program goes on to the next session.
TEST_F(MacDorvingOnThreadsTest, SessionsWhoseTabsWereOnTheBlockPageEndWithoutEndingTheProgram)
{
    auto engine = makeThreadedEngine();
    const QString page = QStringLiteral("https://example.com/page");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        browsers.setWindows(QStringLiteral("chromium"),
                            {BrowserProtocol::Window{1, true, QRect(), {{1, true, page, {}}}}});
        const int threadsBefore = threadCount();
        const auto session = makeSession(systemClock.now(), 600, {}, {QStringLiteral("example.com")});
        engine->startSession(session, QStringLiteral("Focus"));
        ASSERT_TRUE(
            runUntil([&] { return tabAddress().startsWith(QLatin1String(SimulatedBrowserService::blockPage)); }));

        browsers.hold();
        const auto unhold = qScopeGuard([this] { browsers.release(); });
        const qsizetype restores = browsers.calls().count(QStringLiteral("restore chromium"));
        // Ended by hand, and as its end timer ends it.
        engine->stopSession(session.id, round % 2 == 0);
        ASSERT_TRUE(runUntil([&] {
            return browsers.calls().count(QStringLiteral("restore chromium")) > restores && lastDorver.expired();
        })) << "the blocker did not go while its tabs were still coming back";
        browsers.release();

        ASSERT_TRUE(runUntil([&] { return tabAddress() == QStringLiteral("https://example.com"); }));
        EXPECT_EQ(console.lines().count(QStringLiteral("✅ [MacDorving] Websites undorved successfully via firewall")),
                  round + 1);
        ASSERT_TRUE(runUntil([&] { return threadCount() <= threadsBefore; }))
            << threadCount() << " threads, " << threadsBefore << " before";
    }
    EXPECT_FALSE(read(layout.hostsFile).contains(QStringLiteral("# BEGIN DORV DORV")));
    engine.reset();
    // What the engine posted runs now, not in a later test.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

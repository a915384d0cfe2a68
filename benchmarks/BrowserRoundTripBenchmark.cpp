// A page read through Dorv's browser extension: Dorv's browser service asks for the windows and
// the host relays the request to the extension (here a stand-in in another process answering as
// the extension does, 10 windows of 20 tabs) and the answer back. Goal: median and 99th
// percentile at most 20 ms; and Dorv's CPU for one read every 0.5 s from each of four browsers at
// most 0.5 % of one core (reported as "cpu_percent_4_browsers").

#include "Platform/Browser/BrowserHost.h"
#include "Platform/Browser/BrowserProtocol.h"
#include "Platform/Browser/LinuxBrowserService.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace BrowserProtocol;

namespace {

// The extension's side, in a child process: answers every request with the same windows.
void standInExtension(int input, int output)
{
    Reply reply;
    reply.ok = true;
    for (int w = 0; w < 10; ++w) {
        Window window{w + 1, w == 0, QRect(w * 10, w * 10, 1200, 800), {}};
        for (int t = 0; t < 20; ++t)
            window.tabs << Tab{w * 100 + t, t == 0,
                               QStringLiteral("https://site%1.example.test/page/%2?q=%3").arg(w).arg(t).arg(w * t),
                               QStringLiteral("A page title of middling length %1-%2").arg(w).arg(t)};
        reply.windows << window;
    }
    const QByteArray helloFrame = frame(helloMessage(Hello{QStringLiteral("chromium"), version}));
    if (::write(output, helloFrame.constData(), size_t(helloFrame.size())) < 0)
        return;
    QByteArray buffer;
    char bytes[65536];
    for (;;) {
        const ssize_t got = ::read(input, bytes, sizeof bytes);
        if (got <= 0)
            return;
        buffer.append(bytes, got);
        Error error = Error::none;
        while (const auto payload = takeFrame(buffer, error)) {
            const auto message = parse(*payload, error);
            if (!message || message->value(QLatin1String("type")).toString() != QLatin1String("request"))
                continue;
            reply.id = message->value(QLatin1String("id")).toInteger();
            const QByteArray answer = frame(replyMessage(reply));
            if (::write(output, answer.constData(), size_t(answer.size())) < 0)
                return;
        }
    }
}

pid_t startBrowser(const QString &socketPath)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    int toHost[2];
    int fromHost[2];
    if (::pipe(toHost) != 0 || ::pipe(fromHost) != 0)
        ::_exit(1);
    std::thread extension([&] { standInExtension(fromHost[0], toHost[1]); });
    extension.detach();
    ::_exit(runBrowserHost(toHost[0], fromHost[1], socketPath));
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_BrowserPageReadRoundTrip(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString socketPath = folder.path() + QStringLiteral("/dorv/browser-host.sock");
    // The browser starts first: a fork after the service's thread has started could copy a held lock.
    const pid_t browser = startBrowser(socketPath);
    // The only host on this socket is the stand-in browser's, started above.
    LinuxBrowserService service(socketPath, [](qint64) { return std::optional<QString>(QStringLiteral("chromium")); });
    while (!service.isConnected(QStringLiteral("chromium")))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> milliseconds;
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto windows = service.windows(QStringLiteral("chromium"), std::chrono::seconds(5));
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!windows || windows->size() != 10)
            state.SkipWithError("no answer");
        benchmark::DoNotOptimize(windows);
    }
    const double cpuPerRead = (cpuSeconds() - cpuBefore) / double(std::max<size_t>(1, milliseconds.size()));
    ::kill(browser, SIGKILL);
    ::waitpid(browser, nullptr, 0);
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty()) {
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["p99_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
        // Four browsers, two reads a second each.
        state.counters["cpu_percent_4_browsers"] = cpuPerRead * 8 * 100;
    }
}
BENCHMARK(BM_BrowserPageReadRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

} // namespace

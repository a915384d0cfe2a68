// Figures on the private sound servers of the test scripts, PulseAudio and PipeWire, each started
// once for the run (own runtime folder, off the session bus; never the machine's own server).
// A server that cannot start skips its benchmarks with the reason.
#include "Audio/AudioQuitCleanup.h"
#include "Audio/Output/DorvAudioDiscovery.h"
#include "Audio/Output/DorvOutputRoute.h"
#include "Audio/Output/DorvOutputRouter.h"
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Audio/StreamSweep.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Polls until the predicate holds or a minute passes.
bool waitFor(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QThread::msleep(2);
    }
    return true;
}

QByteArray toneWave(double seconds)
{
    const int rate = 48000;
    const auto frames = qint32(rate * seconds);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + frames * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(frames * 2);
    for (qint32 i = 0; i < frames; ++i)
        out << qint16(6000 * std::sin(2 * std::numbers::pi * 440 * i / rate));
    return bytes;
}

// One private server, started on first use and stopped at exit.
class BenchServer {
public:
    BenchServer(QString script) : m_script(std::move(script))
    {
        start();
        if (m_address.isEmpty())
            return;
        writeFile(QStringLiteral("long.wav"), toneWave(600));
        writeFile(QStringLiteral("short.wav"), toneWave(0.1));
    }
    ~BenchServer()
    {
        if (!m_address.isEmpty())
            QProcess::execute(m_script, {QStringLiteral("stop"), folder()});
    }
    const std::string &problem() const { return m_problem; }
    QString address() const { return m_address; }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // Ends the server and starts it again at the same address, as an update does.
    bool restart()
    {
        stop();
        return start();
    }
    void stop() { QProcess::execute(m_script, {QStringLiteral("stop"), folder()}); }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile out(file(name));
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
    }
    // Starts it at its address; true once it answers.
    bool start()
    {
        const std::unique_ptr<QProcess> server = beginStart();
        return finishStart(*server);
    }
    // The script that starts it, running: the server answers while it runs.
    std::unique_ptr<QProcess> beginStart()
    {
        auto server = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")));
        server->setProcessEnvironment(environment);
        server->start(m_script, {folder()});
        return server;
    }
    // Waits for the script; true when the server answers.
    bool finishStart(QProcess &server)
    {
        server.waitForFinished(-1);
        if (server.exitCode() != 0) {
            m_problem = QString::fromUtf8(server.readAllStandardError()).trimmed().toStdString();
            if (m_problem.empty())
                m_problem = "the sound server did not start";
            return false;
        }
        for (const QString &line : QString::fromUtf8(server.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("PULSE_SERVER=")))
                m_address = line.mid(13).trimmed();
            else if (line.startsWith(QLatin1String("unix:")))
                m_address = line.trimmed();
        }
        return !m_address.isEmpty();
    }

private:
    QString folder() const { return m_dir.filePath(QStringLiteral("server")); }
    QString m_script;
    QTemporaryDir m_dir;
    QString m_address;
    std::string m_problem;
};

std::map<std::string, std::unique_ptr<BenchServer>> &servers()
{
    static std::map<std::string, std::unique_ptr<BenchServer>> all;
    return all;
}

BenchServer *serverFor(const std::string &name)
{
    auto &server = servers()[name];
    if (!server) {
        server = std::make_unique<BenchServer>(QStringLiteral(DORV_SCRIPTS_DIR "/") +
                                               (name == "pipewire" ? QStringLiteral("test-pipewire.sh")
                                                                   : QStringLiteral("test-sound-server.sh")));
    }
    return server.get();
}

// The server of the benchmark's argument, with PULSE_SERVER pointing at it; null (and the
// benchmark skipped) when it is missing.
BenchServer *useServer(benchmark::State &state, const std::string &name)
{
    BenchServer *server = serverFor(name);
    if (server->address().isEmpty()) {
        state.SkipWithError((name + ": " + server->problem()).c_str());
        return nullptr;
    }
    qputenv("PULSE_SERVER", server->address().toUtf8());
    return server;
}

// Every playing process is the one app the routes name.
class OneAppFacts final : public DorvProcessFacts {
public:
    QByteArray commandLine(qint64) const override { return "paplay"; }
    std::function<qint64(qint64)> responsibility() const override
    {
        return [](qint64 pid) { return pid; };
    }
    std::optional<QString> applicationID(qint64) const override { return QStringLiteral("org.example.Music"); }
    QString homePath() const override { return {}; }
};

// The server, counting each stream's moves.
class CountingAudio final : public AudioSystem {
public:
    explicit CountingAudio(AudioSystem &inner) : m_inner(inner) {}
    int movesOf(quint32 stream) const
    {
        std::lock_guard guard(m_lock);
        const auto found = m_moves.find(stream);
        return found == m_moves.end() ? 0 : found->second;
    }
    std::vector<AudioDevice> devices(AudioDirection d) override { return m_inner.devices(d); }
    std::optional<AudioDevice> defaultDevice(AudioDirection d) override { return m_inner.defaultDevice(d); }
    std::vector<QString> inputsInUseByOtherProcesses() override { return m_inner.inputsInUseByOtherProcesses(); }
    void setDevicesChangedHandler(std::function<void()> h) override { m_inner.setDevicesChangedHandler(std::move(h)); }
    bool setRecordingsChangedHandler(std::function<void()> h) override
    {
        return m_inner.setRecordingsChangedHandler(std::move(h));
    }
    std::unique_ptr<AudioCaptureStream> startCapture(const AudioDevice &device, double rate, quint32 channels,
                                                     AudioCaptureCallback callback, QString *error) override
    {
        return m_inner.startCapture(device, rate, channels, std::move(callback), error);
    }
    std::unique_ptr<AudioPlaybackStream> startPlayback(const std::optional<AudioDevice> &device, double rate,
                                                       quint32 channels, AudioRenderCallback render,
                                                       QString *error) override
    {
        return m_inner.startPlayback(device, rate, channels, std::move(render), error);
    }
    std::vector<AudioOutputSink> outputSinks() override { return m_inner.outputSinks(); }
    std::optional<QString> defaultSinkName() override { return m_inner.defaultSinkName(); }
    std::vector<AudioProcessStream> processStreams() override { return m_inner.processStreams(); }
    AudioRoutingState routingState() override { return m_inner.routingState(); }
    void setRoutingChangedHandler(std::function<void(AudioRoutingList)> h) override
    {
        m_inner.setRoutingChangedHandler(std::move(h));
    }
    std::optional<quint32> loadNullSink(const QString &name, const QString &description, int *status,
                                        quint32 *sinkIndex) override
    {
        return m_inner.loadNullSink(name, description, status, sinkIndex);
    }
    bool unloadModule(quint32 module, int *status) override { return m_inner.unloadModule(module, status); }
    bool moveStream(quint32 stream, const QString &sinkName, int *status) override
    {
        {
            std::lock_guard guard(m_lock);
            ++m_moves[stream];
        }
        return m_inner.moveStream(stream, sinkName, status);
    }
    std::unique_ptr<AudioCaptureStream> startMonitorCapture(const AudioMonitorCapture &capture,
                                                            AudioCaptureCallback callback, int *status) override
    {
        return m_inner.startMonitorCapture(capture, std::move(callback), status);
    }
    StreamMoveRecord &moveRecord() override { return m_inner.moveRecord(); }
    StreamSweep &streamSweep() override { return m_sweep; }
    bool loadVirtualMicrophone(int *status) override { return m_inner.loadVirtualMicrophone(status); }
    int holdNewStreams(NewStreamHold hold) override { return m_inner.holdNewStreams(std::move(hold)); }
    void releaseNewStreams(int hold) override { m_inner.releaseNewStreams(hold); }
    void restoreStreamTargets() override { m_inner.restoreStreamTargets(); }
    std::optional<QString> streamGroup(quint32 stream) override { return m_inner.streamGroup(stream); }
    bool serverAvailable() const override { return m_inner.serverAvailable(); }
    int addServerStateHandler(std::function<void(bool)> h) override { return m_inner.addServerStateHandler(std::move(h)); }
    void removeServerStateHandler(int id) override { m_inner.removeServerStateHandler(id); }
    int addOutputsChangedHandler(std::function<void()> h) override
    {
        return m_inner.addOutputsChangedHandler(std::move(h));
    }
    void removeOutputsChangedHandler(int id) override { m_inner.removeOutputsChangedHandler(id); }

private:
    AudioSystem &m_inner;
    mutable std::mutex m_lock;
    std::map<quint32, int> m_moves;
    StreamSweep m_sweep{*this};
};

// Players of the run, ended with it.
class Players {
public:
    explicit Players(AudioStreamRouting &audio) : m_audio(audio) {}
    ~Players()
    {
        for (auto &player : m_players) {
            player->kill();
            player->waitForFinished(-1);
        }
    }
    // Starts paplay of the file on that output; its stream's index (none when it never showed).
    std::optional<quint32> play(const QString &file, const QString &sink)
    {
        std::set<quint32> before;
        for (const AudioProcessStream &stream : m_audio.processStreams())
            before.insert(stream.index);
        auto player = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SINK"), sink);
        player->setProcessEnvironment(environment);
        player->start(QStringLiteral("paplay"), {file});
        std::optional<quint32> index;
        waitFor([&] {
            for (const AudioProcessStream &stream : m_audio.processStreams()) {
                if (!before.count(stream.index))
                    index = stream.index;
            }
            return index.has_value() || player->state() == QProcess::NotRunning;
        });
        m_players.push_back(std::move(player));
        return index;
    }
    QProcess &last() { return *m_players.back(); }

private:
    AudioStreamRouting &m_audio;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

QString sinkOf(AudioStreamRouting &audio, quint32 stream)
{
    // One request: the figures should not wait on the server more than the program does.
    const AudioRoutingState listed = audio.routingState();
    quint32 sinkIndex = 0;
    for (const AudioProcessStream &s : listed.streams) {
        if (s.index == stream)
            sinkIndex = s.sink;
    }
    for (const AudioOutputSink &sink : listed.sinks) {
        if (sink.index == sinkIndex)
            return sink.name;
    }
    return {};
}

int ownOutputs(AudioStreamRouting &audio)
{
    int count = 0;
    for (const AudioOutputSink &sink : audio.outputSinks())
        count += sink.name.startsWith(QLatin1String("com.jqv.dorv.")) ? 1 : 0;
    return count;
}

// Quit with the voice effect and two routes running, until every stream is back on its own
// output and no output of ours is left (goal: 1 s).
void BM_QuitPutsEverythingBack(benchmark::State &state, const std::string &serverName)
{
    BenchServer *server = useServer(state, serverName);
    if (!server)
        return;
    for (auto _ : state) {
        PulseAudioSystem audio;
        Players players(audio);
        const QString tone = server->file(QStringLiteral("long.wav"));
        const auto music = players.play(tone, QStringLiteral("test_speakers"));
        const auto call = players.play(tone, QStringLiteral("test_headset"));
        const auto game = players.play(tone, QStringLiteral("test_headset"));
        if (!music || !call || !game) {
            state.SkipWithError("a player did not start");
            return;
        }
        DorvOutputRoute toHeadset(audio, DorvOutputTarget::app(QStringLiteral("org.example.Music")),
                                  QStringLiteral("test_headset"), 1.0f);
        DorvOutputRoute toSpeakers(audio, DorvOutputTarget::app(QStringLiteral("org.example.Game")),
                                   QStringLiteral("test_speakers"), 1.0f);
        toHeadset.start({*music});
        toSpeakers.start({*game});
        DorvVoiceEngine engine(audio);
        if (engine.start(DorvVoicePresets::parameters(DorvVoicePreset::helium)) ||
            !waitFor([&] { return sinkOf(audio, *call) == DorvVoiceEngine::captureSinkName(); })) {
            state.SkipWithError("the voice effect did not start");
            return;
        }
        AudioQuitCleanup::add([&engine] { engine.abortHungStart(); });
        AudioQuitCleanup::add([&] {
            toHeadset.stop();
            toSpeakers.stop();
        });
        const auto start = Clock::now();
        AudioQuitCleanup::run(std::chrono::seconds(30));
        const bool back = waitFor([&] {
            return sinkOf(audio, *music) == QLatin1String("test_speakers") &&
                   sinkOf(audio, *call) == QLatin1String("test_headset") &&
                   sinkOf(audio, *game) == QLatin1String("test_headset") && ownOutputs(audio) == 0;
        });
        state.SetIterationTime(millisecondsSince(start) / 1000);
        if (!back) {
            state.SkipWithError("a stream did not come back");
            return;
        }
    }
}

// The one app's route to the headset on a router of its own, closed when this goes.
struct HeadsetRoute {
    explicit HeadsetRoute(AudioSystem &audio) : audio(audio) {}
    ~HeadsetRoute()
    {
        router->close();
        queue.drain();
        watchdogQueue.drain();
    }
    // Hands the router the route and waits until it reports it running.
    bool apply()
    {
        running->store(false);
        router->apply(specs, [running = running](std::set<QString> active, std::map<QString, QString>) {
            running->store(active.count(QStringLiteral("org.example.Music")) > 0);
        });
        return mainLoop.waitUntil([&] { return running->load(); }, std::chrono::minutes(1));
    }
    // Waits until the stream plays into the route's output.
    bool carries(quint32 stream)
    {
        return waitFor([&] { return sinkOf(audio, stream).startsWith(QLatin1String("com.jqv.dorv.output.")); });
    }

    AudioSystem &audio;
    OneAppFacts facts;
    SimulatedMainLoop mainLoop;
    ThreadSerialQueue queue{QStringLiteral("com.jqv.dorv.output.engineStart")};
    ThreadSerialQueue watchdogQueue{QStringLiteral("com.jqv.dorv.output.watchdog")};
    std::shared_ptr<DorvOutputRouter> router =
        std::make_shared<DorvOutputRouter>(audio, facts, mainLoop, queue, watchdogQueue);
    const DorvOutputSpecs specs{{QStringLiteral("org.example.Music"), {QStringLiteral("test_headset"), 1.0f}}};
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

// The app plays on the speakers and the route takes it; false (the benchmark skipped) if not.
bool startRoute(benchmark::State &state, BenchServer &server, Players &players, HeadsetRoute &route)
{
    if (players.play(server.file(QStringLiteral("long.wav")), QStringLiteral("test_speakers")) && route.apply())
        return true;
    state.SkipWithError("the route did not start");
    return false;
}

// Where the time after a server's return goes, summed over the iterations.
struct ReturnFigures {
    // From the return (the socket's first answer) until the connection is back.
    double connected = 0;
    // From the return until the server can play: both test outputs are there again.
    double playable = 0;
    // From `start` until the app's new stream is listed.
    double stream = 0;
    // From then until the route carries it.
    double route = 0;

    void report(benchmark::State &state) const
    {
        state.counters["connected_ms"] = benchmark::Counter(connected, benchmark::Counter::kAvgIterations);
        state.counters["stream_ms"] = benchmark::Counter(stream, benchmark::Counter::kAvgIterations);
        state.counters["route_ms"] = benchmark::Counter(route, benchmark::Counter::kAvgIterations);
    }
};

// From `start`, after the server's return at `returned`: the connection comes back, the app
// plays again as a player that reconnects does, and the route carries it. The iteration's time
// is set; false (the benchmark skipped) when the route never does.
bool routesAgain(benchmark::State &state, BenchServer &server, PulseAudioSystem &audio, HeadsetRoute &route,
                 Clock::time_point returned, Clock::time_point start, ReturnFigures &figures)
{
    Players players(audio);
    const bool back = route.mainLoop.waitUntil([&] { return audio.serverAvailable(); }, std::chrono::minutes(1));
    figures.connected += millisecondsSince(returned);
    const std::optional<quint32> again =
        back ? players.play(server.file(QStringLiteral("long.wav")), QStringLiteral("test_speakers")) : std::nullopt;
    const auto listed = Clock::now();
    figures.stream += std::chrono::duration<double, std::milli>(listed - start).count();
    const bool routed = again && route.apply() && route.carries(*again);
    figures.route += millisecondsSince(listed);
    state.SetIterationTime(millisecondsSince(start) / 1000);
    if (!routed)
        state.SkipWithError("the route did not come back");
    return routed;
}

// The server restarts under a running route: from its return until the connection is back
// ("connected_ms") and the app's new stream plays through the route again (the iteration).
// Goal: 3 s.
void BM_FeaturesBackAfterTheServerReturns(benchmark::State &state, const std::string &serverName)
{
    BenchServer *server = useServer(state, serverName);
    if (!server)
        return;
    ReturnFigures figures;
    for (auto _ : state) {
        PulseAudioSystem audio;
        HeadsetRoute route(audio);
        {
            Players players(audio);
            if (!startRoute(state, *server, players, route))
                return;
            state.PauseTiming();
            const bool restarted = server->restart();
            state.ResumeTiming();
            if (!restarted) {
                state.SkipWithError(("the server did not start again: " + server->problem()).c_str());
                return;
            }
        }
        const auto returned = Clock::now();
        if (!routesAgain(state, *server, audio, route, returned, returned, figures))
            return;
    }
    figures.report(state);
}

// When a check first holds, asked every `every` on a thread of its own from construction until it
// does (or two minutes pass). `makeCheck` runs on that thread and gives the check.
class FirstTime {
public:
    FirstTime(std::function<std::function<bool()>()> makeCheck, std::chrono::milliseconds every)
        : m_thread([this, makeCheck = std::move(makeCheck), every] {
              const std::function<bool()> check = makeCheck();
              const auto giveUp = Clock::now() + std::chrono::minutes(2);
              while (!m_stop && Clock::now() < giveUp) {
                  if (check()) {
                      m_at = Clock::now();
                      return;
                  }
                  std::this_thread::sleep_for(every);
              }
          })
    {
    }
    ~FirstTime()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits for the thread; none when the check never held.
    std::optional<Clock::time_point> time()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_at;
    }

private:
    std::atomic<bool> m_stop{false};
    std::optional<Clock::time_point> m_at;
    std::thread m_thread;
};

// When a local socket first takes a connection.
std::function<bool()> socketAnswers(const QByteArray &path)
{
    return [path] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return answered;
    };
}

// When the server can play again: both test outputs listed, on a connection of its own.
std::function<bool()> outputsListed()
{
    auto audio = std::make_shared<PulseAudioSystem>();
    return [audio] {
        int found = 0;
        for (const AudioOutputSink &sink : audio->outputSinks())
            found += sink.name == QLatin1String("test_speakers") || sink.name == QLatin1String("test_headset");
        return found == 2;
    };
}

// The server goes away for the argument's seconds under a running route and comes back: from
// the moment it can play again (its outputs are back) until the app's new stream plays through
// the route again (the iteration; goal: under 1 s, whatever the outage). Beside it, from the
// socket's first answer until the outputs are back ("playable_ms", the server's own start) and
// until the connection is back ("connected_ms"), and how the iteration splits between the
// player's return ("stream_ms") and the route's ("route_ms").
void BM_RoutesBackAfterAnOutage(benchmark::State &state, const std::string &serverName)
{
    BenchServer *server = useServer(state, serverName);
    if (!server)
        return;
    const auto outage = std::chrono::seconds(state.range(0));
    ReturnFigures figures;
    for (auto _ : state) {
        PulseAudioSystem audio;
        HeadsetRoute route(audio);
        {
            Players players(audio);
            if (!startRoute(state, *server, players, route))
                return;
            server->stop();
        }
        route.mainLoop.waitUntil([&] { return !audio.serverAvailable(); }, std::chrono::minutes(1));
        std::this_thread::sleep_for(outage);
        const QByteArray socket = QFile::encodeName(PulseAudioSystem::socketPath(server->address().toUtf8()));
        FirstTime answer([socket] { return socketAnswers(socket); }, std::chrono::milliseconds(1));
        FirstTime outputs(outputsListed, std::chrono::milliseconds(2));
        // The app comes back as soon as the server can play, whatever its start script does after.
        const std::unique_ptr<QProcess> starting = server->beginStart();
        const std::optional<Clock::time_point> playable = outputs.time();
        const std::optional<Clock::time_point> returned = answer.time();
        if (!returned || !playable) {
            server->finishStart(*starting);
            state.SkipWithError(("the server did not start again: " + server->problem()).c_str());
            return;
        }
        figures.playable += std::chrono::duration<double, std::milli>(*playable - *returned).count();
        const bool routed = routesAgain(state, *server, audio, route, *returned, *playable, figures);
        if (!server->finishStart(*starting) && routed) {
            state.SkipWithError(("the server's script failed: " + server->problem()).c_str());
            return;
        }
        if (!routed)
            return;
    }
    figures.report(state);
    state.counters["playable_ms"] = benchmark::Counter(figures.playable, benchmark::Counter::kAvgIterations);
}

// A route through 50 short sounds (100 ms) of its app: the long-running stream is never moved
// again ("long_stream_moves", goal 0); "short_routed" counts the short ones the sweep put on
// the route while they played.
void BM_RouteThroughFiftyShortSounds(benchmark::State &state, const std::string &serverName)
{
    BenchServer *server = useServer(state, serverName);
    if (!server)
        return;
    int longMoves = 0;
    int shortRouted = 0;
    for (auto _ : state) {
        PulseAudioSystem pulse;
        CountingAudio audio(pulse);
        OneAppFacts facts;
        SimulatedMainLoop mainLoop;
        ThreadSerialQueue queue{QStringLiteral("com.jqv.dorv.output.engineStart")};
        ThreadSerialQueue watchdogQueue{QStringLiteral("com.jqv.dorv.output.watchdog")};
        auto router = std::make_shared<DorvOutputRouter>(audio, facts, mainLoop, queue, watchdogQueue);
        const DorvOutputSpecs specs{{QStringLiteral("org.example.Music"), {QStringLiteral("test_headset"), 1.0f}}};
        auto running = std::make_shared<std::atomic<bool>>(false);
        Players players(audio);
        const auto song = players.play(server->file(QStringLiteral("long.wav")), QStringLiteral("test_speakers"));
        router->apply(specs, [running](std::set<QString> active, std::map<QString, QString>) {
            running->store(active.count(QStringLiteral("org.example.Music")) > 0);
        });
        if (!song || !mainLoop.waitUntil([&] { return running->load(); }, std::chrono::minutes(1))) {
            state.SkipWithError("the route did not start");
            return;
        }
        const int before = audio.movesOf(*song);
        for (int i = 0; i < 50; ++i) {
            const auto chime = players.play(server->file(QStringLiteral("short.wav")), QStringLiteral("test_speakers"));
            bool routed = false;
            while (players.last().state() != QProcess::NotRunning) {
                routed = routed ||
                         (chime && sinkOf(audio, *chime).startsWith(QLatin1String("com.jqv.dorv.output.")));
                players.last().waitForFinished(5);
            }
            shortRouted += routed ? 1 : 0;
            mainLoop.runPending();
        }
        longMoves += audio.movesOf(*song) - before;
        router->close();
        queue.drain();
        watchdogQueue.drain();
    }
    state.counters["long_stream_moves"] = benchmark::Counter(longMoves, benchmark::Counter::kAvgIterations);
    state.counters["short_routed"] = benchmark::Counter(shortRouted, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK_CAPTURE(BM_QuitPutsEverythingBack, pulseaudio, std::string("pulseaudio"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_QuitPutsEverythingBack, pipewire, std::string("pipewire"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FeaturesBackAfterTheServerReturns, pulseaudio, std::string("pulseaudio"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_FeaturesBackAfterTheServerReturns, pipewire, std::string("pipewire"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RoutesBackAfterAnOutage, pulseaudio, std::string("pulseaudio"))
    ->ArgName("outage_s")
    ->Arg(1)
    ->Arg(10)
    ->Arg(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RoutesBackAfterAnOutage, pipewire, std::string("pipewire"))
    ->ArgName("outage_s")
    ->Arg(1)
    ->Arg(10)
    ->Arg(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RouteThroughFiftyShortSounds, pulseaudio, std::string("pulseaudio"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RouteThroughFiftyShortSounds, pipewire, std::string("pipewire"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char **argv)
{
    // The players find the server as a user's programs do; the real one is never used.
    qunsetenv("PULSE_SERVER");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    servers().clear();
    return 0;
}

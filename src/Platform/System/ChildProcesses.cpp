/*
 * Launches programs that run beside the caller, and offers a scripted counterpart driven by a
 * simulated clock. In the QProcess half one worker thread owns the processes, and its signal
 * handlers write output and exit into a state that the child's handle reads under a mutex. The
 * simulated half has no thread: a child works out from the clock what is due whenever one of its
 * polling methods, or the service, advances it. Handles from the QProcess half must be destroyed
 * before the service that launched them, because their destructor waits for work done on its
 * thread.
 */
#include "Platform/System/ChildProcesses.h"

#include "Platform/Runtime/Clock.h"

#include <QProcess>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// The child is checked before the limit, so one that has already exited gives true even with a
// limit of zero. The limit is tested between sleeps and can be overrun by about one interval: with
// 25 ms and steps of 10 ms it gives up at 30 ms. The child is left running on false.
bool ChildProcess::waitForExit(Clock &clock, std::chrono::milliseconds limit, std::chrono::milliseconds interval)
{
    const qint64 start = clock.monotonicMs();
    while (isRunning()) {
        if (clock.monotonicMs() - start >= limit.count())
            return false;
        clock.sleepFor(interval);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// QProcess

namespace {

// Held jointly by the handle and the signal handlers. The worker thread writes it and other
// threads read it, so each access after launch takes the mutex.
struct QtChildState {
    std::mutex mutex;
    QList<QByteArray> pieces;
    std::function<void(const QByteArray &)> handler;
    bool running = true;
    int exitCode = -1;
    bool crashed = false;
};

// The handler is copied under the lock and called outside it, because the mutex is not recursive:
// a handler that calls isRunning or takeOutput would otherwise deadlock. The empty check covers
// the final read at exit, which may find nothing left.
void deliverPiece(QtChildState &state, const QByteArray &piece)
{
    if (piece.isEmpty())
        return;
    std::function<void(const QByteArray &)> handler;
    {
        std::lock_guard lock(state.mutex);
        if (!state.handler) {
            state.pieces.append(piece);
            return;
        }
        handler = state.handler;
    }
    handler(piece);
}

class QtChildProcess final : public ChildProcess {
public:
    // Runs on the worker thread during launch. The process id is stored because QProcess reports 0
    // once the process has ended, and because other threads may ask for it.
    QtChildProcess(QProcess *process, std::shared_ptr<QtChildState> state)
        : m_process(process), m_state(std::move(state)), m_pid(process->processId())
    {
    }

    // The QProcess has to be killed and deleted on its own thread. When the caller is already on
    // that thread the work runs directly, since a blocking queued call would wait for itself
    // forever. A child still running gets SIGKILL, so call terminate and waitForExit first if it
    // needs to shut down in order.
    ~QtChildProcess() override
    {
        QProcess *process = m_process;
        auto finish = [process] {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                // Waiting here can still emit the output and finished signals, so the output
                // handler may be called while the handle is being destroyed.
                process->waitForFinished(2000);
            }
            delete process;
        };
        if (QThread::currentThread() == process->thread())
            finish();
        else
            QMetaObject::invokeMethod(process, finish, Qt::BlockingQueuedConnection);
    }

    qint64 processId() const override { return m_pid; }

    QList<QByteArray> takeOutput() override
    {
        std::lock_guard lock(m_state->mutex);
        return std::exchange(m_state->pieces, {});
    }

    void setOutputHandler(std::function<void(const QByteArray &)> handler) override
    {
        QList<QByteArray> kept;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->handler = handler;
            kept = std::exchange(m_state->pieces, {});
        }
        if (handler) {
            for (const QByteArray &piece : kept)
                handler(piece);
        }
    }

    bool isRunning() const override
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->running;
    }

    int exitCode() const override
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->exitCode;
    }

    bool crashed() const override
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->crashed;
    }

    // Queued to the thread that owns the QProcess, so it returns before the signal has been sent.
    // With the process as the context object, the call is dropped if the process is deleted first.
    void terminate() override
    {
        QMetaObject::invokeMethod(
            m_process, [p = m_process] { p->terminate(); }, Qt::QueuedConnection);
    }

    void kill() override
    {
        QMetaObject::invokeMethod(
            m_process, [p = m_process] { p->kill(); }, Qt::QueuedConnection);
    }

private:
    QProcess *m_process;
    std::shared_ptr<QtChildState> m_state;
    qint64 m_pid;
};

} // namespace

// The context object exists to give invokeMethod a target on the worker thread, so it is moved
// there before the thread starts.
QtChildProcesses::QtChildProcesses() : m_thread(new QThread), m_context(new QObject)
{
    m_thread->setObjectName(QStringLiteral("com.dorv.childProcesses"));
    m_context->moveToThread(m_thread);
    m_thread->start();
}

QtChildProcesses::~QtChildProcesses()
{
    // The context is deleted while the event loop still runs. After quit() this blocking call
    // would have no loop to serve it and would not return.
    QMetaObject::invokeMethod(
        m_context, [c = m_context] { delete c; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

// The whole launch runs on the worker thread, which gives the QProcess its thread affinity. The
// caller blocks meanwhile, which is why the lambda may capture locals by reference. It must not be
// called from the worker thread, for example in an output handler, because the blocking call would
// then deadlock.
std::unique_ptr<ChildProcess> QtChildProcesses::launch(const ChildProcessRequest &request, QString *error)
{
    std::unique_ptr<ChildProcess> child;
    QString reason;
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            auto state = std::make_shared<QtChildState>();
            auto *process = new QProcess;
            process->setProgram(request.program);
            process->setArguments(request.arguments);
            if (!request.workingDirectory.isEmpty())
                process->setWorkingDirectory(request.workingDirectory);
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->setStandardInputFile(QProcess::nullDevice());
            const pid_t parent = ::getpid();
            // The death signal follows the thread that forks: this one lives as long as we do.
            process->setChildProcessModifier([parent] {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                // If the parent died between the fork and prctl, no death signal would come any
                // more. The parent id taken before the fork then no longer matches, and the child
                // quits instead of running on alone.
                if (::getppid() != parent)
                    ::_exit(127);
            });
            QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                             [process, state] { deliverPiece(*state, process->readAllStandardOutput()); });
            QObject::connect(process, &QProcess::finished, process,
                             [process, state](int code, QProcess::ExitStatus status) {
                                 // The remaining output is delivered before running turns false,
                                 // so whoever sees the child ended finds its last output already
                                 // handed over. The lock comes afterwards because deliverPiece
                                 // takes the same mutex.
                                 deliverPiece(*state, process->readAllStandardOutput());
                                 std::lock_guard lock(state->mutex);
                                 state->running = false;
                                 state->exitCode = code;
                                 state->crashed = status == QProcess::CrashExit;
                             });
            process->start();
            if (!process->waitForStarted(-1)) {
                reason = process->errorString();
                delete process;
                return;
            }
            child = std::make_unique<QtChildProcess>(process, state);
        },
        Qt::BlockingQueuedConnection);
    if (!child && error)
        *error = reason;
    return child;
}

// ---------------------------------------------------------------------------------------------
// Simulated

struct SimulatedChildProcesses::State {
    // Children share ownership of this state, so a child may outlive the service. The mutex is
    // recursive because advance() calls output handlers with it held, and those may call back into
    // the child or the service.
    SimulatedClock *clock;
    mutable std::recursive_mutex mutex;
    std::function<Script(const ChildProcessRequest &)> script;
    std::vector<Record> records;
    std::vector<Child *> children;
};

class SimulatedChildProcesses::Child final : public ChildProcess {
public:
    // Registers itself so that the service can advance it, and the destructor takes it off the
    // list again. The index stays valid because records are appended and not removed.
    Child(std::shared_ptr<State> state, size_t index, Script script)
        : m_state(std::move(state)), m_index(index), m_script(std::move(script)),
          m_launchedAt(m_state->clock->monotonicMs())
    {
        std::lock_guard lock(m_state->mutex);
        m_state->children.push_back(this);
    }

    ~Child() override
    {
        std::lock_guard lock(m_state->mutex);
        std::erase(m_state->children, this);
        m_state->records[m_index].running = false;
    }

    qint64 processId() const override { return qint64(10000 + m_index); }

    QList<QByteArray> takeOutput() override
    {
        std::lock_guard lock(m_state->mutex);
        advance();
        return std::exchange(m_pieces, {});
    }

    void setOutputHandler(std::function<void(const QByteArray &)> handler) override
    {
        std::lock_guard lock(m_state->mutex);
        m_handler = std::move(handler);
        advance();
    }

    bool isRunning() const override
    {
        std::lock_guard lock(m_state->mutex);
        // Asking is what moves a simulated child along: without advancing here, a polling loop
        // would not see the scripted exit.
        const_cast<Child *>(this)->advance();
        return !m_endedAt;
    }

    int exitCode() const override
    {
        std::lock_guard lock(m_state->mutex);
        return m_exitCode;
    }

    bool crashed() const override
    {
        std::lock_guard lock(m_state->mutex);
        return m_crashed;
    }

    void terminate() override
    {
        std::lock_guard lock(m_state->mutex);
        // What was due before the signal is settled first, so a child that had already exited
        // keeps its own exit code. The signal is counted even then.
        advance();
        m_state->records[m_index].terminateCount++;
        if (!m_endedAt && !m_script.ignoresTerminate)
            end(elapsed(), 0, true);
    }

    void kill() override
    {
        std::lock_guard lock(m_state->mutex);
        advance();
        m_state->records[m_index].killCount++;
        if (!m_endedAt)
            end(elapsed(), 0, true);
    }

    // Output and exit that are due by now.
    void advance()
    {
        // Pieces must be listed in time order, since the loop stops at the first one not yet due.
        // With pieces at 100 and 300 ms and an exit at 250 ms, a first call at 400 ms hands over
        // the first piece, stops at the second and records the end at 250, not 400.
        const qint64 now = elapsed();
        while (m_nextPiece < m_script.output.size()) {
            const auto &[at, piece] = m_script.output[m_nextPiece];
            if (at.count() > now || (m_endedAt && at.count() >= *m_endedAt))
                break;
            // A piece timed exactly at the scripted exit is not delivered.
            if (m_script.exit && at >= m_script.exit->first)
                break;
            // Moved on before the handler is called, so a handler that calls back into this child
            // does not receive the same piece again.
            ++m_nextPiece;
            if (m_handler)
                m_handler(piece);
            else
                m_pieces.append(piece);
        }
        if (!m_endedAt && m_script.exit && m_script.exit->first.count() <= now)
            end(m_script.exit->first.count(), m_script.exit->second, false);
    }

private:
    qint64 elapsed() const { return m_state->clock->monotonicMs() - m_launchedAt; }

    void end(qint64 at, int code, bool crashed)
    {
        m_endedAt = at;
        m_exitCode = code;
        m_crashed = crashed;
        m_state->records[m_index].running = false;
    }

    std::shared_ptr<State> m_state;
    size_t m_index;
    Script m_script;
    qint64 m_launchedAt;
    size_t m_nextPiece = 0;
    QList<QByteArray> m_pieces;
    std::function<void(const QByteArray &)> m_handler;
    // Milliseconds since launch; unset while the child runs.
    std::optional<qint64> m_endedAt;
    int m_exitCode = -1;
    bool m_crashed = false;
};

SimulatedChildProcesses::SimulatedChildProcesses(SimulatedClock *clock) : m_state(std::make_shared<State>())
{
    m_state->clock = clock;
}

SimulatedChildProcesses::~SimulatedChildProcesses() = default;

void SimulatedChildProcesses::setScript(std::function<Script(const ChildProcessRequest &)> script)
{
    std::lock_guard lock(m_state->mutex);
    m_state->script = std::move(script);
}

std::unique_ptr<ChildProcess> SimulatedChildProcesses::launch(const ChildProcessRequest &request, QString *error)
{
    std::function<Script(const ChildProcessRequest &)> scriptFor;
    {
        std::lock_guard lock(m_state->mutex);
        scriptFor = m_state->script;
    }
    Script script = scriptFor ? scriptFor(request) : Script{};
    // The lock is held from adding the record to registering the child, so the index passed on is
    // that of the new record. A failed launch leaves no record and is not counted by
    // launchCount().
    std::lock_guard lock(m_state->mutex);
    if (script.launchError) {
        if (error)
            *error = *script.launchError;
        return nullptr;
    }
    m_state->records.push_back(Record{request, 0, 0, true});
    return std::make_unique<Child>(m_state, m_state->records.size() - 1, std::move(script));
}

std::vector<SimulatedChildProcesses::Record> SimulatedChildProcesses::records() const
{
    std::lock_guard lock(m_state->mutex);
    // Brings the running flags up to the clock first, which means that output handlers can be
    // called from here. Such a handler must not launch or destroy a child, as that changes the
    // list being walked.
    for (Child *child : m_state->children)
        child->advance();
    return m_state->records;
}

int SimulatedChildProcesses::launchCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->records.size());
}

int SimulatedChildProcesses::runningCount() const
{
    int count = 0;
    // Goes through records() rather than the stored flags, so children whose exit is due by now
    // are not counted.
    for (const Record &record : records())
        count += record.running ? 1 : 0;
    return count;
}

void SimulatedChildProcesses::deliver()
{
    std::lock_guard lock(m_state->mutex);
    for (Child *child : m_state->children)
        child->advance();
}

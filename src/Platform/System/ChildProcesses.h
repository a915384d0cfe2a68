#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Clock;
class QObject;
class QThread;
class SimulatedClock;

// A program that runs on beside the caller: its standard output and standard error share one
// pipe, read as it comes; its standard input is the null device.
struct ChildProcessRequest {
    QString program;
    QStringList arguments;
    QString workingDirectory;
};

// A launched child. Any thread may call any operation.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    virtual qint64 processId() const = 0;
    // The pieces of output that arrived since the last call, each as it was read.
    virtual QList<QByteArray> takeOutput() = 0;
    // From now on each piece goes to the handler as it arrives (on a thread of the service's
    // own) instead of being kept for takeOutput; pieces already kept go to it first.
    virtual void setOutputHandler(std::function<void(const QByteArray &)> handler) = 0;
    virtual bool isRunning() const = 0;
    // Once it has exited: its exit code, or whether a signal ended it.
    virtual int exitCode() const = 0;
    virtual bool crashed() const = 0;
    // SIGTERM and SIGKILL.
    virtual void terminate() = 0;
    virtual void kill() = 0;

    // Polls until the child has exited or the limit has passed on the clock; true when it exited.
    bool waitForExit(Clock &clock, std::chrono::milliseconds limit,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(10));
};

class ChildProcesses {
public:
    virtual ~ChildProcesses() = default;
    // The running child, or null with the reason in `error`.
    virtual std::unique_ptr<ChildProcess> launch(const ChildProcessRequest &request, QString *error) = 0;
};

// QProcess on one thread of its own that lives as long as this object (keep it for the life of
// the program): each child is launched from that thread and gets SIGTERM when it ends, so a
// child never outlives a crashed program.
class QtChildProcesses final : public ChildProcesses {
public:
    QtChildProcesses();
    ~QtChildProcesses() override;

    std::unique_ptr<ChildProcess> launch(const ChildProcessRequest &request, QString *error) override;

private:
    QThread *m_thread;
    QObject *m_context;
};

// Children that follow a script on a simulated clock: output pieces and an exit at set times
// after launch, or a hang. Requests are recorded.
class SimulatedChildProcesses final : public ChildProcesses {
public:
    struct Script {
        // Piece by piece, each at its time after launch.
        std::vector<std::pair<std::chrono::milliseconds, QByteArray>> output;
        // Exits by itself at that time with that code; never when unset.
        std::optional<std::pair<std::chrono::milliseconds, int>> exit;
        // Takes no notice of SIGTERM (SIGKILL still ends it).
        bool ignoresTerminate = false;
        // Fails to launch with this reason.
        std::optional<QString> launchError;
    };

    // What every launched child saw and was sent.
    struct Record {
        ChildProcessRequest request;
        int terminateCount = 0;
        int killCount = 0;
        bool running = true;
    };

    explicit SimulatedChildProcesses(SimulatedClock *clock);
    ~SimulatedChildProcesses() override;

    // Called for each launch, with the request; the default is a child that runs silently.
    void setScript(std::function<Script(const ChildProcessRequest &)> script);
    std::unique_ptr<ChildProcess> launch(const ChildProcessRequest &request, QString *error) override;

    std::vector<Record> records() const;
    int launchCount() const;
    int runningCount() const;
    // Hands output that is due to the children's output handlers.
    void deliver();

private:
    class Child;
    struct State;
    std::shared_ptr<State> m_state;
};

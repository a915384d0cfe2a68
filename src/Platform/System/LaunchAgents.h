#pragma once

#include "Platform/System/ProcessRunner.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>

// One run of the launchctl tool.
struct LaunchctlRun {
    // False when the tool could not be started; `error` then says why.
    bool started = false;
    int exitStatus = -1;
    QString error;
};

// The user's launch agents: the Library folder whose LaunchAgents folder holds them, the
// launchctl tool that loads and unloads them, and the executable an agent starts.
class LaunchAgents {
public:
    virtual ~LaunchAgents() = default;

    // The user's Library folder; none when the system reports none.
    virtual std::optional<QString> userLibraryDirectory() const = 0;
    // The running application's executable.
    virtual QString applicationExecutablePath() const = 0;
    // Runs launchctl with the arguments, its output to the null device, and waits for it.
    virtual LaunchctlRun runLaunchctl(const QStringList &arguments) = 0;
    // The keep-alive agent of `label`, relative to the Library folder: "LaunchAgents/<label>.plist".
    virtual QString agentRelativePath(const QString &label) const;
    // The agent's file content: a property list whose job runs the application's executable,
    // restarted after an unsuccessful exit at most every 5 s. None when it cannot be written.
    virtual std::optional<QByteArray> keepAliveAgent(const QString &label) const;
};

// Launch agents in a given Library folder, with launchctl run through a process runner.
class ProcessLaunchAgents final : public LaunchAgents {
public:
    ProcessLaunchAgents(ProcessRunner &runner, std::optional<QString> libraryDirectory, QString executablePath,
                        QString launchctl = QStringLiteral("/bin/launchctl"));

    std::optional<QString> userLibraryDirectory() const override { return m_libraryDirectory; }
    QString applicationExecutablePath() const override { return m_executablePath; }
    LaunchctlRun runLaunchctl(const QStringList &arguments) override;

private:
    ProcessRunner &m_runner;
    std::optional<QString> m_libraryDirectory;
    QString m_executablePath;
    QString m_launchctl;
};

// A stand-in for launchd, reached as the launchctl program through the process runner. It
// reads an agent's property list for real at "load", keeps the loaded jobs (in a state file
// when given one, so they outlive the process as launchd's do) and decides, when a job's
// program ends, whether launchd would start it again. Other programs go to `others`, or
// fail to start when there is none. Thread-safe.
class SimulatedLaunchd final : public ProcessRunner {
public:
    struct Job {
        QString label;
        QString plistPath;
        QStringList programArguments;
        // KeepAlive's SuccessfulExit: restart after an exit that was (true) or was not (false) a success.
        std::optional<bool> keepAliveSuccessfulExit;
        bool keepAlive = false;
        bool runAtLoad = false;
        qint64 throttleInterval = 10;
    };

    explicit SimulatedLaunchd(QString launchctl = QStringLiteral("/bin/launchctl"), ProcessRunner *others = nullptr,
                              std::optional<QString> stateFile = std::nullopt);

    ProcessResult run(const ProcessRequest &request) override;

    // The program `executable` ended with `exitStatus`, or by a signal: the argument lists of
    // the loaded jobs' programs that launchd starts again (after their throttle interval).
    QList<QStringList> programExited(const QString &executable, int exitStatus, bool killedBySignal);

    QList<Job> loadedJobs() const;
    std::optional<Job> job(const QString &label) const;
    // Every launchctl argument list, in order.
    QList<QStringList> calls() const;
    // Every program started for a job, in order.
    QList<QStringList> launches() const;
    // launchctl cannot be started at all.
    void setUnavailable(bool unavailable);

private:
    ProcessResult load(const QString &path);
    ProcessResult unload(const QString &path);
    void readState();
    void writeState() const;

    mutable std::mutex m_mutex;
    QString m_launchctl;
    ProcessRunner *m_others;
    std::optional<QString> m_stateFile;
    std::map<QString, Job> m_jobs;
    QList<QStringList> m_calls;
    QList<QStringList> m_launches;
    bool m_unavailable = false;
};

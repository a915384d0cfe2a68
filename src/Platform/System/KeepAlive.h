#pragma once

#include "Platform/System/LaunchAgents.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

// Strict mode's keep-alive on Linux: a systemd user unit in the user's systemd folder takes the
// launch agent's place. It runs the watcher (`dorv --keep-alive`), which starts the program
// again when it ends while a strict session runs; systemd restarts a watcher that fails. Where
// no user manager runs, loading starts the watcher directly instead, unless one runs already.
class SystemdUserAgents final : public LaunchAgents {
public:
    struct Options {
        // ~/.config; none when there is no such folder.
        std::optional<QString> configDirectory;
        QString executablePath;
        // The user manager's runtime folder ($XDG_RUNTIME_DIR/systemd): it runs when its
        // private socket is there.
        QString managerRuntimeDirectory;
        QString systemctl = QStringLiteral("systemctl");
        // Starts a program detached from this one; false when it could not be started.
        std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
        // Whether a watcher of `executablePath` runs already.
        std::function<bool()> watcherRuns;
    };

    SystemdUserAgents(ProcessRunner &runner, Options options);
    // The folders and tools of this session.
    static Options standardOptions(const QString &executablePath);

    // The systemd folder: units go to its "user" folder.
    std::optional<QString> userLibraryDirectory() const override;
    QString applicationExecutablePath() const override { return m_options.executablePath; }
    QString agentRelativePath(const QString &label) const override;
    std::optional<QByteArray> keepAliveAgent(const QString &label) const override;
    // "load" enables and starts the unit (or starts the watcher); "unload" stops and disables it.
    LaunchctlRun runLaunchctl(const QStringList &arguments) override;

    bool userManagerRuns() const;
    // The unit's text for a watcher at `executablePath`; none for a path systemd cannot quote.
    static std::optional<QByteArray> unitText(const QString &executablePath);

private:
    LaunchctlRun systemctl(const QStringList &arguments);

    ProcessRunner &m_runner;
    Options m_options;
};

// The watcher behind `dorv --keep-alive`: it waits on the running program's pidfd and, when the
// program ends while `shouldRestart` holds, starts it again after the throttle interval. It ends
// when `isEnabled` turns false (strict mode switched off) or `stop` is called.
class KeepAliveWatcher {
public:
    struct Options {
        QString program;
        QStringList arguments;
        std::function<bool()> isEnabled;
        std::function<bool()> shouldRestart;
        // The running program's pid; by default the lowest of this user's processes whose
        // executable is `program`, other than this process and other watchers.
        std::function<std::optional<qint64>()> findRunning;
        std::chrono::milliseconds throttle{5000};
        // How often to look again while the program is not running and nothing is to be started.
        std::chrono::milliseconds idlePoll{2000};
        // Told of every program the watcher started.
        std::function<void(qint64 pid)> started;
    };

    explicit KeepAliveWatcher(Options options);
    ~KeepAliveWatcher();
    KeepAliveWatcher(const KeepAliveWatcher &) = delete;
    KeepAliveWatcher &operator=(const KeepAliveWatcher &) = delete;

    // Blocks until the watcher ends; the process's exit status.
    int run();
    // From any thread.
    void stop();

    static std::optional<qint64> findProgram(const QString &program);
    // A watcher of `program` other than this process.
    static std::optional<qint64> findWatcher(const QString &program);
    // Starts a program in a session of its own with no input and its output discarded: it must
    // outlive this process, and so must not share its output (the log capture's pipe dies with
    // it). False when it could not be started.
    static bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid = nullptr);

private:
    // False when stopped.
    bool waitForExit(qint64 pid);
    bool sleep(std::chrono::milliseconds duration);

    Options m_options;
    int m_stop = -1;
    std::atomic<bool> m_stopped = false;
};

/*
 * Keeps a program running through a systemd user unit and a watcher loop. SystemdUserAgents builds
 * the unit, which starts the program with --keep-alive, and turns launchctl-style load and unload
 * calls into systemctl --user commands. Where no user manager runs, load starts the watcher as a
 * detached process instead. KeepAliveWatcher finds the program through /proc, waits for it to exit
 * and starts it again when its options ask for that. An eventfd shared by its waits lets stop()
 * interrupt them.
 */
#include "Platform/System/KeepAlive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

// Unit

SystemdUserAgents::SystemdUserAgents(ProcessRunner &runner, Options options)
    : m_runner(runner), m_options(std::move(options))
{
    // Defaults are filled in where the caller gave no function of its own, so both steps can be
    // replaced.
    if (!m_options.startDetached) {
        m_options.startDetached = [](const QString &program, const QStringList &arguments) {
            return KeepAliveWatcher::startDetached(program, arguments);
        };
    }
    if (!m_options.watcherRuns) {
        m_options.watcherRuns = [program = m_options.executablePath] {
            return KeepAliveWatcher::findWatcher(program).has_value();
        };
    }
}

SystemdUserAgents::Options SystemdUserAgents::standardOptions(const QString &executablePath)
{
    Options options;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        options.configDirectory = config;
    options.executablePath = executablePath;
    // Left empty when the variable is unset, which userManagerRuns() takes as no manager, and so
    // load goes to the detached watcher.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        options.managerRuntimeDirectory = runtime + QStringLiteral("/systemd");
    return options;
}

std::optional<QString> SystemdUserAgents::userLibraryDirectory() const
{
    if (!m_options.configDirectory)
        return std::nullopt;
    return *m_options.configDirectory + QStringLiteral("/systemd");
}

QString SystemdUserAgents::agentRelativePath(const QString &label) const
{
    // Relative to userLibraryDirectory(): with the configuration in /home/u/.config and the label
    // "a", the unit is /home/u/.config/systemd/user/a.service.
    return QStringLiteral("user/") + label + QStringLiteral(".service");
}

std::optional<QByteArray> SystemdUserAgents::unitText(const QString &executablePath)
{
    // One double-quoted word; "%" starts a specifier and "$" a variable, so both are doubled.
    QString quoted;
    for (const QChar c : executablePath) {
        // A control character such as a newline would end the ExecStart line early, so the path is
        // refused.
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
        // A quote or backslash gets a backslash before it, so /opt/a"b%c is written as
        // /opt/a\"b%%c.
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%') || c == QLatin1Char('$'))
            quoted += c;
        quoted += c;
    }
    // An empty or relative path is refused too: the unit does not start in the caller's working
    // directory.
    if (!QFileInfo(executablePath).isAbsolute())
        return std::nullopt;
    // Restart=on-failure leaves a watcher that exits with 0 stopped, and 0 is what
    // KeepAliveWatcher::run() returns.
    return QByteArray("[Unit]\n"
                      "Description=Dorv strict mode keep-alive\n"
                      "\n"
                      "[Service]\n"
                      "ExecStart=\"") +
           quoted.toUtf8() +
           QByteArray("\" --keep-alive\n"
                      "Restart=on-failure\n"
                      "RestartSec=5\n"
                      "\n"
                      "[Install]\n"
                      "WantedBy=default.target\n");
}

std::optional<QByteArray> SystemdUserAgents::keepAliveAgent(const QString &) const
{
    return unitText(m_options.executablePath);
}

bool SystemdUserAgents::userManagerRuns() const
{
    // The user manager keeps its private socket under this name, so its presence shows a manager
    // without starting a process to ask.
    return !m_options.managerRuntimeDirectory.isEmpty() &&
           QFileInfo::exists(m_options.managerRuntimeDirectory + QStringLiteral("/private"));
}

LaunchctlRun SystemdUserAgents::systemctl(const QStringList &arguments)
{
    ProcessRequest request;
    request.program = m_options.systemctl;
    request.arguments = QStringList{QStringLiteral("--user")} + arguments;
    request.standardOutput = ProcessRequest::Output::Discard;
    request.standardError = ProcessRequest::Output::Discard;
    request.timeLimit = std::chrono::seconds(30);
    const ProcessResult result = m_runner.run(request);
    LaunchctlRun run;
    run.started = result.started;
    run.error = result.errorString;
    // A run that failed although its exit status reads 0 becomes -1, so a failure is not taken for
    // success. Other statuses pass through: 5 stays 5.
    run.exitStatus = result.succeeded() ? 0 : (result.exitStatus == 0 ? -1 : result.exitStatus);
    return run;
}

// Expects exactly a verb and a unit path. With a manager, "load" and /x/user/a.service become
// daemon-reload and then enable --now a.service, while "unload" becomes disable --now a.service.
LaunchctlRun SystemdUserAgents::runLaunchctl(const QStringList &arguments)
{
    LaunchctlRun failed;
    failed.started = true;
    if (arguments.size() != 2) {
        return failed;
    }
    const QString unit = QFileInfo(arguments.at(1)).fileName();
    const bool load = arguments.at(0) == QLatin1String("load");
    if (!load && arguments.at(0) != QLatin1String("unload"))
        return failed;
    if (!userManagerRuns()) {
        // Unload gives 0 with nothing done. Load gives 0 when a watcher is found or can be
        // started, otherwise 1; the search comes first so that a second watcher is not started
        // beside a running one.
        LaunchctlRun run;
        run.started = true;
        // Without a manager the watcher runs on its own and ends when strict mode goes off.
        run.exitStatus = !load || m_options.watcherRuns()
                                 || m_options.startDetached(m_options.executablePath, {QStringLiteral("--keep-alive")})
                             ? 0
                             : 1;
        return run;
    }
    if (load) {
        // The manager works from the unit files it has loaded, so it must reread them before it
        // can enable one that was just written or changed.
        const LaunchctlRun reload = systemctl({QStringLiteral("daemon-reload")});
        if (!reload.started || reload.exitStatus != 0)
            return reload;
        return systemctl({QStringLiteral("enable"), QStringLiteral("--now"), unit});
    }
    return systemctl({QStringLiteral("disable"), QStringLiteral("--now"), unit});
}

// Watcher

KeepAliveWatcher::KeepAliveWatcher(Options options)
    : m_options(std::move(options)), m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_options.findRunning) {
        const QString program = m_options.program;
        m_options.findRunning = [program] { return findProgram(program); };
    }
}

KeepAliveWatcher::~KeepAliveWatcher()
{
    if (m_stop >= 0)
        ::close(m_stop);
}

void KeepAliveWatcher::stop()
{
    // The flag is set before the write, so a thread woken by the eventfd already sees it. Nothing
    // reads the eventfd back, so it stays readable and later waits return at once: a stop is
    // final.
    m_stopped = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
}

namespace {

// The lowest pid of this user's processes, other than this one, running `program` with or
// without the watcher's argument.
std::optional<qint64> lowestProcessOf(const QString &program, bool watcher)
{
    // The exe links in /proc hold resolved paths, so a program given through a symbolic link must
    // be resolved before comparing. The result is empty when the file does not exist.
    const QString wanted = QFileInfo(program).canonicalFilePath();
    if (wanted.isEmpty())
        return std::nullopt;
    const uint uid = ::getuid();
    std::optional<qint64> lowest;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // Entries come sorted as text, "1000" before "200", so the first match need not be the
        // lowest. After a match at 1000, 200 is still examined and 3000 is skipped.
        if (!numeric || pid == ::getpid() || (lowest && pid > *lowest))
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        if (QFileInfo(dir).ownerId() != uid)
            continue;
        // A program whose file was replaced since it started (a package upgrade) reads as
        // "<path> (deleted)".
        const QString executable = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
        if (executable != wanted && executable != wanted + QStringLiteral(" (deleted)"))
            continue;
        // Arguments are separated by null bytes, so the split compares whole arguments. A process
        // that ended in the meantime cannot be read and is passed over.
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly) || cmdline.readAll().split('\0').contains("--keep-alive") != watcher)
            continue;
        lowest = pid;
    }
    return lowest;
}

} // namespace

std::optional<qint64> KeepAliveWatcher::findProgram(const QString &program)
{
    return lowestProcessOf(program, false);
}

std::optional<qint64> KeepAliveWatcher::findWatcher(const QString &program)
{
    return lowestProcessOf(program, true);
}

bool KeepAliveWatcher::startDetached(const QString &program, const QStringList &arguments, qint64 *pid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The null device on all three streams keeps the detached program from holding on to the
    // caller's terminal or pipes.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached(pid);
}

bool KeepAliveWatcher::sleep(std::chrono::milliseconds duration)
{
    // Polling the eventfd with a timeout, rather than sleeping, lets stop() cut the wait short.
    pollfd fd{m_stop, POLLIN, 0};
    ::poll(&fd, 1, int(duration.count()));
    return !m_stopped;
}

bool KeepAliveWatcher::waitForExit(qint64 pid)
{
    // A pidfd can be waited on for a process that is not our child, which waitpid cannot do. Once
    // open it stays with that process even if the number is used again.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (pidfd < 0)
        return !m_stopped; // already gone
    // There is no timeout, so the eventfd in the second slot is what lets stop() end the wait.
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {m_stop, POLLIN, 0}};
    while (!m_stopped) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            break;
    }
    ::close(pidfd);
    return !m_stopped;
}

// Each turn starts from the current state: wait for a running program, start one that should run,
// or idle. A false from either wait means stop() was called and ends the loop. isEnabled is asked
// at the top of a turn, so switching off takes effect once the current wait is over.
int KeepAliveWatcher::run()
{
    while (!m_stopped) {
        if (m_options.isEnabled && !m_options.isEnabled())
            return 0;
        if (const auto running = m_options.findRunning()) {
            if (!waitForExit(*running))
                break;
            continue;
        }
        if (m_options.shouldRestart && m_options.shouldRestart()) {
            // As launchd's throttle: never more than one start per interval.
            if (!sleep(m_options.throttle))
                break;
            // Both answers may have changed during the throttle: starting without asking again
            // could give a second copy or bring back a program that is no longer wanted.
            if (m_options.findRunning() || !m_options.shouldRestart())
                continue;
            qint64 pid = 0;
            // After a failed start the loop goes round again and passes the throttle before the
            // next try, so failures do not make it spin.
            if (startDetached(m_options.program, m_options.arguments, &pid) && pid > 0) {
                if (m_options.started)
                    m_options.started(pid);
                if (!waitForExit(pid))
                    break;
            }
            continue;
        }
        if (!sleep(m_options.idlePoll))
            break;
    }
    return 0;
}

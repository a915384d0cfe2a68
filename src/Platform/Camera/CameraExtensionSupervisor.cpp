/*
 * Runs one external program for as long as it is wanted, through systemctl or as a child process.
 * start() takes the owner file and picks the way; for a child, a repeating timer then calls
 * check(), which launches an ended child again until the restarts allowed within the window are
 * used up. stop() ends the timer, the program and the hold in that order, and the destructor goes
 * through it too. Both ways report through the same error text and onChange.
 */
#include "Platform/Camera/CameraExtensionSupervisor.h"

#include "Platform/Camera/CameraExtensionOwner.h"
#include "Platform/Runtime/Console.h"
#include "Platform/System/ChildProcesses.h"
#include "Platform/System/ProcessRunner.h"

#include <QFile>
#include <QFileInfo>

CameraExtensionSupervisor::CameraExtensionSupervisor(ChildProcesses &children, ProcessRunner *processes,
                                                     MainLoop &mainLoop, Options options)
    : m_children(children), m_processes(processes), m_mainLoop(mainLoop), m_options(std::move(options))
{
    // Without a process runner systemctl cannot be called. The empty unit name turns
    // usesSystemdUnit() off, so the calls that dereference m_processes are not reached.
    if (!m_processes)
        m_options.unit.clear();
}

CameraExtensionSupervisor::~CameraExtensionSupervisor()
{
    // Cleared before stop(), which would otherwise call back into an owner that may itself be
    // going away.
    onChange = nullptr;
    stop();
}

QString CameraExtensionSupervisor::systemdUnitIfAvailable(const QString &runtimeDirectory, const QString &unitFile)
{
    if (runtimeDirectory.isEmpty() || !QFileInfo::exists(runtimeDirectory + QStringLiteral("/systemd/private"))
        || !QFileInfo(unitFile).isFile())
        return {};
    // systemctl is given the unit by name, so "/a/b/x.service" becomes "x.service".
    return QFileInfo(unitFile).fileName();
}

bool CameraExtensionSupervisor::stopLeftover(ProcessRunner *processes, const Options &options)
{
    if (options.ownerFile.isEmpty()
        || CameraExtensionOwner::stateOf(options.ownerFile) != CameraExtensionOwner::State::Left)
        return false;
    consoleLog(QStringLiteral("🎥 [DorvCamera] Stopping the camera extension that an earlier run left behind"));
    if (processes && !options.unit.isEmpty())
        runSystemctl(*processes, options, QStringLiteral("stop"));
    // The file goes even when systemctl failed or was not called; true means that a leftover was
    // found, not that the unit stopped.
    QFile::remove(options.ownerFile);
    return true;
}

bool CameraExtensionSupervisor::isRunning() const
{
    // For the unit this is the outcome of the last start command, not a question to systemd.
    if (usesSystemdUnit())
        return m_unitStarted;
    return m_child && m_child->isRunning();
}

void CameraExtensionSupervisor::start()
{
    // This also holds after the restarts were given up, since m_wanted stays set then: a new
    // attempt needs stop() first.
    if (m_wanted)
        return;
    m_wanted = true;
    m_restartTimes.clear();
    m_restarts = 0;
    setError(QString());
    // Taken before either way of starting, so the extension begins with the hold in place.
    if (!m_options.ownerFile.isEmpty())
        m_owner = std::make_unique<CameraExtensionOwner::Hold>(m_options.ownerFile);
    if (usesSystemdUnit()) {
        m_unitStarted = runSystemctl(QStringLiteral("start"));
        if (!m_unitStarted)
            setError(QStringLiteral("The virtual camera's service %1 did not start").arg(m_options.unit));
        if (onChange)
            onChange();
        return;
    }
    // A first launch that fails is not repeated: no timer is made, and the error from launch()
    // stays.
    if (launch())
        m_check = m_mainLoop.repeating(m_options.checkInterval, [this] { check(); });
    if (onChange)
        onChange();
}

void CameraExtensionSupervisor::stop()
{
    if (!m_wanted)
        return;
    m_wanted = false;
    // The timer goes first so that the child ended below is not taken for one that stopped
    // unasked.
    m_check.reset();
    if (usesSystemdUnit()) {
        if (m_unitStarted)
            runSystemctl(QStringLiteral("stop"));
        m_unitStarted = false;
    }
    if (m_child) {
        m_child->terminate();
        m_child.reset();
    }
    m_owner.reset();
    setError(QString());
    if (onChange)
        onChange();
}

bool CameraExtensionSupervisor::launch()
{
    ChildProcessRequest request;
    request.program = m_options.program;
    request.arguments = m_options.arguments;
    QString error;
    m_child = m_children.launch(request, &error);
    if (!m_child) {
        consoleLog(QStringLiteral("❌ [DorvCamera] The camera extension did not start: ") + error);
        setError(QStringLiteral("The virtual camera's program did not start: ") + error);
        return false;
    }
    consoleLog(QStringLiteral("🎥 [DorvCamera] Camera extension started (pid %1)").arg(m_child->processId()));
    return true;
}

void CameraExtensionSupervisor::check()
{
    if (!m_wanted || !m_child || m_child->isRunning())
        return;
    // Read before the reset, which gives up the child and its exit details.
    const bool crashed = m_child->crashed();
    const int code = m_child->exitCode();
    m_child.reset();
    consoleLog(QStringLiteral("⚠️ [DorvCamera] Camera extension ended (%1)")
                   .arg(crashed ? QStringLiteral("crashed") : QStringLiteral("exit %1").arg(code)));
    const qint64 now = m_mainLoop.elapsedMs();
    // Times are stored oldest first, so expired ones are all at the front. With 5 restarts per
    // 60000 ms, ends at 0, 1, 2, 3 and 4 s are each restarted, and a sixth at 5 s finds five
    // entries and gives up. Had it come at 61 s, the entries of 0 and 1 s would be dropped,
    // leaving three, and the child would be restarted.
    while (!m_restartTimes.empty() && now - m_restartTimes.front() >= m_options.restartWindow.count())
        m_restartTimes.pop_front();
    // The messages below say maxRestarts + 1 because the end being handled now counts as well.
    if (int(m_restartTimes.size()) >= m_options.maxRestarts) {
        m_check.reset();
        consoleLog(QStringLiteral("❌ [DorvCamera] Camera extension ended %1 times within a minute: not restarted")
                       .arg(m_options.maxRestarts + 1));
        setError(QStringLiteral("The virtual camera's program stopped %1 times within a minute")
                     .arg(m_options.maxRestarts + 1));
        if (onChange)
            onChange();
        return;
    }
    // Noted before the launch, so a failed attempt counts too. Unlike this list, m_restarts is not
    // trimmed by the window and returns to zero only in start().
    m_restartTimes.push_back(now);
    ++m_restarts;
    if (!launch())
        m_check.reset();
    if (onChange)
        onChange();
}

bool CameraExtensionSupervisor::runSystemctl(const QString &verb)
{
    return runSystemctl(*m_processes, m_options, verb);
}

bool CameraExtensionSupervisor::runSystemctl(ProcessRunner &processes, const Options &options, const QString &verb)
{
    ProcessRequest request;
    request.program = options.systemctl;
    request.arguments = {QStringLiteral("--user"), verb, options.unit};
    // systemctl writes its complaints to standard error; merged, they appear in the output logged
    // below.
    request.mergeChannels = true;
    // The caller waits for the result, so this also limits how long start() and stop() can be held
    // up by systemctl.
    request.timeLimit = std::chrono::seconds(20);
    const ProcessResult result = processes.run(request);
    if (!result.succeeded())
        consoleLog(QStringLiteral("❌ [DorvCamera] systemctl --user %1 %2 failed: %3")
                       .arg(verb, options.unit, QString::fromUtf8(result.standardOutput).trimmed()));
    return result.succeeded();
}

void CameraExtensionSupervisor::setError(const QString &error)
{
    m_error = error;
}

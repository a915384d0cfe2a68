/*
 * Builds the property list that has launchd restart the application, runs launchctl, and imitates
 * launchd behind the same process runner interface. ProcessLaunchAgents turns a launchctl run into
 * a start flag and a status. SimulatedLaunchd answers such a run itself: it parses the named file
 * at load and keeps the job under its label until unload, and programExited applies the job's
 * restart rule. One mutex guards jobs and records; load, unload and writeState expect it held,
 * while the constructor reads saved state before the object is shared.
 */
#include "Platform/System/LaunchAgents.h"

#include "Platform/System/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString LaunchAgents::agentRelativePath(const QString &label) const
{
    return QStringLiteral("LaunchAgents/") + label + QStringLiteral(".plist");
}

// SuccessfulExit false brings the program back after status 1 or a signal but leaves it ended
// after status 0. RunAtLoad false keeps loading from starting a second copy beside the running
// program.
std::optional<QByteArray> LaunchAgents::keepAliveAgent(const QString &label) const
{
    // The executable itself, not a launcher that exits at once: launchd can only restart a
    // job whose process it watches.
    const QVariantMap agent{
        {QStringLiteral("Label"), label},
        {QStringLiteral("ProgramArguments"), QVariantList{applicationExecutablePath()}},
        {QStringLiteral("KeepAlive"), QVariantMap{{QStringLiteral("SuccessfulExit"), false}}},
        {QStringLiteral("RunAtLoad"), false},
        {QStringLiteral("ThrottleInterval"), qint64(5)},
    };
    return PropertyList::serialize(agent);
}

ProcessLaunchAgents::ProcessLaunchAgents(ProcessRunner &runner, std::optional<QString> libraryDirectory,
                                         QString executablePath, QString launchctl)
    : m_runner(runner), m_libraryDirectory(std::move(libraryDirectory)), m_executablePath(std::move(executablePath)),
      m_launchctl(std::move(launchctl))
{
}

LaunchctlRun ProcessLaunchAgents::runLaunchctl(const QStringList &arguments)
{
    ProcessRequest request;
    request.program = m_launchctl;
    request.arguments = arguments;
    request.standardOutput = ProcessRequest::Output::Discard;
    request.standardError = ProcessRequest::Output::Discard;
    // The caller blocks here; without a limit QtProcessRunner would wait for a stuck tool without
    // end.
    request.timeLimit = std::chrono::seconds(30);
    const ProcessResult result = m_runner.run(request);

    LaunchctlRun run;
    run.started = result.started;
    run.error = result.errorString;
    // Only a success gives 0: a run that failed in spite of status 0 becomes -1, while a failure
    // status such as 5 passes through unchanged.
    run.exitStatus = result.succeeded() ? 0 : (result.exitStatus == 0 ? -1 : result.exitStatus);
    return run;
}

namespace {

ProcessResult ended(int status, const QString &message = {})
{
    ProcessResult result;
    result.started = true;
    result.exitStatus = status;
    if (!message.isEmpty())
        result.standardError = message.toUtf8() + '\n';
    return result;
}

// Lays a job out flat, with SuccessfulExit beside KeepAlive rather than inside it as in an agent's
// file; readState expects this layout. The arguments become a variant list because stringList
// accepts no other type.
QVariantMap jobToPlist(const SimulatedLaunchd::Job &job)
{
    QVariantMap map{{QStringLiteral("Label"), job.label},
                    {QStringLiteral("Path"), job.plistPath},
                    {QStringLiteral("ProgramArguments"), QVariant(job.programArguments).toList()},
                    {QStringLiteral("KeepAlive"), job.keepAlive},
                    {QStringLiteral("RunAtLoad"), job.runAtLoad},
                    {QStringLiteral("ThrottleInterval"), job.throttleInterval}};
    // Left out when unset, so readState can tell no rule from a rule of false.
    if (job.keepAliveSuccessfulExit)
        map.insert(QStringLiteral("SuccessfulExit"), *job.keepAliveSuccessfulExit);
    return map;
}

// One item that is not a string rejects the whole list, where toString alone would turn a number
// into text.
std::optional<QStringList> stringList(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList list;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

} // namespace

SimulatedLaunchd::SimulatedLaunchd(QString launchctl, ProcessRunner *others, std::optional<QString> stateFile)
    : m_launchctl(std::move(launchctl)), m_others(others), m_stateFile(std::move(stateFile))
{
    readState();
}

ProcessResult SimulatedLaunchd::run(const ProcessRequest &request)
{
    // Other programs run before the lock is taken, so a long one does not hold up launchctl calls
    // or the getters.
    if (request.program != m_launchctl) {
        if (m_others)
            return m_others->run(request);
        ProcessResult result;
        result.errorString = QStringLiteral("No such file or directory: ") + request.program;
        return result;
    }

    std::lock_guard lock(m_mutex);
    if (m_unavailable) {
        ProcessResult result;
        result.errorString = QStringLiteral("The file “launchctl” doesn’t exist.");
        return result;
    }
    m_calls.append(request.arguments);
    const QStringList &args = request.arguments;
    // Takes exactly one path: a further option or path falls through to status 64.
    if (args.size() == 2 && args[0] == QStringLiteral("load"))
        return load(args[1]);
    if (args.size() == 2 && args[0] == QStringLiteral("unload"))
        return unload(args[1]);
    return ended(64, QStringLiteral("Unrecognized subcommand: ") + args.value(0));
}

ProcessResult SimulatedLaunchd::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ended(2, path + QStringLiteral(": No such file or directory"));
    QString error;
    const auto root = PropertyList::parse(file.readAll(), &error);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return ended(5, QStringLiteral("Load failed: 5: Input/output error"));
    const QVariantMap plist = root->toMap();

    Job job;
    // Stored absolute, because unload finds the job by this path and may be given a relative one.
    job.plistPath = QFileInfo(path).absoluteFilePath();
    job.label = plist.value(QStringLiteral("Label")).toString();
    const auto arguments = stringList(plist.value(QStringLiteral("ProgramArguments")));
    // The label's type is checked too, as toString would let a number 42 pass as "42".
    if (job.label.isEmpty() || plist.value(QStringLiteral("Label")).typeId() != QMetaType::QString || !arguments ||
        arguments->isEmpty())
        return ended(5, QStringLiteral("Load failed: 5: Input/output error"));
    job.programArguments = *arguments;

    const QVariant keepAlive = plist.value(QStringLiteral("KeepAlive"));
    // A KeepAlive of true restarts after any exit, a dictionary only by its SuccessfulExit rule;
    // anything else leaves the job without restarts.
    if (keepAlive.typeId() == QMetaType::Bool) {
        job.keepAlive = keepAlive.toBool();
    } else if (keepAlive.typeId() == QMetaType::QVariantMap) {
        const QVariant successfulExit = keepAlive.toMap().value(QStringLiteral("SuccessfulExit"));
        if (successfulExit.typeId() == QMetaType::Bool)
            job.keepAliveSuccessfulExit = successfulExit.toBool();
    }
    job.runAtLoad = plist.value(QStringLiteral("RunAtLoad")).toBool();
    if (plist.value(QStringLiteral("ThrottleInterval")).typeId() == QMetaType::LongLong)
        job.throttleInterval = plist.value(QStringLiteral("ThrottleInterval")).toLongLong();

    // Loading a label again replaces its job, path included, so unload then needs the newer path.
    m_jobs[job.label] = job;
    if (job.runAtLoad)
        m_launches.append(job.programArguments);
    writeState();
    return ended(0);
}

ProcessResult SimulatedLaunchd::unload(const QString &path)
{
    // The file is not opened, so a job can be unloaded after its property list is deleted.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if (it->second.plistPath == absolute) {
            m_jobs.erase(it);
            writeState();
            return ended(0);
        }
    }
    return ended(113, QStringLiteral("Could not find specified service"));
}

QList<QStringList> SimulatedLaunchd::programExited(const QString &executable, int exitStatus, bool killedBySignal)
{
    std::lock_guard lock(m_mutex);
    // A signal counts as failure even with status 0.
    const bool success = !killedBySignal && exitStatus == 0;
    QList<QStringList> restarted;
    for (const auto &[label, job] : m_jobs) {
        // value(0) tolerates an empty argument list, which readState can produce.
        if (job.programArguments.value(0) != executable)
            continue;
        // With SuccessfulExit false, status 1 gives false == false and restarts; status 0 gives
        // true == false and does not. The keepAlive flag counts only when there is no such rule.
        const bool restart = job.keepAliveSuccessfulExit ? (success == *job.keepAliveSuccessfulExit) : job.keepAlive;
        if (restart)
            restarted.append(job.programArguments);
    }
    m_launches.append(restarted);
    return restarted;
}

QList<SimulatedLaunchd::Job> SimulatedLaunchd::loadedJobs() const
{
    std::lock_guard lock(m_mutex);
    QList<Job> jobs;
    for (const auto &[label, job] : m_jobs)
        jobs.append(job);
    return jobs;
}

std::optional<SimulatedLaunchd::Job> SimulatedLaunchd::job(const QString &label) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_jobs.find(label);
    if (it == m_jobs.end())
        return std::nullopt;
    return it->second;
}

QList<QStringList> SimulatedLaunchd::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

QList<QStringList> SimulatedLaunchd::launches() const
{
    std::lock_guard lock(m_mutex);
    return m_launches;
}

void SimulatedLaunchd::setUnavailable(bool unavailable)
{
    std::lock_guard lock(m_mutex);
    m_unavailable = unavailable;
}

void SimulatedLaunchd::readState()
{
    if (!m_stateFile)
        return;
    QFile file(*m_stateFile);
    // No file yet, or an unreadable one, means starting with no jobs.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto root = PropertyList::parse(file.readAll());
    if (!root)
        return;
    for (const QVariant &entry : root->toList()) {
        const QVariantMap map = entry.toMap();
        Job job;
        job.label = map.value(QStringLiteral("Label")).toString();
        job.plistPath = map.value(QStringLiteral("Path")).toString();
        job.programArguments = stringList(map.value(QStringLiteral("ProgramArguments"))).value_or(QStringList());
        job.keepAlive = map.value(QStringLiteral("KeepAlive")).toBool();
        if (map.contains(QStringLiteral("SuccessfulExit")))
            job.keepAliveSuccessfulExit = map.value(QStringLiteral("SuccessfulExit")).toBool();
        job.runAtLoad = map.value(QStringLiteral("RunAtLoad")).toBool();
        job.throttleInterval = map.value(QStringLiteral("ThrottleInterval")).toLongLong();
        // The label is the map's key, so an entry without one is dropped.
        if (!job.label.isEmpty())
            m_jobs[job.label] = job;
    }
}

void SimulatedLaunchd::writeState() const
{
    if (!m_stateFile)
        return;
    QVariantList list;
    for (const auto &[label, job] : m_jobs)
        list.append(jobToPlist(job));
    QDir().mkpath(QFileInfo(*m_stateFile).absolutePath());
    // QSaveFile replaces the old state only at commit, so an interrupted write leaves the previous
    // file whole.
    QSaveFile file(*m_stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(PropertyList::serialize(list));
        file.commit();
    }
}

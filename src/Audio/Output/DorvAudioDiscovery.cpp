/*
 * Turns the sound server's playback streams into records of the app that owns each one, then picks
 * those that a routing target covers. describeAudioProcesses asks a DorvProcessFacts for the
 * responsible process, its app id and, for Chrome, its profile folder; processesForTarget filters
 * the records that result. The facts come either from /proc and the app identity lookup or from a
 * scripted list. The only state shared between calls is a flag that keeps one warning from
 * repeating.
 */
#include "Audio/Output/DorvAudioDiscovery.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Desktop/ApplicationIdentity.h"
#include "Platform/Runtime/Console.h"

#include <QDir>
#include <mutex>

QStringList processArguments(const QByteArray &commandLine)
{
    QStringList arguments;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = commandLine.indexOf('\0', start);
        // With "a\0b\0c" the loop yields "a" and "b" and stops at the unclosed "c". Two NULs in a
        // row yield an empty argument, so positions are kept.
        if (end < 0)
            break;
        arguments << QString::fromUtf8(commandLine.mid(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::optional<QString> chromeUserDataDir(const QStringList &arguments, const QString &homePath)
{
    static const QString prefix = QStringLiteral("--user-data-dir=");
    for (const QString &argument : arguments) {
        if (!argument.startsWith(prefix))
            continue;
        QString value = argument.mid(prefix.size());
        // The first matching argument decides even when it is empty; later ones are not tried.
        if (value.isEmpty())
            return std::nullopt;
        // With home "/home/user", "~/work/" becomes "/home/user/work" and the relative "work"
        // gives the same. "~other/x" is not expanded and is taken as a folder below home.
        if (value == QLatin1String("~"))
            value = homePath;
        else if (value.startsWith(QLatin1String("~/")))
            value = homePath + value.mid(1);
        return QDir::cleanPath(QDir(homePath).absoluteFilePath(value));
    }
    return std::nullopt;
}

std::optional<QString> chromeUserDataDir(const DorvProcessFacts &facts, qint64 pid)
{
    return chromeUserDataDir(processArguments(facts.commandLine(pid)), facts.homePath());
}

namespace {
std::once_flag missingResponsibilityOnce;
}

std::vector<DorvAudioProcess> listAudioProcesses(AudioStreamRouting &routing, const DorvProcessFacts &facts)
{
    return describeAudioProcesses(routing.processStreams(), facts);
}

std::vector<DorvAudioProcess> describeAudioProcesses(const std::vector<AudioProcessStream> &streams,
                                                     const DorvProcessFacts &facts)
{
    const std::function<qint64(qint64)> responsible = facts.responsibility();
    // Without the function the listing still succeeds: each stream then keeps its own binary as
    // owner. The warning is printed once per program run, since this may be called again and
    // again.
    if (!responsible) {
        std::call_once(missingResponsibilityOnce, [] {
            consoleLog(QStringLiteral("[DorvOutput] responsibility_get_pid_responsible_for_pid unavailable — Safari "
                                      "and per-profile Chrome routing will be inactive"));
        });
    }
    std::vector<DorvAudioProcess> processes;
    for (const AudioProcessStream &stream : streams) {
        if (stream.processBinary.isEmpty())
            continue;
        DorvAudioProcess process;
        process.objectID = stream.index;
        process.pid = stream.processId > 0 ? stream.processId : -1;
        process.bundleID = stream.processBinary;
        process.ownerBundleID = process.bundleID;
        if (process.pid > 0 && responsible) {
            const qint64 owner = responsible(process.pid);
            // A helper process plays the sound, but its responsible process carries the app id and
            // the profile argument. If helper 210 answers 200, both are read from 200; an answer
            // of -1 falls back to 210.
            const qint64 which = owner > 0 ? owner : process.pid;
            if (const std::optional<QString> id = facts.applicationID(which)) {
                process.ownerBundleID = *id;
                if (*id == dorvChromeBundleID)
                    process.chromeUserDataDir = chromeUserDataDir(facts, which);
            }
        }
        processes.push_back(process);
    }
    return processes;
}

namespace {
// A Chrome instance matches by owner and profile folder, and a process without a known folder
// never matches. Other targets match by owner, by own name or by a dotted child of it: "org.app"
// takes "org.app.helper" but not "org.apple".
bool belongsTo(const DorvOutputTarget &target, const DorvAudioProcess &process)
{
    if (target.kind == DorvOutputTarget::Kind::chromeInstance)
        return process.ownerBundleID == dorvChromeBundleID && process.chromeUserDataDir == target.value;
    return process.ownerBundleID == target.value || process.bundleID == target.value ||
           process.bundleID.startsWith(target.value + QLatin1Char('.'));
}
} // namespace

std::vector<quint32> processesForTarget(const DorvOutputTarget &target, const std::vector<DorvAudioProcess> &processes,
                                        const std::vector<DorvOutputTarget> &others)
{
    std::vector<quint32> ids;
    for (const DorvAudioProcess &process : processes) {
        if (!belongsTo(target, process))
            continue;
        // A stream claimed by another target is left to that one. With Chrome as the target and
        // one profile among `others`, that profile's streams are skipped here. `others` must not
        // contain the target itself, or nothing would be left.
        if (std::any_of(others.begin(), others.end(),
                        [&](const DorvOutputTarget &other) { return belongsTo(other, process); }))
            continue;
        ids.push_back(process.objectID);
    }
    return ids;
}

// The identity is built from procRoot before procRoot is moved away. This relies on m_identity
// being declared before m_procRoot, as members are initialised in declaration order.
LinuxProcessFacts::LinuxProcessFacts(std::shared_ptr<const ApplicationIdentity> identity, QString procRoot)
    : m_identity(identity ? std::move(identity) : std::make_shared<ApplicationIdentity>(procRoot)),
      m_procRoot(std::move(procRoot))
{
}

QByteArray LinuxProcessFacts::commandLine(qint64 pid) const
{
    return ApplicationIdentity::commandLine(m_procRoot, pid);
}

std::function<qint64(qint64)> LinuxProcessFacts::responsibility() const
{
    // The function holds its own copies of the identity pointer and the root, so it may outlive
    // this object.
    return [identity = m_identity, procRoot = m_procRoot](qint64 pid) -> qint64 {
        const std::optional<QString> id = identity->desktopId(pid);
        if (!id)
            return -1;
        // Up the ancestors while they still count as the same app: the browser's own process.
        qint64 current = pid;
        // With a parent chain 30, 20, 10 where 30 and 20 share an id and 10 has another, the
        // answer is 20. The walk also ends before pid 1 and after 64 steps, so a loop of parents
        // cannot hold it forever.
        for (int depth = 0; depth < 64; ++depth) {
            const std::optional<ApplicationIdentity::Process> process =
                ApplicationIdentity::readProcess(procRoot, current);
            if (!process || process->parent <= 1 || identity->desktopId(process->parent) != id)
                break;
            current = process->parent;
        }
        return current;
    };
}

std::optional<QString> LinuxProcessFacts::applicationID(qint64 pid) const
{
    const std::optional<QString> id = m_identity->desktopId(pid);
    if (!id)
        return std::nullopt;
    return dorvOutputApplicationAlias(*id);
}

QString LinuxProcessFacts::homePath() const
{
    return QDir::homePath();
}

const SimulatedProcessFacts::Process *SimulatedProcessFacts::find(qint64 pid) const
{
    for (const Process &process : m_processes) {
        if (process.pid == pid)
            return &process;
    }
    return nullptr;
}

QByteArray SimulatedProcessFacts::commandLine(qint64 pid) const
{
    const Process *process = find(pid);
    return process ? process->commandLine : QByteArray();
}

std::function<qint64(qint64)> SimulatedProcessFacts::responsibility() const
{
    if (!m_responsibility)
        return nullptr;
    // Unlike the /proc version this captures `this`, so the function must not be used after the
    // object is gone.
    return [this](qint64 pid) -> qint64 {
        const Process *process = find(pid);
        if (!process)
            return -1;
        return process->responsible.value_or(pid);
    };
}

std::optional<QString> SimulatedProcessFacts::applicationID(qint64 pid) const
{
    const Process *process = find(pid);
    if (!process || !process->applicationID)
        return std::nullopt;
    // The alias is applied here as in LinuxProcessFacts, so that scripted ids compare with targets
    // in the same form.
    return dorvOutputApplicationAlias(*process->applicationID);
}

/*
 * Turns an administrator script's source into shell text through ScriptQuoting and runs it, either
 * behind a simulated prompt with a preset answer or as root through pkexec. A source that yields
 * no shell text comes back with compiled false before a process is started. Otherwise the process
 * result is folded into one outcome, in which an unset errorDescription means success. The
 * simulated runner's mutex guards the answer, the recorded sources and the prompt count, and is
 * not held while the shell runs.
 */
#include "Platform/System/AdministratorScriptRunner.h"

#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptQuoting.h"

SimulatedAdministratorScriptRunner::SimulatedAdministratorScriptRunner(ProcessRunner *processes, QString shell)
    : m_processes(processes), m_shell(std::move(shell))
{
}

AdministratorScriptOutcome SimulatedAdministratorScriptRunner::run(const QString &source)
{
    // The answer is copied in the same locked step that records the source, so a setAnswer call
    // during the run affects the next run, not this one.
    Answer answer;
    {
        std::lock_guard lock(m_mutex);
        m_sources.push_back(source);
        answer = m_answer;
    }
    AdministratorScriptOutcome outcome;
    QString shellText;
    if (!ScriptQuoting::shellTextOfAdministratorScript(source, &shellText)) {
        outcome.compiled = false;
        return outcome;
    }
    {
        // Counted after the source has proved usable: a source that does not compile shows up in
        // sources() but not in promptCount().
        std::lock_guard lock(m_mutex);
        ++m_prompts;
    }
    switch (answer) {
    case Answer::Decline:
        outcome.errorDescription = QStringLiteral("User canceled.");
        return outcome;
    case Answer::Fail:
        outcome.errorDescription = QStringLiteral("The administrator script could not be run.");
        return outcome;
    case Answer::Accept:
        break;
    }
    // Without a process runner an accepted script reports success and nothing is executed.
    if (!m_processes)
        return outcome;

    ProcessRequest request;
    request.program = m_shell;
    request.arguments = {QStringLiteral("-c"), shellText};
    request.mergeChannels = true;
    request.timeLimit = std::chrono::minutes(2);
    const ProcessResult result = m_processes->run(request);
    if (!result.started) {
        outcome.errorDescription = result.errorString;
    } else if (!result.succeeded()) {
        // The channels are merged, so this text includes what the script wrote to standard error.
        // A script that fails silently with status 3 gives "The administrator script ended with
        // status 3."
        QString output = QString::fromUtf8(result.standardOutput).trimmed();
        if (output.isEmpty())
            output = QStringLiteral("The administrator script ended with status %1.").arg(result.exitStatus);
        outcome.errorDescription = output;
    }
    return outcome;
}

void SimulatedAdministratorScriptRunner::setAnswer(Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

std::vector<QString> SimulatedAdministratorScriptRunner::sources() const
{
    std::lock_guard lock(m_mutex);
    return m_sources;
}

int SimulatedAdministratorScriptRunner::promptCount() const
{
    std::lock_guard lock(m_mutex);
    return m_prompts;
}

PkexecAdministratorScriptRunner::PkexecAdministratorScriptRunner(ProcessRunner &processes, QString pkexec,
                                                                 QString administratorShell)
    : m_processes(processes), m_pkexec(std::move(pkexec)), m_administratorShell(std::move(administratorShell))
{
}

AdministratorScriptOutcome PkexecAdministratorScriptRunner::run(const QString &source)
{
    QString shellText;
    if (!ScriptQuoting::shellTextOfAdministratorScript(source, &shellText)) {
        AdministratorScriptOutcome outcome;
        outcome.compiled = false;
        return outcome;
    }
    // Only the administrator shell's own requests run behind its polkit action; a shell text
    // runs under the system's own action for /bin/sh, whose prompt names that shell.
    return runAsRoot({QStringLiteral("/bin/sh"), QStringLiteral("-c"), shellText});
}

AdministratorScriptOutcome PkexecAdministratorScriptRunner::runRequest(const AdministratorRequest &request)
{
    // Falls back to the source when there is no installed shell or nothing to pass to it. On the
    // other path the source is not looked at, so compiled stays true.
    if (m_administratorShell.isEmpty() || request.arguments.isEmpty())
        return run(request.source);
    return runAsRoot(QStringList{m_administratorShell} + request.arguments);
}

AdministratorScriptOutcome PkexecAdministratorScriptRunner::runAsRoot(const QStringList &arguments)
{
    AdministratorScriptOutcome outcome;
    ProcessRequest request;
    request.program = m_pkexec;
    request.arguments = arguments;
    request.mergeChannels = true;
    request.timeLimit = std::chrono::minutes(5);
    const ProcessResult result = m_processes.run(request);
    // The order of the tests matters: a cancelled prompt is also an unsuccessful run, so status
    // 126 must be caught before the general branch, which would show the process's output instead.
    if (!result.started) {
        outcome.errorDescription = QStringLiteral("pkexec could not be started: ") + result.errorString;
    } else if (!result.timedOut && !result.crashed && result.exitStatus == 126) {
        // pkexec: the dialog was dismissed or the password refused.
        outcome.errorDescription = QStringLiteral("User canceled.");
    } else if (!result.succeeded()) {
        QString output = QString::fromUtf8(result.standardOutput).trimmed();
        if (output.isEmpty())
            output = QStringLiteral("The administrator script ended with status %1.").arg(result.exitStatus);
        outcome.errorDescription = output;
    }
    return outcome;
}

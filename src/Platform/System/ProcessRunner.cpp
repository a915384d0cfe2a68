/*
 * Runs a program to its end and gathers its output, exit status and way of ending; a simulated
 * runner records requests and answers from a script instead. QtProcessRunner blocks the calling
 * thread and, past the time limit, ends the program together with its process group. The
 * simulation shares its script and request list between threads under a mutex.
 */
#include "Platform/System/ProcessRunner.h"

#include <QProcess>
#include <algorithm>
#include <climits>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

ProcessResult QtProcessRunner::run(const ProcessRequest &request)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    // A program that reads input meets its end at once instead of waiting for it.
    process.setStandardInputFile(QProcess::nullDevice());
    if (request.mergeChannels) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (request.standardOutput == ProcessRequest::Output::Discard)
            process.setStandardOutputFile(QProcess::nullDevice());
    } else {
        if (request.standardOutput == ProcessRequest::Output::Discard)
            process.setStandardOutputFile(QProcess::nullDevice());
        if (request.standardError == ProcessRequest::Output::Discard)
            process.setStandardErrorFile(QProcess::nullDevice());
    }

    // Each program leads a process group of its own, so a time limit also stops what it started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted(-1)) {
        result.errorString = process.errorString();
        return result;
    }
    result.started = true;
    // setpgid(0, 0) makes the program's pid its group id, so kill with the negated value reaches
    // the group.
    const pid_t group = pid_t(process.processId());

    // QProcess keeps reading both pipes while it waits, so a chatty program never stalls.
    const int limit = request.timeLimit ? int(std::min<qint64>(request.timeLimit->count(), INT_MAX)) : -1;
    if (!process.waitForFinished(limit)) {
        // waitForFinished is also false for a program that has already ended; only one still
        // running has timed out.
        if (process.state() != QProcess::NotRunning) {
            result.timedOut = true;
            ::kill(-group, SIGTERM);
            process.waitForFinished(1000);
            // Whatever is left of the group, the program itself included, ignored the request.
            ::kill(-group, SIGKILL);
            process.waitForFinished(1000);
        }
    }
    result.standardOutput = process.readAllStandardOutput();
    if (!request.mergeChannels)
        result.standardError = process.readAllStandardError();
    // The signals sent above end in CrashExit as well, so a time-out is kept apart from a crash.
    result.crashed = !result.timedOut && process.exitStatus() == QProcess::CrashExit;
    result.exitStatus = process.exitCode();
    return result;
}

void SimulatedProcessRunner::setScript(std::function<ProcessResult(const ProcessRequest &)> script)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

ProcessResult SimulatedProcessRunner::run(const ProcessRequest &request)
{
    std::function<ProcessResult(const ProcessRequest &)> script;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        script = m_script;
    }
    // Called outside the lock, so a script may itself call requests() or setScript().
    if (script)
        return script(request);
    ProcessResult result;
    result.started = true;
    result.exitStatus = 0;
    return result;
}

std::vector<ProcessRequest> SimulatedProcessRunner::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

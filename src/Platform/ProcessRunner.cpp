/*
 * Runs one external program to completion, blocking the calling thread, and condenses the outcome
 * into a ProcessResult. The request decides where output goes before the start, since redirections
 * apply only to a program not yet running.
 */
#include "Platform/ProcessRunner.h"

#include <QProcess>

ProcessResult QtProcessRunner::run(const ProcessRequest &request)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    // Reading from the null device gives the child end-of-file at once instead of a wait for
    // input.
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

    process.start();
    if (!process.waitForStarted(-1)) {
        result.errorString = process.errorString();
        return result;
    }
    result.started = true;

    // QProcess keeps reading both pipes while it waits, so a chatty program never stalls.
    const int limit = request.timeLimit ? int(request.timeLimit->count()) : -1;
    if (!process.waitForFinished(limit)) {
        // The wait also returns false for a process that has already ended, so only one still
        // running counts as timed out.
        if (process.state() != QProcess::NotRunning) {
            result.timedOut = true;
            process.terminate();
            if (!process.waitForFinished(1000)) {
                process.kill();
                process.waitForFinished(1000);
            }
        }
    }
    result.standardOutput = process.readAllStandardOutput();
    if (!request.mergeChannels)
        result.standardError = process.readAllStandardError();
    // A child ended by our own signal also reports CrashExit, hence the timeout exclusion.
    result.crashed = !result.timedOut && process.exitStatus() == QProcess::CrashExit;
    result.exitStatus = process.exitCode();
    return result;
}

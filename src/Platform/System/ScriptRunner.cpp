/*
 * Runs script texts either through a ProcessRunner or, simulated, by recording them and answering
 * from a queue. The simulated runner guards its state with one mutex, and one condition variable
 * serves both directions: run() announces itself to waitForRuns() and then waits there for
 * release().
 */
#include "Platform/System/ScriptRunner.h"

// Keeps a reference to the process runner, which must outlive this object.
ProcessScriptRunner::ProcessScriptRunner(ProcessRunner &processes, QString program)
    : m_processes(processes), m_program(std::move(program))
{
}

ProcessResult ProcessScriptRunner::run(const QString &script, std::chrono::milliseconds timeLimit)
{
    ProcessRequest request;
    request.program = m_program;
    request.arguments = {QStringLiteral("-e"), script};
    request.standardOutput = ProcessRequest::Output::Discard;
    request.standardError = ProcessRequest::Output::Capture;
    request.timeLimit = timeLimit;
    return m_processes.run(request);
}

ProcessResult ProcessScriptRunner::runForOutput(const QString &script, std::chrono::milliseconds timeLimit)
{
    ProcessRequest request;
    request.program = m_program;
    request.arguments = {QStringLiteral("-e"), script};
    request.standardOutput = ProcessRequest::Output::Capture;
    request.standardError = ProcessRequest::Output::Capture;
    request.timeLimit = timeLimit;
    return m_processes.run(request);
}

ProcessResult SimulatedScriptRunner::runForOutput(const QString &script, std::chrono::milliseconds timeLimit)
{
    return run(script, timeLimit);
}

ProcessResult SimulatedScriptRunner::run(const QString &script, std::chrono::milliseconds timeLimit)
{
    std::unique_lock lock(m_mutex);
    // Recorded before the wait, so waitForRuns() and scripts() also see a run that is being held.
    m_scripts.push_back(script);
    m_limits.push_back(timeLimit);
    m_changed.notify_all();
    // Waiting gives up the mutex, so other threads can queue results or call release() meanwhile.
    // The result is picked afterwards, so one queued during the hold still counts.
    m_changed.wait(lock, [this] { return !m_held; });
    if (m_results.empty()) {
        ProcessResult ok;
        ok.started = true;
        ok.exitStatus = 0;
        return ok;
    }
    ProcessResult result = m_results.front();
    m_results.pop_front();
    return result;
}

void SimulatedScriptRunner::queueResult(const ProcessResult &result)
{
    std::lock_guard lock(m_mutex);
    m_results.push_back(result);
}

std::vector<QString> SimulatedScriptRunner::scripts() const
{
    std::lock_guard lock(m_mutex);
    return m_scripts;
}

std::vector<std::chrono::milliseconds> SimulatedScriptRunner::timeLimits() const
{
    std::lock_guard lock(m_mutex);
    return m_limits;
}

void SimulatedScriptRunner::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void SimulatedScriptRunner::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_changed.notify_all();
}

bool SimulatedScriptRunner::waitForRuns(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // Counts runs since construction, not since this call; the predicate is tested first, so runs
    // already recorded are enough.
    return m_changed.wait_for(lock, limit, [&] { return m_scripts.size() >= count; });
}

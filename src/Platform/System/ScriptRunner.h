#pragma once

#include "Platform/System/ProcessRunner.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// The system's script runner for browser scripts: runs one script text, at most for the
// given time; its standard output is discarded and its standard error kept.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    virtual ProcessResult run(const QString &script, std::chrono::milliseconds timeLimit) = 0;
    // The same, keeping the standard output: the script's answer.
    virtual ProcessResult runForOutput(const QString &script, std::chrono::milliseconds timeLimit) = 0;
};

// Runs the script runner program ("-e", the script) through a process runner.
class ProcessScriptRunner final : public ScriptRunner {
public:
    ProcessScriptRunner(ProcessRunner &processes, QString program);
    ProcessResult run(const QString &script, std::chrono::milliseconds timeLimit) override;
    ProcessResult runForOutput(const QString &script, std::chrono::milliseconds timeLimit) override;

private:
    ProcessRunner &m_processes;
    QString m_program;
};

// Records every script and answers with results the test queues (success when none is
// queued). A test can hold runs until it releases them.
class SimulatedScriptRunner final : public ScriptRunner {
public:
    ProcessResult run(const QString &script, std::chrono::milliseconds timeLimit) override;
    // Answers as run() does, with the queued result's output.
    ProcessResult runForOutput(const QString &script, std::chrono::milliseconds timeLimit) override;

    void queueResult(const ProcessResult &result);
    std::vector<QString> scripts() const;
    std::vector<std::chrono::milliseconds> timeLimits() const;
    // While held, run() waits until release() (or the runner is released by the test).
    void hold();
    void release();
    // Blocks until `count` runs have started; false after the real-time limit.
    bool waitForRuns(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<QString> m_scripts;
    std::vector<std::chrono::milliseconds> m_limits;
    std::deque<ProcessResult> m_results;
    bool m_held = false;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// One run of a program: its arguments go to it as they are, never through a shell, and its
// standard input is the null device.
struct ProcessRequest {
    enum class Output { Capture, Discard };

    QString program;
    QStringList arguments;
    Output standardOutput = Output::Capture;
    Output standardError = Output::Capture;
    // Standard error goes into the standard output capture.
    bool mergeChannels = false;
    // The program is stopped (terminated, then killed) when it runs longer.
    std::optional<std::chrono::milliseconds> timeLimit;
};

struct ProcessResult {
    bool started = false;
    QString errorString; // why it did not start
    bool timedOut = false;
    bool crashed = false; // ended by a signal
    int exitStatus = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return started && !timedOut && !crashed && exitStatus == 0; }
};

// Runs programs to their end on the calling thread; everything they print is read.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual ProcessResult run(const ProcessRequest &request) = 0;
};

class QtProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const ProcessRequest &request) override;
};

// Answers each run from a script the test sets (a program that ran and exited 0 with no output
// when unset) and records the requests. Thread-safe.
class SimulatedProcessRunner final : public ProcessRunner {
public:
    void setScript(std::function<ProcessResult(const ProcessRequest &)> script);
    ProcessResult run(const ProcessRequest &request) override;
    std::vector<ProcessRequest> requests() const;

private:
    mutable std::mutex m_mutex;
    std::function<ProcessResult(const ProcessRequest &)> m_script;
    std::vector<ProcessRequest> m_requests;
};

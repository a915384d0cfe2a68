#pragma once

#include <QString>
#include <mutex>
#include <optional>
#include <vector>

class ProcessRunner;

// What running an administrator script gave: whether its source made a script at all, and
// the error information of the run (none after success).
struct AdministratorScriptOutcome {
    bool compiled = true;
    std::optional<QString> errorDescription;
};

// Runs an AppleScript source of the form `do shell script "..." with administrator
// privileges` on the calling thread; the system asks for an administrator's password first.
class AdministratorScriptRunner {
public:
    virtual ~AdministratorScriptRunner() = default;
    virtual AdministratorScriptOutcome run(const QString &source) = 0;
};

// The password prompt answered by the test (or by the program on Linux): accepted, declined
// or failing. An accepted script's shell text runs for real under the given shell when a
// process runner is set; it must only touch a simulated system.
class SimulatedAdministratorScriptRunner final : public AdministratorScriptRunner {
public:
    enum class Answer { Accept, Decline, Fail };

    explicit SimulatedAdministratorScriptRunner(ProcessRunner *processes = nullptr,
                                                QString shell = QStringLiteral("/bin/sh"));

    AdministratorScriptOutcome run(const QString &source) override;

    void setAnswer(Answer answer);
    std::vector<QString> sources() const;
    int promptCount() const;

private:
    ProcessRunner *m_processes;
    QString m_shell;
    mutable std::mutex m_mutex;
    Answer m_answer = Answer::Accept;
    std::vector<QString> m_sources;
    int m_prompts = 0;
};

// The Linux form: the script's shell text runs as root through pkexec, whose polkit agent asks
// for an administrator's password. A dismissed prompt reads as the user's cancel.
class PkexecAdministratorScriptRunner final : public AdministratorScriptRunner {
public:
    explicit PkexecAdministratorScriptRunner(ProcessRunner &processes, QString pkexec = QStringLiteral("pkexec"),
                                             QString shell = QStringLiteral("/bin/sh"));
    AdministratorScriptOutcome run(const QString &source) override;

private:
    ProcessRunner &m_processes;
    QString m_pkexec;
    QString m_shell;
};

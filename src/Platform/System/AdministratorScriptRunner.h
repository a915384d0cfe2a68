#pragma once

#include <QString>
#include <QStringList>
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

// One of the program's own requests to the administrator ("install" with the helper's SHA-256,
// "apply" with the hosts and rules inputs, "remove"), with the same operation as an administrator
// script's source for a runner that has no root side of its own.
struct AdministratorRequest {
    QStringList arguments;
    QString source;
};

// Runs an AppleScript source of the form `do shell script "..." with administrator
// privileges` on the calling thread; the system asks for an administrator's password first.
class AdministratorScriptRunner {
public:
    virtual ~AdministratorScriptRunner() = default;
    virtual AdministratorScriptOutcome run(const QString &source) = 0;
    // A request runs as its source unless the runner has a root side that takes the request.
    virtual AdministratorScriptOutcome runRequest(const AdministratorRequest &request) { return run(request.source); }
    // True when requests go to such a root side, whatever their source says.
    virtual bool takesRequests() const { return false; }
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
// for an administrator's password. A dismissed prompt reads as the user's cancel. With the
// installed administrator shell a request goes to it as its arguments alone, and that shell does
// nothing but the program's own operations.
class PkexecAdministratorScriptRunner final : public AdministratorScriptRunner {
public:
    explicit PkexecAdministratorScriptRunner(ProcessRunner &processes, QString pkexec = QStringLiteral("pkexec"),
                                             QString administratorShell = QString());
    AdministratorScriptOutcome run(const QString &source) override;
    AdministratorScriptOutcome runRequest(const AdministratorRequest &request) override;
    bool takesRequests() const override { return !m_administratorShell.isEmpty(); }

private:
    AdministratorScriptOutcome runAsRoot(const QStringList &arguments);

    ProcessRunner &m_processes;
    QString m_pkexec;
    QString m_administratorShell;
};

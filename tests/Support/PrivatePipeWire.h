#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// A PipeWire of the test's own: scripts/test-pipewire.sh (`script`) runs it in `folder`, with its
// own runtime folder, session bus and home. Stopped, and its folder removed, when this goes.
class PrivatePipeWire {
public:
    PrivatePipeWire(QString script, QString folder) : m_script(std::move(script)), m_folder(std::move(folder))
    {
        QProcess start;
        start.start(m_script, {m_folder});
        start.waitForFinished(180'000);
        m_problem = QString::fromLocal8Bit(start.readAllStandardError()).trimmed();
        m_missing = start.exitStatus() == QProcess::NormalExit && start.exitCode() == 77;
        if (start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0)
            return;
        for (const QString &line : QString::fromLocal8Bit(start.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("PIPEWIRE_RUNTIME_DIR=")))
                m_runtime = line.section(QLatin1Char('='), 1);
            else if (line.startsWith(QLatin1String("PULSE_SERVER=")))
                m_pulseServer = line.section(QLatin1Char('='), 1);
        }
    }
    // Also after a start that failed half-way: what it started ends.
    ~PrivatePipeWire()
    {
        if (!m_missing)
            QProcess::execute(m_script, {QStringLiteral("stop"), m_folder});
    }
    PrivatePipeWire(const PrivatePipeWire &) = delete;
    PrivatePipeWire &operator=(const PrivatePipeWire &) = delete;

    bool isRunning() const { return !m_runtime.isEmpty(); }
    // PipeWire is not installed here: the case skips with problem().
    bool isMissing() const { return m_missing; }
    // PIPEWIRE_RUNTIME_DIR's value for it.
    QString runtimeDirectory() const { return m_runtime; }
    // PULSE_SERVER's value for its PulseAudio server.
    QString pulseServer() const { return m_pulseServer; }
    QString problem() const { return m_problem; }
    // The environment for a client of this server only.
    QProcessEnvironment clientEnvironment(QProcessEnvironment environment) const
    {
        environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), m_runtime);
        environment.insert(QStringLiteral("PULSE_SERVER"), m_pulseServer);
        environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        return environment;
    }

private:
    QString m_script;
    QString m_folder;
    QString m_runtime;
    QString m_pulseServer;
    QString m_problem;
    bool m_missing = false;
};

#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// A sound server of the test's own: scripts/test-sound-server.sh (`script`) runs it in `folder`,
// off the session bus, where the suite's server holds the sound server's name. Stopped, and its
// folder removed, when this goes.
class PrivateSoundServer {
public:
    PrivateSoundServer(QString script, QString folder) : m_script(std::move(script)), m_folder(std::move(folder))
    {
        QProcess start;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_folder + QStringLiteral("-no-bus"));
        start.setProcessEnvironment(environment);
        start.start(m_script, {m_folder});
        if (!start.waitForFinished(120'000) || start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0) {
            QFile log(m_folder + QStringLiteral("/log"));
            m_problem = QString::fromLocal8Bit(start.readAllStandardError()).trimmed() +
                        (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(2000)) : QString());
            return;
        }
        m_address = QString::fromLocal8Bit(start.readAllStandardOutput()).trimmed();
    }
    ~PrivateSoundServer()
    {
        if (isRunning())
            QProcess::execute(m_script, {QStringLiteral("stop"), m_folder});
    }
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    // PULSE_SERVER's value for it.
    QString address() const { return m_address; }
    // Why it did not start: the script's errors and the end of the server's log.
    QString problem() const { return m_problem; }

private:
    QString m_script;
    QString m_folder;
    QString m_address;
    QString m_problem;
};

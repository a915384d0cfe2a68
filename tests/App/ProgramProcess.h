#pragma once

// The built program, run as a child process in a home of its own.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>

inline const QString launchedLine = QStringLiteral("✅ dorv macOS app launched");
inline const QString noTrayLine = QStringLiteral("⚠️ No system tray on this desktop");

// A home, configuration, data and runtime folder of the test's own, so the program touches
// nothing of the machine's user; no session bus.
class ProgramHome {
public:
    ProgramHome()
    {
        for (const char *folder : {"home", "config", "data", "cache", "runtime"})
            QDir().mkpath(m_root.path() + QLatin1Char('/') + QLatin1String(folder));
        QFile::setPermissions(m_root.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner);
    }

    QString path(const char *folder) const { return m_root.path() + QLatin1Char('/') + QLatin1String(folder); }

    QProcessEnvironment environment(const QString &display = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CACHE_HOME", path("cache"));
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("runtime") + "/no-bus");
        env.remove("WAYLAND_DISPLAY");
        env.remove("FIRESTORE_EMULATOR_HOST");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        // Website rules never reach this machine's hosts file or firewall.
        env.insert("DORV_SIMULATED_SYSTEM", "1");
        if (display.isEmpty()) {
            env.remove("DISPLAY");
            env.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            env.insert("DISPLAY", display);
            env.insert("QT_QPA_PLATFORM", "xcb");
        }
        return env;
    }

private:
    QTemporaryDir m_root;
};

// One running copy of the program; its output is collected as it comes.
class Program {
public:
    // With `outputFile` the output goes there instead, and `output` reads it back.
    // `program` in place of the built program when given, started with `arguments`.
    explicit Program(const QProcessEnvironment &environment, const QString &outputFile = QString(),
                     const QString &program = QString(), const QStringList &arguments = {})
        : m_outputFile(outputFile)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        if (!outputFile.isEmpty())
            m_process.setStandardOutputFile(outputFile, QIODevice::Append);
        m_process.start(program.isEmpty() ? QStringLiteral(DORV_PROGRAM) : program, arguments);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    QString output()
    {
        if (!m_outputFile.isEmpty()) {
            QFile file(m_outputFile);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    // Waits for a line that contains the text; false when the program ended or a generous limit passed.
    bool waitForOutput(const QString &text)
    {
        QDeadlineTimer limit(120000);
        while (!output().contains(text)) {
            if (m_process.state() == QProcess::NotRunning || limit.hasExpired())
                return false;
            m_process.waitForReadyRead(500);
        }
        return true;
    }
    // True also when the end was already seen (waitForFinished answers false then).
    bool waitForExit()
    {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(120000);
    }
    bool waitForStarted() { return m_process.waitForStarted(120000); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    // Asked of the process itself: without an event loop QProcess learns of its end only when
    // waited on.
    bool isRunning()
    {
        if (m_process.state() == QProcess::Running)
            m_process.waitForFinished(0);
        return m_process.state() == QProcess::Running;
    }
    qint64 pid() const { return m_process.processId(); }
    void terminate() { sendSignal(SIGTERM); }
    void sendSignal(int signal) { ::kill(pid_t(m_process.processId()), signal); }
    void killHard()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

private:
    QProcess m_process;
    QString m_outputFile;
    QString m_output;
};


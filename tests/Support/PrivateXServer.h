/*
 * Starts a throwaway X server and reports how that went through state, not exceptions. The
 * constructor does the whole start and blocks until the server has written its display number, or
 * until the start has failed. Success leaves a display name and failure leaves a problem text, so
 * callers check isRunning() before they use the display. Client programs and the window manager
 * are then pointed at that name through DISPLAY in their own environment; the test's environment
 * stays as it was. The destructor stops the window manager first and the server after it.
 */
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <unistd.h>

// An X server of the test's own, on a display number the server picks (-displayfd): tests that
// grab the keyboard, run a compositor or change outputs never meet another test's display.
// Xvfb, or Xorg with the dummy driver for two RandR outputs (root only, as CI runs).
class PrivateXServer {
public:
    // xvfb gives one 1024x768 screen. twoScreenDummy also needs root, Xorg and a non-empty
    // configuration path, and sets a problem text without them.
    enum class Kind { xvfb, twoScreenDummy };

    explicit PrivateXServer(Kind kind, const QString &dummyConfig = {})
    {
        if (kind == Kind::xvfb) {
            if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
                m_problem = QStringLiteral("Xvfb is not installed");
                return;
            }
            // Descriptor 1 is the server's standard output, which QProcess pipes back here, so the
            // number it picks can be read below.
            m_server.start(QStringLiteral("Xvfb"),
                           {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        } else {
            if (::getuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("Xorg")).isEmpty() ||
                dummyConfig.isEmpty()) {
                m_problem = QStringLiteral("the two-screen display needs root and Xorg's dummy driver");
                return;
            }
            // With -noreset the server keeps its state when its last client disconnects, so the
            // output that the short xrandr runs below set up outlasts them.
            m_server.start(QStringLiteral("Xorg"),
                           {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-config"), dummyConfig,
                            QStringLiteral("-logfile"), m_folder.filePath(QStringLiteral("xorg.log")),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        }
        // The server writes its display number once it accepts clients.
        QByteArray number;
        const QDeadlineTimer deadline(60000);
        // The number may arrive in pieces, so only the newline marks it complete: "1" alone could
        // be the start of "12\n". Each wait is at most 200 ms, so an expired deadline or an ended
        // server is noticed soon.
        while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(200);
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            m_problem = QStringLiteral("the X server did not start");
            return;
        }
        // Output "12\n" becomes ":12". The name has to be set before the xrandr calls, because
        // run() passes it on as DISPLAY.
        m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        // The mode must be added to DUMMY1 before it can be selected there, so the second xrandr
        // runs only when the first succeeded.
        if (kind == Kind::twoScreenDummy &&
            !(run(QStringLiteral("xrandr"),
                  {QStringLiteral("--addmode"), QStringLiteral("DUMMY1"), QStringLiteral("1024x768")}) &&
              run(QStringLiteral("xrandr"),
                  {QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--mode"),
                   QStringLiteral("1024x768"), QStringLiteral("--right-of"), QStringLiteral("DUMMY0")}))) {
            m_problem = QStringLiteral("the dummy display's second output could not be added");
            // An empty name makes isRunning() false although the server process is still up; the
            // destructor goes by the process state and ends it all the same.
            m_name.clear();
        }
    }
    ~PrivateXServer()
    {
        // The window manager is a client of the server, so it ends while its display still exists.
        // It gets 30 seconds to leave by itself before it is killed.
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_windowManager.terminate();
            if (!m_windowManager.waitForFinished(30000))
                m_windowManager.kill();
            m_windowManager.waitForFinished(30000);
        }
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(30000))
                m_server.kill();
            m_server.waitForFinished(30000);
        }
    }
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    // Tells whether the start succeeded; the name is not cleared when the server exits later.
    bool isRunning() const { return !m_name.isEmpty(); }
    qint64 serverPid() const { return m_server.processId(); }
    qint64 windowManagerPid() const { return m_windowManager.processId(); }
    QString name() const { return m_name; }
    QString problem() const { return m_problem; }

    // Runs an X client program on this display to its end; true when it succeeded.
    bool run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // A program that cannot start, crashes, returns non-zero or runs longer than 60 seconds
        // counts as failed.
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // Starts openbox on this display, with a home of its own; true once it manages the screen.
    bool startWindowManager()
    {
        if (!isRunning() || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return false;
        const QString home = m_folder.filePath(QStringLiteral("wm"));
        const QString ready = home + QStringLiteral("/ready");
        QDir().mkpath(home);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        // Home, configuration and cache all lie in the temporary folder, so the user's own openbox
        // settings neither affect the test nor get changed.
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        // Openbox runs its start-up command once it manages the screen.
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                                          QStringLiteral("touch ") + ready});
        const QDeadlineTimer deadline(60000);
        while (!QFileInfo::exists(ready) && !deadline.hasExpired() && m_windowManager.state() != QProcess::NotRunning)
            QThread::msleep(20);
        // The marker file alone decides the answer, whatever ended the wait.
        return QFileInfo::exists(ready);
    }

private:
    // Declared first and so destroyed last: the folder is removed after both processes that write
    // into it are gone.
    QTemporaryDir m_folder;
    QProcess m_windowManager;
    QProcess m_server;
    QString m_name;
    QString m_problem;
};

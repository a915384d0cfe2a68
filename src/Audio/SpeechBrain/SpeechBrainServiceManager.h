#pragma once

#include "Audio/SpeechBrain/SpeechBrainErrors.h"
#include "Platform/System/ChildProcesses.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class AppPaths;
class Clock;
class MainLoop;
class ProcessRunner;
class SerialQueue;

// The local separation service: its folder ("dorv/SpeechBrain" in the application-support
// folder, private to the user), its one-time set-up (a Python environment that sees the
// system's packages, the requirements, a first run) and the start and stop of its process.
//
// `setup`, `startService` and `runCommand` block and throw (a SpeechBrainFailure); run them off
// the main thread. Set-up progress reaches the properties on the main loop. Any thread may
// start, stop and read the flags; starts and stops are serialised.
class SpeechBrainServiceManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double setupProgress READ setupProgress NOTIFY setupProgressChanged)
    Q_PROPERTY(QString setupStatus READ setupStatus NOTIFY setupStatusChanged)
    Q_PROPERTY(bool isSettingUp READ isSettingUp NOTIFY setupStateChanged)
    Q_PROPERTY(QString lastSetupError READ lastSetupError NOTIFY setupStateChanged)

public:
    // The bundled service program and requirements list.
    static constexpr const char *defaultResourceFolder = ":/SpeechBrain";
    static constexpr const char *systemPython = "/usr/bin/python3";

    SpeechBrainServiceManager(AppPaths *paths, ProcessRunner *commands, ChildProcesses *children, Clock *clock,
                              MainLoop *mainLoop, QString resourceFolder = QString::fromLatin1(defaultResourceFolder),
                              QString python = QString::fromLatin1(systemPython), QObject *parent = nullptr);
    ~SpeechBrainServiceManager() override;

    static SpeechBrainServiceManager &shared();

    // Empty when the system reports no application-support folder.
    QString serviceDirectory() const;
    QString socketPath() const;
    // The resources' files, empty when missing.
    QString scriptResourceURL() const;
    QString requirementsResourceURL() const;

    // The environment's interpreter, the models folder and the mark of a completed set-up exist.
    bool isSetUp() const;
    bool isServiceRunning() const { return m_isServiceRunning; }
    bool isServiceReady() const { return m_isServiceReady; }
    // The running service's process id; 0 when none runs.
    qint64 serviceProcessId();
    double setupProgress() const { return m_setupProgress; }
    QString setupStatus() const { return m_setupStatus; }

    void setup();
    // Runs `setup` on `queue` (a worker of its own when none is given) unless one runs already:
    // false then, and nothing starts. Whether it runs and the description of the last failure
    // are kept here on the main thread, so any screen shows them; `done` runs there after.
    bool startSetup(SerialQueue *queue = nullptr, std::function<void()> done = {});
    bool isSettingUp() const { return m_isSettingUp; }
    // Cleared when a set-up starts; the failure's description once one fails.
    QString lastSetupError() const { return m_lastSetupError; }
    // Makes a running set-up end its first run of the service and fail.
    void cancelSetup();
    // Stops any running service and starts a new one. A caller arriving while a start is in
    // flight waits for that start and shares its result instead of starting another.
    void startService();
    // Starts the service unless it runs and is ready; joins a start in flight.
    void ensureServiceStarted();
    void stopService();
    QString runCommand(const QString &executable, const QStringList &arguments, double timeLimitSeconds);

    // The file whose presence says that the last set-up ran to its end.
    static constexpr const char *setupCompleteMarker = ".setup-complete";

signals:
    void setupProgressChanged();
    void setupStatusChanged();
    void setupStateChanged();

private:
    QString servicePath(const QString &name) const;
    QString venvPython() const;
    ChildProcessRequest serviceCommand() const;
    void publish(double progress, const QString &status);
    void checkPythonInstallation();
    void createVirtualEnvironment();
    void installDependencies();
    void downloadModels();
    void copyResource(const QString &resource, const QString &name, bool failuresThrow);
    void launchService();
    // Launches as the one start in flight, or waits for the one in flight and shares its outcome;
    // `onlyWhenNeeded` leaves a running, ready service alone.
    void startOnce(bool onlyWhenNeeded);
    void stopServiceLocked();
    void endProcess(ChildProcess &process);

    AppPaths *m_paths;
    ProcessRunner *m_commands;
    ChildProcesses *m_children;
    Clock *m_clock;
    MainLoop *m_mainLoop;
    QString m_resourceFolder;
    QString m_python;

    // One start in flight: its callers share its outcome.
    std::mutex m_startMutex;
    std::condition_variable m_startFinished;
    bool m_startInFlight = false;
    quint64 m_startsFinished = 0;
    std::exception_ptr m_lastStartError;

    std::mutex m_serviceMutex;
    std::unique_ptr<ChildProcess> m_serviceProcess;
    std::atomic<bool> m_isServiceRunning = false;
    std::atomic<bool> m_isServiceReady = false;
    std::atomic<bool> m_cancelSetup = false;
    double m_setupProgress = 0;
    QString m_setupStatus;
    bool m_isSettingUp = false;
    QString m_lastSetupError;
    std::unique_ptr<SerialQueue> m_setupQueue;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

#pragma once

#include "Platform/Runtime/MainLoop.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class ChildProcess;
class ChildProcesses;
class ProcessRunner;
namespace CameraExtensionOwner {
class Hold;
}

// Keeps the camera extension program running while the virtual camera is on: through the
// installed systemd user unit where the user's service manager runs (the unit restarts it), else
// as a child of this program that is started again when it ends unasked, at most `maxRestarts`
// times within `restartWindow`; after that it stays stopped with an error. While it is wanted the
// owner file is held, so an extension whose program was killed ends by itself. Main thread only.
class CameraExtensionSupervisor {
public:
    struct Options {
        QString program;
        QStringList arguments;
        // The user unit; empty: never through systemd.
        QString unit;
        QString systemctl = QStringLiteral("systemctl");
        // The owner file (CameraExtensionOwner); empty: none.
        QString ownerFile;
        int maxRestarts = 5;
        std::chrono::milliseconds restartWindow = std::chrono::minutes(1);
        // How often the child is looked at.
        std::chrono::milliseconds checkInterval = std::chrono::milliseconds(500);
    };

    CameraExtensionSupervisor(ChildProcesses &children, ProcessRunner *processes, MainLoop &mainLoop, Options options);
    ~CameraExtensionSupervisor();
    CameraExtensionSupervisor(const CameraExtensionSupervisor &) = delete;
    CameraExtensionSupervisor &operator=(const CameraExtensionSupervisor &) = delete;

    // A unit that is running already (a killed run's, not ended yet) is taken over as it is.
    void start();
    // Also at quit (the destructor): the child or the unit is stopped.
    void stop();

    bool isWanted() const { return m_wanted; }
    bool isRunning() const;
    bool usesSystemdUnit() const { return !m_options.unit.isEmpty(); }
    // Why the extension is not running although wanted; empty otherwise.
    QString error() const { return m_error; }
    int restartCount() const { return m_restarts; }
    // Called after each change of isRunning or error.
    std::function<void()> onChange;

    // The installed unit's name when a user manager runs (its private socket exists below
    // `runtimeDirectory`) and `unitFile` exists; else empty.
    static QString systemdUnitIfAvailable(const QString &runtimeDirectory, const QString &unitFile);
    // At the program's start: when a run that ended without stopping the extension left its owner
    // file, the unit is stopped (nothing wants the extension yet) and the file removed. True then.
    static bool stopLeftover(ProcessRunner *processes, const Options &options);

private:
    bool launch();
    void check();
    bool runSystemctl(const QString &verb);
    static bool runSystemctl(ProcessRunner &processes, const Options &options, const QString &verb);
    void setError(const QString &error);

    ChildProcesses &m_children;
    ProcessRunner *m_processes;
    MainLoop &m_mainLoop;
    Options m_options;
    std::unique_ptr<ChildProcess> m_child;
    std::unique_ptr<CameraExtensionOwner::Hold> m_owner;
    TimerHandle m_check;
    std::deque<qint64> m_restartTimes;
    bool m_wanted = false;
    bool m_unitStarted = false;
    int m_restarts = 0;
    QString m_error;
};

/*
 * Builds a SpeechBrainServiceManager whose surroundings are all simulated except for its files,
 * which lie in a temporary folder. Commands the manager runs come back to the answer method, which
 * plays a machine where every step of the setup works. Child processes follow a script that a test
 * sets, and time moves on the shared virtual clock.
 */
#pragma once

#include "Audio/SpeechBrain/SpeechBrainServiceManager.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/ChildProcesses.h"
#include "Platform/System/ProcessRunner.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <memory>

// A service manager on simulated commands, children and the virtual clock, in a temporary
// application-support folder, with the real bundled resources unless a test takes them away.
struct ServiceManagerFixture {
    ServiceManagerFixture()
        : paths(folder.path()), children(&clock), resources(folder.file(QStringLiteral("Resources")))
    {
        // The folder has to exist first, since QFile::copy does not create it.
        QDir().mkpath(resources);
        for (const char *name : {"speechbrain_service.py", "requirements.txt"}) {
            QFile::copy(QStringLiteral(DORV_SPEECHBRAIN_RESOURCES "/") + QLatin1String(name),
                        resources + QLatin1Char('/') + QLatin1String(name));
        }
        // answer asks the manager for its directory, so it can only handle the venv command once
        // the manager below exists.
        commands.setScript([this](const ProcessRequest &request) { return answer(request); });
        manager = std::make_unique<SpeechBrainServiceManager>(&paths, &commands, &children, &clock, &loop, resources);
    }

    QString service(const QString &name) const { return manager->serviceDirectory() + QLatin1Char('/') + name; }

    // A working machine: Python 3 answers, the environment appears, pip succeeds.
    ProcessResult answer(const ProcessRequest &request)
    {
        ProcessResult result;
        result.started = true;
        result.exitStatus = 0;
        if (request.arguments == QStringList{QStringLiteral("--version")})
            result.standardOutput = "Python 3.11.2\n";
        // Matches a call of the form "-m venv". Commands not singled out here simply succeed with
        // no output.
        if (request.arguments.size() >= 2 && request.arguments[1] == QStringLiteral("venv")) {
            QDir().mkpath(service(QStringLiteral("venv/bin")));
            QFile file(service(QStringLiteral("venv/bin/python3")));
            // Opening for writing creates an empty file, which stands for the interpreter of the
            // new environment.
            file.open(QIODevice::WriteOnly);
        }
        return result;
    }

    // Children that announce themselves after a second.
    static SimulatedChildProcesses::Script announcing()
    {
        SimulatedChildProcesses::Script script;
        // The delay is in virtual time, so nothing really waits a second.
        script.output = {{std::chrono::milliseconds(1000), QByteArray("Loading\nREADY\n")}};
        return script;
    }

    // Comes first because paths and resources are built from it; the manager is last, so it is
    // destroyed before the objects it points to.
    TestFolder folder;
    SimulatedAppPaths paths;
    SimulatedClock clock;
    SimulatedMainLoop loop;
    SimulatedProcessRunner commands;
    SimulatedChildProcesses children;
    QString resources;
    std::unique_ptr<SpeechBrainServiceManager> manager;
};

/*
 * Wires a real data store to simulated time, sign-in, sources and workspace, so view model and QML
 * tests can run the home screen without waiting or a network. Tests change the public fields, take
 * services() or makeModel(), then call settle() or advance() to run the queued work. The two free
 * functions build sample sessions to feed in.
 */
#pragma once

#include "Core/Managers/Sync/DataManager.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Desktop/ApplicationActivity.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Views/Home/HomeSources.h"
#include "Views/Home/MacHomeViewModel.h"

#include <QTemporaryDir>
#include <memory>

// A real store on a simulated backend (nobody signed in) and virtual time, with the engine,
// triggers and permissions as plain fields.
struct HomeRig {
    // One fixed UTC instant, shared by the clock and the sample schedules, so results don't depend
    // on when or where the tests run.
    static QDateTime start() { return QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc()); }

    // Declaration order matters: members are built top to bottom and several take earlier ones.
    // The directory comes first because the database file lies in it, and it is removed only after
    // the database is gone.
    QTemporaryDir dir;
    SimulatedClock clock{start()};
    SimulatedMainLoop loop{&clock};
    SqliteDocumentDatabase database{dir.filePath(QStringLiteral("clouddb.sqlite"))};
    SimulatedAuthClient auth;
    FirebaseBackendService backend{auth, database, loop, clock};
    MemoryPreferences preferences;
    NotificationCenter notifications;
    ConsoleRecorder console;
    DataManager store{preferences, backend, clock, loop, notifications};
    SimulatedHomeSources sources;
    SimulatedApplicationActivity activity{true};
    SimulatedWorkspace workspace;

    // Includes a pointer to this rig's preferences, so the rig must outlive whatever is built from
    // the result.
    MacHomeViewModel::Services services()
    {
        return {store, sources, notifications, loop, clock, activity, workspace, &preferences};
    }
    std::unique_ptr<MacHomeViewModel> makeModel() { return std::make_unique<MacHomeViewModel>(services()); }

    void settle()
    {
        // Running work may queue more, so it repeats until a round runs nothing. The cap of 100
        // rounds keeps work that reposts itself from looping forever.
        for (int i = 0; i < 100 && loop.runPending() > 0; ++i) {
        }
    }
    void advance(std::chrono::milliseconds by)
    {
        loop.advance(by);
        // Finishes what the timers that just fired have queued, so callers see the settled state.
        settle();
    }
};

// An enabled 30 minute schedule starting at the rig's start time. The two flags choose whether it
// carries Mac content, phone content, both or neither.
inline ScheduledSession homeSchedule(const QString &name, std::optional<TriggerType> trigger,
                                     bool macContent = true, bool phone = false)
{
    ScheduledSession s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.startTime = HomeRig::start();
    s.startTrigger = trigger;
    s.durationValue = 30;
    s.durationUnit = DurationUnit::minutes;
    s.isEnabled = true;
    if (macContent)
        s.macDorvedApps = QStringList{QStringLiteral("com.example.game")};
    if (phone)
        s.appTokensBase64 = QStringLiteral("W10=");
    s.createdAt = HomeRig::start().addDays(-1);
    return s;
}

// The start may be empty, which gives a session without a start time.
inline DorvingSession crossDeviceSession(const QString &name, std::optional<QDateTime> start, double duration)
{
    DorvingSession s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.startTime = start;
    s.duration = duration;
    return s;
}

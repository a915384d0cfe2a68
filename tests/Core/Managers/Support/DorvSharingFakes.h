/*
 * Bundles the simulated platform services that a sharing manager needs, so a test can build one
 * without a real desktop. The fakes are plain members that a test can change or inspect directly,
 * and services() hands out pointers to those same objects. What a test sets here is therefore what
 * the manager sees.
 */
#pragma once

#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Shell/AccessibilityManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/EventMonitor.h"
#include "Platform/Desktop/EventTap.h"
#include "Platform/Desktop/MaskWindows.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/WindowList.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Media/ScreenCasts.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/ScriptRunner.h"

// Simulated services for the sharing manager: both permissions granted, virtual time, no trace
// file unless a test names one.
struct DorvSharingFakes {
    MemoryPreferences preferences;
    SimulatedClock clock;
    // Keeps a pointer to clock, which therefore has to be declared above it.
    SimulatedMainLoop loop{&clock};
    SimulatedWindowList windows;
    SimulatedWorkspace workspace;
    SimulatedAudioSystem audio;
    RecordingUserNotifications notifications;
    SimulatedMaskWindows maskWindows;
    SimulatedEventTap eventTap;
    SimulatedEventMonitor eventMonitor;
    SimulatedScriptRunner scripts;
    ManualSerialQueue scriptQueue{QStringLiteral("sharing scripts")};
    ManualSerialQueue permissionQueue{QStringLiteral("permissions")};
    SimulatedAutomationConsent consent;
    // Built from workspace, consent, loop and permissionQueue, so all four must stay above it. The
    // last of these, like consent, is not passed on by services() and is reached only through this
    // object.
    MacPermissionsManager permissions{workspace, consent, loop, permissionQueue};
    SimulatedScreenCasts screenCasts;
    SimulatedAccessibilityTrust trust{true};
    AccessibilityManager accessibility{trust};

    // Screen recording is granted here through a setter, while accessibility is granted by the
    // true given to trust.
    DorvSharingFakes() { permissions.setScreenRecordingGranted(true); }

    // Everything but the trace path is a pointer into this object, so it must outlive whatever
    // uses the result and must not be moved meanwhile. A second call points to the same fakes, so
    // two managers built this way share their state.
    DorvSharingServices services(const QString &tracePath = {})
    {
        DorvSharingServices s;
        s.preferences = &preferences;
        s.mainLoop = &loop;
        s.clock = &clock;
        s.windows = &windows;
        s.workspace = &workspace;
        s.audio = &audio;
        s.userNotifications = &notifications;
        s.maskWindows = &maskWindows;
        s.eventTap = &eventTap;
        s.eventMonitor = &eventMonitor;
        s.scripts = &scripts;
        s.scriptQueue = &scriptQueue;
        s.permissions = &permissions;
        s.accessibility = &accessibility;
        s.screenCasts = &screenCasts;
        s.debugTracePath = tracePath;
        return s;
    }
};

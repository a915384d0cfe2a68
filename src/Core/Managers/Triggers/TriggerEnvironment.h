#pragma once

#include "Core/Models/MacDorvingSession.h"
#include "Core/Models/ScheduledSession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

class AppPaths;
class BrowserService;
class DataManager;
class MacDorvingManager;
class MacPermissionsManager;
class ScriptRunner;
class Workspace;

// What the usage-limit and scroll triggers use of the session store, the session engine, the
// workspace, the permission managers and the script runner.
struct TriggerEnvironment {
    // The session store's schedules, in list order.
    std::function<QList<ScheduledSession>()> schedules;
    // Hands a session to the engine, which may refuse it.
    std::function<void(const MacDorvingSession &session, const QString &name)> startSession;
    // The frontmost application's bundle identifier; none when there is no frontmost
    // application or it has no identifier.
    std::function<std::optional<QString>()> frontmostBundleIdentifier;
    // This application's own bundle identifier.
    QString ownBundleIdentifier;
    // Whether the browser's Apple-event automation has been found granted in this launch.
    std::function<bool(const QString &bundleIdentifier)> isAutomationGranted;
    std::function<void(const QStringList &bundleIdentifiers)> requestAutomationIfNeeded;
    // Runs one script through the script runner, stopped after the time limit; the standard
    // output of a run that ended with status 0, none otherwise. Called from any thread.
    std::function<std::optional<QByteArray>(const QString &script, std::chrono::milliseconds timeLimit)> runScript;
    // Whether the application is a browser whose Dorv extension is connected: its front tab is
    // read through the extension, and the scripts are not used for it. Unset: no such browser.
    std::function<bool(const QString &bundleIdentifier)> isExtensionBrowser;
    // The address of the browser's front tab through its extension; none when it did not answer
    // within the time limit. Called from any thread.
    std::function<std::optional<QString>(const QString &bundleIdentifier, std::chrono::milliseconds timeLimit)>
        frontTabAddress;

    // Whether the bundle identifier is this application's (identifiers compare without case).
    bool isOwnApplication(const QString &bundleIdentifier) const;

    // The schedules of the session store.
    void useSessionStore(DataManager &store);
    // Starts through the session engine.
    void useEngine(MacDorvingManager &engine);
    // The hooks answered by the workspace, the permission manager and the script runner.
    void usePlatform(Workspace &workspace, MacPermissionsManager &permissions, ScriptRunner &scripts);
    // The browsers served by Dorv's extension.
    void useBrowsers(BrowserService &browsers);
    // Whether the application is a browser served by the extension.
    bool servesThroughExtension(const QString &bundleIdentifier) const;
    // Every hook wired to the program's shared store, engine, permissions and services.
    static TriggerEnvironment standard();
    // The bundle identifier of the program's information list.
    static QString bundleIdentifier(const AppPaths &paths);
};

namespace BrowserScripts {

// The script that asks a browser for the address of its front window's current tab; none for
// a browser that cannot be asked.
std::optional<QString> urlScript(const QString &bundleIdentifier);

// The host an address or a website entry names: parsed as a URL (as "http://" + text when it
// has no scheme), lower-cased, with one leading "www." removed; none when it names no host.
std::optional<QString> normalizedHost(const QString &addressOrEntry);

// Whether a host is the site's own host or one of its subdomains.
bool hostMatches(const QString &host, const QString &siteHost);

// A script's output as text, without the line end the script runner adds; none when it is
// not UTF-8.
std::optional<QString> decodeOutput(const QByteArray &output);

} // namespace BrowserScripts

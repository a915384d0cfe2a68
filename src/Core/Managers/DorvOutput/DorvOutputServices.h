#pragma once

#include "Core/Managers/DorvOutput/DorvChromeFiles.h"
#include "Core/Managers/DorvOutput/DorvOutputRecords.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"

#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class MainLoop;
class Preferences;
class SerialQueue;
class Workspace;

// Runs the wanted routes. Calls only queue work; the apply's answer comes on the main thread
// with the keys whose routes run and the texts of the starts that failed in that apply.
class DorvOutputRouting {
public:
    using Completion = std::function<void(std::set<QString> activeKeys, std::map<QString, QString> failures)>;
    virtual ~DorvOutputRouting() = default;
    virtual void apply(DorvOutputSpecs specs, Completion completion) = 0;
    virtual void setVolume(const QString &key, float volume) = 0;
    virtual void stopAll() = 0;
};

// An installed application the routing list may offer or show.
struct DorvOutputInstalledApp {
    QString bundleIdentifier;
    QString name;
    // Its icon's file, when one is known.
    std::optional<QString> iconPath;
};

// Where the browser instances live and how the browser is started.
struct DorvChromeEnvironment {
    std::function<std::optional<DorvChromeBrowser>()> findBrowser;
    // The instances' folders go in here ("…/dorv/Chrome Profiles").
    QString instancesFolder;
    // The launchers go in here ($XDG_DATA_HOME/applications).
    QString applicationsFolder;
    // Starts the program detached; false with `error` set when it could not.
    std::function<bool(const QString &program, const QStringList &arguments, QString *error)> startDetached;
    // Shows the file selected in the file manager.
    std::function<void(const QString &path)> reveal;
};

// What the routing manager uses of the rest of the system.
struct DorvOutputServices {
    Preferences *preferences = nullptr;
    MainLoop *mainLoop = nullptr;
    Workspace *workspace = nullptr;
    std::shared_ptr<DorvOutputRouting> router;
    // Runs the permission step off the main thread.
    SerialQueue *permissionQueue = nullptr;

    std::function<std::vector<AudioDeviceInfo>()> listOutputDevices;
    std::function<std::optional<QString>()> defaultOutputDeviceUID;
    std::function<MacPermissionsManager::AudioCaptureStatus()> audioCapturePreflight;
    std::function<bool()> preflightCapturePermission;
    // The voice effects' activity: its value now, and a subscription to its changes.
    std::function<bool()> isVoiceActive;
    std::function<void(std::function<void(bool)>)> observeVoiceActive;
    // Calls the handler on any thread whenever streams, outputs or the default output change.
    std::function<void(std::function<void()>)> installSystemListeners;
    std::function<std::optional<QString>(qint64 pid)> chromeUserDataDir;
    // The installed applications, and one of them by its id (none: not installed).
    std::function<QList<DorvOutputInstalledApp>()> installedApplications;
    std::function<std::optional<DorvOutputInstalledApp>(const QString &bundleIdentifier)> installedApplication;
    QString ownBundleIdentifier;
    DorvChromeEnvironment chrome;
};

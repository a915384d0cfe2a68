#pragma once

#include "Platform/Desktop/Workspace.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class MainLoop;
class UserNotifications;

// Keeps the running sessions' apps closed: terminates them when blocking starts and whenever
// one is launched or brought to the front, and tells the user with a notification.
// Main thread only.
class AppDorver {
public:
    AppDorver(Workspace &workspace, UserNotifications &notifications, MainLoop &mainLoop);
    // With the program's services.
    AppDorver();
    ~AppDorver();
    AppDorver(const AppDorver &) = delete;
    AppDorver &operator=(const AppDorver &) = delete;

    const QSet<QString> &dorvedBundleIds() const { return m_dorvedBundleIds; }
    bool isActive() const { return m_isActive; }

    void start(const QStringList &bundleIds);
    void stop();
    void handleLaunch(const std::optional<RunningApplication> &application);
    void handleActivate(const std::optional<RunningApplication> &application);
    void terminateRunningDorvedApps();
    void terminate(const RunningApplication &application);
    void postDorvedNotification(const QString &name);
    static bool isValidMacBundleId(const QString &identifier);
    // The same test without its log lines.
    static bool isWellFormedMacBundleId(const QString &identifier);

private:
    Workspace &m_workspace;
    UserNotifications &m_notifications;
    MainLoop &m_mainLoop;
    QSet<QString> m_dorvedBundleIds;
    // Processes a sweep already asked to quit: a later sweep (a new set) while one is still
    // exiting leaves it alone.
    QSet<qint64> m_sweptProcesses;
    bool m_isActive = false;
    std::optional<Workspace::Token> m_launchObserver;
    std::optional<Workspace::Token> m_activateObserver;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class Alerts;
class Clock;
class LaunchAgents;
class MacDorvingManager;
class Preferences;

// Strict mode: while it is on and a session runs on this Mac, the user cannot quit the
// application, and a launch agent reopens it when it is killed. Main thread only.
class StrictModeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool isStrictModeEnabled READ isStrictModeEnabled WRITE setStrictModeEnabled NOTIFY isStrictModeEnabledChanged)

public:
    // Who asked the application to quit. The system's own quits (log-out, restart, shut-down)
    // are never refused.
    enum class QuitOrigin { user, logOut, restart, shutDown };
    Q_ENUM(QuitOrigin)

    struct Services {
        Preferences *preferences = nullptr;
        LaunchAgents *launchAgents = nullptr;
        MacDorvingManager *engine = nullptr;
        Clock *clock = nullptr;
        Alerts *alerts = nullptr;
    };

    const QString settingsKey = QStringLiteral("StrictModeEnabled");
    const QString launchAgentIdentifier = QStringLiteral("com.jqv.dorv-Mac.keepalive");

    explicit StrictModeManager(Services services, QObject *parent = nullptr);

    static StrictModeManager &shared();

    bool isStrictModeEnabled() const { return m_isStrictModeEnabled; }
    // Every assignment saves the value and installs or removes the launch agent.
    void setStrictModeEnabled(bool enabled);

    // Asked at each quit request; only a session on this Mac counts.
    Q_INVOKABLE bool isQuitBlocked() const { return isQuitBlocked(QuitOrigin::user); }
    bool isQuitBlocked(QuitOrigin origin) const;
    Q_INVOKABLE void showQuitBlockedAlert();
    // The alert's informative text for the sessions running now.
    QString quitBlockedInformativeText() const;
    // "< 1m", "59m", "2h 5m".
    static QString remainingTimeText(qint64 seconds);

    std::optional<QString> launchAgentURL() const;
    // At launch: with strict mode on, installs and loads the agent again, so the watcher runs
    // even when nothing kept it from before (a machine without a user manager, a watcher that
    // was ended). Loading starts no second watcher.
    void resumeAtLaunch();
    void saveSetting();
    void installLaunchAgent();
    void uninstallLaunchAgent();
    bool runLaunchctl(const QStringList &arguments);

signals:
    void isStrictModeEnabledChanged();

private:
    Preferences &m_preferences;
    LaunchAgents &m_launchAgents;
    MacDorvingManager &m_engine;
    Clock &m_clock;
    Alerts *m_alerts;
    bool m_isStrictModeEnabled = false;
    bool m_didFinishInitialLoad = false;
};

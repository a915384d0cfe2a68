#pragma once

#include "Core/Models/UserModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class AppState;
class DorvScreenManager;
class LoginItem;
class MacDorvingManager;
class MainLoop;
class Preferences;
class StrictModeManager;
class SystemInfo;

// What the settings pages change and read, each owned elsewhere.
struct SettingsServices {
    LoginItem *loginItem = nullptr;
    StrictModeManager *strictMode = nullptr;
    MainLoop *mainLoop = nullptr;
    // Where the website-rules choice is kept; read by the program at its next start.
    Preferences *preferences = nullptr;
    // Names the system in About.
    SystemInfo *systemInfo = nullptr;
    // The session engine: whether a Mac session runs, whether rules are on the system, and
    // "Remove Now", whose completion runs once on the main loop.
    std::function<bool()> hasRunningSessions;
    std::function<bool()> hasDorvingRules;
    std::function<void(std::function<void(bool success)>)> removeRules;

    // The program's shared managers and services.
    static SettingsServices defaults();
    // These services over one session engine.
    static SettingsServices forEngine(MacDorvingManager &engine, LoginItem *loginItem, StrictModeManager *strictMode,
                                      MainLoop *mainLoop, Preferences *preferences);
};

// Launch at login, strict mode and the removal of left-over website rules: the controls the
// Settings tab and the settings window's General tab share. Main thread only.
class SettingsControls : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLoginByUser NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool isStrictModeEnabled READ isStrictModeEnabled WRITE setStrictModeEnabled NOTIFY
                   isStrictModeEnabledChanged)
    Q_PROPERTY(bool hasFirewallRules READ hasFirewallRules NOTIFY rulesStateChanged)
    Q_PROPERTY(bool isRemovingRules READ isRemovingRules NOTIFY rulesStateChanged)
    Q_PROPERTY(bool showsRulesSection READ showsRulesSection NOTIFY rulesStateChanged)
    Q_PROPERTY(bool showsWebsiteRulesOnThisSystem READ showsWebsiteRulesOnThisSystem CONSTANT)
    Q_PROPERTY(bool websiteRulesOnThisSystem READ websiteRulesOnThisSystem WRITE setWebsiteRulesOnThisSystem NOTIFY
                   websiteRulesOnThisSystemChanged)

public:
    explicit SettingsControls(SettingsServices services, QObject *parent = nullptr);

    bool launchAtLogin() const { return m_launchAtLogin; }
    // The switch moved by the user: stores the value and runs applyLaunchAtLogin. Values the
    // page sets itself (refreshState, the reverts) do not run it.
    void setLaunchAtLoginByUser(bool value);
    void applyLaunchAtLogin(bool value);

    bool isStrictModeEnabled() const;
    void setStrictModeEnabled(bool enabled);

    bool hasFirewallRules() const { return m_hasFirewallRules; }
    bool isRemovingRules() const { return m_isRemovingRules; }
    virtual bool showsRulesSection() const = 0;

    // Reads the live state; runs each time the page is shown.
    Q_INVOKABLE virtual void refreshState();
    Q_INVOKABLE void removeFirewallRules();
    void finishFirewallRuleRemoval(bool success);

    // Linux only: website rules change this machine's real hosts file and firewall.
    static bool showsWebsiteRulesOnThisSystem();
    bool websiteRulesOnThisSystem() const;
    void setWebsiteRulesOnThisSystem(bool enabled);

signals:
    void launchAtLoginChanged();
    void isStrictModeEnabledChanged();
    void rulesStateChanged();
    void websiteRulesOnThisSystemChanged();

protected:
    // Logs of the page once the removal's result is applied.
    virtual void didFinishRemoval(bool success) { Q_UNUSED(success); }
    bool hasRunningSessions() const;
    void setLaunchAtLogin(bool value);

    SettingsServices m_services;

private:
    bool m_launchAtLogin = false;
    bool m_hasFirewallRules = false;
    bool m_isRemovingRules = false;
};

// The main window's Settings tab.
class MacSettingsView : public SettingsControls {
    Q_OBJECT
    QML_NAMED_ELEMENT(MacSettingsViewModel)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY userChanged)
    Q_PROPERTY(QString userIdText READ userIdText NOTIFY userChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString platformName READ platformName CONSTANT)

public:
    // The sign-out's error description, or none.
    using SignOut = std::function<std::optional<QString>()>;

    explicit MacSettingsView(QObject *parent = nullptr);
    MacSettingsView(SettingsServices services, AppState &appState, SignOut signOut, QVariantMap infoList,
                    QObject *parent = nullptr);

    // The card shows while rules were found and no Mac session runs (asked at each read).
    bool showsRulesSection() const override;
    bool hasUser() const;
    QString userIdText() const;
    QString versionText() const;
    // The system this copy runs on, as About shows it.
    QString platformName() const;
    // The first 8 characters of the id, then "...".
    static QString userIdText(const QString &id);
    static QString versionText(const QVariantMap &infoList);

    Q_INVOKABLE void signOut();

signals:
    void userChanged();

private:
    AppState &m_appState;
    SignOut m_signOut;
    QVariantMap m_infoList;
};

// The settings window's General tab.
class GeneralSettingsView : public SettingsControls {
    Q_OBJECT
    QML_NAMED_ELEMENT(GeneralSettingsViewModel)
    Q_PROPERTY(bool canRemoveRules READ canRemoveRules NOTIFY rulesStateChanged)

public:
    explicit GeneralSettingsView(QObject *parent = nullptr);
    explicit GeneralSettingsView(SettingsServices services, QObject *parent = nullptr);

    bool canRemoveRules() const { return m_canRemoveRules; }
    // Decided when the tab is shown; a session starting or ending later changes nothing.
    bool showsRulesSection() const override { return hasFirewallRules() && m_canRemoveRules; }
    void refreshState() override;

protected:
    void didFinishRemoval(bool success) override;

private:
    bool m_canRemoveRules = false;
};

// The settings window's eye-break tab.
class DorvScreenQuickSettings : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DorvScreenQuickSettingsModel)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY settingsChanged)
    Q_PROPERTY(int intervalIndex READ intervalIndex NOTIFY settingsChanged)
    Q_PROPERTY(int durationIndex READ durationIndex NOTIFY settingsChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QStringList intervalLabels READ intervalLabels CONSTANT)
    Q_PROPERTY(QStringList durationLabels READ durationLabels CONSTANT)

public:
    static const QList<int> intervalChoices;
    static const QList<int> durationChoices;

    explicit DorvScreenQuickSettings(QObject *parent = nullptr);
    explicit DorvScreenQuickSettings(DorvScreenManager &manager, QObject *parent = nullptr);

    bool isEnabled() const;
    // Stores the setting, then starts or stops the breaks.
    void setEnabled(bool enabled);
    // The stored value's place among the choices; -1 when it is none of them.
    int intervalIndex() const;
    int durationIndex() const;
    Q_INVOKABLE void chooseInterval(int index);
    Q_INVOKABLE void chooseDuration(int index);
    bool isPaused() const;
    static QStringList intervalLabels();
    static QStringList durationLabels();
    // The time to the next break as mm:ss, read at each call.
    Q_INVOKABLE QString nextBreakText() const;

signals:
    void settingsChanged();
    void isPausedChanged();
    // The time to the next break was set afresh: `nextBreakText` changed at once.
    void countdownRestarted();

private:
    DorvScreenManager &m_manager;
};

// The settings window's account tab.
class AccountSettingsView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AccountSettingsViewModel)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY userChanged)
    Q_PROPERTY(QString signedInAs READ signedInAs NOTIFY userChanged)

public:
    explicit AccountSettingsView(QObject *parent = nullptr);
    explicit AccountSettingsView(AppState &appState, QObject *parent = nullptr);

    bool hasUser() const;
    QString signedInAs() const;
    // The name, else the e-mail, else "User".
    static QString signedInAs(const UserModel &user);

signals:
    void userChanged();

private:
    AppState &m_appState;
};

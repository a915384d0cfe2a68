#pragma once

#include "Core/Managers/DorvOutput/DorvOutputManager.h"

#include "Views/Kit/SoundServerWatch.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class MacPermissionsManager;

// The Output screen's rules: the switches, the permission banner, the voice warning, the two
// route lists with their status lines, volumes and device menus, and the appearance refresh.
// Rows are rebuilt from the manager whenever it publishes a change.
class DorvOutputSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A DorvOutputManager and a MacPermissionsManager; the shared ones when not set.
    Q_PROPERTY(QObject *manager READ managerObject WRITE setManagerObject NOTIFY changed)
    Q_PROPERTY(QObject *permissions READ permissionsObject WRITE setPermissionsObject NOTIFY changed)
    // A SoundServerStatus; the shared one when neither it nor the manager is set.
    Q_PROPERTY(QObject *soundServer READ soundServerObject WRITE setSoundServerObject NOTIFY changed)
    Q_PROPERTY(QString soundServerMessage READ soundServerMessage NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar NOTIFY changed)
    // Why the menu-bar switch cannot work (no tray shows the item), read each time the screen
    // appears; empty where it can.
    Q_PROPERTY(QString menuBarLimitation READ menuBarLimitation NOTIFY changed)
    Q_PROPERTY(bool showsPermissionBanner READ showsPermissionBanner NOTIFY changed)
    Q_PROPERTY(QString bannerGrantTitle READ bannerGrantTitle NOTIFY changed)
    Q_PROPERTY(bool isVoiceActive READ isVoiceActive NOTIFY changed)
    Q_PROPERTY(QVariantList appRows READ appRows NOTIFY changed)
    Q_PROPERTY(QVariantList profileRows READ profileRows NOTIFY changed)
    // The menu's devices, after its "No Redirect" and divider.
    Q_PROPERTY(QVariantList deviceItems READ deviceItems NOTIFY changed)
    Q_PROPERTY(QStringList appFootnotes READ appFootnotes NOTIFY changed)
    Q_PROPERTY(bool isChromeInstalled READ isChromeInstalled NOTIFY changed)

public:
    explicit DorvOutputSettingsViewModel(QObject *parent = nullptr);
    // A screen that appeared is gone for the manager.
    ~DorvOutputSettingsViewModel() override;

    DorvOutputManager *manager() const;
    void setManager(DorvOutputManager *manager);
    QObject *managerObject() const { return m_manager.data(); }
    void setManagerObject(QObject *manager) { setManager(qobject_cast<DorvOutputManager *>(manager)); }
    QObject *permissionsObject() const;
    void setPermissionsObject(QObject *permissions);
    MacPermissionsManager *permissions() const;
    void setPermissions(MacPermissionsManager *permissions);

    bool isEnabled() const;
    bool showInMenuBar() const;
    QString menuBarLimitation() const;
    bool showsPermissionBanner() const;
    QString bannerGrantTitle() const;
    bool isVoiceActive() const;
    QVariantList appRows() const;
    QVariantList profileRows() const;
    QVariantList deviceItems() const;
    QStringList appFootnotes() const;
    bool isChromeInstalled() const;

    Q_INVOKABLE void appear();
    Q_INVOKABLE void setEnabled(bool enabled);
    Q_INVOKABLE void setShowInMenuBar(bool show);
    // An empty uid is "No Redirect".
    Q_INVOKABLE void setDevice(const QString &key, const QString &deviceUID);
    Q_INVOKABLE void setVolume(const QString &key, double volume);
    Q_INVOKABLE void removeApp(const QString &bundleIdentifier);
    Q_INVOKABLE void removeProfile(const QString &id);
    Q_INVOKABLE void openProfile(const QString &id);
    Q_INVOKABLE void revealProfile(const QString &name);
    Q_INVOKABLE void openPermissionSettings();
    Q_INVOKABLE void recheckPermission();

    // The line under a row's name: {text, tone: "failure", "secondary", "routing" or ""}.
    struct StatusLine {
        QString text;
        QString tone;
        bool operator==(const StatusLine &) const = default;
    };
    // While the sound server is away nothing routes: a route that would play says it waits.
    static StatusLine statusLine(const DorvOutputManager &manager, const QString &key, bool isRunning,
                                 const QString &notRunningText, bool soundServerAvailable = true);
    static QString percentText(float volume);
    static QString volumeIcon(float volume);
    // {text, isSet}: the chosen device's name, "Unavailable" or "No Redirect".
    static std::pair<QString, bool> deviceLabel(const DorvOutputManager &manager, const QString &key);
    static bool bannerShown(MacPermissionsManager::AudioCaptureStatus status, bool needsPermission);
    static QString revealTooltip(const QString &name);

    QObject *soundServerObject() const { return m_soundServer.status(); }
    void setSoundServerObject(QObject *status);
    QString soundServerMessage() const { return m_soundServer.message(); }
    bool soundServerAvailable() const { return m_soundServer.message().isEmpty(); }

signals:
    void changed();

private:
    SoundServerWatch m_soundServer;
    QVariantMap routeFields(const QString &key) const;
    QPointer<DorvOutputManager> m_manager;
    QPointer<MacPermissionsManager> m_permissions;
    QList<QMetaObject::Connection> m_connections;
    bool m_appeared = false;
    QPointer<DorvOutputManager> m_appearedOn;
};

#pragma once

#include "Platform/Session/DesktopSession.h"
#include "Platform/Desktop/Alerts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

class AccessibilityManager;
class Alerts;
class DorvInputManager;
class MainLoop;

// The input-lock tab: the three options, the lock's state and unlock progress, Start and Stop,
// and the both-Shift help. Switching "Put App in Background" on asks for a confirmation.
class DorvInputSettingsView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DorvInputSettingsViewModel)
    Q_PROPERTY(QObject *accessibilityManager READ accessibilityManager CONSTANT)
    Q_PROPERTY(bool isGranted READ isGranted NOTIFY changed)
    Q_PROPERTY(bool isDorving READ isDorving NOTIFY changed)
    Q_PROPERTY(bool dorvTrackpad READ dorvTrackpad WRITE setDorvTrackpad NOTIFY changed)
    Q_PROPERTY(bool hideAppOnStart READ hideAppOnStart WRITE setHideAppOnStart NOTIFY changed)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar WRITE setShowInMenuBar NOTIFY changed)
    // Why the menu-bar switch cannot work (no tray shows the item); empty where it can.
    Q_PROPERTY(QString menuBarLimitation READ menuBarLimitation NOTIFY changed)
    Q_PROPERTY(QString stateTitle READ stateTitle NOTIFY changed)
    Q_PROPERTY(QString stateHint READ stateHint NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(double unlockProgress READ unlockProgress NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString holdText READ holdText NOTIFY changed)
    Q_PROPERTY(QString helpText READ helpText NOTIFY changed)
    // Why the lock cannot work on this desktop; empty where it works.
    Q_PROPERTY(QString sessionLimitation READ sessionLimitation NOTIFY changed)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY changed)

public:
    static inline const QString permissionMessage =
        QStringLiteral("This feature needs Accessibility permission to function.");

    // The program's managers, alerts and main loop.
    explicit DorvInputSettingsView(QObject *parent = nullptr);
    DorvInputSettingsView(DorvInputManager &manager, AccessibilityManager &accessibility, Alerts &alerts,
                          MainLoop &mainLoop, QObject *parent = nullptr);
    ~DorvInputSettingsView() override;

    QObject *accessibilityManager() const;
    bool isGranted() const;
    bool isDorving() const;
    bool dorvTrackpad() const;
    void setDorvTrackpad(bool on);
    bool hideAppOnStart() const;
    void setHideAppOnStart(bool on);
    bool showInMenuBar() const;
    void setShowInMenuBar(bool on);
    QString menuBarLimitation() const;
    QString stateTitle() const;
    QString stateHint() const;
    // Under Start after a start that could not hold the input; empty otherwise.
    QString failureText() const;
    double unlockProgress() const;
    // The progress × 100 truncated, then "%".
    QString progressText() const;
    // The hold time truncated to whole seconds, then "s".
    QString holdText() const;
    QString helpText() const;
    QString sessionLimitation() const;
    bool isAvailable() const { return sessionLimitation().isEmpty(); }
    // The program's session is read by the first constructor; a test sets its own.
    void setSession(const SessionDescription &session);

    // Whole seconds of a hold time, truncated (0 for what is not a number, clamped to the
    // 64-bit range).
    static qint64 wholeSeconds(double seconds);
    static QString confirmationText(double holdSeconds);
    // The alert shown when "Put App in Background" is switched on.
    static Alert hideAppConfirmation(double holdSeconds);

    Q_INVOKABLE void startDorving();
    Q_INVOKABLE void stopDorving();

signals:
    void changed();
    void progressChanged();

private:
    void settingsDidChange();
    void confirmHideApp();

    DorvInputManager &m_manager;
    AccessibilityManager &m_accessibility;
    Alerts &m_alerts;
    MainLoop &m_mainLoop;
    bool m_lastHideAppOnStart = false;
    SessionDescription m_session = SessionDescription::ofKind(SessionDescription::Kind::x11);
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

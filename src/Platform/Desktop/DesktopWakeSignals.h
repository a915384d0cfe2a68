#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The buses LinuxWorkspace listens on for wake and unlock; an empty address is the standard
// system or session bus.
struct WorkspaceBuses {
    QString systemAddress;
    QString sessionAddress;
    // The login session whose Unlock counts; without one, $XDG_SESSION_ID, and without that any
    // session's.
    std::optional<QString> sessionId;
};

// The desktop's wake and unlock signals: logind's PrepareForSleep(false) on the system bus
// (the machine woke), the login session's Unlock, and the session bus's
// org.freedesktop.ScreenSaver ActiveChanged(false) (the screen saver ended, the displays woke).
// Delivered on the thread that made this object.
class DesktopWakeSignals final : public QObject {
    Q_OBJECT

public:
    enum class Kind { didWake, sessionDidUnlock, screensDidWake };
    using Handler = std::function<void(Kind kind)>;

    DesktopWakeSignals(const WorkspaceBuses &buses, Handler handler, QObject *parent = nullptr);
    ~DesktopWakeSignals() override;

    // Whether the system bus, respectively the session bus, answered.
    bool isListeningOnSystemBus() const { return m_systemConnected; }
    bool isListeningOnSessionBus() const { return m_sessionConnected; }

    // logind's object path of a session id (sd-bus's path encoding).
    static QString sessionObjectPath(const QString &sessionId);

private slots:
    void prepareForSleep(bool sleeping);
    void sessionUnlocked();
    void screenSaverActiveChanged(bool active);

private:
    QDBusConnection open(const QString &address, QDBusConnection::BusType standard, QString &ownName);

    Handler m_handler;
    QString m_systemName;
    QString m_sessionName;
    bool m_systemConnected = false;
    bool m_sessionConnected = false;
};

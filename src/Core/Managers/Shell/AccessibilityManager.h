#pragma once

#include "Platform/Desktop/NotificationCenter.h"

#include <QObject>
#include <functional>
#include <memory>

class AccessibilityTrust;
class MainLoop;
class Timer;
class Workspace;

// The one place that knows whether the process is trusted for Accessibility; features read
// its published isGranted instead of asking the system. It re-reads the trust whenever the
// application becomes active and, after a request, once a second until trust is granted.
// Main thread only.
class AccessibilityManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGranted READ isGranted NOTIFY isGrantedChanged)

public:
    // Only reads the trust (once now, then on refresh): for callers that neither poll nor open
    // the settings pane.
    explicit AccessibilityManager(AccessibilityTrust &trust, QObject *parent = nullptr);
    // Reads the trust once, then again on every activation.
    AccessibilityManager(AccessibilityTrust &trust, Workspace &workspace, MainLoop &mainLoop,
                         NotificationCenter &appNotifications, QObject *parent = nullptr);
    ~AccessibilityManager() override;

    static AccessibilityManager &shared();
    static const QString accessibilityPaneAddress;

    bool isGranted() const { return m_isGranted; }
    // Reads the trust again; subscribers hear only of a change. Trust ends a running poll.
    Q_INVOKABLE void refresh();
    // Opens the Accessibility pane of System Settings, then polls.
    Q_INVOKABLE void openSettingsAndPoll();
    // A 1 s poll until trust is granted; a running poll is neither restarted nor doubled.
    Q_INVOKABLE void startPolling();
    bool isPolling() const;
    // The system's trust check with its prompt option, its answer ignored, then the poll: the
    // order callers that want the system's own request use.
    Q_INVOKABLE void promptAndPoll();

    // The publisher of isGranted: the handler gets the current value at once and then one value
    // per change, until the connection is disconnected or the context object is destroyed.
    QMetaObject::Connection subscribeIsGranted(const QObject *context, std::function<void(bool)> handler);

signals:
    void isGrantedChanged(bool isGranted);

private:
    AccessibilityTrust &m_trust;
    Workspace *m_workspace = nullptr;
    MainLoop *m_mainLoop = nullptr;
    bool m_isGranted = false;
    std::unique_ptr<Timer> m_pollTimer;
    NotificationObservation m_appActive;
};

/*
 * Caches whether the process is trusted for Accessibility and announces changes. Activation
 * notices, poll ticks and direct calls all end in refresh, which alone updates the cached value
 * and stops the poll. Callers that ask the user for trust start the poll afterwards, since the
 * answer comes at some later time.
 */
#include "Core/Managers/Shell/AccessibilityManager.h"

#include "Platform/Desktop/AccessibilityTrust.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"

#include <QPointer>
#include <QUrl>

const QString AccessibilityManager::accessibilityPaneAddress =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");

AccessibilityManager::AccessibilityManager(AccessibilityTrust &trust, QObject *parent) : QObject(parent), m_trust(trust)
{
    // The value starts as false, so trust that already exists emits a signal here, before anyone
    // can be connected. Later listeners learn it from isGranted or subscribeIsGranted.
    refresh();
}

AccessibilityManager::AccessibilityManager(AccessibilityTrust &trust, Workspace &workspace, MainLoop &mainLoop,
                                           NotificationCenter &appNotifications, QObject *parent)
    : QObject(parent), m_trust(trust), m_workspace(&workspace), m_mainLoop(&mainLoop)
{
    refresh();
    QPointer<AccessibilityManager> self(this);
    MainLoop *loop = m_mainLoop;
    // The notice only posts the refresh as separate main-loop work. The QPointer is checked when
    // that work runs, as the manager may be gone by then.
    m_appActive = NotificationObservation(appNotifications, applicationDidBecomeActiveNotification,
                                          [self, loop](const QString &, const QVariantMap &) {
                                              loop->post([self] {
                                                  if (self)
                                                      self->refresh();
                                              });
                                          });
}

// Defined here because Timer is an incomplete type in the header.
AccessibilityManager::~AccessibilityManager() = default;

AccessibilityManager &AccessibilityManager::shared()
{
    static AccessibilityManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new AccessibilityManager(*services.accessibility, *services.workspace, *services.mainLoop,
                                        *services.notifications);
    }();
    return *instance;
}

void AccessibilityManager::refresh()
{
    const bool trusted = m_trust.isProcessTrusted();
    if (trusted != m_isGranted) {
        m_isGranted = trusted;
        emit isGrantedChanged(m_isGranted);
    }
    if (trusted)
        m_pollTimer.reset();
}

void AccessibilityManager::openSettingsAndPoll()
{
    const QUrl pane(accessibilityPaneAddress);
    if (pane.isValid() && m_workspace)
        m_workspace->openURL(pane);
    startPolling();
}

void AccessibilityManager::startPolling()
{
    // A manager built with the trust alone has no main loop, so it never polls.
    if (m_pollTimer || !m_mainLoop)
        return;
    QPointer<AccessibilityManager> self(this);
    MainLoop *loop = m_mainLoop;
    // The tick posts its refresh because refresh may reset m_pollTimer, which would otherwise
    // destroy the timer inside its own callback.
    m_pollTimer = m_mainLoop->repeating(std::chrono::milliseconds(1000), [self, loop] {
        loop->post([self] {
            if (self)
                self->refresh();
        });
    });
}

bool AccessibilityManager::isPolling() const
{
    return m_pollTimer != nullptr;
}

void AccessibilityManager::promptAndPoll()
{
    m_trust.isProcessTrustedWithPrompt();
    startPolling();
}

QMetaObject::Connection AccessibilityManager::subscribeIsGranted(const QObject *context,
                                                                 std::function<void(bool)> handler)
{
    // The handler runs before it is connected, so a subscriber has a value even if trust never
    // changes.
    handler(m_isGranted);
    return connect(this, &AccessibilityManager::isGrantedChanged, context, handler);
}

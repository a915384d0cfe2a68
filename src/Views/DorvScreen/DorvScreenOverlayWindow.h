#pragma once

#include "Core/Managers/DorvScreen/BreakOverlay.h"

#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

class Clock;
class DorvScreenManager;
class DorvScreenOverlayModel;
class QQmlEngine;
class QQuickWindow;

// The break overlay: one frameless panel per screen, outside the window manager's control and
// above every window, each exactly covering its screen; while they are up the first panel holds
// the keyboard grab, so no other client gets a key (a refused grab is logged and the panels
// stay). A change of the current desktop brings the panels to the front again.
class DorvScreenOverlayWindow final : public BreakOverlay {
public:
    struct Environment {
        QQmlEngine *engine = nullptr;
        const Clock *clock = nullptr;
        // Calls the handler on the main thread at each change of the current desktop until the
        // returned handle is released; null where the desktop has none.
        std::function<std::shared_ptr<void>(std::function<void()> changed)> observeSpaceChanges;
    };

    DorvScreenOverlayWindow(DorvScreenManager &manager, Environment environment);
    ~DorvScreenOverlayWindow() override;

    void show() override;
    void tearDown() override;
    int panelCount() const override;

    void addSpaceChangeObserver();
    void removeSpaceChangeObserver();
    // Gives the keyboard back.
    void removeEventMonitors();
    QList<QQuickWindow *> windows() const;
    bool hasKeyboardGrab() const { return m_keyboardGrabbed; }

private:
    void grabKeyboard(int attemptsLeft);
    void orderFront();

    QPointer<DorvScreenManager> m_manager;
    Environment m_environment;
    std::unique_ptr<DorvScreenOverlayModel> m_model;
    QList<QPointer<QQuickWindow>> m_windows;
    std::shared_ptr<void> m_spaceChangeObserver;
    bool m_keyboardGrabbed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

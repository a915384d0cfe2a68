#pragma once

#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/ShellApplication.h"
#include "Platform/Desktop/StatusItem.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>

class QGuiApplication;
class QAbstractButton;
class QCheckBox;
class QMenu;
class QStyle;
class QMessageBox;
class QSystemTrayIcon;
class QWindow;

// A Qt top-level window. The desktop keeps its title bar: a frameless window would lose the
// window manager's move and resize.
class QtShellWindow final : public QObject, public ShellWindow {
public:
    explicit QtShellWindow(QWindow *window);

    QString identifier() const override;
    bool isVisible() const override;
    bool canBecomeMain() const override;
    bool hasTitleBar() const override;
    bool isPanel() const override;
    void orderOut() override;
    void miniaturize() override;
    void makeKeyAndOrderFront() override;
    QRect frame() const override;
    void center() override;
    void setDelegate(WindowDelegate *delegate) override { m_delegate = delegate; }
    WindowDelegate *delegate() const override { return m_delegate; }

    QWindow *window() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWindow> m_window;
    WindowDelegate *m_delegate = nullptr;
};

// The style of the widget windows (the tray's menu, message boxes) on the dark palette: Fusion,
// with disabled text drawn once, without the raised copy in the palette's light colour that
// reads as blurred, doubled text on a dark menu.
QStyle *makeDarkWidgetStyle();

// The Qt application: became-active from the application state, reopen from another start of
// the program, termination on request or at the end of the desktop session. Linux has no Dock
// and no Apple events; the activation policy is kept for the delegate, the windows' own
// visibility gives the taskbar entry.
class QtShellApplication final : public QObject, public ShellApplication {
public:
    explicit QtShellApplication(QGuiApplication &application);
    ~QtShellApplication() override;

    void setDelegate(ApplicationDelegate *delegate) override { m_delegate = delegate; }
    // Once: again, it would only make every window repaint in the same colours.
    void setDarkAppearance() override;
    void setActivationPolicy(ActivationPolicy policy) override { m_policy = policy; }
    ActivationPolicy activationPolicy() const override { return m_policy; }
    void hide() override;
    void unhide() override;
    void activate(bool ignoringOtherApps) override;
    QList<ShellWindow *> windows() const override;
    QList<QRect> screenVisibleFrames() const override;
    std::optional<AppleEventInfo> currentAppleEvent() const override { return std::nullopt; }
    std::optional<QString> bundleIdentifierOfProcess(qint64) const override { return std::nullopt; }
    void terminate(TerminationOrigin origin = TerminationOrigin::request) override;

    // Launching has finished: the delegate's launch sequence runs on the next turn of the loop.
    void finishLaunching();
    // Another start of the program asked this copy to come forward.
    void reopen();

private:
    QtShellWindow *wrapperFor(QWindow *window) const;

    QGuiApplication &m_application;
    ApplicationDelegate *m_delegate = nullptr;
    ActivationPolicy m_policy = ActivationPolicy::regular;
    mutable std::map<QWindow *, std::unique_ptr<QtShellWindow>> m_windows;
    QList<QPointer<QWindow>> m_hiddenWindows;
    bool m_darkAppearance = false;
};

// The desktop's system tray (StatusNotifierItem or the X11 tray), with a QMenu drawn from the
// menu model. Without a tray, or without a widget application, the item is not shown: one
// warning line says so and the model still takes every change.
class TrayStatusItem final : public QObject, public StatusItem {
public:
    TrayStatusItem();
    ~TrayStatusItem() override;

    bool isAvailable() const override { return m_icon != nullptr; }
    void setImage(const QString &imageResource, const QString &fallbackSymbol,
                  const QString &accessibilityDescription) override;
    void setMenu(const StatusMenu &menu, ActionHandler handler) override;
    void updateMenu(const StatusMenu &menu) override;
    bool hasMenu() const override { return m_hasMenu; }
    void setMenuVisibilityHandler(std::function<void(bool open)> handler) override
    {
        m_visibilityHandler = std::move(handler);
    }
    void setActivationHandler(std::function<void()> handler) override { m_activationHandler = std::move(handler); }

    static const QString noTrayLine;

private:
    void applyRows(const StatusMenu &menu);

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    ActionHandler m_handler;
    std::function<void(bool open)> m_visibilityHandler;
    std::function<void()> m_activationHandler;
    bool m_hasMenu = false;
};

class TrayStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> makeStatusItem() override;
};

// Raises and focuses the window over other programs' windows, as a request of the user's own: on
// X11 a window manager refuses a program's request while the user works in another program.
void activateOverOtherPrograms(QWindow *window);

// Message boxes with the alert's texts and buttons, in that order. Needs a widget application on
// the main thread; without one, and once the program is ending, the alert is ended unanswered (-1).
// A box belongs to the program's window the user is in (else its first shown one), comes to the
// front with it and blocks only that window: the tray menu and the program's other windows still
// answer while it is open.
class DialogAlerts final : public Alerts {
public:
    // The message box of an alert, not yet shown: its buttons in the alert's order, and the
    // suppression box when the alert has one.
    struct Box {
        std::unique_ptr<QMessageBox> box;
        QList<QAbstractButton *> buttons;
        QCheckBox *suppression = nullptr;
    };
    static Box makeBox(const Alert &alert);

    int runModal(const Alert &alert) override;
    int runModalWithSuppression(const Alert &alert, bool &suppressionChecked) override;
    void activateApplication(bool ignoringOtherApps) override;
    // The display's bell; silent without a widget application.
    void beep() override;
};

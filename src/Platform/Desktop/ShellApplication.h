#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ShellWindow;

// Answers a window's close button.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // False keeps the window open.
    virtual bool windowShouldClose(ShellWindow &window) = 0;
};

// One top-level window of the program, as the window system orders and places it.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual QString identifier() const = 0;
    virtual bool isVisible() const = 0;
    // A document window with a title bar that can become the main window (not a panel, menu or
    // dialog).
    virtual bool canBecomeMain() const = 0;
    virtual bool hasTitleBar() const = 0;
    virtual bool isPanel() const = 0;
    // Takes the window off the screen; it keeps its content and frame.
    virtual void orderOut() = 0;
    // Minimises the window, for desktops that give the program no other way back.
    virtual void miniaturize() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual QRect frame() const = 0;
    // The window system's own centring on the main screen.
    virtual void center() = 0;
    // Not owned; null for none.
    virtual void setDelegate(WindowDelegate *delegate) = 0;
    virtual WindowDelegate *delegate() const = 0;
};

// Why the application is asked to quit.
enum class TerminationOrigin {
    // The program's own menus, the menu-bar item, or a quit request from another process.
    request,
    // The desktop session ends (session manager or SIGTERM); never refused.
    sessionEnd,
};

enum class TerminateReply { terminateNow, terminateCancel };

enum class ActivationPolicy {
    // Window and taskbar entry.
    regular,
    // Menu-bar item only.
    accessory,
};

// The Apple event being handled, as far as the Dock rule reads it.
struct AppleEventInfo {
    QString eventClass;
    QString eventId;
    std::optional<qint32> senderProcessId;
};

// The application object's delegate: called on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual void applicationDidBecomeActive() = 0;
    // Another start of the program or a click on its icon; true when handled.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    virtual bool applicationShouldTerminateAfterLastWindowClosed() = 0;
    virtual TerminateReply applicationShouldTerminate(TerminationOrigin origin) = 0;
};

// The running application: its windows and screens, presentation, and the requests the
// delegate answers. Main thread only.
class ShellApplication {
public:
    virtual ~ShellApplication() = default;

    // Not owned; null for none.
    virtual void setDelegate(ApplicationDelegate *delegate) = 0;
    // Dark appearance for every window, menu and dialog of the program.
    virtual void setDarkAppearance() = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    // Takes every window of the program off the screen; `unhide` brings back those it took.
    virtual void hide() = 0;
    virtual void unhide() = 0;
    virtual void activate(bool ignoringOtherApps) = 0;
    // Front to back as the window system orders them.
    virtual QList<ShellWindow *> windows() const = 0;
    // Each screen's area that windows may use.
    virtual QList<QRect> screenVisibleFrames() const = 0;
    // The event being handled now; Linux has none.
    virtual std::optional<AppleEventInfo> currentAppleEvent() const = 0;
    // The bundle identifier of a running application.
    virtual std::optional<QString> bundleIdentifierOfProcess(qint64 pid) const = 0;
    // Asks the delegate; quits when it answers terminate-now.
    virtual void terminate(TerminationOrigin origin = TerminationOrigin::request) = 0;
};

class SimulatedShellWindow final : public ShellWindow {
public:
    struct Style {
        bool canBecomeMain = true;
        bool hasTitleBar = true;
        bool isPanel = false;
    };
    SimulatedShellWindow(QString identifier, QRect frame, Style style, std::vector<QString> *journal = nullptr);

    QString identifier() const override { return m_identifier; }
    bool isVisible() const override { return m_visible; }
    bool canBecomeMain() const override { return m_style.canBecomeMain; }
    bool hasTitleBar() const override { return m_style.hasTitleBar; }
    bool isPanel() const override { return m_style.isPanel; }
    void orderOut() override;
    void miniaturize() override;
    void makeKeyAndOrderFront() override;
    QRect frame() const override { return m_frame; }
    void center() override;
    void setDelegate(WindowDelegate *delegate) override { m_delegate = delegate; }
    WindowDelegate *delegate() const override { return m_delegate; }

    void setVisible(bool visible) { m_visible = visible; }
    void setFrame(QRect frame) { m_frame = frame; }
    bool isMiniaturized() const { return m_miniaturized; }
    // The close button: the delegate decides; true when the window closed.
    bool clickCloseButton();
    // Where center() puts the window.
    void setCenterFrame(QRect frame) { m_centerFrame = frame; }

private:
    void note(const QString &what);

    QString m_identifier;
    QRect m_frame;
    QRect m_centerFrame;
    Style m_style;
    std::vector<QString> *m_journal;
    bool m_visible = false;
    bool m_miniaturized = false;
    WindowDelegate *m_delegate = nullptr;
};

// Records every call as one line of a journal the test reads; scripts the requests.
class SimulatedShellApplication final : public ShellApplication {
public:
    void setDelegate(ApplicationDelegate *delegate) override { m_delegate = delegate; }
    void setDarkAppearance() override;
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const override { return m_policy; }
    void hide() override;
    void unhide() override;
    void activate(bool ignoringOtherApps) override;
    QList<ShellWindow *> windows() const override;
    QList<QRect> screenVisibleFrames() const override { return m_screens; }
    std::optional<AppleEventInfo> currentAppleEvent() const override { return m_event; }
    std::optional<QString> bundleIdentifierOfProcess(qint64 pid) const override;
    void terminate(TerminationOrigin origin = TerminationOrigin::request) override;

    SimulatedShellWindow &addWindow(const QString &identifier, QRect frame, SimulatedShellWindow::Style style = {});
    void setScreens(QList<QRect> visibleFrames) { m_screens = std::move(visibleFrames); }
    void setRunningApplication(qint64 pid, const QString &bundleIdentifier) { m_running[pid] = bundleIdentifier; }
    // A quit Apple event, as the Dock or another process sends it, handled as a request.
    void receiveQuitEvent(const AppleEventInfo &event);
    // Another start of the program, or a click on its icon.
    bool reopen();
    bool didTerminate() const { return m_terminated; }
    const std::vector<QString> &journal() const { return m_journal; }
    void clearJournal() { m_journal.clear(); }

private:
    ApplicationDelegate *m_delegate = nullptr;
    ActivationPolicy m_policy = ActivationPolicy::regular;
    std::vector<std::unique_ptr<SimulatedShellWindow>> m_windows;
    QList<QRect> m_screens{QRect(0, 0, 1920, 1080)};
    std::optional<AppleEventInfo> m_event;
    std::map<qint64, QString> m_running;
    std::vector<QString> m_journal;
    bool m_terminated = false;
};

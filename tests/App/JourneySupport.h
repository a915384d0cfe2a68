#pragma once

// Real-window journeys: the built program on an X display of the journey's own with a window
// manager, driven by synthetic clicks and keys (xdotool, through XTest), read back through its
// inspection socket, and photographed at each step.

#include "App/ProgramProcess.h"
#include "Support/PrivateSoundServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// Thrown once a step failed and was reported: the journey ends there.
struct JourneyStopped : std::runtime_error {
    JourneyStopped() : std::runtime_error("journey stopped") {}
};

// Xvfb on a free display number, with openbox (or i3, which tiles windows whatever minimum size
// they ask for) managing its windows and trayer holding the tray.
class JourneyDisplay {
public:
    enum class WindowManager { openbox, i3 };
    JourneyDisplay(const QString &home, WindowManager windowManager = WindowManager::openbox);
    ~JourneyDisplay();
    // Empty when it could not start; `problem` says why.
    QString name() const { return m_name; }
    QString problem() const { return m_problem; }

private:
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
    QString m_name;
    QString m_problem;
};

// One item of a window as the inspector described it.
struct ShownItem {
    QJsonObject data;
    QJsonObject window;
    qsizetype index = -1;

    QString text() const { return data.value(QStringLiteral("text")).toString(); }
    QRectF screen() const;
    QRectF scene() const;
    bool isType(const QString &type) const;
    // The opacity it is drawn with: its own times its parents'.
    double drawnOpacity() const;
    QString describe() const;
};

// One answer of the inspector: every window and its items.
class WindowTree {
public:
    explicit WindowTree(QJsonArray windows = {}, QJsonArray widgets = {})
        : m_windows(std::move(windows)), m_widgets(std::move(widgets))
    {
    }

    QJsonArray windows() const { return m_windows; }
    // Items shown: visible, not transparent, not empty, within a visible window.
    QList<ShownItem> shownItems() const;
    std::optional<ShownItem> shownWithText(const QString &text, const QString &windowTitle = {}) const;
    std::optional<ShownItem> shownOfType(const QString &type, const QString &windowTitle = {}) const;
    std::optional<ShownItem> shownNamed(const QString &objectName) const;
    // An item with the text inside an open popup of the given type (or with that object name).
    std::optional<ShownItem> shownInPopup(const QString &popup, const QString &text) const;
    // The part of the item on the screen that its clipping ancestors leave visible.
    QRectF visibleRect(const ShownItem &item) const;
    // The texts shown inside the item, in the tree's order.
    QStringList textsUnder(const ShownItem &item) const;
    // The nearest ancestor (or the item itself) of the given type.
    std::optional<ShownItem> ancestorOfType(const ShownItem &item, const QString &type) const;
    QList<ShownItem> openPopups() const;
    ShownItem item(const QJsonObject &window, qsizetype index) const;
    // Every open popup's frame and content, and its content's shown children: none empty, all
    // within the window. Empty when all is well, else what is wrong.
    QStringList misplacedPopupContent() const;
    bool hasWindow(const QString &title) const;
    bool hasItemWithTextContaining(const QString &text) const;
    // A row of an open desktop menu (the tray item's) or a button of an open dialog, enabled.
    std::optional<ShownItem> widgetRow(const QString &text) const;
    // The X window of the open dialog or menu that holds the enabled row.
    std::optional<quint32> widgetWindowWithRow(const QString &text) const;
    // The X window of the shown window with that title.
    std::optional<quint32> windowWithTitle(const QString &title) const;
    QJsonArray widgetWindows() const { return m_widgets; }

private:
    QJsonArray m_windows;
    QJsonArray m_widgets;
};

// A top-level window as the X server stacks it, with its outer rectangle.
struct ServerWindow {
    quint32 id = 0;
    QRect rect;
};

// What the X server shows over another program's window: the window manager's frame that holds
// it, and the nearest viewable top-level window directly above that frame, with its owner's pid.
struct ServerCovering {
    std::optional<ServerWindow> frame;
    std::optional<ServerWindow> above;
    std::optional<qint64> abovePid;
};

// A journey: its display, the program's home, the running program and the pictures.
class Journey {
public:
    explicit Journey(const QString &name,
                     JourneyDisplay::WindowManager windowManager = JourneyDisplay::WindowManager::openbox);
    ~Journey();

    // Empty when the journey can run here; else why it is skipped.
    QString skipReason() const { return m_skipReason; }
    const ProgramHome &home() const { return m_home; }
    QProcessEnvironment environment() const;
    // Variables the program gets on top of the home's, for the launches that follow.
    void setEnvironment(const QString &name, const QString &value) { m_extraEnvironment.insert(name, value); }

    // The built program, or another that shows its windows the same way.
    void launch(const QString &program = QString());
    // Launches the built program and goes from the first start through onboarding to the
    // sign-in sheet, which it leaves open.
    void launchToSignInSheet();
    // Launches the built program and goes from the first start through onboarding and sign-in
    // to home.
    void launchToHome();
    Program &program() { return *m_program; }
    // The copies of the program (or its watchers) running in this journey's home, started by
    // the journey or by the program itself.
    QList<qint64> runningCopies(bool watchers) const;
    // Waits until exactly one copy (or watcher) other than `except` runs; its pid.
    qint64 waitForCopy(bool watcher, qint64 except = 0);
    // Forgets the program started by the journey: another copy runs in its place.
    void releaseProgram();
    // Ends the running program (SIGTERM), as the end of the desktop session does; the built
    // program must end cleanly.
    void quitProgram();
    // Sends the quit signal and checks that the program ended as a quit from its menu does: its
    // line for the signal, the end of its clean-up after the main loop, and status 0.
    void endWithSignal(int signal);
    void killProgram();
    // Waits for the program to end by itself.
    void waitForProgramEnd();
    // Waits for the program to end after a quit it was asked for (`how`) and checks that it ended as
    // a quit does: the end of its clean-up after the main loop, and status 0.
    void expectCleanEnd(const QString &how);
    // The program keeps running for the whole `span` and its windows answer after it: what ended
    // just before took nothing of it down with it.
    void expectAliveFor(std::chrono::milliseconds span, const QString &after);
    // All the program has written so far.
    QString programOutput() const;

    WindowTree tree();
    // Waits, with generous patience, until `find` finds something in the windows; the journey
    // stops with a failure naming `what` when it never does.
    ShownItem waitFor(const QString &what, const std::function<std::optional<ShownItem>(const WindowTree &)> &find);
    ShownItem waitForText(const QString &text, const QString &windowTitle = {});
    // The text, once the page holding it has faded in: for a picture of that page.
    ShownItem waitForFadedIn(const QString &text);
    ShownItem waitForNamed(const QString &objectName);
    WindowTree waitUntil(const QString &what, const std::function<bool(const WindowTree &)> &holds);
    // Waits for what the program's windows do not show (another program's windows, the program's
    // output) without asking the windows, which a long wait would keep busy; the journey stops
    // when the program ends meanwhile or `patience` passes.
    void waitWhileRunning(const QString &what, const std::function<bool()> &holds, std::chrono::milliseconds patience);
    void waitUntilTextGone(const QString &text);

    // Scrolls the item into view with the wheel where it lies in a scrolled part, then clicks it.
    void click(const ShownItem &item);
    void clickText(const QString &text, const QString &windowTitle = {});
    void doubleClick(const ShownItem &item);
    void rightClick(const ShownItem &item);
    // Clicks what `find` finds, again every few seconds, until `holds`: on a loaded machine a
    // click can come before a new window takes input, or before the window manager has placed it.
    WindowTree clickUntil(const QString &what, const std::function<std::optional<ShownItem>(const WindowTree &)> &find,
                          const std::function<bool(const WindowTree &)> &holds);
    // Presses on the item and keeps the button down until `what` shows.
    ShownItem holdUntil(const ShownItem &item, const QString &what,
                       const std::function<std::optional<ShownItem>(const WindowTree &)> &find);
    // Opens the tray item's menu and chooses the row.
    void chooseFromTrayMenu(const QString &row);
    // Clicks the tray item itself with the primary button.
    void clickTrayIcon();
    void type(const QString &text);
    // Clicks into the field, waits until it has the keyboard focus and types; `replacing`
    // selects what it held first.
    void typeInto(const ShownItem &field, const QString &text, bool replacing = false);
    void key(const QString &keys);
    // Presses the keys and keeps them down; `keysUp` lets them go.
    void keysDown(const QStringList &keys);
    void keysUp(const QStringList &keys);

    // Starts a command line with /bin/sh on the journey's display, as a user would from a terminal
    // (the journey's home and session folders, none of the program's variables); it is ended with
    // the journey.
    QProcess &startFromShell(const QString &commandLine);
    // Runs xdotool on the journey's display; a failure stops the journey.
    QString xdotool(const QStringList &arguments);
    // The client window `xdotool search --sync --onlyvisible` finds first with these arguments.
    quint32 waitForServerWindow(const QStringList &searchArguments);
    // The titles of the shown client windows `xdotool search --onlyvisible` finds with these
    // arguments; none when none is shown.
    QStringList serverWindowTitles(const QStringList &searchArguments);
    // Read from the server itself with xwininfo and xprop, apart from anything the program reads.
    ServerCovering covering(quint32 client);
    // Whether the frame that holds `upper` is stacked above the one that holds `lower`, as the
    // server has them (xwininfo).
    bool stackedAbove(quint32 upper, quint32 lower);

    // A picture of the whole screen, after checking every open sheet's content lies within its
    // window and is not empty.
    void step(const QString &name);
    // Reports a failure with the program's last output and a picture, and stops the journey.
    [[noreturn]] void fail(const QString &message);

private:
    // The client's ancestor that is a child of the root; none when it went away.
    std::optional<quint32> frameOf(quint32 client);
    // The root's children from the top of the stack down, with their rectangles.
    QList<ServerWindow> stackFromTop();
    // A tool's output, or nothing when it failed (a window that went away meanwhile).
    std::optional<QString> displayTool(const QString &program, const QStringList &arguments);
    ShownItem trayIcon();
    // The item's centre, once scrolled into view.
    QPointF scrollIntoView(const ShownItem &item);
    void picture(const QString &name);

    QString m_name;
    QString m_skipReason;
    ProgramHome m_home;
    std::unique_ptr<JourneyDisplay> m_display;
    std::unique_ptr<Program> m_program;
    // The built program, not another that shows its windows the same way.
    bool m_realProgram = false;
    QString m_pictures;
    int m_steps = 0;
    QProcessEnvironment m_extraEnvironment;
    std::unique_ptr<PrivateSoundServer> m_soundServer;
    std::vector<std::unique_ptr<QProcess>> m_shellPrograms;
};

// An application the pickers list ("Journey Notes"). Its program is nowhere on the machine:
// blocking it ends no process of anyone's.
void installJourneyApplication(const Journey &journey);
// From home: the quick tile's editor with one app and one website, then a session of an hour.
// Returns once the session runs or the helper's alert asks for administrator access (true).
bool startQuickSessionUntilHelperAlert(Journey &journey);
// Once a session's start was confirmed: returns once it runs or the helper's alert asks for
// administrator access (true).
bool waitForSessionOrHelperAlert(Journey &journey);

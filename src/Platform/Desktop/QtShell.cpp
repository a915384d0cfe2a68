/*
 * Puts the application's shell on Qt: windows, application events, the tray item with its menu,
 * and modal alerts. Qt signals and filtered close events are passed to a delegate that may refuse
 * to close or end; without a delegate both go ahead. Window wrappers are made when first needed
 * and dropped once their QWindow is destroyed, so a wrapper pointer must not be kept past its
 * window. The widget-based parts check for a QApplication first and do without when there is none.
 * Menu rows are built once, then rewritten in place by index.
 */
#include "Platform/Desktop/QtShell.h"

#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/QuitSignals.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <utility>
#include <xcb/xcb.h>

namespace {

// Turns off the two hints that give disabled text an etched or dithered look, so it is drawn
// plainly in the palette's disabled colour. Other hints go to the base style.
class DarkWidgetStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_EtchDisabledText || hint == SH_DitherDisabledText)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

QStyle *makeDarkWidgetStyle()
{
    // The proxy takes ownership of the Fusion style, and the caller gets ownership of the proxy;
    // QApplication::setStyle takes it over in turn.
    return new DarkWidgetStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// The event filter is what brings the window's close event to eventFilter. The window must not be
// null here, although the methods below allow for a null one.
QtShellWindow::QtShellWindow(QWindow *window) : m_window(window)
{
    window->installEventFilter(this);
}

QWindow *QtShellWindow::window() const
{
    return m_window;
}

QString QtShellWindow::identifier() const
{
    return m_window ? m_window->objectName() : QString();
}

bool QtShellWindow::isVisible() const
{
    // Qt still calls a minimised window visible, so its state is tested as well. Reopening relies
    // on this to tell whether the user has a window on screen.
    return m_window && m_window->isVisible() && !(m_window->windowStates() & Qt::WindowMinimized);
}

bool QtShellWindow::canBecomeMain() const
{
    return m_window && m_window->type() == Qt::Window;
}

bool QtShellWindow::hasTitleBar() const
{
    return m_window && !(m_window->flags() & Qt::FramelessWindowHint);
}

bool QtShellWindow::isPanel() const
{
    return m_window && m_window->type() == Qt::Tool;
}

void QtShellWindow::orderOut()
{
    if (m_window)
        m_window->hide();
}

void QtShellWindow::miniaturize()
{
    if (m_window)
        m_window->showMinimized();
}

void QtShellWindow::makeKeyAndOrderFront()
{
    if (!m_window)
        return;
    // The window is brought back on screen first, since raising it and asking for focus come to
    // nothing while it is hidden or minimised.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

QRect QtShellWindow::frame() const
{
    return m_window ? m_window->frameGeometry() : QRect();
}

void QtShellWindow::center()
{
    if (!m_window)
        return;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame with its title bar is centred, not just the contents, within the area left by
    // panels. A frame 400 wide in an area from 0 to 1919 gets its left edge at 760.
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_window->setFramePosition(frame.topLeft());
}

bool QtShellWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The delegate is asked only for a close event of this window. Returning true keeps the event
    // from the window, and ignoring it tells the sender that the close was refused.
    if (watched == m_window && event->type() == QEvent::Close && m_delegate
        && !m_delegate->windowShouldClose(*this)) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QtShellApplication::QtShellApplication(QGuiApplication &application) : m_application(application)
{
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_delegate)
            m_delegate->applicationDidBecomeActive();
    });
    // The session manager's end of the session.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, this,
                     [this] { terminate(TerminationOrigin::sessionEnd); });
    // Without a delegate, closing the last window leaves the program running.
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, this, [this] {
        if (m_delegate && m_delegate->applicationShouldTerminateAfterLastWindowClosed())
            terminate(TerminationOrigin::request);
    });
    // Qt's own quitting is switched off so that the handler above decides; left on, the program
    // would end after the last window whatever the delegate answered.
    application.setQuitOnLastWindowClosed(false);
}

QtShellApplication::~QtShellApplication() = default;

void QtShellApplication::setDarkAppearance()
{
    // The first call sets the flag and goes on; later calls find it set and leave style and
    // palette alone.
    if (std::exchange(m_darkAppearance, true))
        return;
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(24, 22, 20));
    dark.setColor(QPalette::WindowText, QColor(250, 250, 250));
    dark.setColor(QPalette::Base, QColor(12, 10, 8));
    dark.setColor(QPalette::AlternateBase, QColor(36, 33, 30));
    dark.setColor(QPalette::Text, QColor(250, 250, 250));
    dark.setColor(QPalette::Button, QColor(36, 33, 30));
    dark.setColor(QPalette::ButtonText, QColor(250, 250, 250));
    dark.setColor(QPalette::ToolTipBase, QColor(24, 22, 20));
    dark.setColor(QPalette::ToolTipText, QColor(250, 250, 250));
    dark.setColor(QPalette::Highlight, QColor(239, 108, 59));
    dark.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
    dark.setColor(QPalette::PlaceholderText, QColor(154, 154, 161));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(154, 154, 161));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(154, 154, 161));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(154, 154, 161));
    // A plain QGuiApplication has no widget style, so there only the palette is applied.
    if (qobject_cast<QApplication *>(&m_application))
        QApplication::setStyle(makeDarkWidgetStyle());
    QGuiApplication::setPalette(dark);
}

void QtShellApplication::hide()
{
    // Only windows on show now are remembered, so one hidden earlier for another reason does not
    // come back with unhide. A second call finds them hidden already and adds none twice.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && !window->parent()) {
            m_hiddenWindows.append(window);
            window->hide();
        }
    }
}

void QtShellApplication::unhide()
{
    // Linux has no hidden-application state of its own: the windows `hide` took come back.
    const QList<QPointer<QWindow>> hidden = std::exchange(m_hiddenWindows, {});
    for (const QPointer<QWindow> &window : hidden) {
        if (window)
            window->show();
    }
}

// The first listed window that is visible and not minimised gets the request, and with none
// nothing happens. The cast holds because windows() fills its list from wrapperFor alone.
void QtShellApplication::activate(bool)
{
    for (ShellWindow *window : windows()) {
        auto *qt = static_cast<QtShellWindow *>(window);
        if (qt->isVisible() && qt->window()) {
            qt->window()->requestActivate();
            return;
        }
    }
}

// Gives the same wrapper for a window each time, so its close filter is installed once. A window
// has no filter from here until it is first wrapped, which listing the windows does.
QtShellWindow *QtShellApplication::wrapperFor(QWindow *window) const
{
    auto found = m_windows.find(window);
    if (found != m_windows.end())
        return found->second.get();
    auto wrapper = std::make_unique<QtShellWindow>(window);
    QtShellWindow *raw = wrapper.get();
    m_windows.emplace(window, std::move(wrapper));
    // The map is keyed by address: without this removal, a new window at a reused address would
    // get the old window's wrapper.
    QObject::connect(window, &QObject::destroyed, this, [this, window] { m_windows.erase(window); });
    return raw;
}

QList<ShellWindow *> QtShellApplication::windows() const
{
    QList<ShellWindow *> list;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // An object name lets a window of a less usual type into the list, but the four types
        // tested first stay out even when named.
        const Qt::WindowType type = window->type();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || type == Qt::SplashScreen)
            continue;
        // Menus and other helpers of widgets have no object of their own worth ordering.
        if (window->objectName().isEmpty() && type != Qt::Window && type != Qt::Dialog && type != Qt::Tool)
            continue;
        list.append(wrapperFor(window));
    }
    return list;
}

QList<QRect> QtShellApplication::screenVisibleFrames() const
{
    QList<QRect> frames;
    for (QScreen *screen : QGuiApplication::screens())
        frames.append(screen->availableGeometry());
    return frames;
}

// A reply other than terminateNow returns with the program still running, so callers can't count
// on it having ended. The origin lets the delegate tell the end of the session from an ordinary
// request.
void QtShellApplication::terminate(TerminationOrigin origin)
{
    // Never QCoreApplication::quit(): an open alert would refuse it, and its loop would go on.
    if (!m_delegate || m_delegate->applicationShouldTerminate(origin) == TerminateReply::terminateNow)
        endProgram();
}

void QtShellApplication::finishLaunching()
{
    // A zero timer fires from the event loop, so the delegate is called after start-up code has
    // returned. It is looked up then, and may be set after this call.
    QTimer::singleShot(0, this, [this] {
        if (m_delegate)
            m_delegate->applicationDidFinishLaunching();
    });
}

void QtShellApplication::reopen()
{
    bool hasVisible = false;
    for (ShellWindow *window : windows())
        hasVisible = hasVisible || window->isVisible();
    if (m_delegate)
        m_delegate->applicationShouldHandleReopen(hasVisible);
}

const QString TrayStatusItem::noTrayLine =
    QStringLiteral("⚠️ No system tray on this desktop — the menu-bar item is not shown; closing the window "
                   "minimises it instead");

TrayStatusItem::TrayStatusItem()
{
    // On this early return m_icon stays null, which the other methods test before they touch the
    // tray.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !QSystemTrayIcon::isSystemTrayAvailable()) {
        consoleLog(noTrayLine);
        return;
    }
    m_icon = std::make_unique<QSystemTrayIcon>();
    // The primary button on the icon shows the window; the context menu is the secondary button's.
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && m_activationHandler)
            m_activationHandler();
    });
}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::setImage(const QString &imageResource, const QString &fallbackSymbol,
                              const QString &accessibilityDescription)
{
    if (!m_icon)
        return;
    // An existing image file or resource wins over the theme's symbol. The icon is shown only from
    // here on, once it has an image.
    QIcon icon;
    if (QFile::exists(imageResource))
        icon = QIcon(imageResource);
    else
        icon = QIcon::fromTheme(fallbackSymbol);
    m_icon->setIcon(icon);
    m_icon->setToolTip(accessibilityDescription);
    m_icon->show();
}

void TrayStatusItem::setMenu(const StatusMenu &menu, ActionHandler handler)
{
    // Set before the tray check, so the handler and the flag are in place even where no icon is
    // shown.
    m_handler = std::move(handler);
    m_hasMenu = true;
    if (!m_icon)
        return;
    // Replaces an earlier menu and destroys it with its actions and their connections.
    m_menu = std::make_unique<QMenu>();
    for (const StatusMenuItem &item : menu.items) {
        if (item.isSeparator) {
            m_menu->addSeparator();
            continue;
        }
        // Each item, separators included, adds exactly one action, so an item and its action share
        // the same index. applyRows depends on that, and fills in the text left empty here.
        QAction *action = m_menu->addAction(QString());
        if (!item.keyEquivalent.isEmpty())
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + item.keyEquivalent.toUpper()));
        if (!item.action.isEmpty()) {
            // The name is copied because the caller's menu may be gone when the row is clicked.
            // The handler is read at the click, and a row without an action name is not connected.
            const QString name = item.action;
            QObject::connect(action, &QAction::triggered, this, [this, name] {
                if (m_handler)
                    m_handler(name);
            });
        }
    }
    // Also emitted for a menu the tray host draws itself, when it asks for the menu's rows.
    QObject::connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        if (m_visibilityHandler)
            m_visibilityHandler(true);
    });
    QObject::connect(m_menu.get(), &QMenu::aboutToHide, this, [this] {
        if (m_visibilityHandler)
            m_visibilityHandler(false);
    });
    applyRows(menu);
    // The tray icon does not take ownership of the menu, so m_menu has to keep it alive.
    m_icon->setContextMenu(m_menu.get());
}

// Refreshes title, enabled state and visibility only; shortcuts, action names and separators stay
// as setMenu made them. The new menu must therefore have the same rows in the same order, or a
// title would end up on another row's action.
void TrayStatusItem::updateMenu(const StatusMenu &menu)
{
    if (m_menu)
        applyRows(menu);
}

void TrayStatusItem::applyRows(const StatusMenu &menu)
{
    const QList<QAction *> actions = m_menu->actions();
    // Stops at the shorter of the two: with five actions and three items, rows 0 to 2 are
    // rewritten and the rest keep their text. An indentation level of 2 puts eight spaces before
    // the title.
    for (qsizetype i = 0; i < actions.size() && i < menu.items.size(); ++i) {
        const StatusMenuItem &item = menu.items[i];
        if (item.isSeparator)
            continue;
        // A menu of the desktop has no indentation of its own.
        actions[i]->setText(QString(item.indentationLevel * 4, QLatin1Char(' ')) + item.title);
        actions[i]->setEnabled(item.isEnabled);
        actions[i]->setVisible(!item.isHidden);
    }
}

std::unique_ptr<StatusItem> TrayStatusBar::makeStatusItem()
{
    return std::make_unique<TrayStatusItem>();
}

int DialogAlerts::runModal(const Alert &alert)
{
    bool suppressionChecked = false;
    return runModalWithSuppression(alert, suppressionChecked);
}

// Builds the box without showing it and returns it with its buttons in the alert's order. The
// minimum width in the style sheet leaves out padding: 86 plus 12 on either side makes the 110.
DialogAlerts::Box DialogAlerts::makeBox(const Alert &alert)
{
    Box made;
    made.box = std::make_unique<QMessageBox>();
    QMessageBox &box = *made.box;
    switch (alert.style) {
    case Alert::Style::Informational:
        box.setIcon(QMessageBox::Information);
        break;
    case Alert::Style::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Alert::Style::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setWindowTitle(QStringLiteral("Dorv"));
    // The look of the windows' own alerts: the dark fill, rounded buttons at least 110 wide with
    // centred labels, the default one in the accent colour, all of them centred under the text.
    box.setStyleSheet(QStringLiteral(
        "QMessageBox { background: rgb(12, 10, 8); }"
        "QMessageBox QLabel { color: rgb(250, 250, 250); }"
        "QMessageBox QPushButton { min-width: 86px; padding: 5px 12px; border-radius: 6px;"
        " color: rgb(250, 250, 250); background: rgba(255, 255, 255, 31);"
        " border: 1px solid rgba(255, 255, 255, 20); }"
        "QMessageBox QPushButton:pressed { background: rgba(255, 255, 255, 51); }"
        "QMessageBox QPushButton:default { color: white; background: rgb(239, 108, 59); border: none; }"
        "QMessageBox QCheckBox { color: rgb(250, 250, 250); }"));
    box.setText(alert.messageText);
    box.setInformativeText(alert.informativeText);
    // The place in this list becomes the alert's result, so it follows the alert's order and not
    // the one in which the dialog lays the buttons out.
    for (const QString &title : alert.buttons)
        made.buttons.append(box.addButton(title, QMessageBox::ActionRole));
    if (made.buttons.isEmpty())
        made.buttons.append(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    box.setDefaultButton(qobject_cast<QPushButton *>(made.buttons.first()));
    if (alert.showsSuppressionButton) {
        // setCheckBox makes the box the owner, so this pointer is good only as long as the box
        // lives.
        made.suppression = new QCheckBox(QStringLiteral("Don't show this again"));
        box.setCheckBox(made.suppression);
    }
    // QMessageBox has no call of its own for centring, so its inner button row is looked up; if
    // none is found, the style's layout stays.
    if (auto *row = box.findChild<QDialogButtonBox *>())
        row->setCenterButtons(true);
    return made;
}

namespace {

// Accepts only ordinary framed windows that are on screen and take input. An alert tied to a
// hidden or minimised owner could stay out of sight with it.
bool canOwnAlert(const QWindow *window)
{
    constexpr Qt::WindowFlags notOwning = Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                          Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput;
    return window && window->isVisible() && !window->parent() &&
           (window->type() == Qt::Window || window->type() == Qt::Dialog) && !(window->flags() & notOwning) &&
           !(window->windowStates() & Qt::WindowMinimized);
}

// The focused window comes first, then the first suitable one in Qt's list. Null means that the
// alert opens without an owner.
QWindow *alertOwner()
{
    if (QWindow *focused = QGuiApplication::focusWindow(); canOwnAlert(focused))
        return focused;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (canOwnAlert(window))
            return window;
    }
    return nullptr;
}

} // namespace

void activateOverOtherPrograms(QWindow *window)
{
    if (!window)
        return;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // Without an X11 connection, as on Wayland, or before the native window exists, there is
    // nothing to address the message to, so Qt's own request is used.
    if (!connection || !window->handle()) {
        window->raise();
        window->requestActivate();
        return;
    }
    // Asked once per process, because the reply means a round trip to the server. The length
    // leaves out the closing zero: 19 bytes give 18. The reply is allocated by xcb and must be
    // freed here.
    static const xcb_atom_t activeWindow = [connection] {
        const char name[] = "_NET_ACTIVE_WINDOW";
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = activeWindow;
    // Source 2: a pager's request, which stands for the user's; window managers honour it at once.
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // The message names the window but is sent to the root, where the window manager listens
    // through these two event masks. Flushing is needed because xcb buffers requests.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

int DialogAlerts::runModalWithSuppression(const Alert &alert, bool &suppressionChecked)
{
    suppressionChecked = false;
    // Without widgets, or while the program is ending, no box is shown: the result is -1 and the
    // suppression flag stays false.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || isProgramEnding())
        return -1;
    Box made = makeBox(alert);
    QMessageBox &box = *made.box;
    // A guarded pointer, since the owner may be destroyed before the timer below runs; it then
    // reads as null and is passed over.
    const QPointer<QWindow> owner = alertOwner();
    // Set before exec, which would otherwise make the box modal for the whole application.
    box.setWindowModality(Qt::WindowModal);
    // Asking for the id creates the native window. Before that windowHandle() is null, and the
    // owner has to be set before the box is shown.
    box.winId();
    box.windowHandle()->setTransientParent(owner);
    // Once the window manager has it: in front of other programs' windows, its owner under it,
    // also where it opened while the user worked in another program.
    QTimer::singleShot(0, &box, [&box, owner] {
        activateOverOtherPrograms(owner);
        activateOverOtherPrograms(box.windowHandle());
    });
    // Runs a nested event loop until the box closes; the timer above fires inside it, while the
    // box still exists.
    box.exec();
    suppressionChecked = made.suppression && made.suppression->isChecked();
    // A box closed without a clicked button gives -1. With Save and Discard, a click on Discard
    // gives 1; an alert that named no buttons gives 0 for the added OK.
    const qsizetype index = made.buttons.indexOf(made.box->clickedButton());
    return alert.buttons.isEmpty() ? (index == 0 ? 0 : -1) : int(index);
}

void DialogAlerts::activateApplication(bool ignoringOtherApps)
{
    // Only the first visible ordinary window is brought forward. With the flag set it takes the
    // direct X11 way where there is one; otherwise the window manager may decline the plain
    // request.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() == Qt::Window) {
            if (ignoringOtherApps) {
                activateOverOtherPrograms(window);
            } else {
                window->raise();
                window->requestActivate();
            }
            return;
        }
    }
}

void DialogAlerts::beep()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::beep();
}

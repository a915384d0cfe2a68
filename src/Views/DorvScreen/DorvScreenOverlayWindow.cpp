/*
 * Puts one panel on each screen for a break and takes them all down again. show() clears earlier
 * panels, builds new ones around one shared model, then starts the keyboard grab and the watch for
 * desktop changes. The first panel in the list is the one that is activated and holds the grab.
 * Later callbacks from the retry timer and the desktop watch check a shared alive flag before they
 * touch this object.
 */
#include "Views/DorvScreen/DorvScreenOverlayWindow.h"

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Platform/Runtime/Console.h"
#include "Views/DorvQml.h"
#include "Views/DorvScreen/DorvScreenOverlayModel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace {

// Every key a panel gets is the break's: Esc is counted, nothing reaches the panel's items.
class PanelKeys final : public QObject {
public:
    PanelKeys(DorvScreenOverlayModel &model, QObject *parent) : QObject(parent), m_model(model) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sits on the window itself, so a key is taken before the window can pass it on
        // to a focused item.
        if (event->type() == QEvent::KeyPress) {
            m_model.keyPressed(static_cast<QKeyEvent *>(event)->key());
            return true;
        }
        // Releases and shortcut lookups are swallowed too, otherwise an item or shortcut could
        // still react to a key whose press was withheld.
        if (event->type() == QEvent::KeyRelease || event->type() == QEvent::ShortcutOverride)
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    DorvScreenOverlayModel &m_model;
};

} // namespace

DorvScreenOverlayWindow::DorvScreenOverlayWindow(DorvScreenManager &manager, Environment environment)
    : m_manager(&manager), m_environment(std::move(environment))
{
}

// The flag is cleared before the teardown, so a callback that fires while the panels close does
// nothing.
DorvScreenOverlayWindow::~DorvScreenOverlayWindow()
{
    *m_alive = false;
    tearDown();
}

void DorvScreenOverlayWindow::show()
{
    // Calling show() twice replaces the panels instead of stacking a second set. It also runs
    // before the checks below, so a failed show() leaves none up.
    tearDown();
    if (!m_manager || !m_environment.engine || !m_environment.clock)
        return;
    if (!m_model)
        m_model = std::make_unique<DorvScreenOverlayModel>(*m_manager, *m_environment.clock);
    QQmlComponent component(m_environment.engine, dorvQmlUrl(QStringLiteral("DorvScreenOverlayPanel.qml")));
    for (QScreen *screen : QGuiApplication::screens()) {
        // The model is passed as an initial property so that it is set before the panel's bindings
        // are first evaluated.
        QObject *object =
            component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(m_model.get())}});
        auto *window = qobject_cast<QQuickWindow *>(object);
        // A screen whose panel fails is logged and skipped, and the others still get theirs. The
        // delete covers a root object that is not a window; on null it does nothing.
        if (!window) {
            consoleLog(QStringLiteral("⚠️ [DorvScreen] Break panel could not be made: ") + component.errorString());
            delete object;
            continue;
        }
        window->setObjectName(QStringLiteral("dorvScreenOverlayPanel"));
        // The window is the filter's parent, so the filter goes when the window does.
        window->installEventFilter(new PanelKeys(*m_model, window));
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
        m_windows.append(window);
        window->show();
        window->raise();
    }
    if (!m_windows.isEmpty())
        m_windows.first()->requestActivate();
    // Fifty retries 100 ms apart: 51 tries over about five seconds before giving up.
    grabKeyboard(50);
    addSpaceChangeObserver();
}

void DorvScreenOverlayWindow::grabKeyboard(int attemptsLeft)
{
    if (m_windows.isEmpty() || !m_windows.first())
        return;
    // The server grants a grab only to a viewable window: the first tries may come too early.
    if (m_windows.first()->setKeyboardGrabEnabled(true)) {
        m_keyboardGrabbed = true;
        return;
    }
    if (attemptsLeft <= 0) {
        consoleLog(QStringLiteral("⚠️ [DorvScreen] Keyboard grab refused; the break panels stay up"));
        return;
    }
    // The timer has no context object to cancel it, hence the weak alive flag. After a teardown
    // the list is empty, and a pending retry ends at the first check of grabKeyboard().
    QTimer::singleShot(100, [this, alive = std::weak_ptr<bool>(m_alive), attemptsLeft] {
        if (const auto living = alive.lock(); living && *living && !m_keyboardGrabbed)
            grabKeyboard(attemptsLeft - 1);
    });
}

void DorvScreenOverlayWindow::orderFront()
{
    for (const QPointer<QQuickWindow> &window : m_windows) {
        if (window)
            window->raise();
    }
    if (!m_windows.isEmpty() && m_windows.first())
        m_windows.first()->requestActivate();
}

void DorvScreenOverlayWindow::addSpaceChangeObserver()
{
    if (!m_environment.observeSpaceChanges)
        return;
    // The subscription lasts as long as the returned handle is held, so it must be stored.
    m_spaceChangeObserver = m_environment.observeSpaceChanges([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (const auto living = alive.lock(); living && *living)
            orderFront();
    });
}

void DorvScreenOverlayWindow::removeSpaceChangeObserver()
{
    m_spaceChangeObserver.reset();
}

void DorvScreenOverlayWindow::removeEventMonitors()
{
    // The grab is given back through the first panel, so this has to run while that panel is still
    // in the list.
    if (m_keyboardGrabbed && !m_windows.isEmpty() && m_windows.first())
        m_windows.first()->setKeyboardGrabEnabled(false);
    m_keyboardGrabbed = false;
}

void DorvScreenOverlayWindow::tearDown()
{
    // Both steps come before the list is emptied: the grab needs its window, and no desktop change
    // should raise panels that are closing.
    removeEventMonitors();
    removeSpaceChangeObserver();
    // The member is emptied first, so code that runs while the windows close already sees no
    // panels.
    const QList<QPointer<QQuickWindow>> windows = std::exchange(m_windows, {});
    for (const QPointer<QQuickWindow> &window : windows) {
        if (!window)
            continue;
        window->hide();
        window->close();
        window->deleteLater();
    }
}

int DorvScreenOverlayWindow::panelCount() const
{
    // Counts list entries, including panels destroyed elsewhere, which windows() leaves out.
    return int(m_windows.size());
}

QList<QQuickWindow *> DorvScreenOverlayWindow::windows() const
{
    QList<QQuickWindow *> list;
    for (const QPointer<QQuickWindow> &window : m_windows) {
        if (window)
            list.append(window.data());
    }
    return list;
}

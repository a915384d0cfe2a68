/*
 * Keeps at most one issue-report window and one log viewer window, each a QML window paired with
 * the C++ view that serves as its model. A static show builds the controller from the stored
 * environment when its slot is empty, then brings the window forward, so the environment has to be
 * set first. Emptying a slot destroys the controller, which deletes the window and then the view.
 * The log viewer can also open the issue report.
 */
#include "Views/Support/SupportWindows.h"

#include "Platform/Desktop/FrameAutosave.h"
#include "Views/DorvQml.h"
#include "Views/Support/FeedbackReportView.h"
#include "Views/Support/LogViewerView.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

namespace {

FeedbackWindowController::Environment &feedbackEnvironment()
{
    static FeedbackWindowController::Environment environment;
    return environment;
}

LogViewerWindowController::Environment &logEnvironment()
{
    static LogViewerWindowController::Environment environment;
    return environment;
}

std::unique_ptr<FeedbackWindowController> &feedbackSlot()
{
    static std::unique_ptr<FeedbackWindowController> slot;
    return slot;
}

std::unique_ptr<LogViewerWindowController> &logSlot()
{
    static std::unique_ptr<LogViewerWindowController> slot;
    return slot;
}

// The caller owns the returned window. The model goes in as an initial property, so bindings see
// it from their first evaluation. A null engine, a load error or a root object that is not a
// window gives null.
QWindow *makeWindow(QQmlEngine *engine, const QString &file, QObject *model)
{
    if (!engine)
        return nullptr;
    QQmlComponent component(engine, dorvQmlUrl(file));
    QObject *created = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}});
    auto *window = qobject_cast<QWindow *>(created);
    if (!window) {
        qWarning("%s", qPrintable(component.errorString()));
        delete created;
        return nullptr;
    }
    return window;
}

void present(QWindow *window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

// Half the spare space goes on each side: in a 1920 by 1040 area at (0, 40), a 640 by 480 window
// lands at (640, 320).
void centerWindow(QWindow &window)
{
    QScreen *screen = window.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window.setPosition(area.x() + (area.width() - window.width()) / 2,
                       area.y() + (area.height() - window.height()) / 2);
}

// MARK: - Issue report

void FeedbackWindowController::setEnvironment(Environment environment)
{
    // Only a controller built later reads this; one already in the slot keeps its view and window.
    feedbackEnvironment() = std::move(environment);
}

FeedbackWindowController::FeedbackWindowController()
{
    Environment &environment = feedbackEnvironment();
    if (!environment.makeView)
        return;
    m_view = environment.makeView();
    m_window = makeWindow(environment.engine, QStringLiteral("FeedbackWindow.qml"), m_view.get());
    if (m_window)
        centerWindow(*m_window);
    // Later, so the form that asked is not deleted inside its own signal.
    QObject::connect(m_view.get(), &FeedbackReportView::closeRequested, [] {
        // Goes through the static close, which checks the slot, so a request that runs after it
        // was emptied does nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { FeedbackWindowController::close(); }, Qt::QueuedConnection);
    });
}

FeedbackWindowController::~FeedbackWindowController()
{
    // Runs before the members are destroyed, so the window goes while its model still exists. The
    // QPointer is null if the window was already deleted.
    delete m_window.data();
}

void FeedbackWindowController::show()
{
    std::unique_ptr<FeedbackWindowController> &slot = feedbackSlot();
    if (!slot)
        slot.reset(new FeedbackWindowController);
    present(slot->m_window);
}

void FeedbackWindowController::close()
{
    std::unique_ptr<FeedbackWindowController> &slot = feedbackSlot();
    if (slot && slot->m_window)
        slot->m_window->close();
    slot.reset();
}

FeedbackWindowController *FeedbackWindowController::current()
{
    return feedbackSlot().get();
}

// MARK: - Log viewer

void LogViewerWindowController::setEnvironment(Environment environment)
{
    logEnvironment() = std::move(environment);
}

LogViewerWindowController::LogViewerWindowController()
{
    Environment &environment = logEnvironment();
    if (!environment.makeView)
        return;
    m_view = environment.makeView();
    m_view->setReportIssue([] { FeedbackWindowController::show(); });
    m_window = makeWindow(environment.engine, QStringLiteral("LogViewerWindow.qml"), m_view.get());
    if (!m_window)
        return;
    centerWindow(*m_window);
    if (!environment.preferences)
        return;
    FrameAutosave autosave(*environment.preferences);
    const QString name = QString::fromLatin1(frameAutosaveName);
    if (const auto frame = autosave.savedFrame(name))
        m_window->setGeometry(*frame);
    // Saving is connected only after the centring and restoring calls above, so they do not run it
    // themselves. The window is the context object, so the connections end with it; the
    // preferences must outlive them.
    QWindow *window = m_window;
    Preferences *preferences = environment.preferences;
    const auto save = [window, preferences, name] { FrameAutosave(*preferences).saveFrame(name, window->geometry()); };
    QObject::connect(window, &QWindow::xChanged, window, save);
    QObject::connect(window, &QWindow::yChanged, window, save);
    QObject::connect(window, &QWindow::widthChanged, window, save);
    QObject::connect(window, &QWindow::heightChanged, window, save);
}

LogViewerWindowController::~LogViewerWindowController()
{
    delete m_window.data();
}

void LogViewerWindowController::show()
{
    std::unique_ptr<LogViewerWindowController> &slot = logSlot();
    if (!slot)
        slot.reset(new LogViewerWindowController);
    present(slot->m_window);
}

LogViewerWindowController *LogViewerWindowController::current()
{
    return logSlot().get();
}

void LogViewerWindowController::reset()
{
    logSlot().reset();
}

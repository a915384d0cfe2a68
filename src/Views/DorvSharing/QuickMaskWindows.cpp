/*
 * Puts the mask view on screen in two kinds of Qt Quick windows: masks stacked just above another
 * window, and covers laid over a whole screen. Both creators go through one builder, which loads
 * the view from a shared QML component, and then wrap the window in a handle whose destructor
 * closes it. A mask stays hidden until it is first ordered above a window, while a cover with a
 * positive alpha shows as soon as it is built. Frames arrive with a bottom-left origin and are
 * flipped against the primary screen's height on the way to Qt; screen frames are flipped the
 * other way on the way out and cached until a screen signal drops them.
 */
#include "Views/DorvSharing/QuickMaskWindows.h"

#include "Platform/Desktop/X11Stacking.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <cmath>

namespace {

// Read afresh at each placement, so a changed primary screen counts from the next call on. Without
// a screen the height is 0.
double primaryScreenHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

// A window showing the mask view; the view fills it.
QQuickWindow *makeMaskWindow(QQmlComponent &component, Qt::WindowFlags flags, const QVariant &overlayKey,
                             QQuickItem **view)
{
    // The window has no owner yet: it belongs to the caller on success and is deleted here on
    // failure.
    auto *window = new QQuickWindow;
    window->setFlags(flags);
    window->setColor(QColor(28, 27, 29));
    window->setTitle(QString());
    // Creation is split in two so that the type can be checked before the view's completion
    // handlers run. A component that fails to load gives null, which takes the same failure path
    // as a root that is not an item.
    QObject *object = component.beginCreate(component.engine()->rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        delete window;
        return nullptr;
    }
    component.completeCreate();
    // After completion: the view's own initial value would replace it.
    if (overlayKey.isValid())
        item->setProperty("overlayKey", overlayKey);
    // The two parents do different jobs: the parent item makes the view draw in the window, the
    // QObject parent makes the window delete it.
    item->setParentItem(window->contentItem());
    item->setParent(window);
    // The view is the context object, so these connections end with it.
    QObject::connect(window, &QQuickWindow::widthChanged, item, [item, window] { item->setWidth(window->width()); });
    QObject::connect(window, &QQuickWindow::heightChanged, item, [item, window] { item->setHeight(window->height()); });
    *view = item;
    return window;
}

} // namespace

// Only y is flipped. With a primary height of 1080, a 400 by 300 frame at (100, 200) lands at y =
// 1080 - 200 - 300 = 580.
QRect QuickMaskWindows::toTopLeft(const QRectF &frame, double primaryHeight)
{
    return QRect(int(std::lround(frame.x())), int(std::lround(primaryHeight - frame.y() - frame.height())),
                 int(std::lround(frame.width())), int(std::lround(frame.height())));
}

// Handle on one mask window. It keeps answering with its last frame after the window is gone; the
// other calls then do nothing.
class QuickMaskWindows::Mask final : public MaskPanel {
public:
    Mask(QQuickWindow *window, QQuickItem *view, X11Stacking *stacking, QRectF frame)
        : m_window(window), m_view(view), m_stacking(stacking), m_frame(frame)
    {
    }
    ~Mask() override { close(); }
    QRectF frame() const override { return m_frame; }
    void setFrame(const QRectF &frame) override
    {
        m_frame = frame;
        if (m_window) {
            const QRect rect = toTopLeft(frame, primaryScreenHeight());
            m_window->setGeometry(rect);
            // Sized directly as well, so the view fits without waiting for the window's size
            // signals.
            m_view->setSize(rect.size());
        }
    }
    void orderAbove(quint32 windowNumber) override
    {
        if (!m_window)
            return;
        // Shown before stacking, since the X11 window must exist before its id can be placed.
        // Without a stacking helper, or when it reports failure, the mask goes to the top instead.
        if (!m_window->isVisible())
            m_window->show();
        if (!m_stacking || !m_stacking->placeAbove(quint32(m_window->winId()), windowNumber))
            m_window->raise();
    }
    void close() override
    {
        if (!m_window)
            return;
        // winId() would create a native window for one that was never shown, so the handle is
        // tested first.
        if (m_stacking && m_window->handle())
            m_stacking->forget(quint32(m_window->winId()));
        m_window->hide();
        // Deletion is deferred because a close can be reached from the view's own signal, which
        // must return before its sender is destroyed.
        m_window->deleteLater();
        m_window = nullptr;
    }

private:
    QPointer<QQuickWindow> m_window;
    // Owned by the window, so it may be used only while m_window is set.
    QQuickItem *m_view;
    X11Stacking *m_stacking;
    QRectF m_frame;
};

// Handle on one cover window. Only whether alpha is above 0 affects the window: 0.4 and 1 both
// show it, 0 hides it.
class QuickMaskWindows::Cover final : public CoverWindow {
public:
    Cover(QQuickWindow *window, double alpha) : m_window(window) { setAlpha(alpha); }
    ~Cover() override { close(); }
    double alpha() const override { return m_alpha; }
    void setAlpha(double alpha) override
    {
        m_alpha = alpha;
        if (!m_window)
            return;
        if (alpha <= 0)
            m_window->hide();
        else
            orderFront();
    }
    void orderFront() override
    {
        // An ordering request must not bring back a cover that alpha 0 has hidden.
        if (!m_window || m_alpha <= 0)
            return;
        if (!m_window->isVisible())
            m_window->show();
        m_window->raise();
    }
    void close() override
    {
        if (!m_window)
            return;
        m_window->hide();
        m_window->deleteLater();
        m_window = nullptr;
    }

private:
    QPointer<QQuickWindow> m_window;
    double m_alpha = 0;
};

QuickMaskWindows::QuickMaskWindows(QQmlEngine &engine, X11Stacking *stacking) : m_engine(engine), m_stacking(stacking)
{
}

// Compiled at the first mask, not at start: most runs never show one.
QQmlComponent &QuickMaskWindows::component()
{
    if (!m_component) {
        m_component = std::make_unique<QQmlComponent>(&m_engine);
        m_component->setData("import QtQuick\nimport Dorv\nPrivacyOverlayView {}\n", QUrl());
    }
    return *m_component;
}

// Defined here, where QQmlComponent is a complete type, as the header only declares it and the
// unique_ptr has to delete it.
QuickMaskWindows::~QuickMaskWindows() = default;

std::unique_ptr<MaskPanel> QuickMaskWindows::createMask(const QRectF &frame, const QString &overlayKey,
                                                        std::function<void()> onUndorv)
{
    QQuickItem *view = nullptr;
    QQuickWindow *window = makeMaskWindow(component(),
                                          Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                                              Qt::WindowDoesNotAcceptFocus,
                                          overlayKey, &view);
    if (!window)
        return nullptr;
    // The relay is a child of the window, so the action is kept for as long as the view can
    // signal.
    auto *relay = new MaskUndorvRelay(std::move(onUndorv), window);
    // Connected by name, because the view is known here only as a QQuickItem.
    QObject::connect(view, SIGNAL(undorv()), relay, SLOT(fire()));
    auto mask = std::make_unique<Mask>(window, view, m_stacking, frame);
    // The constructor only stores the frame; this call places the window.
    mask->setFrame(frame);
    return mask;
}

std::unique_ptr<CoverWindow> QuickMaskWindows::createCover(const QRectF &screenFrame, double alpha)
{
    QQuickItem *view = nullptr;
    QQuickWindow *window =
        makeMaskWindow(component(),
                       Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus,
                       QVariant(), &view);
    if (!window)
        return nullptr;
    const QRect rect = toTopLeft(screenFrame, primaryScreenHeight());
    // Placed before the handle is made, because the Cover constructor may show the window at once.
    window->setGeometry(rect);
    view->setSize(rect.size());
    return std::make_unique<Cover>(window, alpha);
}

namespace {

// The primary screen comes first and the list is empty without one. With a primary height of 1080,
// a 1440 high screen whose top is at 0 gets y = 1080 - 0 - 1440 = -360.
QList<QRectF> readScreenFrames()
{
    QList<QRectF> frames;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return frames;
    const double height = primary->geometry().height();
    const auto flip = [height](const QRect &g) {
        return QRectF(g.x(), height - g.y() - g.height(), g.width(), g.height());
    };
    frames.append(flip(primary->geometry()));
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            frames.append(flip(screen->geometry()));
    return frames;
}

} // namespace

QList<QRectF> QuickMaskWindows::screenFrames() const
{
    // Without an application object there are no signals to drop a cached list, so nothing is
    // cached.
    if (!qGuiApp)
        return readScreenFrames();
    if (!m_screenFrames) {
        m_screenFrames = readScreenFrames();
        followScreens();
    }
    return *m_screenFrames;
}

void QuickMaskWindows::followScreens() const
{
    // Made again at each read, so that the screens added since are followed too.
    m_screenWatch = std::make_unique<QObject>();
    // Replacing the context object has already cut the previous connections, so they don't pile
    // up. It is also destroyed with this object, which keeps the lambda from running on a dead
    // pointer.
    QObject *context = m_screenWatch.get();
    // Only drops the list; the next screenFrames() call reads the screens and connects again.
    const auto forget = [this] { m_screenFrames.reset(); };
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, context, forget);
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, context, forget);
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, context, forget);
    for (QScreen *screen : QGuiApplication::screens())
        QObject::connect(screen, &QScreen::geometryChanged, context, forget);
}

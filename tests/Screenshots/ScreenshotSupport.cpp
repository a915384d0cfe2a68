/*
 * Turns a Shot, a piece of QML with a size, into a PNG file and runs checks on the live item tree
 * and the grabbed image. The functions that give back a Checks value only build a closure; it runs
 * inside render or renderWindow, after the grab and before the object is deleted. A failed check
 * prints a line and raises one shared counter instead of stopping, and main turns that counter
 * into the exit code. Sheet checks additionally send wheel events to the open window, so they
 * change its scroll state as they go.
 */
#include "Screenshots/ScreenshotSupport.h"

#include "Views/Home/MacMainViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QStringList>
#include <QTextStream>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace screenshots {

namespace {
int failures = 0;
// Folder for pictures that a check saves by itself, since a check receives only the root item and
// the image, not the Context.
QString pictures;

QString pictureFolder()
{
    return pictures;
}

void setPictureFolder(const QString &folder)
{
    pictures = folder;
}
} // namespace

// The stream is built on the first call and then shared, so messages from all callers go through
// one buffer and keep their order. Qt::endl also flushes it.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void check(bool condition, const QString &what)
{
    if (!condition) {
        ++failures;
        out() << "FAIL " << what << Qt::endl;
    }
}

int failureCount()
{
    return failures;
}

// Runs the event loop by wall clock, so that animations, timers and deferred layout advance. The
// 10 ms limits a single pass; the loop repeats until the full time is over, even when no events
// are pending.
void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Compares each channel on its own, with the tolerance included: at tolerance 3, a red of 15
// matches 12 and a red of 16 does not. Alpha is ignored.
bool nearColor(QRgb pixel, int r, int g, int b, int tolerance)
{
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance
           && std::abs(qBlue(pixel) - b) <= tolerance;
}

int countColor(const QImage &image, const QRect &area, int r, int g, int b, int tolerance)
{
    int count = 0;
    // Clipping keeps pixel() inside the image. QRect's bottom and right are the last pixels inside
    // it, hence the <= in the loops; an area wholly outside the image gives an empty rectangle and
    // a count of 0.
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += nearColor(image.pixel(x, y), r, g, b, tolerance) ? 1 : 0;
    return count;
}

int countVisibleTexts(QQuickItem *item, const QString &text)
{
    // An item's opacity does not include that of its parents, so a faded-out parent has to end the
    // walk here, or its children would still count as visible.
    if (!item->isVisible() || item->opacity() <= 0.01)
        return 0;
    int count = item->inherits("QQuickText") && item->property("text").toString() == text ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        count += countVisibleTexts(child, text);
    return count;
}

// Searches parent before child along the visual tree and gives the first match, hidden items
// included. Gives null when nothing matches.
QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    return nullptr;
}

// The result tells only whether the object could be created. Failed checks still give true and
// show up in the failure counter alone.
bool render(Context &context, const Shot &shot)
{
    QQuickView view(&context.engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(Qt::black);
    view.resize(shot.size);
    QQmlComponent component(&context.engine);
    // The two import lines are put before the shot's QML, so line numbers in reported errors are
    // two higher than in shot.qml. The URL is the base for relative paths in that QML.
    component.setData(("import QtQuick\nimport Dorv\n" + shot.qml).toUtf8(),
                      QUrl(QStringLiteral("qrc:/screenshots/") + shot.name + ".qml"));
    // Qt 6.4 crashes creating a component that did not compile: report its errors instead.
    QObject *object = component.isReady()
                          ? component.createWithInitialProperties(shot.properties, context.engine.rootContext())
                          : nullptr;
    if (!object) {
        out() << "FAIL " << shot.name << ": " << component.errorString() << Qt::endl;
        ++failures;
        return false;
    }
    auto *root = qobject_cast<QQuickItem *>(object);
    // This sets the visual parent only, not the owner, which is why the object is deleted by hand
    // below. The view did not load the item itself, so its resize mode does not reach it and the
    // size is set explicitly.
    root->setParentItem(view.contentItem());
    root->setSize(QSizeF(shot.size));
    view.show();
    if (shot.before) {
        // Gives the scene time to lay itself out before the hook acts on it; the settle after it
        // then covers whatever the hook started.
        settle(200);
        shot.before(root);
    }
    settle(shot.settleMs);
    const QImage image = view.grabWindow().convertToFormat(QImage::Format_RGB32);
    const QString path = context.folder + QStringLiteral("/") + shot.name + QStringLiteral(".png");
    // The grab is measured in device pixels, so this holds at a scale factor of 1.
    check(image.size() == shot.size, shot.name + QStringLiteral(": size"));
    check(image.save(path), shot.name + QStringLiteral(": saved"));
    if (shot.checks)
        shot.checks(root, image);
    out() << path << Qt::endl;
    delete object;
    return true;
}

// Counterpart of render for QML whose root is itself a window. Hooks and checks get the window's
// content item as their root.
bool renderWindow(Context &context, const Shot &shot)
{
    QQmlComponent component(&context.engine);
    component.setData(("import QtQuick\nimport Dorv\n" + shot.qml).toUtf8(),
                      QUrl(QStringLiteral("qrc:/screenshots/") + shot.name + ".qml"));
    QObject *object = component.isReady()
                          ? component.createWithInitialProperties(shot.properties, context.engine.rootContext())
                          : nullptr;
    auto *window = qobject_cast<QQuickWindow *>(object);
    // Covers both a component that did not compile, where object is null, and a root of another
    // type. Deleting null does nothing, so one path serves both.
    if (!window) {
        out() << "FAIL " << shot.name << ": " << (object ? QStringLiteral("not a window") : component.errorString())
              << Qt::endl;
        ++failures;
        delete object;
        return false;
    }
    window->resize(shot.size);
    window->show();
    if (shot.before) {
        settle(200);
        shot.before(window->contentItem());
    }
    settle(shot.settleMs);
    const QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    const QString path = context.folder + QStringLiteral("/") + shot.name + QStringLiteral(".png");
    check(image.size() == shot.size, shot.name + QStringLiteral(": size"));
    check(image.save(path), shot.name + QStringLiteral(": saved"));
    if (shot.checks)
        shot.checks(window->contentItem(), image);
    out() << path << Qt::endl;
    window->close();
    delete object;
    return true;
}

Checks background(const QString &name)
{
    return [name](QQuickItem *, const QImage &image) {
        // Samples one pixel near the corner: at a height of 700 that is x 4, y 695.
        check(nearColor(image.pixel(4, image.height() - 5), 12, 10, 8),
              name + QStringLiteral(": page colour at the bottom left"));
    };
}

// Texts must match in full, and a count of 0 demands that the text is not shown.
Checks texts(const QString &name, const QList<std::pair<QString, int>> &expected)
{
    return [name, expected](QQuickItem *root, const QImage &) {
        for (const auto &[text, count] : expected) {
            const int found = countVisibleTexts(root, text);
            check(found == count, name + QStringLiteral(": \"") + text + QStringLiteral("\" shown ")
                                      + QString::number(count) + QStringLiteral(" time(s), found ")
                                      + QString::number(found));
        }
    };
}

namespace {

// Lists texts and controls that reach past left or right, given in root's coordinates, and texts
// that are elided. The half pixel of slack absorbs fractional layout positions.
void collectCutItems(QQuickItem *item, QQuickItem *root, qreal left, qreal right, QStringList &cut)
{
    if (!item->isVisible() || item->opacity() <= 0.01)
        return;
    const QRectF box = item->mapRectToItem(root, QRectF(0, 0, item->width(), item->height()));
    const bool text = item->inherits("QQuickText");
    if ((text || item->inherits("QQuickControl")) && box.width() > 0) {
        const QString what =
            text ? QStringLiteral("\"") + item->property("text").toString() + QStringLiteral("\"")
                 : QString::fromLatin1(item->metaObject()->className()) + QLatin1Char(' ') + item->objectName();
        if (box.left() < left - 0.5 || box.right() > right + 0.5)
            cut << what + QStringLiteral(" spans ") + QString::number(box.left()) + QStringLiteral("…") +
                       QString::number(box.right());
        else if (text && item->property("truncated").toBool())
            cut << what + QStringLiteral(" elided");
    }
    // A clipping item narrows the range for its descendants only, as the bounds are passed by
    // value. With a range of 0 to 200 and a clip from 20 to 180, a child text starting at 10 is
    // reported.
    if (item->clip()) {
        left = std::max(left, box.left());
        right = std::min(right, box.right());
    }
    for (QQuickItem *child : item->childItems())
        collectCutItems(child, root, left, right, cut);
}

} // namespace

Checks fitsWidth(const QString &name, const QString &within)
{
    return [name, within](QQuickItem *shot, const QImage &) {
        // An empty name means the whole shot; otherwise positions are measured from the named
        // item's own left edge.
        QQuickItem *root = within.isEmpty() ? shot : findItem(shot, within);
        check(root != nullptr, name + QStringLiteral(": ") + within + QStringLiteral(" found"));
        if (!root)
            return;
        QStringList cut;
        collectCutItems(root, root, 0, root->width(), cut);
        check(cut.isEmpty(), name + QStringLiteral(": cut at a side: ") + cut.join(QStringLiteral("; ")));
    };
}

// Expects the scroller to be interactive exactly when one of the two directions is meant to
// scroll, and its content to exceed it in just those directions. Content of 300.4 in a width of
// 300 still counts as fitting.
Checks scrolls(const QString &name, const QString &scroller, bool sideways, bool down)
{
    return [name, scroller, sideways, down](QQuickItem *root, const QImage &) {
        QQuickItem *item = findItem(root, scroller);
        check(item && item->property("interactive").toBool() == (sideways || down),
              name + QStringLiteral(": scrolls only where it does not fit"));
        if (!item)
            return;
        check((item->property("contentWidth").toReal() > item->width() + 0.5) == sideways,
              name + (sideways ? QStringLiteral(": scrolls sideways") : QStringLiteral(": no sideways scroll")));
        check((item->property("contentHeight").toReal() > item->height() + 0.5) == down,
              name + (down ? QStringLiteral(": scrolls down") : QStringLiteral(": no scroll down")));
    };
}

namespace {

// Unlike findItem, skips hidden subtrees, so a closed sheet with the same object name is not
// picked.
QQuickItem *findShown(QQuickItem *root, const QString &objectName)
{
    if (!root->isVisible())
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findShown(child, objectName))
            return found;
    return nullptr;
}

// The last of them in the tree: the sheet in front where one opened over another.
QQuickItem *findLastShown(QQuickItem *root, const QString &objectName)
{
    if (!root->isVisible())
        return nullptr;
    const QList<QQuickItem *> children = root->childItems();
    // Children are searched from last to first and before their parent, so the first hit is the
    // last match in the tree.
    for (auto child = children.crbegin(); child != children.crend(); ++child)
        if (QQuickItem *found = findLastShown(*child, objectName))
            return found;
    return root->objectName() == objectName ? root : nullptr;
}

} // namespace

Checks sheetFits(const QString &name)
{
    return [name](QQuickItem *root, const QImage &) {
        // Popups live in the window's overlay, outside the shot's root, so the search starts from
        // the window's content item.
        QQuickItem *scene = root->window() ? root->window()->contentItem() : root;
        QQuickItem *scroller = findShown(scene, QStringLiteral("sheet.scroller"));
        check(scroller != nullptr, name + QStringLiteral(": a sheet is open"));
        if (!scroller)
            return;
        const QRectF box = scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
        check(box.left() >= 0 && box.right() <= scene->width() + 0.5,
              name + QStringLiteral(": the sheet lies inside the window, at ") + QString::number(box.left()) +
                  QStringLiteral("…") + QString::number(box.right()));
        check(scroller->property("contentWidth").toReal() <= scroller->width() + 0.5,
              name + QStringLiteral(": the sheet does not scroll sideways"));
        QStringList cut;
        collectCutItems(scroller, scroller, 0, scroller->width(), cut);
        check(cut.isEmpty(), name + QStringLiteral(": cut at a side in the sheet: ") + cut.join(QStringLiteral("; ")));
    };
}

// Sends one wheel event straight to the window, at a position in scene coordinates. An angle of
// 120 is one notch of a common mouse wheel; positive values turn up or left.
void turnWheel(QQuickItem *scene, QPointF at, QPoint angle, Qt::KeyboardModifiers modifiers)
{
    QQuickWindow *window = scene->window();
    QWheelEvent event(at, window->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &event);
    QCoreApplication::processEvents();
}

namespace {

// The scroll positions of every flickable outside the window's overlay: the pages behind sheets.
QList<QPointF> pagePositions(QQuickItem *item)
{
    QList<QPointF> positions;
    // Stopping here leaves out the whole overlay subtree, and with it the sheets that are supposed
    // to move.
    if (item->inherits("QQuickOverlay"))
        return positions;
    if (item->inherits("QQuickFlickable"))
        positions << QPointF(item->property("contentX").toReal(), item->property("contentY").toReal());
    for (QQuickItem *child : item->childItems())
        positions << pagePositions(child);
    return positions;
}

} // namespace

Checks sheetReachable(const QString &name)
{
    return [name](QQuickItem *root, const QImage &) {
        QQuickItem *scene = root->window() ? root->window()->contentItem() : root;
        QQuickItem *scroller = findLastShown(scene, QStringLiteral("sheet.scroller"));
        check(scroller != nullptr, name + QStringLiteral(": a sheet is open"));
        if (!scroller)
            return;
        const QRectF box = scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
        check(box.left() >= 0 && box.right() <= scene->width() + 0.5 && box.top() >= 0 &&
                  box.bottom() <= scene->height() + 0.5,
              name + QStringLiteral(": the sheet lies inside the window"));
        auto *content = scroller->property("contentItem").value<QQuickItem *>();
        QStringList cut;
        // Measured against the full content rather than the visible part, because content wider
        // than the sheet is allowed here as long as scrolling reaches it.
        collectCutItems(content, content, 0, content->width(), cut);
        check(cut.isEmpty(), name + QStringLiteral(": cut inside the sheet: ") + cut.join(QStringLiteral("; ")));

        const QList<QPointF> pages = pagePositions(scene);
        // The farthest offsets the sheet can scroll to: content 520 wide in a sheet of 400 gives
        // 120. Where the content fits, the result is 0 and the wheel must leave the sheet where it
        // is.
        const qreal right = std::max<qreal>(0, scroller->property("contentWidth").toReal() - scroller->width());
        const qreal bottom = std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height());
        const auto at = [scroller](const char *axis) { return scroller->property(axis).toReal(); };
        // Turns until the sheet stops moving.
        const auto turn = [&](QPointF where, QPoint angle, Qt::KeyboardModifiers modifiers) {
            // The limit ends the loop even if the position never comes to rest.
            for (int notch = 0; notch < 100; ++notch) {
                const QPointF before(at("contentX"), at("contentY"));
                turnWheel(scene, where, angle, modifiers);
                if (QPointF(at("contentX"), at("contentY")) == before)
                    break;
            }
        };
        // The pointer over the sheet's corner: its padding, not a list that scrolls itself.
        const QPointF corner = box.topLeft() + QPointF(4, 4);
        turn(corner, QPoint(-120, 0), Qt::NoModifier);
        check(qAbs(at("contentX") - right) < 0.5,
              name + QStringLiteral(": the sideways wheel reaches the right end, ") + QString::number(at("contentX")) +
                  QStringLiteral(" of ") + QString::number(right));
        turn(corner, QPoint(0, -120), Qt::NoModifier);
        check(qAbs(at("contentY") - bottom) < 0.5, name + QStringLiteral(": the wheel reaches the bottom, ") +
                                                       QString::number(at("contentY")) + QStringLiteral(" of ") +
                                                       QString::number(bottom));
        // Taken while the sheet stands at its right and bottom ends, before the next turn moves it
        // back. setPictureFolder must have been called by then.
        if (right > 0 || bottom > 0)
            root->window()->grabWindow().save(QStringLiteral("%1/%2-scrolled.png").arg(pictureFolder(), name));
        turn(corner, QPoint(0, 120), Qt::ShiftModifier);
        check(at("contentX") < 0.5, name + QStringLiteral(": Shift with the wheel goes back to the left end"));
        // Compared after all the turns, so a notch that leaked through to a page in any direction
        // shows up, including one sent when the sheet was already at its end.
        check(pagePositions(scene) == pages, name + QStringLiteral(": the page behind the sheet did not move"));
    };
}

// Takes the shot by value, so the caller's copy keeps its name, size and checks. The name is
// extended first because the added check uses it in its messages and its picture's file name.
bool renderSheetAtFourHundred(Context &context, Shot shot)
{
    shot.name += QStringLiteral("-400");
    shot.size = fourHundredWide;
    shot.checks = shot.checks ? both(shot.checks, sheetReachable(shot.name)) : sheetReachable(shot.name);
    setPictureFolder(context.folder);
    return render(context, shot);
}

bool renderAtNarrowest(Context &context, Shot shot)
{
    shot.name += QStringLiteral("-narrowest");
    // The main window's sidebar is 200 wide.
    shot.size = QSize(MacMainViewModel::minimumWidth - 200, MacMainViewModel::minimumHeight);
    // Replaces the shot's own checks instead of adding to them, so only the fit in width is tested
    // at this size.
    shot.checks = fitsWidth(shot.name);
    return render(context, shot);
}

bool renderWithNarrowest(Context &context, const Shot &shot)
{
    const bool rendered = render(context, shot);
    // The narrow render stands first in the condition so that it runs even when the first one
    // failed.
    return renderAtNarrowest(context, shot) && rendered;
}

// Runs a before b on the same scene, so b sees any scrolling a has done. Neither may be empty,
// since both are called untested.
Checks both(Checks a, Checks b)
{
    return [a, b](QQuickItem *root, const QImage &image) {
        a(root, image);
        b(root, image);
    };
}

} // namespace screenshots

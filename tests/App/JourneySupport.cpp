/*
 * Runs the real program on a private X display, works it with pointer and keyboard input, and
 * reads back what it shows. JourneyDisplay brings up the X server, the window manager and the tray
 * in that order; Journey then launches the program and asks it over a local socket for a JSON
 * snapshot of its windows. WindowTree searches such a snapshot and hands out ShownItem copies,
 * whose screen rectangles tell xdotool where to click. A snapshot ages as soon as the program
 * draws again, so the waits poll with fresh ones through waitUntil(). A wait that runs out ends in
 * fail(), which records a picture and the log and throws JourneyStopped. Stacking order comes from
 * the X server instead, through xwininfo and xprop.
 */
#include "App/JourneySupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Generous: the program runs with the sanitizers on a loaded machine.
constexpr int journeyPatienceMs = 180000;

// A value that is no object, or lacks a member, reads as 0 there. A missing rectangle so becomes
// 0x0 at 0,0, which journeyItemShown() takes as not shown.
QRectF journeyRect(const QJsonValue &value)
{
    const QJsonObject rect = value.toObject();
    return QRectF(rect.value(QStringLiteral("x")).toDouble(), rect.value(QStringLiteral("y")).toDouble(),
                  rect.value(QStringLiteral("width")).toDouble(), rect.value(QStringLiteral("height")).toDouble());
}

// Looks at the item's own opacity, not its ancestors': a text inside a half-faded page counts as
// shown, and drawnOpacity() is there for the difference. Clipping is left out too, so a row
// scrolled out of view still counts and scrollIntoView() has to bring it in.
bool journeyItemShown(const QJsonObject &item)
{
    const QRectF rect = journeyRect(item.value(QStringLiteral("screen")));
    return item.value(QStringLiteral("visible")).toBool() && item.value(QStringLiteral("opacity")).toDouble() > 0.01
           && rect.width() > 0 && rect.height() > 0;
}

// SIGTERM, then SIGKILL when it does not end.
void endJourneyProcess(QProcess &process)
{
    // Also covers a process that was never started, which lets the display's destructor run after
    // a constructor that gave up early.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // The second wait collects the killed process before its QProcess goes away. At worst one
    // process takes 60 seconds, 30 for each signal.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(30000);
    }
}

} // namespace

// Display

JourneyDisplay::JourneyDisplay(const QString &home, WindowManager windowManager)
{
    // The tools are looked up before anything starts, so a computer without them gets a skipped
    // test with a reason. On every early return m_name stays empty, and that is how Journey tells
    // that the display is unusable.
    const QString manager = windowManager == WindowManager::i3 ? QStringLiteral("i3") : QStringLiteral("openbox");
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(manager).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        m_problem = QStringLiteral("Xvfb, %1, trayer or xdotool is not installed (scripts/setup.sh installs them)")
                        .arg(manager);
        return;
    }
    // Xvfb writes the display number it chose once it accepts clients.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output carries the display number, so the server's messages must stay out of it.
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // With -displayfd the server picks a free display number itself, so journeys running side by
    // side do not collide. -noreset keeps it from resetting when its last client disconnects,
    // which could happen between two short-lived tools.
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // One deadline for both the server and the window manager: what the first uses up is missing
    // for the second.
    QDeadlineTimer limit(journeyPatienceMs);
    QByteArray number;
    // The number can arrive in pieces, and the line end marks it as whole: without that check a
    // first read of "1" from "104" would name another display. A server that has exited ends the
    // loop early.
    while (!number.contains('\n') && !limit.hasExpired() && m_server.state() != QProcess::NotRunning) {
        m_server.waitForReadyRead(200);
        number += m_server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        m_problem = QStringLiteral("Xvfb did not start");
        return;
    }
    // "104" and its line end become ":104".
    const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    // The window manager runs its start-up command once it manages the screen.
    const QString ready = home + QStringLiteral("/") + manager + QStringLiteral("-ready");
    // The window manager gets the journey's home for its settings and cache, so the tester's own
    // configuration cannot change how windows are placed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setStandardOutputFile(QProcess::nullDevice());
    m_windowManager.setStandardErrorFile(QProcess::nullDevice());
    if (windowManager == WindowManager::i3) {
        // Windows side by side, with thin borders and no bar.
        const QString config = home + QStringLiteral("/i3-config");
        QFile file(config);
        // The exec line plays the part that --startup plays for openbox: it creates the marker
        // file the loop below waits for.
        if (file.open(QIODevice::WriteOnly))
            file.write("font pango:DejaVu Sans 8\ndefault_border pixel 1\nfocus_follows_mouse no\n"
                       "workspace_layout default\nexec touch " + ready.toLocal8Bit() + "\n");
        file.close();
        m_windowManager.start(QStringLiteral("i3"), {QStringLiteral("-c"), config});
    } else {
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                                          QStringLiteral("touch ") + ready});
    }
    // The marker file is what counts, since a running process need not manage the screen yet. A
    // manager that exits ends the wait at once instead of using up the deadline.
    while (!QFileInfo::exists(ready) && !limit.hasExpired() && m_windowManager.state() != QProcess::NotRunning)
        QThread::msleep(50);
    if (!QFileInfo::exists(ready)) {
        m_problem = manager + QStringLiteral(" did not start");
        return;
    }
    // The tray, before the program looks for one; it shows the tray's icons from the top right.
    m_tray.setProcessEnvironment(environment);
    m_tray.setStandardOutputFile(QProcess::nullDevice());
    m_tray.setStandardErrorFile(QProcess::nullDevice());
    m_tray.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                  QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--heighttype"),
                  QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("28"),
                  QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--transparent"),
                  QStringLiteral("false")});
    // With --sync the search blocks until the tray's window exists, so its exit stands for "the
    // tray is there". On a timeout it is still running and has to be killed before it goes out of
    // scope.
    QProcess search;
    search.setProcessEnvironment(environment);
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                             QStringLiteral("--classname"), QStringLiteral("trayer")});
    if (!search.waitForFinished(journeyPatienceMs) || search.exitCode() != 0) {
        search.kill();
        search.waitForFinished();
        m_problem = QStringLiteral("trayer did not start");
        return;
    }
    // Set last on purpose: a name that is not empty means the server, the window manager and the
    // tray are all up.
    m_name = display;
}

JourneyDisplay::~JourneyDisplay()
{
    // The server goes last, so the tray and the window manager still have their display while they
    // end.
    for (QProcess *process : {&m_tray, &m_windowManager, &m_server})
        endJourneyProcess(*process);
}

// Items

QRectF ShownItem::screen() const
{
    // In the display's coordinates, the ones xdotool's mousemove takes.
    return journeyRect(data.value(QStringLiteral("screen")));
}

// In the window's own coordinates, where 0,0 is its top left corner. misplacedPopupContent()
// compares these with the window's size, wherever the window stands on the display.
QRectF ShownItem::scene() const
{
    return journeyRect(data.value(QStringLiteral("scene")));
}

bool ShownItem::isType(const QString &type) const
{
    // An item carries a list of type names and one whole, case-sensitive match in it is enough.
    return data.value(QStringLiteral("types")).toArray().contains(type);
}

// Multiplies the opacities from the item up to its root, as they combine on the screen: a text at
// 1.0 in a sheet at 0.5 under a root at 0.8 gives 0.4. An index outside the list gives 1.0.
double ShownItem::drawnOpacity() const
{
    const QJsonArray items = window.value(QStringLiteral("items")).toArray();
    double opacity = 1.0;
    for (qsizetype at = index; at >= 0 && at < items.size();) {
        const QJsonObject item = items.at(at).toObject();
        // A missing opacity counts as opaque here, while journeyItemShown() reads it as 0 and so
        // as hidden.
        opacity *= item.value(QStringLiteral("opacity")).toDouble(1.0);
        const qsizetype parent = item.value(QStringLiteral("parent")).toInteger(-1);
        // Parents stand before their children in the list. A parent index that is not smaller ends
        // the walk, so odd data cannot make it circle for ever.
        at = parent < at ? parent : -1;
    }
    return opacity;
}

// Text for failure messages: the types joined by slashes, the item's text, its place on the
// display and its window's title.
QString ShownItem::describe() const
{
    const QRectF rect = screen();
    QStringList types;
    for (const QJsonValue &type : data.value(QStringLiteral("types")).toArray())
        types << type.toString();
    return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6 in \"%7\"")
        .arg(types.join(QLatin1Char('/')), text())
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height())
        .arg(window.value(QStringLiteral("title")).toString());
}

// Tree

ShownItem WindowTree::item(const QJsonObject &window, qsizetype index) const
{
    // The copy keeps its whole window along with the index, because parents are found by index in
    // that same window's list. An index past the end gives empty data, which has no text and an
    // empty rectangle.
    ShownItem item;
    item.window = window;
    item.index = index;
    item.data = window.value(QStringLiteral("items")).toArray().at(index).toObject();
    return item;
}

QList<ShownItem> WindowTree::shownItems() const
{
    // The order is windows first, then items as the snapshot lists them. The lookups below return
    // the first match, so this order decides between two items that show the same text.
    QList<ShownItem> shown;
    for (const QJsonValue &value : m_windows) {
        const QJsonObject window = value.toObject();
        if (!window.value(QStringLiteral("visible")).toBool())
            continue;
        const QJsonArray items = window.value(QStringLiteral("items")).toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (journeyItemShown(items.at(i).toObject()))
                shown << item(window, i);
        }
    }
    return shown;
}

// The text must match whole: "Continue" does not find "Continue anyway". An empty window title
// accepts a match in whichever window has it.
std::optional<ShownItem> WindowTree::shownWithText(const QString &text, const QString &windowTitle) const
{
    for (const ShownItem &item : shownItems()) {
        if (item.text() == text
            && (windowTitle.isEmpty() || item.window.value(QStringLiteral("title")).toString() == windowTitle))
            return item;
    }
    return std::nullopt;
}

std::optional<ShownItem> WindowTree::shownOfType(const QString &type, const QString &windowTitle) const
{
    for (const ShownItem &item : shownItems()) {
        if (item.isType(type)
            && (windowTitle.isEmpty() || item.window.value(QStringLiteral("title")).toString() == windowTitle))
            return item;
    }
    return std::nullopt;
}

// Hidden items with the name are passed over, so a result also says that the item is on show.
std::optional<ShownItem> WindowTree::shownNamed(const QString &objectName) const
{
    for (const ShownItem &item : shownItems()) {
        if (item.data.value(QStringLiteral("objectName")).toString() == objectName)
            return item;
    }
    return std::nullopt;
}

// The name may be one of the popup's types or its object name. A text belongs to the popup when
// its chain of parents reaches the popup's own item: with that item at 40, a text at 57 whose
// parents run 52, 40 matches, and one that runs 12, 0 does not. This tells a dialog's "Clear" from
// the same word on the page behind it.
std::optional<ShownItem> WindowTree::shownInPopup(const QString &popupName, const QString &text) const
{
    for (const QJsonValue &value : m_windows) {
        const QJsonObject window = value.toObject();
        for (const QJsonValue &popup : window.value(QStringLiteral("popups")).toArray()) {
            const QJsonObject p = popup.toObject();
            if (!p.value(QStringLiteral("opened")).toBool()
                || (!p.value(QStringLiteral("types")).toArray().contains(popupName)
                    && p.value(QStringLiteral("objectName")).toString() != popupName))
                continue;
            // A popup without an item gives -1, which the walk below never reaches, so it matches
            // nothing.
            const qsizetype frame = qsizetype(p.value(QStringLiteral("item")).toInteger(-1));
            for (const ShownItem &shown : shownItems()) {
                // Items hold a copy of their window, so windows are compared by content. Indexes
                // mean something within one window alone, hence this check before the walk.
                if (shown.window != window || shown.text() != text)
                    continue;
                for (qsizetype index = shown.index; index >= 0;) {
                    if (index == frame)
                        return shown;
                    index = qsizetype(item(window, index).data.value(QStringLiteral("parent")).toInteger(-1));
                }
            }
        }
    }
    return std::nullopt;
}

// The part of the item that its clipping ancestors leave over. A row from y 780 to 820 in a view
// that ends at 790 keeps 10 pixels, and its centre at 800 lies outside them, which is what makes
// scrollIntoView() turn the wheel.
QRectF WindowTree::visibleRect(const ShownItem &shown) const
{
    QRectF visible = shown.screen();
    // Starts at the parent, because an item's own clipping cuts its children and not itself.
    for (qsizetype index = qsizetype(shown.data.value(QStringLiteral("parent")).toInteger(-1)); index >= 0;) {
        const ShownItem ancestor = item(shown.window, index);
        if (ancestor.data.value(QStringLiteral("clip")).toBool())
            visible = visible.intersected(ancestor.screen());
        index = qsizetype(ancestor.data.value(QStringLiteral("parent")).toInteger(-1));
    }
    return visible;
}

// Collects the texts of shown items in the subtree, the starting item's own included. Each
// candidate walks up its parents until it meets that item or runs past the root.
QStringList WindowTree::textsUnder(const ShownItem &under) const
{
    QStringList texts;
    for (const ShownItem &shown : shownItems()) {
        if (shown.window != under.window || shown.text().isEmpty())
            continue;
        for (qsizetype index = shown.index; index >= 0;) {
            if (index == under.index) {
                texts << shown.text();
                break;
            }
            index = qsizetype(item(shown.window, index).data.value(QStringLiteral("parent")).toInteger(-1));
        }
    }
    return texts;
}

// The search begins with the item itself, so an item of the type asked for is its own answer.
std::optional<ShownItem> WindowTree::ancestorOfType(const ShownItem &start, const QString &type) const
{
    for (qsizetype index = start.index; index >= 0;) {
        const ShownItem current = item(start.window, index);
        if (current.isType(type))
            return current;
        index = qsizetype(current.data.value(QStringLiteral("parent")).toInteger(-1));
    }
    return std::nullopt;
}

// Returns the popups' own items, whose children can then be looked up. An open popup without an
// item is left out here; misplacedPopupContent() reports it.
QList<ShownItem> WindowTree::openPopups() const
{
    QList<ShownItem> open;
    for (const QJsonValue &value : m_windows) {
        const QJsonObject window = value.toObject();
        if (!window.value(QStringLiteral("visible")).toBool())
            continue;
        for (const QJsonValue &popup : window.value(QStringLiteral("popups")).toArray()) {
            const QJsonObject p = popup.toObject();
            const qsizetype frame = qsizetype(p.value(QStringLiteral("item")).toInteger(-1));
            if (p.value(QStringLiteral("opened")).toBool() && frame >= 0)
                open << item(window, frame);
        }
    }
    return open;
}

// Looks for popups and sheets that are open but not usable: without an item, empty, or reaching
// out of their window. One message per finding, and an empty list when all is well; step() stops
// the journey on the first snapshot that has some.
QStringList WindowTree::misplacedPopupContent() const
{
    QStringList problems;
    for (const QJsonValue &value : m_windows) {
        const QJsonObject window = value.toObject();
        if (!window.value(QStringLiteral("visible")).toBool())
            continue;
        const QRectF geometry = journeyRect(window.value(QStringLiteral("geometry")));
        // Scene rectangles start at the window's corner, so its size is taken and its position on
        // the display left out.
        const QRectF bounds(0, 0, geometry.width(), geometry.height());
        const QJsonArray items = window.value(QStringLiteral("items")).toArray();
        for (const QJsonValue &popup : window.value(QStringLiteral("popups")).toArray()) {
            const QJsonObject p = popup.toObject();
            if (!p.value(QStringLiteral("opened")).toBool())
                continue;
            QStringList types;
            for (const QJsonValue &type : p.value(QStringLiteral("types")).toArray())
                types << type.toString();
            // The test for a negative parent matters: root items carry -1 as their parent, so
            // without it a popup that has no content would be given the window's roots as
            // children.
            const auto visibleChildren = [&](qsizetype parent) {
                QList<qsizetype> children;
                for (qsizetype i = 0; parent >= 0 && i < items.size(); ++i) {
                    const QJsonObject child = items.at(i).toObject();
                    if (child.value(QStringLiteral("parent")).toInteger(-1) == parent
                        && child.value(QStringLiteral("visible")).toBool())
                        children << i;
                }
                return children;
            };
            // With inside false the item must merely have a size, for content that may scroll past
            // the window's edge.
            const auto check = [&](qsizetype index, bool inside) {
                if (index < 0) {
                    problems << QStringLiteral("an open %1 has no item").arg(types.join(QLatin1Char('/')));
                    return;
                }
                const ShownItem shown = item(window, index);
                // A side below one pixel counts as empty. In a window 1280 wide a right edge at
                // 1280.5 still passes and one at 1281 is reported.
                const QRectF rect = shown.scene();
                // Half a pixel for rounding.
                if (rect.width() < 1 || rect.height() < 1
                    || (inside && !bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)))
                    problems << QStringLiteral("in the open %1: %2 %3")
                                    .arg(types.join(QLatin1Char('/')), shown.describe(),
                                         inside ? QStringLiteral("lies outside the window's %1x%2 or is empty")
                                                      .arg(bounds.width())
                                                      .arg(bounds.height())
                                                : QStringLiteral("is empty"));
            };
            const qsizetype frame = qsizetype(p.value(QStringLiteral("item")).toInteger(-1));
            const qsizetype content = qsizetype(p.value(QStringLiteral("content")).toInteger(-1));
            check(frame, true);
            check(content, true);
            if (content >= 0 && item(window, content).isType(QStringLiteral("QQuickFlickable"))) {
                // What scrolls inside may reach past the window; none of it may be empty, down to
                // the view the sheet shows.
                QList<qsizetype> level = visibleChildren(content);
                // Goes down level by level from the scrolled content: its visible children,
                // theirs, and one level more. Hidden items are left out together with everything
                // below them.
                for (int depth = 0; depth < 3 && !level.isEmpty(); ++depth) {
                    QList<qsizetype> next;
                    for (const qsizetype index : level) {
                        check(index, false);
                        next += visibleChildren(index);
                    }
                    level = next;
                }
            } else {
                // Content that does not scroll has no excuse to reach outside, so its direct
                // children are held to the window's bounds.
                for (const qsizetype index : visibleChildren(content))
                    check(index, true);
            }
        }
        // Sheets made of plain items, drawn over the window.
        for (qsizetype i = 0; i < items.size(); ++i) {
            const ShownItem shown = item(window, i);
            // Only the first type name is tested for the ending, and an item without types gives
            // an empty string that does not match.
            const QString type = shown.data.value(QStringLiteral("types")).toArray().first().toString();
            if (!type.endsWith(QLatin1String("Sheet")) || !shown.data.value(QStringLiteral("visible")).toBool())
                continue;
            const QRectF rect = shown.scene();
            if (rect.width() < 1 || rect.height() < 1 || !bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
                problems << QStringLiteral("the %1 lies outside the window's %2x%3 or is empty")
                                .arg(shown.describe())
                                .arg(bounds.width())
                                .arg(bounds.height());
        }
    }
    return problems;
}

// Needs the exact title on a visible window. scrollIntoView() uses it to notice that the window
// has closed meanwhile.
bool WindowTree::hasWindow(const QString &title) const
{
    for (const QJsonValue &value : m_windows) {
        const QJsonObject window = value.toObject();
        if (window.value(QStringLiteral("visible")).toBool() && window.value(QStringLiteral("title")).toString() == title)
            return true;
    }
    return false;
}

// Finds part of a text, for long answers of which a journey knows one phrase. The comparison is
// case-sensitive.
bool WindowTree::hasItemWithTextContaining(const QString &text) const
{
    for (const ShownItem &item : shownItems()) {
        if (item.text().contains(text))
            return true;
    }
    return false;
}

// Looks through the rows of the program's widget windows, such as the tray's menu. The result has
// no window, and callers rely on that: scrollIntoView() then skips scrolling, and
// waitForSessionOrHelperAlert() tells an alert's button from an item in a window by it. Disabled
// rows are passed over, as a click would do nothing there.
std::optional<ShownItem> WindowTree::widgetRow(const QString &text) const
{
    for (const QJsonValue &widget : m_widgets) {
        for (const QJsonValue &action : widget.toObject().value(QStringLiteral("rows")).toArray()) {
            ShownItem row;
            row.data = action.toObject();
            if (row.text() == text && row.data.value(QStringLiteral("enabled")).toBool())
                return row;
        }
    }
    return std::nullopt;
}

// The same search as widgetRow(), but for the X window that holds the row. A missing id reads as
// 0, which is no window, so the search goes on.
std::optional<quint32> WindowTree::widgetWindowWithRow(const QString &text) const
{
    for (const QJsonValue &widget : m_widgets) {
        for (const QJsonValue &action : widget.toObject().value(QStringLiteral("rows")).toArray()) {
            const QJsonObject row = action.toObject();
            const quint32 id = quint32(widget.toObject().value(QStringLiteral("windowId")).toInteger());
            if (row.value(QStringLiteral("text")).toString() == text && row.value(QStringLiteral("enabled")).toBool()
                && id)
                return id;
        }
    }
    return std::nullopt;
}

// Gives the X id for use with the server-side checks such as stackedAbove(). A visible window that
// has no id yet is passed over.
std::optional<quint32> WindowTree::windowWithTitle(const QString &title) const
{
    for (const QJsonValue &value : m_windows) {
        const QJsonObject window = value.toObject();
        const quint32 id = quint32(window.value(QStringLiteral("windowId")).toInteger());
        if (window.value(QStringLiteral("title")).toString() == title && window.value(QStringLiteral("visible")).toBool()
            && id)
            return id;
    }
    return std::nullopt;
}

// Journey

Journey::Journey(const QString &name, JourneyDisplay::WindowManager windowManager) : m_name(name)
{
    // A return from here leaves the journey half built, with no display at all in this first case.
    // A test has to look at skipReason() before it launches anything.
    if (qEnvironmentVariableIsEmpty("DORV_TEST_DISPLAY")) {
        m_skipReason = QStringLiteral("no test display (scripts/test.sh starts Xvfb and sets DORV_TEST_DISPLAY)");
        return;
    }
    m_display = std::make_unique<JourneyDisplay>(m_home.path("home"), windowManager);
    if (m_display->name().isEmpty()) {
        m_skipReason = m_display->problem();
        return;
    }
    // The folder is emptied first, so the numbered pictures in it come from one run. The name
    // therefore has to differ between journeys, or one would remove the other's pictures.
    m_pictures = QStringLiteral(DORV_JOURNEY_PICTURES "/") + name;
    QDir(m_pictures).removeRecursively();
    QDir().mkpath(m_pictures);
    // A sound server of the program's own where the tests have one: on the suite's, other
    // tests' recordings would read as a meeting (Smart Pause, screen-share masking).
    if (qEnvironmentVariableIsSet("PULSE_SERVER")) {
        m_soundServer =
            std::make_unique<PrivateSoundServer>(QStringLiteral(DORV_SOUND_SERVER_SCRIPT), m_home.path("sound"));
        if (!m_soundServer->isRunning()) {
            m_skipReason = QStringLiteral("the journey's sound server did not start: ") + m_soundServer->problem();
            return;
        }
        // Has to happen before the launch, because a process keeps the environment it was started
        // with.
        setEnvironment(QStringLiteral("PULSE_SERVER"), m_soundServer->address());
    }
}

// Ends what could still use something before that something goes: the shell programs and the
// program first, then leftover copies, then the sound server. The display is a member and outlives
// this body, so windows can still close on it.
Journey::~Journey()
{
    for (const auto &started : m_shellPrograms)
        endJourneyProcess(*started);
    m_program.reset();
    // Copies the program's watcher started, and the watcher: only this journey's.
    if (m_display) {
        // Watchers first: were a copy killed while its watcher lives, the watcher could start
        // another one after the list was read.
        for (const bool watchers : {true, false}) {
            for (const qint64 pid : runningCopies(watchers))
                ::kill(pid_t(pid), SIGKILL);
        }
    }
    m_soundServer.reset();
}

// Finds this journey's processes through /proc. One counts when it runs the tested program's file,
// has this journey's HOME, and has or lacks --keep-alive as asked. The HOME test is what keeps
// journeys running at the same time from killing each other's programs.
QList<qint64> Journey::runningCopies(bool watchers) const
{
    // The exe link names the resolved file, so a build folder reached through a symbolic link
    // would otherwise never match.
    const QString program = QFileInfo(QStringLiteral(DORV_PROGRAM)).canonicalFilePath();
    const QByteArray home = "HOME=" + m_home.path("home").toLocal8Bit();
    QList<qint64> copies;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        const QString dir = QStringLiteral("/proc/") + entry;
        // /proc also holds entries that are no processes, such as "sys" and "net"; those have no
        // number for a name.
        if (!numeric || QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget() != program)
            continue;
        QFile environ(dir + QStringLiteral("/environ"));
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        // A process can end between the listing and this read, and another user's cannot be read;
        // neither is one of ours to report.
        if (!environ.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // A process that has ended but was not collected by its parent keeps its entry, with Z as
        // its state. Counting it would leave waitForCopy() with two copies where one runs.
        QFile stat(dir + QStringLiteral("/stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            // The state follows the bracketed name: in "1234 (dorv) Z 1" the last bracket is at 10
            // and the state at 12. The last bracket is taken because a name may contain brackets
            // itself.
            const qsizetype close = text.lastIndexOf(')');
            if (close >= 0 && text.mid(close + 2, 1) == "Z")
                continue;
        }
        // Both files separate their entries with zero bytes, and whole entries are compared. A
        // home of /tmp/a so does not match a process with /tmp/ab.
        if (environ.readAll().split('\0').contains(home)
            && cmdline.readAll().split('\0').contains("--keep-alive") == watchers)
            copies << pid;
    }
    return copies;
}

// Waits for exactly one process besides the excepted one, and returns its id. None or two both
// mean waiting on, since a restart can pass through either.
qint64 Journey::waitForCopy(bool watcher, qint64 except)
{
    QDeadlineTimer limit(journeyPatienceMs);
    while (true) {
        QList<qint64> copies = runningCopies(watcher);
        // The excepted process is typically one about to go, which may still be listed while its
        // successor starts.
        copies.removeAll(except);
        if (copies.size() == 1)
            return copies.first();
        if (limit.hasExpired())
            fail(QStringLiteral("waited in vain for one %1 of the program; running: %2")
                     .arg(watcher ? QStringLiteral("watcher") : QStringLiteral("copy"))
                     .arg(copies.size()));
        QThread::msleep(200);
    }
}

// From here on the waits no longer stop when that process ends, and quitProgram() returns at once,
// because both look at m_program first.
void Journey::releaseProgram()
{
    m_program.reset();
}

// Later inserts win, so a variable set for this journey overrides the one its home gives. The
// socket path must stay the same as in tree(), or every snapshot comes back empty.
QProcessEnvironment Journey::environment() const
{
    QProcessEnvironment environment = m_home.environment(m_display->name());
    environment.insert(QStringLiteral("DORV_INSPECT_SOCKET"), m_home.path("runtime") + QStringLiteral("/inspect"));
    environment.insert(m_extraEnvironment);
    return environment;
}

// Walks the first launch up to the sign-in sheet. Between two clicks it waits for a text of the
// next page: "Continue" stands on more than one of them, and a click sent too early would go to
// the page being left.
void Journey::launchToSignInSheet()
{
    launch();
    clickText(QStringLiteral("Get Started"));
    waitForText(QStringLiteral("dorv does more on this computer"));
    clickText(QStringLiteral("Continue"));
    waitForText(QStringLiteral("Set up permissions"));
    clickText(QStringLiteral("Continue anyway"));
    waitForText(QStringLiteral("Save your setup"));
    clickText(QStringLiteral("Sign in with Apple"));
    waitForText(QStringLiteral("Continue with this computer's account?"));
}

// This "Continue" is the sign-in sheet's. The walk ends once the home greeting shows, so the
// caller can use the main window straight away.
void Journey::launchToHome()
{
    launchToSignInSheet();
    clickText(QStringLiteral("Continue"));
    waitForText(QStringLiteral("You're all set!"));
    clickText(QStringLiteral("Start using dorv"));
    waitForNamed(QStringLiteral("macHome.greeting"));
}

void Journey::launch(const QString &program)
{
    // The output goes to the log that programOutput() and fail() read back.
    m_program = std::make_unique<Program>(environment(), m_home.path("runtime") + QStringLiteral("/program.log"),
                                          program);
    // An empty name stands for the program itself. Others are small test windows that do not print
    // the clean-up line, so quitProgram() asks less of them.
    m_realProgram = program.isEmpty();
    if (!m_program->waitForStarted())
        fail(QStringLiteral("the program did not start"));
}

// Ends the program with SIGTERM. The program itself must exit with status 0 and have logged its
// clean-up, which makes this a check as well as an ending; a test window just has to exit.
void Journey::quitProgram()
{
    if (!m_program)
        return;
    m_program->terminate();
    if (m_realProgram)
        expectCleanEnd(QStringLiteral("SIGTERM"));
    else if (!m_program->waitForExit())
        fail(QStringLiteral("the program did not end after SIGTERM"));
}

void Journey::endWithSignal(int signal)
{
    if (!m_program)
        fail(QStringLiteral("no program to end"));
    // Meant for SIGINT, SIGHUP and SIGTERM: another signal would be sent, but looked for in the
    // log as SIGTERM.
    const QString name = signal == SIGINT ? QStringLiteral("SIGINT")
                         : signal == SIGHUP ? QStringLiteral("SIGHUP")
                                            : QStringLiteral("SIGTERM");
    m_program->sendSignal(signal);
    // The log is read after the exit, when the line for the signal has had its chance to be
    // written.
    expectCleanEnd(name);
    if (!programOutput().contains(QStringLiteral("🛑 %1 received — quitting").arg(name)))
        fail(QStringLiteral("no line for ") + name);
}

// Goes from the coarse to the fine, so the message names the real cause: no exit, a crash, a bad
// status, and last a missing clean-up line. Status 0 alone does not show that the code after the
// main loop ran to its end.
void Journey::expectCleanEnd(const QString &how)
{
    if (!m_program)
        fail(QStringLiteral("no program to end"));
    if (!m_program->waitForExit())
        fail(QStringLiteral("the program did not end after ") + how);
    if (m_program->exitStatus() != QProcess::NormalExit)
        fail(QStringLiteral("the program crashed (signal %1) after %2").arg(m_program->exitCode()).arg(how));
    if (m_program->exitCode() != 0)
        fail(QStringLiteral("the program ended with status %1 after %2").arg(m_program->exitCode()).arg(how));
    if (!programOutput().contains(QStringLiteral("✅ Quit: clean-up done")))
        fail(QStringLiteral("the clean-up after the main loop did not finish"));
}

// Catches a program that falls over shortly after an event the journey has already seen succeed.
void Journey::expectAliveFor(std::chrono::milliseconds span, const QString &after)
{
    if (!m_program)
        fail(QStringLiteral("no program to watch"));
    QDeadlineTimer limit(span);
    while (!limit.hasExpired()) {
        if (!m_program->isRunning())
            fail(QStringLiteral("the program ended within %1 s after %2").arg(span.count() / 1000.0).arg(after));
        QThread::msleep(200);
    }
    // A process can be alive and yet hang. A snapshot without windows means it did not answer, or
    // had nothing to show, and either fails.
    if (tree().windows().isEmpty())
        fail(
            QStringLiteral("the program's windows did not answer %1 s after %2").arg(span.count() / 1000.0).arg(after));
}

// For a program that ends by its own doing. How it ended is not looked at; expectCleanEnd() does
// that.
void Journey::waitForProgramEnd()
{
    if (m_program && !m_program->waitForExit())
        fail(QStringLiteral("the program did not end"));
}

// Reads the whole log anew at each call, and gives an empty string when there is none yet.
QString Journey::programOutput() const
{
    QFile log(m_home.path("runtime") + QStringLiteral("/program.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

void Journey::killProgram()
{
    if (m_program)
        m_program->killHard();
}

// Fetches one snapshot over a new connection. The program sends JSON closed by a line end. When it
// does not answer, the result is an empty tree and no failure, so a wait that starts before the
// socket exists simply polls again.
WindowTree Journey::tree()
{
    QLocalSocket socket;
    socket.connectToServer(m_home.path("runtime") + QStringLiteral("/inspect"));
    if (!socket.waitForConnected(10000))
        return WindowTree();
    QByteArray answer;
    QDeadlineTimer limit(journeyPatienceMs);
    while (!answer.endsWith('\n') && !limit.hasExpired()) {
        // The check for waiting bytes lets the rest of an answer be read after the program has
        // closed its end.
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        socket.waitForReadyRead(500);
        answer += socket.readAll();
    }
    // An answer cut short does not parse and becomes an empty object, so half a snapshot is never
    // searched.
    const QJsonObject description = QJsonDocument::fromJson(answer).object();
    return WindowTree(description.value(QStringLiteral("windows")).toArray(),
                      description.value(QStringLiteral("widgets")).toArray());
}

// The wait the others are built on. It hands back the very snapshot that met the condition, so the
// caller can look up more in it without the screen having changed in between. It has no other way
// to return: fail() throws.
WindowTree Journey::waitUntil(const QString &what, const std::function<bool(const WindowTree &)> &holds)
{
    QDeadlineTimer limit(journeyPatienceMs);
    while (true) {
        WindowTree current = tree();
        // The condition is tried before the deadline and the program's state are looked at, so it
        // gets at least one try and a snapshot that satisfies it wins over both.
        if (holds(current))
            return current;
        if (limit.hasExpired())
            fail(QStringLiteral("waited in vain for ") + what);
        if (m_program && !m_program->isRunning())
            fail(QStringLiteral("the program ended while waiting for ") + what);
        QThread::msleep(150);
    }
}

// For a button whose click may be lost. find() gives the item to click, or nothing while a click
// would do harm: a button that toggles must not be pressed again once it has worked.
WindowTree Journey::clickUntil(const QString &what,
                               const std::function<std::optional<ShownItem>(const WindowTree &)> &find,
                               const std::function<bool(const WindowTree &)> &holds)
{
    // Each click gets three seconds to be answered before the next one.
    QDeadlineTimer nextClick(0);
    // The timer begins expired, so the first click goes out at once. When find() has nothing the
    // timer is not restarted, and the next poll about 150 ms later asks again.
    return waitUntil(what, [&](const WindowTree &current) {
        if (holds(current))
            return true;
        if (nextClick.hasExpired()) {
            if (const std::optional<ShownItem> item = find(current)) {
                click(*item);
                nextClick.setRemainingTime(3000);
            }
        }
        return false;
    });
}

// For conditions that lie outside the program's windows, such as a file or a process. It takes no
// snapshot and has its own patience; the condition is tried before the first check of the program.
void Journey::waitWhileRunning(const QString &what, const std::function<bool()> &holds,
                               std::chrono::milliseconds patience)
{
    QDeadlineTimer limit(patience);
    while (!holds()) {
        if (m_program && !m_program->isRunning())
            fail(QStringLiteral("the program ended while waiting for ") + what);
        if (limit.hasExpired())
            fail(QStringLiteral("waited in vain for ") + what);
        QThread::msleep(500);
    }
}

// Keeps what find() returned in the round that ended the wait. Reading it afterwards is sound
// because waitUntil() returns only when it has a value.
ShownItem Journey::waitFor(const QString &what,
                           const std::function<std::optional<ShownItem>(const WindowTree &)> &find)
{
    std::optional<ShownItem> found;
    waitUntil(what, [&](const WindowTree &tree) {
        found = find(tree);
        return found.has_value();
    });
    return *found;
}

ShownItem Journey::waitForText(const QString &text, const QString &windowTitle)
{
    return waitFor(QStringLiteral("\"%1\"").arg(text),
                   [&](const WindowTree &tree) { return tree.shownWithText(text, windowTitle); });
}

// shownWithText() accepts a text as soon as its page begins to fade in. This one waits until the
// product of the opacities passes 0.99, so a text at 1.0 on a page at 0.5 is not there yet.
ShownItem Journey::waitForFadedIn(const QString &text)
{
    return waitFor(QStringLiteral("\"%1\" faded in").arg(text), [&](const WindowTree &tree) {
        const auto item = tree.shownWithText(text);
        return item && item->drawnOpacity() > 0.99 ? item : std::nullopt;
    });
}

ShownItem Journey::waitForNamed(const QString &objectName)
{
    return waitFor(QStringLiteral("the item named \"%1\"").arg(objectName),
                   [&](const WindowTree &tree) { return tree.shownNamed(objectName); });
}

void Journey::waitUntilTextGone(const QString &text)
{
    waitUntil(QStringLiteral("\"%1\" to go").arg(text),
              [&](const WindowTree &tree) { return !tree.shownWithText(text).has_value(); });
}

// Starts a program beside the tested one, in the same session. Callers begin the line with exec,
// so the shell is replaced and the QProcess stands for the program itself: ending it or waiting
// for it reaches the right process.
QProcess &Journey::startFromShell(const QString &commandLine)
{
    auto started = std::make_unique<QProcess>();
    // The desktop session's own variables, as the program has them too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QProcessEnvironment session = m_home.environment(m_display->name());
    // Only the session's variables are taken over from the journey's home, so the program looks
    // like one a user started and does not carry the tested program's own settings.
    for (const char *name : {"DISPLAY", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS"})
        environment.insert(QLatin1String(name), session.value(QLatin1String(name)));
    // Left in place, it could lead a toolkit to a Wayland session instead of the journey's
    // display.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    started->setProcessEnvironment(environment);
    started->setWorkingDirectory(m_home.path("home"));
    started->setStandardOutputFile(QProcess::nullDevice());
    started->setStandardErrorFile(QProcess::nullDevice());
    started->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine});
    if (!started->waitForStarted(journeyPatienceMs))
        fail(QStringLiteral("could not start ") + commandLine);
    // The journey owns the process and ends it in its destructor. The reference stays good when
    // more are added, since the list holds pointers.
    m_shellPrograms.push_back(std::move(started));
    return *m_shellPrograms.back();
}

// With --sync xdotool itself does the waiting, and a search that finds nothing in time fails the
// journey in xdotool().
quint32 Journey::waitForServerWindow(const QStringList &searchArguments)
{
    const QString found =
        xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible")}
                + searchArguments);
    // The output has the error channel mixed in, so lines that are no number read as 0 and are
    // passed over. Of several windows found, the first listed is taken.
    quint32 window = 0;
    for (const QString &line : found.split(QLatin1Char('\n'))) {
        if ((window = line.trimmed().toUInt()))
            break;
    }
    if (!window)
        fail(QStringLiteral("xdotool search %1 found no window").arg(searchArguments.join(QLatin1Char(' '))));
    return window;
}

// Does not wait: it tells what is there now, and a search that fails gives an empty list. That
// makes it usable for showing that a window is absent.
QStringList Journey::serverWindowTitles(const QStringList &searchArguments)
{
    // Each window is named once the search is done; one that went away meanwhile has no name.
    const std::optional<QString> found =
        displayTool(QStringLiteral("xdotool"),
                    QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + searchArguments);
    QStringList titles;
    for (const QString &line : found.value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const std::optional<QString> name =
                displayTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), line.trimmed()}))
            titles << name->trimmed();
    }
    return titles;
}

// The forgiving way to run a tool. Unlike xdotool(), it returns nothing on failure and the journey
// goes on, because a window can vanish between being listed and being asked about.
std::optional<QString> Journey::displayTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display->name());
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(journeyPatienceMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A window manager puts a program's window inside a frame, and the stack on the root is made of
// frames. This climbs the parents until the next one is the root: a client in frame 0x400010 gives
// 0x400010, and a window without a frame gives itself.
std::optional<quint32> Journey::frameOf(quint32 client)
{
    static const QRegularExpression parentLine(QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
    static const QRegularExpression rootLine(QStringLiteral("Root window id: (0x[0-9a-f]+)"));
    quint32 frame = client;
    for (int depth = 0;; ++depth) {
        const std::optional<QString> info = displayTool(QStringLiteral("xwininfo"),
                                                        {QStringLiteral("-children"), QStringLiteral("-id"),
                                                         QString::number(frame)});
        // Frames are a few levels deep at most, so a longer chain is given up.
        if (!info || depth > 8)
            return std::nullopt;
        // Base 0 lets the number be read with its 0x. Without a match the text is empty and reads
        // as 0, the same as the root's missing parent.
        const quint32 parent = parentLine.match(*info).captured(1).toUInt(nullptr, 0);
        if (!parent)
            return std::nullopt;
        if (parent == rootLine.match(*info).captured(1).toUInt(nullptr, 0))
            return frame;
        frame = parent;
    }
}

// The root's children with their place on the display, topmost first. A tool that fails gives an
// empty list, which callers treat as "not found".
QList<ServerWindow> Journey::stackFromTop()
{
    // "0x600007 "title": ("name" "class")  WxH+x+y  +X+Y", the last pair on the root.
    static const QRegularExpression childLine(
        QStringLiteral(R"(^\s*(0x[0-9a-f]+)\s.*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)"),
        QRegularExpression::MultilineOption);
    // xwininfo lists the root's children from the top of the stack down.
    const std::optional<QString> children =
        displayTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    QList<ServerWindow> fromTop;
    if (!children)
        return fromTop;
    // A line ending in "484x316+1+20  +760+440" gives a rectangle at 760,440 of 484x316. The first
    // pair of offsets is relative to the parent and is matched but not used.
    for (auto match = childLine.globalMatch(*children); match.hasNext();) {
        const QRegularExpressionMatch line = match.next();
        fromTop.append({line.captured(1).toUInt(nullptr, 0),
                        QRect(line.captured(4).toInt(), line.captured(5).toInt(), line.captured(2).toInt(),
                              line.captured(3).toInt())});
    }
    return fromTop;
}

// Tells which window lies next above a client's frame, and which process owns it. The parts left
// unset say how far it got: no frame when the client is not found, nothing above when it is on
// top. The answers come from several tool runs, so callers poll until they agree.
ServerCovering Journey::covering(quint32 client)
{
    static const QRegularExpression pidValue(QStringLiteral("= (\\d+)"));
    ServerCovering result;
    const std::optional<quint32> frame = frameOf(client);
    if (!frame)
        return result;
    const QList<ServerWindow> fromTop = stackFromTop();
    qsizetype at = -1;
    for (qsizetype i = 0; i < fromTop.size() && at < 0; ++i) {
        if (fromTop[i].id == *frame)
            at = i;
    }
    // The stack was read after the frame was looked up, and the frame can be gone by then.
    if (at < 0)
        return result;
    result.frame = fromTop[at];
    // Goes up from the frame, towards index 0. Windows that are not on show are skipped, as they
    // cover nothing; the first viewable one ends the search, whether or not it overlaps the frame.
    for (qsizetype i = at - 1; i >= 0; --i) {
        const QString id = QString::number(fromTop[i].id);
        const std::optional<QString> state = displayTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        if (!state || !state->contains(QLatin1String("Map State: IsViewable")))
            continue;
        result.above = fromTop[i];
        // The owner is what the window itself states in _NET_WM_PID. A window without that
        // property leaves the process id as it was.
        if (const std::optional<QString> pid = displayTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id,
                                                                                   QStringLiteral("_NET_WM_PID")})) {
            if (const QRegularExpressionMatch value = pidValue.match(*pid); value.hasMatch())
                result.abovePid = value.captured(1).toLongLong();
        }
        break;
    }
    return result;
}

// Reads the stack from the top, so whichever of the two frames comes first lies above. When either
// has no frame, the answer is no.
bool Journey::stackedAbove(quint32 upper, quint32 lower)
{
    const std::optional<quint32> upperFrame = frameOf(upper);
    const std::optional<quint32> lowerFrame = frameOf(lower);
    if (!upperFrame || !lowerFrame)
        return false;
    for (const ServerWindow &window : stackFromTop()) {
        if (window.id == *upperFrame)
            return true;
        if (window.id == *lowerFrame)
            return false;
    }
    return false;
}

// The strict way to run xdotool: a failure ends the journey, with the tool's own words in the
// message because both channels are read as one.
QString Journey::xdotool(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display->name());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(journeyPatienceMs) || process.exitCode() != 0)
        fail(QStringLiteral("xdotool %1 failed: %2")
                 .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAll())));
    return QString::fromUtf8(process.readAll());
}

ShownItem Journey::trayIcon()
{
    // The icon in the tray is a small window of the program's own.
    return waitFor(QStringLiteral("the tray icon"), [](const WindowTree &tree) -> std::optional<ShownItem> {
        for (const QJsonValue &widget : tree.widgetWindows()) {
            ShownItem found;
            found.data = widget.toObject();
            // A widget's rectangle is called "geometry", while screen() reads "screen"; the copy
            // lets the icon be used like other items. An icon the tray has not taken in yet can
            // have an empty one and is passed over.
            found.data.insert(QStringLiteral("screen"), found.data.value(QStringLiteral("geometry")));
            if (found.data.value(QStringLiteral("type")).toString() == QStringLiteral("QSystemTrayIconSys") &&
                !found.screen().isEmpty())
                return found;
        }
        return std::nullopt;
    });
}

void Journey::clickTrayIcon()
{
    const QPointF centre = trayIcon().screen().center();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(centre.x())),
             QString::number(qRound(centre.y())), QStringLiteral("click"), QStringLiteral("1")});
}

// Opens the tray's menu and clicks the row. A right click gets five seconds to bring the menu up,
// and the whole is tried again until the patience runs out.
void Journey::chooseFromTrayMenu(const QString &row)
{
    QDeadlineTimer limit(journeyPatienceMs);
    while (true) {
        // The menu opens on a right click. Before the tray took the icon in, click again.
        const QPointF centre = trayIcon().screen().center();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(centre.x())),
                 QString::number(qRound(centre.y())), QStringLiteral("click"), QStringLiteral("3")});
        QDeadlineTimer opened(5000);
        while (!opened.hasExpired()) {
            if (const std::optional<ShownItem> found = tree().widgetRow(row)) {
                click(*found);
                return;
            }
            QThread::msleep(150);
        }
        if (limit.hasExpired())
            fail(QStringLiteral("the tray menu with \"%1\" never opened").arg(row));
        // Closes whatever the click did open, so the next right click starts from a closed menu.
        key(QStringLiteral("Escape"));
    }
}

// Returns the point to click, after turning the wheel until the item's centre can be seen. It
// takes new snapshots as it goes and finds the item again by window title and index, so both have
// to stay the same while it scrolls.
QPointF Journey::scrollIntoView(const ShownItem &item)
{
    // Only a shown item in a window can be out of view; a menu row or a dialog button cannot.
    if (item.window.isEmpty())
        return item.screen().center();
    const QString title = item.window.value(QStringLiteral("title")).toString();
    ShownItem current = item;
    WindowTree now;
    // The same item where it lies once what moves it (a wheel's flick, a layout that grew) has
    // come to rest: a click while the content still moves lands beside the item.
    const auto settle = [&] {
        // Two reads 100 ms apart that agree mean rest. After 200 reads, some 20 seconds, it goes
        // on with the last position, so an item that never stops moving does not hang the journey.
        QRectF before;
        for (int read = 0; read < 200; ++read) {
            now = tree();
            for (const QJsonValue &window : now.windows()) {
                if (window.toObject().value(QStringLiteral("title")).toString() == title)
                    current = now.item(window.toObject(), current.index);
            }
            if (read > 0 && current.screen() == before)
                return;
            before = current.screen();
            QThread::msleep(100);
        }
    };
    settle();
    // At most 30 turns of five wheel steps; a list that does not get there fails below.
    for (int turn = 0; turn < 30; ++turn) {
        const QPointF centre = current.screen().center();
        // With the window gone there is nothing left to scroll, and the last known place is
        // returned.
        if (!now.hasWindow(title))
            return centre;
        const QRectF visible = now.visibleRect(current);
        // The click goes to the centre, so that has to be visible and the rest of the item need
        // not be.
        if (visible.contains(centre))
            return centre;
        const std::optional<ShownItem> scroller = now.ancestorOfType(current, QStringLiteral("QQuickFlickable"));
        if (!scroller)
            return centre;
        // The wheel at the edge of the scrolled part nearest the item: what scrolls inside it
        // takes the wheel until it reaches its end, then the part itself. An item beside the
        // part (a page wider than its window) is brought in sideways, with the wheel's tilt.
        const QRectF area = now.visibleRect(*scroller).adjusted(4, 4, -4, -4);
        // With an area from y 104 to 696 and an item centred at y 900 and within its width, this
        // gives not sideways and forward: the pointer goes to y 696 and the wheel turns down.
        // Sideways is dealt with first, and a later turn takes up the height.
        const bool sideways = centre.x() < area.left() || centre.x() > area.right();
        const bool forward = sideways ? centre.x() > area.center().x() : centre.y() > area.center().y();
        const QPointF over = sideways ? QPointF(forward ? area.right() : area.left(),
                                                qBound(area.top(), centre.y(), area.bottom()))
                                      : QPointF(qBound(area.left(), centre.x(), area.right()),
                                                forward ? area.bottom() : area.top());
        // X counts wheel steps as buttons: 4 up, 5 down, 6 left and 7 right.
        const QString button = sideways ? (forward ? QStringLiteral("7") : QStringLiteral("6"))
                                        : (forward ? QStringLiteral("5") : QStringLiteral("4"));
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(over.x())),
                 QString::number(qRound(over.y())), QStringLiteral("click"), QStringLiteral("--repeat"),
                 QStringLiteral("5"), QStringLiteral("--delay"), QStringLiteral("30"), button});
        // Measures anew once the flick has ended; a centre taken during it would lead to one turn
        // too many.
        settle();
    }
    fail(QStringLiteral("could not scroll %1 into view").arg(item.describe()));
}

void Journey::click(const ShownItem &item)
{
    // Found from a fresh snapshot, so the item passed in may have moved since it was looked up.
    const QPointF centre = scrollIntoView(item);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(centre.x())),
             QString::number(qRound(centre.y())), QStringLiteral("click"), QStringLiteral("1")});
}

void Journey::clickText(const QString &text, const QString &windowTitle)
{
    click(waitForText(text, windowTitle));
}

void Journey::rightClick(const ShownItem &item)
{
    const QPointF centre = scrollIntoView(item);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(centre.x())),
             QString::number(qRound(centre.y())), QStringLiteral("click"), QStringLiteral("3")});
}

void Journey::doubleClick(const ShownItem &item)
{
    // Uses the place the item was found at, without scrolling or waiting for rest, so it has to be
    // in view and still. Both presses come from one command, close enough together to count as a
    // double click.
    const QPointF centre = item.screen().center();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(centre.x())),
             QString::number(qRound(centre.y())), QStringLiteral("click"), QStringLiteral("--repeat"),
             QStringLiteral("2"), QStringLiteral("1")});
}

// Keeps the button pressed while waiting, for a control that acts on a long press. The item has to
// be in view, as nothing is scrolled here.
ShownItem Journey::holdUntil(const ShownItem &item, const QString &what,
                             const std::function<std::optional<ShownItem>(const WindowTree &)> &find)
{
    const QPointF centre = item.screen().center();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(centre.x())),
             QString::number(qRound(centre.y())), QStringLiteral("mousedown"), QStringLiteral("1")});
    std::optional<ShownItem> found;
    try {
        waitUntil(what, [&](const WindowTree &tree) {
            found = find(tree);
            return found.has_value();
        });
    } catch (const JourneyStopped &) {
        // fail() throws out of the wait. The button is released first, as it would otherwise stay
        // pressed on the display.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        throw;
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    return *found;
}

void Journey::type(const QString &text)
{
    // The two dashes end the options, so a text that begins with a dash is typed too.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("--"), text});
}

void Journey::typeInto(const ShownItem &field, const QString &text, bool replacing)
{
    click(field);
    const QString title = field.window.value(QStringLiteral("title")).toString();
    // Keys go to whatever has the focus, so typing right after the click could lose the first
    // letters. The focus may be on the item or an ancestor: a field found by its placeholder text
    // gives the text inside it, while the field around it takes the focus.
    waitUntil(QStringLiteral("the keyboard focus in ") + field.describe(), [&](const WindowTree &tree) {
        for (const QJsonValue &window : tree.windows()) {
            if (window.toObject().value(QStringLiteral("title")).toString() != title)
                continue;
            for (qsizetype index = field.index; index >= 0;) {
                const ShownItem current = tree.item(window.toObject(), index);
                if (current.data.value(QStringLiteral("activeFocus")).toBool())
                    return true;
                index = qsizetype(current.data.value(QStringLiteral("parent")).toInteger(-1));
            }
        }
        return false;
    });
    // Selects what the field holds, so the first typed letter replaces it.
    if (replacing)
        key(QStringLiteral("ctrl+a"));
    type(text);
}

void Journey::key(const QString &keys)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys});
}

// Leaves the keys pressed after the command ends; keysUp() has to follow. Two keys become "keydown
// a keydown b" in one command, pressed in the order given.
void Journey::keysDown(const QStringList &keys)
{
    QStringList arguments;
    for (const QString &key : keys)
        arguments << QStringLiteral("keydown") << key;
    xdotool(arguments);
}

void Journey::keysUp(const QStringList &keys)
{
    QStringList arguments;
    for (const QString &key : keys)
        arguments << QStringLiteral("keyup") << key;
    xdotool(arguments);
}

void Journey::picture(const QString &name)
{
    ++m_steps;
    // Pictures sort in the order they were taken: the third step "help-typed" is saved as
    // 03-help-typed.png.
    const QString file = QStringLiteral("%1/%2-%3.png").arg(m_pictures).arg(m_steps, 2, 10, QLatin1Char('0')).arg(name);
    QProcess grab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display->name());
    // A leak report at the tool's exit would change its exit status and make a good picture look
    // failed.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    grab.setProcessEnvironment(environment);
    grab.setProcessChannelMode(QProcess::MergedChannels);
    grab.start(QStringLiteral(DORV_SCREEN_GRAB), {file});
    // Records the failure without calling fail(), which takes a picture itself and would come
    // straight back here.
    if (!grab.waitForFinished(journeyPatienceMs) || grab.exitCode() != 0)
        ADD_FAILURE() << "no picture of step " << name.toStdString() << ": " << grab.readAll().toStdString();
}

// Marks a point in the journey with a picture and checks the popups open at that moment. The
// snapshot is read just before the picture, so the two show nearly the same state.
void Journey::step(const QString &name)
{
    const WindowTree current = tree();
    picture(name);
    const QStringList problems = current.misplacedPopupContent();
    if (!problems.isEmpty())
        fail(QStringLiteral("at step %1: %2").arg(name, problems.join(QStringLiteral("; "))));
}

// Ends the journey. The picture comes first, while the screen still shows what went wrong, then
// the last 4000 characters of the log go into the message.
void Journey::fail(const QString &message)
{
    picture(QStringLiteral("failed"));
    QFile log(m_home.path("runtime") + QStringLiteral("/program.log"));
    const QString output = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).right(4000) : QString();
    ADD_FAILURE() << m_name.toStdString() << ": " << message.toStdString() << "\nThe program's last output:\n"
                  << output.toStdString();
    // Helpers that return a value count on this never coming back, and the journey's destructor
    // cleans up as the exception passes.
    throw JourneyStopped();
}

// Gives the app list an entry with a known name, "Journey Notes", in the journey's own data
// folder. startQuickSessionUntilHelperAlert() searches for that name, so this has to run before
// it.
void installJourneyApplication(const Journey &journey)
{
    const QString folder = journey.home().path("data") + QStringLiteral("/applications");
    QDir().mkpath(folder);
    QFile entry(folder + QStringLiteral("/journey-notes.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Journey Notes\nExec=dorv-journey-notes-nowhere\n");
}

// Adds one app and one website, then starts a session of an hour by holding the tile. Returns true
// when the administrator's alert came up and false when the session is already running.
bool startQuickSessionUntilHelperAlert(Journey &journey)
{
    journey.clickText(QStringLiteral("Quick dorv"));
    journey.waitForText(QStringLiteral("Add Apps & Websites"));
    // The field is found by its placeholder, which goes once something is typed; typeInto() needs
    // it just for the click and the focus.
    journey.typeInto(journey.waitForText(QStringLiteral("Search apps...")), QStringLiteral("Journey"));
    journey.waitForText(QStringLiteral("Journey Notes"));
    journey.click(journey.waitForNamed(QStringLiteral("addAppsAndSites.addApp")));
    journey.waitUntil(QStringLiteral("one app dorved"), [](const WindowTree &tree) {
        const auto count = tree.shownNamed(QStringLiteral("addAppsAndSites.appsCount"));
        return count && count->text() == QStringLiteral("1 dorved");
    });
    journey.typeInto(journey.waitForNamed(QStringLiteral("addAppsAndSites.websiteInput")),
                     QStringLiteral("https://www.YouTube.com/watch?v=1"));
    journey.key(QStringLiteral("Return"));
    journey.waitForText(QStringLiteral("youtube.com"));
    journey.step(QStringLiteral("quick-session-content"));
    journey.clickText(QStringLiteral("Done"));
    journey.waitUntilTextGone(QStringLiteral("Add Apps & Websites"));

    // Holding the tile starts a session: first its length.
    journey.holdUntil(journey.waitForNamed(QStringLiteral("macQuickAction.dorvnow")), QStringLiteral("the duration sheet"),
                      [](const WindowTree &tree) { return tree.shownNamed(QStringLiteral("durationSheet.confirm")); });
    journey.step(QStringLiteral("duration-sheet"));
    journey.clickText(QStringLiteral("1 hour"));
    journey.click(journey.waitForNamed(QStringLiteral("durationSheet.confirm")));
    // Confirming can lead to either of two outcomes, so the wait accepts both.
    return waitForSessionOrHelperAlert(journey);
}

bool waitForSessionOrHelperAlert(Journey &journey)
{
    // Websites need the helper once: the administrator's alert asks first.
    const ShownItem shown = journey.waitFor(QStringLiteral("the running session or the helper's alert"),
                                            [](const WindowTree &tree) -> std::optional<ShownItem> {
                                                // Looked for first: while the alert is up, its
                                                // answer is what the journey has to give next.
                                                if (auto alert = tree.widgetRow(QStringLiteral("Continue")))
                                                    return alert;
                                                return tree.shownNamed(QStringLiteral("heroCard.timeLeft"));
                                            });
    // A row of a widget window has no window of its own in the item, and the session's clock has
    // one. An empty window so means the alert.
    return shown.window.isEmpty();
}

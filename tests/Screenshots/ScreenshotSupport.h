#pragma once

// Shared helpers of the screenshot program: each feature renders its screens offscreen with fixture
// data into PNG files and checks a few pixels and texts of each.
//
// A feature adds its screens in a file of its own:
//
//   DORV_SCREENSHOT_SET(home) { render(context, Shot{...}); }

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <utility>

class QQmlEngine;
class QQuickItem;
class QTextStream;

namespace screenshots {

QTextStream &out();

// Counts a failed check and prints it; the program exits non-zero after all sets ran.
void check(bool condition, const QString &what);
int failureCount();

// Runs the event loop for a while so animations settle.
void settle(int milliseconds);

struct Shot {
    QString name;
    QString qml; // after "import QtQuick" and "import Dorv"
    QVariantMap properties;
    int settleMs = 1500;
    std::function<void(QQuickItem *root)> before;
    std::function<void(QQuickItem *root, const QImage &image)> checks;
    QSize size = QSize(1000, 700);
};

struct Context {
    QQmlEngine &engine;
    QString folder;
};

// Renders one shot into <folder>/<name>.png and runs its checks.
bool render(Context &context, const Shot &shot);
// A shot whose QML makes a window: shown at the shot's size whatever minimum it asks for, as a
// tiling window manager gives it; `before` and the checks get its content item.
bool renderWindow(Context &context, const Shot &shot);
// The sizes tiling desktops give a window: the height of a 1280 × 800 screen under its bar, half
// or a third of its width.
inline constexpr QSize halfOfALaptop(636, 773);
inline constexpr QSize thirdOfALaptop(422, 773);
// A tab's page as the main window shows it at its smallest size (the window's minimum less the
// sidebar), into <name>-narrowest.png: nothing on it is cut at a side.
bool renderAtNarrowest(Context &context, Shot shot);
// Both of the above.
bool renderWithNarrowest(Context &context, const Shot &shot);
// A window 400 wide, the narrowest a tiling desktop commonly gives: `before` opens a sheet.
inline constexpr QSize fourHundredWide(400, 773);
// The shot at that size, into <name>-400.png, with the open sheet checked as sheetReachable
// does (besides the shot's own checks); where the sheet scrolls, the picture after the wheel
// took it to its far end goes into <name>-400-scrolled.png.
bool renderSheetAtFourHundred(Context &context, Shot shot);

bool nearColor(QRgb pixel, int r, int g, int b, int tolerance = 6);
// Pixels of a colour inside a rectangle.
int countColor(const QImage &image, const QRect &area, int r, int g, int b, int tolerance = 30);
// Texts drawn on screen: visible, not fully transparent, along the whole chain of parents.
int countVisibleTexts(QQuickItem *item, const QString &text);
// The first item, depth first, whose objectName is the given one.
QQuickItem *findItem(QQuickItem *root, const QString &objectName);

using Checks = std::function<void(QQuickItem *root, const QImage &image)>;
// The page colour at the bottom left of a 1000 × 700 shot.
Checks background(const QString &name);
// Each text shown exactly the given number of times.
Checks texts(const QString &name, const QList<std::pair<QString, int>> &expected);
Checks both(Checks a, Checks b);
// Every text and control shown lies across its whole width inside the shot and inside each
// clipping item around it, and no text is elided: nothing is cut at a side (only scrolling down
// may hide what is below).
// With `within`, the item of that object name stands for the shot (a page that scrolls sideways).
Checks fitsWidth(const QString &name, const QString &within = {});
// The content scrolled by the kit's window scroller of that object name scrolls sideways and down
// only where it does not fit.
Checks scrolls(const QString &name, const QString &scroller, bool sideways, bool down);
// The open sheet (the kit's `Sheet`, in the window's overlay) lies inside the window, does not
// scroll sideways, and nothing in it is cut at a side.
Checks sheetFits(const QString &name);
// The open sheet lies inside the window, nothing in it is cut by a box within it, and where it
// does not fit the wheel over it (sideways, Shift with the usual one, down) takes it to each end
// while no page behind it moves. So every control in it can be reached.
Checks sheetReachable(const QString &name);
// A wheel turned by `angle` (120 a notch; x to the left, y up) with the pointer at `at`.
void turnWheel(QQuickItem *scene, QPointF at, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

struct SetRegistration {
    SetRegistration(const char *name, void (*run)(Context &));
};

} // namespace screenshots

#define DORV_SCREENSHOT_SET(name)                                                                           \
    static void dorvScreenshotSet_##name(screenshots::Context &context);                                   \
    static const screenshots::SetRegistration dorvScreenshotRegistration_##name(#name,                      \
                                                                                 &dorvScreenshotSet_##name); \
    static void dorvScreenshotSet_##name([[maybe_unused]] screenshots::Context &context)

/*
 * Gives QML one object through which to reach the kit's C++ rules. The curve and duration getters
 * pass on Motion's springs and eases, the geometry calls forward to KitGeometry, and the image
 * calls turn names into addresses that QML can load. The class has no fields of its own, so
 * callers need no set-up and no order of calls.
 */
#include "Views/Kit/KitSupport.h"

#include "Views/Kit/DorvIcon.h"
#include "Views/Kit/KitGeometry.h"
#include "Views/Kit/Motion.h"
#include "Views/Kit/SvgImageProvider.h"

#include <QGuiApplication>
#include <QQuickItem>

namespace {

constexpr Motion::Spring completionCheckSpring{0.5, 0.6};

} // namespace

QEasingCurve KitSupport::completionCheckCurve() { return Motion::springCurve<completionCheckSpring>(); }
int KitSupport::completionCheckDuration() { return Motion::springDurationMs(completionCheckSpring); }
QEasingCurve KitSupport::pressCurve() { return Motion::press(); }
int KitSupport::pressDuration() { return Motion::pressDurationMs; }
QEasingCurve KitSupport::progressCurve() { return Motion::progress(); }
int KitSupport::progressDuration() { return Motion::springDurationMs(Motion::progressSpring); }
QEasingCurve KitSupport::appearCurve() { return Motion::appear(); }
int KitSupport::appearDuration() { return Motion::springDurationMs(Motion::appearSpring); }
QEasingCurve KitSupport::easeOut() { return Motion::easeOut(); }
QEasingCurve KitSupport::easeInOut() { return Motion::easeInOut(); }

QString KitSupport::iconSource(const QString &symbolName) const
{
    // Assets are tried before own symbols, so a name found in both draws the asset, in agreement
    // with iconIsAsset.
    if (const auto asset = DorvIcon::assetName(symbolName))
        return QStringLiteral("qrc") + DorvIcon::imageSource(*asset);
    if (const auto own = DorvIcon::symbolImageName(symbolName))
        return QStringLiteral("qrc") + DorvIcon::imageSource(*own);
    DorvIcon::reportMissingSymbol(symbolName);
    return {};
}

QString KitSupport::pictureSource(const QString &pictureName, const QString &fill) const
{
    const QString source =
        SvgImageProvider::source(QStringLiteral(":/qt/qml/Dorv/Images/") + pictureName + QStringLiteral(".svg"));
    return fill.isEmpty() ? source : source + QLatin1Char('?') + fill;
}

bool KitSupport::iconIsAsset(const QString &symbolName) const
{
    return DorvIcon::assetName(symbolName).has_value();
}

double KitSupport::progressRingTrim(double progress) const
{
    return KitGeometry::progressRingTrim(progress);
}

double KitSupport::timelineBarFill(double width, double progress) const
{
    return KitGeometry::timelineBarFill(width, progress);
}

int KitSupport::staggeredAppearDelay(int index) const
{
    return KitGeometry::staggeredAppearDelayMs(index);
}

QString KitSupport::timelineTime(const QDateTime &time) const
{
    return KitGeometry::timelineTime(time);
}

int KitSupport::windowMinimum(int size) const
{
    return windowMinimumOn(size, QGuiApplication::platformName());
}

int KitSupport::windowMinimumOn(int size, const QString &platformName)
{
    // A prefix test, so variants such as "wayland-egl" count as Wayland too.
    return platformName.startsWith(QLatin1String("wayland")) ? 0 : size;
}

// The walk starts at the object's parent, so a popup passed in yields the popup around it and not
// itself. Null in gives null out.
QObject *KitSupport::enclosingPopup(QObject *object) const
{
    // A popup's own item belongs to the popup (its QObject parent); items inside it lead up there.
    for (QObject *at = object ? object->parent() : nullptr; at;) {
        if (at->inherits("QQuickPopup"))
            return at;
        auto *item = qobject_cast<QQuickItem *>(at);
        if (item && item->parent() && item->parent()->inherits("QQuickPopup"))
            return item->parent();
        // The visual parent goes first, since an item can be shown inside an item that is not its
        // QObject parent; the QObject parent carries the walk on where there is none.
        at = item && item->parentItem() ? item->parentItem() : at->parent();
    }
    return nullptr;
}

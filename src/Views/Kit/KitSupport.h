#pragma once

#include <QDateTime>
#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The kit's C++ rules and curves for its QML components, read as `Kit`.
class KitSupport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Kit)
    QML_SINGLETON

    Q_PROPERTY(QEasingCurve pressCurve READ pressCurve CONSTANT)
    Q_PROPERTY(int pressDuration READ pressDuration CONSTANT)
    Q_PROPERTY(QEasingCurve progressCurve READ progressCurve CONSTANT)
    Q_PROPERTY(int progressDuration READ progressDuration CONSTANT)
    Q_PROPERTY(QEasingCurve appearCurve READ appearCurve CONSTANT)
    Q_PROPERTY(int appearDuration READ appearDuration CONSTANT)
    Q_PROPERTY(QEasingCurve easeOut READ easeOut CONSTANT)
    Q_PROPERTY(QEasingCurve easeInOut READ easeInOut CONSTANT)
    // The completion page's check mark: spring, response 0.5 s, damping fraction 0.6.
    Q_PROPERTY(QEasingCurve completionCheckCurve READ completionCheckCurve CONSTANT)
    Q_PROPERTY(int completionCheckDuration READ completionCheckDuration CONSTANT)

public:
    using QObject::QObject;

    static QEasingCurve pressCurve();
    static int pressDuration();
    static QEasingCurve progressCurve();
    static int progressDuration();
    static QEasingCurve appearCurve();
    static int appearDuration();
    static QEasingCurve easeOut();
    static QEasingCurve easeInOut();
    static QEasingCurve completionCheckCurve();
    static int completionCheckDuration();

    // "qrc:" address of the icon's image, or empty when the name has none.
    Q_INVOKABLE QString iconSource(const QString &symbolName) const;
    // The address of one of the program's pictures ("onboarding-hero"), read by the engine's
    // "dorvsvg" provider, filling its size as `fill` says: "fit", "crop" or "" (stretched), as the
    // Image's fill mode does. (Icons stay files: IconImage reads its source as a file.)
    Q_INVOKABLE QString pictureSource(const QString &pictureName, const QString &fill = {}) const;
    // True when the name draws a kit asset (exactly size × size), false for an own glyph or none.
    Q_INVOKABLE bool iconIsAsset(const QString &symbolName) const;

    Q_INVOKABLE double progressRingTrim(double progress) const;
    Q_INVOKABLE double timelineBarFill(double width, double progress) const;
    Q_INVOKABLE int staggeredAppearDelay(int index) const;
    Q_INVOKABLE QString timelineTime(const QDateTime &time) const;
    // The minimum a window asks the desktop for, of a content that needs `size`. Qt's Wayland
    // windows hold themselves at their minimum whatever size the compositor gives them, and a
    // tiling compositor then crops them: there a window asks for none, and its content scrolls
    // within the size it gets (as it does on X11 under a window manager that ignores minimums).
    Q_INVOKABLE int windowMinimum(int size) const;
    static int windowMinimumOn(int size, const QString &platformName);
    // The popup whose content holds the item or popup declared there (a sheet opened from a
    // sheet); none for one declared outside every popup.
    Q_INVOKABLE QObject *enclosingPopup(QObject *object) const;
};

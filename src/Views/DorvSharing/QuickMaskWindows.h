#pragma once

#include "Platform/Desktop/MaskWindows.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QQmlComponent;
class QQmlEngine;
class X11Stacking;

// Hands a mask view's Undorv press to the manager's action.
class MaskUndorvRelay : public QObject {
    Q_OBJECT
public:
    MaskUndorvRelay(std::function<void()> action, QObject *parent) : QObject(parent), m_action(std::move(action)) {}
public slots:
    void fire()
    {
        if (m_action)
            m_action();
    }

private:
    std::function<void()> m_action;
};

// Masks and covers as frameless Qt Quick windows that bypass the window manager. Masks take
// clicks without taking focus and are restacked directly above the covered window's frame on
// the normal level; covers stay on top and let input through. Without a compositing manager
// X11 draws no translucency, so a cover at alpha 0 is unmapped. Frames come with their origin
// at the bottom left of the primary screen and are flipped here.
class QuickMaskWindows final : public MaskWindows {
public:
    // `stacking` may be null (no X display): masks are then only raised.
    QuickMaskWindows(QQmlEngine &engine, X11Stacking *stacking);
    ~QuickMaskWindows() override;

    std::unique_ptr<MaskPanel> createMask(const QRectF &frame, const QString &overlayKey,
                                          std::function<void()> onUndorv) override;
    std::unique_ptr<CoverWindow> createCover(const QRectF &screenFrame, double alpha) override;
    // Read once and again only after a screen came, went or changed: the refresh tick asks 200
    // times a second.
    QList<QRectF> screenFrames() const override;

    // The primary screen's height, for the flip between the two origins.
    static QRect toTopLeft(const QRectF &frame, double primaryHeight);

private:
    class Mask;
    class Cover;
    QQmlComponent &component();

    void followScreens() const;

    QQmlEngine &m_engine;
    X11Stacking *m_stacking;
    std::unique_ptr<QQmlComponent> m_component;
    mutable std::optional<QList<QRectF>> m_screenFrames;
    // The context of the connections to the screens' changes.
    mutable std::unique_ptr<QObject> m_screenWatch;
};

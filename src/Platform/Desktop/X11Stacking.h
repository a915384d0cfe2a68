#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

struct X11Connection;

// Restacks our own windows relative to other clients' windows of an X11 display, on a
// connection of its own: a mask goes directly above the frame that holds the covered window,
// on the normal level. Main thread only.
class X11Stacking {
public:
    // An empty name means $DISPLAY.
    explicit X11Stacking(QString displayName = {});
    ~X11Stacking();
    X11Stacking(const X11Stacking &) = delete;
    X11Stacking &operator=(const X11Stacking &) = delete;

    bool isOpen() const;
    // The top-level window (a window manager's frame, or the window itself) that holds it.
    std::optional<quint32> frameOf(quint32 window);
    // Puts `window` (a child of the root) directly above the frame of `client`; false when the
    // server refused.
    bool placeAbove(quint32 window, quint32 client);
    // The root's children, bottom to top.
    QList<quint32> stackingOrder();

private:
    std::unique_ptr<X11Connection> m_display;
    QHash<quint32, quint32> m_frames;
};

#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

struct X11Connection;

// Restacks our own windows relative to other clients' windows of an X11 display, on a
// connection of its own: a mask goes directly above the frame that holds the covered window,
// on the normal level. While windows are placed it watches the root's children, so that placing
// a window again costs a request only after the stacking or the frames changed. Main thread only.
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
    // server refused. Nothing is sent when it was put there before and no top-level window has
    // been mapped, unmapped, moved, restacked or destroyed since.
    bool placeAbove(quint32 window, quint32 client);
    // The window is no longer placed (it is being closed); the watch ends with the last one.
    void forget(quint32 window);
    // The root's children, bottom to top.
    QList<quint32> stackingOrder();

    // How many restacking requests were sent; for tests and the benchmark.
    int restackCount() const;

private:
    struct Placement {
        quint32 client = 0;
        quint32 frame = 0;
        quint64 stamp = 0;
    };
    void watch();
    void takeEvents();

    std::unique_ptr<X11Connection> m_display;
    QHash<quint32, quint32> m_frames;
    QHash<quint32, Placement> m_placed;
    // Counts the changes among the root's children that were not our own placements.
    quint64 m_stamp = 0;
    bool m_watching = false;
    int m_restacks = 0;
};

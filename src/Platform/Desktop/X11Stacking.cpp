/*
 * Keeps windows directly above other clients' frames on an X11 display and sends a restack only
 * when the order may have changed. placeAbove selects the root's events, takes the waiting ones,
 * finds the client's frame from the cache or the window tree, and compares the recorded placement
 * with the current stamp. The stamp grows when an event shows a change that the placed windows do
 * not account for, so an equal stamp means the placement still holds. Forgetting the last placed
 * window stops the watching. Nothing here locks, so calls must not overlap.
 */
#include "Platform/Desktop/X11Stacking.h"

#include "Platform/Desktop/X11Connection.h"

#include <QList>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

X11Stacking::X11Stacking(QString displayName) : m_display(std::make_unique<X11Connection>(displayName))
{
}

X11Stacking::~X11Stacking() = default;

bool X11Stacking::isOpen() const
{
    return m_display->isOpen();
}

// Climbs from parent to parent until the next one is the root: for a client 0x41 inside a frame
// 0x40 it returns 0x40, and a direct child of the root returns itself. The walk gives up after 16
// levels.
std::optional<quint32> X11Stacking::frameOf(quint32 window)
{
    if (!isOpen())
        return std::nullopt;
    xcb_window_t current = window;
    for (int depth = 0; depth < 16; ++depth) {
        X11Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_display->connection, xcb_query_tree(m_display->connection, current), nullptr));
        if (!tree)
            return std::nullopt;
        if (tree->parent == m_display->root || tree->parent == XCB_WINDOW_NONE)
            return current;
        current = tree->parent;
    }
    return std::nullopt;
}

void X11Stacking::watch()
{
    if (m_watching)
        return;
    // Later events say what changed; what came before is not known, so everything is placed again.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_display->connection, m_display->root, XCB_CW_EVENT_MASK, &mask);
    m_watching = true;
    ++m_stamp;
}

void X11Stacking::forget(quint32 window)
{
    m_placed.remove(window);
    if (!m_watching || !m_placed.isEmpty() || !isOpen())
        return;
    const uint32_t none = 0;
    xcb_change_window_attributes(m_display->connection, m_display->root, XCB_CW_EVENT_MASK, &none);
    xcb_flush(m_display->connection);
    m_watching = false;
    // Drops what is still queued. Nothing is lost, since the next watch() raises the stamp and so
    // voids older placements.
    while (X11Reply<xcb_generic_event_t> event{xcb_poll_for_event(m_display->connection)}) {
    }
}

void X11Stacking::takeEvents()
{
    while (X11Reply<xcb_generic_event_t> event{xcb_poll_for_event(m_display->connection)}) {
        xcb_window_t window = XCB_WINDOW_NONE;
        bool gone = false;
        switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event.get());
            // One of ours moved or was put where we put it: nothing changed below it.
            const auto placed = m_placed.constFind(configure->window);
            // above_sibling is the window directly beneath the configured one. If a placed window
            // now sits on something other than its recorded frame, something came between them and
            // the stamp must grow.
            if (placed == m_placed.constEnd() || configure->above_sibling != placed->frame)
                ++m_stamp;
            continue;
        }
        case XCB_MAP_NOTIFY:
            window = reinterpret_cast<const xcb_map_notify_event_t *>(event.get())->window;
            break;
        case XCB_CIRCULATE_NOTIFY:
            window = reinterpret_cast<const xcb_circulate_notify_event_t *>(event.get())->window;
            break;
        case XCB_GRAVITY_NOTIFY:
            window = reinterpret_cast<const xcb_gravity_notify_event_t *>(event.get())->window;
            break;
        case XCB_UNMAP_NOTIFY:
            window = reinterpret_cast<const xcb_unmap_notify_event_t *>(event.get())->window;
            gone = true;
            break;
        case XCB_DESTROY_NOTIFY:
            window = reinterpret_cast<const xcb_destroy_notify_event_t *>(event.get())->window;
            gone = true;
            break;
        case XCB_REPARENT_NOTIFY:
            window = reinterpret_cast<const xcb_reparent_notify_event_t *>(event.get())->window;
            gone = true;
            break;
        default:
            continue;
        }
        if (m_placed.contains(window)) {
            // Mapping one of ours changes nothing below it; taking it away ends its placement.
            if (gone)
                m_placed.remove(window);
            continue;
        }
        ++m_stamp;
        if (gone) {
            // A client's frame may have changed: look it up again at the next placement.
            m_frames.remove(window);
            // The event usually names the frame, which is the value here and not the key, so
            // entries are searched by value as well.
            m_frames.removeIf([window](const auto &entry) { return entry.value() == window; });
        }
    }
}

bool X11Stacking::placeAbove(quint32 window, quint32 client)
{
    if (!isOpen())
        return false;
    watch();
    takeEvents();
    auto frame = m_frames.constFind(client);
    std::optional<quint32> sibling;
    if (frame != m_frames.constEnd())
        sibling = *frame;
    else if ((sibling = frameOf(client)))
        m_frames.insert(client, *sibling);
    // A window cannot be stacked on itself, and without a frame there is no sibling to name;
    // either way the old record is dropped.
    if (!sibling || *sibling == window) {
        m_placed.remove(window);
        return false;
    }
    if (const auto placed = m_placed.constFind(window); placed != m_placed.constEnd() && placed->client == client &&
                                                         placed->frame == *sibling && placed->stamp == m_stamp)
        return true;
    const quint64 stamp = m_stamp;
    const uint32_t values[] = {*sibling, XCB_STACK_MODE_ABOVE};
    // Checked, so a refusal is known here and no failed placement gets recorded.
    xcb_void_cookie_t cookie = xcb_configure_window_checked(
        m_display->connection, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    ++m_restacks;
    if (X11Reply<xcb_generic_error_t> error{xcb_request_check(m_display->connection, cookie)}) {
        // A window manager may have reparented the client since: look its frame up again.
        m_frames.remove(client);
        m_placed.remove(window);
        return false;
    }
    // The restack's own configure event arrives later with this frame as the sibling below, which
    // takeEvents does not count, so the next identical call needs no request.
    m_placed.insert(window, {client, *sibling, stamp});
    return true;
}

int X11Stacking::restackCount() const
{
    return m_restacks;
}

QList<quint32> X11Stacking::stackingOrder()
{
    QList<quint32> order;
    if (!isOpen())
        return order;
    X11Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_display->connection, xcb_query_tree(m_display->connection, m_display->root), nullptr));
    if (!tree)
        return order;
    // The server lists children bottom to top, so the last entry is the topmost window.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        order.append(children[i]);
    return order;
}

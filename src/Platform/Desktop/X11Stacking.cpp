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

bool X11Stacking::placeAbove(quint32 window, quint32 client)
{
    if (!isOpen())
        return false;
    auto frame = m_frames.constFind(client);
    std::optional<quint32> sibling;
    if (frame != m_frames.constEnd())
        sibling = *frame;
    else if ((sibling = frameOf(client)))
        m_frames.insert(client, *sibling);
    if (!sibling || *sibling == window)
        return false;
    const uint32_t values[] = {*sibling, XCB_STACK_MODE_ABOVE};
    xcb_void_cookie_t cookie = xcb_configure_window_checked(
        m_display->connection, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    if (X11Reply<xcb_generic_error_t> error{xcb_request_check(m_display->connection, cookie)}) {
        // A window manager may have reparented the client since: look its frame up again.
        m_frames.remove(client);
        return false;
    }
    return true;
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
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        order.append(children[i]);
    return order;
}

#include "Platform/Desktop/X11Stacking.h"

#include <QList>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

struct FreeXcb {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeXcb>;

} // namespace

X11Stacking::X11Stacking(QString displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (it.rem)
        m_root = it.data->root;
}

X11Stacking::~X11Stacking()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Stacking::isOpen() const
{
    return m_connection && m_root && !xcb_connection_has_error(m_connection);
}

std::optional<quint32> X11Stacking::frameOf(quint32 window)
{
    if (!isOpen())
        return std::nullopt;
    xcb_window_t current = window;
    for (int depth = 0; depth < 16; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, current), nullptr));
        if (!tree)
            return std::nullopt;
        if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE)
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
        m_connection, window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    if (std::unique_ptr<xcb_generic_error_t, FreeXcb> error{xcb_request_check(m_connection, cookie)}) {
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
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return order;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        order.append(children[i]);
    return order;
}

/*
 * Opens one xcb connection and keeps it together with the root window and its size in pixels. The
 * constructor settles the state once: either a live connection, or a null pointer with the root
 * left at 0. Callers therefore test isOpen() before they use the fields or call atom(). X11Reply
 * owns the replies, which xcb allocates with malloc, so they are released with free.
 */
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

template <typename T> struct X11FreeReply {
    void operator()(T *reply) const { std::free(reply); }
};
template <typename T> using X11Reply = std::unique_ptr<T, X11FreeReply<T>>;

// A connection to an X display and its default screen's root; null when the display did not answer.
struct X11Connection {
    explicit X11Connection(const QString &displayName)
    {
        const QByteArray name = displayName.toLocal8Bit();
        int screen = 0;
        connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
        // xcb_connect returns an object even on failure, so the error has to be asked for and the
        // failed object still has to be disconnected.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.rem) {
            root = it.data->root;
            rootSize = QSize(it.data->width_in_pixels, it.data->height_in_pixels);
        }
    }
    ~X11Connection()
    {
        if (connection)
            xcb_disconnect(connection);
    }
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    bool isOpen() const { return connection && root && !xcb_connection_has_error(connection); }

    xcb_atom_t atom(const char *name) const
    {
        X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    QSize rootSize;
};

#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One window of another client as a wlroots compositor lists it (zwlr_foreign_toplevel_manager_v1).
// The protocol names no process: the app id is what the client set on its window.
struct WaylandToplevel {
    // This connection's own number for the window, kept while it is open.
    quint32 id = 0;
    QString appId;
    QString title;
    bool activated = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;

    bool operator==(const WaylandToplevel &) const = default;
};

// The windows of a wlroots compositor, read on a connection and a thread of its own, and the
// request to close them. Only compositors that offer the toplevel manager list anything; without
// one (or once the compositor went away) the list is empty and isAvailable() is false.
// Thread-safe.
class WaylandToplevels {
public:
    // `display` is a socket name in XDG_RUNTIME_DIR or an absolute path; empty means
    // WAYLAND_DISPLAY. The windows open now are read before the constructor returns.
    explicit WaylandToplevels(const QString &display = {});
    ~WaylandToplevels();
    WaylandToplevels(const WaylandToplevels &) = delete;
    WaylandToplevels &operator=(const WaylandToplevels &) = delete;

    bool isAvailable() const;
    // In the order they opened; only windows whose first description is complete.
    QList<WaylandToplevel> toplevels() const;
    // The window the compositor has given the keyboard.
    std::optional<WaylandToplevel> activated() const;
    // Asks each open window with this app id to close, as its close button would; how many
    // were asked. The client may ask the user first or refuse.
    int close(const QString &appId);
    // Calls `changed`, on the connection's thread, after each change to the windows. Replaces
    // an earlier watch.
    void watch(std::function<void()> changed);
    void stopWatching();

    // The connection and its thread; opaque outside the implementation.
    struct Connection;

private:
    std::shared_ptr<Connection> m_connection;
};

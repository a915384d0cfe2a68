/*
 * Works out the desktop session from environment variables and, for Wayland, from what the
 * compositor itself answers. The constructor calls probe() once and stores the result; probe()
 * asks waylandGlobals() for the registry's interfaces and falls back on the variables when no
 * answer comes. The resulting description then decides the Qt platform name and the log summary.
 */
#include "Platform/Session/DesktopSession.h"

#include <wayland-client.h>

namespace {

void collectGlobal(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    // The registry announces each global object separately, so two screens give "wl_output" twice;
    // the check keeps one name. The data pointer is the list that waylandGlobals() passed with the
    // listener.
    auto *names = static_cast<QStringList *>(data);
    const QString name = QString::fromUtf8(interface);
    if (!names->contains(name))
        names->append(name);
}

// The listener needs a function for this event too, since libwayland cannot dispatch an event to a
// null entry.
void ignoreGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener sessionRegistryListener = {collectGlobal, ignoreGlobalRemove};

} // namespace

QByteArray SessionDescription::qtPlatform() const
{
    switch (kind) {
    case Kind::x11:
        return QByteArrayLiteral("xcb");
    case Kind::wayland:
        return hasXWayland ? QByteArrayLiteral("xcb") : QByteArrayLiteral("wayland");
    case Kind::none:
        break;
    }
    return QByteArrayLiteral("offscreen");
}

QString SessionDescription::summary() const
{
    switch (kind) {
    case Kind::x11:
        return QStringLiteral("x11");
    case Kind::wayland:
        return (hasXWayland ? QStringLiteral("wayland+xwayland") : QStringLiteral("wayland")) +
               QStringLiteral(" (%1 protocols)").arg(protocols.size());
    case Kind::none:
        break;
    }
    return QStringLiteral("none");
}

LinuxDesktopSession::LinuxDesktopSession() : LinuxDesktopSession(QProcessEnvironment::systemEnvironment()) {}

LinuxDesktopSession::LinuxDesktopSession(const QProcessEnvironment &environment) : m_description(probe(environment))
{
}

std::optional<QStringList> LinuxDesktopSession::waylandGlobals(const QString &display, const QString &runtimeDirectory)
{
    if (display.isEmpty())
        return std::nullopt;
    QString socket = display;
    // A plain name is joined to the runtime directory: "wayland-0" in "/run/user/1000" becomes
    // "/run/user/1000/wayland-0". Without that directory a plain name cannot be resolved, so there
    // is no answer.
    if (!socket.startsWith(QLatin1Char('/'))) {
        if (runtimeDirectory.isEmpty())
            return std::nullopt;
        socket = runtimeDirectory + QLatin1Char('/') + display;
    }
    wl_display *connection = wl_display_connect(socket.toLocal8Bit().constData());
    if (!connection)
        return std::nullopt;
    QStringList names;
    wl_registry *registry = wl_display_get_registry(connection);
    wl_registry_add_listener(registry, &sessionRegistryListener, &names);
    // The compositor handles requests in order, so once the round trip returns, the globals it
    // announced for the registry request have reached collectGlobal() and the list is filled.
    const bool answered = wl_display_roundtrip(connection) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(connection);
    if (!answered)
        return std::nullopt;
    // Announcement order is up to the compositor; sorting makes descriptions with the same
    // interfaces compare equal.
    names.sort();
    return names;
}

SessionDescription LinuxDesktopSession::probe(const QProcessEnvironment &environment)
{
    SessionDescription session;
    const bool hasDisplay = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    const QString waylandDisplay = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    const std::optional<QStringList> globals =
        waylandGlobals(waylandDisplay, environment.value(QStringLiteral("XDG_RUNTIME_DIR")));
    // An answering compositor wins over both other variables, even with an empty list of globals.
    // DISPLAY comes last because it is also set in Wayland sessions that have XWayland.
    if (globals) {
        session.kind = SessionDescription::Kind::wayland;
        session.protocols = *globals;
    } else if (environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland") &&
               !waylandDisplay.isEmpty()) {
        // A compositor that did not answer still owns the screen: nothing of it is known.
        session.kind = SessionDescription::Kind::wayland;
    } else if (hasDisplay) {
        session.kind = SessionDescription::Kind::x11;
    }
    session.hasXWayland = session.kind == SessionDescription::Kind::wayland && hasDisplay;
    return session;
}

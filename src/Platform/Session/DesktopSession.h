#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

// The kind of desktop session the program runs in and, on Wayland, what its compositor offers.
struct SessionDescription {
    enum class Kind { none, x11, wayland };
    Kind kind = Kind::none;
    // Wayland only: an X server beside the compositor (XWayland) for X11 clients.
    bool hasXWayland = false;
    // Wayland only: the global interfaces the compositor's registry offers, sorted, each once.
    QStringList protocols;

    static SessionDescription ofKind(Kind kind)
    {
        SessionDescription session;
        session.kind = kind;
        return session;
    }
    bool offers(const QString &interface) const { return protocols.contains(interface); }
    // The platform Qt should use for the program's own windows: X11 through XWayland where it
    // is there (the X11 features then still see XWayland apps), native Wayland otherwise.
    QByteArray qtPlatform() const;
    // One line for the log: "x11", "wayland+xwayland (12 protocols)" …
    QString summary() const;
    bool operator==(const SessionDescription &) const = default;
};

// Interfaces a wlroots compositor offers that the program uses where they are offered.
namespace WaylandProtocol {
inline const QString gammaControl = QStringLiteral("zwlr_gamma_control_manager_v1");
inline const QString foreignToplevel = QStringLiteral("zwlr_foreign_toplevel_manager_v1");
inline const QString layerShell = QStringLiteral("zwlr_layer_shell_v1");
// How long the seat has had no input: the staging protocol, and KDE's that wlroots 0.15 offers.
inline const QString idleNotifier = QStringLiteral("ext_idle_notifier_v1");
inline const QString kdeIdle = QStringLiteral("org_kde_kwin_idle");
} // namespace WaylandProtocol

// Which session this is. The answer does not change while the program runs.
class DesktopSession {
public:
    virtual ~DesktopSession() = default;
    virtual SessionDescription description() const = 0;
};

// The session a test sets (by default an X11 one, where every feature works).
class SimulatedDesktopSession final : public DesktopSession {
public:
    SimulatedDesktopSession() { m_description.kind = SessionDescription::Kind::x11; }
    explicit SimulatedDesktopSession(SessionDescription description) : m_description(std::move(description)) {}
    SessionDescription description() const override
    {
        std::lock_guard lock(m_mutex);
        return m_description;
    }
    void setDescription(SessionDescription description)
    {
        std::lock_guard lock(m_mutex);
        m_description = std::move(description);
    }

private:
    mutable std::mutex m_mutex;
    SessionDescription m_description;
};

// Linux: a Wayland session when the compositor named by WAYLAND_DISPLAY answers (its registry is
// read once, with one round trip), or XDG_SESSION_TYPE says "wayland"; an X11 session when only
// DISPLAY is set; none otherwise. Read at construction.
class LinuxDesktopSession final : public DesktopSession {
public:
    LinuxDesktopSession();
    explicit LinuxDesktopSession(const QProcessEnvironment &environment);
    SessionDescription description() const override { return m_description; }

    static SessionDescription probe(const QProcessEnvironment &environment);
    // The compositor's global interfaces, or nothing when no compositor answers at that socket
    // (a name is taken in XDG_RUNTIME_DIR, an absolute path as it is).
    static std::optional<QStringList> waylandGlobals(const QString &display, const QString &runtimeDirectory);

private:
    SessionDescription m_description;
};

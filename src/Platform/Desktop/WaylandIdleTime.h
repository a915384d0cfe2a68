#pragma once

#include "Platform/Desktop/IdleTime.h"

#include <QString>
#include <chrono>
#include <memory>

class Clock;

// The time since the last input on a Wayland compositor's seat, on a connection and a thread of
// its own: ext_idle_notifier_v1 where the compositor offers it, else KDE's org_kde_kwin_idle
// (sway 1.7, wlroots 0.15). Both only tell that `resolution` passed without input and when input
// came back, so the time is known to that much and reads 0 below it. While the compositor holds
// idling off (an app inhibits it, as a video player does) no time passes. Without either
// protocol, or once the compositor went away, every read answers none.
class WaylandIdleTime final : public IdleTime {
public:
    enum class Source { none, idleNotifier, kdeIdle };
    static constexpr std::chrono::milliseconds resolution{1000};

    // `display` is a socket name in XDG_RUNTIME_DIR or an absolute path; empty means
    // WAYLAND_DISPLAY. The clock's monotonic time measures how long the seat has been idle.
    explicit WaylandIdleTime(Clock &clock, const QString &display = {});
    ~WaylandIdleTime() override;
    WaylandIdleTime(const WaylandIdleTime &) = delete;
    WaylandIdleTime &operator=(const WaylandIdleTime &) = delete;

    // The protocol read, chosen at construction; none once the compositor went away.
    Source source() const;
    std::optional<double> secondsSinceLastInput() const override;

    // The connection and its thread; opaque outside the implementation.
    struct Connection;

private:
    std::unique_ptr<Connection> m_connection;
};

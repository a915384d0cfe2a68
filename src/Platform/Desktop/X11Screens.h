#pragma once

#include "Platform/Desktop/DisplaySleep.h"
#include "Platform/Desktop/IdleTime.h"
#include "Platform/Desktop/WindowList.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class ApplicationIdentity;

// The windows of an X11 display as a window manager describes them (EWMH), on a connection of
// its own. Front to back from _NET_CLIENT_LIST_STACKING, else the root's children reversed;
// only viewable windows. Owner pid from the X-Resource extension, else _NET_WM_PID; owner
// name the app's desktop-entry name, else the WM_CLASS class; title _NET_WM_NAME, else
// WM_NAME; bounds the frame (with _NET_FRAME_EXTENTS) in root coordinates; layer 0 for normal
// and dialog windows; alpha _NET_WM_WINDOW_OPACITY. A thread watches the display's events and
// the list is read again only after something changed. The main screen is RandR's primary
// output, else the first, else the whole root. Without a display every read answers none.
class X11WindowList final : public WindowList {
public:
    // An empty name means $DISPLAY; without an identity owner names come from WM_CLASS only.
    explicit X11WindowList(QString displayName = {}, std::shared_ptr<const ApplicationIdentity> identity = nullptr);
    ~X11WindowList() override;
    X11WindowList(const X11WindowList &) = delete;
    X11WindowList &operator=(const X11WindowList &) = delete;

    std::optional<QList<WindowListEntry>> onScreenWindows() const override;
    std::optional<QRect> mainScreenFrame() const override;
    // Told by the thread that watches the display's events.
    std::shared_ptr<void> watchChanges(std::function<void()> changed) const override;

    // How many times the windows were read from the server; for tests and the benchmark.
    int refreshCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// MIT-SCREEN-SAVER's idle time of the display: input through XTEST resets it as real input does.
class X11IdleTime final : public IdleTime {
public:
    explicit X11IdleTime(QString displayName = {});
    ~X11IdleTime() override;
    std::optional<double> secondsSinceLastInput() const override;

private:
    struct Link;
    QString m_displayName;
    mutable std::mutex m_mutex;
    // Opened at the first read and again after a failure.
    mutable std::unique_ptr<Link> m_link;
};

// DPMS force-off. Xvfb and the dummy driver have no DPMS: the request answers false.
class X11DisplaySleep final : public DisplaySleep {
public:
    explicit X11DisplaySleep(QString displayName = {});
    bool sleepDisplaysNow() override;

private:
    QString m_displayName;
};

class MainLoop;

// Calls `changed` on the main loop at each change of the root's _NET_CURRENT_DESKTOP (the user
// switched workspaces) until the handle is released; null without a display.
std::shared_ptr<void> watchCurrentDesktop(MainLoop &mainLoop, std::function<void()> changed, QString displayName = {});

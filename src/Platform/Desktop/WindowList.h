#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// One on-screen window as the window system lists it.
struct WindowListEntry {
    quint32 windowNumber = 0;
    std::optional<qint64> ownerPid;
    // The owning application's name; none when it cannot be told.
    std::optional<QString> ownerName;
    std::optional<QString> title;
    // The frame, in the coordinates of the whole desktop.
    QRect bounds;
    // 0 for normal and dialog windows; docks, panels, menus and the like lie on other layers.
    int layer = 0;
    double alpha = 1.0;
    // The class and the instance name the window gives itself (the two parts of X11's
    // WM_CLASS); none where the system has none.
    std::optional<QString> windowClass = std::nullopt;
    std::optional<QString> windowInstance = std::nullopt;
    // The window manager's frame around the window's own area (X11's _NET_FRAME_EXTENTS): the
    // bounds less these are what the application draws.
    QMargins frame = QMargins();

    bool operator==(const WindowListEntry &) const = default;
};

// The on-screen windows of every application, front to back, and the main screen. Thread-safe:
// the Smart Pause probe and the sharing checks read it off the main thread.
class WindowList {
public:
    virtual ~WindowList() = default;
    // None when the list cannot be read (no display): "unreadable" is not "no windows".
    virtual std::optional<QList<WindowListEntry>> onScreenWindows() const = 0;
    // The main screen's frame; none without a display.
    virtual std::optional<QRect> mainScreenFrame() const = 0;
    // Calls `changed`, on any thread, each time the windows may have changed (one was mapped,
    // moved, restacked, retitled or closed), until the handle goes; may be called once more
    // while the handle goes. Null where the list cannot tell: readers then look on their own.
    virtual std::shared_ptr<void> watchChanges(std::function<void()> changed) const;
};

// The watchers of a window list's changes.
class WindowListWatchers {
public:
    std::shared_ptr<void> add(std::function<void()> changed);
    void notify() const;

private:
    struct Shared {
        std::mutex mutex;
        std::map<quint64, std::shared_ptr<const std::function<void()>>> watchers;
        quint64 next = 0;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// Windows and a main screen the test sets.
class SimulatedWindowList final : public WindowList {
public:
    std::optional<QList<WindowListEntry>> onScreenWindows() const override;
    std::optional<QRect> mainScreenFrame() const override;
    // Told by setWindows; null after setTellsChanges(false).
    std::shared_ptr<void> watchChanges(std::function<void()> changed) const override;
    void setTellsChanges(bool tells);

    void setWindows(std::optional<QList<WindowListEntry>> windows);
    void setMainScreenFrame(std::optional<QRect> frame);
    int readCount() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QList<WindowListEntry>> m_windows = QList<WindowListEntry>{};
    std::optional<QRect> m_mainScreen = QRect(0, 0, 1440, 900);
    mutable int m_reads = 0;
    mutable WindowListWatchers m_watchers;
    bool m_tellsChanges = true;
};

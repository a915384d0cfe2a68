#pragma once

#include <QList>
#include <QRect>
#include <QString>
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
};

// Windows and a main screen the test sets.
class SimulatedWindowList final : public WindowList {
public:
    std::optional<QList<WindowListEntry>> onScreenWindows() const override;
    std::optional<QRect> mainScreenFrame() const override;

    void setWindows(std::optional<QList<WindowListEntry>> windows);
    void setMainScreenFrame(std::optional<QRect> frame);
    int readCount() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QList<WindowListEntry>> m_windows = QList<WindowListEntry>{};
    std::optional<QRect> m_mainScreen = QRect(0, 0, 1440, 900);
    mutable int m_reads = 0;
};

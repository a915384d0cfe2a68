#pragma once

#include <QString>
#include <thread>

// Loads the system's OpenGL driver (Mesa's GLX library and its DRI driver, one large library with
// its compiler) on a thread of its own, so the first window's GL context finds it loaded instead
// of loading it on the main thread. Best effort: nothing is loaded where the program will not draw
// with that driver or where it is missing. Joined when destroyed.
class GraphicsDriverPreload {
public:
    GraphicsDriverPreload() = default;
    ~GraphicsDriverPreload();
    GraphicsDriverPreload(const GraphicsDriverPreload &) = delete;
    GraphicsDriverPreload &operator=(const GraphicsDriverPreload &) = delete;

    // Starts the loading once the Qt platform is known (QT_QPA_PLATFORM); a second call does nothing.
    void start();

    // Asks Qt on the GUI thread whether GL works on other threads, which the GLX platform
    // answers without a context of its own where start() loads Mesa's (QT_OPENGL_NO_SANITY_CHECK,
    // set by start() and removed here once read). For where the GUI thread would wait anyway;
    // does nothing where start() loads nothing.
    void probeOnGuiThread();

    // The DRI driver file to load from the driver folders given (Mesa's own search path, first
    // match wins), or empty: a driver that is not also the hardware drivers' file is loaded only
    // where no hardware driver would be used. `renderNodes`: whether the machine has GPU render nodes.
    static QString driverToLoad(const QStringList &folders, bool renderNodes);

private:
    static constexpr const char *noSanityCheck = "QT_OPENGL_NO_SANITY_CHECK";
    std::thread m_thread;
    bool m_setNoSanityCheck = false;
};

#pragma once

#include "Platform/Runtime/MainLoop.h"

#include <QString>
#include <chrono>
#include <functional>

// The file by which the program ties the camera extension's life to its own: the program holds a
// write lock on it while it wants the extension and removes it when it stops the extension. A
// killed program's lock goes with it and the file stays, so the extension and the program's
// next start both see that nobody wants the extension any more.
namespace CameraExtensionOwner {

inline constexpr char fileName[] = "camera-extension.owner";

enum class State {
    // No file: nobody started the extension through it (started by hand or at login).
    None,
    // A running program holds it.
    Held,
    // The program that made it ended without removing it.
    Left,
};

State stateOf(const QString &path);

// The program's side: holds the file from construction to destruction, then removes it.
class Hold {
public:
    explicit Hold(QString path);
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    bool isHeld() const { return m_fd >= 0; }

private:
    QString m_path;
    int m_fd = -1;
};

// The extension's side: when the file is held at construction, `ownerGone` runs once it is no
// longer held (looked at every `interval`); when it was left behind, at once (on the loop). No
// file: nothing is watched, and the extension runs on its own.
class Watch {
public:
    Watch(const QString &path, MainLoop &mainLoop, std::function<void()> ownerGone,
          std::chrono::milliseconds interval = std::chrono::seconds(1));
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    bool isWatching() const { return m_timer && m_timer->isActive() && !m_gone; }

private:
    TimerHandle m_timer;
    bool m_gone = false;
};

} // namespace CameraExtensionOwner

#pragma once

// The break screens the eye-break manager puts up; the views build the real one (one panel per
// screen), tests a simulated one. Main thread only.
class BreakOverlay {
public:
    // Releasing the overlay runs `tearDown`.
    virtual ~BreakOverlay() = default;
    // Replaces any panels with fresh ones on every screen and takes over the keyboard.
    virtual void show() = 0;
    // Gives the keyboard back and closes every panel.
    virtual void tearDown() = 0;
    virtual int panelCount() const = 0;
};

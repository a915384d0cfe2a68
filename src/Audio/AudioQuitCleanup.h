#pragma once

#include <chrono>
#include <functional>

// What the program changed on the sound server (streams moved onto its outputs, the outputs it
// loaded), undone when it quits. Each feature adds a step while it can change something and
// removes it when it goes; the quit runs them all off the main thread within a time limit.
namespace AudioQuitCleanup {

inline constexpr std::chrono::milliseconds timeLimit{1500};

// The step's id, for `remove`. Any thread.
int add(std::function<void()> step);
void remove(int id);
// Runs every step once, one after the other on a worker thread, and waits up to `limit`.
// True when all of them ended in time; a step still blocked then is left behind.
bool run(std::chrono::milliseconds limit = timeLimit);

} // namespace AudioQuitCleanup

#pragma once

#include <QString>

class AudioStreamRouting;

// A run of the program puts back at its quit what it changed on the sound server; a run that is
// killed leaves it, and the routed app would play into an output nobody hears until the next
// start. A small program of its own ("dorv-sound-watch"), started at the first change, outlives
// the run and puts everything back the moment the run ends. After a quit nothing is left by then;
// the next start does the same should the watcher be missing.
namespace EndedRunWatch {

inline constexpr char programName[] = "dorv-sound-watch";
// The descriptor on which the watcher gets its end of the pipe.
inline constexpr int pipeDescriptor = 3;

// The watcher beside the program (the build folder) or in libexec; empty when neither.
QString installedProgram(const QString &programFolder);
// Starts `program` once per process with the read end of a pipe that only this process holds
// (the write end closes on exec and at exit). It inherits the environment: PULSE_SERVER and the
// record folders. False when it cannot start.
bool start(const QString &program);

// In the watcher, first of all (it forks): leaves the starting process's session (it is not
// reaped by the run, and a signal to the run's group is not for it). False when no run started it.
bool detach();
// Returns once the run has ended.
void waitForEnd();
// Puts back what an ended run left on the server: the entries and keys it replaced, every
// stream on one of its outputs, and the outputs.
void undo(AudioStreamRouting &routing);

} // namespace EndedRunWatch

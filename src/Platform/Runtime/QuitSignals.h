#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into `endProgram`, with a line naming the signal, whatever is
// open: a logout sends SIGTERM and kills what is left, so the clean-up after the main loop runs.
void installQuitSignalHandlers();

// Ends the main thread's event loops, the main one and any nested one under way (a modal
// alert's), so that the code after the main loop runs. Unlike QCoreApplication::quit(), which
// asks every window first, nothing can refuse it. Called before the main loop runs, it ends that
// loop as soon as it starts. Main thread.
void endProgram(int status = 0);

// Whether `endProgram` was called: what would wait for the user (an alert) answers at once instead.
bool isProgramEnding();

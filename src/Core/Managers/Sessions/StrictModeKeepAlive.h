#pragma once

#include <QDateTime>
#include <QString>

class Preferences;

// The strict-mode watcher that `dorv --keep-alive` runs: it starts `programPath` again
// whenever it ends while strict mode is on and a session on this computer is still running,
// and ends itself once strict mode is off. Returns the process's exit status.
int runStrictModeKeepAlive(const QString &programPath);

// Whether the program, by what it stored, should be running: strict mode is on and a stored
// session of this computer has not ended by `now`.
bool isStrictSessionRunning(const Preferences &preferences, const QDateTime &now);
bool isStrictModeStored(const Preferences &preferences);

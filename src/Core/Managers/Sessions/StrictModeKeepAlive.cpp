/*
 * Judges from the stored preferences alone whether the program should be running, and gives that
 * judgement to a KeepAliveWatcher as callbacks. The watcher shares no memory with the program: the
 * preferences file is the only link, and both callbacks open it anew.
 */
#include "Core/Managers/Sessions/StrictModeKeepAlive.h"

#include "Core/Models/JsonCoding.h"
#include "Core/Models/MacDorvingSession.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/KeepAlive.h"

#include <QFileInfo>

bool isStrictModeStored(const Preferences &preferences)
{
    return preferences.boolForKey(QStringLiteral("StrictModeEnabled"));
}

bool isStrictSessionRunning(const Preferences &preferences, const QDateTime &now)
{
    if (!isStrictModeStored(preferences))
        return false;
    const std::optional<QByteArray> stored = preferences.data(QStringLiteral("MacDorvingSessions"));
    if (!stored)
        return false;
    // A list that cannot be decoded counts as no session, so damaged data never causes a restart.
    const auto sessions = Json::tryDecodeList<MacDorvingSession>(*stored);
    if (!sessions)
        return false;
    for (const MacDorvingSession &session : *sessions) {
        // One unfinished session is enough. A session whose end equals now is already over.
        if (session.endTime() > now)
            return true;
    }
    return false;
}

int runStrictModeKeepAlive(const QString &programPath)
{
    const QString preferencesFile = PlatformServices::standardPreferencesFile();
    // Read afresh each time: the program writes the file while the watcher runs.
    KeepAliveWatcher::Options options;
    // Symbolic links are resolved here; the result is empty when no such file exists.
    options.program = QFileInfo(programPath).canonicalFilePath();
    options.isEnabled = [preferencesFile] { return isStrictModeStored(FilePreferences(preferencesFile)); };
    options.shouldRestart = [preferencesFile] {
        return isStrictSessionRunning(FilePreferences(preferencesFile), QDateTime::currentDateTimeUtc());
    };
    options.started = [](qint64 pid) {
        consoleLog(
            QStringLiteral("🔁 [StrictMode] Dorv ended during a strict session; started it again (pid %1)").arg(pid));
    };
    KeepAliveWatcher watcher(options);
    return watcher.run();
}

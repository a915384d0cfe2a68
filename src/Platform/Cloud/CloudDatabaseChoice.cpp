/*
 * Picks the database engine from settings passed in as plain strings, then describes the choice in
 * one line for the log. The emulator host outranks a stored project, and the embedded file is what
 * remains. Nothing is opened or contacted here.
 */
#include "Platform/Cloud/CloudDatabaseChoice.h"

CloudDatabaseChoice CloudDatabaseChoice::choose(const QString &emulatorHost, const QString &storedProjectId,
                                                const QString &environmentProjectId, const QString &embeddedFile)
{
    CloudDatabaseChoice choice;
    const QString host = emulatorHost.trimmed();
    const QString stored = storedProjectId.trimmed();
    if (!host.isEmpty()) {
        choice.engine = Engine::FirestoreEmulator;
        choice.host = host;
        // With a host set, a blank stored id and " p1 " from the environment give "p1". The
        // environment's project counts only in this branch and never selects an engine by itself.
        choice.projectId = !stored.isEmpty()                          ? stored
                           : !environmentProjectId.trimmed().isEmpty() ? environmentProjectId.trimmed()
                                                                       : QStringLiteral("demo-dorv");
    } else if (!stored.isEmpty()) {
        choice.engine = Engine::Firestore;
        choice.projectId = stored;
    } else {
        // The engine keeps its default, Embedded.
        choice.file = embeddedFile;
    }
    return choice;
}

QString CloudDatabaseChoice::startupLine() const
{
    switch (engine) {
    case Engine::FirestoreEmulator:
        return QStringLiteral("[Database] Cloud documents on the Firestore emulator at %1, project %2")
            .arg(host, projectId);
    case Engine::Firestore:
        return QStringLiteral("[Database] Cloud documents on Firestore, project %1").arg(projectId);
    case Engine::Embedded:
        break;
    }
    return QStringLiteral("[Database] Cloud documents in the embedded database %1").arg(file);
}

#pragma once

#include <QString>

// Which engine holds the user's cloud documents. The embedded file unless the environment names
// a Firestore emulator ("FIRESTORE_EMULATOR_HOST", host:port) or the stored setting
// "FirestoreProjectId" names a hosted Firestore project. The emulator's project is the stored
// one, else "GCLOUD_PROJECT", else "demo-dorv".
struct CloudDatabaseChoice {
    enum class Engine { Embedded, FirestoreEmulator, Firestore };

    Engine engine = Engine::Embedded;
    QString host;      // the emulator's host:port
    QString projectId; // the Firestore engines
    QString file;      // the embedded engine

    static inline const QString projectSettingKey = QStringLiteral("FirestoreProjectId");

    static CloudDatabaseChoice choose(const QString &emulatorHost, const QString &storedProjectId,
                                      const QString &environmentProjectId, const QString &embeddedFile);
    // The start-up line that says which engine and which project or file.
    QString startupLine() const;
};

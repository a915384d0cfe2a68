#pragma once

#include "Platform/Cloud/FirestoreDocumentDatabase.h"

#include <QString>
#include <QStringList>
#include <memory>

// The cloud database client is a module of its own ("libdorv_firestore.so", beside the program)
// loaded when a cloud database is opened, so that its network libraries are not loaded at start.
// When the module cannot be loaded the log says why, and the database answers every call with
// Unavailable (a listener gets that error once).
std::unique_ptr<DocumentDatabase> openFirestoreDocumentDatabase(FirestoreDocumentDatabase::Options options);
// The same, with the module looked for at `candidates` only.
std::unique_ptr<DocumentDatabase> openFirestoreDocumentDatabase(FirestoreDocumentDatabase::Options options,
                                                                const QStringList &candidates);

// The module's one entry: a client on `options`; null when the module was built for another
// `version`.
using FirestoreModuleEntry = DocumentDatabase *(*)(int version, const FirestoreDocumentDatabase::Options *options);
inline constexpr int firestoreModuleVersion = 1;

// The entry through which the program opens the client (see Platform/Cloud/FirestoreModule.h).
#include "Platform/Cloud/FirestoreModule.h"

extern "C" __attribute__((visibility("default"))) DocumentDatabase *
dorvOpenFirestoreDatabase(int version, const FirestoreDocumentDatabase::Options *options)
{
    if (version != firestoreModuleVersion || !options)
        return nullptr;
    return new FirestoreDocumentDatabase(*options);
}

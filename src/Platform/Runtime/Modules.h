#pragma once

#include <QString>
#include <QStringList>

// The modules beside the program, loaded at first use so that their libraries stay out of the
// start: video decoding, vision, the cloud database client.

// Where to look for the module `fileName`: beside the program first, then where the build put it
// (the tests run from another folder).
QStringList moduleCandidates(const QString &fileName);

// The function `symbol` of the first candidate that exists and loads; the library then stays
// loaded for the rest of the program. Null when none does, with the reasons in `error` ("<file
// name> not found" when no candidate exists).
QFunctionPointer resolveModuleFunction(const QStringList &candidates, const char *symbol, QString *error);

/*
 * Loads the two libraries with dlopen and fills their function tables with dlsym. Each getter
 * keeps the outcome in a function-local static, so concurrent first callers share one attempt, and
 * a failure is remembered rather than retried. One unresolved name withholds the whole table, so a
 * table that is handed out has every pointer set.
 */
#include "Platform/Audio/AudioLibraries.h"

#include "Platform/Runtime/Console.h"

#include <dlfcn.h>

namespace {

template <typename Table> struct Opened {
    Table table;
    bool complete = false;
    QString error;
};

// Resolves every name of the table from `soname`; the library stays loaded.
template <typename Table, typename Fill> Opened<Table> openLibrary(const char *soname, const QString &component, Fill fill)
{
    Opened<Table> opened;
    void *library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        opened.error = QString::fromLocal8Bit(::dlerror());
    } else {
        // Missing names are collected instead of stopping at the first, so the error lists them
        // all.
        QStringList missing;
        fill(opened.table, [&](const char *name) {
            void *symbol = ::dlsym(library, name);
            if (!symbol)
                missing << QString::fromLatin1(name);
            return symbol;
        });
        if (missing.isEmpty())
            opened.complete = true;
        else
            opened.error = QStringLiteral("%1 lacks %2").arg(QString::fromLatin1(soname), missing.join(u", "));
    }
    if (!opened.complete)
        consoleLog(QStringLiteral("⚠️ [%1] %2 could not be loaded: ").arg(component, QString::fromLatin1(soname)) +
                   opened.error);
    return opened;
}

template <typename Table> const Table *openedTable(const Opened<Table> &opened, QString *error)
{
    if (opened.complete)
        return &opened.table;
    if (error)
        *error = opened.error;
    return nullptr;
}

} // namespace

// For sf_open this looks up the string "sf_open" and casts the address to that member's own type.
// It relies on the names table and resolve in the surrounding lambda.
#define DORV_RESOLVE(name) table.name = reinterpret_cast<decltype(table.name)>(resolve(#name));

const PulseLibrary *pulseLibrary(QString *error)
{
    static const Opened<PulseLibrary> opened =
        openLibrary<PulseLibrary>("libpulse.so.0", QStringLiteral("Audio"), [](PulseLibrary &table, auto resolve) {
            DORV_PULSE_FUNCTIONS(DORV_RESOLVE)
        });
    return openedTable(opened, error);
}

const SoundFileLibrary *soundFileLibrary(QString *error)
{
    static const Opened<SoundFileLibrary> opened =
        openLibrary<SoundFileLibrary>("libsndfile.so.1", QStringLiteral("Audio"), [](SoundFileLibrary &table, auto resolve) {
            DORV_SOUND_FILE_FUNCTIONS(DORV_RESOLVE)
        });
    return openedTable(opened, error);
}

#undef DORV_RESOLVE

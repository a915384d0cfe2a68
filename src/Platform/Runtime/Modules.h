#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

// The modules beside the program, loaded at first use so that their libraries stay out of the
// start: video decoding, vision, voice effects, the cloud database client.

// Where to look for the module `fileName`: beside the program first, then in the installation's
// lib/dorv, then where the build put it (the tests run from another folder).
QStringList moduleCandidates(const QString &fileName);

// The function `symbol` of the first candidate that exists and loads; the library then stays
// loaded for the rest of the program. Null when none does, with the reasons in `error` ("<file
// name> not found" when no candidate exists).
QFunctionPointer resolveModuleFunction(const QStringList &candidates, const char *symbol, QString *error);

// A module's table of functions, loaded at the first call of `table` and kept, as is the reason
// when no candidate gives one; that first failure is logged as `failureLine` and the reason.
// `open` calls a candidate's entry: the table when its version fits, or null with the reason.
class ModuleTable {
public:
    using Open = std::function<const void *(QFunctionPointer entry, const QString &path, QString *error)>;
    ModuleTable(QString fileName, const char *entryName, QString failureLine, Open open);

    // Null when the module is missing or does not fit, with the reason in `unavailable`.
    const void *table(QString *unavailable);
    // Tests: look only in `folder` (none: the usual places) from the next call on.
    void setFolderForTesting(std::optional<QString> folder);

private:
    const void *load();

    const QString m_fileName;
    const char *const m_entryName;
    const QString m_failureLine;
    const Open m_open;
    std::mutex m_mutex;
    bool m_tried = false;
    const void *m_table = nullptr;
    QString m_unavailable;
    std::optional<QString> m_folder;
};

// The usual `open`: calls the entry, of type `Entry`, with `arguments` and takes the table it
// returns when its `version` is `expected`.
template <typename Table, typename Entry, typename... Arguments>
ModuleTable::Open versionedModuleTable(int expected, Arguments... arguments)
{
    return [=](QFunctionPointer entry, const QString &path, QString *error) -> const void * {
        const Table *table = reinterpret_cast<Entry>(entry)(arguments...);
        if (table && table->version == expected)
            return table;
        *error = QStringLiteral("%1 is version %2, the program needs %3")
                     .arg(path)
                     .arg(table ? table->version : 0)
                     .arg(expected);
        return nullptr;
    };
}

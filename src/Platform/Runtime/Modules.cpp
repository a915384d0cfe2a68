/*
 * Finds a module's library among several folders, resolves its entry function and obtains a table
 * of functions from it. ModuleTable does this on the first request and keeps the outcome, success
 * or failure, under its mutex. A candidate that exists but fails adds its reason to the error
 * text, and the search goes on to the next.
 */
#include "Platform/Runtime/Modules.h"

#include "DorvModuleDir.h"
#include "Platform/Runtime/Console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

QStringList moduleCandidates(const QString &fileName)
{
    QStringList candidates;
    // The program's folder is known only once the application object exists; before that the build
    // folder is the sole candidate.
    if (QCoreApplication::instance()) {
        // Beside the program in the build; lib/dorv of the installation for bin/dorv and for
        // libexec/dorv/dorvCameraExtension.
        const QString programDir = QCoreApplication::applicationDirPath();
        candidates << programDir + QLatin1Char('/') + fileName;
        candidates << QDir::cleanPath(programDir + QStringLiteral("/../lib/dorv/") + fileName);
        // From /usr/libexec/dorv this gives /usr/lib/dorv, as the line above does from /usr/bin.
        candidates << QDir::cleanPath(programDir + QStringLiteral("/../../lib/dorv/") + fileName);
    }
    candidates << QStringLiteral(DORV_MODULE_DIR "/") + fileName;
    return candidates;
}

QFunctionPointer resolveModuleFunction(const QStringList &candidates, const char *symbol, QString *error)
{
    QStringList errors;
    for (const QString &path : candidates) {
        // A missing file adds no error, so an empty list at the end means that no candidate
        // existed.
        if (!QFile::exists(path))
            continue;
        // The library stays loaded when the object goes: only unload() would unload it.
        QLibrary module(path);
        if (const QFunctionPointer function = module.resolve(symbol))
            return function;
        // The message is read before unload(), which can replace it with its own.
        errors << module.errorString();
        module.unload();
    }
    if (error)
        *error = errors.isEmpty() && !candidates.isEmpty()
                     ? QFileInfo(candidates.first()).fileName() + QStringLiteral(" not found")
                     : errors.join(u"; ");
    return nullptr;
}

ModuleTable::ModuleTable(QString fileName, const char *entryName, QString failureLine, Open open)
    : m_fileName(std::move(fileName)), m_entryName(entryName), m_failureLine(std::move(failureLine)),
      m_open(std::move(open))
{
}

const void *ModuleTable::table(QString *unavailable)
{
    std::lock_guard lock(m_mutex);
    if (!m_tried) {
        // Set before loading, so a failure is remembered too and is not retried or logged again
        // until the folder is changed.
        m_tried = true;
        m_table = load();
    }
    if (!m_table && unavailable)
        *unavailable = m_unavailable;
    return m_table;
}

void ModuleTable::setFolderForTesting(std::optional<QString> folder)
{
    std::lock_guard lock(m_mutex);
    m_folder = std::move(folder);
    m_tried = false;
    m_table = nullptr;
    m_unavailable.clear();
}

// Runs with m_mutex held by table(), so m_open must not call back into the same ModuleTable.
const void *ModuleTable::load()
{
    const QStringList candidates =
        m_folder ? QStringList{*m_folder + QLatin1Char('/') + m_fileName} : moduleCandidates(m_fileName);
    QStringList errors;
    for (const QString &path : candidates) {
        if (!QFile::exists(path))
            continue;
        QString error;
        // One path at a time: a library that resolves but whose table is refused by m_open still
        // leaves the later candidates to try.
        const QFunctionPointer entry = resolveModuleFunction({path}, m_entryName, &error);
        const void *table = entry ? m_open(entry, path, &error) : nullptr;
        if (table)
            return table;
        errors << error;
    }
    m_unavailable = errors.isEmpty() ? m_fileName + QStringLiteral(" not found") : errors.join(u"; ");
    consoleLog(m_failureLine + m_unavailable);
    return nullptr;
}

#include "Platform/Runtime/Modules.h"

#include "DorvModuleDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

QStringList moduleCandidates(const QString &fileName)
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName;
    candidates << QStringLiteral(DORV_MODULE_DIR "/") + fileName;
    return candidates;
}

QFunctionPointer resolveModuleFunction(const QStringList &candidates, const char *symbol, QString *error)
{
    QStringList errors;
    for (const QString &path : candidates) {
        if (!QFile::exists(path))
            continue;
        // The library stays loaded when the object goes: only unload() would unload it.
        QLibrary module(path);
        if (const QFunctionPointer function = module.resolve(symbol))
            return function;
        errors << module.errorString();
        module.unload();
    }
    if (error)
        *error = errors.isEmpty() && !candidates.isEmpty()
                     ? QFileInfo(candidates.first()).fileName() + QStringLiteral(" not found")
                     : errors.join(u"; ");
    return nullptr;
}

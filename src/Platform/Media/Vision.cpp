#include "Platform/Media/Vision.h"

#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Modules.h"

#include <QFile>
#include <QStringList>
#include <mutex>

namespace {

const QString visionModuleName = QStringLiteral("libdorv_vision.so");

struct VisionModuleState {
    std::mutex mutex;
    bool tried = false;
    const VisionFunctions *functions = nullptr;
    QString unavailable;
    std::optional<QString> folder;
};

VisionModuleState &visionState()
{
    static VisionModuleState state;
    return state;
}

void logFromVisionModule(const char *line) { consoleLog(QString::fromUtf8(line)); }

QStringList visionModuleCandidates(const std::optional<QString> &folder)
{
    if (folder)
        return {*folder + QLatin1Char('/') + visionModuleName};
    return moduleCandidates(visionModuleName);
}

const VisionFunctions *loadVisionModule(const std::optional<QString> &folder, QString *unavailable)
{
    QStringList errors;
    for (const QString &path : visionModuleCandidates(folder)) {
        if (!QFile::exists(path))
            continue;
        QString error;
        const auto entry =
            reinterpret_cast<VisionModuleEntry>(resolveModuleFunction({path}, visionModuleEntryName, &error));
        if (!entry) {
            errors << error;
            continue;
        }
        const VisionFunctions *functions = entry(logFromVisionModule);
        if (functions && functions->version == visionFunctionsVersion)
            return functions;
        errors << QStringLiteral("%1 is version %2, the program needs %3")
                      .arg(path)
                      .arg(functions ? functions->version : 0)
                      .arg(visionFunctionsVersion);
    }
    *unavailable = errors.isEmpty() ? visionModuleName + QStringLiteral(" not found") : errors.join(u"; ");
    consoleLog(QStringLiteral("⚠️ [Vision] Face and model support unavailable: ") + *unavailable);
    return nullptr;
}

} // namespace

const VisionFunctions *visionFunctions(QString *unavailable)
{
    VisionModuleState &state = visionState();
    std::lock_guard lock(state.mutex);
    if (!state.tried) {
        state.tried = true;
        state.functions = loadVisionModule(state.folder, &state.unavailable);
    }
    if (!state.functions && unavailable)
        *unavailable = QStringLiteral("Face and model support unavailable: ") + state.unavailable;
    return state.functions;
}

void setVisionModuleFolderForTesting(std::optional<QString> folder)
{
    VisionModuleState &state = visionState();
    std::lock_guard lock(state.mutex);
    state.folder = std::move(folder);
    state.tried = false;
    state.functions = nullptr;
    state.unavailable.clear();
}

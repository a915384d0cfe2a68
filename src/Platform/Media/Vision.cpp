/*
 * Hands out the vision module's function table through one `ModuleTable`, which is shared by
 * normal callers and by the test hook that redirects the search folder.
 */
#include "Platform/Media/Vision.h"

#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Modules.h"

namespace {

void logFromVisionModule(const char *line) { consoleLog(QString::fromUtf8(line)); }

ModuleTable &visionModule()
{
    // Built at first use with the expected table version and the log function that the module
    // receives.
    static ModuleTable module(
        QStringLiteral("libdorv_vision.so"), visionModuleEntryName,
        QStringLiteral("⚠️ [Vision] Face and model support unavailable: "),
        versionedModuleTable<VisionFunctions, VisionModuleEntry>(visionFunctionsVersion, &logFromVisionModule));
    return module;
}

} // namespace

const VisionFunctions *visionFunctions(QString *unavailable)
{
    QString reason;
    const auto *functions = static_cast<const VisionFunctions *>(visionModule().table(&reason));
    // `unavailable` is written only on failure; on success the caller's text stays as it was.
    if (!functions && unavailable)
        *unavailable = QStringLiteral("Face and model support unavailable: ") + reason;
    return functions;
}

void setVisionModuleFolderForTesting(std::optional<QString> folder)
{
    visionModule().setFolderForTesting(std::move(folder));
}

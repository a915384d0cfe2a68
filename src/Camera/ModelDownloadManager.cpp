/*
 * Lists the face models and resolves the folder that holds them, taking both from FaceSwapPipeline
 * so that the two agree on names and place. The installed check goes through the folder lookup, so
 * even asking creates the folder.
 */
#include "Camera/ModelDownloadManager.h"

#include "Camera/FaceSwapPipeline.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"

#include <QDir>
#include <QFileInfo>

const QList<ModelInfo> &ModelInfo::all()
{
    static const QList<ModelInfo> models{
        {QStringLiteral("Buffalo-L (Face Detection + Embedding)"), FaceSwapPipeline::detectionModelFileName, 120},
        {QStringLiteral("Inswapper 128 (Face Swap)"), FaceSwapPipeline::swapperModelFileName, 500},
        {QStringLiteral("GFPGAN v1.3 (Face Enhancement)"), FaceSwapPipeline::enhancerModelFileName, 350},
    };
    return models;
}

ModelDownloadManager::ModelDownloadManager(const AppPaths &paths, QObject *parent) : QObject(parent), m_paths(paths) {}

ModelDownloadManager &ModelDownloadManager::shared()
{
    // Allocated once and never deleted, so the returned reference stays valid until the process
    // ends, even for code running during static destruction.
    static ModelDownloadManager *instance = new ModelDownloadManager(*PlatformServices::defaults().paths);
    return *instance;
}

QString ModelDownloadManager::modelsFolder() const
{
    const QString folder = FaceSwapPipeline::modelsFolder(m_paths);
    QDir().mkpath(folder);
    return folder;
}

bool ModelDownloadManager::isInstalled(const QString &fileName) const
{
    return QFileInfo::exists(QDir(modelsFolder()).filePath(fileName));
}

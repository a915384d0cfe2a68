#include "Audio/VoiceProfile/VoiceProfileManager.h"

#include "Platform/AppPaths.h"
#include "Platform/PlatformServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

VoiceProfileManager::VoiceProfileManager(AppPaths &paths, QObject *parent) : QObject(parent), m_paths(paths)
{
    loadProfile();
}

VoiceProfileManager &VoiceProfileManager::shared()
{
    static VoiceProfileManager *instance = new VoiceProfileManager(*PlatformServices::defaults().paths);
    return *instance;
}

std::optional<QString> VoiceProfileManager::profileFilePath() const
{
    const auto support = m_paths.applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return QDir(*support).filePath(QStringLiteral("dorv/VoiceProfile/voice_profile.json"));
}

bool VoiceProfileManager::hasProfile() const
{
    const auto path = profileFilePath();
    return path && QFileInfo(*path).isFile();
}

void VoiceProfileManager::loadProfile()
{
    m_currentEmbedding.reset();
    const auto path = profileFilePath();
    if (!path)
        return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonValue embedding = document.object().value(QStringLiteral("embedding"));
    if (!embedding.isArray())
        return;
    std::vector<float> values;
    for (const QJsonValue &value : embedding.toArray()) {
        if (!value.isDouble())
            return;
        values.push_back(float(value.toDouble()));
    }
    m_currentEmbedding = std::move(values);
}

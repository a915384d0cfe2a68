#include "Core/Managers/DorvInput/DorvInputManager.h"

#include "Core/Models/JsonCoding.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"

DorvInputManager::DorvInputManager(Preferences &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences)
{
    if (const std::optional<QByteArray> data = m_preferences.data(settingsKey)) {
        if (const std::optional<DorvInputSettings> stored = Json::tryDecode<DorvInputSettings>(*data))
            m_settings = *stored;
    }
}

DorvInputManager &DorvInputManager::shared()
{
    static DorvInputManager *instance = new DorvInputManager(*PlatformServices::defaults().standardPreferences);
    return *instance;
}

void DorvInputManager::setSettings(const DorvInputSettings &settings)
{
    m_settings = settings;
    m_preferences.setData(settingsKey, Json::serialize(m_settings.toJson()));
    emit settingsChanged();
}

void DorvInputManager::startDorving()
{
    if (m_isDorving)
        return;
    m_isDorving = true;
    consoleLog(QStringLiteral("DorvInput: Started dorving"));
    emit isDorvingChanged();
}

void DorvInputManager::stopDorving()
{
    if (!m_isDorving)
        return;
    m_isDorving = false;
    consoleLog(QStringLiteral("DorvInput: Stopped dorving"));
    emit isDorvingChanged();
}

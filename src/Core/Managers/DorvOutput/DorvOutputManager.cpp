#include "Core/Managers/DorvOutput/DorvOutputManager.h"

#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"

DorvOutputManager::DorvOutputManager(Preferences &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences)
{
    m_isEnabled = m_preferences.boolValue(enabledKey).value_or(true);
    m_showInMenuBar = m_preferences.boolForKey(showInMenuBarKey);
}

DorvOutputManager &DorvOutputManager::shared()
{
    static DorvOutputManager *instance = new DorvOutputManager(*PlatformServices::defaults().standardPreferences);
    return *instance;
}

void DorvOutputManager::setShowInMenuBar(bool show)
{
    if (m_showInMenuBar == show)
        return;
    m_showInMenuBar = show;
    emit showInMenuBarChanged();
    m_preferences.setBool(showInMenuBarKey, show);
}

void DorvOutputManager::startIfNeeded()
{
    // No saved routes exist yet, so nothing asks for the engine at launch.
}

void DorvOutputManager::setEnabled(bool enabled)
{
    if (m_isEnabled == enabled)
        return;
    m_isEnabled = enabled;
    m_preferences.setBool(enabledKey, enabled);
    emit isEnabledChanged();
    if (enabled)
        m_isEngineStarted = true;
    consoleLog(QStringLiteral("[DorvOutput] ") + (enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled")));
}

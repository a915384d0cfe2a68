#include "Audio/Voice/DorvVoiceManager.h"

DorvVoiceManager::DorvVoiceManager(QObject *parent) : QObject(parent)
{
}

DorvVoiceManager &DorvVoiceManager::shared()
{
    static DorvVoiceManager *instance = new DorvVoiceManager;
    return *instance;
}

void DorvVoiceManager::setActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    emit isActiveChanged(active);
}

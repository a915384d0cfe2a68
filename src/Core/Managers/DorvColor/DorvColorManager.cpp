#include "Core/Managers/DorvColor/DorvColorManager.h"

DorvColorManager::DorvColorManager(QObject *parent) : QObject(parent) {}

DorvColorManager &DorvColorManager::shared()
{
    static DorvColorManager *instance = new DorvColorManager;
    return *instance;
}

void DorvColorManager::setGrayscale(bool on)
{
    if (m_isGrayscale == on)
        return;
    m_isGrayscale = on;
    emit isGrayscaleChanged();
}

#include "Core/Managers/DorvSharing/DorvSharingManager.h"

#include "Platform/Runtime/Console.h"

DorvSharingManager::DorvSharingManager(QObject *parent) : QObject(parent) {}

DorvSharingManager &DorvSharingManager::shared()
{
    static DorvSharingManager *instance = new DorvSharingManager;
    return *instance;
}

void DorvSharingManager::setUserManuallyStopped(bool stopped)
{
    if (m_userManuallyStopped == stopped)
        return;
    m_userManuallyStopped = stopped;
    emit userManuallyStoppedChanged();
}

void DorvSharingManager::startMasking()
{
    if (m_userManuallyStopped || m_isMasking)
        return;
    m_isMasking = true;
    emit isMaskingChanged();
}

void DorvSharingManager::stopMasking()
{
    const bool wasMasking = m_isMasking;
    m_isMasking = false;
    consoleLog(QStringLiteral("DorvSharing: Stopped masking"));
    if (wasMasking)
        emit isMaskingChanged();
}

void DorvSharingManager::sharingDidEnd()
{
    stopMasking();
    setUserManuallyStopped(false);
}

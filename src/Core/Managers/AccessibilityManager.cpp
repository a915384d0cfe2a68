/*
 * Keeps the last known Accessibility trust and tells subscribers when refresh() finds it changed;
 * nothing here polls, so a change goes unnoticed until refresh() is called.
 */
#include "Core/Managers/AccessibilityManager.h"

#include "Platform/AccessibilityTrust.h"
#include "Platform/PlatformServices.h"

AccessibilityManager::AccessibilityManager(AccessibilityTrust &trust, QObject *parent) : QObject(parent), m_trust(trust)
{
    refresh();
}

AccessibilityManager &AccessibilityManager::shared()
{
    static AccessibilityManager *instance = new AccessibilityManager(*PlatformServices::defaults().accessibility);
    return *instance;
}

void AccessibilityManager::refresh()
{
    const bool trusted = m_trust.isProcessTrusted();
    if (trusted == m_isGranted)
        return;
    m_isGranted = trusted;
    emit isGrantedChanged(m_isGranted);
}

QMetaObject::Connection AccessibilityManager::subscribeIsGranted(const QObject *context,
                                                                 std::function<void(bool)> handler)
{
    // Runs before the connection is made, so the handler must not be empty.
    handler(m_isGranted);
    return connect(this, &AccessibilityManager::isGrantedChanged, context, handler);
}

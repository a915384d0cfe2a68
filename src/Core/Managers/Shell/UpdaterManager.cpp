/*
 * Starts the software updater and copies its can-check value into a property for the menus. The
 * observer callback reaches the manager through a weak pointer, so a late call does nothing, and a
 * value from another thread goes through the main loop before assign stores it and signals.
 */
#include "Core/Managers/Shell/UpdaterManager.h"

#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/SoftwareUpdater.h"

#include <QCoreApplication>
#include <QThread>

UpdaterManager::UpdaterManager(SoftwareUpdater &updater, MainLoop &mainLoop, QObject *parent)
    : QObject(parent), m_updater(updater), m_mainLoop(mainLoop),
      m_self(std::make_shared<QPointer<UpdaterManager>>(this))
{
    m_updater.startUpdater();
    std::weak_ptr<QPointer<UpdaterManager>> weak = m_self;
    QThread *owner = thread();
    MainLoop *loop = &m_mainLoop;
    m_observation = m_updater.observeCanCheckForUpdates([weak, owner, loop](bool value) {
        // On the manager's own thread the value is taken at once, without waiting for a turn of
        // the loop.
        if (QThread::currentThread() == owner) {
            if (auto self = weak.lock(); self && *self)
                (*self)->assign(value);
            return;
        }
        loop->post([weak, value] {
            if (auto self = weak.lock(); self && *self)
                (*self)->assign(value);
        });
    });
}

UpdaterManager::~UpdaterManager()
{
    // Ends the observation made in the constructor.
    m_updater.removeObserver(m_observation);
}

UpdaterManager &UpdaterManager::shared()
{
    static UpdaterManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new UpdaterManager(*services.softwareUpdater, *services.mainLoop);
    }();
    return *instance;
}

void UpdaterManager::checkForUpdates()
{
    m_updater.checkForUpdates();
}

void UpdaterManager::assign(bool value)
{
    // A repeated value sends no signal.
    if (value == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = value;
    emit canCheckForUpdatesChanged(value);
}

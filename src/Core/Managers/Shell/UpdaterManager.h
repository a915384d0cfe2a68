#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class MainLoop;
class SoftwareUpdater;

// Owns the started software updater for the run and mirrors whether a user-initiated check
// can start now. The application menu's and the menu-bar menu's "Check for Updates…" both
// drive this one updater.
class UpdaterManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // Starts the updater and observes its value; changes made off the main thread are
    // published on the main loop.
    UpdaterManager(SoftwareUpdater &updater, MainLoop &mainLoop, QObject *parent = nullptr);
    ~UpdaterManager() override;
    static UpdaterManager &shared();

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    SoftwareUpdater &updaterController() const { return m_updater; }
    // The updater's user-initiated check.
    Q_INVOKABLE void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool canCheckForUpdates);

private:
    void assign(bool value);

    SoftwareUpdater &m_updater;
    MainLoop &m_mainLoop;
    bool m_canCheckForUpdates = false;
    quint64 m_observation = 0;
    std::shared_ptr<QPointer<UpdaterManager>> m_self;
};

#pragma once

#include "Platform/Runtime/ObserverList.h"

#include <functional>
#include <mutex>

class Alerts;
class MainLoop;

// The software-update framework's updater: started once, it says whether a user-initiated
// check can start now and runs such a check with its own user interface.
class SoftwareUpdater {
public:
    using Observer = std::function<void(bool canCheckForUpdates)>;
    using Token = quint64;

    virtual ~SoftwareUpdater() = default;
    virtual void startUpdater() = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;

    // The observer gets the current value at once, then every new value, on the thread that
    // changed it.
    Token observeCanCheckForUpdates(Observer observer);
    void removeObserver(Token token);

protected:
    void notifyCanCheckForUpdates(bool value);

private:
    ObserverList<int, Observer> m_observers;
};

// On Linux the package manager updates the program: once started a check can always start,
// and the check says so in an alert; nothing is downloaded or run.
class PackageManagerUpdater final : public SoftwareUpdater {
public:
    // `outsidePackage`: the running program's path when no package installed it (a build).
    explicit PackageManagerUpdater(Alerts &alerts, QString outsidePackage = QString());
    void startUpdater() override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;

private:
    Alerts &m_alerts;
    QString m_outsidePackage;
    mutable std::mutex m_mutex;
    bool m_started = false;
};

// The test sets whether a check can start; checks are counted.
class SimulatedSoftwareUpdater final : public SoftwareUpdater {
public:
    void startUpdater() override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;

    void setCanCheckForUpdates(bool value);
    int startCount() const;
    int checkCount() const;

private:
    mutable std::mutex m_mutex;
    bool m_canCheck = false;
    int m_starts = 0;
    int m_checks = 0;
};

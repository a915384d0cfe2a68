/*
 * Tells observers whether an update check can start, and holds two updaters built on that: one
 * that answers a check with an alert, and one that counts calls for tests. Each updater keeps its
 * state under its own mutex and reports a change through notifyCanCheckForUpdates once that mutex
 * is released. startUpdater must come first for the package-manager updater to report that checks
 * can start; checkForUpdates itself does not test this.
 */
#include "Platform/System/SoftwareUpdater.h"

#include "Platform/Desktop/Alerts.h"

SoftwareUpdater::Token SoftwareUpdater::observeCanCheckForUpdates(Observer observer)
{
    // Registered before the current value is read, so a change that lands between the two steps
    // still reaches the observer; it may then hear the same value twice.
    const Token token = m_observers.add(0, observer);
    observer(canCheckForUpdates());
    return token;
}

void SoftwareUpdater::removeObserver(Token token)
{
    m_observers.remove(token);
}

void SoftwareUpdater::notifyCanCheckForUpdates(bool value)
{
    for (const Observer &observer : m_observers.matching(0))
        observer(value);
}

PackageManagerUpdater::PackageManagerUpdater(Alerts &alerts, QString outsidePackage)
    : m_alerts(alerts), m_outsidePackage(std::move(outsidePackage))
{
}

void PackageManagerUpdater::startUpdater()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    // Sent after the lock's scope ends: an observer that calls canCheckForUpdates takes the same
    // mutex and would deadlock otherwise. A second start returns above and notifies nobody.
    notifyCanCheckForUpdates(true);
}

bool PackageManagerUpdater::canCheckForUpdates() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

void PackageManagerUpdater::checkForUpdates()
{
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.messageText = QStringLiteral("Updates come from your package manager");
    alert.informativeText = QStringLiteral("On Linux, Dorv is updated with the rest of your system by its package "
                                           "manager. Dorv itself downloads and installs nothing.");
    if (!m_outsidePackage.isEmpty())
        alert.informativeText += QStringLiteral("\n\nThis copy runs from %1, which no package installed: it changes "
                                                "only when it is built again.")
                                     .arg(m_outsidePackage);
    alert.buttons = {QStringLiteral("OK")};
    m_alerts.runModal(alert);
}

void SimulatedSoftwareUpdater::startUpdater()
{
    std::lock_guard lock(m_mutex);
    ++m_starts;
}

bool SimulatedSoftwareUpdater::canCheckForUpdates() const
{
    std::lock_guard lock(m_mutex);
    return m_canCheck;
}

void SimulatedSoftwareUpdater::checkForUpdates()
{
    std::lock_guard lock(m_mutex);
    ++m_checks;
}

void SimulatedSoftwareUpdater::setCanCheckForUpdates(bool value)
{
    {
        std::lock_guard lock(m_mutex);
        // Setting the value it already has is silent, so observers hear changes only.
        if (m_canCheck == value)
            return;
        m_canCheck = value;
    }
    notifyCanCheckForUpdates(value);
}

int SimulatedSoftwareUpdater::startCount() const
{
    std::lock_guard lock(m_mutex);
    return m_starts;
}

int SimulatedSoftwareUpdater::checkCount() const
{
    std::lock_guard lock(m_mutex);
    return m_checks;
}

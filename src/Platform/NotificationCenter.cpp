/*
 * Keeps observers by token and calls those registered under a posted name, synchronously and on
 * the posting thread. A mutex guards the registrations.
 */
#include "Platform/NotificationCenter.h"

#include <vector>

NotificationCenter &NotificationCenter::shared()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, Observer observer)
{
    std::lock_guard lock(m_mutex);
    const Token token = m_next++;
    m_observers.emplace(token, Registration{name, std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(m_mutex);
    m_observers.erase(token);
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    // Observers are copied and called after the lock is released, so one may add or remove
    // observers without deadlock; one removed meanwhile can still be called.
    std::vector<Observer> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[token, registration] : m_observers)
            if (registration.name == name)
                matching.push_back(registration.observer);
    }
    for (const auto &observer : matching)
        observer(name, userInfo);
}

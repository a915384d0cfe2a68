#include "Platform/AuthClient.h"

#include <vector>

std::optional<AuthUser> SimulatedAuthClient::currentUser() const
{
    std::lock_guard lock(m_mutex);
    return m_user;
}

AuthClient::ListenerHandle SimulatedAuthClient::addStateDidChangeListener(StateListener listener)
{
    ListenerHandle handle;
    std::optional<AuthUser> user;
    {
        std::lock_guard lock(m_mutex);
        handle = m_next++;
        m_listeners.emplace(handle, listener);
        user = m_user;
    }
    listener(user);
    return handle;
}

void SimulatedAuthClient::removeStateDidChangeListener(ListenerHandle handle)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(handle);
}

void SimulatedAuthClient::setCurrentUser(const std::optional<AuthUser> &user)
{
    std::vector<StateListener> listeners;
    {
        std::lock_guard lock(m_mutex);
        m_user = user;
        for (const auto &[handle, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto &listener : listeners)
        listener(user);
}

int SimulatedAuthClient::listenerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_listeners.size());
}

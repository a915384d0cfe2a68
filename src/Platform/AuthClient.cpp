/*
 * Holds the signed-in user, the listeners and the preset sign-in and sign-out results in memory
 * under one mutex. signIn and signOut both go through setCurrentUser, which stores the user and
 * tells the listeners. Callbacks run with the mutex released, so they can call back into the
 * client.
 */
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
    // The map took a copy, so this call does not depend on the listener staying registered.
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
        // Copied so that a listener can add or remove listeners during the calls below. One
        // removed meanwhile still gets this call. Setting an equal user notifies again.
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

void SimulatedAuthClient::signIn(const AuthCredential &credential, SignInCompletion completion)
{
    std::optional<AuthError> error;
    AuthUser user;
    {
        std::lock_guard lock(m_mutex);
        // Counted before the outcome is looked at, so failed attempts count too.
        ++m_signInCount;
        m_lastProviderId = credential.providerId;
        error = m_signInError;
        user = m_signInUser;
    }
    if (error) {
        completion(std::nullopt, error);
        return;
    }
    // Listeners hear of the user before the completion runs.
    setCurrentUser(user);
    completion(user, std::nullopt);
}

std::optional<AuthError> SimulatedAuthClient::signOut()
{
    {
        // This block must end before setCurrentUser, which locks the same mutex.
        std::lock_guard lock(m_mutex);
        if (m_signOutError)
            return m_signOutError;
    }
    setCurrentUser(std::nullopt);
    return std::nullopt;
}

void SimulatedAuthClient::setSignInUser(const AuthUser &user)
{
    std::lock_guard lock(m_mutex);
    m_signInUser = user;
}

void SimulatedAuthClient::setSignInError(const std::optional<AuthError> &error)
{
    std::lock_guard lock(m_mutex);
    // Stays in force for later sign-ins until set to none.
    m_signInError = error;
}

void SimulatedAuthClient::setSignOutError(const std::optional<AuthError> &error)
{
    std::lock_guard lock(m_mutex);
    m_signOutError = error;
}

int SimulatedAuthClient::signInCount() const
{
    std::lock_guard lock(m_mutex);
    return m_signInCount;
}

QString SimulatedAuthClient::lastProviderId() const
{
    std::lock_guard lock(m_mutex);
    return m_lastProviderId;
}

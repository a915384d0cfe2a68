/*
 * Holds a signed-in user with its listeners, and a simulated client built on that holder. Each
 * change of user gets a higher version number, and both registration and changes pass through one
 * delivery step that drops states a listener has already passed. The simulated client keeps its
 * configured results under a mutex of its own and leaves the user to the shared state.
 */
#include "Platform/Cloud/AuthClient.h"

#include <vector>

std::optional<AuthUser> AuthUserState::user() const
{
    std::lock_guard lock(m_mutex);
    return m_user;
}

AuthClient::ListenerHandle AuthUserState::addListener(AuthClient::StateListener listener)
{
    AuthClient::ListenerHandle handle;
    std::optional<AuthUser> user;
    quint64 version;
    // Shared ownership keeps the subscriber alive while a delivery is running, even if its handle
    // is removed meanwhile.
    auto subscriber = std::make_shared<Subscriber>(std::move(listener));
    {
        std::lock_guard lock(m_mutex);
        handle = m_next++;
        // Registering and taking the snapshot under one lock means that a concurrent change is
        // either in the snapshot or finds this listener in the map.
        m_listeners.emplace(handle, subscriber);
        user = m_user;
        version = m_version;
    }
    deliver(*subscriber, version, user);
    return handle;
}

// A change that has already copied its subscribers may still call this listener once after the
// removal.
void AuthUserState::removeListener(AuthClient::ListenerHandle handle)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(handle);
}

void AuthUserState::setUser(const std::optional<AuthUser> &user)
{
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    quint64 version;
    {
        std::lock_guard lock(m_mutex);
        m_user = user;
        version = ++m_version;
        for (const auto &[handle, subscriber] : m_listeners)
            subscribers.push_back(subscriber);
    }
    for (const auto &subscriber : subscribers)
        deliver(*subscriber, version, user);
}

void AuthUserState::deliver(Subscriber &subscriber, quint64 version, const std::optional<AuthUser> &user)
{
    std::lock_guard lock(subscriber.delivering);
    // Suppose registration took version 1 but a change delivers version 2 first: the late 1 is
    // dropped here. Versions start at 1 and delivered at 0, so the first delivery passes.
    if (version <= subscriber.delivered)
        return;
    // Set before the call because the listener may change the user, which re-enters here with a
    // higher version. Setting it afterwards would put the older number back.
    subscriber.delivered = version;
    subscriber.listener(user);
}

int AuthUserState::listenerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_listeners.size());
}

std::optional<AuthUser> SimulatedAuthClient::currentUser() const
{
    return m_state.user();
}

AuthClient::ListenerHandle SimulatedAuthClient::addStateDidChangeListener(StateListener listener)
{
    return m_state.addListener(std::move(listener));
}

void SimulatedAuthClient::removeStateDidChangeListener(ListenerHandle handle)
{
    m_state.removeListener(handle);
}

void SimulatedAuthClient::setCurrentUser(const std::optional<AuthUser> &user)
{
    m_state.setUser(user);
}

int SimulatedAuthClient::listenerCount() const
{
    return m_state.listenerCount();
}

void SimulatedAuthClient::signIn(const AuthCredential &credential, SignInCompletion completion)
{
    std::optional<AuthError> error;
    AuthUser user;
    {
        std::lock_guard lock(m_mutex);
        ++m_signInCount;
        m_lastProviderId = credential.providerId;
        error = m_signInError;
        user = m_signInUser;
    }
    // Runs on copies with the mutex released, so the completion may call this client again.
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

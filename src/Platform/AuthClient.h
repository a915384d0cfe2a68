#pragma once

#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// The signed-in account as the authentication client reports it.
struct AuthUser {
    QString uid;
    std::optional<QString> email;
    std::optional<QString> displayName;
};

// The authentication client: the current user and a state listener that is called once at
// registration with the current state and then on every change.
class AuthClient {
public:
    using StateListener = std::function<void(const std::optional<AuthUser> &user)>;
    using ListenerHandle = quint64;

    virtual ~AuthClient() = default;
    virtual std::optional<AuthUser> currentUser() const = 0;
    virtual ListenerHandle addStateDidChangeListener(StateListener listener) = 0;
    virtual void removeStateDidChangeListener(ListenerHandle handle) = 0;
};

// An in-process client whose signed-in user the test sets; listeners are called on the
// caller's thread.
class SimulatedAuthClient : public AuthClient {
public:
    std::optional<AuthUser> currentUser() const override;
    ListenerHandle addStateDidChangeListener(StateListener listener) override;
    void removeStateDidChangeListener(ListenerHandle handle) override;

    void setCurrentUser(const std::optional<AuthUser> &user);
    int listenerCount() const;

private:
    mutable std::mutex m_mutex;
    std::optional<AuthUser> m_user;
    std::map<ListenerHandle, StateListener> m_listeners;
    ListenerHandle m_next = 1;
};

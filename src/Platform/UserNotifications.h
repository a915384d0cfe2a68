#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A local notification delivered at once.
struct UserNotificationRequest {
    QString identifier;
    QString title;
    QString body;
    bool playsSound = false;
};

// The current user's notification centre.
class UserNotifications {
public:
    using Completion = std::function<void(const std::optional<QString> &error)>;

    virtual ~UserNotifications() = default;
    // Adds the request; the completion gets the error text when it could not be added.
    virtual void add(const UserNotificationRequest &request, Completion completion) = 0;
};

// Keeps what was added; a test can make adding fail.
class RecordingUserNotifications final : public UserNotifications {
public:
    void add(const UserNotificationRequest &request, Completion completion) override;

    std::vector<UserNotificationRequest> delivered() const;
    void setFailure(std::optional<QString> error);

private:
    mutable std::mutex m_mutex;
    std::vector<UserNotificationRequest> m_delivered;
    std::optional<QString> m_failure;
};

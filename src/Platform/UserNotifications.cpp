/*
 * Records notification requests in memory, or rejects them with a preset error, and reports the
 * outcome on the calling thread before add returns.
 */
#include "Platform/UserNotifications.h"

void RecordingUserNotifications::add(const UserNotificationRequest &request, Completion completion)
{
    std::optional<QString> failure;
    {
        std::lock_guard lock(m_mutex);
        failure = m_failure;
        if (!failure)
            m_delivered.push_back(request);
    }
    // Called without the lock, so a completion may itself call add, delivered or setFailure.
    if (completion)
        completion(failure);
}

std::vector<UserNotificationRequest> RecordingUserNotifications::delivered() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

void RecordingUserNotifications::setFailure(std::optional<QString> error)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

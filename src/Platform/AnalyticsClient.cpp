/*
 * Logs the identify and reset calls and tracks the current identity, with one mutex guarding both.
 */
#include "Platform/AnalyticsClient.h"

void RecordingAnalyticsClient::identify(const QString &distinctId, const QVariantMap &personProperties)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({Call::Kind::Identify, distinctId, personProperties});
    m_distinctId = distinctId;
}

void RecordingAnalyticsClient::reset()
{
    std::lock_guard lock(m_mutex);
    // The reset joins the log; earlier calls stay in it and only the identity is cleared.
    m_calls.push_back({Call::Kind::Reset, {}, {}});
    m_distinctId.clear();
}

std::vector<RecordingAnalyticsClient::Call> RecordingAnalyticsClient::calls() const
{
    std::lock_guard lock(m_mutex);
    // Copied under the lock, so the caller can walk the result while other threads add calls.
    return m_calls;
}

QString RecordingAnalyticsClient::distinctId() const
{
    std::lock_guard lock(m_mutex);
    return m_distinctId;
}

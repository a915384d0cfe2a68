/*
 * Answers access checks without asking a system service: one class gives a fixed code for audio
 * capture, the other returns a settable answer and records each request under its mutex.
 */
#include "Platform/Desktop/PrivacyDatabase.h"

std::optional<qint32> LinuxPrivacyDatabase::accessPreflight(const QString &service)
{
    if (service == QLatin1String("kTCCServiceAudioCapture"))
        return 0;
    return std::nullopt;
}

std::optional<qint32> SimulatedPrivacyDatabase::accessPreflight(const QString &service)
{
    std::lock_guard lock(m_mutex);
    m_calls.append(service);
    return m_answer;
}

void SimulatedPrivacyDatabase::setAnswer(std::optional<qint32> answer)
{
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

QStringList SimulatedPrivacyDatabase::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

#pragma once

#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

// The system's privacy database: the silent access check for a service such as
// "kTCCServiceAudioCapture". Its answer is the database's own 32-bit code; none when the
// database's interface is not available.
class PrivacyDatabase {
public:
    virtual ~PrivacyDatabase() = default;
    virtual std::optional<qint32> accessPreflight(const QString &service) = 0;
};

// The user's audio server on Linux asks no consent for audio capture: 0 (granted) for it; the
// other services are not kept.
class LinuxPrivacyDatabase final : public PrivacyDatabase {
public:
    std::optional<qint32> accessPreflight(const QString &service) override;
};

// Answers the test sets; every call is recorded.
class SimulatedPrivacyDatabase final : public PrivacyDatabase {
public:
    std::optional<qint32> accessPreflight(const QString &service) override;

    void setAnswer(std::optional<qint32> answer);
    QStringList calls() const;

private:
    mutable std::mutex m_mutex;
    std::optional<qint32> m_answer = 0;
    QStringList m_calls;
};

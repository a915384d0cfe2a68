#pragma once

#include <QByteArray>
#include <mutex>
#include <optional>

// The system's secure random generator. A failed read gives nothing, never weaker bytes.
class SecureRandom {
public:
    virtual ~SecureRandom() = default;
    virtual std::optional<QByteArray> randomBytes(int count) = 0;
};

// getrandom(2), retried on interruption and short reads.
class SystemSecureRandom final : public SecureRandom {
public:
    std::optional<QByteArray> randomBytes(int count) override;

    static SystemSecureRandom &shared();
};

// A fixed byte source for tests: hands out `pattern` repeated from where the last read ended,
// or fails while failing is set.
class FixedSecureRandom final : public SecureRandom {
public:
    explicit FixedSecureRandom(QByteArray pattern) : m_pattern(std::move(pattern)) {}

    std::optional<QByteArray> randomBytes(int count) override;
    void setFailing(bool failing);
    int readCount() const;

private:
    mutable std::mutex m_mutex;
    QByteArray m_pattern;
    qsizetype m_position = 0;
    bool m_failing = false;
    int m_reads = 0;
};

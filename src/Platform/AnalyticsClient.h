#pragma once

#include <QString>
#include <QVariantMap>
#include <mutex>
#include <vector>

// The product-analytics client: who the user is (identify with person properties) and
// forgetting it again (reset).
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void identify(const QString &distinctId, const QVariantMap &personProperties) = 0;
    virtual void reset() = 0;
};

// Keeps the calls in memory and sends nothing anywhere: the program's client on Linux, and the
// one tests inspect. Thread-safe.
class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    struct Call {
        enum class Kind { Identify, Reset };
        Kind kind;
        QString distinctId;
        QVariantMap personProperties;
    };

    void identify(const QString &distinctId, const QVariantMap &personProperties) override;
    void reset() override;

    std::vector<Call> calls() const;
    // The identity of the last identify, empty after a reset.
    QString distinctId() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    QString m_distinctId;
};

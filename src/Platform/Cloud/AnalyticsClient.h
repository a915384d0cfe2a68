#pragma once

#include <QString>
#include <QVariantMap>
#include <mutex>
#include <optional>
#include <vector>

// How the analytics client is set up: the project token, the service's host and what it
// captures by itself.
struct AnalyticsConfiguration {
    enum class PersonProfiles { always, identifiedOnly, never };

    QString apiKey;
    QString host;
    PersonProfiles personProfiles = PersonProfiles::identifiedOnly;
    bool captureApplicationLifecycleEvents = false;
    bool captureScreenViews = false;

    friend bool operator==(const AnalyticsConfiguration &, const AnalyticsConfiguration &) = default;
};

// The product-analytics client: its set-up, properties sent with every event, who the user
// is (identify with person properties), forgetting it again (reset) and events.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void identify(const QString &distinctId, const QVariantMap &personProperties) = 0;
    virtual void reset() = 0;
    virtual void setup(const AnalyticsConfiguration &) {}
    virtual void registerSuperProperties(const QVariantMap &) {}
    virtual void capture(const QString &, const QVariantMap &) {}
};

// Keeps the calls in memory and sends nothing anywhere; the one tests inspect. Thread-safe.
class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    struct Call {
        enum class Kind { Identify, Reset, Setup, RegisterSuperProperties, Capture };
        Kind kind;
        QString distinctId;
        QVariantMap personProperties;
        // The event name of a capture.
        QString event;
        // A capture's or a registration's properties.
        QVariantMap properties;
        std::optional<AnalyticsConfiguration> configuration;
    };

    void identify(const QString &distinctId, const QVariantMap &personProperties) override;
    void reset() override;
    void setup(const AnalyticsConfiguration &configuration) override;
    void registerSuperProperties(const QVariantMap &properties) override;
    void capture(const QString &event, const QVariantMap &properties) override;

    std::vector<Call> calls() const;
    // The identity of the last identify, empty after a reset.
    QString distinctId() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    QString m_distinctId;
};

// The program's client: once set up, each call becomes one JSON line in "events.jsonl" of
// its outbox folder (folder 0700, file 0600), with the super properties and the identity
// merged in as the service would. The host is recorded, never contacted; before the set-up
// nothing is written.
class OutboxAnalyticsClient final : public AnalyticsClient {
public:
    explicit OutboxAnalyticsClient(QString outboxFolder);

    void identify(const QString &distinctId, const QVariantMap &personProperties) override;
    void reset() override;
    void setup(const AnalyticsConfiguration &configuration) override;
    void registerSuperProperties(const QVariantMap &properties) override;
    void capture(const QString &event, const QVariantMap &properties) override;

    QString eventsFile() const;

private:
    void append(const QVariantMap &entry);

    QString m_outbox;
    mutable std::mutex m_mutex;
    std::optional<AnalyticsConfiguration> m_configuration;
    QVariantMap m_superProperties;
    QString m_distinctId;
    QString m_anonymousId;
};

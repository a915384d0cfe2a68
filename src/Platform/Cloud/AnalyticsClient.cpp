/*
 * Two analytics clients that send nothing over the network. The recording one appends each call to
 * a list in memory, and the outbox one turns calls into JSON lines on disk. Both keep the current
 * identity between calls, so that a capture can be tied to whoever was identified before it. In
 * the outbox client, set-up opens the way to the file, registered properties gather in memory, and
 * the writing methods all end in one append helper. One mutex per object guards this state.
 */
#include "Platform/Cloud/AnalyticsClient.h"

#include "Platform/Cloud/Outbox.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

void RecordingAnalyticsClient::identify(const QString &distinctId, const QVariantMap &personProperties)
{
    std::lock_guard lock(m_mutex);
    // The braces fill Call in declaration order: kind, distinct id, person properties, event,
    // properties, configuration. A new field in the middle of Call would shift the values here and
    // in the methods below.
    m_calls.push_back({Call::Kind::Identify, distinctId, personProperties, {}, {}, {}});
    m_distinctId = distinctId;
}

void RecordingAnalyticsClient::reset()
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({Call::Kind::Reset, {}, {}, {}, {}, {}});
    m_distinctId.clear();
}

void RecordingAnalyticsClient::setup(const AnalyticsConfiguration &configuration)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({Call::Kind::Setup, {}, {}, {}, {}, configuration});
}

void RecordingAnalyticsClient::registerSuperProperties(const QVariantMap &properties)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({Call::Kind::RegisterSuperProperties, {}, {}, {}, properties, {}});
}

void RecordingAnalyticsClient::capture(const QString &event, const QVariantMap &properties)
{
    std::lock_guard lock(m_mutex);
    // Records the identity in force at this moment, which is empty before the first identify and
    // after a reset.
    m_calls.push_back({Call::Kind::Capture, m_distinctId, {}, event, properties, {}});
}

std::vector<RecordingAnalyticsClient::Call> RecordingAnalyticsClient::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

QString RecordingAnalyticsClient::distinctId() const
{
    std::lock_guard lock(m_mutex);
    return m_distinctId;
}

namespace {
const QString kEventsFile = QStringLiteral("Analytics/events.jsonl");
}

OutboxAnalyticsClient::OutboxAnalyticsClient(QString outboxFolder)
    : m_outbox(std::move(outboxFolder)), m_anonymousId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

QString OutboxAnalyticsClient::eventsFile() const
{
    return m_outbox + QLatin1Char('/') + kEventsFile;
}

// Callers must already hold m_mutex. It is not recursive, so locking it again here would deadlock.
void OutboxAnalyticsClient::append(const QVariantMap &entry)
{
    // Without a set-up the line is dropped, not queued, although callers still update the identity
    // and super properties, which then apply to later events.
    if (!m_configuration)
        return;
    QVariantMap line = entry;
    line.insert(QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    line.insert(QStringLiteral("host"), m_configuration->host);
    Outbox(m_outbox).appendLine(kEventsFile, QJsonDocument(QJsonObject::fromVariantMap(line)).toJson(QJsonDocument::Compact));
}

void OutboxAnalyticsClient::identify(const QString &distinctId, const QVariantMap &personProperties)
{
    std::lock_guard lock(m_mutex);
    m_distinctId = distinctId;
    append({{QStringLiteral("type"), QStringLiteral("identify")},
            {QStringLiteral("distinct_id"), distinctId},
            {QStringLiteral("$set"), personProperties}});
}

void OutboxAnalyticsClient::reset()
{
    std::lock_guard lock(m_mutex);
    m_distinctId.clear();
    // A fresh anonymous id keeps captures after the reset apart from those made before it.
    m_anonymousId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    append({{QStringLiteral("type"), QStringLiteral("reset")}});
}

void OutboxAnalyticsClient::setup(const AnalyticsConfiguration &configuration)
{
    std::lock_guard lock(m_mutex);
    m_configuration = configuration;
    // The project token stays out of the file.
    m_configuration->apiKey.clear();
}

void OutboxAnalyticsClient::registerSuperProperties(const QVariantMap &properties)
{
    std::lock_guard lock(m_mutex);
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        m_superProperties.insert(it.key(), it.value());
}

void OutboxAnalyticsClient::capture(const QString &event, const QVariantMap &properties)
{
    std::lock_guard lock(m_mutex);
    // The event's own properties go in last and win: super {a: 1, b: 2} with event {b: 3} gives
    // {a: 1, b: 3}. The stored super properties stay unchanged because this is a copy.
    QVariantMap merged = m_superProperties;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        merged.insert(it.key(), it.value());
    append({{QStringLiteral("type"), QStringLiteral("capture")},
            {QStringLiteral("event"), event},
            {QStringLiteral("distinct_id"), m_distinctId.isEmpty() ? m_anonymousId : m_distinctId},
            {QStringLiteral("properties"), merged}});
}

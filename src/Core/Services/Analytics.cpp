#include "Core/Services/Analytics.h"

#include "Core/Services/Logger.h"
#include "Platform/AnalyticsClient.h"

#include <QVariantMap>
#include <atomic>

namespace {
std::atomic<AnalyticsClient *> clientOverride{nullptr};
}

void Analytics::identify(const QString &userId, const std::optional<QString> &email, const std::optional<QString> &name)
{
    QVariantMap properties;
    if (email)
        properties.insert(QStringLiteral("email"), *email);
    if (name)
        properties.insert(QStringLiteral("name"), *name);
    client().identify(userId, properties);
    Logger::info(QStringLiteral(" Analytics identified userId=") + userId,
                     QStringLiteral("identify(userId:email:name:)"));
}

void Analytics::reset()
{
    client().reset();
    Logger::info(QStringLiteral(" Analytics reset"), QStringLiteral("reset()"));
}

void Analytics::setClient(AnalyticsClient *client)
{
    clientOverride.store(client);
}

AnalyticsClient &Analytics::client()
{
    if (AnalyticsClient *client = clientOverride.load())
        return *client;
    static RecordingAnalyticsClient recording;
    return recording;
}

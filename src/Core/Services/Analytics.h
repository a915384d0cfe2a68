#pragma once

#include <QString>
#include <optional>

class AnalyticsClient;

// The product-analytics service: who the signed-in user is.
class Analytics {
public:
    // Identifies the user with the person properties "email" and "name" that have a value.
    static void identify(const QString &userId, const std::optional<QString> &email,
                         const std::optional<QString> &name);
    // Forgets the identity.
    static void reset();

    // The process's client; null restores the default, which records calls in memory and
    // sends nothing.
    static void setClient(AnalyticsClient *client);
    static AnalyticsClient &client();
};

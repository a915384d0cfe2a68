#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <optional>

class AnalyticsClient;
class AppPaths;
class SystemInfo;

// The product-analytics facade: finds the service's project token and host, starts the client
// once with the properties every event carries, identifies the signed-in user and sends
// "app_open". Without a token and a host the client is never started and analytics stays off.
class Analytics {
public:
    enum class ConfigurationKey { projectToken, host };
    // The names of the two values, in the information list and in the environment alike.
    static const QString projectTokenKey;
    static const QString hostKey;

    using Environment = std::function<QString(const QString &name)>;

    // `environment` reads a process environment variable (empty when unset).
    Analytics(AnalyticsClient &client, AppPaths &paths, SystemInfo &system, Environment environment = {});
    // The program's facade; from its creation the process's client is the program's own.
    static Analytics &shared();

    // The information list's non-empty text, else the environment's non-empty value, else none.
    std::optional<QString> configuration(ConfigurationKey key) const;
    // Only the first call does anything.
    void start(const QString &apiKey, const QString &host);
    bool didStart() const { return m_didStart.load(); }
    void trackAppOpen(bool loggedIn);
    QString hardwareModel() const;

    // Identifies the user with the person properties "email" and "name" that have a value.
    static void identify(const QString &userId, const std::optional<QString> &email,
                         const std::optional<QString> &name);
    // Forgets the identity.
    static void reset();

    // The process's client; null restores the default, which records calls in memory and
    // sends nothing.
    static void setClient(AnalyticsClient *client);
    static AnalyticsClient &client();

private:
    AnalyticsClient &m_client;
    AppPaths &m_paths;
    SystemInfo &m_system;
    Environment m_environment;
    std::atomic<bool> m_didStart{false};
};

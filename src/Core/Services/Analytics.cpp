/*
 * Looks up the analytics settings, starts the client once, and sends it the app-open event and the
 * user's identity. Setup and the app-open event go through the client given to the constructor,
 * while identify and reset go through the process-wide pointer behind client(). shared() sets that
 * pointer to the same platform client it builds its instance with, so both routes then meet until
 * setClient changes it.
 */
#include "Core/Services/Analytics.h"

#include "Core/Services/Logger.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/System/SystemInfo.h"

#include <QVariantMap>
#include <atomic>

namespace {
std::atomic<AnalyticsClient *> clientOverride{nullptr};
}

const QString Analytics::projectTokenKey = QStringLiteral("AnalyticsProjectToken");
const QString Analytics::hostKey = QStringLiteral("AnalyticsHost");

Analytics::Analytics(AnalyticsClient &client, AppPaths &paths, SystemInfo &system, Environment environment)
    : m_client(client), m_paths(paths), m_system(system), m_environment(std::move(environment))
{
    // Fills in the process environment when no lookup was passed, so configuration can call
    // m_environment without a check.
    if (!m_environment)
        m_environment = [](const QString &name) { return qEnvironmentVariable(name.toLocal8Bit().constData()); };
}

Analytics &Analytics::shared()
{
    // The static's initializer runs once, even with concurrent first calls. The instance is not
    // deleted, so the returned reference stays valid during shutdown.
    static Analytics *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        setClient(services.analytics);
        return new Analytics(*services.analytics, *services.paths, *services.systemInfo);
    }();
    return *instance;
}

std::optional<QString> Analytics::configuration(ConfigurationKey key) const
{
    const QString name = key == ConfigurationKey::projectToken ? projectTokenKey : hostKey;
    const QVariant listed = m_paths.infoList().value(name);
    // A non-empty string in the info list wins; a missing, empty or non-string entry falls through
    // to the environment variable of the same name. The caller gets either a non-empty text or
    // nullopt.
    if (listed.typeId() == QMetaType::QString && !listed.toString().isEmpty())
        return listed.toString();
    const QString environment = m_environment(name);
    if (!environment.isEmpty())
        return environment;
    return std::nullopt;
}

void Analytics::start(const QString &apiKey, const QString &host)
{
    // exchange sets the flag and returns its old value, so the first call goes on and a later one
    // returns with its key and host ignored.
    if (m_didStart.exchange(true))
        return;
    AnalyticsConfiguration configuration;
    configuration.apiKey = apiKey;
    configuration.host = host;
    configuration.personProfiles = AnalyticsConfiguration::PersonProfiles::identifiedOnly;
    configuration.captureApplicationLifecycleEvents = true;
    configuration.captureScreenViews = true;
    m_client.setup(configuration);
    m_client.registerSuperProperties({{QStringLiteral("app_platform"), QStringLiteral("macos")},
                                      {QStringLiteral("build_configuration"), QStringLiteral("Production")}});
    Logger::success(QStringLiteral(" Analytics started — platform=macos"), QStringLiteral("start(apiKey:host:)"));
}

QString Analytics::hardwareModel() const
{
    return m_system.hardwareModel();
}

void Analytics::trackAppOpen(bool loggedIn)
{
    const OperatingSystemVersion version = m_system.operatingSystemVersion();
    // The shift by 30 divides by 1073741824 and drops the remainder: 17179869184 gives 16.
    const QVariantMap properties{
        {QStringLiteral("logged_in"), loggedIn},
        {QStringLiteral("os_version"), QStringLiteral("%1.%2.%3")
                                           .arg(version.majorVersion)
                                           .arg(version.minorVersion)
                                           .arg(version.patchVersion)},
        {QStringLiteral("device_model"), hardwareModel()},
        {QStringLiteral("cpu_arch"), m_system.architecture()},
        {QStringLiteral("memory_gb"), qint64(m_system.physicalMemory() >> 30)},
    };
    m_client.capture(QStringLiteral("app_open"), properties);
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
    // Stores the pointer without taking ownership, so the client must outlive its use here.
    // Passing null brings back the recording fallback in client().
    clientOverride.store(client);
}

AnalyticsClient &Analytics::client()
{
    // Loads the pointer once, so the null test and the returned reference concern the same client
    // even if setClient runs in between.
    if (AnalyticsClient *client = clientOverride.load())
        return *client;
    static RecordingAnalyticsClient recording;
    return recording;
}

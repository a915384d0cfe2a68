/*
 * Checks where Analytics finds its configuration, that it starts its client once, and how it
 * describes the machine when the app opens. The fixture passes in simulated paths, system
 * information and an environment lookup, and a recording client keeps the calls for the
 * assertions. Tests set the simulated values first, then build Analytics with make() and call it.
 * Identify goes through a static client instead, which the last test sets and clears itself.
 */
#include "Core/Services/Analytics.h"
#include "Platform/Cloud/AnalyticsClient.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/SystemLog.h"
#include "Platform/System/SystemInfo.h"
#include "Support/TestSupport.h"

#include <QHash>
#include <gtest/gtest.h>

namespace {

using Call = RecordingAnalyticsClient::Call;

class AnalyticsFacadeTest : public ::testing::Test {
protected:
    void SetUp() override { SystemLog::setShared(&log); }
    // Runs before the members are destroyed, so the shared log pointer does not outlive log.
    void TearDown() override { SystemLog::setShared(nullptr); }

    Analytics make()
    {
        // The lookup captures this and reads the hash each time it is called, so the returned
        // object must not be used after the fixture is gone. A name that was not inserted gives a
        // null string.
        return Analytics(client, paths, system, [this](const QString &name) { return environment.value(name); });
    }

    TestFolder folder;
    // Built from folder, so folder has to stay declared above it.
    SimulatedAppPaths paths{folder.path()};
    SimulatedSystemInfo system;
    RecordingAnalyticsClient client;
    RecordingSystemLog log;
    QHash<QString, QString> environment;
};

struct ConfigurationCase {
    const char *name;
    // An invalid QVariant means that the case sets no info list at all.
    QVariant listed;
    QString environment;
    std::optional<QString> expected;
};

// googletest finds this by argument-dependent lookup and shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const ConfigurationCase &c, std::ostream *os) { *os << c.name; }

class AnalyticsConfigurationTest : public AnalyticsFacadeTest,
                                   public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(AnalyticsConfigurationTest, ListThenEnvironmentThenNone)
{
    const ConfigurationCase &c = GetParam();
    // A QVariant holding an empty QString is still valid, so "emptyListed" does set the entry,
    // unlike "environmentOnly" and "neither".
    if (c.listed.isValid())
        paths.setInfoList({{QStringLiteral("AnalyticsHost"), c.listed}});
    // Inserted even when null; the lookup then returns the same null string as for a missing name,
    // and "neither" expects no value from it.
    environment.insert(QStringLiteral("AnalyticsHost"), c.environment);
    EXPECT_EQ(make().configuration(Analytics::ConfigurationKey::host), c.expected);
}

// The list wins when it holds non-empty text. An empty entry or one of another type falls through
// to the environment, so 42 gives the environment's host and not "42".
INSTANTIATE_TEST_SUITE_P(
    Sources, AnalyticsConfigurationTest,
    ::testing::Values(ConfigurationCase{"listed", QStringLiteral("https://a.example"), QStringLiteral("https://e.example"),
                                        QStringLiteral("https://a.example")},
                      ConfigurationCase{"emptyListed", QString(), QStringLiteral("https://e.example"),
                                        QStringLiteral("https://e.example")},
                      ConfigurationCase{"notText", 42, QStringLiteral("https://e.example"), QStringLiteral("https://e.example")},
                      ConfigurationCase{"environmentOnly", QVariant(), QStringLiteral("https://e.example"),
                                        QStringLiteral("https://e.example")},
                      ConfigurationCase{"neither", QVariant(), QString(), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AnalyticsFacadeTest, ATokenInTheListAndAHostInTheEnvironmentStartIt)
{
    paths.setInfoList({{QStringLiteral("AnalyticsProjectToken"), QStringLiteral("phc_token")}});
    environment.insert(QStringLiteral("AnalyticsHost"), QStringLiteral("https://eu.example"));
    Analytics analytics = make();
    const auto token = analytics.configuration(Analytics::ConfigurationKey::projectToken);
    const auto host = analytics.configuration(Analytics::ConfigurationKey::host);
    ASSERT_TRUE(token && host);
    analytics.start(*token, *host);
    // A second start must change nothing: the checks below still find two client calls, the first
    // token and host, and a single log record.
    analytics.start(QStringLiteral("other"), QStringLiteral("https://other.example"));
    EXPECT_TRUE(analytics.didStart());

    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].kind, Call::Kind::Setup);
    AnalyticsConfiguration expected{QStringLiteral("phc_token"), QStringLiteral("https://eu.example"),
                                    AnalyticsConfiguration::PersonProfiles::identifiedOnly, true, true};
    EXPECT_EQ(calls[0].configuration, expected);
    EXPECT_EQ(calls[1].kind, Call::Kind::RegisterSuperProperties);
    EXPECT_EQ(calls[1].properties, (QVariantMap{{QStringLiteral("app_platform"), QStringLiteral("macos")},
                                                {QStringLiteral("build_configuration"), QStringLiteral("Production")}}));
    ASSERT_EQ(log.records().size(), 1u);
    // Log texts begin with a source location, so the comparison covers just the end of the line.
    EXPECT_TRUE(log.records()[0].text.endsWith(QStringLiteral("start(apiKey:host:) -  Analytics started — platform=macos")));
}

struct MemoryCase {
    quint64 bytes;
    qint64 gigabytes;
};

void PrintTo(const MemoryCase &c, std::ostream *os) { *os << c.bytes << " bytes"; }

class AppOpenMemoryTest : public AnalyticsFacadeTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(AppOpenMemoryTest, DescribesTheMachine)
{
    system.setPhysicalMemory(GetParam().bytes);
    // The expected "14.5.0" is put together from the three numbers, not taken from the text
    // "Version 14.5".
    system.setOperatingSystemVersion({14, 5, 0}, QStringLiteral("Version 14.5"));
    system.setHardwareModel(QStringLiteral("Mac14,2"));
    make().trackAppOpen(true);
    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event, QStringLiteral("app_open"));
    EXPECT_EQ(calls[0].properties, (QVariantMap{{QStringLiteral("logged_in"), true},
                                                {QStringLiteral("os_version"), QStringLiteral("14.5.0")},
                                                {QStringLiteral("device_model"), QStringLiteral("Mac14,2")},
                                                {QStringLiteral("cpu_arch"), QStringLiteral("x86_64")},
                                                {QStringLiteral("memory_gb"), GetParam().gigabytes}}));
}

// A gigabyte is 1073741824 bytes here and the division rounds down: 16 times that is 17179869184
// and gives 16, while one byte less gives 15.
INSTANTIATE_TEST_SUITE_P(Memory, AppOpenMemoryTest,
                         ::testing::Values(MemoryCase{17179869184ull, 16}, MemoryCase{17179869183ull, 15}));

TEST_F(AnalyticsFacadeTest, IdentifyWithNeitherEmailNorNameIsBare)
{
    Analytics::setClient(&client);
    Analytics::identify(QStringLiteral("U2"), std::nullopt, std::nullopt);
    // Cleared before the first assertion, because a failing ASSERT returns from the test and would
    // leave the static pointer aimed at a destroyed client.
    Analytics::setClient(nullptr);
    ASSERT_EQ(client.calls().size(), 1u);
    EXPECT_TRUE(client.calls()[0].personProperties.isEmpty());
}

} // namespace

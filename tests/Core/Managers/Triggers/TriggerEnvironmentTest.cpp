/*
 * Checks the text rules by which browser triggers recognise a site and the running application
 * itself. An address is reduced to a host, the host is compared with a site, a browser identifier
 * picks the AppleScript to run, and the script's raw output is decoded to text. Failure shows as
 * an empty optional in these steps, so a test can tell "no answer" from an empty text.
 */
#include "Core/Managers/Triggers/TriggerEnvironment.h"

#include <gtest/gtest.h>

namespace {

// An empty host means that the text must yield no host at all.
struct HostCase {
    const char *name;
    const char *text;
    std::optional<QString> host;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of HostCase. Without it a failure would print the bytes of the struct.
void PrintTo(const HostCase &c, std::ostream *os)
{
    *os << c.name;
}

class NormalizedHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(NormalizedHostTest, ParsesLowerCasesAndDropsOnlyALeadingWww)
{
    EXPECT_EQ(BrowserScripts::normalizedHost(QString::fromUtf8(GetParam().text)), GetParam().host);
}

// No name generator is given, so the tests are numbered by position and the case name appears only
// as the printed parameter. Inserting a case in the middle renumbers the later ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizedHostTest,
    ::testing::Values(
        HostCase{"BareHost", "example.com", QStringLiteral("example.com")},
        HostCase{"SchemeWwwAndPath", "https://www.example.com/feed?x=1", QStringLiteral("example.com")},
        HostCase{"UpperCaseHost", "https://WWW.News.Example.COM/Article", QStringLiteral("news.example.com")},
        HostCase{"WwwInsideHostKept", "https://shop.www.example.com/", QStringLiteral("shop.www.example.com")},
        HostCase{"WwwInPathKept", "https://example.com/www.other.com", QStringLiteral("example.com")},
        HostCase{"PortAndCredentialsDropped", "http://user:pw@www.example.com:8080/x", QStringLiteral("example.com")},
        HostCase{"EntryWithoutSchemeWithPath", "www.reddit.com/r/all", QStringLiteral("reddit.com")},
        HostCase{"SurroundingWhiteSpace", "  https://example.com/\n", QStringLiteral("example.com")},
        HostCase{"WwwWithoutDotKept", "wwwexample.com", QStringLiteral("wwwexample.com")},
        HostCase{"LocalFileHasNoHost", "file:///Users/me/page.html", std::nullopt},
        HostCase{"BlankPageHasNoHost", "about:blank", std::nullopt}, HostCase{"Empty", "", std::nullopt}));

TEST(HostMatches, SiteAndItsSubdomainsOnly)
{
    EXPECT_TRUE(BrowserScripts::hostMatches("example.com", "example.com"));
    EXPECT_TRUE(BrowserScripts::hostMatches("m.news.example.com", "example.com"));
    // As plain text "badexample.com" also ends in "example.com"; a match needs a dot before the
    // site.
    EXPECT_FALSE(BrowserScripts::hostMatches("badexample.com", "example.com"));
    EXPECT_FALSE(BrowserScripts::hostMatches("example.com", "news.example.com"));
}

TEST(BrowserUrlScripts, ExactTextsForScriptableBrowsersOnly)
{
    EXPECT_EQ(BrowserScripts::urlScript("com.apple.Safari"),
              QString(R"(tell application "Safari" to get URL of current tab of front window)"));
    EXPECT_EQ(BrowserScripts::urlScript("com.google.Chrome"),
              QString(R"(tell application "Google Chrome" to get URL of active tab of front window)"));
    EXPECT_EQ(BrowserScripts::urlScript("company.thebrowser.Browser"),
              QString(R"(tell application "Arc" to get URL of active tab of front window)"));
    EXPECT_EQ(BrowserScripts::urlScript("com.brave.Browser"),
              QString(R"(tell application "Brave Browser" to get URL of active tab of front window)"));
    // A browser without a known script gives no text, and the lookup is case-sensitive: "safari"
    // in lower case finds nothing.
    EXPECT_EQ(BrowserScripts::urlScript("org.mozilla.firefox"), std::nullopt);
    EXPECT_EQ(BrowserScripts::urlScript("com.apple.safari"), std::nullopt);
}

TEST(ScriptOutput, DropsTheRunnersLineEndAndRejectsNonUtf8)
{
    EXPECT_EQ(BrowserScripts::decodeOutput("https://a.com\n"), QString("https://a.com"));
    // Only one line end is removed and blanks stay, so these five characters become four.
    EXPECT_EQ(BrowserScripts::decodeOutput(" x \n\n"), QString(" x \n"));
    // The bytes FF and FE never occur in UTF-8, so the whole output is refused instead of being
    // decoded with replacement characters.
    EXPECT_EQ(BrowserScripts::decodeOutput(QByteArray("\xff\xfe", 2)), std::nullopt);
}

TEST(OwnApplication, ComparesWithoutCaseAndNeverMatchesAnUnknownOwnIdentifier)
{
    TriggerEnvironment env;
    // No own identifier is set yet. An application without an identifier must not be taken for
    // this one.
    EXPECT_FALSE(env.isOwnApplication(""));
    env.ownBundleIdentifier = "com.jqv.dorv";
    EXPECT_TRUE(env.isOwnApplication("com.jqv.dorv"));
    EXPECT_TRUE(env.isOwnApplication("com.JQV.Dorv"));
    EXPECT_FALSE(env.isOwnApplication("com.jqv.dorv.helper"));
}

} // namespace

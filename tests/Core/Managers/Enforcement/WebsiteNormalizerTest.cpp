/*
 * Checks how typed website text is turned into a bare host name or refused with an empty optional.
 * Two tables drive `normalized`, one of inputs with their expected hosts and one of inputs to
 * refuse. A last test ties the suggested sites and the refusal message to the same example.
 */
#include "Core/Managers/Enforcement/WebsiteNormalizer.h"

#include <gtest/gtest.h>

namespace {

struct Accepted {
    const char *typed;
    const char *host;
};

TEST(WebsiteNormalizer, TypedAddressesBecomeBareHosts)
{
    const Accepted cases[] = {
        {" HTTPS://WWW.YouTube.com/watch?v=1 ", "youtube.com"},
        {"http://news.example.co.uk/", "news.example.co.uk"},
        {"mywww.com", "mywww.com"},
        {"\tyoutube.com\n", "youtube.com"},
        {"Http://Www.Reddit.com", "reddit.com"},
        {"example.com?q=1", "example.com"},
        {"example.com#top", "example.com"},
        {"www.www.example.com", "www.example.com"},
        {"bücher.de", "xn--bcher-kva.de"},
    };
    for (const Accepted &c : cases) {
        const std::optional<QString> host = WebsiteNormalizer::normalized(QString::fromUtf8(c.typed));
        // ASSERT leaves the test on failure, since the next check dereferences the optional.
        ASSERT_TRUE(host.has_value()) << c.typed;
        EXPECT_EQ(*host, QString::fromUtf8(c.host)) << c.typed;
    }
}

TEST(WebsiteNormalizer, RefusesWhatIsNoHostName)
{
    // 64 letters, one more than the 63 that DNS allows in a label.
    const QString longLabel = QString(64, QLatin1Char('a')) + QStringLiteral(".com");
    const QString refused[] = {
        QString(),
        QStringLiteral("   "),
        QStringLiteral("https://"),
        QStringLiteral("www."),
        QStringLiteral("exa mple.com"),
        QStringLiteral("-bad.com"),
        QStringLiteral("a..b.com"),
        QStringLiteral("localhost"),
        longLabel,
        QStringLiteral("you\ntube.com"),
        QStringLiteral("/youtube.com"),
        QStringLiteral("example.com:443"),
        QStringLiteral("user@example.com"),
        // One scheme only is stripped.
        QStringLiteral("https://http://example.com"),
    };
    for (const QString &typed : refused)
        EXPECT_FALSE(WebsiteNormalizer::normalized(typed).has_value()) << typed.toStdString();
}

TEST(WebsiteNormalizer, SuggestionsAndHintNameTheSameExample)
{
    EXPECT_EQ(WebsiteNormalizer::suggestions(),
              (QStringList{"youtube.com", "twitter.com", "reddit.com", "instagram.com"}));
    EXPECT_EQ(WebsiteNormalizer::example(), QStringLiteral("youtube.com"));
    EXPECT_EQ(WebsiteNormalizer::refusedMessage(), QStringLiteral("Enter a website such as youtube.com"));
    // Suggestions must already be in normalized form, so another pass returns them unchanged.
    for (const QString &s : WebsiteNormalizer::suggestions())
        EXPECT_EQ(WebsiteNormalizer::normalized(s), s);
}

} // namespace

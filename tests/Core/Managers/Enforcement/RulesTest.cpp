/*
 * Checks the text that turns a list of domains into blocking: a marked hosts-file section and pf
 * anchor rules, plus the name normalising, section removal and rule detection around them. The
 * fixture tests script the resolver's answers first, then build through makeDorver() and compare
 * whole strings, recorded queries and console lines, so order, spacing and line feeds are all part
 * of what is checked. The parameterised suites need no fixture, because they call static functions
 * on plain text. A change to the generated format has to be mirrored in these expected strings.
 */
#include "Core/Managers/Support/SimulatedMacFixture.h"

#include "Core/Managers/Enforcement/DomainNames.h"

#include <QFile>

namespace {

// Every anchor text expected here begins with this block, even for an empty list, and per-address
// rules follow straight after its closing blank line. The udp 443 rule covers every destination,
// which stops QUIC and leaves browsers with TCP, where the per-address rules apply. Skipping lo0
// keeps loopback traffic out of the filter.
const QString kFixedRules = QStringLiteral("# Options\n"
                                           "set block-policy return\n"
                                           "set fingerprints \"/etc/pf.os\"\n"
                                           "set ruleset-optimization basic\n"
                                           "set skip on lo0\n"
                                           "\n"
                                           "# dorv ruleset for dorving websites\n"
                                           "\n"
                                           "block return out proto udp from any to any port 443\n"
                                           "\n");

} // namespace

using RulesTest = SimulatedMacTest;

TEST_F(RulesTest, EmptyListGivesAnEmptySectionAndTheFixedRules)
{
    // With no domains both markers are still produced, with nothing between them. The section ends
    // without a line feed, so whoever writes it into a file has to supply one if it is wanted.
    const auto rules = makeDorver()->buildRules({});
    EXPECT_EQ(rules.hostsSection, QStringLiteral("# BEGIN DORV DORV\n# END DORV DORV"));
    EXPECT_EQ(rules.anchorRules, kFixedRules);
}

TEST_F(RulesTest, EachDomainBlocksItsNameAndItsWwwFormOnBothFamilies)
{
    // The empty string stands for a blank line in the resolver's output, which must not become a
    // rule.
    resolver.setLines(QStringLiteral("example.com"), AddressResolver::Family::IPv4,
                      {QStringLiteral("93.184.216.34"), QString()});
    resolver.setLines(QStringLiteral("example.com"), AddressResolver::Family::IPv6, {QStringLiteral("2606:2800::1")});
    // An alias target comes before the address here, as it does when a name is a CNAME. Only the
    // address may reach the anchor rules.
    resolver.setLines(QStringLiteral("www.example.com"), AddressResolver::Family::IPv4,
                      {QStringLiteral("cdn.example.net."), QStringLiteral("93.184.216.34")});
    // The other names and families are given no lines, so they add nothing to the anchor, yet
    // their hosts entries are still expected.
    resolver.setLines(QStringLiteral("www.news.example"), AddressResolver::Family::IPv4, {QStringLiteral("192.0.2.1")});

    const auto rules = makeDorver()->buildRules({QStringLiteral("example.com"), QStringLiteral("www.news.example")});
    EXPECT_EQ(rules.hostsSection, QStringLiteral("# BEGIN DORV DORV\n"
                                                 "0.0.0.0\texample.com\n"
                                                 "0.0.0.0\texample.com.\n"
                                                 "0.0.0.0\twww.example.com\n"
                                                 "0.0.0.0\twww.example.com.\n"
                                                 "::\texample.com\n"
                                                 "::\texample.com.\n"
                                                 "::\twww.example.com\n"
                                                 "::\twww.example.com.\n"
                                                 "0.0.0.0\twww.news.example\n"
                                                 "0.0.0.0\twww.news.example.\n"
                                                 "0.0.0.0\twww.www.news.example\n"
                                                 "0.0.0.0\twww.www.news.example.\n"
                                                 "::\twww.news.example\n"
                                                 "::\twww.news.example.\n"
                                                 "::\twww.www.news.example\n"
                                                 "::\twww.www.news.example.\n"
                                                 "# END DORV DORV"));
    EXPECT_EQ(rules.anchorRules,
              kFixedRules + QStringLiteral("block return out proto tcp from any to 93.184.216.34 port 80\n"
                                           "block return out proto tcp from any to 93.184.216.34 port 443\n"
                                           "block return out proto udp from any to 93.184.216.34 port 443\n"
                                           "block return out proto tcp from any to 2606:2800::1 port 80\n"
                                           "block return out proto tcp from any to 2606:2800::1 port 443\n"
                                           "block return out proto udp from any to 2606:2800::1 port 443\n"
                                           "block return out proto tcp from any to 93.184.216.34 port 80\n"
                                           "block return out proto tcp from any to 93.184.216.34 port 443\n"
                                           "block return out proto udp from any to 93.184.216.34 port 443\n"
                                           "block return out proto tcp from any to 192.0.2.1 port 80\n"
                                           "block return out proto tcp from any to 192.0.2.1 port 443\n"
                                           "block return out proto udp from any to 192.0.2.1 port 443\n"));
    // Names are resolved in list order, each followed by its www form, and AAAA is asked even when
    // A has already given an address.
    EXPECT_EQ(resolver.queries(),
              (QStringList{QStringLiteral("example.com A"), QStringLiteral("example.com AAAA"),
                           QStringLiteral("www.example.com A"), QStringLiteral("www.example.com AAAA"),
                           QStringLiteral("www.news.example A"), QStringLiteral("www.news.example AAAA"),
                           QStringLiteral("www.www.news.example A"), QStringLiteral("www.www.news.example AAAA")}));
}

TEST_F(RulesTest, ResolverAnswersAreKeptOnlyWhenTheyAreAddressesOfTheFamilyAsked)
{
    // Only the seventh entry survives, once its surrounding blanks are trimmed. The others are
    // host names, one of them starting with a digit, a three-part address, an octet with a leading
    // zero, an octet above 255, an address of the other family, and an address followed by more
    // words. That last one would otherwise put extra pf syntax into a rule.
    resolver.setLines(QStringLiteral("example.com"), AddressResolver::Family::IPv4,
                      {QStringLiteral("alias.example.net."), QStringLiteral("1.example.net."), QStringLiteral("1.2.3"),
                       QStringLiteral("01.2.3.4"), QStringLiteral("1.2.3.256"), QStringLiteral("2001:db8::1"),
                       QStringLiteral(" \t198.51.100.7\t "), QStringLiteral("203.0.113.5 port 80 pass out all")});
    // The IPv4 answer, the address with a zone and the one with a trailing word are dropped.
    // 2001:DB8:0:0::2 is kept but rewritten in its short lower-case form, 2001:db8::2, while an
    // IPv4-mapped address counts as IPv6.
    resolver.setLines(QStringLiteral("example.com"), AddressResolver::Family::IPv6,
                      {QStringLiteral("192.0.2.1"), QStringLiteral("fe80::1%en0"), QStringLiteral("2001:DB8:0:0::2"),
                       QStringLiteral("::ffff:192.0.2.9"), QStringLiteral("2001:db8::3 any")});
    const auto addresses = makeDorver()->resolveIPs(QStringLiteral("example.com"));
    ASSERT_TRUE(addresses.has_value());
    EXPECT_EQ(*addresses, (QStringList{QStringLiteral("198.51.100.7"), QStringLiteral("2001:db8::2"),
                                       QStringLiteral("::ffff:192.0.2.9")}));
    EXPECT_TRUE(console.contains(QStringLiteral("🌐 [WebsiteDorver] Resolved example.com via DNS to: [\"198.51.100.7\", "
                                                "\"2001:db8::2\", \"::ffff:192.0.2.9\"]")));

    // A name without usable addresses gives no value rather than an empty list, but the lookup is
    // still logged, with empty brackets.
    EXPECT_FALSE(makeDorver()->resolveIPs(QStringLiteral("nothing.example")).has_value());
    EXPECT_TRUE(console.contains(QStringLiteral("🌐 [WebsiteDorver] Resolved nothing.example via DNS to: []")));
}

TEST_F(RulesTest, UnavailableResolverStillBlocksTheNamesInTheHostsFile)
{
    // Hosts entries do not depend on lookups, so a resolver that cannot run costs only the
    // per-address rules.
    resolver.setUnavailable(QStringLiteral("No such file or directory"));
    const auto rules = makeDorver()->buildRules({QStringLiteral("example.com")});
    EXPECT_TRUE(rules.hostsSection.contains(QStringLiteral("0.0.0.0\texample.com\n")));
    EXPECT_EQ(rules.anchorRules, kFixedRules);
    EXPECT_TRUE(console.contains(QStringLiteral("❌ [WebsiteDorver] dig failed: No such file or directory")));
    // A failed A query skips the AAAA query for that name but does not stop the next name from
    // being tried, hence two queries instead of four.
    EXPECT_EQ(resolver.queries(), (QStringList{QStringLiteral("example.com A"), QStringLiteral("www.example.com A")}));
}

TEST_F(RulesTest, InvalidDomainsNeverReachTheRulesOrTheResolverAndAreLoggedOnce)
{
    // Both builds go through the same object, so the count of one below shows that the second
    // build does not repeat the warning.
    const auto dorver = makeDorver();
    // The line feed in the first entry would otherwise start a hosts line of its own, pointing
    // bank.example at 127.0.0.1. The other two entries normalise to the same name and must give
    // one set of lines, not two.
    const QStringList domains{QStringLiteral("evil.example\n127.0.0.1 bank.example"), QStringLiteral("Example.COM"),
                              QStringLiteral("example.com")};
    auto rules = dorver->buildRules(domains);
    rules = dorver->buildRules(domains);
    EXPECT_EQ(rules.hostsSection,
              QStringLiteral("# BEGIN DORV DORV\n0.0.0.0\texample.com\n0.0.0.0\texample.com.\n0.0.0.0\twww.example.com\n"
                             "0.0.0.0\twww.example.com.\n::\texample.com\n::\texample.com.\n::\twww.example.com\n"
                             "::\twww.example.com.\n# END DORV DORV"));
    // The line feed is logged in escaped form, so the rejected text cannot spread over several
    // console lines.
    const QString line =
        QStringLiteral("⚠️ [WebsiteDorver] Skipping invalid domain: \"evil.example\\n127.0.0.1 bank.example\"");
    EXPECT_EQ(console.lines().count(line), 1);
    for (const QString &query : resolver.queries())
        EXPECT_TRUE(query.startsWith(QStringLiteral("example.com")) ||
                    query.startsWith(QStringLiteral("www.example.com")));
}

TEST_F(RulesTest, NameAtTheLengthLimitHasNoWwwForm)
{
    const QString longest = QString(63, QLatin1Char('a')) + QLatin1Char('.') + QString(63, QLatin1Char('b')) +
                            QLatin1Char('.') + QString(63, QLatin1Char('c')) + QLatin1Char('.') +
                            QString(61, QLatin1Char('d'));
    ASSERT_EQ(longest.size(), 253);
    const auto rules = makeDorver()->buildRules({longest});
    EXPECT_EQ(rules.hostsSection, QStringLiteral("# BEGIN DORV DORV\n0.0.0.0\t") + longest + QStringLiteral("\n0.0.0.0\t") +
                                      longest + QStringLiteral(".\n::\t") + longest + QStringLiteral("\n::\t") + longest +
                                      QStringLiteral(".\n# END DORV DORV"));
}

struct DomainCase {
    const char *input;
    const char *expected; // null: rejected
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter in
// its output; without it the struct would be printed as raw bytes.
void PrintTo(const DomainCase &entry, std::ostream *os)
{
    *os << '"' << entry.input << '"';
}

class DomainNameTest : public ::testing::TestWithParam<DomainCase> {};

TEST_P(DomainNameTest, NormalisesOrRejects)
{
    const auto result = DomainNames::normalized(QString::fromUtf8(GetParam().input));
    // The fallback text turns an unexpected rejection into a readable mismatch instead of reading
    // an empty optional. In the other branch the result is dereferenced only when the expectation
    // fails, which is exactly when it holds a value.
    if (GetParam().expected)
        EXPECT_EQ(result.value_or(QStringLiteral("<rejected>")), QString::fromUtf8(GetParam().expected));
    else
        EXPECT_FALSE(result.has_value()) << result->toStdString();
}

// Accepted names come back in lower case, with non-ASCII labels in their xn-- form, and a single
// label such as localhost is enough. Input is not repaired: a trailing dot, line feed or carriage
// return rejects the name, as do a scheme, a path or an underscore. Tests are named by index,
// case0 onwards, because the inputs hold characters that test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Entries, DomainNameTest,
    ::testing::Values(DomainCase{"example.com", "example.com"}, DomainCase{"Example.COM", "example.com"},
                      DomainCase{"sub-domain.example.co.uk", "sub-domain.example.co.uk"},
                      DomainCase{"bücher.de", "xn--bcher-kva.de"}, DomainCase{"localhost", "localhost"},
                      DomainCase{"xn--bcher-kva.de", "xn--bcher-kva.de"}, DomainCase{"", nullptr},
                      DomainCase{"example.com\n", nullptr}, DomainCase{"evil.com\n127.0.0.1 x", nullptr},
                      DomainCase{"example.com.", nullptr}, DomainCase{".example.com", nullptr},
                      DomainCase{"a..b", nullptr}, DomainCase{"-a.com", nullptr}, DomainCase{"a-.com", nullptr},
                      DomainCase{"a b.com", nullptr}, DomainCase{"example.com/path", nullptr},
                      DomainCase{"https://example.com", nullptr}, DomainCase{"_dmarc.example.com", nullptr},
                      DomainCase{"example.com\r", nullptr}, DomainCase{"exa\"mple.com", nullptr},
                      DomainCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com", nullptr}),
    [](const ::testing::TestParamInfo<DomainCase> &info) { return "case" + std::to_string(info.index); });

struct StripCase {
    // Becomes part of the test's name, so it must be unique in the list and use only letters and
    // digits.
    const char *name;
    const char *input;
    const char *expected;
};

void PrintTo(const StripCase &entry, std::ostream *os)
{
    *os << entry.name;
}

class StripSectionTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripSectionTest, RemovesWholeSectionsOnly)
{
    EXPECT_EQ(WebsiteDorver::stripDorvSection(QString::fromUtf8(GetParam().input)),
              QString::fromUtf8(GetParam().expected));
}

// A section runs from a header line to the next footer line and is removed with the line feed
// after it; all other text stays byte for byte. In "a\n\n[section]\n\nb\n" that leaves "a\n\n" and
// "\nb\n", so three line feeds stand between a and b. Markers count only as whole lines. With two
// headers before one footer, the later header starts the section, which keeps the lines after the
// unterminated one.
INSTANTIATE_TEST_SUITE_P(
    Texts, StripSectionTest,
    ::testing::Values(
        StripCase{"SectionAtTheEndLeavesTheFinalLineFeed",
                  "127.0.0.1\tlocalhost\n# BEGIN DORV DORV\n0.0.0.0\ta.com\n# END DORV DORV\n", "127.0.0.1\tlocalhost\n"},
        StripCase{"SectionWithoutLineFeedAfterItLeavesTheOneBeforeIt",
                  "127.0.0.1\tlocalhost\n# BEGIN DORV DORV\n0.0.0.0\ta.com\n# END DORV DORV", "127.0.0.1\tlocalhost\n"},
        StripCase{"BlankLinesOutsideTheSectionStay",
                  "127.0.0.1\tlocalhost\n\n\n# BEGIN DORV DORV\n0.0.0.0\ta.com\n# END DORV DORV\n",
                  "127.0.0.1\tlocalhost\n\n\n"},
        StripCase{"TwoSectionsAtTheEnd",
                  "h\n\n# BEGIN DORV DORV\n0.0.0.0\ta.com\n# END DORV DORV\n\n# BEGIN DORV DORV\n# END DORV DORV\n",
                  "h\n\n\n"},
        StripCase{"SectionBetweenLinesKeepsThemApart", "a\n\n# BEGIN DORV DORV\nx\n# END DORV DORV\n\nb\n",
                  "a\n\n\nb\n"},
        StripCase{"OnlyASection", "# BEGIN DORV DORV\nx\n# END DORV DORV\n", ""},
        StripCase{"SectionAtTheStart", "# BEGIN DORV DORV\nx\n# END DORV DORV\nb", "b"},
        StripCase{"HeaderWithoutFooterStays", "a\n# BEGIN DORV DORV\nmine\n", "a\n# BEGIN DORV DORV\nmine\n"},
        StripCase{"FooterBeforeHeaderOnlyStays", "# END DORV DORV\na\n# BEGIN DORV DORV\nb\n",
                  "# END DORV DORV\na\n# BEGIN DORV DORV\nb\n"},
        StripCase{"FooterBeforeHeaderThenASection", "# END DORV DORV\na\n# BEGIN DORV DORV\nx\n# END DORV DORV\nb",
                  "# END DORV DORV\na\nb"},
        StripCase{"UnterminatedHeaderBeforeASectionKeepsTheLinesAfterIt",
                  "# BEGIN DORV DORV\nmine\n# BEGIN DORV DORV\nx\n# END DORV DORV\n", "# BEGIN DORV DORV\nmine\n"},
        StripCase{"MarkersInsideLinesDoNotCount", "10.0.0.1 n # BEGIN DORV DORV\nb\n10.0.0.2 m # END DORV DORV\n",
                  "10.0.0.1 n # BEGIN DORV DORV\nb\n10.0.0.2 m # END DORV DORV\n"},
        StripCase{"LineEndingInACarriageReturnStays", "a\r\n# BEGIN DORV DORV\n# END DORV DORV\n", "a\r\n"},
        StripCase{"EarlierVersionsMarkersAreLeftToTheHelper", "# BEGIN DORV BLOCK\nx\n# END DORV BLOCK\n",
                  "# BEGIN DORV BLOCK\nx\n# END DORV BLOCK\n"},
        StripCase{"NoSection", "127.0.0.1\tlocalhost\n", "127.0.0.1\tlocalhost\n"}),
    [](const ::testing::TestParamInfo<StripCase> &info) { return std::string(info.param.name); });

TEST_F(RulesTest, RulesArePresentWhenTheHostsFileHoldsBothMarkersOrTheAnchorHoldsRules)
{
    const auto dorver = makeDorver();
    write(layout.hostsFile, QStringLiteral("a\n# BEGIN DORV DORV\n0.0.0.0\tx.com\n# END DORV DORV"));
    EXPECT_TRUE(dorver->hasDorvingRules());
    EXPECT_TRUE(console.contains(QStringLiteral("🔍 [WebsiteDorver] Found dorving rules in hosts file")));

    // Clearing drops the message from the first check, so the later test for an empty console
    // covers only the two negative results.
    console.clear();
    write(layout.hostsFile, QStringLiteral("a\n# BEGIN DORV DORV\n"));
    EXPECT_FALSE(dorver->hasDorvingRules());
    // An anchor file holding nothing but a blank line counts as having no rules.
    write(layout.pfAnchorFile, QStringLiteral("\n"));
    EXPECT_FALSE(dorver->hasDorvingRules());
    EXPECT_TRUE(console.lines().isEmpty());

    // With the hosts file gone, detection has to carry on to the anchor instead of stopping at the
    // missing file. The fixed block alone counts as rules, and that is also what an empty domain
    // list produces.
    QFile::remove(layout.hostsFile);
    write(layout.pfAnchorFile, kFixedRules);
    EXPECT_TRUE(dorver->hasDorvingRules());
    EXPECT_TRUE(console.contains(QStringLiteral("🔍 [WebsiteDorver] Found dorving rules in pf anchor")));
}

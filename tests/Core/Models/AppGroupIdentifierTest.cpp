/*
 * Checks how the app group identifier is chosen from an information list: a text under the
 * explicit key, else the first entry of the group list, else a built-in name. The table feeds
 * made-up lists to the resolver, and the last test looks at the value shared by the whole process.
 */
#include "Core/Models/AppGroupIdentifier.h"
#include "Platform/Runtime/AppPaths.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <thread>

namespace {

const char *const groupsKey = "com.apple.security.application-groups";

struct InfoListCase {
    const char *name;
    QVariantMap infoList;
    QString expected;
};

void PrintTo(const InfoListCase &c, std::ostream *os)
{
    *os << c.name;
}

class ResolveAppGroupIdentifierTest : public ::testing::TestWithParam<InfoListCase> {};

TEST_P(ResolveAppGroupIdentifierTest, FollowsTheThreeSteps)
{
    EXPECT_EQ(resolveAppGroupIdentifier(GetParam().infoList), GetParam().expected);
}

// The kind of the value decides, not its content: an explicit empty text still wins, while the
// number 5 falls through to the list. A list holding a non-text is refused as a whole, so {5,
// "group.e"} gives the built-in name and not "group.e".
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveAppGroupIdentifierTest,
    ::testing::Values(
        InfoListCase{
            "ExplicitKeyWins", {{"AppGroupIdentifier", "group.a"}, {groupsKey, QVariantList{"group.b"}}}, "group.a"},
        InfoListCase{"EmptyExplicitTextIsTheAnswer", {{"AppGroupIdentifier", ""}}, ""},
        InfoListCase{"ExplicitNonTextFallsThrough",
                     {{"AppGroupIdentifier", 5}, {groupsKey, QVariantList{"group.b", "group.c"}}},
                     "group.b"},
        InfoListCase{"FirstOfTheGroupList", {{groupsKey, QVariantList{"group.b", "group.c"}}}, "group.b"},
        InfoListCase{"GroupTextList", {{groupsKey, QStringList{"group.d"}}}, "group.d"},
        InfoListCase{"EmptyGroupListIsBuiltIn", {{groupsKey, QVariantList{}}}, "group.com.jqv.dorv"},
        InfoListCase{"GroupListWithANonTextIsBuiltIn", {{groupsKey, QVariantList{5, "group.e"}}}, "group.com.jqv.dorv"},
        InfoListCase{"SingleGroupTextIsNotAList", {{groupsKey, "group.f"}}, "group.com.jqv.dorv"},
        InfoListCase{"NothingIsBuiltIn", {}, "group.com.jqv.dorv"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppGroupIdentifier, ResolvedOnceFromTheBundledInformationList)
{
    // Addresses are compared, not texts, to show that both threads get the same object.
    const QString *fromThread = nullptr;
    std::thread other([&] { fromThread = &appGroupIdentifier(); });
    const QString *fromHere = &appGroupIdentifier();
    // The other thread writes fromThread, so it must be joined before the pointer is read.
    other.join();

    EXPECT_EQ(fromThread, fromHere);
    EXPECT_EQ(*fromHere, resolveAppGroupIdentifier(StandardAppPaths().infoList()));
    // Holds only while the test program's own information list names no group.
    EXPECT_EQ(*fromHere, "group.com.jqv.dorv");
}

} // namespace

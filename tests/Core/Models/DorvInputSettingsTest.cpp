/*
 * Checks how DorvInputSettings is read from and written to JSON. A table of named cases drives one
 * parameterised test of lenient reading, where an absent or null key falls back to its default,
 * and two plain tests cover values of the wrong type and the written form. The inputs pass through
 * Json::parseObject before fromJson sees them.
 */
#include "Core/Models/DorvInputSettings.h"
#include "Core/Models/JsonCoding.h"

#include <gtest/gtest.h>

namespace {

struct InputCase {
    const char *name;
    const char *json;
    // Filled by position, so {true, 3.0, false, false, false} means dorvTrackpad on and a hold of
    // 3, then the three remaining flags off.
    DorvInputSettings expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name instead of
// the struct's raw bytes.
void PrintTo(const InputCase &c, std::ostream *os)
{
    *os << c.name;
}

class DorvInputSettingsDecodeTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(DorvInputSettingsDecodeTest, AbsentOrNullKeysTakeTheirDefaults)
{
    EXPECT_EQ(DorvInputSettings::fromJson(Json::parseObject(GetParam().json)), GetParam().expected);
}

// The last argument turns each case name into part of the test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, DorvInputSettingsDecodeTest,
    ::testing::Values(InputCase{"EmptyObject", "{}", {true, 5.0, false, false, false}},
                      InputCase{"OnlyHoldDuration", R"({"unlockHoldDuration":3})", {true, 3.0, false, false, false}},
                      InputCase{"NullsReadAsDefaults",
                                R"({"dorvTrackpad":null,"unlockHoldDuration":null,"showInMenuBar":null})",
                                {true, 5.0, false, false, false}},
                      InputCase{"EveryKey",
                                R"({"dorvTrackpad":false,"unlockHoldDuration":2.5,"hideAppOnStart":true,)"
                                R"("suppressHideAppConfirmation":true,"showInMenuBar":true})",
                                {false, 2.5, true, true, true}},
                      InputCase{"UnknownKeysIgnored",
                                R"({"hideAppOnStart":true,"somethingNew":1})",
                                {true, 5.0, true, false, false}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DorvInputSettings, PresentKeyOfTheWrongTypeFails)
{
    // Null would take the default, but a present value is not converted: the text "5" is no number
    // and the number 1 is no Boolean.
    for (const char *json : {R"({"dorvTrackpad":"yes"})", R"({"unlockHoldDuration":"5"})", R"({"showInMenuBar":1})"})
        EXPECT_THROW(DorvInputSettings::fromJson(Json::parseObject(json)), DecodingError) << json;
}

TEST(DorvInputSettings, EncodingWritesAllFiveKeys)
{
    // Values that equal their defaults are still written out.
    EXPECT_EQ(DorvInputSettings().toJson(),
              Json::parseObject(R"({"dorvTrackpad":true,"unlockHoldDuration":5,"hideAppOnStart":false,)"
                                R"("suppressHideAppConfirmation":false,"showInMenuBar":false})"));
}

} // namespace

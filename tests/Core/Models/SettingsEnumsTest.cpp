/*
 * Pins the text form of four settings enums and checks that parsing accepts those exact texts.
 * Both templates walk allCases: one gathers the texts for comparison with a literal list, the
 * other parses each text back. An enumerator missing from allCases would pass the round trip
 * unnoticed, so the literal lists are what catches it.
 */
#include "Core/Models/DorvCameraSettings.h"
#include "Core/Models/DorvColorSchedule.h"
#include "Core/Models/DorvScreenSettings.h"

#include <gtest/gtest.h>

namespace {

template <typename Enum> QStringList rawTexts()
{
    QStringList out;
    for (const Enum value : allCases<Enum>())
        out.append(rawValue(value));
    return out;
}

// Besides the round trip, near misses must give an empty result: the other letter case, a trailing
// space and a null string.
template <typename Enum> void expectRawTextsRoundTripExactly()
{
    for (const Enum value : allCases<Enum>()) {
        const QString raw = rawValue(value);
        EXPECT_EQ(fromRawValue<Enum>(raw), value) << raw.toStdString();
        // The changed text must differ from raw, so "daily" is tried as "DAILY" while "Avatar" is
        // tried as "avatar".
        EXPECT_FALSE(fromRawValue<Enum>(raw.toLower() == raw ? raw.toUpper() : raw.toLower())) << raw.toStdString();
        EXPECT_FALSE(fromRawValue<Enum>(raw + " ")) << raw.toStdString();
    }
    EXPECT_FALSE(fromRawValue<Enum>(QString()));
}

TEST(SettingsEnums, CasesInDeclaredOrderWithTheirRawTexts)
{
    EXPECT_EQ(rawTexts<DorvCameraMode>(), (QStringList{"Avatar", "Face Swap"}));
    EXPECT_EQ(rawTexts<AvatarStyle>(), (QStringList{"Robot", "Cartoon", "Geometric"}));
    EXPECT_EQ(rawTexts<DorvColorRepeatMode>(), (QStringList{"daily", "weekly"}));
    EXPECT_EQ(rawTexts<AwayDetectionMode>(), (QStringList{"Automatic", "Manual", "Disabled"}));
}

TEST(SettingsEnums, RawTextsMatchExactlyAndCaseSensitively)
{
    expectRawTextsRoundTripExactly<DorvCameraMode>();
    expectRawTextsRoundTripExactly<AvatarStyle>();
    expectRawTextsRoundTripExactly<DorvColorRepeatMode>();
    expectRawTextsRoundTripExactly<AwayDetectionMode>();
    EXPECT_FALSE(fromRawValue<DorvCameraMode>("FaceSwap"));
}

TEST(SettingsEnums, AwayDetectionCaptions)
{
    EXPECT_EQ(caption(AwayDetectionMode::automatic), "Intelligently pauses or resumes timers when you step away");
    EXPECT_EQ(caption(AwayDetectionMode::manual), "Only pause when you manually pause");
    EXPECT_EQ(caption(AwayDetectionMode::disabled), "Never pause based on activity");
}

} // namespace

/*
 * Checks the built-in voices, the custom voices a user can derive from them, and the selection and
 * tile values that refer to either kind. The main path runs from a preset to its parameters,
 * through DorvVoiceCustomVoice::make, and back through parameters(), which must return what went
 * in. Further tests pin effect numbers, the tagline text and the JSON form. Decoding a custom
 * voice reports failure through its result, not by an exception.
 */
#include "Core/Models/DorvVoice.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

TEST(DorvVoicePreset, TilesTextsAndRawValuesInDeclaredOrder)
{
    struct Row {
        const char *raw;
        const char *name;
        const char *tagline;
        const char *symbol;
    };
    // The rows stand in the order of allCases() and are matched by index, so a new or moved preset
    // needs the same change here.
    const Row rows[] = {
        {"normal", "Untouched", "System audio as-is", "waveform"},
        {"child", "Little Kid", "Small human, big opinions", "face.smiling"},
        {"chipmunk", "Chipmunk", "Full squeak ahead", "hare.fill"},
        {"cartoon", "Cartoon", "Saturday morning energy", "tv.fill"},
        {"helium", "Helium Balloon", "One breath from the balloon", "balloon.fill"},
        {"villain", "Movie Villain", "Ominously low", "theatermasks.fill"},
        {"demon", "Dungeon Demon", "Summoned from the basement", "flame.fill"},
        {"robot", "Robot", "Beep boop compliance", "cpu"},
        {"alien", "Alien Broadcast", "Transmission from orbit", "antenna.radiowaves.left.and.right"},
        {"radio", "AM Radio Host", "Live from 1947", "radio.fill"},
        {"underwater", "Underwater", "Glub glub", "drop.fill"},
        {"cave", "Echo Cave", "Echo\u2026 echo\u2026 echo\u2026", "mountain.2.fill"},
    };
    const auto &all = DorvVoicePresets::allCases();
    // Has to stop the test, unlike EXPECT, because the loop runs to all.size() and would read past
    // the end of rows if the lists differed in length.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(DorvVoicePresets::rawValue(all[i]), QLatin1String(rows[i].raw));
        EXPECT_EQ(DorvVoicePresets::displayName(all[i]), QString::fromUtf8(rows[i].name));
        // Names and taglines are decoded as UTF-8 because the Echo Cave tagline holds ellipsis
        // characters. Raw values and symbols are plain ASCII, for which Latin-1 is enough.
        EXPECT_EQ(DorvVoicePresets::tagline(all[i]), QString::fromUtf8(rows[i].tagline));
        EXPECT_EQ(DorvVoicePresets::symbolName(all[i]), QLatin1String(rows[i].symbol));
        EXPECT_EQ(DorvVoicePresets::fromRawValue(QLatin1String(rows[i].raw)), all[i]);
        // Every built-in voice comes back unchanged through a custom voice made from it.
        EXPECT_EQ(DorvVoiceCustomVoice::make(QString(), DorvVoicePresets::parameters(all[i])).parameters(),
                  DorvVoicePresets::parameters(all[i]));
    }
    // Lookup neither ignores case nor trims, so "Normal" and "robot " with its trailing space find
    // nothing.
    EXPECT_FALSE(DorvVoicePresets::fromRawValue(QStringLiteral("Normal")));
    EXPECT_FALSE(DorvVoicePresets::fromRawValue(QStringLiteral("robot ")));
    EXPECT_EQ(DorvVoicePresets::fromRawValue(QStringLiteral("robot")), DorvVoicePreset::robot);
    EXPECT_EQ(DorvVoicePresets::parameters(DorvVoicePreset::normal), DorvVoiceParameters{});
}

TEST(DorvVoicePreset, EffectSettingsOfTheLayeredVoices)
{
    // The table test only compares a preset's parameters with themselves after a round trip and
    // would not notice a changed number, so some are pinned here.
    const DorvVoiceParameters radio = DorvVoicePresets::parameters(DorvVoicePreset::radio);
    EXPECT_EQ(radio.distortionPreset, 20);
    EXPECT_EQ(radio.distortionMix, 22.0f);
    EXPECT_EQ(radio.highPassHz, 280.0f);
    EXPECT_EQ(radio.lowPassHz, 3200.0f);
    const DorvVoiceParameters demon = DorvVoicePresets::parameters(DorvVoicePreset::demon);
    EXPECT_EQ(demon.pitchCents, -900.0f);
    EXPECT_EQ(demon.distortionPreset, 6);
    EXPECT_EQ(demon.reverbPreset, 2);
    EXPECT_EQ(demon.reverbMix, 30.0f);
    const DorvVoiceParameters cave = DorvVoicePresets::parameters(DorvVoicePreset::cave);
    EXPECT_DOUBLE_EQ(cave.delayTime, 0.16);
    EXPECT_EQ(cave.delayFeedback, 38.0f);
    EXPECT_EQ(cave.delayMix, 28.0f);
    EXPECT_EQ(cave.reverbPreset, 4);
}

TEST(DorvVoiceCustomVoice, MadeFromParametersKeepsDefaultsWhereTheyAreOff)
{
    const DorvVoiceCustomVoice cave =
        DorvVoiceCustomVoice::make(QStringLiteral("Cave"), DorvVoicePresets::parameters(DorvVoicePreset::cave));
    EXPECT_EQ(cave.pitchCents, 0);
    EXPECT_FALSE(cave.distortionPresetRaw);
    // The cave preset uses no distortion, so the voice keeps its own starting mix of 30, ready for
    // when a distortion is chosen.
    EXPECT_EQ(cave.distortionMix, 30);
    EXPECT_DOUBLE_EQ(cave.delayTime, 0.16);
    EXPECT_EQ(cave.reverbPresetRaw, 4);
    // Taken from the preset: a voice without reverb would hold 30, as the normal voice below does.
    EXPECT_EQ(cave.reverbMix, 35);
    // Pitch 0 and a missing distortion add no words. The delay mix above 0 gives "echo" and the
    // reverb preset gives "reverb".
    EXPECT_EQ(cave.tagline(), QStringLiteral("echo \u00b7 reverb"));

    const DorvVoiceCustomVoice normal = DorvVoiceCustomVoice::make(QString(), DorvVoiceParameters{});
    EXPECT_EQ(normal.distortionMix, 30);
    // Delay time and feedback also keep their starting values; it is the mix of 0 that keeps the
    // echo off.
    EXPECT_EQ(normal.delayTime, 0.15);
    EXPECT_EQ(normal.delayFeedback, 35);
    EXPECT_EQ(normal.delayMix, 0);
    EXPECT_EQ(normal.reverbMix, 30);
    EXPECT_EQ(normal.tagline(), QStringLiteral("No effects"));
    // The stored mixes of 30 do not leak out: while no effect preset is chosen, parameters()
    // returns plain defaults.
    EXPECT_EQ(normal.parameters(), DorvVoiceParameters{});
    EXPECT_NE(normal.id, cave.id);

    // A preset given with mix 0 stays silent in the voice instead of turning audible at 30.
    DorvVoiceParameters silentPresets;
    silentPresets.distortionPreset = 9;
    silentPresets.reverbPreset = 3;
    const DorvVoiceCustomVoice kept = DorvVoiceCustomVoice::make(QString(), silentPresets);
    EXPECT_EQ(kept.distortionMix, 0);
    EXPECT_EQ(kept.reverbMix, 0);
    // Presets 9 and 3 must survive as well, even though their mix of 0 makes them inaudible.
    EXPECT_EQ(kept.parameters(), silentPresets);
}

TEST(DorvVoiceCustomVoice, Taglines)
{
    struct Case {
        double pitch;
        std::optional<int> distortion;
        std::optional<double> lowPass;
        double delayMix;
        std::optional<int> reverb;
        const char *expected;
    };
    // Pitch is cut towards zero and not rounded, so -250.6 shows as -250. A pitch of 0.4 is not
    // zero and therefore still appears, as "+0", while exactly 0 and NaN show no pitch at all.
    // Either way the parts keep a fixed order: pitch, distortion, EQ, echo, reverb.
    const Case cases[] = {
        {-250.6, {}, {}, 0, {}, "-250 \u00a2"},
        {0.4, {}, {}, 0, {}, "+0 \u00a2"},
        {650, 21, {}, 0, {}, "+650 \u00a2 \u00b7 distortion"},
        {0, {}, 450.0, 0, {}, "EQ"},
        {400, 3, 450.0, 10, 1, "+400 \u00a2 \u00b7 distortion \u00b7 EQ \u00b7 echo \u00b7 reverb"},
        {std::numeric_limits<double>::quiet_NaN(), {}, {}, 0, {}, "No effects"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        DorvVoiceCustomVoice voice;
        voice.pitchCents = c.pitch;
        voice.distortionPresetRaw = c.distortion;
        // Stays 0 in every case, yet "distortion" is still expected: the word depends on the
        // chosen preset and not on its mix. Echo has no preset, so there the mix decides.
        voice.distortionMix = 0;
        voice.lowPassHz = c.lowPass;
        voice.delayMix = c.delayMix;
        voice.reverbPresetRaw = c.reverb;
        EXPECT_EQ(voice.tagline(), QString::fromUtf8(c.expected));
    }
}

TEST(DorvVoiceCustomVoice, JsonFormRoundTripsAndNeedsEveryRequiredKey)
{
    DorvVoiceCustomVoice voice;
    voice.id = QUuid(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"));
    voice.name = QStringLiteral("Squeaky Villain");
    voice.pitchCents = 725;
    voice.highPassHz = 300;
    voice.reverbPresetRaw = 8;
    const QJsonObject object = voice.toJson();
    // The id was given in lower case with braces and is written in upper case without them.
    EXPECT_EQ(object.value(QStringLiteral("id")).toString(), QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
    EXPECT_FALSE(object.contains(QStringLiteral("lowPassHz")));
    EXPECT_FALSE(object.contains(QStringLiteral("distortionPresetRaw")));
    // Eight required keys plus the two optional ones set above, highPassHz and reverbPresetRaw.
    // Unset optionals are left out.
    EXPECT_EQ(object.keys().size(), 10);
    EXPECT_EQ(DorvVoiceCustomVoice::fromJson(object), voice);
    // The tile id uses the same spelling as the JSON id.
    EXPECT_EQ(DorvVoiceTileItem::custom(voice).id(), QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));

    for (const char *key :
         {"id", "name", "pitchCents", "distortionMix", "delayTime", "delayFeedback", "delayMix", "reverbMix"}) {
        SCOPED_TRACE(key);
        QJsonObject missing = object;
        // Each round starts from the complete object, so exactly one required key is absent.
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(DorvVoiceCustomVoice::fromJson(missing));
    }
    QJsonObject wrongType = object;
    // An optional key may be absent, but once present it must have the right type; the text "8" is
    // not read as 8.
    wrongType.insert(QStringLiteral("reverbPresetRaw"), QStringLiteral("8"));
    EXPECT_FALSE(DorvVoiceCustomVoice::fromJson(wrongType));
    QJsonObject badId = object;
    badId.insert(QStringLiteral("id"), QStringLiteral("not-a-uuid"));
    EXPECT_FALSE(DorvVoiceCustomVoice::fromJson(badId));
}

TEST(DorvVoiceSelection, EqualityByKindAndPayload)
{
    const QUuid a = QUuid::createUuid();
    EXPECT_EQ(DorvVoiceSelection::builtIn(DorvVoicePreset::cave), DorvVoiceSelection::builtIn(DorvVoicePreset::cave));
    EXPECT_NE(DorvVoiceSelection::builtIn(DorvVoicePreset::cave), DorvVoiceSelection::builtIn(DorvVoicePreset::robot));
    EXPECT_EQ(DorvVoiceSelection::custom(a), DorvVoiceSelection::custom(a));
    // A fresh random id stands for another custom voice, so the kind alone is not enough for
    // equality.
    EXPECT_NE(DorvVoiceSelection::custom(a), DorvVoiceSelection::custom(QUuid::createUuid()));
    // A selection that was never set means the normal voice.
    EXPECT_TRUE(DorvVoiceSelection{}.isNormal());
    // Built-in tiles use the raw value as their id, where custom tiles use the UUID text.
    EXPECT_EQ(DorvVoiceTileItem::builtIn(DorvVoicePreset::cave).id(), QStringLiteral("cave"));
}

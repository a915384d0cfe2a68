/*
 * Covers the JSON form of DorvNoiseSettings, its enum helpers, and the way AudioDeviceInfo
 * recognises virtual devices. A default record is encoded first and then serves as the valid
 * starting point, from which single changes show what decoding accepts and what it refuses with a
 * DecodingError. The device checks stand apart and work on literal values alone.
 */
#include "Core/Models/AudioDeviceInfo.h"
#include "Core/Models/DorvNoiseSettings.h"
#include "Core/Models/JsonCoding.h"

#include <gtest/gtest.h>

using EngineType = DorvNoiseSettings::EngineType;

TEST(DorvNoiseSettings, FreshRecordWritesTheTenRequiredKeysAndReadsBack)
{
    const QJsonObject json = DorvNoiseSettings().toJson();
    EXPECT_EQ(json.size(), 10);
    // An unset inputDeviceUID is left out instead of being written as null, so it adds nothing to
    // the count of ten.
    EXPECT_FALSE(json.contains(QStringLiteral("inputDeviceUID")));
    EXPECT_EQ(json.value(QStringLiteral("selectedEngine")).toString(), QStringLiteral("SpeechBrain Separation"));
    EXPECT_EQ(json.value(QStringLiteral("testChunkSize")).toString(), QStringLiteral("2s"));
    // Written shortest, as the float's own decimal form.
    EXPECT_EQ(Json::serialize(QJsonObject{{QStringLiteral("s"), json.value(QStringLiteral("suppressionStrength"))}}),
              QByteArray(R"({"s":0.8})"));
    const DorvNoiseSettings back = DorvNoiseSettings::fromJson(json);
    EXPECT_EQ(back.selectedEngine, EngineType::speechBrain);
    // 0.8 has no exact binary form and comes back through a JSON double, so it is compared with a
    // tolerance, while 1.0 is exact and can be compared directly.
    EXPECT_FLOAT_EQ(back.suppressionStrength, 0.8f);
    EXPECT_EQ(back.outputVolume, 1.0f);
    EXPECT_TRUE(back.useDoublePassFilter);
    EXPECT_FALSE(back.inputDeviceUID.has_value());
}

TEST(DorvNoiseSettings, DecodingRules)
{
    const QJsonObject fresh = DorvNoiseSettings().toJson();
    struct Case {
        const char *name;
        // Edits a valid record in place, so each case differs from a decodable one by a single key
        // and the outcome can be pinned on that key.
        std::function<void(QJsonObject &)> change;
        bool decodes;
    };
    const Case cases[] = {
        {"missing required key", [](QJsonObject &o) { o.remove(QStringLiteral("useDoublePassFilter")); }, false},
        {"null device", [](QJsonObject &o) { o.insert(QStringLiteral("inputDeviceUID"), QJsonValue::Null); }, true},
        {"engine in lower case", [](QJsonObject &o) { o.insert(QStringLiteral("selectedEngine"), QStringLiteral("rnnoise (ml)")); }, false},
        {"engine without suffix", [](QJsonObject &o) { o.insert(QStringLiteral("selectedEngine"), QStringLiteral("RNNoise")); }, false},
        {"number for a Boolean", [](QJsonObject &o) { o.insert(QStringLiteral("isEnabled"), 1); }, false},
        {"extra keys", [](QJsonObject &o) { o.insert(QStringLiteral("future"), 3); }, true},
        {"bad profile id", [](QJsonObject &o) { o.insert(QStringLiteral("voiceProfileID"), QStringLiteral("x")); }, false},
    };
    for (const Case &c : cases) {
        // Works on a copy. Otherwise the key removed by the first case would make the later ones
        // fail too, including those expected to decode.
        QJsonObject json = fresh;
        c.change(json);
        bool decoded = true;
        // Turning the exception into a flag lets one loop check both outcomes. Only DecodingError
        // counts as a refusal; another exception type would escape and fail the test.
        try {
            DorvNoiseSettings::fromJson(json);
        } catch (const DecodingError &) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.name;
    }
}

TEST(DorvNoiseSettings, RawValuesAndChunkSeconds)
{
    // The lookup matches the whole text with its case, and an unknown text gives an empty
    // optional.
    EXPECT_EQ(fromRawValue<EngineType>(QStringLiteral("Apple Voice Processing")), EngineType::appleVoiceProcessing);
    EXPECT_FALSE(fromRawValue<EngineType>(QStringLiteral("apple voice processing")).has_value());
    EXPECT_EQ(DorvNoiseSettings::chunkSeconds(DorvNoiseSettings::TestChunkSize::halfSecond), 0.5);
    EXPECT_EQ(DorvNoiseSettings::chunkSeconds(DorvNoiseSettings::TestChunkSize::fiveSeconds), 5);
    // A full file has no fixed length, so the result is empty rather than a number such as 0 that
    // a caller could mistake for a duration.
    EXPECT_FALSE(DorvNoiseSettings::chunkSeconds(DorvNoiseSettings::TestChunkSize::fullFile).has_value());
}

TEST(AudioDeviceInfo, VirtualDevicesByKeywordInNameOrUid)
{
    // The first row matches by name alone and in capitals, the second and third by UID alone. The
    // last row is the counterexample with no keyword in either.
    const std::pair<AudioDeviceInfo, bool> cases[] = {
        {{1, QStringLiteral("uid1"), QStringLiteral("My LOOPBACK Device"), false, true}, true},
        {{2, QStringLiteral("BlackHole2ch_UID"), QStringLiteral("Aggregate"), false, true}, true},
        {{3, QStringLiteral("dorv_virtual_sink"), QStringLiteral("Output"), false, true}, true},
        {{4, QStringLiteral("Soundflower"), QStringLiteral("Soundflower (2ch)"), false, true}, true},
        {{5, QStringLiteral("BuiltInMicrophoneDevice"), QStringLiteral("MacBook Pro Microphone"), true, false}, false},
    };
    for (const auto &[device, isVirtual] : cases)
        EXPECT_EQ(device.isVirtualDevice(), isVirtual) << device.name.toStdString();
    const AudioDeviceInfo input{7, QStringLiteral("u"), QStringLiteral("n"), true, false};
    const AudioDeviceInfo output{7, QStringLiteral("u"), QStringLiteral("n"), false, true};
    EXPECT_EQ(input.id, output.id);
    // Both share id 7, UID and name and differ only in the two flags, so equality has to look
    // beyond the id.
    EXPECT_NE(input, output);
}

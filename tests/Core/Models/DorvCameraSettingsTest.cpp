/*
 * Checks the JSON form of the camera settings in both directions. One default record serves as the
 * expected encoding and as the valid starting point from which the decoding tests remove or
 * replace a single key. Decoding is all or nothing: one missing or malformed required key throws
 * DecodingError for the whole record.
 */
#include "Core/Models/DorvCameraSettings.h"
#include "Core/Models/JsonCoding.h"

#include <gtest/gtest.h>

namespace {

// Holds the 11 required keys and neither of the two optional ones. A new required field has to be
// added here too, since the test for missing keys takes its list from this record.
const QByteArray defaultJson = R"({
    "isEnabled": false, "selectedMode": "Avatar", "virtualCameraEnabled": false,
    "frameRate": 30, "resolutionWidth": 1280, "resolutionHeight": 720,
    "avatarStyle": "Robot", "mirrorAvatar": true, "backgroundColorHex": "#1A1A2E",
    "faceEnhancementEnabled": true, "enhancementStrength": 0.8
})";

TEST(DorvCameraSettings, DefaultEncodesEveryFieldAndLeavesOutEmptyOptionals)
{
    // Whole objects are compared, so an optional field written as null would fail as well.
    EXPECT_EQ(DorvCameraSettings().toJson(), Json::parseObject(defaultJson));
}

TEST(DorvCameraSettings, RoundTripsEveryField)
{
    // Each field gets a value other than its default. One that was forgotten in encoding or
    // decoding would come back as the default and break the comparison.
    DorvCameraSettings s;
    s.isEnabled = true;
    s.selectedMode = DorvCameraMode::faceSwap;
    s.virtualCameraEnabled = true;
    s.selectedCameraDeviceUID = "cam-0";
    s.frameRate = 60;
    s.resolutionWidth = 1920;
    s.resolutionHeight = 1080;
    s.avatarStyle = AvatarStyle::geometric;
    s.mirrorAvatar = false;
    s.backgroundColorHex = "#000000";
    s.faceSwapSourceImagePath = "/tmp/face.png";
    s.faceEnhancementEnabled = false;
    s.enhancementStrength = 0.35;

    const QJsonObject json = s.toJson();
    EXPECT_EQ(json.value("selectedMode").toString(), "Face Swap");
    EXPECT_EQ(json.value("avatarStyle").toString(), "Geometric");
    EXPECT_EQ(DorvCameraSettings::fromJson(json), s);
}

TEST(DorvCameraSettings, AbsentOrNullOptionalsDecodeAsNone)
{
    QJsonObject json = Json::parseObject(defaultJson);
    EXPECT_EQ(DorvCameraSettings::fromJson(json), DorvCameraSettings());
    // For the optional fields null means the same as a missing key; for a required key null is an
    // error, as a case below shows.
    json.insert("selectedCameraDeviceUID", QJsonValue::Null);
    json.insert("faceSwapSourceImagePath", QJsonValue::Null);
    EXPECT_EQ(DorvCameraSettings::fromJson(json), DorvCameraSettings());
}

TEST(DorvCameraSettings, EveryRequiredKeyMustBePresent)
{
    const QJsonObject full = Json::parseObject(defaultJson);
    for (const QString &key : full.keys()) {
        // Starts from a fresh copy each time, so exactly one key is missing.
        QJsonObject json = full;
        json.remove(key);
        EXPECT_THROW(DorvCameraSettings::fromJson(json), DecodingError) << key.toStdString();
    }
}

struct BadValueCase {
    const char *name;
    const char *key;
    QJsonValue value;
};

void PrintTo(const BadValueCase &c, std::ostream *os)
{
    *os << c.name;
}

class DorvCameraSettingsBadValueTest : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(DorvCameraSettingsBadValueTest, FailsTheWholeRecord)
{
    QJsonObject json = Json::parseObject(defaultJson);
    // Replaces the value, or adds the key if it is an optional one. The rest of the record stays
    // valid, so only this value can cause the error.
    json.insert(GetParam().key, GetParam().value);
    EXPECT_THROW(DorvCameraSettings::fromJson(json), DecodingError);
}

// Texts must match exactly, including case and blank, and nothing is converted: "30" is not a
// number, 1 is not a boolean, and 1280.5 is not cut to 1280.
INSTANTIATE_TEST_SUITE_P(Cases, DorvCameraSettingsBadValueTest,
                         ::testing::Values(BadValueCase{"ModeWithoutBlank", "selectedMode", "FaceSwap"},
                                           BadValueCase{"ModeInLowerCase", "selectedMode", "avatar"},
                                           BadValueCase{"UnknownStyle", "avatarStyle", "Pixel"},
                                           BadValueCase{"FrameRateAsText", "frameRate", "30"},
                                           BadValueCase{"FractionalWidth", "resolutionWidth", 1280.5},
                                           BadValueCase{"BooleanAsNumber", "isEnabled", 1},
                                           BadValueCase{"StrengthAsText", "enhancementStrength", "0.8"},
                                           BadValueCase{"DeviceAsNumber", "selectedCameraDeviceUID", 3},
                                           BadValueCase{"NullRequiredKey", "mirrorAvatar", QJsonValue::Null}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DorvCameraSettings, FaceSwapTextWithBlankDecodes)
{
    QJsonObject json = Json::parseObject(defaultJson);
    json.insert("selectedMode", "Face Swap");
    EXPECT_EQ(DorvCameraSettings::fromJson(json).selectedMode, DorvCameraMode::faceSwap);
}

} // namespace

/*
 * Checks that DorvScreenSettings is written in full and read back strictly. One hand-written JSON
 * text holds the default record; the tests compare the encoder with it, then take keys out or swap
 * values in copies of it to show that a flaw at either nesting level makes fromJson throw
 * DecodingError. Nothing falls back to a default here.
 */
#include "Core/Models/DorvScreenSettings.h"
#include "Core/Models/JsonCoding.h"

#include <gtest/gtest.h>

namespace {

// Written by hand rather than produced by toJson, so a changed default, key or text in the class
// shows up as a mismatch. The order of keys is free, since QJsonObject compares by key and value.
const QByteArray defaultScreenJson = R"({
    "isEnabled": true, "intervalMinutes": 20, "breakDurationSeconds": 20,
    "smartPause": {
        "pauseDuringMeetings": true, "pauseDuringVideo": false, "pauseDuringDeepFocusApps": true,
        "deepFocusAppBundleIds": [], "pauseDuringGaming": false, "pauseDuringScreenRecording": true
    },
    "awayDetection": "Automatic", "cooldownMinutes": 2,
    "customTitle": "Give your eyes a break",
    "customMessage": "Set your eyes on something distant until the countdown is over",
    "allowSkip": true, "playSoundOnBreak": true, "showNotificationBeforeBreak": true,
    "notificationAdvanceSeconds": 10
})";

TEST(DorvScreenSettings, DefaultEncodesEveryFieldWithItsExactTexts)
{
    EXPECT_EQ(DorvScreenSettings().toJson(), Json::parseObject(defaultScreenJson));
    // Holds both directions together: a mistake shared by toJson and fromJson would pass here but
    // not the comparison with the fixed text above.
    EXPECT_EQ(DorvScreenSettings::fromJson(DorvScreenSettings().toJson()), DorvScreenSettings());
}

TEST(DorvScreenSettings, RoundTripsChangedValues)
{
    DorvScreenSettings s;
    // Each value set below differs from its default, so a field that the encoder or decoder forgot
    // could not pass by accident.
    s.isEnabled = false;
    s.intervalMinutes = 45;
    s.breakDurationSeconds = 30;
    s.smartPause.pauseDuringVideo = true;
    s.smartPause.deepFocusAppBundleIds = {"com.example.editor", "com.example.ide"};
    s.awayDetection = AwayDetectionMode::disabled;
    s.cooldownMinutes = 5;
    s.customTitle = "Pause";
    s.customMessage = "Look away.";
    s.allowSkip = false;
    s.notificationAdvanceSeconds = 30;

    // Goes through serialized bytes instead of handing the object straight over, so the values
    // must also survive being printed and parsed.
    const QJsonObject json = Json::parseObject(Json::serialize(s.toJson()));
    EXPECT_EQ(json.value("awayDetection").toString(), "Disabled");
    EXPECT_EQ(DorvScreenSettings::fromJson(json), s);
}

TEST(DorvScreenSettings, EveryKeyIsRequiredAtBothLevels)
{
    const QJsonObject full = Json::parseObject(defaultScreenJson);
    // The keys come from the record itself, so a key added to the default text is covered without
    // touching this loop.
    for (const QString &key : full.keys()) {
        QJsonObject json = full;
        json.remove(key);
        EXPECT_THROW(DorvScreenSettings::fromJson(json), DecodingError) << key.toStdString();
    }
    const QJsonObject smartPause = full.value("smartPause").toObject();
    for (const QString &key : smartPause.keys()) {
        QJsonObject nested = smartPause;
        nested.remove(key);
        QJsonObject json = full;
        // value() returned a copy of the nested object, so the reduced version must be put back
        // into the outer record to have an effect.
        json.insert("smartPause", nested);
        EXPECT_THROW(DorvScreenSettings::fromJson(json), DecodingError) << "smartPause." << key.toStdString();
    }
}

TEST(DorvScreenSettings, WrongValuesFailTheWholeRecord)
{
    const QJsonObject full = Json::parseObject(defaultScreenJson);
    // The rows fail for different reasons: wrong letter case, an unknown mode, a fraction where a
    // whole number is needed, text for a number, null for a required key, and a wrong type for an
    // object or a string.
    const std::pair<const char *, QJsonValue> bad[] = {
        {"awayDetection", "automatic"},
        {"awayDetection", "Paused"},
        {"intervalMinutes", 20.5},
        {"intervalMinutes", "20"},
        {"cooldownMinutes", QJsonValue::Null},
        {"smartPause", true},
        {"customTitle", 1},
    };
    for (const auto &[key, value] : bad) {
        QJsonObject json = full;
        json.insert(key, value);
        EXPECT_THROW(DorvScreenSettings::fromJson(json), DecodingError) << key;
    }

    QJsonObject json = full;
    QJsonObject smartPause = full.value("smartPause").toObject();
    // One number among the strings is enough; the entry is not skipped to save the rest of the
    // list.
    smartPause.insert("deepFocusAppBundleIds", QJsonArray{"com.example.app", 3});
    json.insert("smartPause", smartPause);
    EXPECT_THROW(DorvScreenSettings::fromJson(json), DecodingError);
}

TEST(DorvScreenSettings, AwayDetectionDecodesOnlyItsExactText)
{
    QJsonObject json = Json::parseObject(defaultScreenJson);
    for (const AwayDetectionMode mode : allCases<AwayDetectionMode>()) {
        // insert replaces the value left by the previous round, so one object serves for every
        // mode.
        json.insert("awayDetection", rawValue(mode));
        EXPECT_EQ(DorvScreenSettings::fromJson(json).awayDetection, mode);
    }
}

} // namespace

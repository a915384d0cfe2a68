/*
 * Converts the noise-suppression settings to and from JSON and gives the texts and durations that
 * go with their two enums. toJson() stores an enum as its rawValue() text, so those strings are
 * part of the stored format as well as readable labels. Reading is strict: apart from the two
 * device UIDs and the voice profile, a key has to be present, and the struct's defaults do not
 * fill a gap. A failed read or write leaves by exception, so no half-filled result reaches the
 * caller.
 */
#include "Core/Models/DorvNoiseSettings.h"

#include "Core/Models/JsonCoding.h"

// These texts are what toJson() writes under "selectedEngine". Rewording one changes the stored
// format, and settings saved earlier would still hold the old text.
QString rawValue(DorvNoiseSettings::EngineType type)
{
    switch (type) {
    case DorvNoiseSettings::EngineType::voiceIsolation:
        return QStringLiteral("Voice Isolation");
    case DorvNoiseSettings::EngineType::speechBrain:
        return QStringLiteral("SpeechBrain Separation");
    case DorvNoiseSettings::EngineType::appleVoiceProcessing:
        return QStringLiteral("Apple Voice Processing");
    case DorvNoiseSettings::EngineType::rnnoise:
        return QStringLiteral("RNNoise (ML)");
    }
    // Reached only if the value is none of the enumerators; with no default case above, a compiler
    // can warn when a new engine is left out.
    return {};
}

// Kept apart from rawValue(): speechBrain gives "speechBrain" here but "SpeechBrain Separation"
// there, so the two must not be swapped when saving.
QString caseName(DorvNoiseSettings::EngineType type)
{
    switch (type) {
    case DorvNoiseSettings::EngineType::voiceIsolation:
        return QStringLiteral("voiceIsolation");
    case DorvNoiseSettings::EngineType::speechBrain:
        return QStringLiteral("speechBrain");
    case DorvNoiseSettings::EngineType::appleVoiceProcessing:
        return QStringLiteral("appleVoiceProcessing");
    case DorvNoiseSettings::EngineType::rnnoise:
        return QStringLiteral("rnnoise");
    }
    return {};
}

QString rawValue(DorvNoiseSettings::TestChunkSize size)
{
    switch (size) {
    case DorvNoiseSettings::TestChunkSize::halfSecond:
        return QStringLiteral("0.5s");
    case DorvNoiseSettings::TestChunkSize::oneSecond:
        return QStringLiteral("1s");
    case DorvNoiseSettings::TestChunkSize::twoSeconds:
        return QStringLiteral("2s");
    case DorvNoiseSettings::TestChunkSize::fiveSeconds:
        return QStringLiteral("5s");
    case DorvNoiseSettings::TestChunkSize::fullFile:
        return QStringLiteral("Full File");
    }
    return {};
}

// Must agree with the labels in rawValue(TestChunkSize): halfSecond is "0.5s" there and 0.5 here.
std::optional<double> DorvNoiseSettings::chunkSeconds(TestChunkSize size)
{
    switch (size) {
    case TestChunkSize::halfSecond:
        return 0.5;
    case TestChunkSize::oneSecond:
        return 1;
    case TestChunkSize::twoSeconds:
        return 2;
    case TestChunkSize::fiveSeconds:
        return 5;
    // An empty result means the file is not cut into chunks, which a caller has to handle before
    // doing arithmetic with the length.
    case TestChunkSize::fullFile:
        return std::nullopt;
    }
    return std::nullopt;
}

DorvNoiseSettings DorvNoiseSettings::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvNoiseSettings s;
    s.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    s.selectedEngine = r.enumeration<EngineType>(QStringLiteral("selectedEngine"));
    s.autoEnableDuringMeetings = r.boolean(QStringLiteral("autoEnableDuringMeetings"));
    s.autoEnableDuringMicrophoneUse = r.boolean(QStringLiteral("autoEnableDuringMicrophoneUse"));
    s.autoSwitchToVoiceIsolationDuringMeetings = r.boolean(QStringLiteral("autoSwitchToVoiceIsolationDuringMeetings"));
    // The UIDs and the profile may be absent, and then stay empty instead of failing the read.
    s.inputDeviceUID = r.optionalString(QStringLiteral("inputDeviceUID"));
    s.outputDeviceUID = r.optionalString(QStringLiteral("outputDeviceUID"));
    // JSON numbers are doubles while these members are floats, so the value is narrowed here and
    // may lose digits.
    s.suppressionStrength = float(r.number(QStringLiteral("suppressionStrength")));
    s.outputVolume = float(r.number(QStringLiteral("outputVolume")));
    s.showLevelMeters = r.boolean(QStringLiteral("showLevelMeters"));
    s.voiceProfileID = r.optionalUuid(QStringLiteral("voiceProfileID"));
    s.testChunkSize = r.enumeration<TestChunkSize>(QStringLiteral("testChunkSize"));
    s.useDoublePassFilter = r.boolean(QStringLiteral("useDoublePassFilter"));
    return s;
}

QJsonObject DorvNoiseSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("isEnabled"), isEnabled);
    o.insert(QStringLiteral("selectedEngine"), rawValue(selectedEngine));
    o.insert(QStringLiteral("autoEnableDuringMeetings"), autoEnableDuringMeetings);
    o.insert(QStringLiteral("autoEnableDuringMicrophoneUse"), autoEnableDuringMicrophoneUse);
    o.insert(QStringLiteral("autoSwitchToVoiceIsolationDuringMeetings"), autoSwitchToVoiceIsolationDuringMeetings);
    // An unset optional leaves its key out altogether, which fromJson() reads back as empty.
    if (inputDeviceUID)
        o.insert(QStringLiteral("inputDeviceUID"), *inputDeviceUID);
    if (outputDeviceUID)
        o.insert(QStringLiteral("outputDeviceUID"), *outputDeviceUID);
    // A strength or volume that is not finite throws here, and the partly built object is dropped.
    Json::putNumber(o, QStringLiteral("suppressionStrength"), Json::encodeFloat(suppressionStrength));
    Json::putNumber(o, QStringLiteral("outputVolume"), Json::encodeFloat(outputVolume));
    o.insert(QStringLiteral("showLevelMeters"), showLevelMeters);
    if (voiceProfileID)
        o.insert(QStringLiteral("voiceProfileID"), Json::encodeUuid(*voiceProfileID));
    o.insert(QStringLiteral("testChunkSize"), rawValue(testChunkSize));
    o.insert(QStringLiteral("useDoublePassFilter"), useDoublePassFilter);
    return o;
}

#pragma once

#include "Core/Models/RawEnum.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

// The noise-suppression settings, stored under "DorvNoiseSettings".
struct DorvNoiseSettings {
    enum class EngineType { voiceIsolation, speechBrain, appleVoiceProcessing, rnnoise };
    enum class TestChunkSize { halfSecond, oneSecond, twoSeconds, fiveSeconds, fullFile };

    bool isEnabled = false;
    EngineType selectedEngine = EngineType::speechBrain;
    bool autoEnableDuringMeetings = true;
    bool autoEnableDuringMicrophoneUse = false;
    bool autoSwitchToVoiceIsolationDuringMeetings = false;
    std::optional<QString> inputDeviceUID;
    std::optional<QString> outputDeviceUID;
    float suppressionStrength = 0.8f;
    float outputVolume = 1.0f;
    bool showLevelMeters = true;
    std::optional<QUuid> voiceProfileID;
    TestChunkSize testChunkSize = TestChunkSize::twoSeconds;
    bool useDoublePassFilter = true;

    // Seconds per chunk; none for fullFile.
    static std::optional<double> chunkSeconds(TestChunkSize size);

    // Throws DecodingError when a required key is missing or any value has the wrong type.
    static DorvNoiseSettings fromJson(const QJsonObject &object);
    // Throws EncodingError for a strength or volume that is not a finite number.
    QJsonObject toJson() const;
};

QString rawValue(DorvNoiseSettings::EngineType type);
QString rawValue(DorvNoiseSettings::TestChunkSize size);
template <> inline const QList<DorvNoiseSettings::EngineType> &allCases<DorvNoiseSettings::EngineType>()
{
    using E = DorvNoiseSettings::EngineType;
    static const QList<E> cases{E::voiceIsolation, E::speechBrain, E::appleVoiceProcessing, E::rnnoise};
    return cases;
}
template <> inline const QList<DorvNoiseSettings::TestChunkSize> &allCases<DorvNoiseSettings::TestChunkSize>()
{
    using C = DorvNoiseSettings::TestChunkSize;
    static const QList<C> cases{C::halfSecond, C::oneSecond, C::twoSeconds, C::fiveSeconds, C::fullFile};
    return cases;
}
// The case name, for log lines that print an engine type as a value.
QString caseName(DorvNoiseSettings::EngineType type);

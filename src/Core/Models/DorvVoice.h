#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

// The complete input of the voice effect chain. Distortion and reverb presets are raw values
// of the editor's lists; an absent preset or filter is off.
struct DorvVoiceParameters {
    float pitchCents = 0;
    std::optional<int> distortionPreset;
    float distortionMix = 0;
    std::optional<float> highPassHz;
    std::optional<float> lowPassHz;
    double delayTime = 0;
    float delayFeedback = 0;
    float delayMix = 0;
    std::optional<int> reverbPreset;
    float reverbMix = 0;

    bool operator==(const DorvVoiceParameters &) const = default;
};

// The twelve built-in voices, in the order new tiles are placed.
enum class DorvVoicePreset {
    normal,
    child,
    chipmunk,
    cartoon,
    helium,
    villain,
    demon,
    robot,
    alien,
    radio,
    underwater,
    cave
};

namespace DorvVoicePresets {
const std::vector<DorvVoicePreset> &allCases();
QString rawValue(DorvVoicePreset preset);
// None for any text but a case name as written.
std::optional<DorvVoicePreset> fromRawValue(const QString &raw);
QString displayName(DorvVoicePreset preset);
QString tagline(DorvVoicePreset preset);
QString symbolName(DorvVoicePreset preset);
DorvVoiceParameters parameters(DorvVoicePreset preset);
} // namespace DorvVoicePresets

// A voice the user made in the editor.
struct DorvVoiceCustomVoice {
    QUuid id = QUuid::createUuid();
    QString name;
    double pitchCents = 0;
    std::optional<int> distortionPresetRaw;
    double distortionMix = 30;
    std::optional<double> highPassHz;
    std::optional<double> lowPassHz;
    double delayTime = 0.15;
    double delayFeedback = 35;
    double delayMix = 0;
    std::optional<int> reverbPresetRaw;
    double reverbMix = 30;

    // A new voice (new id) from a set of parameters; a present preset keeps its mix, even 0.
    static DorvVoiceCustomVoice make(const QString &name, const DorvVoiceParameters &parameters);
    DorvVoiceParameters parameters() const;
    QString tagline() const;

    QJsonObject toJson() const;
    // None when a required key is missing or a value has the wrong type.
    static std::optional<DorvVoiceCustomVoice> fromJson(const QJsonObject &object);

    bool operator==(const DorvVoiceCustomVoice &) const = default;
};

// The 36-character upper-case form used in stored ids and tile ids.
QString dorvVoiceUuidText(const QUuid &id);

// The voice in use: a built-in preset or a custom voice by id.
struct DorvVoiceSelection {
    enum class Kind { builtIn, custom };
    Kind kind = Kind::builtIn;
    DorvVoicePreset preset = DorvVoicePreset::normal;
    QUuid customId;

    static DorvVoiceSelection builtIn(DorvVoicePreset preset) { return {Kind::builtIn, preset, {}}; }
    static DorvVoiceSelection custom(const QUuid &id) { return {Kind::custom, DorvVoicePreset::normal, id}; }
    bool isNormal() const { return kind == Kind::builtIn && preset == DorvVoicePreset::normal; }
    bool operator==(const DorvVoiceSelection &other) const
    {
        return kind == other.kind && (kind == Kind::builtIn ? preset == other.preset : customId == other.customId);
    }
};

// One tile of the voice grid.
struct DorvVoiceTileItem {
    enum class Kind { builtIn, custom };
    Kind kind = Kind::builtIn;
    DorvVoicePreset preset = DorvVoicePreset::normal;
    DorvVoiceCustomVoice voice;

    static DorvVoiceTileItem builtIn(DorvVoicePreset preset) { return {Kind::builtIn, preset, {}}; }
    static DorvVoiceTileItem custom(const DorvVoiceCustomVoice &voice)
    {
        return {Kind::custom, DorvVoicePreset::normal, voice};
    }
    QString id() const;
    bool operator==(const DorvVoiceTileItem &other) const
    {
        return kind == other.kind && (kind == Kind::builtIn ? preset == other.preset : voice == other.voice);
    }
};

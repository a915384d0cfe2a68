/*
 * Defines the built-in voice presets and turns voices into effect parameters, descriptions and
 * JSON. One table holds each preset's texts, while parameters() holds its effect values in a
 * separate switch, so a new preset needs both. A custom voice starts from a parameter set through
 * make(), is stored with toJson() and fromJson(), and goes back to a parameter set through its own
 * parameters(). Loading reports bad data with an empty result instead of an exception.
 */
#include "Core/Models/DorvVoice.h"

#include <QJsonValue>
#include <QStringList>
#include <array>
#include <cmath>
#include <limits>

namespace {

struct PresetRow {
    DorvVoicePreset preset;
    const char *raw;
    const char *displayName;
    const char *tagline;
    const char *symbol;
};

// Row order must follow the enum's numeric values from 0, because row() indexes by them; a
// misplaced row would give a preset another one's texts. The size is fixed at 12: an extra row
// does not compile, but a missing one leaves null pointers at the end.
const std::array<PresetRow, 12> presetRows{{
    {DorvVoicePreset::normal, "normal", "Untouched", "System audio as-is", "waveform"},
    {DorvVoicePreset::child, "child", "Little Kid", "Small human, big opinions", "face.smiling"},
    {DorvVoicePreset::chipmunk, "chipmunk", "Chipmunk", "Full squeak ahead", "hare.fill"},
    {DorvVoicePreset::cartoon, "cartoon", "Cartoon", "Saturday morning energy", "tv.fill"},
    {DorvVoicePreset::helium, "helium", "Helium Balloon", "One breath from the balloon", "balloon.fill"},
    {DorvVoicePreset::villain, "villain", "Movie Villain", "Ominously low", "theatermasks.fill"},
    {DorvVoicePreset::demon, "demon", "Dungeon Demon", "Summoned from the basement", "flame.fill"},
    {DorvVoicePreset::robot, "robot", "Robot", "Beep boop compliance", "cpu"},
    {DorvVoicePreset::alien, "alien", "Alien Broadcast", "Transmission from orbit",
     "antenna.radiowaves.left.and.right"},
    {DorvVoicePreset::radio, "radio", "AM Radio Host", "Live from 1947", "radio.fill"},
    {DorvVoicePreset::underwater, "underwater", "Underwater", "Glub glub", "drop.fill"},
    {DorvVoicePreset::cave, "cave", "Echo Cave", "Echo\u2026 echo\u2026 echo\u2026", "mountain.2.fill"},
}};

// There is no bounds check, so the preset must be a real enumerator; text from outside goes
// through fromRawValue() first.
const PresetRow &row(DorvVoicePreset preset)
{
    return presetRows[size_t(preset)];
}

// The whole number of a value, toward zero; non-finite values count as 0.
int wholeNumber(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double truncated = std::trunc(value);
    // Converting a double outside int's range is undefined behaviour, so both ends are clamped
    // before the cast: 249.9 gives 249, -249.9 gives -249, and 1e12 gives the largest int.
    if (truncated >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (truncated <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(truncated);
}

// An absent or null key is a valid "not set", while any other non-number clears *ok. The flag is
// never set to true here, so the caller starts it at true and can check it once after several
// calls.
std::optional<double> optionalNumber(const QJsonObject &object, const char *key, bool *ok)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble()) {
        *ok = false;
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<int> optionalInteger(const QJsonObject &object, const char *key, bool *ok)
{
    const std::optional<double> number = optionalNumber(object, key, ok);
    if (!number)
        return std::nullopt;
    // Accepts 21.0 but rejects 21.5 and 2e9; the limit of 1e9 keeps the cast below within a 32-bit
    // int.
    if (*number != std::trunc(*number) || std::fabs(*number) > 1e9) {
        *ok = false;
        return std::nullopt;
    }
    return int(*number);
}

} // namespace

const std::vector<DorvVoicePreset> &DorvVoicePresets::allCases()
{
    // Built from the table on the first call and then shared, so the list follows table order and
    // the returned reference stays valid.
    static const std::vector<DorvVoicePreset> cases = [] {
        std::vector<DorvVoicePreset> all;
        for (const PresetRow &r : presetRows)
            all.push_back(r.preset);
        return all;
    }();
    return cases;
}

QString DorvVoicePresets::rawValue(DorvVoicePreset preset)
{
    return QString::fromLatin1(row(preset).raw);
}

std::optional<DorvVoicePreset> DorvVoicePresets::fromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive, against the stored name only: "helium" is found,
    // "Helium" and "Helium Balloon" are not.
    for (const PresetRow &r : presetRows) {
        if (raw == QLatin1String(r.raw))
            return r.preset;
    }
    return std::nullopt;
}

QString DorvVoicePresets::displayName(DorvVoicePreset preset)
{
    return QString::fromUtf8(row(preset).displayName);
}

QString DorvVoicePresets::tagline(DorvVoicePreset preset)
{
    // Decoded as UTF-8 because the cave's tagline contains ellipsis characters, which Latin-1
    // would garble.
    return QString::fromUtf8(row(preset).tagline);
}

QString DorvVoicePresets::symbolName(DorvVoicePreset preset)
{
    return QString::fromLatin1(row(preset).symbol);
}

// Each case sets only what differs from a default DorvVoiceParameters, so normal returns the
// defaults untouched. Pitch is in cents, 1200 to the octave: helium's 1200 doubles the frequency
// and villain's -500 lowers it by five semitones.
DorvVoiceParameters DorvVoicePresets::parameters(DorvVoicePreset preset)
{
    DorvVoiceParameters p;
    switch (preset) {
    case DorvVoicePreset::normal:
        break;
    case DorvVoicePreset::child:
        p.pitchCents = 400;
        break;
    case DorvVoicePreset::chipmunk:
        p.pitchCents = 900;
        break;
    case DorvVoicePreset::cartoon:
        p.pitchCents = 650;
        p.distortionPreset = 21;
        p.distortionMix = 12;
        break;
    case DorvVoicePreset::helium:
        p.pitchCents = 1200;
        break;
    case DorvVoicePreset::villain:
        p.pitchCents = -500;
        p.reverbPreset = 6;
        p.reverbMix = 15;
        break;
    case DorvVoicePreset::demon:
        p.pitchCents = -900;
        p.distortionPreset = 6;
        p.distortionMix = 18;
        p.reverbPreset = 2;
        p.reverbMix = 30;
        break;
    case DorvVoicePreset::robot:
        p.pitchCents = -100;
        p.distortionPreset = 18;
        p.distortionMix = 45;
        break;
    case DorvVoicePreset::alien:
        p.pitchCents = 300;
        p.distortionPreset = 17;
        p.distortionMix = 40;
        break;
    // The two filters together leave a band from 280 to 3200 Hz; pitch is not changed.
    case DorvVoicePreset::radio:
        p.distortionPreset = 20;
        p.distortionMix = 22;
        p.highPassHz = 280;
        p.lowPassHz = 3200;
        break;
    case DorvVoicePreset::underwater:
        p.lowPassHz = 450;
        p.reverbPreset = 1;
        p.reverbMix = 35;
        break;
    case DorvVoicePreset::cave:
        p.delayTime = 0.16;
        p.delayFeedback = 38;
        p.delayMix = 28;
        p.reverbPreset = 4;
        p.reverbMix = 35;
        break;
    }
    return p;
}

// Copies only the effects that are in use, leaving the other fields as a new voice has them. For
// the cave preset it takes the delay of 0.16, 38 and 28 and the reverb 4 at 35.
DorvVoiceCustomVoice DorvVoiceCustomVoice::make(const QString &name, const DorvVoiceParameters &p)
{
    DorvVoiceCustomVoice voice;
    voice.name = name;
    voice.pitchCents = p.pitchCents;
    voice.distortionPresetRaw = p.distortionPreset;
    // A mix above zero is kept even without a preset, though parameters() ignores it until a
    // preset is set.
    if (p.distortionPreset || p.distortionMix > 0)
        voice.distortionMix = p.distortionMix;
    if (p.highPassHz)
        voice.highPassHz = *p.highPassHz;
    if (p.lowPassHz)
        voice.lowPassHz = *p.lowPassHz;
    if (p.delayMix > 0) {
        voice.delayTime = p.delayTime;
        voice.delayFeedback = p.delayFeedback;
        voice.delayMix = p.delayMix;
    }
    voice.reverbPresetRaw = p.reverbPreset;
    if (p.reverbPreset || p.reverbMix > 0)
        voice.reverbMix = p.reverbMix;
    return voice;
}

// The way back from make(): distortion and reverb count only when their preset is set, the delay
// only when its mix is above zero. Otherwise the defaults stay, whatever the voice's other numbers
// say.
DorvVoiceParameters DorvVoiceCustomVoice::parameters() const
{
    DorvVoiceParameters p;
    p.pitchCents = float(pitchCents);
    if (distortionPresetRaw) {
        p.distortionPreset = distortionPresetRaw;
        p.distortionMix = float(distortionMix);
    }
    if (highPassHz)
        p.highPassHz = float(*highPassHz);
    if (lowPassHz)
        p.lowPassHz = float(*lowPassHz);
    if (delayMix > 0) {
        p.delayTime = delayTime;
        p.delayFeedback = float(delayFeedback);
        p.delayMix = float(delayMix);
    }
    if (reverbPresetRaw) {
        p.reverbPreset = reverbPresetRaw;
        p.reverbMix = float(reverbMix);
    }
    return p;
}

QString DorvVoiceCustomVoice::tagline() const
{
    QStringList parts;
    if (pitchCents != 0 && std::isfinite(pitchCents)) {
        const int whole = wholeNumber(pitchCents);
        // A negative number brings its own sign, so only the plus is added. The villain's values
        // read "-500 ¢ · reverb".
        parts << (whole >= 0 ? QStringLiteral("+%1 \u00a2").arg(whole) : QStringLiteral("%1 \u00a2").arg(whole));
    }
    if (distortionPresetRaw)
        parts << QStringLiteral("distortion");
    if (highPassHz || lowPassHz)
        parts << QStringLiteral("EQ");
    if (delayMix > 0)
        parts << QStringLiteral("echo");
    if (reverbPresetRaw)
        parts << QStringLiteral("reverb");
    if (parts.isEmpty())
        return QStringLiteral("No effects");
    return parts.join(QStringLiteral(" \u00b7 "));
}

QJsonObject DorvVoiceCustomVoice::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), dorvVoiceUuidText(id));
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("pitchCents"), pitchCents);
    if (distortionPresetRaw)
        object.insert(QStringLiteral("distortionPresetRaw"), *distortionPresetRaw);
    // The six plain numbers are written even when their effect is off, since fromJson() rejects a
    // voice that lacks one; only unset optionals are left out.
    object.insert(QStringLiteral("distortionMix"), distortionMix);
    if (highPassHz)
        object.insert(QStringLiteral("highPassHz"), *highPassHz);
    if (lowPassHz)
        object.insert(QStringLiteral("lowPassHz"), *lowPassHz);
    object.insert(QStringLiteral("delayTime"), delayTime);
    object.insert(QStringLiteral("delayFeedback"), delayFeedback);
    object.insert(QStringLiteral("delayMix"), delayMix);
    if (reverbPresetRaw)
        object.insert(QStringLiteral("reverbPresetRaw"), *reverbPresetRaw);
    object.insert(QStringLiteral("reverbMix"), reverbMix);
    return object;
}

std::optional<DorvVoiceCustomVoice> DorvVoiceCustomVoice::fromJson(const QJsonObject &object)
{
    static const char *const required[] = {"pitchCents",    "distortionMix", "delayTime",
                                           "delayFeedback", "delayMix",      "reverbMix"};
    for (const char *key : required) {
        if (!object.value(QLatin1String(key)).isDouble())
            return std::nullopt;
    }
    const QJsonValue idValue = object.value(QStringLiteral("id"));
    const QJsonValue nameValue = object.value(QStringLiteral("name"));
    if (!idValue.isString() || !nameValue.isString())
        return std::nullopt;
    const QUuid id = QUuid::fromString(idValue.toString());
    // Text that is not a UUID parses to the null UUID, so this refuses malformed ids as well as an
    // all-zero one.
    if (id.isNull())
        return std::nullopt;
    DorvVoiceCustomVoice voice;
    voice.id = id;
    voice.name = nameValue.toString();
    voice.pitchCents = object.value(QStringLiteral("pitchCents")).toDouble();
    voice.distortionMix = object.value(QStringLiteral("distortionMix")).toDouble();
    voice.delayTime = object.value(QStringLiteral("delayTime")).toDouble();
    voice.delayFeedback = object.value(QStringLiteral("delayFeedback")).toDouble();
    voice.delayMix = object.value(QStringLiteral("delayMix")).toDouble();
    voice.reverbMix = object.value(QStringLiteral("reverbMix")).toDouble();
    bool ok = true;
    voice.distortionPresetRaw = optionalInteger(object, "distortionPresetRaw", &ok);
    voice.highPassHz = optionalNumber(object, "highPassHz", &ok);
    voice.lowPassHz = optionalNumber(object, "lowPassHz", &ok);
    voice.reverbPresetRaw = optionalInteger(object, "reverbPresetRaw", &ok);
    // One check covers the four optional fields: a wrongly typed highPassHz, say, rejects the
    // whole voice and not just that filter.
    if (!ok)
        return std::nullopt;
    return voice;
}

QString dorvVoiceUuidText(const QUuid &id)
{
    // Used for both the stored id and the tile id, so the two match as text; QUuid::fromString()
    // reads this form back despite the capitals and missing braces.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString DorvVoiceTileItem::id() const
{
    // Preset names and UUID texts cannot collide, so both kinds of tile can share one list keyed
    // by id.
    return kind == Kind::builtIn ? DorvVoicePresets::rawValue(preset) : dorvVoiceUuidText(voice.id);
}

/*
 * Maps scores, levels and phrase categories to the texts and colours of the noise tab. The
 * functions are static and keep no state, so the same value gives the same look wherever it is
 * shown.
 */
#include "Views/Noise/NoiseStyle.h"

#include "Views/Kit/Theme.h"

#include <cmath>

QColor NoiseStyle::green()
{
    return Theme::systemGreen();
}
QColor NoiseStyle::orange()
{
    return Theme::systemOrange();
}
QColor NoiseStyle::red()
{
    return Theme::systemRed();
}
QColor NoiseStyle::yellow()
{
    return QColor(255, 214, 10);
}
QColor NoiseStyle::blue()
{
    return QColor(10, 132, 255);
}
QColor NoiseStyle::purple()
{
    return QColor(191, 90, 242);
}

QString NoiseStyle::categoryTitle(PhraseCategory category)
{
    switch (category) {
    case PhraseCategory::conversational:
        return QStringLiteral("Conversational");
    case PhraseCategory::numbers:
        return QStringLiteral("Numbers");
    case PhraseCategory::phonetic:
        return QStringLiteral("Phonetic Balance");
    case PhraseCategory::pitchVariation:
        return QStringLiteral("Pitch Variation");
    case PhraseCategory::lowVolume:
        return QStringLiteral("Low Volume");
    case PhraseCategory::emphasis:
        return QStringLiteral("Emphasis");
    }
    // Reached only by a value outside the listed categories, which gets an empty text.
    return {};
}

QString NoiseStyle::categoryInstruction(PhraseCategory category)
{
    switch (category) {
    case PhraseCategory::conversational:
        return QStringLiteral("Speak naturally, as you would in a meeting");
    case PhraseCategory::numbers:
        return QStringLiteral("Count clearly and steadily");
    case PhraseCategory::phonetic:
        return QStringLiteral("Read the sentence at your normal pace");
    case PhraseCategory::pitchVariation:
        return QStringLiteral("Use natural intonation with questions and exclamations");
    case PhraseCategory::lowVolume:
        return QStringLiteral("Speak more quietly, like a soft voice in a meeting");
    case PhraseCategory::emphasis:
        return QStringLiteral("Emphasize the capitalized words strongly");
    }
    return {};
}

QString NoiseStyle::qualityLabel(float score)
{
    if (score >= 0.8f)
        return QStringLiteral("Excellent");
    if (score >= 0.6f)
        return QStringLiteral("Good");
    if (score >= 0.4f)
        return QStringLiteral("Fair");
    return QStringLiteral("Low");
}

// Uses the same limits as qualityLabel(), and the two must change together: 0.65 is "Good" in
// blue. A score that is not a number fails each comparison and ends as "Low" in red.
QColor NoiseStyle::qualityColor(float score)
{
    if (score >= 0.8f)
        return green();
    if (score >= 0.6f)
        return blue();
    if (score >= 0.4f)
        return orange();
    return red();
}

int NoiseStyle::percent(float value)
{
    const float scaled = value * 100.0f;
    // Not a number, or out of an int's reach: nothing to show.
    if (!(std::fabs(scaled) < 1e9f))
        return 0;
    return int(scaled);
}

// The comparison is strict, so level 0 lights nothing. At 0.5, bars 0 to 14 are lit and bar 15,
// whose limit is exactly 0.5, stays dark.
bool NoiseStyle::isBarLit(float level, int index)
{
    return level > float(index) / float(levelBarCount);
}

// The colour follows the bar's place, not the level: bars 0 to 17 are green, 18 to 25 yellow and
// 26 to 29 red.
QColor NoiseStyle::barColor(int index)
{
    const float threshold = float(index) / float(levelBarCount);
    if (threshold < 0.6f)
        return green();
    if (threshold < 0.85f)
        return yellow();
    return red();
}

// Here a low value is the good one, the reverse of the quality scores.
QColor NoiseStyle::noiseColor(float level)
{
    if (level < 0.3f)
        return green();
    if (level < 0.6f)
        return orange();
    return red();
}

// Has its own limit, apart from the wizard's label: 0.65 is orange here although qualityLabel()
// calls it "Good".
QColor NoiseStyle::profileQualityColor(float score)
{
    return score >= 0.7f ? green() : orange();
}

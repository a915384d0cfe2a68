#pragma once

#include "Audio/VoiceProfile/VoiceProfile.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The noise tab's texts and colours that follow a value: the wizard's category texts, quality
// label and level bars, the meters' colours. QML reads it as `NoiseStyle`.
class NoiseStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor yellow READ yellow CONSTANT)
    Q_PROPERTY(QColor blue READ blue CONSTANT)
    Q_PROPERTY(QColor purple READ purple CONSTANT)

public:
    using QObject::QObject;

    static constexpr int levelBarCount = 30;

    static QColor green();
    static QColor orange();
    static QColor red();
    static QColor yellow();
    static QColor blue();
    static QColor purple();

    static QString categoryTitle(PhraseCategory category);
    static QString categoryInstruction(PhraseCategory category);
    // "Excellent" from 0.8, "Good" from 0.6, "Fair" from 0.4, else "Low" (32-bit comparisons).
    static QString qualityLabel(float score);
    static QColor qualityColor(float score);
    // The value x 100 in 32-bit arithmetic, the fraction dropped: 0.59 gives 58.
    Q_INVOKABLE static int percent(float value);
    // Bar `index` of 30 is lit while the level is above index / 30.
    Q_INVOKABLE static bool isBarLit(float level, int index);
    Q_INVOKABLE static QColor barColor(int index);
    // The background-noise meter: green below 0.3, orange below 0.6, red from there.
    Q_INVOKABLE static QColor noiseColor(float level);
    // The voice-profile card's score: green from 0.7, orange below.
    static QColor profileQualityColor(float score);
};

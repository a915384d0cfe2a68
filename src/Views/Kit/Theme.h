/*
 * Declares one QML singleton whose colours and fonts are properties over static getters, and whose
 * measures are properties over plain fields. All of them are CONSTANT and so have no change
 * signal: a QML binding does not follow a value that changes while the program runs. A property
 * that must change needs a NOTIFY signal in place of CONSTANT.
 */
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// What every screen draws with: the palette's colours, the platform colours the screens
// name, the named text styles and the page frame's measures. QML reads it as `Theme`.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor cardFill READ cardFill CONSTANT)
    Q_PROPERTY(QColor cardStroke READ cardStroke CONSTANT)
    Q_PROPERTY(QColor accentTint READ accentTint CONSTANT)
    Q_PROPERTY(QColor redTint READ redTint CONSTANT)
    Q_PROPERTY(QColor accentTile READ accentTile CONSTANT)

    // The platform's colours in the dark appearance.
    Q_PROPERTY(QColor systemRed READ systemRed CONSTANT)
    Q_PROPERTY(QColor systemOrange READ systemOrange CONSTANT)
    Q_PROPERTY(QColor systemGreen READ systemGreen CONSTANT)
    Q_PROPERTY(QColor systemGray READ systemGray CONSTANT)
    // The edge of a sheet, menu or alert over the dimmed window.
    Q_PROPERTY(QColor sheetEdge READ sheetEdge CONSTANT)

    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont headline READ headline CONSTANT)
    Q_PROPERTY(QFont subheadline READ subheadline CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)
    Q_PROPERTY(QFont caption2 READ caption2 CONSTANT)
    Q_PROPERTY(QFont footnote READ footnote CONSTANT)

    Q_PROPERTY(int pageSpacing MEMBER pageSpacing CONSTANT)
    Q_PROPERTY(int pageMaxWidth MEMBER pageMaxWidth CONSTANT)
    Q_PROPERTY(int sectionSidebarWidth MEMBER sectionSidebarWidth CONSTANT)
    Q_PROPERTY(int groupBoxRadius MEMBER groupBoxRadius CONSTANT)

public:
    using QObject::QObject;

    // Public and static, so C++ can use a measure without a Theme object. The private fields below
    // start from these, so a change here reaches QML as well.
    static constexpr int pageSpacingValue = 24;
    static constexpr int pageMaxWidthValue = 680;
    static constexpr int sectionSidebarWidthValue = 180;
    static constexpr int groupBoxRadiusValue = 20;

    // Static, so C++ can call a getter without an instance, while QML reads the same function
    // through its property; the two cannot give different colours.
    static QColor accent();
    static QColor background();
    static QColor surface();
    static QColor textPrimary();
    static QColor textSecondary();
    static QColor cardFill();
    static QColor cardStroke();
    static QColor accentTint();
    static QColor redTint();
    static QColor accentTile();
    static QColor systemRed();
    static QColor systemOrange();
    static QColor systemGreen();
    static QColor systemGray();
    static QColor sheetEdge();

    // Returned by value: a caller may alter its font without changing the named style for others.
    static QFont body();
    static QFont headline();
    static QFont subheadline();
    static QFont caption();
    static QFont caption2();
    static QFont footnote();

private:
    // The fields that the MEMBER properties read. Being CONSTANT, those properties cannot be
    // written from QML, so the fields keep the values given here.
    int pageSpacing = pageSpacingValue;
    int pageMaxWidth = pageMaxWidthValue;
    int sectionSidebarWidth = sectionSidebarWidthValue;
    int groupBoxRadius = groupBoxRadiusValue;
};

/*
 * Answers Theme's getters by forwarding: the fonts go to TextStyles and the colours to Palette,
 * except for the platform colours and the sheet edge, which are literal values here.
 */
#include "Views/Kit/Theme.h"

#include "Views/Kit/TextStyles.h"
#include "Views/Palette.h"

QColor Theme::accent() { return Palette::accent(); }
QColor Theme::background() { return Palette::background(); }
QColor Theme::surface() { return Palette::surface(); }
QColor Theme::textPrimary() { return Palette::textPrimary(); }
QColor Theme::textSecondary() { return Palette::textSecondary(); }
QColor Theme::cardFill() { return Palette::cardFill(); }
QColor Theme::cardStroke() { return Palette::cardStroke(); }
// The two tints are read from Palette's fill colours, whose names differ from the properties'.
QColor Theme::accentTint() { return Palette::accentFill(); }
QColor Theme::redTint() { return Palette::redFill(); }
QColor Theme::accentTile() { return Palette::accentTile(); }
QColor Theme::systemRed() { return QColor(255, 69, 58); }
QColor Theme::systemOrange() { return QColor(255, 159, 10); }
QColor Theme::systemGreen() { return QColor(48, 209, 88); }
QColor Theme::systemGray() { return QColor(142, 142, 147); }
// The fourth value is alpha: 46 of 255 is white at about 18 %, so what lies beneath shows through.
QColor Theme::sheetEdge() { return QColor(255, 255, 255, 46); }

// 13 pixels at normal weight, by the table in TextStyles.
QFont Theme::body() { return TextStyles::font(TextStyle::body); }
QFont Theme::headline() { return TextStyles::font(TextStyle::headline); }
QFont Theme::subheadline() { return TextStyles::font(TextStyle::subheadline); }
QFont Theme::caption() { return TextStyles::font(TextStyle::caption); }
QFont Theme::caption2() { return TextStyles::font(TextStyle::caption2); }
QFont Theme::footnote() { return TextStyles::font(TextStyle::footnote); }

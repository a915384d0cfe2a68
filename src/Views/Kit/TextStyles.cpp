/*
 * Keeps the size and weight of each named text style and makes fonts from them.
 */
#include "Views/Kit/TextStyles.h"

#include <array>

namespace {

// Rows must follow the order of the TextStyle enumerators, because entry uses the style's value as
// the index.
const std::array<TextStyles::Entry, 6> table = {{
    {TextStyle::body, 13, QFont::Normal},
    {TextStyle::headline, 13, QFont::Bold},
    {TextStyle::subheadline, 11, QFont::Normal},
    {TextStyle::caption, 10, QFont::Normal},
    {TextStyle::caption2, 10, QFont::Normal},
    {TextStyle::footnote, 10, QFont::Normal},
}};

} // namespace

const TextStyles::Entry &TextStyles::entry(TextStyle style)
{
    return table[std::size_t(style)];
}

QFont TextStyles::font(TextStyle style)
{
    const Entry &e = entry(style);
    return system(e.pointSize, e.weight);
}

QFont TextStyles::system(double pointSize, QFont::Weight weight)
{
    // Starts as the application's default font; only size and weight are set on it.
    QFont font;
    // Sizes are points of the interface: device-independent pixels.
    font.setPixelSize(int(pointSize + 0.5));
    font.setWeight(weight);
    return font;
}

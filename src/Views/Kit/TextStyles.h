#pragma once

#include <QFont>

// The named text styles, in the system font at the platform's sizes.
enum class TextStyle { body, headline, subheadline, caption, caption2, footnote };

struct TextStyles {
    struct Entry {
        TextStyle style;
        double pointSize;
        QFont::Weight weight;
    };
    static const Entry &entry(TextStyle style);
    static QFont font(TextStyle style);
    // The system font at a size and weight, for the texts the screens size themselves.
    static QFont system(double pointSize, QFont::Weight weight = QFont::Normal);
};

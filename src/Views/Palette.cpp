#include "Views/Palette.h"

namespace {

QColor withOpacity(QColor base, double opacity)
{
    base.setAlphaF(float(opacity));
    return base;
}

} // namespace

Palette::Store::Store(std::function<void(Entry)> onMake) : m_onMake(std::move(onMake))
{
}

const QColor &Palette::Store::color(Entry entry)
{
    Slot &slot = m_slots[std::size_t(entry)];
    std::call_once(slot.once, [&] {
        if (m_onMake)
            m_onMake(entry);
        slot.color = make(entry);
        slot.made.fetch_add(1);
    });
    return slot.color;
}

int Palette::Store::makeCount(Entry entry) const
{
    return m_slots[std::size_t(entry)].made.load();
}

QColor Palette::Store::make(Entry entry)
{
    switch (entry) {
    case Entry::accent:
        return QColor(239, 108, 59);
    case Entry::background:
        return QColor(12, 10, 8);
    case Entry::surface:
        return QColor(24, 22, 20);
    case Entry::textPrimary:
        return QColor(250, 250, 250);
    case Entry::textSecondary:
        return QColor(154, 154, 161);
    case Entry::cardFill:
        return withOpacity(QColor(255, 255, 255), 0.05);
    case Entry::cardStroke:
        return withOpacity(QColor(255, 255, 255), 0.08);
    // The accent tints are derived from the stored accent, making it first if need be.
    case Entry::accentFill:
        return withOpacity(color(Entry::accent), 0.15);
    case Entry::redFill:
        // The standard red, fixed for the whole program as the dark-appearance red it always shows.
        return withOpacity(QColor(255, 69, 58), 0.15);
    case Entry::accentTile:
        return withOpacity(color(Entry::accent), 0.16);
    }
    return {};
}

Palette::Store &Palette::processStore()
{
    static Store store;
    return store;
}

#pragma once

#include <QColor>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>

// The application's fixed colours. Each entry is made on its first use, exactly once even
// when first asked for from several threads at once, and never changes afterwards.
class Palette {
public:
    enum class Entry {
        accent,
        background,
        surface,
        textPrimary,
        textSecondary,
        cardFill,
        cardStroke,
        accentFill,
        redFill,
        accentTile,
    };
    static constexpr int entryCount = 10;

    static const QColor &accent() { return processStore().color(Entry::accent); }
    static const QColor &background() { return processStore().color(Entry::background); }
    static const QColor &surface() { return processStore().color(Entry::surface); }
    static const QColor &textPrimary() { return processStore().color(Entry::textPrimary); }
    static const QColor &textSecondary() { return processStore().color(Entry::textSecondary); }
    static const QColor &cardFill() { return processStore().color(Entry::cardFill); }
    static const QColor &cardStroke() { return processStore().color(Entry::cardStroke); }
    static const QColor &accentFill() { return processStore().color(Entry::accentFill); }
    static const QColor &redFill() { return processStore().color(Entry::redFill); }
    static const QColor &accentTile() { return processStore().color(Entry::accentTile); }

    // One set of entries, each behind its own one-time flag. The accessors above read the
    // process's set; tests make sets of their own to watch the entries being made.
    class Store {
    public:
        // `onMake` runs inside an entry's one-time initialisation, before the colour is made.
        explicit Store(std::function<void(Entry)> onMake = {});
        Store(const Store &) = delete;
        Store &operator=(const Store &) = delete;

        const QColor &color(Entry entry);
        // How many times the entry has been made: 0 before its first use, 1 after.
        int makeCount(Entry entry) const;

    private:
        struct Slot {
            std::once_flag once;
            QColor color;
            std::atomic<int> made{0};
        };

        QColor make(Entry entry);

        std::array<Slot, entryCount> m_slots;
        std::function<void(Entry)> m_onMake;
    };

    static Store &processStore();
};

/*
 * Checks the colours of the palette and how they are created. A parameterised test compares the
 * process-wide accessors with a table of components and opacities. The other tests mostly use a
 * Palette::Store of their own, whose makeCount shows that an entry is made on first use, once, and
 * together with the accent it derives from. The concurrency test passes the store a hook that
 * holds one thread inside the creation while another asks for the same entry.
 */
#include "Views/Palette.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Entry = Palette::Entry;

struct ColorCase {
    const char *name;
    const QColor &(*accessor)();
    int red;
    int green;
    int blue;
    double opacity;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes.
void PrintTo(const ColorCase &c, std::ostream *os)
{
    *os << c.name;
}

class PaletteColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(PaletteColorTest, HasItsComponentsAndOpacity)
{
    const ColorCase &c = GetParam();
    const QColor &color = c.accessor();
    EXPECT_EQ(color.spec(), QColor::Rgb);
    EXPECT_EQ(color.red(), c.red);
    EXPECT_EQ(color.green(), c.green);
    EXPECT_EQ(color.blue(), c.blue);
    // Alpha is stored in 16 bits, so an opacity such as 0.05 becomes 3277/65535, about 0.050004,
    // and needs a tolerance.
    EXPECT_NEAR(color.alphaF(), c.opacity, 1e-4);
    // Components are exact n/255 values, not rounded decimals.
    const QRgba64 wide = color.rgba64();
    // Widening 8 bits to 16 multiplies by 257, so 239 gives 61423. A colour made from 0.937 would
    // give 61406, which still reads as 239 through red() but fails here.
    EXPECT_EQ(wide.red(), c.red * 257);
    EXPECT_EQ(wide.green(), c.green * 257);
    EXPECT_EQ(wide.blue(), c.blue * 257);
    EXPECT_EQ(&c.accessor(), &color);
}

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Entries, PaletteColorTest,
                         ::testing::Values(ColorCase{"Accent", &Palette::accent, 239, 108, 59, 1.0},
                                           ColorCase{"Background", &Palette::background, 12, 10, 8, 1.0},
                                           ColorCase{"Surface", &Palette::surface, 24, 22, 20, 1.0},
                                           ColorCase{"TextPrimary", &Palette::textPrimary, 250, 250, 250, 1.0},
                                           ColorCase{"TextSecondaryIsBluishNotGrey", &Palette::textSecondary, 154, 154,
                                                     161, 1.0},
                                           ColorCase{"CardFill", &Palette::cardFill, 255, 255, 255, 0.05},
                                           ColorCase{"CardStroke", &Palette::cardStroke, 255, 255, 255, 0.08},
                                           ColorCase{"AccentFill", &Palette::accentFill, 239, 108, 59, 0.15},
                                           ColorCase{"RedFill", &Palette::redFill, 255, 69, 58, 0.15},
                                           ColorCase{"AccentTile", &Palette::accentTile, 239, 108, 59, 0.16}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Palette, AccentTintAskedFirstMakesTheAccentOnce)
{
    Palette::Store store;
    const QColor &tile = store.color(Entry::accentTile);
    // Only the tile was asked for, yet the accent has been made as well, because the tile takes
    // its components from it.
    EXPECT_EQ(store.makeCount(Entry::accent), 1);
    EXPECT_EQ(store.makeCount(Entry::accentTile), 1);

    const QColor &accent = store.color(Entry::accent);
    EXPECT_EQ(store.makeCount(Entry::accent), 1);
    // rgb() leaves out the alpha, so this compares the components alone.
    EXPECT_EQ(tile.rgb(), accent.rgb());
    EXPECT_NEAR(tile.alphaF(), 0.16, 1e-4);
    EXPECT_EQ(accent.alphaF(), 1.0);

    const QColor &fill = store.color(Entry::accentFill);
    EXPECT_EQ(store.makeCount(Entry::accent), 1);
    EXPECT_NEAR(fill.alphaF(), 0.15, 1e-4);
    EXPECT_NE(fill.alpha(), tile.alpha());
    EXPECT_EQ(&store.color(Entry::accent), &accent);
}

TEST(Palette, EntriesNobodyAsksForAreNeverMade)
{
    Palette::Store store;
    store.color(Entry::background);
    for (int i = 0; i < Palette::entryCount; ++i) {
        const auto entry = Entry(i);
        // The accent must stay at 0 too, since the background does not derive from it.
        EXPECT_EQ(store.makeCount(entry), entry == Entry::background ? 1 : 0) << i;
    }
}

TEST(Palette, ConcurrentFirstUseMakesTheEntryOnceAndSharesIt)
{
    std::atomic<bool> making{false};
    std::atomic<bool> asking{false};
    std::atomic<int> hookCalls{0};
    Palette::Store store([&](Entry) {
        ++hookCalls;
        making = true;
        // Keep the first initialisation running until the second thread is about to ask, and
        // then for a counted while, so that its call meets this one under way.
        while (!asking)
            std::this_thread::yield();
        // The wait is counted because waiting for the second call to return would deadlock: that
        // call waits for this initialisation.
        for (int i = 0; i < 10000; ++i)
            std::this_thread::yield();
    });

    const QColor *first = nullptr;
    const QColor *second = nullptr;
    std::thread a([&] { first = &store.color(Entry::surface); });
    // Starting b only now ensures that a is the thread making the entry.
    while (!making)
        std::this_thread::yield();
    std::thread b([&] {
        asking = true;
        second = &store.color(Entry::surface);
    });
    // first and second are plain pointers, so both threads must be joined before they are read.
    a.join();
    b.join();

    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(store.makeCount(Entry::surface), 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(*first, QColor(24, 22, 20));
}

TEST(Palette, ProcessAccentTintsDeriveFromTheStoredAccent)
{
    EXPECT_EQ(Palette::accentTile().rgb(), Palette::accent().rgb());
    EXPECT_EQ(Palette::accentFill().rgb(), Palette::accent().rgb());
    // Tests in this process share this store, and the count is 1 whichever of them asked first.
    EXPECT_EQ(Palette::processStore().makeCount(Entry::accent), 1);
}

} // namespace

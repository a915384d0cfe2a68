/*
 * Checks the logger in this process, from its parts up to the whole: sorting a message into a
 * category, decoding bytes that arrive in arbitrary pieces, cutting the text into lines, and
 * keeping and exporting the entries. The decoder and the line splitter carry unfinished input from
 * one chunk to the next, so the order of the reads within a test matters. The logger itself runs
 * on a simulated clock and main loop, which makes the exported times predictable.
 */
#include "Core/Services/DorvLogger.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

struct CategoryCase {
    const char *text;
    const char *category;
};

// Shows the text and its expected category when a case fails, rather than the bytes of two
// pointers.
void PrintTo(const CategoryCase &c, std::ostream *out)
{
    *out << '"' << c.text << "\" -> " << c.category;
}

class DorvLoggerCategorize : public ::testing::TestWithParam<CategoryCase> {};

// Each entry gets a fresh id; the fixed default time serves the tests that do not look at it.
LogEntry entry(const QString &message, const QString &category = QStringLiteral("General"),
               QDateTime timestamp = QDateTime(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc()))
{
    return LogEntry{QUuid::createUuid(), std::move(timestamp), message, category};
}

} // namespace

TEST_P(DorvLoggerCategorize, FirstMatchingRuleDecides)
{
    const CategoryCase c = GetParam();
    EXPECT_EQ(DorvLogger::categorize(QString::fromUtf8(c.text)), QString::fromUtf8(c.category)) << c.text;
}

// Several texts fit more than one rule and so pin the order: "[MacSchedule] Firebase write" is
// Schedule although Firebase otherwise leads to Auth, and "✅ Firebase configured" is Auth although
// a leading ✅ otherwise means App. The last four show that matching minds letter case, that the
// arrow must come first, and that an unknown prefix ends in General.
INSTANTIATE_TEST_SUITE_P(
    Rules, DorvLoggerCategorize,
    ::testing::Values(
        CategoryCase{"[DorvScreen] overlay shown", "Screen"}, CategoryCase{"DorvScreen: break started", "Screen"},
        CategoryCase{"[DorvInput] locked", "Input"},
        CategoryCase{"DorvInput: Failed to create event tap - check accessibility permissions", "Input"},
        CategoryCase{"[DorvSharing] masking 2 windows", "Sharing"}, CategoryCase{"DorvSharing: started", "Sharing"},
        CategoryCase{"[DorvNoise] engine error", "Noise"}, CategoryCase{"DorvNoise: ready", "Noise"},
        CategoryCase{"[MacSchedule] Firebase write", "Schedule"}, CategoryCase{"Schedule: next at 9", "Schedule"},
        CategoryCase{"✅ Firebase configured with Mac config", "Auth"},
        CategoryCase{"⚠️ [Push] requestAuthorization error: denied", "Auth"},
        CategoryCase{"[DorvCamera] Face detection error: none", "Error"}, CategoryCase{"Error: disk full", "Error"},
        CategoryCase{"upload failed", "Error"}, CategoryCase{"✅ Session saved", "App"},
        CategoryCase{"🔼 App shown from menu bar", "App"}, CategoryCase{"🔽 App hidden to menu bar", "App"},
        CategoryCase{"App shown from menu bar 🔼", "General"}, CategoryCase{"[MacDorving] started", "General"},
        CategoryCase{"dorvscreen: lower case", "General"}, CategoryCase{"FAILED upper case", "General"}),
    [](const ::testing::TestParamInfo<CategoryCase> &info) {
        // Test names must be unique and several cases share a category, so the index is added, as
        // in Screen0 and Screen1.
        return std::string(info.param.category) + std::to_string(info.index);
    });

TEST(Utf8ChunkDecoder, CharacterSplitAcrossReadsIsKeptWhole)
{
    // Two-, three- and four-byte characters, split after every byte.
    for (const char *character : {"é", "€", "🔼"}) {
        const QByteArray bytes = QByteArray("a") + character + "b";
        // For "é" the bytes are a, c3, a9, b, so the splits are 1, 2 and 3, and split 2 falls
        // inside the character.
        for (qsizetype split = 1; split < bytes.size(); ++split) {
            SCOPED_TRACE(QStringLiteral("%1 split at %2").arg(QString::fromUtf8(character)).arg(split).toStdString());
            Utf8ChunkDecoder decoder;
            const auto first = decoder.decode(bytes.left(split));
            const auto second = decoder.decode(bytes.mid(split));
            ASSERT_TRUE(first && second);
            // The joined text is compared, so nothing may be lost or doubled wherever the cut
            // falls.
            EXPECT_EQ(*first + *second, QString::fromUtf8(bytes));
            EXPECT_TRUE(decoder.pending().isEmpty());
        }
    }
}

TEST(Utf8ChunkDecoder, InvalidBytesDropTheChunkOnly)
{
    Utf8ChunkDecoder decoder;
    // In turn: bytes that never occur in UTF-8, an overlong form, an encoded surrogate and a
    // continuation byte without a lead. One decoder takes them all, so a rejected chunk must leave
    // nothing behind that spoils the next.
    for (const QByteArray &bad : {QByteArray("\xff\xfe bad\n"), QByteArray("over\xc0\xaflong"),
                                  QByteArray("surrogate \xed\xa0\x80"), QByteArray("stray \x80 byte")})
        EXPECT_FALSE(decoder.decode(bad)) << bad.toHex().constData();
    EXPECT_EQ(decoder.decode("next line\n"), QStringLiteral("next line\n"));
}

TEST(Utf8ChunkDecoder, CarriedBytesThatNeverCompleteAreDroppedNotTheNextChunk)
{
    Utf8ChunkDecoder decoder;
    // e2 82 could begin a three-byte character such as €, so it is held back and the text before
    // it is returned. The "f" that follows cannot continue it, so the two bytes are dropped and
    // the new chunk is kept whole.
    EXPECT_EQ(decoder.decode("cut \xe2\x82"), QStringLiteral("cut "));
    EXPECT_EQ(decoder.decode("fresh line"), QStringLiteral("fresh line"));
    EXPECT_TRUE(decoder.pending().isEmpty());
}

TEST(DorvLoggerEntryText, OneEntryPerLineTrimmedWithoutBlankOrUndecodableOnes)
{
    Utf8ChunkDecoder decoder;
    LogLineSplitter lines;
    // Decoder and splitter are captured by reference, so successive reads continue one stream.
    const auto read = [&](const QByteArray &chunk) { return DorvLogger::entryTexts(decoder, lines, chunk); };
    EXPECT_EQ(read("  \t[MacDorving] started \r\n"), QStringList{"[MacDorving] started"});
    EXPECT_EQ(read("DorvSharing: Started masking\nDorvSharing: Event tap monitoring started\n"),
              (QStringList{"DorvSharing: Started masking", "DorvSharing: Event tap monitoring started"}))
        << "two messages read at once are two entries";
    EXPECT_TRUE(read("     \n\n").isEmpty());
    // The whole chunk is lost, its newline included, yet the reads after it work as usual.
    EXPECT_TRUE(read("\xff\n").isEmpty());
    // A read holding only the start of a character gives no entry; the next read completes it.
    EXPECT_TRUE(read("\xf0\x9f").isEmpty());
    EXPECT_EQ(read("\x94\xbc App shown\n"), QStringList{QString::fromUtf8("🔼 App shown")});
    // A line a read ends in the middle of waits for its end.
    EXPECT_EQ(read("first\nsecond ha"), QStringList{"first"});
    EXPECT_EQ(read("lf\n"), QStringList{"second half"});
}

TEST(DorvLogger, KeepsTheNewestThousandEntries)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    DorvLogger logger(loop, clock);
    int changed = 0;
    QObject::connect(&logger, &DorvLogger::entriesChanged, [&] { ++changed; });
    // One more than the limit, so "1" falls out and "2" becomes the oldest. The signal arrives
    // once per added entry, also for the one that pushes another out, and without running the
    // loop.
    for (int i = 1; i <= 1001; ++i)
        logger.addEntry(entry(QString::number(i)));

    const auto entries = logger.entries();
    ASSERT_EQ(entries.size(), 1000);
    EXPECT_EQ(entries.first().message, "2");
    EXPECT_EQ(entries.last().message, "1001");
    EXPECT_EQ(changed, 1001);
}

TEST(DorvLogger, SettingAnEmptyListClearsAndNotifies)
{
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    DorvLogger logger(loop, clock);
    // Added before the connection is made, so that the count below covers the clearing alone.
    logger.addEntry(entry(QStringLiteral("one")));
    int changed = 0;
    QObject::connect(&logger, &DorvLogger::entriesChanged, [&] { ++changed; });

    // Goes through the Qt property system; setProperty returns true only for a declared property
    // whose type accepts the value, so the variant must hold exactly this list type.
    EXPECT_TRUE(logger.setProperty("entries", QVariant::fromValue(QList<LogEntry>{})));
    EXPECT_TRUE(logger.entries().isEmpty());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(logger.exportText(), QString());
}

TEST(DorvLogger, ExportShowsLocalTimeCategoryAndMessagePerLine)
{
    const QDateTime at = localTime("Europe/Berlin", 2024, 7, 1, 9, 5, 3).addMSecs(7);
    SimulatedClock clock(at, QTimeZone("Europe/Berlin"));
    SimulatedMainLoop loop(&clock);
    DorvLogger logger(loop, clock);
    // Stored in UTC as 07:05:03.007 and exported as 09:05:03.007, because Berlin is two hours
    // ahead in July.
    logger.addEntry(entry(QStringLiteral("x"), QStringLiteral("Noise"), at.toUTC()));
    // A line break inside a message is kept as it is, and the second line gets no time or category
    // of its own.
    logger.addEntry(entry(QStringLiteral("first\nsecond"), QStringLiteral("General"), at.addSecs(3600 * 5)));

    EXPECT_EQ(logger.exportText(), QStringLiteral("[09:05:03.007] [Noise] x\n"
                                                  "[14:05:03.007] [General] first\n"
                                                  "second"));

    // The zone is applied at export time, so entries already stored follow the change: 07:05 UTC
    // is 03:05 in New York in July.
    clock.setTimeZone(QTimeZone("America/New_York"));
    EXPECT_TRUE(logger.exportText().startsWith(QStringLiteral("[03:05:03.007] [Noise] x\n")));
}

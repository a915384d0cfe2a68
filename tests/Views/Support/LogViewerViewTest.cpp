/*
 * Checks the log viewer's model: filtering, categories and row colours, auto-scroll, clearing and
 * copying. Entries enter the logger, the view reads them from there, and copies end up on a
 * simulated pasteboard. Fixture cases add entries directly, with fixed times in UTC, so the
 * expected text is exact. The last case instead prints a line and lets the real output capture
 * bring it in from another thread, so it has to poll the main loop.
 */
#include "Core/Services/DorvLogger.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Views/Support/LogViewerView.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

// The view is built with UTC as well, so hours and minutes come out in copied text just as given
// here.
QDateTime at(int h, int m, int s, int ms)
{
    return QDateTime(QDate(2026, 3, 2), QTime(h, m, s, ms), QTimeZone::utc());
}

class LogViewerViewTest : public ::testing::Test {
protected:
    // Puts an entry straight into the logger without the capture. Without a category the logger's
    // own rules choose one from the text, so most cases test those rules too. The returned entry
    // carries the id that scrolling and row copies refer to.
    LogEntry add(const QString &message, std::optional<QString> category = std::nullopt,
                 QDateTime time = at(9, 5, 7, 42))
    {
        const LogEntry entry{QUuid::createUuid(), time, message, category ? *category : DorvLogger::categorize(message)};
        logger.addEntry(entry);
        return entry;
    }

    QStringList messages(const QList<LogEntry> &entries) const
    {
        QStringList list;
        for (const LogEntry &entry : entries)
            list.append(entry.message);
        return list;
    }

    // The logger refers to the loop and clock and the view to the logger, so each is declared
    // after what it uses and destroyed before it.
    SimulatedClock clock{at(9, 0, 0, 0)};
    SimulatedMainLoop loop{&clock};
    DorvLogger logger{loop, clock};
    SimulatedPasteboard pasteboard;
    LogViewerView view{logger, pasteboard, QTimeZone::utc()};
};

TEST_F(LogViewerViewTest, TheFilterSearchesMessagesIgnoringCaseAndTheExactCategory)
{
    add(QStringLiteral("[DorvNoise] Engine started"));
    add(QStringLiteral("Upload failed: engine busy"));
    add(QStringLiteral("[DorvScreen] break in 20 min"));
    // The category is set by hand here, and the odd spacing is for the untrimmed search below.
    add(QStringLiteral("  ENGINE  cold"), QStringLiteral("General"));

    struct Case {
        const char *search;
        const char *category;
        // Expected messages in the order they were added, since the lists are compared with their
        // order.
        QStringList shown;
    };
    const Case cases[] = {
        {"", "", {"[DorvNoise] Engine started", "Upload failed: engine busy", "[DorvScreen] break in 20 min",
                  "  ENGINE  cold"}},
        {"ENGINE", "", {"[DorvNoise] Engine started", "Upload failed: engine busy", "  ENGINE  cold"}},
        {"engine", "Error", {"Upload failed: engine busy"}},
        {"break", "Error", {}},
        {"Noise", "", {"[DorvNoise] Engine started"}},
        {"Error", "", {}}, // the category is not searched
        {"", "noise", {}}, // categories compare exactly
        {"  ENGINE", "", {"  ENGINE  cold"}}, // the search is not trimmed
    };
    // The view keeps its filters between rounds, so both are set each time; an empty string
    // switches that filter off. When both are set an entry must pass both: "engine" matches three
    // entries, but only the failed upload is also an "Error".
    for (const Case &c : cases) {
        view.setSearchText(QString::fromUtf8(c.search));
        view.setSelectedCategory(QString::fromUtf8(c.category));
        EXPECT_EQ(messages(view.filteredEntries()), c.shown) << c.search << " / " << c.category;
    }
}

TEST_F(LogViewerViewTest, TheNineCategoriesAreSortedAndColouredAndOnlyErrorRowsAreRed)
{
    // One line for each category. Some are recognised by their bracketed tag and others by their
    // wording, such as "g failed", which becomes "Error".
    for (const char *line : {"[DorvScreen] a", "[DorvInput] b", "[DorvSharing] c", "[DorvNoise] d",
                             "[MacSchedule] e", "Firebase f", "g failed", "✅ h", "plain i"})
        add(QString::fromUtf8(line));
    EXPECT_EQ(view.categories(), (QStringList{"App", "Auth", "Error", "General", "Input", "Noise", "Schedule",
                                              "Screen", "Sharing"}));

    // The last two pairs show the fallback: a name in the wrong case or an unknown one gets the
    // same grey as "General".
    const std::pair<const char *, QColor> colors[] = {
        {"Error", QColor(255, 69, 58)},     {"Screen", QColor(10, 132, 255)}, {"Input", QColor(191, 90, 242)},
        {"Sharing", QColor(255, 159, 10)},  {"Noise", QColor(48, 209, 88)},   {"Schedule", QColor(100, 210, 255)},
        {"Auth", QColor(255, 214, 10)},     {"App", QColor(102, 212, 207)},   {"General", QColor(152, 152, 157)},
        {"error", QColor(152, 152, 157)},   {"Other", QColor(152, 152, 157)},
    };
    for (const auto &[category, color] : colors)
        EXPECT_EQ(LogEntryRow::categoryColor(QString::fromUtf8(category)), color) << category;

    // Of the nine rows just one may be flagged, and it must be the "Error" one.
    int red = 0;
    for (const QVariant &row : view.rows())
        if (row.toMap().value(QStringLiteral("isError")).toBool()) {
            ++red;
            EXPECT_EQ(row.toMap().value(QStringLiteral("category")).toString(), QStringLiteral("Error"));
        }
    EXPECT_EQ(red, 1);
}

TEST_F(LogViewerViewTest, AutoScrollFollowsTheNewestEntryAlsoAtTheCap)
{
    QStringList scrolls;
    QObject::connect(&view, &LogViewerView::scrollRequested, [&](const QString &id) { scrolls.append(id); });
    // Stops one short of the cap of 1000, with one scroll for each entry so far.
    for (int i = 0; i < 999; ++i)
        add(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(scrolls.size(), 999);
    const LogEntry thousandth = add(QStringLiteral("line 999"));
    EXPECT_EQ(logger.entries().size(), 1000);
    EXPECT_EQ(scrolls.last(), thousandth.id.toString(QUuid::WithoutBraces));

    // At the cap the count stays 1000, yet the list still follows each new line.
    const LogEntry beyond = add(QStringLiteral("line 1000"));
    EXPECT_EQ(logger.entries().size(), 1000);
    // One scroll for each of the 1001 entries added. A trigger that watched only the number of
    // entries would miss this last one.
    EXPECT_EQ(scrolls.size(), 1001);
    EXPECT_EQ(scrolls.last(), beyond.id.toString(QUuid::WithoutBraces));

    // A filter that hides the new line scrolls to the last shown entry.
    view.setSelectedCategory(QStringLiteral("Noise"));
    const LogEntry noise = add(QStringLiteral("[DorvNoise] on"));
    // Hidden by the "Noise" filter, so the scroll goes to the entry added before it.
    add(QStringLiteral("line 1001"));
    EXPECT_EQ(scrolls.last(), noise.id.toString(QUuid::WithoutBraces));

    // Off, nothing shown, or a clear: no scrolling.
    const int before = int(scrolls.size());
    view.setAutoScroll(false);
    add(QStringLiteral("[DorvNoise] off"));
    view.setAutoScroll(true);
    // No entry here has this category, so the next line is added while the list is empty and there
    // is nothing to scroll to.
    view.setSelectedCategory(QStringLiteral("Input"));
    add(QStringLiteral("line 1002"));
    view.clearLogs();
    EXPECT_EQ(scrolls.size(), before);
}

TEST_F(LogViewerViewTest, ClearKeepsTheChosenCategoryAndNewEntriesOfItShow)
{
    add(QStringLiteral("[DorvNoise] one"));
    view.setSelectedCategory(QStringLiteral("Noise"));
    view.clearLogs();
    EXPECT_TRUE(logger.entries().isEmpty());
    EXPECT_EQ(view.selectedCategory(), QStringLiteral("Noise"));
    // The category list comes from the entries present, so it is empty although "Noise" is still
    // selected.
    EXPECT_TRUE(view.categories().isEmpty());
    EXPECT_TRUE(view.filteredEntries().isEmpty());
    add(QStringLiteral("[DorvNoise] two"));
    EXPECT_EQ(messages(view.filteredEntries()), QStringList{"[DorvNoise] two"});
}

TEST_F(LogViewerViewTest, CopyAllTakesEveryEntryAndTheRowCopiesTakeOne)
{
    view.copyAll();
    // With no entries the copied text is empty.
    EXPECT_EQ(pasteboard.string(), QString());

    const LogEntry first = add(QStringLiteral("✅ ready"), std::nullopt, at(9, 5, 7, 42));
    add(QStringLiteral("[DorvNoise] on"), std::nullopt, at(13, 0, 0, 5));
    // Hides the first entry, yet both lines are expected on the pasteboard: copying all ignores
    // the filter.
    view.setSelectedCategory(QStringLiteral("Noise"));
    view.copyAll();
    EXPECT_EQ(pasteboard.string(), QStringLiteral("[09:05:07.042] [App] ✅ ready\n[13:00:00.005] [Noise] [DorvNoise] on"));
    EXPECT_EQ(pasteboard.history().first(), QStringLiteral("clear"));

    const QString id = first.id.toString(QUuid::WithoutBraces);
    view.copyFullEntry(id);
    // A single row is copied with its time bare, while copying all puts the time in brackets. The
    // row is found by id although the filter hides it.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("09:05:07.042 [App] ✅ ready"));
    view.copyMessage(id);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("✅ ready"));
    // Four copies, counting the one of the empty log, make eight steps: two for each copy, the
    // first of them a clear.
    EXPECT_EQ(pasteboard.history().size(), 8);
}

TEST(LogViewerCaptureTest, ListsLinesTheProgramPrintsThroughTheRealCapture)
{
    // The logger runs on real time, while the loop only needs some clock to be built and is driven
    // by hand.
    SystemClock clock;
    SimulatedClock unused;
    SimulatedMainLoop loop{&unused};
    DorvLogger logger(loop, clock);
    SimulatedPasteboard pasteboard;
    LogViewerView view(logger, pasteboard, QTimeZone::utc());
    logger.startCapture();
    loop.runPending();
    ASSERT_TRUE(logger.hasPipe());
    consoleLog(QStringLiteral("[DorvScreen] Break starts"));

    // The capture's reader thread posts the entry to the main loop.
    for (int poll = 0; poll < 4000 && view.filteredEntries().isEmpty(); ++poll) {
        loop.runPending();
        QThread::msleep(5);
    }
    // Comes before the checks, so that a failed one is reported on the normal output and does not
    // return with the capture still on. The loop then runs once more for entries posted in the
    // meantime.
    logger.restoreOutput();
    loop.runPending();

    const QList<LogEntry> shown = view.filteredEntries();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first().message, QStringLiteral("[DorvScreen] Break starts"));
    EXPECT_EQ(shown.first().category, QStringLiteral("Screen"));
    EXPECT_EQ(view.categories(), QStringList{"Screen"});
}

} // namespace

/*
 * Drives the view model of a session's detail sheet, and that of the sheet for adding apps and
 * websites to it, without a window. Most tests describe a session as a record, open a view model
 * on it through DetailRig, then advance the simulated clock, publish sessions or complete scans by
 * hand and read what a view would show. The displayed lists combine the record with the live
 * session of the same id in home.sources. Picks from the add sheet leave through the record's
 * onAddContent callback and come back through a publish.
 */
#include "Platform/Runtime/SystemLog.h"
#include "Support/AppBundleFixtures.h"
#include "Views/Home/HomeRig.h"
#include "Views/Sessions/MacActiveSessionView.h"
#include "Views/Sessions/SessionsTestSupport.h"

#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Holds the simulated services a view model is opened on. Declare it before the view models, so
// that they are destroyed first: the loader handed to them points back at scans.
struct DetailRig {
    HomeRig home;
    ManualAppsLoader scans;

    // Both arguments are seconds relative to the simulated now, so the session's length is their
    // sum. A negative endsIn gives a session that is already over.
    MacActiveSessionDetail record(double startedAgo, double endsIn)
    {
        MacActiveSessionDetail d;
        d.id = QUuid::createUuid();
        d.name = QStringLiteral("Deep work");
        d.startTime = home.clock.now().addMSecs(qint64(-startedAgo * 1000));
        d.endTime = home.clock.now().addMSecs(qint64(endsIn * 1000));
        return d;
    }
    std::unique_ptr<MacActiveSessionViewModel> open(MacActiveSessionDetail d)
    {
        return std::make_unique<MacActiveSessionViewModel>(
            std::move(d), MacActiveSessionViewModel::Services{home.sources, home.workspace, home.loop, home.clock,
                                                              scans.loader()});
    }
};

TEST(MacActiveSessionView, TimeLeftText)
{
    // Fractions are cut off, not rounded, so 3599.6 stays at 59:59. The hours field appears from
    // 3600 on and does not roll over into days: 90000 / 3600 = 25. Negative values and NaN read as
    // zero. Infinity is capped at 1e15 seconds, which is 277777777777 hours, 46 minutes and 40
    // seconds.
    struct Case {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "00:00"},
        {59.9, "00:59"},
        {3599.6, "59:59"},
        {3600, "01:00:00"},
        {90000, "25:00:00"},
        {-5, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {std::numeric_limits<double>::infinity(), "277777777777:46:40"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(timeLeftString(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(MacActiveSessionView, CountTextsAndCapitals)
{
    EXPECT_EQ(countText(1, QStringLiteral("app"), QStringLiteral("apps")), QStringLiteral("1 app"));
    EXPECT_EQ(countText(3, QStringLiteral("app"), QStringLiteral("apps")), QStringLiteral("3 apps"));
    EXPECT_EQ(countText(2, QStringLiteral("category"), QStringLiteral("categories")), QStringLiteral("2 categories"));
    EXPECT_EQ(capitalizedFirstLetter(QStringLiteral("notes")), QStringLiteral("Notes"));
    // Only the first letter changes; the rest keeps its case.
    EXPECT_EQ(capitalizedFirstLetter(QStringLiteral("iMovie")), QStringLiteral("IMovie"));
    EXPECT_EQ(capitalizedFirstLetter(QString()), QString());
}

TEST(MacActiveSessionView, FontSizeAndProgressFollowTheClock)
{
    DetailRig rig;
    // The length is 400.4 + 3599.6 = 4000 seconds, of which 400.4 have passed, so the ring stands
    // at about a tenth.
    auto sheet = rig.open(rig.record(400.4, 3599.6));
    EXPECT_EQ(sheet->timeLeft(), QStringLiteral("59:59"));
    EXPECT_EQ(sheet->timeLeftFontSize(), 40);
    EXPECT_EQ(sheet->accessibilityLabel(), QStringLiteral("59:59 remaining"));
    EXPECT_NEAR(sheet->progress(), 400.4 / 4000.0, 1e-9);

    auto hour = rig.open(rig.record(0, 3600));
    EXPECT_EQ(hour->timeLeft(), QStringLiteral("01:00:00"));
    // The extra hours field makes the text longer, and the font drops from 40 to 32.
    EXPECT_EQ(hour->timeLeftFontSize(), 32);

    // Start not before end: progress 0.
    MacActiveSessionDetail flat = rig.record(0, 0);
    // A zero length would otherwise put a zero under the division that gives the progress.
    flat.startTime = flat.endTime;
    EXPECT_EQ(rig.open(flat)->progress(), 0);
}

TEST(MacActiveSessionView, ClosesOnceAtTheFirstTickAtOrAfterTheEnd)
{
    DetailRig rig;
    // The end lies between two ticks. After 2 seconds the remaining 0.5 already reads 00:00, but
    // the sheet stays open; the tick at 3 seconds is the first one past 2.5 and closes it.
    auto sheet = rig.open(rig.record(60, 2.5));
    int closes = 0;
    QObject::connect(sheet.get(), &MacActiveSessionViewModel::dismissRequested, [&closes] { ++closes; });
    rig.home.advance(std::chrono::seconds(2));
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(sheet->timeLeft(), QStringLiteral("00:00"));
    rig.home.advance(std::chrono::seconds(1));
    EXPECT_EQ(closes, 1);
    rig.home.advance(std::chrono::seconds(5));
    // The clock keeps ticking after the end, yet the request to close is not repeated.
    EXPECT_EQ(closes, 1);

    // Already past: a full ring, 00:00, closed at the first tick.
    auto past = rig.open(rig.record(120, -30));
    int pastCloses = 0;
    QObject::connect(past.get(), &MacActiveSessionViewModel::dismissRequested, [&pastCloses] { ++pastCloses; });
    EXPECT_EQ(past->timeLeft(), QStringLiteral("00:00"));
    // 120 of 90 seconds have passed, about 1.33, so the progress has to be capped at 1.
    EXPECT_EQ(past->progress(), 1);
    rig.home.advance(std::chrono::seconds(1));
    EXPECT_EQ(pastCloses, 1);
}

TEST(MacActiveSessionView, ListsLiveAppsFirstWithoutPhoneTokensThenTheRecordsOwn)
{
    DetailRig rig;
    MacActiveSessionDetail d = rig.record(60, 600);
    d.dorvedApps = {QStringLiteral("B"), QStringLiteral("C")};
    d.dorvedWebsites = {QStringLiteral("b.com")};
    MacDorvingSession live;
    // The live session is matched by id, so it must carry the record's.
    live.id = d.id;
    live.startTime = d.startTime;
    live.duration = 660;
    live.dorvedApps = {QStringLiteral("A"), QStringLiteral("dorved.token"), QStringLiteral("B")};
    live.dorvedWebsites = {QStringLiteral("a.com")};
    rig.home.sources.currentSessions.insert(live.id, live);

    auto sheet = rig.open(d);
    // The live list A, dorved.token, B comes first and loses its token; the record then adds only
    // C, since B is already there.
    EXPECT_EQ(sheet->displayedApps(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(sheet->displayedWebsites(), (QStringList{"a.com", "b.com"}));
    EXPECT_TRUE(sheet->showsMacGroup());
    EXPECT_FALSE(sheet->showsPhoneGroup());

    // The session ends elsewhere: the record's lists remain.
    rig.home.sources.currentSessions.clear();
    // Changing currentSessions is not enough by itself; publish() announces the change to the view
    // model.
    rig.home.sources.publish();
    EXPECT_EQ(sheet->displayedApps(), (QStringList{"B", "C"}));
}

TEST(MacActiveSessionView, PhoneOnlySessionShowsItsCounts)
{
    DetailRig rig;
    MacActiveSessionDetail d = rig.record(60, 600);
    d.iosAppCount = 1;
    d.iosCategoryCount = 2;
    auto sheet = rig.open(d);
    // The record has counts but no names, so there is nothing for the Mac group to list.
    EXPECT_FALSE(sheet->showsMacGroup());
    EXPECT_TRUE(sheet->showsPhoneGroup());
    EXPECT_TRUE(sheet->hasListContent());
    QStringList texts;
    for (const QVariant &row : sheet->phoneRows())
        texts.append(row.toMap().value(QStringLiteral("text")).toString());
    EXPECT_EQ(texts, (QStringList{"1 app", "2 categories"}));

    // Nothing to list and nothing to add: no card; with an add action the card shows.
    MacActiveSessionDetail empty = rig.record(60, 600);
    EXPECT_FALSE(rig.open(empty)->hasListContent());
    empty.onAddContent = [](const QStringList &, const QStringList &) {};
    EXPECT_TRUE(rig.open(empty)->hasListContent());
}

TEST(MacActiveSessionView, NamesAppsFromTheirBundlesOrTheirIdentifiers)
{
    DetailRig rig;
    QTemporaryDir dir;
    // The folder name supplies the shown name, with both ".app" endings removed, and the bundle's
    // own name "Ignored" is not used.
    ASSERT_TRUE(appbundles::writeApp(dir.path(), QStringLiteral("Text Edit.app.app"), QStringLiteral("Ignored"),
                                     QStringLiteral("com.apple.TextEdit")));
    rig.home.workspace.setApplicationFolders({dir.path()});
    auto sheet = rig.open(rig.record(0, 60));

    const auto installed = sheet->appNameAndIcon(QStringLiteral("com.apple.TextEdit"));
    EXPECT_EQ(installed.name, QStringLiteral("Text Edit"));
    EXPECT_TRUE(installed.icon.has_value());
    // No bundle has this identifier, so the name is its last dotted part with a capital, and there
    // is no icon.
    const auto notes = sheet->appNameAndIcon(QStringLiteral("com.apple.notes"));
    EXPECT_EQ(notes.name, QStringLiteral("Notes"));
    EXPECT_FALSE(notes.icon.has_value());
    // Splitting on dots leaves no usable part here, so the identifier is shown whole.
    EXPECT_EQ(sheet->appNameAndIcon(QStringLiteral("...")).name, QStringLiteral("..."));
}

TEST(MacActiveSessionView, AddSheetHandsItsPicksToTheSessionAndCloses)
{
    DetailRig rig;
    MacActiveSessionDetail d = rig.record(60, 600);
    d.dorvedApps = {QStringLiteral("com.apple.mail")};
    d.dorvedWebsites = {QStringLiteral("news.example.com")};
    const QUuid id = d.id;
    QList<std::pair<QStringList, QStringList>> handed;
    // Stands in for the engine. It publishes before add() returns, so the sheet's lists are
    // already new when the checks below run. The live lists repeat the old content because they
    // describe the whole session, not just the addition.
    d.onAddContent = [&rig, &handed, id](const QStringList &apps, const QStringList &websites) {
        handed.append({apps, websites});
        // The engine adds the content to the running session and republishes.
        MacDorvingSession live;
        live.id = id;
        live.dorvedApps = apps + QStringList{"com.apple.mail"};
        live.dorvedWebsites = websites + QStringList{"news.example.com"};
        rig.home.sources.currentSessions.insert(id, live);
        rig.home.sources.publish();
    };
    auto sheet = rig.open(d);
    int content = 0;
    QObject::connect(sheet.get(), &MacActiveSessionViewModel::contentChanged, [&content] { ++content; });

    sheet->setShowingAddContent(true);
    MacAddToSessionViewModel *add = sheet->addContent();
    // The add sheet's model is created by showing it, and it takes the session's current content
    // as its existing apps and websites.
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->existingApps(), QSet<QString>{"com.apple.mail"});
    EXPECT_EQ(add->existingWebsites(), QSet<QString>{"news.example.com"});
    add->loadApps();
    rig.scans.deliver(fixtureApps());

    // Apps the session blocks are marked and cannot be ticked.
    add->toggleApp(QStringLiteral("com.apple.mail"));
    EXPECT_FALSE(add->canAdd());
    add->toggleApp(QStringLiteral("com.apple.Notes"));
    // Filtering only narrows what is shown: Notes, ticked before the search, is still picked after
    // it.
    add->setSearchText(QStringLiteral("saf"));
    add->toggleApp(QStringLiteral("com.apple.Safari"));
    add->setSearchText(QString());
    // Websites are compared after normalising, so this one counts as already blocked. The next is
    // reduced to "video.example.org", and typing that again adds no second copy.
    add->setNewWebsite(QStringLiteral("NEWS.example.com"));
    add->addWebsite();
    add->setNewWebsite(QStringLiteral("https://www.Video.example.org/watch"));
    add->addWebsite();
    add->setNewWebsite(QStringLiteral("video.example.org"));
    add->addWebsite();
    EXPECT_EQ(add->addedWebsites(), QStringList{"video.example.org"});
    // Text left in the field is not handed over; only websites confirmed with addWebsite() are.
    add->setNewWebsite(QStringLiteral("typed but not added.com"));
    add->add();

    ASSERT_EQ(handed.size(), 1);
    QStringList apps = handed[0].first;
    // Sorted because the picks may be handed over in any order.
    apps.sort();
    EXPECT_EQ(apps, (QStringList{"com.apple.Notes", "com.apple.Safari"}));
    EXPECT_EQ(handed[0].second, QStringList{"video.example.org"});
    EXPECT_FALSE(sheet->showingAddContent());
    // The card shows the added content at once.
    EXPECT_GE(content, 1);
    EXPECT_TRUE(sheet->displayedApps().contains(QStringLiteral("com.apple.Notes")));
    EXPECT_TRUE(sheet->displayedWebsites().contains(QStringLiteral("video.example.org")));

    // Reopened: a fresh sheet; cancel hands nothing over.
    sheet->setShowingAddContent(true);
    EXPECT_TRUE(sheet->addContent()->addedWebsites().isEmpty());
    EXPECT_TRUE(sheet->addContent()->existingApps().contains(QStringLiteral("com.apple.Notes")));
    sheet->addContent()->cancel();
    EXPECT_FALSE(sheet->showingAddContent());
    EXPECT_EQ(handed.size(), 1);
}

TEST(MacActiveSessionView, AddSheetLogsItsScanAndDropsALateOne)
{
    RecordingSystemLog log;
    // The shared log points at a local object, so the last line of the test resets it before log
    // is destroyed.
    SystemLog::setShared(&log);
    ManualAppsLoader scans;
    {
        MacAddToSessionViewModel add(scans.loader());
        add.loadApps();
        scans.deliver(fixtureApps());
        // A second appearance of the same sheet scans no more.
        add.loadApps();
        EXPECT_EQ(scans.started, 1);
    }
    const auto records = log.records();
    // One record for the start and one for the end, although loadApps() ran twice.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].text.endsWith(QString::fromUtf8("body - [AddToSession] Loading installed apps…")))
        << records[0].text.toStdString();
    EXPECT_TRUE(records[0].text.startsWith(QStringLiteral("[MacActiveSessionView.cpp:")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("body - \\[AddToSession\\] Loaded 4 apps in \\d+\\.\\ds$"))
                    .match(records[1].text)
                    .hasMatch())
        << records[1].text.toStdString();
    scans.started = 0;
    {
        MacAddToSessionViewModel add(scans.loader());
        add.loadApps();
        // This call comes while the first scan is still running, and it starts no second one.
        add.loadApps();
        EXPECT_EQ(scans.started, 1);
        add.disappear();
        scans.deliver(fixtureApps());
        // A dropped result leaves the state untouched, so the model still counts as loading.
        EXPECT_TRUE(add.isLoadingApps());
        EXPECT_TRUE(add.installedApps().isEmpty());
    }
    MacAddToSessionViewModel add(scans.loader());
    // Nothing is left once the scheme is removed. The text stays in the field so that it can be
    // corrected.
    add.setNewWebsite(QStringLiteral("https://"));
    add.addWebsite();
    EXPECT_EQ(add.newWebsite(), QStringLiteral("https://"));
    EXPECT_EQ(add.errorMessage(), QStringLiteral("Enter a website such as youtube.com"));
    EXPECT_FALSE(add.canAdd());
    SystemLog::setShared(nullptr);
}

TEST(MacActiveSessionView, WithoutAnAddActionTheAddSheetCannotOpen)
{
    DetailRig rig;
    // record() leaves onAddContent empty, and without a receiver for the picks the request to open
    // is ignored.
    auto sheet = rig.open(rig.record(60, 600));
    sheet->setShowingAddContent(true);
    EXPECT_FALSE(sheet->showingAddContent());
}

} // namespace

/*
 * Tests the break settings page, the overlay's texts and the sheet that picks apps for deep focus.
 * The first two work on a real DorvScreenManager with a simulated clock and loop: a test changes a
 * value or advances the loop, then reads what the page or the overlay makes of the manager's
 * state. The sheet is tested apart from the manager, with app bundles written to temporary folders
 * and with scans whose results the test delivers by hand.
 */
#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/UserNotifications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/AppBundleFixtures.h"
#include "Support/TestSupport.h"
#include "Views/DorvScreen/DeepFocusAppsSheetModel.h"
#include "Views/DorvScreen/DorvScreenOverlayModel.h"
#include "Views/DorvScreen/DorvScreenSettingsViewModel.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The members must keep this order, since each is built from ones above it: the loop takes the
// clock, the manager the preferences and the loop, the page the manager. The page's other services
// are null, so a test that needs permissions or a workspace builds its own page.
struct EyeBreakPageRig {
    SimulatedClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 41), QTimeZone::utc())};
    SimulatedMainLoop loop{&clock};
    MemoryPreferences preferences;
    DorvScreenManager manager{preferences, loop};
    DorvScreenSettingsViewModel page{DorvScreenSettingsViewModel::Services{&manager, nullptr, nullptr, nullptr}};
};

// Desktop entries the test lists.
class ListedDesktopEntries final : public InstalledApplications {
public:
    // Serves a fixed list, so the result of a scan does not depend on what is installed on the
    // machine.
    explicit ListedDesktopEntries(QList<InstalledApplication> apps) : m_apps(std::move(apps)) {}
    QList<InstalledApplication> installedApplications() const override { return m_apps; }

private:
    QList<InstalledApplication> m_apps;
};

// Keeps order and duplicates, because the scan test checks both.
QStringList namesOf(const QList<DeepFocusApp> &apps)
{
    QStringList names;
    for (const DeepFocusApp &app : apps)
        names << app.name;
    return names;
}

} // namespace

TEST(DorvScreenSettingsViewModel, CountdownShowsWholeMinutesAndSecondsUnwrapped)
{
    // Fractions are cut off, so 59.9 reads "00:59". Minutes run on past the hour, 3600 being
    // "60:00", and a negative rest reads as zero.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {{1199.0, "19:59"}, {65, "01:05"}, {3600, "60:00"}, {59.9, "00:59"}, {0, "00:00"}, {-3, "00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(DorvScreenSettingsViewModel::countdownText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

// The status card changes once a minute, to the minute it is in, until the last minute, which
// it counts in seconds: the text never reads less time than is left.
TEST(DorvScreenSettingsViewModel, TheCardCountsWholeMinutesUntilTheLastThenSeconds)
{
    // Above a minute the text rounds up to whole minutes and the tick lasts until the next minute
    // is reached, but at least one second. 1199.5 reads "20:00" and waits 59.5 seconds to get to
    // 1140. At 1140.2 only 0.2 seconds are left to that point, so the tick is raised to 1000. At
    // exactly 1140 the text is already "19:00" and a full minute follows.
    const struct {
        double seconds;
        const char *text;
        int tick;
    } cases[] = {{1200.0, "20:00", 60'000}, {1199.5, "20:00", 59'500}, {1140.2, "20:00", 1000},
                 {1140.0, "19:00", 60'000}, {61.0, "02:00", 1000},     {60.5, "02:00", 1000},
                 {60.0, "01:00", 1000},     {59.9, "00:59", 1000},     {0, "00:00", 1000}};
    for (const auto &c : cases) {
        EXPECT_EQ(DorvScreenSettingsViewModel::shownCountdownText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
        EXPECT_EQ(DorvScreenSettingsViewModel::countdownTickMilliseconds(c.seconds), c.tick) << c.seconds;
    }
}

TEST(DorvScreenSettingsViewModel, IntervalChangeRestartsTheCountdownAndRewritesTheSubtitle)
{
    EyeBreakPageRig rig;
    EXPECT_EQ(rig.page.enableSubtitle(), QStringLiteral("Dorv screen every 20 minutes for 20 seconds"));
    rig.manager.start();
    // 20 minutes are 1200 seconds; less 61 that leaves 1139, which is 18:59.
    rig.loop.advance(61s);
    EXPECT_EQ(rig.page.countdown(), QStringLiteral("18:59"));
    rig.page.pause();
    EXPECT_TRUE(rig.page.isPaused());
    EXPECT_EQ(rig.page.pauseReason(), QStringLiteral("Manually paused"));
    // The interval is changed while paused: the new value also lifts the pause and starts again
    // from the full 30 minutes, not from the rest of the old countdown.
    ASSERT_TRUE(rig.page.setValue(QStringLiteral("intervalMinutes"), 30));
    EXPECT_EQ(rig.page.enableSubtitle(), QStringLiteral("Dorv screen every 30 minutes for 20 seconds"));
    EXPECT_EQ(rig.page.countdown(), QStringLiteral("30:00"));
    EXPECT_FALSE(rig.page.isPaused());
    // Both an unknown field and a known field with a value outside its choices are refused, and
    // the return value is how the caller learns of it.
    EXPECT_FALSE(rig.page.setValue(QStringLiteral("nonsense"), 1));
    EXPECT_FALSE(rig.page.setValue(QStringLiteral("awayDetection"), 7));
}

TEST(DorvScreenSettingsViewModel, EveryFieldWritesTheWholeRecordOnce)
{
    EyeBreakPageRig rig;
    // Each row names a field, a value as the page receives it, and a check on the stored record.
    // The dotted name reaches into the nested smart pause settings, the number 2 has to arrive as
    // AwayDetectionMode::disabled, and an empty title is a valid value.
    const struct {
        const char *field;
        QVariant value;
        std::function<bool(const DorvScreenSettings &)> holds;
    } cases[] = {
        {"smartPause.pauseDuringGaming", true,
         [](const DorvScreenSettings &s) { return s.smartPause.pauseDuringGaming; }},
        {"awayDetection", 2,
         [](const DorvScreenSettings &s) { return s.awayDetection == AwayDetectionMode::disabled; }},
        {"customTitle", QString(), [](const DorvScreenSettings &s) { return s.customTitle.isEmpty(); }},
        {"notificationAdvanceSeconds", 60,
         [](const DorvScreenSettings &s) { return s.notificationAdvanceSeconds == 60; }},
        {"allowSkip", false, [](const DorvScreenSettings &s) { return !s.allowSkip; }},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(rig.page.setValue(QString::fromUtf8(c.field), c.value)) << c.field;
        // Read from the manager and not from the page, so a value that the page merely remembered
        // would fail here.
        EXPECT_TRUE(c.holds(rig.manager.settings())) << c.field;
    }
    // Follows from the second row. Three more fields were written after it on the same rig, so
    // this also shows that writing one field keeps the others.
    EXPECT_EQ(rig.page.awayDescription(), QStringLiteral("Never pause based on activity"));
}

TEST(DorvScreenSettingsViewModel, SectionsAndChoicesAreListedInOrder)
{
    QStringList titles;
    for (const QVariant &section : DorvScreenSettingsViewModel::sections())
        titles << section.toMap().value(QStringLiteral("title")).toString();
    EXPECT_EQ(titles, (QStringList{"General", "Smart Pause", "Appearance", "Notifications"}));
    EXPECT_EQ(DorvScreenSettingsViewModel::cooldownLabels(),
              (QStringList{"None", "1 minute", "2 minutes", "5 minutes"}));
    EXPECT_EQ(DorvScreenSettingsViewModel::advanceLabels(),
              (QStringList{"5 seconds", "10 seconds", "30 seconds", "1 minute"}));
    EXPECT_EQ(DorvScreenSettingsViewModel::intervalLabels().first(), QStringLiteral("15 minutes"));
    // 17 is not among the offered intervals, and -1 says that no choice matches.
    EXPECT_EQ(DorvScreenSettingsViewModel::choiceIndex(QStringLiteral("intervalMinutes"), 17), -1);
    EyeBreakPageRig rig;
    rig.page.setSelectedSection(QStringLiteral("Smart Pause"));
    EXPECT_EQ(rig.page.selectedSection(), QStringLiteral("Smart Pause"));
    // An unknown title leads back to "General"; it does not leave the earlier "Smart Pause"
    // selected.
    rig.page.setSelectedSection(QStringLiteral("Elsewhere"));
    EXPECT_EQ(rig.page.selectedSection(), QStringLiteral("General"));
}

// With no notification server the banner shows; its button is offered only where something
// opens the desktop's notification settings, and then opens them.
TEST(DorvScreenSettingsViewModel, TheNotificationSettingsAreOfferedOnlyWhereSomethingOpensThem)
{
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "a settings program" : "none");
        EyeBreakPageRig rig;
        SimulatedWorkspace workspace;
        workspace.setOpensURLs(opens);
        SimulatedAutomationConsent consent;
        ManualSerialQueue utility{QStringLiteral("utility")};
        MacPermissionsManager permissions{workspace, consent, rig.loop, utility};
        // The rig's own page has neither permissions nor a workspace, so this one is built with
        // both. It is declared last and therefore destroyed before the objects it points at.
        DorvScreenSettingsViewModel page{
            DorvScreenSettingsViewModel::Services{&rig.manager, &permissions, nullptr, &workspace}};
        EXPECT_FALSE(page.notificationsDenied());
        permissions.setNotificationsStatus(UserNotificationAuthorizationStatus::denied);
        EXPECT_TRUE(page.notificationsDenied());
        EXPECT_EQ(page.canOpenNotificationSettings(), opens);
        // Called in both rounds, also when the button is not offered: the call must then open
        // nothing.
        page.openNotificationSettings();
        EXPECT_EQ(workspace.openedURLs(),
                  opens ? QList<QUrl>{QUrl(DorvScreenSettingsViewModel::notificationsSettingsAddress)} : QList<QUrl>{});
    }
}

TEST(DorvScreenOverlayModel, CountdownAndClockTexts)
{
    EyeBreakPageRig rig;
    DorvScreenOverlayModel overlay(rig.manager, rig.clock);
    // The break is started directly, without start(), and begins with its full 20 seconds.
    rig.manager.triggerBreakNow();
    EXPECT_EQ(overlay.minutesText() + QLatin1Char(':') + overlay.secondsText(), QStringLiteral("00:20"));
    rig.loop.advance(5s);
    EXPECT_EQ(overlay.secondsText(), QStringLiteral("15"));
    // Five seconds after the rig's start at 09:41:00 the clock is still in the same minute.
    EXPECT_EQ(overlay.clockText(), QStringLiteral("Current time is 09:41"));
    // An ordinary key leaves the break running, while skip() ends it. The next break is then a
    // whole interval away: 20 minutes, or 1200 seconds.
    overlay.keyPressed(Qt::Key_A);
    EXPECT_TRUE(rig.manager.isBreakActive());
    overlay.skip();
    EXPECT_FALSE(rig.manager.isBreakActive());
    EXPECT_EQ(rig.manager.timeUntilNextBreak(), 1200.0);
}

TEST(DeepFocusAppsSheet, ScanNamesSortsAndKeepsDuplicates)
{
    TestFolder system;
    TestFolder home;
    const QString applications = system.path();
    const QString homeApplications = home.file(QStringLiteral("Applications"));
    ASSERT_TRUE(appbundles::writeApp(applications, QStringLiteral("Pages.app"), QStringLiteral("Pages"),
                                     QStringLiteral("com.apple.iWork.Pages")));
    // Shown as "Foo": both suffixes are removed from the file name.
    ASSERT_TRUE(appbundles::writeApp(applications, QStringLiteral("Foo.app.app"), QStringLiteral("Foo"),
                                     QStringLiteral("com.example.foo")));
    // Missing from the expected list, because the suffix is matched with its case and ".APP" does
    // not count.
    ASSERT_TRUE(appbundles::writeApp(applications, QStringLiteral("Loud.APP"), QStringLiteral("Loud"),
                                     QStringLiteral("com.example.loud")));
    // Listed as "iTerm", not "iTerm2": the shown name comes from the bundle's file name, not from
    // the name written inside it.
    ASSERT_TRUE(appbundles::writeApp(applications, QStringLiteral("iTerm.app"), QStringLiteral("iTerm2"),
                                     QStringLiteral("com.googlecode.iterm2")));
    // Written with std::nullopt in place of its contents, and left out of the result.
    ASSERT_TRUE(appbundles::writeBundle(applications, QStringLiteral("Nameless.app"), std::nullopt));
    ASSERT_TRUE(appbundles::writeApp(homeApplications, QStringLiteral("Zoom.app"), QStringLiteral("zoom.us"),
                                     QStringLiteral("us.zoom.xos")));
    ASSERT_TRUE(appbundles::writeApp(homeApplications, QStringLiteral("Pages.app"), QStringLiteral("Pages"),
                                     QStringLiteral("com.apple.iWork.Pages")));
    const ListedDesktopEntries entries(
        {{QStringLiteral("Éditeur"), QStringLiteral("org.example.editor"), std::nullopt}});

    const QList<DeepFocusApp> apps = DeepFocusAppsSheetModel::scanApps({applications, homeApplications}, &entries);
    // "Pages" appears twice, once for each folder. Capitals sort before small letters, which puts
    // "Zoom" ahead of "iTerm", and "É" lies beyond both. The desktop entry is sorted in among the
    // bundles.
    EXPECT_EQ(namesOf(apps), (QStringList{"Foo", "Pages", "Pages", "Zoom", "iTerm", QStringLiteral("Éditeur")}));
    // A folder that does not exist gives an empty list, and the desktop entries may be null.
    EXPECT_EQ(DeepFocusAppsSheetModel::scanApps({home.file(QStringLiteral("missing"))}, nullptr).size(), 0);
}

TEST(DeepFocusAppsSheet, NamesSortByCodePointsAfterComposition)
{
    // The first name spells its accent as a separate character. Uncomposed it would begin with a
    // plain "e" and sort before "zebra"; composed, it begins with the same "é" as the second name,
    // and "c" before "t" decides between them. "Z", "z" and "é" follow each other by code point,
    // which gives d, c, a, b.
    QList<DeepFocusApp> apps{{QStringLiteral("e\u0301cole"), QStringLiteral("a"), std::nullopt},
                             {QStringLiteral("\u00e9t\u00e9"), QStringLiteral("b"), std::nullopt},
                             {QStringLiteral("zebra"), QStringLiteral("c"), std::nullopt},
                             {QStringLiteral("Zebra"), QStringLiteral("d"), std::nullopt}};
    DeepFocusAppsSheetModel::sortByName(apps);
    QStringList ids;
    for (const DeepFocusApp &app : apps)
        ids << app.bundleId;
    EXPECT_EQ(ids, (QStringList{"d", "c", "a", "b"}));
}

TEST(DeepFocusAppsSheet, SwitchesEditTheListAndALateScanIsDropped)
{
    // Holds an id that no scan below delivers and another one twice, to show what an edit does
    // with each.
    QStringList bundleIds{QStringLiteral("com.gone.app"), QStringLiteral("us.zoom.xos"), QStringLiteral("us.zoom.xos")};
    std::vector<std::function<void(QList<DeepFocusApp>)>> pending;
    // The sheet reads and writes the ids through the two functions. The last function only keeps
    // the delivery callback and never runs the scan, so the test decides when results arrive and
    // in which order.
    DeepFocusAppsSheetModel sheet(
        {[&] { return bundleIds; }, [&](const QStringList &ids) { bundleIds = ids; }},
        [] { return QList<DeepFocusApp>{}; },
        [&](DeepFocusAppsSheetModel::Scan, std::function<void(QList<DeepFocusApp>)> deliver) {
            pending.push_back(std::move(deliver));
        });
    sheet.load();
    sheet.load();
    // Has to stop the test on failure, since both entries are called by index next.
    ASSERT_EQ(pending.size(), 2u);
    // The second load is answered first. The late answer to the first load would leave a single
    // row, so two rows show that it was dropped.
    pending[1]({{QStringLiteral("Pages"), QStringLiteral("com.apple.iWork.Pages"), std::nullopt},
                {QStringLiteral("Pages"), QStringLiteral("com.apple.iWork.Pages"), std::nullopt}});
    pending[0]({{QStringLiteral("Old"), QStringLiteral("com.old"), std::nullopt}});
    ASSERT_EQ(sheet.apps().size(), 2);
    EXPECT_FALSE(sheet.isScanning());

    // Both rows carry this id. It is stored once, and both rows then read as selected.
    sheet.setSelected(QStringLiteral("com.apple.iWork.Pages"), true);
    EXPECT_EQ(bundleIds.count(QStringLiteral("com.apple.iWork.Pages")), 1);
    for (const QVariant &row : sheet.apps())
        EXPECT_TRUE(row.toMap().value(QStringLiteral("selected")).toBool());
    // Switching off removes both copies of the id, although no row shows that app. The id without
    // an installed app stays, and the newly chosen one stands at the end.
    sheet.setSelected(QStringLiteral("us.zoom.xos"), false);
    EXPECT_EQ(bundleIds, (QStringList{"com.gone.app", "com.apple.iWork.Pages"}));
}

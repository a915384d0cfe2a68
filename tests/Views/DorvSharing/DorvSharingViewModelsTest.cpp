/*
 * Checks the sharing settings page and the sheet that adds masked apps and websites, both on top
 * of a real sharing manager running on fakes. Tests change the fakes' permissions or the manager's
 * masked lists and then read the page's or sheet's derived values: banners, count lines, icons and
 * rows. Page and sheet hold pointers to the manager, so what one call stores shows in the next
 * read. The text rules are static functions and are checked from tables.
 */
#include "Core/Managers/DorvSharing/DorvSharingManager.h"
#include "Core/Managers/Support/DorvSharingFakes.h"
#include "Platform/Runtime/Console.h"
#include "Views/DorvSharing/AddMaskedAppsAndSitesModel.h"
#include "Views/DorvSharing/DorvSharingSettingsViewModel.h"

#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// Member order matters: the manager is built from the fakes, and the page from both, so they are
// also destroyed in the opposite order.
struct SharingPageRig {
    DorvSharingFakes fakes;
    DorvSharingManager manager{fakes.services()};
    // The lambda is called on the spot, which lets the services be filled field by field inside a
    // member initializer.
    DorvSharingSettingsViewModel page{[this] {
        DorvSharingSettingsViewModel::Services s;
        s.manager = &manager;
        s.permissions = &fakes.permissions;
        s.accessibility = &fakes.accessibility;
        s.workspace = &fakes.workspace;
        s.iconFor = [](const QString &bundle) -> std::optional<QString> {
            // The bundle "gone" plays an app that is no longer installed and has no icon.
            if (bundle == "gone")
                return std::nullopt;
            return "icon:" + bundle;
        };
        s.preflightScreenCapture = [this] { return preflight; };
        return s;
    }()};
    // Read through the rig each time the page asks, not copied into the services.
    bool preflight = true;
};

TEST(DorvSharingSettingsViewModel, CountLineAndOverflows)
{
    // Only a count of 1 takes the singular; 0 reads as a plural.
    EXPECT_EQ(DorvSharingSettingsViewModel::countLine(1, 0), "1 app, 0 websites");
    EXPECT_EQ(DorvSharingSettingsViewModel::countLine(0, 0), "0 apps, 0 websites");
    EXPECT_EQ(DorvSharingSettingsViewModel::countLine(1, 1), "1 app, 1 website");
    EXPECT_EQ(DorvSharingSettingsViewModel::countLine(2, 11), "2 apps, 11 websites");
    // Apps overflow past five and websites past three. A count of 6 therefore gives "+1" for apps
    // and "+3 more" for websites, and a count of 3 leaves both empty.
    const struct {
        qsizetype count;
        const char *apps;
        const char *websites;
    } cases[] = {{0, "", ""},        {3, "", ""},          {4, "", "+1 more"},
                 {5, "", "+2 more"}, {6, "+1", "+3 more"}, {8, "+3", "+5 more"}};
    for (const auto &c : cases) {
        EXPECT_EQ(DorvSharingSettingsViewModel::appOverflow(c.count), c.apps) << c.count;
        EXPECT_EQ(DorvSharingSettingsViewModel::websiteOverflow(c.count), c.websites) << c.count;
    }
    // The line stops after three domains; the fourth is left to the overflow text.
    EXPECT_EQ(DorvSharingSettingsViewModel::websiteLine({"a.com", "b.com", "c.com", "d.com"}), "a.com, b.com, c.com");
    EXPECT_EQ(
        DorvSharingSettingsViewModel::automationMessage({"Arc", "Safari"}),
        "Website masking can't read the active tab in Arc, Safari. Allow dorv under Automation in your desktop's privacy settings.");
}

TEST(DorvSharingSettingsViewModel, AppIconsShowFiveAndLeaveUninstalledAppsBlank)
{
    SharingPageRig rig;
    // Six apps, one more than the page shows. The name is the id in capitals, so "gone" is named
    // "GONE".
    for (const char *id : {"a", "gone", "c", "d", "e", "f"})
        rig.manager.addMaskedApp(MaskedApp::make(QString::fromUtf8(id).toUpper(), QString::fromUtf8(id)));
    const QVariantList icons = rig.page.appIcons();
    ASSERT_EQ(icons.size(), 5);
    EXPECT_EQ(icons[0].toMap()["icon"], "icon:a");
    // An app without an icon keeps its place and name with an empty icon, so the row does not
    // shift.
    EXPECT_EQ(icons[1].toMap()["icon"], "");
    EXPECT_EQ(icons[1].toMap()["name"], "GONE");
    EXPECT_EQ(rig.page.appOverflow(), "+1");
    EXPECT_EQ(rig.page.countLine(), "6 apps, 0 websites");
    EXPECT_TRUE(rig.page.hasMaskedItems());
}

TEST(DorvSharingSettingsViewModel, BannerConditions)
{
    // The first four flags are the state set up, the last four what the page must then show.
    struct Case {
        const char *name;
        bool screen;
        bool accessibility;
        bool website;
        bool denied;
        bool screenBanner, accessibilityBox, automationBanner, ready;
    };
    // The automation banner needs three things at once: both permissions, a masked website and a
    // denied browser. The first two rows have the website and the denial but lack a permission, so
    // it stays hidden.
    const Case cases[] = {
        {"both missing", false, false, true, true, true, true, false, false},
        {"screen only missing", false, true, true, true, true, false, false, false},
        {"ready, no website, denied", true, true, false, true, false, false, false, true},
        {"ready, website, denied", true, true, true, true, false, false, true, true},
        {"ready, website, granted", true, true, true, false, false, false, false, true},
    };
    for (const Case &c : cases) {
        SharingPageRig rig;
        rig.fakes.permissions.setScreenRecordingGranted(c.screen);
        rig.fakes.trust.setTrusted(c.accessibility);
        // The trust flag lives in another fake, so the accessibility state is refreshed after it
        // is set and before the page is read.
        rig.fakes.accessibility.refresh();
        if (c.website)
            rig.manager.addMaskedWebsite(MaskedWebsite::make("example.org"));
        rig.fakes.permissions.applyAutomationResults(
            {{"com.apple.Safari", c.denied ? MacPermissionsManager::AutomationStatus::denied
                                           : MacPermissionsManager::AutomationStatus::granted}});
        EXPECT_EQ(rig.page.showScreenRecordingBanner(), c.screenBanner) << c.name;
        EXPECT_EQ(rig.page.showAccessibilityBox(), c.accessibilityBox) << c.name;
        EXPECT_EQ(rig.page.showAutomationBanner(), c.automationBanner) << c.name;
        // Automation has no part in being ready: the rows with a denied browser are ready as long
        // as both permissions are there.
        EXPECT_EQ(rig.page.permissionsReady(), c.ready) << c.name;
    }
}

TEST(DorvSharingSettingsViewModel, StopIsManualAndAutoDetectStartsAndStopsDetection)
{
    SharingPageRig rig;
    // Turned off first, so that the next call is a real change and detection runs because of the
    // switch.
    rig.page.setAutoDetectSharing(false);
    EXPECT_FALSE(rig.manager.isDetectionRunning());
    rig.page.setAutoDetectSharing(true);
    EXPECT_TRUE(rig.manager.isDetectionRunning());
    rig.page.startMasking();
    EXPECT_TRUE(rig.page.isMasking());
    // The switch governs detection alone; masking that is already on is left as it is.
    rig.page.setAutoDetectSharing(false);
    EXPECT_TRUE(rig.page.isMasking()) << "masking stays on";
    EXPECT_FALSE(rig.manager.isDetectionRunning());
    // Recording starts right before the stop, so the message found is from this call.
    ConsoleRecorder console;
    rig.page.stopMasking();
    EXPECT_FALSE(rig.page.isMasking());
    EXPECT_TRUE(rig.manager.userManuallyStopped());
    EXPECT_TRUE(
        console.contains("DorvSharing: User manually stopped masking - will re-enable on next sharing session"));

    // The stored permission is taken away while the rig's preflight still answers true; the
    // recheck must bring it back.
    rig.fakes.permissions.setScreenRecordingGranted(false);
    rig.page.recheckScreenRecording();
    EXPECT_TRUE(rig.fakes.permissions.screenRecordingGranted());
}

TEST(DorvSharingSettingsViewModel, TheAutoDetectSwitchWorksWhereAnySignalCanBeWatched)
{
    SharingPageRig rig;
    rig.fakes.permissions.setScreenRecordingGranted(false);
    EXPECT_FALSE(rig.page.permissionsReady());
    EXPECT_TRUE(rig.page.canDetectSharing()) << "screen casts and microphones need no permission";
    rig.page.setAutoDetectSharing(false);
    rig.page.setAutoDetectSharing(true);
    EXPECT_TRUE(rig.manager.isDetectionRunning());

    // A second set without audio and screen casts. What is left to watch depends on the screen
    // recording permission, so detection is impossible until that is granted.
    DorvSharingFakes fakes;
    fakes.permissions.setScreenRecordingGranted(false);
    DorvSharingServices nothingToWatch = fakes.services();
    nothingToWatch.audio = nullptr;
    nothingToWatch.screenCasts = nullptr;
    DorvSharingManager manager(nothingToWatch);
    DorvSharingSettingsViewModel::Services services;
    services.manager = &manager;
    services.permissions = &fakes.permissions;
    services.accessibility = &fakes.accessibility;
    DorvSharingSettingsViewModel page(services);
    EXPECT_FALSE(page.canDetectSharing());
    // The same page object answers differently now, so the answer follows the permission and is
    // not fixed when the page is built.
    fakes.permissions.setScreenRecordingGranted(true);
    EXPECT_TRUE(page.canDetectSharing());
}

TEST(AddMaskedAppsAndSitesModel, WebsiteEntriesAreNormalised)
{
    const struct {
        const char *entry;
        const char *stored;
    } cases[] = {
        {"https://www.example.com/", "example.com"},
        {"  HTTP://WWW.Example.com  ", "Example.com"},
        {"mywww.site.com", "mywww.site.com"},
        {"example.com/private/", "example.com/private"},
        {"example.com//", "example.com/"},
        {"https://", nullptr},
        {"www.", nullptr},
        {"   ", nullptr},
        {"https://https://x.org", "https://x.org"},
    };
    for (const auto &c : cases) {
        const auto stored = AddMaskedAppsAndSitesModel::normalizedWebsite(QString::fromUtf8(c.entry));
        if (c.stored) {
            EXPECT_EQ(stored, QString::fromUtf8(c.stored)) << c.entry;
        } else {
            EXPECT_EQ(stored, std::nullopt) << c.entry;
        }
    }
}

TEST(AddMaskedAppsAndSitesModel, FieldKeepsRefusedTextAndClearsOnAddEvenForDuplicates)
{
    SharingPageRig rig;
    // No installed apps, and a runner that scans and delivers at once, since this test is about
    // websites.
    AddMaskedAppsAndSitesModel sheet(
        &rig.manager, [] { return QList<DeepFocusApp>{}; },
        [](DeepFocusAppsSheetModel::Scan scan, auto deliver) { deliver(scan()); });
    sheet.setNewWebsiteDomain("   ");
    // The button looks at the raw text, so three blanks enable it; the refusal comes from adding,
    // which leaves the text for the user to correct.
    EXPECT_TRUE(sheet.canAddWebsite());
    EXPECT_FALSE(sheet.addWebsite());
    EXPECT_EQ(sheet.newWebsiteDomain(), "   ");
    sheet.setNewWebsiteDomain("https://www.example.com/");
    EXPECT_TRUE(sheet.addWebsite());
    EXPECT_EQ(sheet.newWebsiteDomain(), "");
    // This is reduced to "example.com", which is already stored. The call still succeeds and
    // clears the field, but adds no entry.
    sheet.setNewWebsiteDomain("http://example.com");
    EXPECT_TRUE(sheet.addWebsite());
    EXPECT_EQ(sheet.newWebsiteDomain(), "");
    // Domains are compared with their case, so this one is a second entry and the list holds 2.
    sheet.setNewWebsiteDomain("EXAMPLE.com");
    sheet.addWebsite();
    ASSERT_EQ(rig.manager.maskedWebsites().size(), 2);
    EXPECT_EQ(sheet.maskedWebsitesLine(), "2 masked");
    // Removal matches the case too: "EXAMPLE.com" stays.
    sheet.removeWebsite("example.com");
    EXPECT_EQ(sheet.websites().size(), 1);
}

TEST(AddMaskedAppsAndSitesModel, SearchFiltersByNameAndRowsFollowTheMaskedList)
{
    SharingPageRig rig;
    // Masked but missing from the installed list below, so it has no row yet counts in the masked
    // line.
    rig.manager.addMaskedApp(MaskedApp::make("Old", "org.example.Uninstalled"));
    const QList<DeepFocusApp> installed{{"Calendar", "org.gnome.Calendar", std::nullopt},
                                        {"Text Editor", "org.gnome.TextEditor", std::nullopt},
                                        {"zoom", "us.zoom.xos", std::nullopt}};
    // Holds the scan back until the test calls it, which makes the loading state observable. The
    // argument is ignored; the runner's own scan supplies the apps.
    std::function<void(QList<DeepFocusApp>)> pending;
    AddMaskedAppsAndSitesModel sheet(
        &rig.manager, [installed] { return installed; },
        [&pending](DeepFocusAppsSheetModel::Scan scan, auto deliver) {
            pending = [scan, deliver](QList<DeepFocusApp>) { deliver(scan()); };
        });
    sheet.load();
    EXPECT_TRUE(sheet.isLoadingApps());
    pending({});
    EXPECT_FALSE(sheet.isLoadingApps());
    EXPECT_EQ(sheet.apps().size(), 3);
    // The search ignores case, looks in names and not in ids, and does not trim. " Editor" is
    // found inside "Text Editor", while " Calendar" matches nothing because no blank stands before
    // that name.
    const struct {
        const char *search;
        int count;
    } cases[] = {{"", 3}, {"ZOOM", 1}, {" Editor", 1}, {" Calendar", 0}, {"org.gnome", 0}};
    for (const auto &c : cases) {
        sheet.setSearchText(QString::fromUtf8(c.search));
        EXPECT_EQ(sheet.apps().size(), c.count) << c.search;
    }
    // The filter is cleared so that index 2 is zoom again in the full list.
    sheet.setSearchText({});
    sheet.addApp("us.zoom.xos");
    // Adding the same app again changes nothing: zoom and the uninstalled app make 2.
    sheet.addApp("us.zoom.xos");
    EXPECT_EQ(sheet.maskedAppsLine(), "2 masked") << "an uninstalled masked app still counts";
    EXPECT_TRUE(sheet.apps()[2].toMap()["masked"].toBool());
    sheet.removeApp("us.zoom.xos");
    EXPECT_FALSE(sheet.apps()[2].toMap()["masked"].toBool());
    EXPECT_EQ(sheet.maskedAppsLine(), "1 masked");
}

} // namespace

/*
 * Runs the editor for dorved apps and websites against the store that it changes. The list of
 * installed apps comes from a scan that the tests deliver by hand, so they can look at the editor
 * before the result, after it, or once the sheet has closed. Most steps act through the editor and
 * then read the store, since both have to agree.
 */
#include "Views/Home/HomeRig.h"
#include "Views/Sessions/SessionsTestSupport.h"
#include "Views/Sessions/AddAppsAndSitesViewModel.h"

#include <gtest/gtest.h>

namespace {

QStringList urls(const QList<DorvedWebsite> &websites)
{
    QStringList result;
    for (const DorvedWebsite &w : websites)
        result.append(w.url);
    return result;
}

// The editor is declared last because it is built from the store and from the loader above it.
struct EditorRig {
    HomeRig home;
    ManualAppsLoader scans;
    AddAppsAndSitesViewModel editor{AddAppsAndSitesViewModel::Services{home.store, scans.loader()}};

    void open()
    {
        // Asks for a scan, which stays open until the next line delivers the fixture's apps. The
        // order cannot be turned round, as the delivery answers the request.
        editor.loadData();
        scans.deliver(fixtureApps());
    }
};

TEST(AddAppsAndSites, AddsAndRemovesAppsByBundleIdentifier)
{
    EditorRig rig;
    DorvedApp phone;
    phone.id = QUuid::createUuid();
    phone.name = QStringLiteral("Phone pick");
    phone.bundleIdentifier = QStringLiteral("dorved.token.1");
    // Put straight into the store, as an entry that the editor did not add. It is why the store
    // holds one app more than the editor counts in the rest of this test.
    rig.home.store.addOrRemoveApp(phone, false);

    EXPECT_TRUE(rig.editor.isLoadingApps());
    rig.open();
    EXPECT_FALSE(rig.editor.isLoadingApps());
    // Phone entries are not Mac apps: they have no row and are not counted.
    EXPECT_EQ(rig.editor.appsCountText(), QStringLiteral("0 dorved"));

    rig.editor.addApp(QStringLiteral("com.apple.Notes"));
    // Two are stored, the phone entry and Notes, but the count text below says one.
    ASSERT_EQ(rig.home.store.dorvedApps().size(), 2);
    const DorvedApp added = rig.home.store.dorvedApps().last();
    EXPECT_EQ(added.name, QStringLiteral("Notes"));
    EXPECT_EQ(added.icon, QStringLiteral("com.apple.Notes"));
    EXPECT_TRUE(added.isDorved);
    EXPECT_FALSE(added.token.has_value());
    EXPECT_EQ(rig.editor.appsCountText(), QStringLiteral("1 dorved"));

    // Both rows of one identifier show the minus button.
    int dorvedRows = 0;
    // The fixture lists this identifier twice. Notes is stored once, yet both rows have to read as
    // dorved.
    for (const QVariant &row : rig.editor.filteredAppRows())
        dorvedRows += row.toMap().value(QStringLiteral("isDorved")).toBool() ? 1 : 0;
    EXPECT_EQ(dorvedRows, 2);

    // Adding again changes nothing; removing from either row removes it.
    rig.editor.addApp(QStringLiteral("com.apple.Notes"));
    EXPECT_EQ(rig.home.store.dorvedApps().size(), 2);
    // Only the phone entry is left after this, hence the size of 1.
    rig.editor.removeApp(QStringLiteral("com.apple.Notes"));
    EXPECT_FALSE(rig.editor.isAppDorved(QStringLiteral("com.apple.Notes")));
    EXPECT_EQ(rig.home.store.dorvedApps().size(), 1);
    // Nothing stored under that identifier: nothing happens.
    rig.editor.removeApp(QStringLiteral("com.apple.mail"));
    EXPECT_EQ(rig.home.store.dorvedApps().size(), 1);
}

TEST(AddAppsAndSites, StoresNormalisedWebsitesAndKeepsRefusedText)
{
    EditorRig rig;
    rig.open();
    EXPECT_EQ(rig.editor.placeholder(), QStringLiteral("Enter website URL (e.g., youtube.com)"));

    struct Step {
        const char *typed;
        QStringList stored;
        const char *fieldAfter;
        bool refused;
    } steps[] = {
        {"  https://www.example.com/  ", {"example.com"}, "", false},
        {"http://news.example.com/a/b/", {"example.com", "news.example.com"}, "", false},
        {"HTTPS://EXAMPLE.COM", {"example.com", "news.example.com"}, "", false},
        {"   ", {"example.com", "news.example.com"}, "   ", true},
        {"https://", {"example.com", "news.example.com"}, "https://", true},
        {"not a site", {"example.com", "news.example.com"}, "not a site", true},
    };
    for (const Step &s : steps) {
        rig.editor.setNewWebsiteURL(QString::fromUtf8(s.typed));
        // Adding is offered even for blanks or a bare scheme; such text is refused only when it is
        // added.
        EXPECT_TRUE(rig.editor.canAddWebsite());
        rig.editor.addWebsite();
        EXPECT_EQ(urls(rig.home.store.dorvedWebsites()), s.stored) << s.typed;
        EXPECT_EQ(urls(rig.editor.dorvedWebsites()), s.stored) << s.typed;
        EXPECT_EQ(rig.editor.newWebsiteURL(), QString::fromUtf8(s.fieldAfter)) << s.typed;
        EXPECT_EQ(rig.editor.errorMessage().isEmpty(), !s.refused) << s.typed;
    }
    EXPECT_EQ(rig.editor.websitesCountText(), QStringLiteral("2 dorved"));

    // Rows are removed by identifier, not by address. The first row is "example.com", so only
    // "news.example.com" remains.
    const QString firstId = rig.editor.websiteRows().first().toMap().value(QStringLiteral("id")).toString();
    rig.editor.removeWebsite(firstId);
    EXPECT_EQ(urls(rig.home.store.dorvedWebsites()), QStringList{"news.example.com"});
    EXPECT_EQ(rig.editor.websitesCountText(), QStringLiteral("1 dorved"));
}

TEST(AddAppsAndSites, AScanEndingAfterTheSheetClosedIsDropped)
{
    EditorRig rig;
    rig.editor.loadData();
    // Closing comes between the request and the result. The late result must neither fill the list
    // nor end the loading state.
    rig.editor.disappear();
    rig.scans.deliver(fixtureApps());
    EXPECT_TRUE(rig.editor.installedApps().isEmpty());
    EXPECT_TRUE(rig.editor.isLoadingApps());

    // Shown again: a new scan, delivered.
    rig.open();
    EXPECT_EQ(rig.editor.installedApps().size(), 4);
    // The search does not look at bundle identifiers, so this prefix finds nothing. It does look
    // at names without regard to case: "saf" finds "Safari".
    rig.editor.setSearchText(QStringLiteral("com.apple"));
    EXPECT_TRUE(rig.editor.filteredApps().isEmpty());
    rig.editor.setSearchText(QStringLiteral("saf"));
    ASSERT_EQ(rig.editor.filteredApps().size(), 1);
    EXPECT_EQ(rig.editor.filteredApps().first().name, QStringLiteral("Safari"));
}

} // namespace

/*
 * Covers the two pickers used to choose apps and websites: loading, selecting, searching and
 * validating. ManualAppsLoader holds each scan until the test calls deliver(), which makes the
 * loading state and late results observable. Selections set from outside and edits made in the
 * picker end up in the same list, and the edited signals tell the owner about the latter. Rows are
 * read as maps by field name, the form in which the pickers hand them to a view.
 */
#include "Views/Sessions/SessionsTestSupport.h"
#include "Views/Sessions/MacAppPickerViewModel.h"
#include "Views/Sessions/MacWebsitePickerViewModel.h"

#include <gtest/gtest.h>

namespace {

// Collects one field from every row, in row order. A row without the field contributes an empty
// string, so the result has as many entries as there are rows.
QStringList rowField(const QVariantList &rows, const char *field)
{
    QStringList values;
    for (const QVariant &row : rows)
        values.append(row.toMap().value(QString::fromLatin1(field)).toString());
    return values;
}

TEST(MacAppPicker, ShowsTheSpinnerUntilTheScanDeliversAndDropsALateResult)
{
    ManualAppsLoader scans;
    MacAppPickerViewModel picker(scans.loader());
    // The picker counts as loading even before loadApps() is called, so an empty list is not
    // mistaken for a finished scan.
    EXPECT_TRUE(picker.isLoading());
    picker.loadApps();
    EXPECT_EQ(scans.started, 1);
    EXPECT_TRUE(picker.isLoading());
    scans.deliver(fixtureApps());
    EXPECT_FALSE(picker.isLoading());
    EXPECT_EQ(picker.installedApps().size(), 4);

    // Shown again: a new scan; the sheet closes before it ends.
    picker.loadApps();
    EXPECT_TRUE(picker.isLoading());
    // After this call the pending result is ignored. It is an empty list, so accepting it would
    // wipe the four apps already loaded.
    picker.disappear();
    scans.deliver({});
    EXPECT_EQ(picker.installedApps().size(), 4);

    // A result for a picker that no longer exists is dropped too.
    auto gone = std::make_unique<MacAppPickerViewModel>(scans.loader());
    gone->loadApps();
    // The scan still holds its callback after the picker is destroyed, so the callback must notice
    // this and not touch the picker.
    gone.reset();
    scans.deliver(fixtureApps());
}

TEST(MacAppPicker, TogglesIdentifiersAndCountsEverySelection)
{
    ManualAppsLoader scans;
    MacAppPickerViewModel picker(scans.loader());
    // An app that is not installed has no row but stays selected and counted, so an edit does not
    // silently lose it.
    picker.setSelectedApps({QStringLiteral("com.not.installed"), QStringLiteral("com.apple.mail")});
    picker.loadApps();
    scans.deliver(fixtureApps());
    QList<QStringList> edited;
    QObject::connect(&picker, &MacAppPickerViewModel::selectedAppsEdited,
                     [&edited](const QStringList &apps) { edited.append(apps); });

    EXPECT_EQ(picker.selectedCountText(), QStringLiteral("2 selected"));
    picker.toggleApp(QStringLiteral("com.apple.mail"));
    EXPECT_EQ(picker.selectedApps(), QStringList{"com.not.installed"});
    picker.toggleApp(QStringLiteral("com.apple.Notes"));
    // Ticking an app again appends it, so mail moves from its earlier place to the end.
    picker.toggleApp(QStringLiteral("com.apple.mail"));
    EXPECT_EQ(picker.selectedApps(), (QStringList{"com.not.installed", "com.apple.Notes", "com.apple.mail"}));
    EXPECT_EQ(picker.selectedCountText(), QStringLiteral("3 selected"));
    // One signal for each of the three toggles, each carrying the complete list and not just the
    // change.
    ASSERT_EQ(edited.size(), 3);
    EXPECT_EQ(edited.last(), picker.selectedApps());

    // Both rows of one bundle identifier carry the check mark.
    const QVariantList rows = picker.filteredAppRows();
    QStringList selected;
    for (const QVariant &row : rows)
        selected.append(row.toMap().value(QStringLiteral("selected")).toBool() ? QStringLiteral("yes") : QStringLiteral("no"));
    // Rows follow the fixture: Mail, Notes, Notes, Safari. Selection goes by bundle identifier, so
    // a single toggle marks both Notes rows.
    EXPECT_EQ(selected, (QStringList{"yes", "yes", "yes", "no"}));
    // Safari has no icon, and its row gives an empty string for it.
    EXPECT_EQ(rowField(rows, "icon").last(), QString());
}

TEST(MacAppPicker, SearchesNamesOnly)
{
    ManualAppsLoader scans;
    MacAppPickerViewModel picker(scans.loader());
    picker.loadApps();
    scans.deliver(fixtureApps());
    picker.setSearchText(QStringLiteral("NOT"));
    EXPECT_EQ(rowField(picker.filteredAppRows(), "name"), (QStringList{"Notes", "Notes"}));
    picker.setSearchText(QStringLiteral("com.apple"));
    EXPECT_TRUE(picker.filteredAppRows().isEmpty());
    picker.setSearchText(QString());
    EXPECT_EQ(picker.filteredAppRows().size(), 4);
}

TEST(MacWebsitePicker, AddsNormalisedWebsitesOnceAndRefusesTheRest)
{
    MacWebsitePickerViewModel picker;
    int edited = 0;
    QObject::connect(&picker, &MacWebsitePickerViewModel::selectedWebsitesEdited, [&edited] { ++edited; });
    EXPECT_EQ(picker.placeholder(), QStringLiteral("Enter domain (e.g., youtube.com)"));

    struct Step {
        const char *typed;
        QStringList listAfter;
        const char *fieldAfter;
        const char *errorAfter;
    } steps[] = {
        {" https://www.News.Example.com/path/ ", {"news.example.com"}, "", ""},
        {"news.example.com", {"news.example.com"}, "", ""},
        {"mywww.com", {"news.example.com", "mywww.com"}, "", ""},
        {"   ", {"news.example.com", "mywww.com"}, "   ", "Enter a website such as youtube.com"},
        {"https://", {"news.example.com", "mywww.com"}, "https://", "Enter a website such as youtube.com"},
        {"localhost", {"news.example.com", "mywww.com"}, "localhost", "Enter a website such as youtube.com"},
    };
    for (const Step &s : steps) {
        picker.setNewWebsite(QString::fromUtf8(s.typed));
        // The button is enabled by any text, even blanks; whether it is a website is decided in
        // addWebsite().
        EXPECT_TRUE(picker.canAddWebsite()) << s.typed;
        picker.addWebsite();
        EXPECT_EQ(picker.selectedWebsites(), s.listAfter) << s.typed;
        EXPECT_EQ(picker.newWebsite(), QString::fromUtf8(s.fieldAfter)) << s.typed;
        EXPECT_EQ(picker.errorMessage(), QString::fromUtf8(s.errorAfter)) << s.typed;
    }
    // Only the first and third steps changed the list. The duplicate and the three refusals emit
    // nothing.
    EXPECT_EQ(edited, 2);
    // Typing again clears the line under the field.
    picker.setNewWebsite(QStringLiteral("localhost."));
    EXPECT_EQ(picker.errorMessage(), QString());
    picker.setNewWebsite(QString());
    EXPECT_FALSE(picker.canAddWebsite());
}

TEST(MacWebsitePicker, SuggestionsDisableWhileListedAndRemovalShowsTheEmptyList)
{
    MacWebsitePickerViewModel picker;
    auto enabled = [&picker] {
        QStringList on;
        for (const QVariant &row : picker.suggestionRows())
            on.append(row.toMap().value(QStringLiteral("enabled")).toBool() ? QStringLiteral("on") : QStringLiteral("off"));
        return on;
    };
    EXPECT_EQ(rowField(picker.suggestionRows(), "domain"),
              (QStringList{"youtube.com", "twitter.com", "reddit.com", "instagram.com"}));
    picker.addSuggestedWebsite(QStringLiteral("reddit.com"));
    // A typed website is normalised to the same form as the suggestions, so typing it disables the
    // matching suggestion too.
    picker.setNewWebsite(QStringLiteral("WWW.YOUTUBE.COM"));
    picker.addWebsite();
    picker.addSuggestedWebsite(QStringLiteral("reddit.com"));
    EXPECT_EQ(picker.selectedWebsites(), (QStringList{"reddit.com", "youtube.com"}));
    // In suggestion order: youtube off, twitter on, reddit off, instagram on.
    EXPECT_EQ(enabled(), (QStringList{"off", "on", "off", "on"}));

    // The list is given with reddit.com twice, and a single removal has to leave none behind.
    picker.setSelectedWebsites({QStringLiteral("reddit.com"), QStringLiteral("youtube.com"), QStringLiteral("reddit.com")});
    picker.removeWebsite(QStringLiteral("reddit.com"));
    EXPECT_EQ(picker.selectedWebsites(), QStringList{"youtube.com"});
    EXPECT_EQ(enabled(), (QStringList{"off", "on", "on", "on"}));
    picker.removeWebsite(QStringLiteral("youtube.com"));
    EXPECT_TRUE(picker.selectedWebsites().isEmpty());
}

} // namespace

// What a user meets: the built program in a real window, clicked and typed into.

#include "App/JourneySupport.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Chromium, as far as the program can tell: its desktop entry in the journey's own data folder.
void installJourneyChromium(const Journey &journey)
{
    // The entry has to be on disk before the program starts, so callers run this ahead of the
    // first launch. It goes into the journey's own data folder and leaves the machine's
    // applications alone. mkpath makes the missing parents too and is content with a folder that
    // is already there.
    const QString folder = journey.home().path("data") + QStringLiteral("/applications");
    QDir().mkpath(folder);
    QFile entry(folder + QStringLiteral("/chromium.desktop"));
    // A failed ASSERT returns from this helper alone: the test that called it is marked failed but
    // goes on with its next line.
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // The text reaches the disk when `entry` is destroyed at the end of the function, which closes
    // the file, so a launch after this call finds it whole.
    entry.write("[Desktop Entry]\nType=Application\nName=Chromium\nExec=dorv-journey-chromium-nowhere\n");
}

// From the first start: onboarding, the sign-in page with this computer's account, home. With
// `browserHowTo`, the permissions page's how-to sheet for Chromium is opened and closed on the way.
void goThroughFirstLaunch(Journey &journey, bool browserHowTo = false)
{
    // Desktop entries and extra environment variables must be in place by now, since the program
    // gets its environment when it starts.
    journey.launch();
    // Each page of onboarding is waited for by a text of its own before it is photographed and
    // clicked. A plain wait for the text could return while the page is still fading in, and the
    // picture would show it half drawn.
    journey.waitForFadedIn(QStringLiteral("Get Started"));
    journey.step(QStringLiteral("welcome"));
    journey.clickText(QStringLiteral("Get Started"));
    journey.waitForFadedIn(QStringLiteral("dorv does more on this computer"));
    journey.step(QStringLiteral("features"));
    journey.clickText(QStringLiteral("Continue"));
    journey.waitForFadedIn(QStringLiteral("Set up permissions"));
    journey.step(QStringLiteral("permissions"));
    // This branch needs installJourneyChromium to have run before: it waits for the row's "Not
    // open" and for a button named after chromium, and a wait that finds nothing ends the journey.
    if (browserHowTo) {
        // Chromium is found but not running: its row says so, as the Browser Automation row sees it.
        journey.waitForText(QStringLiteral("Not open"));
        journey.click(journey.waitForNamed(QStringLiteral("permissions.browserExtensions.howTo.chromium")));
        journey.waitForText(QStringLiteral("Add Dorv's Extension to Chromium"));
        journey.waitForText(QStringLiteral("Open chrome://extensions in Chromium."));
        journey.waitForText(QStringLiteral("Click \u201CLoad unpacked\u201D, press Ctrl+L in the folder dialog, paste the extension "
                                   "folder's path shown below, then click \u201COpen\u201D (some desktops call it \u201CSelect\u201D). "
                                   "Enter there closes the dialog without adding it."));
        // Run from its build, the program offers to build and install its package.
        journey.waitForText(QStringLiteral("sudo apt install ./build-package/dorv_0.1.0_amd64.deb"));
        EXPECT_TRUE(journey.tree().misplacedPopupContent().isEmpty())
            << journey.tree().misplacedPopupContent().join(QLatin1Char('\n')).toStdString();
        journey.step(QStringLiteral("browser-how-to"));
        // Closing is waited for as well as clicked, so that the click on "Continue anyway" goes to
        // the page and not to a sheet still lying over it.
        journey.click(journey.waitForNamed(QStringLiteral("browserExtensionHowTo.done")));
        journey.waitUntilTextGone(QStringLiteral("Add Dorv's Extension to Chromium"));
    }
    journey.clickText(QStringLiteral("Continue anyway"));
    journey.waitForFadedIn(QStringLiteral("Save your setup"));
    journey.step(QStringLiteral("sign-in"));
    journey.clickText(QStringLiteral("Sign in with Apple"));
    journey.waitForText(QStringLiteral("Continue with this computer's account?"));
    journey.step(QStringLiteral("sign-in-sheet"));
    journey.clickText(QStringLiteral("Continue"));
    journey.waitForFadedIn(QStringLiteral("You're all set!"));
    journey.step(QStringLiteral("all-set"));
    journey.clickText(QStringLiteral("Start using dorv"));
    // Two waits, because they tell different things: the greeting says that home has replaced
    // onboarding, the faded-in text that home is fully drawn. Callers click on home's controls as
    // soon as this function returns.
    journey.waitForNamed(QStringLiteral("macHome.greeting"));
    journey.waitForFadedIn(QStringLiteral("Quick dorv"));
    journey.step(QStringLiteral("home"));
}

// The quick tile's editor with one app and one website, then a session of an hour. The helper's
// alert, when it asks, is answered with `helperAnswer`.
void startQuickSession(Journey &journey, const QString &helperAnswer = QStringLiteral("Continue"))
{
    // False means the session already runs without a question being asked, and then there is
    // nothing to answer. Both ways meet again at the waits below, which hold for either answer.
    if (startQuickSessionUntilHelperAlert(journey)) {
        journey.step(QStringLiteral("helper-alert"));
        // The alert is recognised by its "Continue" button even when `helperAnswer` is another
        // one. After "Cancel" a second alert follows, with "Try Again" and "Not Now"; it has no
        // "Continue", so the wait ends when the first alert is gone and does not mistake the
        // second for it.
        journey.clickUntil(
            QStringLiteral("the helper's alert to close"),
            [&helperAnswer](const WindowTree &tree) { return tree.widgetRow(helperAnswer); },
            [](const WindowTree &tree) { return !tree.widgetRow(QStringLiteral("Continue")); });
    }
    // The card and its remaining time must show even when administrator access was refused: the
    // session itself does not depend on the answer.
    journey.waitForText(QStringLiteral("Mac Quick dorv"));
    journey.waitForNamed(QStringLiteral("heroCard.timeLeft"));
}

// The named control lies wholly inside its window, cut by no scrolled or clipped part: it is
// seen and clicked as it is.
void expectWhollyShown(Journey &journey, const QString &objectName)
{
    // This wait is for the control to exist. The tree is then read afresh and the item looked up
    // in it again, so that the item and the clipping ancestors used by visibleRect come from one
    // and the same answer.
    journey.waitForNamed(objectName);
    const WindowTree tree = journey.tree();
    const std::optional<ShownItem> shown = tree.shownNamed(objectName);
    // fail() does not return, which is why `shown` can be dereferenced below without another
    // check.
    if (!shown)
        journey.fail(objectName + QStringLiteral(" went away"));
    const QJsonObject geometry = shown->window.value(QStringLiteral("geometry")).toObject();
    // The window's rectangle in scene coordinates, widened by half a pixel on each side for
    // fractional layouts. A window of 800 by 600 gives -0.5 to 800.5 across, so a control ending
    // at 800.3 still counts as inside and one ending at 801 does not.
    const QRectF window(-0.5, -0.5, geometry.value(QStringLiteral("width")).toDouble() + 1,
                        geometry.value(QStringLiteral("height")).toDouble() + 1);
    const QRectF visible = tree.visibleRect(*shown);
    // Two separate checks: the item's place inside the window, and how much of it its clipping
    // ancestors leave. Comparing sizes is enough for the second, as the visible part lies within
    // the item. A button 100 wide may lose up to half a pixel: 99.6 visible passes, 80 fails.
    if (!window.contains(shown->scene()) || visible.width() < shown->screen().width() - 0.5 ||
        visible.height() < shown->screen().height() - 0.5)
        journey.fail(QStringLiteral("%1 is not wholly in its window: %2, %3x%4 of it visible")
                         .arg(objectName, shown->describe())
                         .arg(visible.width())
                         .arg(visible.height()));
}

// The form's title, Cancel and its first field in view and its buttons in reach, as it opens.
void expectScheduleFormFits(Journey &journey, const QStringList &buttons)
{
    // Nothing is scrolled here, so a control that would first have to be scrolled to fails. Call
    // it right after the form opened: Journey::click scrolls its target into view and would change
    // what is being checked. The first control that does not fit ends the journey.
    for (const QString &name :
         QStringList{QStringLiteral("macAddSession.title"), QStringLiteral("macAddSession.cancelButton"),
                     QStringLiteral("macAddSession.nameField")} +
             buttons)
        expectWhollyShown(journey, name);
}

} // namespace

// The one journey that takes the way through the browser how-to sheet. It ends the program by its
// keyboard shortcut instead of quitProgram, and then reads what the program wrote while shutting
// down.
TEST(Journey, FirstLaunchReachesHome)
{
    // The skip check comes before any use of the journey, and it is written out in each test
    // because GTEST_SKIP returns just from the function it stands in: from a helper, the test
    // would carry on.
    Journey journey(QStringLiteral("first-launch"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    installJourneyChromium(journey);
    goThroughFirstLaunch(journey, true);
    EXPECT_TRUE(journey.tree().hasWindow(QStringLiteral("Dorv")));
    // Quit as a user does, from the keyboard.
    journey.key(QStringLiteral("ctrl+q"));
    // The message looked for below is written while the QML engine is destroyed, near the end of
    // the process. Reading the output before the program has ended would find it missing without
    // that meaning anything.
    journey.waitForProgramEnd();
    // Every view was finished or dropped before the QML engine went.
    EXPECT_FALSE(journey.programOutput().contains(QStringLiteral("in the process of being created at engine destruction")))
        << journey.programOutput().right(2000).toStdString();
}

// Starts a session, then changes it twice while it runs: a website is added and the end is moved.
// Each change is made in a sheet and then checked outside that sheet, once it has closed.
TEST(Journey, QuickSessionWithAnAppAndAWebsite)
{
    Journey journey(QStringLiteral("quick-session"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    // Installed before the launch, because the quick session set up below takes this application,
    // and its name is looked for in the session's sheet.
    installJourneyApplication(journey);
    goThroughFirstLaunch(journey);
    startQuickSession(journey);
    journey.step(QStringLiteral("session-card"));

    // The card's sheet: what the session dorves.
    journey.clickText(QStringLiteral("Mac Quick dorv"));
    journey.waitForNamed(QStringLiteral("macActiveSession.timeLeft"));
    journey.waitForText(QStringLiteral("Journey Notes"));
    journey.waitForText(QStringLiteral("youtube.com"));
    journey.step(QStringLiteral("detail-sheet"));

    // Adding a website to the running session.
    journey.click(journey.waitForNamed(QStringLiteral("macActiveSession.addChip")));
    // typeInto returns once the text was typed into the focused field; Return then turns it into a
    // chip. The chip is waited for before "add" is clicked, so that the sheet is not confirmed
    // with the website still being entered.
    journey.typeInto(journey.waitForNamed(QStringLiteral("macAddToSession.websiteInput")),
                     QStringLiteral("news.example.org"));
    journey.key(QStringLiteral("Return"));
    journey.waitForNamed(QStringLiteral("macAddToSession.chip"));
    journey.step(QStringLiteral("add-to-session"));
    journey.click(journey.waitForNamed(QStringLiteral("macAddToSession.add")));
    // The sheet must be gone before the website is looked for. While it is open its own chip
    // stands for the same website, and finding the name then would not show that the session took
    // it.
    journey.waitUntilTextGone(QStringLiteral("Add to Session"));
    journey.waitForText(QStringLiteral("news.example.org"));
    journey.step(QStringLiteral("detail-sheet-added"));

    // Extending it by a quarter of an hour moves its end ("Ends at 09:36 · 1h 5m left").
    const auto endsAt = [](const WindowTree &tree) {
        // Keeps the part before the first separator: "Ends at 09:36 · 1h 5m left" becomes "Ends at
        // 09:36". The rest counts down by itself, so comparing whole texts would report a change a
        // minute later with no extension made. Empty when the card's text is not shown.
        const auto ends = tree.shownNamed(QStringLiteral("heroCard.endsText"));
        return ends ? ends->text().section(QStringLiteral(" · "), 0, 0) : QString();
    };
    // Read before the extension is opened, as the value to compare with. It has to hold a text:
    // with an empty one the condition below can never come true.
    const QString before = endsAt(journey.tree());
    journey.click(journey.waitForNamed(QStringLiteral("macActiveSession.extend")));
    journey.waitForText(QStringLiteral("How much time do you want to add?"));
    journey.step(QStringLiteral("extend-sheet"));
    journey.clickText(QStringLiteral("15 min"));
    journey.click(journey.waitForNamed(QStringLiteral("durationSheet.confirm")));
    journey.waitUntilTextGone(QStringLiteral("How much time do you want to add?"));
    // Adding 15 minutes turns "Ends at 09:36" into "Ends at 09:51". The texts are compared for
    // being different, not for order, because an end that passes midnight, from 23:50 to 00:05,
    // would sort as earlier. An empty text is refused on both sides, so a card that is briefly
    // away does not pass for a changed one.
    journey.waitUntil(QStringLiteral("a later end on the card"), [&](const WindowTree &tree) {
        const QString after = endsAt(tree);
        return !before.isEmpty() && !after.isEmpty() && after != before;
    });
    // The back button is clicked if it is shown at this moment and not waited for. Either way the
    // next wait requires the sheet's heading to be gone, so home is what gets photographed.
    if (const auto back = journey.tree().shownNamed(QStringLiteral("macActiveSession.back")))
        journey.click(*back);
    journey.waitUntilTextGone(QStringLiteral("Dorved in this session"));
    journey.step(QStringLiteral("home-with-session"));
    journey.quitProgram();
}

// The helper's alert cancelled: the session runs, and its card and sheet say that its websites
// are not blocked, and why.
TEST(Journey, QuickSessionWhoseWebsitesCannotBeBlockedSaysSo)
{
    // Depends on the helper's alert being asked: the failure alert waited for below is the
    // program's reply to "Cancel".
    Journey journey(QStringLiteral("websites-not-blocked"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    installJourneyApplication(journey);
    goThroughFirstLaunch(journey);
    startQuickSession(journey, QStringLiteral("Cancel"));
    // The failure alert: "Websites Are Not Being Dorved", with "Try Again" and "Not Now".
    journey.waitFor(QStringLiteral("the failure alert"),
                    [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Not Now")); });
    journey.step(QStringLiteral("failure-alert"));
    // The failure alert is a desktop dialog, found through widgetRow and not among the items of
    // the windows. It is clicked until it has closed, because the card behind it is what the next
    // steps read and click.
    journey.clickUntil(
        QStringLiteral("the failure alert to close"),
        [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Not Now")); },
        [](const WindowTree &tree) { return !tree.widgetRow(QStringLiteral("Not Now")); });
    // One constant for two places: the sentence must stand on the card and, behind the log prefix,
    // in the program's output. A change of its wording in the program has to reach both.
    const QString why = QStringLiteral("Websites are not blocked: administrator access was not granted.");
    journey.waitForText(why);
    journey.step(QStringLiteral("session-card-not-blocked"));
    journey.clickText(QStringLiteral("Mac Quick dorv"));
    journey.waitForText(QStringLiteral("youtube.com — not blocked"));
    journey.step(QStringLiteral("detail-sheet-not-blocked"));
    EXPECT_TRUE(journey.programOutput().contains(QStringLiteral("⚠️ [MacDorving] ") + why))
        << journey.programOutput().right(2000).toStdString();
    // The counterpart of the check above: the program must not report success in its log next to
    // the warning that the websites are not blocked.
    EXPECT_FALSE(journey.programOutput().contains(QStringLiteral("Websites dorved successfully")));
    journey.quitProgram();
}

// One schedule through its whole life. It is found by its name on home, so the rename from "Deep
// Work" to "Deep Work Weekly" halfway decides what the later steps look for.
TEST(Journey, WeeklyScheduleCreatedListedEditedAndDeleted)
{
    Journey journey(QStringLiteral("schedule"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    installJourneyApplication(journey);
    goThroughFirstLaunch(journey);

    journey.click(journey.waitForNamed(QStringLiteral("macQuickAction.addschedule")));
    journey.waitForNamed(QStringLiteral("macAddSession.nameField"));
    journey.step(QStringLiteral("schedule-form"));
    // The sheet fits the window: title, Cancel and Create Session in view, only the body scrolls.
    expectScheduleFormFits(journey, {QStringLiteral("macAddSession.saveButton")});
    journey.typeInto(journey.waitForNamed(QStringLiteral("macAddSession.nameField")), QStringLiteral("Deep Work"));
    // A click in the hour selects it: typing replaces it.
    journey.typeInto(journey.waitForNamed(QStringLiteral("hourMinuteField.hour")), QStringLiteral("09"));
    // The exact text is required, so digits left from the hour that stood there before would keep
    // this from holding. The wait also gives the typed keys time to arrive before the next click
    // moves the focus.
    journey.waitUntil(QStringLiteral("the hour typed"), [](const WindowTree &tree) {
        const auto hour = tree.shownNamed(QStringLiteral("hourMinuteField.hour"));
        return hour && hour->text() == QStringLiteral("09");
    });
    journey.clickText(QStringLiteral("Weekly"));
    // Each weekday takes its first click, scrolled into view inside the form.
    journey.click(journey.waitForNamed(QStringLiteral("macAddSession.day.1")));
    // The click has just scrolled the day into view; this checks that it was brought in whole and
    // not left cut at the edge of the scrolled body.
    expectWhollyShown(journey, QStringLiteral("macAddSession.day.1"));
    // Two days are 2 × 24 × 60 = 2880 minutes, and the form's limit lies 5 below that, at 2875.
    // Going on from Wednesday to the next Monday takes five days, so the shorter gap is the one
    // that counts. Had one of the two clicks been lost, there would be no gap of two days to give
    // this number.
    journey.click(journey.waitForNamed(QStringLiteral("macAddSession.day.3")));
    // Monday and Wednesday, two days apart: the limit the form shows says both were chosen.
    journey.waitForText(QStringLiteral("max 2875 minutes"));

    // The button's label is also its count: "0 Apps" opens the picker, and "1 App" after "Done"
    // shows that the form took over the choice.
    journey.clickText(QStringLiteral("0 Apps"));
    // The search field is found by its placeholder, looked for inside the picker's popup alone, so
    // that the same words elsewhere in the window cannot draw the click.
    journey.typeInto(journey.waitFor(QStringLiteral("the app picker's search field"),
                                     [](const WindowTree &tree) {
                                         return tree.shownInPopup(QStringLiteral("macAddSession.appPickerSheet"),
                                                                  QStringLiteral("Search apps..."));
                                     }),
                     QStringLiteral("Journey"));
    journey.clickText(QStringLiteral("Journey Notes"));
    journey.waitForNamed(QStringLiteral("macAppPicker.check"));
    journey.step(QStringLiteral("app-picker"));
    // "Done" is an ordinary word, so it is looked for within this picker's popup. The website
    // picker's button further down has a name of its own and needs no such limit.
    journey.click(journey.waitFor(QStringLiteral("the app picker's Done"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("macAddSession.appPickerSheet"), QStringLiteral("Done"));
    }));
    journey.waitForText(QStringLiteral("1 App"));

    journey.click(journey.waitForNamed(QStringLiteral("macAddSession.openWebsitePickerButton")));
    journey.typeInto(journey.waitForNamed(QStringLiteral("macWebsitePicker.input")), QStringLiteral("news.example.org"));
    journey.key(QStringLiteral("Return"));
    journey.waitForText(QStringLiteral("news.example.org"));
    journey.step(QStringLiteral("website-picker"));
    journey.click(journey.waitForNamed(QStringLiteral("macWebsitePicker.doneButton")));
    journey.waitForText(QStringLiteral("1 Website"));
    journey.step(QStringLiteral("schedule-form-filled"));
    journey.click(journey.waitForNamed(QStringLiteral("macAddSession.saveButton")));
    // The form must be closed before "Deep Work" is clicked: while it is open its name field holds
    // the same text, and the click could land there instead of on the schedule's row.
    journey.waitUntil(QStringLiteral("the form closed"), [](const WindowTree &tree) {
        return !tree.shownNamed(QStringLiteral("macAddSession.nameField")).has_value();
    });

    // Listed on home; a click edits it.
    journey.clickText(QStringLiteral("Deep Work"));
    // Waits for the field's content and not just for the field: a form for a new schedule has a
    // field of the same name, and this one has to come up filled with the schedule that was
    // clicked.
    journey.waitUntil(QStringLiteral("the form with the schedule"), [](const WindowTree &tree) {
        const auto name = tree.shownNamed(QStringLiteral("macAddSession.nameField"));
        return name && name->text() == QStringLiteral("Deep Work");
    });
    journey.step(QStringLiteral("schedule-edit"));
    // Opened again after the first form was scrolled: at its top, with its title.
    expectScheduleFormFits(
        journey, {QStringLiteral("macAddSession.saveButton"), QStringLiteral("macSchedule.deleteButton.Deep Work")});
    // The field already holds "Deep Work". Passing true selects that first, so the new name takes
    // its place instead of being added to it.
    journey.typeInto(journey.waitForNamed(QStringLiteral("macAddSession.nameField")), QStringLiteral("Deep Work Weekly"),
                     true);
    journey.click(journey.waitForNamed(QStringLiteral("macAddSession.saveButton")));
    journey.waitForText(QStringLiteral("Deep Work Weekly"));
    // The text just waited for can be the one in the name field. Once the form is gone as well,
    // the new name can be read from the list, and the picture shows home.
    journey.waitUntil(QStringLiteral("the form closed"), [](const WindowTree &tree) {
        return !tree.shownNamed(QStringLiteral("macAddSession.nameField")).has_value();
    });
    journey.step(QStringLiteral("schedule-listed"));

    // The row's menu deletes it, after the alert.
    journey.rightClick(journey.waitForText(QStringLiteral("Deep Work Weekly")));
    // "Delete" stands in the row's menu and again in the alert that follows. The popup's type
    // tells them apart: QQuickMenu here, AlertDialog for the confirmation.
    journey.click(journey.waitFor(QStringLiteral("the row menu's Delete"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("QQuickMenu"), QStringLiteral("Delete"));
    }));
    const ShownItem confirm = journey.waitFor(QStringLiteral("the alert's Delete"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("AlertDialog"), QStringLiteral("Delete"));
    });
    // The alert is photographed between finding its button and clicking it, since the click closes
    // it.
    journey.step(QStringLiteral("delete-alert"));
    journey.click(confirm);
    journey.waitUntilTextGone(QStringLiteral("Deep Work Weekly"));
    journey.waitForText(QStringLiteral("Create Session"));
    journey.step(QStringLiteral("schedule-deleted"));
    journey.quitProgram();
}

// The parts build on one another within one run: the application menu, the settings page, the
// block page editor, the separate settings window, and last the main window hidden and brought
// back. No session is started, so no application is installed first.
TEST(Journey, SettingsAndTheBlockPageEditor)
{
    Journey journey(QStringLiteral("settings"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    goThroughFirstLaunch(journey);

    // The application menu's rows are made after the first frame; the menu shows all of them.
    journey.clickText(QStringLiteral("Dorv"));
    const QStringList rows{QStringLiteral("About Dorv"), QStringLiteral("Settings…"), QStringLiteral("Quit Dorv")};
    for (const QString &row : rows) {
        // One wait for each row, with the row in its description, so that a failure names the
        // entry that is missing.
        journey.waitFor(QStringLiteral("the application menu's ") + row, [&row](const WindowTree &tree) {
            return tree.shownInPopup(QStringLiteral("QQuickMenu"), row);
        });
    }
    journey.step(QStringLiteral("application-menu"));
    journey.key(QStringLiteral("Escape"));
    journey.waitUntilTextGone(QStringLiteral("Quit Dorv"));
    // Escape leaves the title unlit, and the next click opens the menu again.
    journey.waitUntil(QStringLiteral("the menu's title unlit"), [](const WindowTree &tree) {
        // The state is read from the item's raw data. A key that is absent reads as false, so the
        // title itself must be found first for the wait to hold.
        const auto title = tree.shownNamed(QStringLiteral("applicationMenuTitle"));
        return title && !title->data.value(QStringLiteral("highlighted")).toBool();
    });
    journey.clickText(QStringLiteral("Dorv"));
    // A dialog chosen from the menu opens once the menu has closed.
    journey.click(journey.waitFor(QStringLiteral("the application menu's About Dorv"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("QQuickMenu"), QStringLiteral("About Dorv"));
    }));
    journey.waitFor(QStringLiteral("the About dialog's OK"),
                    [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("OK")); });
    // Looks for the last row inside a menu popup. Its absence while the About dialog is open shows
    // that the menu did not stay behind it in the picture.
    journey.waitUntil(QStringLiteral("the menu closed behind the About dialog"), [](const WindowTree &tree) {
        return !tree.shownInPopup(QStringLiteral("QQuickMenu"), QStringLiteral("Quit Dorv")).has_value();
    });
    journey.step(QStringLiteral("about-dialog"));
    journey.clickUntil(
        QStringLiteral("the About dialog to close"),
        [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("OK")); },
        [](const WindowTree &tree) { return !tree.widgetRow(QStringLiteral("OK")); });

    // This is the main window's tab; the row of the application menu is written with an ellipsis,
    // "Settings…", and opens a window of its own.
    journey.clickText(QStringLiteral("Settings"));
    journey.waitForText(QStringLiteral("Preferences for dorv on this computer"));
    journey.step(QStringLiteral("settings-tab"));

    // The row itself opens the editor, not only its chevron.
    journey.click(journey.waitForNamed(QStringLiteral("dorvScreenRow")));
    journey.typeInto(journey.waitForNamed(QStringLiteral("titleField")), QStringLiteral("Back to work"), true);
    // The typed title must be shown at least twice: once in the field itself and once in the
    // preview. With one match the preview has not followed yet, and the wait goes on.
    journey.waitUntil(QStringLiteral("the preview's new title"), [](const WindowTree &tree) {
        QList<ShownItem> titles;
        for (const ShownItem &item : tree.shownItems()) {
            if (item.text() == QStringLiteral("Back to work"))
                titles << item;
        }
        return titles.size() >= 2;
    });
    journey.step(QStringLiteral("block-page-editor"));
    journey.click(journey.waitForNamed(QStringLiteral("saveButton")));
    journey.waitUntilTextGone(QStringLiteral("Customize the page shown when a dorved site is opened."));

    // The editor is opened a second time to see what was kept: the title must come back in a field
    // that was closed in between, which the typing alone cannot bring about.
    journey.click(journey.waitForNamed(QStringLiteral("dorvScreenRow")));
    journey.waitUntil(QStringLiteral("the saved title"), [](const WindowTree &tree) {
        const auto field = tree.shownNamed(QStringLiteral("titleField"));
        return field && field->text() == QStringLiteral("Back to work");
    });
    journey.step(QStringLiteral("block-page-editor-saved"));
    // Saving again without a change closes the editor, so that the steps below start from the
    // settings page.
    journey.click(journey.waitForNamed(QStringLiteral("saveButton")));
    journey.waitUntilTextGone(QStringLiteral("Customize the page shown when a dorved site is opened."));

    // "Settings…" opens the settings window and leaves the main window's page as it was.
    journey.clickText(QStringLiteral("Dorv"));
    journey.click(journey.waitFor(QStringLiteral("the application menu's Settings…"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("QQuickMenu"), QStringLiteral("Settings…"));
    }));
    journey.waitUntil(QStringLiteral("the settings window"),
                      [](const WindowTree &tree) { return tree.hasWindow(QStringLiteral("Settings")); });
    // Limited to the window titled "Dorv", because the settings window may show the same sentence.
    // What is checked is that the main window still has its settings page.
    journey.waitForText(QStringLiteral("Preferences for dorv on this computer"), QStringLiteral("Dorv"));
    journey.step(QStringLiteral("settings-window"));

    // The tray icon's primary button brings the main window back; its menu stays on the other.
    journey.key(QStringLiteral("alt+F4"));
    journey.waitUntil(QStringLiteral("the settings window closed"),
                      [](const WindowTree &tree) { return !tree.hasWindow(QStringLiteral("Settings")); });
    // A click on plain text gives the main window the focus without setting anything off. The next
    // Alt+F4 goes to whichever window is active, so the activation is waited for before the key is
    // sent.
    journey.clickText(QStringLiteral("Preferences for dorv on this computer"), QStringLiteral("Dorv"));
    journey.waitUntil(QStringLiteral("the main window active"), [](const WindowTree &tree) {
        // Title and active state have to belong to the same window: an active window with another
        // title does not count.
        for (const QJsonValue &window : tree.windows()) {
            if (window.toObject().value(QStringLiteral("title")).toString() == QStringLiteral("Dorv") &&
                window.toObject().value(QStringLiteral("active")).toBool())
                return true;
        }
        return false;
    });
    journey.key(QStringLiteral("alt+F4"));
    // Closing the main window hides it and leaves the program running: this wait still gets
    // answers from it, and the tray item below is what brings the window back.
    journey.waitUntil(QStringLiteral("the main window hidden"),
                      [](const WindowTree &tree) { return !tree.hasWindow(QStringLiteral("Dorv")); });
    journey.clickTrayIcon();
    journey.waitUntil(QStringLiteral("the main window shown from the tray"),
                      [](const WindowTree &tree) { return tree.hasWindow(QStringLiteral("Dorv")); });
    // A primary click must not open the tray menu as well. Were it open, its "Quit Dorv" row would
    // be found here.
    EXPECT_FALSE(journey.tree().widgetRow(QStringLiteral("Quit Dorv")).has_value());
    journey.step(QStringLiteral("shown-from-tray"));
    journey.quitProgram();
}

TEST(Journey, LogViewerAndIssueReport)
{
    Journey journey(QStringLiteral("logs-and-report"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    goThroughFirstLaunch(journey);
    journey.chooseFromTrayMenu(QStringLiteral("Show Logs"));
    journey.waitForNamed(QStringLiteral("logViewerView"));
    // The launch line is looked for as a part of a text, and just in items of the window titled
    // "Dorv Logs", so the same words in another window do not count.
    journey.waitUntil(QStringLiteral("the launch line in the log viewer"), [](const WindowTree &tree) {
        for (const ShownItem &item : tree.shownItems()) {
            if (item.window.value(QStringLiteral("title")).toString() == QStringLiteral("Dorv Logs")
                && item.text().contains(QStringLiteral("dorv macOS app launched")))
                return true;
        }
        return false;
    });
    journey.step(QStringLiteral("log-viewer"));

    journey.click(journey.waitForNamed(QStringLiteral("reportIssueButton")));
    journey.typeInto(journey.waitFor(QStringLiteral("the report's title field"),
                                     [](const WindowTree &tree) {
                                         return tree.shownWithText(QStringLiteral("Brief summary of the issue"),
                                                                   QStringLiteral("Report an Issue"));
                                     }),
                     QStringLiteral("Journey report"));
    journey.typeInto(journey.waitForNamed(QStringLiteral("descriptionEditor")), QStringLiteral("Clicked through every screen."));
    // Waits until the whole title stands in the report's window, so that neither the picture nor
    // the submission comes ahead of the last typed keys.
    journey.waitForText(QStringLiteral("Journey report"), QStringLiteral("Report an Issue"));
    journey.step(QStringLiteral("issue-report"));
    journey.clickText(QStringLiteral("Submit Report"), QStringLiteral("Report an Issue"));
    journey.waitForText(QStringLiteral("Report Submitted"));
    journey.step(QStringLiteral("report-submitted"));

    const QString reports = journey.home().path("data") + QStringLiteral("/Dorv/Outbox/Reports");
    // Counted after the program has said that the report was submitted, as this looks once and
    // does not wait. One report makes one folder. "." and ".." are left out, as they would raise
    // the count to 3, and a missing folder gives 0 and fails too.
    EXPECT_EQ(QDir(reports).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1) << reports.toStdString();
    journey.quitProgram();
}

// No systemd user manager runs here (nor in CI's containers): the program keeps its watcher
// itself, which is the case that failed.
TEST(Journey, StrictModeBringsAKilledProgramBackWithoutAUserManager)
{
    Journey journey(QStringLiteral("strict-mode"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    installJourneyApplication(journey);
    goThroughFirstLaunch(journey);
    // A session is started first, so that a copy started later can be recognised by it: "Mac Quick
    // dorv" must be back on home without anyone starting it again.
    startQuickSession(journey);
    journey.clickText(QStringLiteral("Settings"));
    journey.click(journey.waitForNamed(QStringLiteral("strictModeSwitch")));
    journey.waitUntil(QStringLiteral("strict mode on"), [](const WindowTree &tree) {
        const auto toggle = tree.shownNamed(QStringLiteral("strictModeSwitch"));
        return toggle && toggle->data.value(QStringLiteral("checked")).toBool();
    });
    // The switch being on does not yet mean that the watcher runs, so its process is waited for.
    // The pid is kept to show later that the same watcher outlived the killed program, and that a
    // new one followed it.
    const qint64 watcher = journey.waitForCopy(true);
    journey.step(QStringLiteral("strict-mode-on"));

    // Killed: the watcher starts it again, with its session.
    const qint64 first = journey.program().pid();
    journey.killProgram();
    // The pid was taken before this, as program() has nothing to refer to once the journey lets go
    // of it. From here on the copy that runs is one the journey did not start.
    journey.releaseProgram();
    // The killed copy can still be listed for a moment; leaving out its pid keeps it from being
    // taken for its own successor.
    const qint64 second = journey.waitForCopy(false, first);
    journey.clickText(QStringLiteral("Home"));
    journey.waitForText(QStringLiteral("Mac Quick dorv"));
    journey.step(QStringLiteral("restarted"));
    // Comparing the whole list covers two cases at once: the watcher was not replaced, and the
    // restarted program did not start a second one beside it.
    EXPECT_EQ(journey.runningCopies(true), QList<qint64>{watcher});

    // The watcher gone too: the next start starts a watcher again. A copy the watcher was still
    // starting when it was killed (on a loaded machine the killed copy can take a while to end) is
    // ended as well, watchers first.
    ::kill(pid_t(watcher), SIGKILL);
    ::kill(pid_t(second), SIGKILL);
    // Every round looks for copies again and ends what it finds, watchers before programs, because
    // a watcher left alive could start another program. The lists are then read anew, so a process
    // that is still ending, or that started in between, leads to another round.
    journey.waitUntil(QStringLiteral("no copy and no watcher"), [&](const WindowTree &) {
        for (const bool watchers : {true, false}) {
            for (const qint64 pid : journey.runningCopies(watchers))
                ::kill(pid_t(pid), SIGKILL);
        }
        return journey.runningCopies(true).isEmpty() && journey.runningCopies(false).isEmpty();
    });
    // Launched into the same home, with nothing set up again: the session and strict mode must
    // both come from what the earlier copies stored.
    journey.launch();
    journey.waitForText(QStringLiteral("Mac Quick dorv"));
    const qint64 next = journey.waitForCopy(true);
    EXPECT_NE(next, watcher);
    journey.step(QStringLiteral("launched-with-strict-mode"));
}

TEST(Journey, SecondCopyBringsTheFirstForward)
{
    Journey journey(QStringLiteral("second-copy"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    goThroughFirstLaunch(journey);
    const qint64 first = journey.program().pid();
    // The second copy gets the journey's own environment, and so the same home and display, which
    // is what lets it find the first. It is held here and not by the journey, whose program stays
    // the first copy.
    Program second(journey.environment());
    // An ASSERT, because the exit status and the complete output exist only once the process has
    // ended.
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.output().contains(QStringLiteral("Another instance of dorv (pid %1)").arg(first)));
    // Activation passes through the window manager and takes a moment, so it is waited for, even
    // though the second copy has already ended.
    journey.waitUntil(QStringLiteral("the first copy's window, active"), [](const WindowTree &tree) {
        for (const QJsonValue &window : tree.windows()) {
            if (window.toObject().value(QStringLiteral("title")).toString() == QStringLiteral("Dorv")
                && window.toObject().value(QStringLiteral("active")).toBool())
                return true;
        }
        return false;
    });
    journey.step(QStringLiteral("second-copy"));
    // The list must hold the first pid and nothing else: the second copy left nobody behind, and
    // the first was brought forward, not replaced.
    EXPECT_EQ(journey.runningCopies(false), QList<qint64>{first});
    journey.quitProgram();
}

TEST(Journey, OutputTabAddsAnAppChoosesItsDeviceAndAddsABrowserProfile)
{
    Journey journey(QStringLiteral("output"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    installJourneyApplication(journey);
    // The same program's server mode and a tool that runs in a terminal: no app a user opens.
    const QString applications = journey.home().path("data") + QStringLiteral("/applications/");
    // Both extra entries have names that begin with "Journey Notes", so the search for "Journey"
    // typed later matches them by name. If they are missing from the picker, it is because of what
    // kind of entry they are.
    ASSERT_TRUE(writeFile(applications + QStringLiteral("journey-notes-server.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Journey Notes Server\n"
                          "Exec=dorv-journey-notes-nowhere --server\n"));
    ASSERT_TRUE(writeFile(applications + QStringLiteral("journey-notes-shell.desktop"),
                          "[Desktop Entry]\nType=Application\nName=Journey Notes Shell\n"
                          "Exec=dorv-journey-notes-shell-nowhere\nTerminal=true\n"));
    // A stand-in browser on the PATH, so the profile sheet can be used; no sound server of
    // anyone's is reached.
    const QString bin = journey.home().path("home") + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile browser(bin + QStringLiteral("/chromium"));
    ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
    browser.write("#!/bin/sh\nexit 0\n");
    browser.close();
    // A lookup on the PATH passes over a file without the execute bit. The script is closed before
    // this, so its content is written by the time the program can find it.
    browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The folder goes in front of the existing PATH, so this chromium is found before an installed
    // one while every other tool stays reachable.
    journey.setEnvironment(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    // PULSE_SERVER takes the place of the default server's address. It points to a socket in the
    // journey's runtime folder that this test does not create, and it is set before the launch, as
    // a running program would not notice it.
    journey.setEnvironment(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + journey.home().path("runtime")
                                                               + QStringLiteral("/no-sound-server"));
    goThroughFirstLaunch(journey);

    journey.clickText(QStringLiteral("Dorv Output"));
    journey.waitForText(QStringLiteral("Enable Dorv Output"));
    journey.waitForText(QStringLiteral("No separate Chrome profiles yet."));
    // No sound server answers: the screen says so, and asks for no device to be plugged in.
    journey.waitForText(
        QStringLiteral("Output devices show again once the sound server is back, and routes start again with it."));
    journey.step(QStringLiteral("output-tab"));

    journey.clickText(QStringLiteral("Add App"));
    journey.waitForText(QStringLiteral("Add an App"));
    journey.typeInto(journey.waitForNamed(QStringLiteral("dorvOutput.appSearch")), QStringLiteral("Journey"));
    // Waiting for the wanted entry first gives the two checks below their meaning: the list is
    // filled by then, whereas in an empty list the other names would be missing too.
    const ShownItem pick = journey.waitForNamed(QStringLiteral("dorvOutput.appPick.Journey Notes"));
    journey.step(QStringLiteral("output-app-picker"));
    EXPECT_FALSE(journey.tree().shownWithText(QStringLiteral("Journey Notes Server")).has_value());
    EXPECT_FALSE(journey.tree().shownWithText(QStringLiteral("Journey Notes Shell")).has_value());
    journey.click(pick);
    journey.waitUntilTextGone(QStringLiteral("Add an App"));
    journey.waitForNamed(QStringLiteral("dorvOutput.row.Journey Notes"));
    journey.waitForText(QStringLiteral("Not open"));
    journey.step(QStringLiteral("output-app-added"));

    // The rows are named after the app's shown name, "Journey Notes", but the device control and
    // its menu after "journey-notes".
    journey.click(journey.waitForNamed(QStringLiteral("dorvOutput.device.journey-notes")));
    const ShownItem noRedirect = journey.waitFor(QStringLiteral("the device menu"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("dorvOutput.deviceMenu.journey-notes"), QStringLiteral("No Redirect"));
    });
    journey.step(QStringLiteral("output-device-menu"));
    journey.click(noRedirect);
    // The menu is waited out before "Add Profile" is clicked, as an open menu would be in the way
    // of that click.
    journey.waitUntil(QStringLiteral("the device menu closed"),
                      [](const WindowTree &tree) { return tree.openPopups().isEmpty(); });

    journey.clickText(QStringLiteral("Add Profile"));
    journey.waitForText(QStringLiteral("Add a Chrome Profile"));
    // The name typed here comes back in three places checked below: the new row, its reveal
    // button, and the desktop entry "Chrome (Work).desktop".
    journey.typeInto(journey.waitForNamed(QStringLiteral("dorvOutput.profileName")), QStringLiteral("Work"));
    journey.step(QStringLiteral("output-profile-sheet"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvOutput.profileAdd")));
    journey.waitUntilTextGone(QStringLiteral("Add a Chrome Profile"));
    journey.waitForNamed(QStringLiteral("dorvOutput.row.Work"));
    journey.waitForNamed(QStringLiteral("dorvOutput.reveal.Work"));
    journey.waitForText(QStringLiteral("Open"));
    journey.step(QStringLiteral("output-profile-added"));
    // The file is looked for once, without waiting, and after the profile's row has appeared. It
    // belongs in the same applications folder of the journey's data that holds the entries written
    // above.
    EXPECT_TRUE(QFileInfo::exists(journey.home().path("data") + QStringLiteral("/applications/Chrome (Work).desktop")));

    // The voice tab says the server is away too, and a voice chosen meanwhile waits for it.
    const auto voiceStatus = [&journey](const QString &text) {
        // The status and the notice about the sound server are looked up in one and the same
        // answer of the program, so both must be shown together. The status must match in full.
        journey.waitUntil(QStringLiteral("the voice status \"") + text + QLatin1Char('"'), [&](const WindowTree &tree) {
            const auto status = tree.shownNamed(QStringLiteral("dorvVoice.status"));
            return status && status->text() == text && tree.shownNamed(QStringLiteral("soundServerNotice"));
        });
    };
    journey.clickText(QStringLiteral("Dorv Voice"));
    voiceStatus(QStringLiteral("Sound server unavailable"));
    journey.step(QStringLiteral("voice-without-sound-server"));
    journey.clickText(QStringLiteral("Helium Balloon"));
    // Choosing a voice changes the status from unavailable to waiting, while the notice stays: the
    // choice is kept although there is no server to apply it to.
    voiceStatus(QStringLiteral("Starts when the sound server is back"));
    journey.step(QStringLiteral("voice-waits-for-sound-server"));
    journey.quitProgram();
}

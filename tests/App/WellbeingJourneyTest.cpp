// The grayscale and input-lock tabs in the real program's window, clicked and typed into.

#include "App/JourneySupport.h"

#include <gtest/gtest.h>

namespace {

// Also false while no badge is shown, so a wait on it does not pass before the tab is there.
bool badgeReads(const WindowTree &tree, const QString &text)
{
    const auto badge = tree.shownNamed(QStringLiteral("dorvColor.badge"));
    return badge && tree.textsUnder(*badge).contains(text);
}

} // namespace

TEST(Journey, GrayscaleTabSwitchesTheDisplayAndEditsTheSchedule)
{
    Journey journey(QStringLiteral("grayscale"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();
    journey.clickText(QStringLiteral("Dorv Color"));
    journey.waitForText(QStringLiteral("Force your display to grayscale to reduce distractions."));
    journey.step(QStringLiteral("grayscale-off"));

    journey.click(journey.waitForNamed(QStringLiteral("dorvColor.grayscaleSwitch")));
    // The click only sends the input; waiting for the badge makes sure the change has arrived
    // before the next step, and before the same switch is clicked back.
    journey.waitUntil(QStringLiteral("the badge reading Active"),
                      [](const WindowTree &tree) { return badgeReads(tree, QStringLiteral("Active")); });
    journey.waitForText(QStringLiteral("Grayscale — colors are disabled"));
    journey.step(QStringLiteral("grayscale-on"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvColor.grayscaleSwitch")));
    journey.waitUntil(QStringLiteral("the badge reading Off"),
                      [](const WindowTree &tree) { return badgeReads(tree, QStringLiteral("Off")); });
    // A crash just after the change would not show in the badge, so the program has to stay up for
    // five more seconds.
    journey.expectAliveFor(std::chrono::seconds(5), QStringLiteral("grayscale was switched off"));

    journey.click(journey.waitForNamed(QStringLiteral("dorvColor.scheduleSwitch")));
    // No times are entered here: the text belongs to the schedule as the tab first offers it, and
    // its appearance shows that switching on opened the schedule's controls.
    journey.waitForText(QStringLiteral("Spans midnight"));
    journey.clickText(QStringLiteral("Weekly"));
    journey.waitForText(QStringLiteral("Select Days"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvColor.day.0")));
    journey.step(QStringLiteral("grayscale-weekly-schedule"));
    journey.clickText(QStringLiteral("Daily"));
    // The text's disappearance is the sign to wait for: "Daily" was already on screen to be
    // clicked, so seeing it would prove nothing.
    journey.waitUntilTextGone(QStringLiteral("Select Days"));
    journey.step(QStringLiteral("grayscale-daily-schedule"));
    journey.quitProgram();
}

TEST(Journey, InputTabConfirmsTheBackgroundOptionAndLocksUntilBothShiftKeys)
{
    Journey journey(QStringLiteral("input-lock"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();
    journey.clickText(QStringLiteral("Dorv Input (Child"));
    journey.waitForText(QStringLiteral("Dorv keyboard and touchpad input"));
    journey.waitForText(QStringLiteral("Input Allowed"));
    journey.step(QStringLiteral("input-idle"));

    // Switching "Put App in Background" on asks first; "Cancel" turns it off again.
    journey.click(journey.waitForNamed(QStringLiteral("dorvInput.hideSwitch")));
    journey.waitFor(QStringLiteral("the confirmation's Cancel"),
                    [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Cancel")); });
    journey.step(QStringLiteral("input-confirmation"));
    // The first function finds the row to click, the second decides when it is done. It looks for
    // the confirming button, which goes away together with the dialog.
    journey.clickUntil(
        QStringLiteral("the confirmation closed"),
        [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Cancel")); },
        [](const WindowTree &tree) { return !tree.widgetRow(QStringLiteral("I Understand")); });

    // With the pointer free the Stop button ends a lock.
    journey.click(journey.waitForNamed(QStringLiteral("dorvInput.trackpadSwitch")));
    journey.clickText(QStringLiteral("Start Dorving"));
    journey.waitForText(QStringLiteral("Input Dorved"));
    journey.step(QStringLiteral("input-locked-keyboard"));
    journey.clickText(QStringLiteral("Stop Dorving"));
    // The lock must have ended before the switch is touched again for the second round.
    journey.waitForText(QStringLiteral("Input Allowed"));

    // With the pointer held too, only both Shift keys end it.
    journey.click(journey.waitForNamed(QStringLiteral("dorvInput.trackpadSwitch")));
    journey.clickText(QStringLiteral("Start Dorving"));
    journey.waitForText(QStringLiteral("Hold both shift keys to unlock"));
    // The keys are pressed and stay down, because the unlocking takes time: "Unlocking..." comes
    // first, and "Input Allowed" only after the hold. Releasing them between the two waits would
    // break off the hold being tested.
    journey.keysDown({QStringLiteral("Shift_L"), QStringLiteral("Shift_R")});
    journey.waitForText(QStringLiteral("Unlocking..."));
    journey.step(QStringLiteral("input-unlocking"));
    journey.waitForText(QStringLiteral("Input Allowed"));
    // Released only after the lock has ended, and before the program quits, so no Shift key stays
    // pressed on the display.
    journey.keysUp({QStringLiteral("Shift_L"), QStringLiteral("Shift_R")});
    journey.expectAliveFor(std::chrono::seconds(5), QStringLiteral("the lock's end"));
    journey.step(QStringLiteral("input-unlocked"));
    journey.quitProgram();
}

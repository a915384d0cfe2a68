// The eye-break tab on the real program: every section, the deep-focus sheet, a test break on
// the screen and Esc to end it, and one that runs out.

#include "App/JourneySupport.h"

#include <gtest/gtest.h>

TEST(Journey, EyeBreakSettingsSheetAndATestBreak)
{
    Journey journey(QStringLiteral("eye-breaks"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();

    journey.clickText(QStringLiteral("Dorv Screen"));
    journey.waitForText(QStringLiteral("20-20-20 rule for eye health"));
    journey.waitForText(QStringLiteral("Next break in:"));
    journey.step(QStringLiteral("eye-breaks-general"));

    // Pause and resume by hand: Pause is clicked again only while the breaks still run.
    journey.clickUntil(
        QStringLiteral("the breaks paused by hand"),
        [](const WindowTree &tree) -> std::optional<ShownItem> {
            if (!tree.shownWithText(QStringLiteral("Next break in:")))
                return std::nullopt;
            return tree.shownNamed(QStringLiteral("dorvScreenSettings.pauseResume"));
        },
        [](const WindowTree &tree) { return tree.shownWithText(QStringLiteral("Manually paused")).has_value(); });
    journey.step(QStringLiteral("eye-breaks-paused"));
    journey.clickText(QStringLiteral("Resume"));
    journey.waitForText(QStringLiteral("Next break in:"));

    // Smart Pause and the deep-focus apps sheet.
    journey.clickText(QStringLiteral("Smart Pause"));
    journey.waitForText(QStringLiteral("Meetings or Calls"));
    journey.click(
        journey.waitForNamed(QStringLiteral("dorvScreenSettings.options.smartPause.pauseDuringDeepFocusApps")));
    journey.waitForText(QStringLiteral("Deep Focus Apps"));
    journey.step(QStringLiteral("eye-breaks-deep-focus-sheet"));
    journey.click(journey.waitForNamed(QStringLiteral("deepFocusAppsSheet.done")));
    journey.waitUntilTextGone(QStringLiteral("Deep Focus Apps"));
    journey.step(QStringLiteral("eye-breaks-smart-pause"));

    // The break title, then its preview.
    journey.clickText(QStringLiteral("Appearance"));
    journey.typeInto(journey.waitForNamed(QStringLiteral("dorvScreenSettings.title")), QStringLiteral("Rest your eyes"),
                     true);
    journey.waitUntil(QStringLiteral("the preview's new title"), [](const WindowTree &tree) {
        const auto title = tree.shownNamed(QStringLiteral("dorvScreenPreviewCard.title"));
        return title && title->text() == QStringLiteral("Rest your eyes");
    });
    journey.step(QStringLiteral("eye-breaks-appearance"));

    journey.clickText(QStringLiteral("Notifications"));
    journey.waitForText(QStringLiteral("Notify before break"));
    journey.step(QStringLiteral("eye-breaks-notifications"));

    // A test break covers the screen with the new title; Esc pressed twice ends it.
    journey.clickText(QStringLiteral("General"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvScreenSettings.testBreak")));
    journey.waitUntil(QStringLiteral("the break panel"), [](const WindowTree &tree) {
        const auto title = tree.shownNamed(QStringLiteral("dorvScreenOverlay.title"));
        return title && title->text() == QStringLiteral("Rest your eyes");
    });
    journey.step(QStringLiteral("eye-breaks-test-break"));
    for (int press = 0; press < 10 && journey.tree().shownNamed(QStringLiteral("dorvScreenOverlay.title")); ++press)
        journey.key(QStringLiteral("Escape"));
    journey.waitUntil(QStringLiteral("the break panel gone"), [](const WindowTree &tree) {
        return !tree.shownNamed(QStringLiteral("dorvScreenOverlay.title"));
    });
    journey.waitForText(QStringLiteral("Next break in:"));
    journey.step(QStringLiteral("eye-breaks-after-break"));

    // Another one runs its 20 seconds out and goes by itself; the program carries on.
    journey.click(journey.waitForNamed(QStringLiteral("dorvScreenSettings.testBreak")));
    journey.waitForNamed(QStringLiteral("dorvScreenOverlay.title"));
    journey.waitUntil(QStringLiteral("the break's own end"), [](const WindowTree &tree) {
        return !tree.shownNamed(QStringLiteral("dorvScreenOverlay.title"));
    });
    journey.waitForText(QStringLiteral("Next break in:"));
    journey.expectAliveFor(std::chrono::seconds(5), QStringLiteral("the break's end"));
    journey.step(QStringLiteral("eye-breaks-after-break-ran-out"));
    journey.quitProgram();
}

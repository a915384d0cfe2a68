// The voice tab on the real program: choose a voice, make a custom voice in the editor sheet,
// edit it from its menu and delete it through the alert, then switch the voice off.

#include "App/JourneySupport.h"

#include <gtest/gtest.h>

TEST(Journey, VoiceTabVoicesEditorAndDelete)
{
    Journey journey(QStringLiteral("dorv-voice"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();

    journey.clickText(QStringLiteral("Dorv Voice"));
    journey.waitForText(QStringLiteral("Drag tiles to rearrange."));
    journey.waitForText(QStringLiteral("Ready"));
    journey.step(QStringLiteral("voice-first-launch"));

    // Choosing a voice starts the effect; it runs where a sound server answers, else fails.
    journey.clickText(QStringLiteral("Helium Balloon"));
    const bool active =
        journey
            .waitUntil(QStringLiteral("the start's outcome"),
                       [](const WindowTree &tree) {
                           return tree.shownWithText(QStringLiteral("Active \u2014 Helium Balloon")).has_value() ||
                                  tree.shownWithText(QStringLiteral("Failed to start")).has_value();
                       })
            .shownWithText(QStringLiteral("Active \u2014 Helium Balloon"))
            .has_value();
    journey.step(QStringLiteral("voice-chosen"));

    // A new voice from the selected one, in the editor sheet.
    journey.click(journey.waitForNamed(QStringLiteral("dorvVoice.newVoiceTile")));
    journey.waitForText(QStringLiteral("Save Voice"));
    journey.typeInto(journey.waitForNamed(QStringLiteral("dorvVoiceEditor.name")), QStringLiteral("Squeaky"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvVoiceEditor.echo")));
    journey.waitForText(QStringLiteral("Repeats"));
    journey.step(QStringLiteral("voice-editor"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvVoiceEditor.save")));
    journey.waitUntilTextGone(QStringLiteral("Save Voice"));
    journey.waitForText(QStringLiteral("Squeaky"));
    journey.waitForText(QStringLiteral("Drag tiles to rearrange. Right-click a custom voice to edit or delete it."));
    journey.step(QStringLiteral("voice-saved"));

    // Its menu edits it and deletes it.
    journey.rightClick(journey.waitForText(QStringLiteral("Squeaky")));
    journey.clickText(QStringLiteral("Edit"));
    journey.waitForText(QStringLiteral("Edit Voice"));
    journey.step(QStringLiteral("voice-edit"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvVoiceEditor.cancel")));
    journey.waitUntilTextGone(QStringLiteral("Edit Voice"));
    journey.rightClick(journey.waitForText(QStringLiteral("Squeaky")));
    journey.clickText(QStringLiteral("Delete"));
    journey.waitForText(QStringLiteral("Are you sure you want to delete 'Squeaky'?"));
    journey.step(QStringLiteral("voice-delete-alert"));
    journey.clickText(QStringLiteral("Delete"));
    journey.waitUntilTextGone(QStringLiteral("Are you sure you want to delete 'Squeaky'?"));
    journey.waitForText(QStringLiteral("Drag tiles to rearrange."));
    journey.step(QStringLiteral("voice-deleted"));

    // Switched off, the running voice stops and the program carries on.
    if (active) {
        journey.click(journey.waitForNamed(QStringLiteral("dorvVoice.enable")));
        journey.waitUntil(QStringLiteral("the voice switched off"), [](const WindowTree &tree) {
            const auto status = tree.shownNamed(QStringLiteral("dorvVoice.status"));
            return status && status->text() == QStringLiteral("Stopped");
        });
        journey.expectAliveFor(std::chrono::seconds(5), QStringLiteral("the voice was switched off"));
        journey.step(QStringLiteral("voice-off"));
    }
    journey.quitProgram();
}

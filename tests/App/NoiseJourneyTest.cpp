// The noise tab's screen in a real window of its own (the main window lists no tab for it),
// clicked as a user would, on the program's shared managers.

#include "App/JourneySupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// The router's lines about the blocks it processed, so far.
qsizetype noiseJourneyProcessedLines(const Journey &journey)
{
    QFile log(journey.home().path("runtime") + QStringLiteral("/program.log"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return log.readAll().count("[VirtualAudioRouter] Buffer #");
}

} // namespace

TEST(Journey, NoiseScreenTabsWizardSheetAndATestRecording)
{
    Journey journey(QStringLiteral("noise-screen"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launch(QStringLiteral(DORV_NOISE_SCREEN));
    journey.waitForText(QStringLiteral("Isolate your voice and filter out all other sounds during meetings"));
    journey.waitForText(QStringLiteral("Voice Profile Required"));
    journey.step(QStringLiteral("general"));

    // The warning's button opens the wizard sheet inside the window.
    journey.clickText(QStringLiteral("Set Up Voice Profile"));
    journey.waitForText(QStringLiteral("Voice Profile Setup"));
    journey.step(QStringLiteral("wizard-introduction"));
    journey.clickText(QStringLiteral("Begin Setup"));
    journey.waitForText(QStringLiteral("Environment Check"));
    journey.step(QStringLiteral("wizard-environment"));
    journey.click(journey.waitForNamed(QStringLiteral("voiceProfileWizard.cancel")));
    journey.waitUntilTextGone(QStringLiteral("Environment Check"));

    journey.clickText(QStringLiteral("Voice Profile"));
    journey.waitForText(QStringLiteral("Voice Profile Not Set Up"));
    journey.step(QStringLiteral("voice-profile"));
    journey.click(journey.waitForNamed(QStringLiteral("voiceProfileSection.setUp")));
    journey.waitForText(QStringLiteral("Begin Setup"));
    journey.step(QStringLiteral("wizard-from-voice-profile"));
    journey.click(journey.waitForNamed(QStringLiteral("voiceProfileWizard.cancel")));
    journey.waitUntilTextGone(QStringLiteral("Begin Setup"));

    journey.clickText(QStringLiteral("Devices"));
    journey.waitForText(QStringLiteral("Audio Devices"));
    journey.step(QStringLiteral("devices"));

    const bool soundServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    if (soundServer) {
        // The test sound server's virtual sink is listed: choose RNNoise and start.
        journey.waitForNamed(QStringLiteral("devicesSection.output"));
        journey.clickText(QStringLiteral("General"));
        journey.clickText(QStringLiteral("RNNoise (ML)"));
        journey.click(journey.waitForNamed(QStringLiteral("statusSection.start")));
        journey.waitForText(QStringLiteral("Active - RNNoise (ML)"));
        journey.step(QStringLiteral("running"));
    }

    journey.clickText(QStringLiteral("Testing"));
    journey.waitForText(QStringLiteral("Test Audio"));
    if (soundServer) {
        const qsizetype processedBefore = noiseJourneyProcessedLines(journey);
        journey.click(journey.waitForNamed(QStringLiteral("testingSection.startRecording")));
        journey.waitForText(QStringLiteral("Recording..."));
        // Stopped before a captured block came through the engine, the recording holds nothing
        // and offers nothing to save; on a loaded machine that can take a while. The router
        // logs every hundredth block it processed: one after the start is in the recording.
        journey.waitUntil(QStringLiteral("a block processed while recording"),
                          [&](const WindowTree &) { return noiseJourneyProcessedLines(journey) > processedBefore; });
        journey.step(QStringLiteral("testing-recording"));
        journey.click(journey.waitForNamed(QStringLiteral("testingSection.stopRecording")));
        journey.click(journey.waitForNamed(QStringLiteral("testingSection.save")));
        journey.waitForText(QStringLiteral("Test 1"));
        journey.waitForText(QStringLiteral("1 recordings"));
    } else {
        journey.waitForText(QStringLiteral("Start Dorv Noise to record new test audio"));
    }
    journey.step(QStringLiteral("testing"));
    journey.quitProgram();
}

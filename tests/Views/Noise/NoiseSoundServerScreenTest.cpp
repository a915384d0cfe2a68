/*
 * Runs the noise settings screen against a live PulseAudio server while the clock, main loop,
 * workspace and model runner are simulated and the preferences stay in memory. Input goes in as
 * mouse events aimed at items found by object name or visible text, and results are read back from
 * the manager, the view model, the recordings and the item tree. Captured audio reaches the screen
 * through queued work, so the test pumps the simulated main loop and Qt's events before it reads
 * such state. The steps build on each other: suppression has to be active before recording, and a
 * recording has to be saved before its row can be played or processed. Teardown has an order too,
 * with the manager stopped before the view and window go.
 */
#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Audio/VoiceProfile/VoiceProfileManager.h"
#include "Audio/VoiceProfile/WizardMicrophone.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Desktop/NotificationCenter.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/TestSupport.h"
#include "Views/DorvQml.h"
#include "Views/Noise/DorvNoiseSettingsViewModel.h"
#include "Views/Noise/NoiseScreenServices.h"
#include "Views/Noise/VoiceProfileWizardSheet.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>

// End to end on the private sound server of scripts/test.sh: the noise screen offscreen, clicked
// with mouse events, runs suppression while speech plays into the test microphone, records,
// saves, plays and processes a test recording.
namespace {

// Searches depth first: each child is compared before its own children, and the first match in
// child order wins. The starting item itself is not compared. A null result is a valid answer that
// callers use to check that something is not shown.
QQuickItem *findShownNoiseItem(QQuickItem *from, const QString &nameOrText)
{
    for (QQuickItem *c : from->childItems()) {
        // Skipping a hidden item skips its whole subtree, so controls under a hidden parent cannot
        // match.
        if (!c->isVisible())
            continue;
        // The class is tested by name, which needs no private Qt header. The text has to match
        // exactly, and the label itself is returned rather than the control around it.
        if (c->objectName() == nameOrText ||
            (c->inherits("QQuickText") && c->property("text").toString() == nameOrText))
            return c;
        if (QQuickItem *found = findShownNoiseItem(c, nameOrText))
            return found;
    }
    return nullptr;
}

// The fatal assertion ends just this helper, not the calling test: a missing item is recorded as a
// failure and the caller carries on with its next line.
void clickNoiseItem(QQuickWindow &window, const QString &nameOrText)
{
    QQuickItem *item = findShownNoiseItem(window.contentItem(), nameOrText);
    ASSERT_NE(item, nullptr) << nameOrText.toStdString();
    QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // The window is 700 high, so a centre below 690 or above 0 has to be scrolled into view first.
    // With the centre at 900, contentY grows by 900 - 350 = 550 and the item lands at 350, half
    // way down. With it at -100, contentY shrinks by 450, with the same result.
    if (at.y() > 690 || at.y() < 0) {
        QQuickItem *page = findShownNoiseItem(window.contentItem(), QStringLiteral("dorvNoiseSettings.page"));
        // Only direct children of the page are scrolled. If the page is not found, the loop runs
        // over an empty list and the click keeps its first position.
        for (QQuickItem *c : page ? page->childItems() : QList<QQuickItem *>()) {
            if (c->inherits("QQuickFlickable"))
                c->setProperty("contentY", c->property("contentY").toDouble() + at.y() - 350);
        }
        // The scroll has moved the item, so its position must be taken again once pending events
        // are handled; the old point would hit whatever now lies there.
        QCoreApplication::processEvents();
        at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    }
    // The button state of a mouse event is the one after the event: the left button is down for
    // the press and no button is down for the release. Both use the same point, so the pair counts
    // as a click and not a drag.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, window.mapToGlobal(at.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, window.mapToGlobal(at.toPoint()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    QCoreApplication::processEvents();
}

// Blocks until paplay has exited and pumps no Qt events meanwhile, so callers must pump afterwards
// to see the effects. A player that cannot start, overruns 120 seconds or exits with an error
// gives false.
bool playIntoTheTestMicrophone(const QString &file)
{
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=mic_feed"), file});
    return player.waitForStarted() && player.waitForFinished(120000) && player.exitCode() == 0;
}

} // namespace

TEST(NoiseScreenSoundServer, RNNoiseRunsWithMovingMetersAndATestRecordingIsSavedPlayedAndProcessed)
{
    // Without this variable the PulseAudio client would look for its default server, which could
    // be the sound server of the user's own session.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "No test sound server (PULSE_SERVER)";
    for (const char *tool : {"espeak-ng", "paplay"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    TestFolder folder;
    const QString speech = folder.file(QStringLiteral("speech.wav"));
    QProcess speak;
    // With -w the speech goes into a WAV file instead of to a sound device, so the same clip can
    // be played twice below.
    speak.start(QStringLiteral("espeak-ng"),
                {QStringLiteral("-w"), speech, QStringLiteral("Testing the noise screen with my own voice.")});
    ASSERT_TRUE(speak.waitForFinished(120000) && speak.exitCode() == 0);

    // Declaration order matters from here on. Locals are destroyed in reverse, so the view model
    // goes before the manager, and the manager before the queue, audio system and stores it was
    // given pointers to.
    SimulatedClock clock;
    SimulatedMainLoop mainLoop(&clock);
    MemoryPreferences preferences;
    NotificationCenter notifications;
    PulseAudioSystem audio;
    ASSERT_TRUE(audio.isConnected());
    LinuxMicrophonePermission permission;
    ThreadSerialQueue captureQueue(QStringLiteral("com.dorv.audioCapture"));
    SimulatedAppPaths paths(folder.path());
    VoiceProfileManager profiles(paths);
    TestRecordingManager recordings(paths, clock);
    DorvNoiseSettings settings;
    // The stored engine differs on purpose from the one clicked later. If it were RNNoise already,
    // the check after the click would pass even when the click did nothing.
    settings.selectedEngine = DorvNoiseSettings::EngineType::appleVoiceProcessing;
    settings.inputDeviceUID = QStringLiteral("test_microphone");
    settings.useDoublePassFilter = false;
    // The settings reach the manager through the preferences, so they have to be written before it
    // is constructed.
    preferences.setData(DorvNoiseManager::settingsKey, QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact));
    DorvNoiseServices managerServices;
    managerServices.preferences = &preferences;
    managerServices.mainLoop = &mainLoop;
    managerServices.notifications = &notifications;
    managerServices.audio = &audio;
    managerServices.microphone = &permission;
    managerServices.captureQueue = &captureQueue;
    managerServices.voiceProfiles = &profiles;
    managerServices.testRecordings = &recordings;
    DorvNoiseManager manager(std::move(managerServices));

    SimulatedWorkspace workspace;
    SimulatedWizardMicrophone wizardMicrophone;
    SimulatedModelRunner runner;
    SpeakerEmbeddingExtractor extractor(std::nullopt, runner);
    // The screen gets the same manager, profiles and recordings as set up above, so the effect of
    // a click can be checked directly on those objects.
    NoiseScreenServices services;
    services.manager = &manager;
    services.voiceProfiles = &profiles;
    services.testRecordings = &recordings;
    services.microphone = &permission;
    services.workspace = &workspace;
    services.wizardMicrophone = &wizardMicrophone;
    services.mainLoop = &mainLoop;
    services.clock = &clock;
    services.embeddingExtractor = &extractor;
    DorvNoiseSettingsViewModel model(services);

    QQmlEngine engine;
    registerDorvQml(engine);
    QQmlComponent component(&engine);
    // The view has the size of the window, and the limits 690 and 350 in clickNoiseItem count on
    // that height. Change them together.
    component.setData("import QtQuick\nimport Dorv\nDorvNoiseSettingsView { width: 1000; height: 700 }",
                      QUrl(QStringLiteral("qrc:/test/NoiseSoundServerScreen.qml")));
    // The model is passed as an initial property so that it is set before the component completes
    // and its bindings need it.
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // The window is on the heap so that teardown can destroy it at a chosen point, after the view.
    // Setting the parent item below places the view visually; its ownership stays with root.
    auto ownWindow = std::make_unique<QQuickWindow>();
    QQuickWindow &window = *ownWindow;
    window.resize(1000, 700);
    // Never shown: the clicks reach the items all the same, and nothing is rendered.
    qobject_cast<QQuickItem *>(root.get())->setParentItem(window.contentItem());
    QCoreApplication::processEvents();
    // The main loop runs first, so that property changes and events caused by its tasks reach the
    // items in the same call.
    const auto pump = [&] {
        mainLoop.runPending();
        QCoreApplication::processEvents();
    };

    // General: choose RNNoise, start, and watch the input meter while speech plays.
    clickNoiseItem(window, QStringLiteral("RNNoise (ML)"));
    pump();
    EXPECT_EQ(manager.settings().selectedEngine, DorvNoiseSettings::EngineType::rnnoise);
    clickNoiseItem(window, QStringLiteral("statusSection.start"));
    pump();
    ASSERT_TRUE(manager.isActive()) << manager.errorMessageText().toStdString();
    ASSERT_NE(findShownNoiseItem(window.contentItem(), QStringLiteral("Active - RNNoise (ML)")), nullptr);
    // Started directly instead of through playIntoTheTestMicrophone, which would block until the
    // sound is over; the meter has to be watched while it plays.
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=mic_feed"), speech});
    ASSERT_TRUE(player.waitForStarted());
    QQuickItem *inputMeter = findShownNoiseItem(window.contentItem(), QStringLiteral("statusSection.inputMeter"));
    ASSERT_NE(inputMeter, nullptr);
    // The search starts at the input meter, so a level bar of the same name in another meter
    // cannot be picked up.
    QQuickItem *inputFill = findShownNoiseItem(inputMeter, QStringLiteral("audioLevelMeter.level"));
    ASSERT_NE(inputFill, nullptr);
    // Both ends are checked: the level the model reports and the width of the bar bound to it.
    EXPECT_TRUE(eventually([&] {
        pump();
        return inputFill->width() > 0 && model.sectionModel()->property("inputLevel").toFloat() > 0;
    }));
    // The player may have ended while the events were pumped.
    ASSERT_TRUE(hasEnded(player, 120000));

    // Testing: record the speech, save it, play it as recorded, then processed.
    clickNoiseItem(window, QStringLiteral("Testing"));
    clickNoiseItem(window, QStringLiteral("testingSection.startRecording"));
    ASSERT_TRUE(manager.isRecording());
    ASSERT_TRUE(playIntoTheTestMicrophone(speech));
    // The end of playback does not mean that its samples have arrived, so this polls. Buffers of
    // pure zeros would be silence, hence the search for a nonzero sample.
    EXPECT_TRUE(eventually([&] {
        pump();
        for (const auto &buffer : manager.router().originalBuffers()) {
            const float *s = buffer->floatChannelData(0);
            for (quint32 i = 0; i < buffer->frameLength(); ++i) {
                if (s[i] != 0.0f)
                    return true;
            }
        }
        return false;
    }));
    clickNoiseItem(window, QStringLiteral("testingSection.stopRecording"));
    pump();
    // A loose lower bound, because the exact length depends on the synthesiser and on timing.
    EXPECT_GT(manager.recordedDuration(), 0.5);
    clickNoiseItem(window, QStringLiteral("testingSection.save"));
    ASSERT_EQ(recordings.recordings().size(), 1);
    EXPECT_NE(findShownNoiseItem(window.contentItem(), QStringLiteral("Test 1")), nullptr);
    clickNoiseItem(window, QStringLiteral("savedRecordingRow.original"));
    EXPECT_TRUE(manager.isPlaying());
    // The same button starts and stops playback, so the second click ends what the first began.
    clickNoiseItem(window, QStringLiteral("savedRecordingRow.original"));
    clickNoiseItem(window, QStringLiteral("testingSection.play"));
    pump();
    // The clip may have ended by itself already. Toggling without this check could then start it
    // again.
    if (manager.isPlaying())
        manager.toggleTestPlayback();
    clickNoiseItem(window, QStringLiteral("savedRecordingRow.processed"));
    EXPECT_TRUE(eventually([&] {
        pump();
        return !manager.isProcessing();
    }));
    // One more turn lets work queued by the end of processing run before playback is checked.
    pump();
    EXPECT_TRUE(manager.isPlaying());
    EXPECT_EQ(findShownNoiseItem(window.contentItem(), QStringLiteral("testingSection.loadError")), nullptr);

    // Tasks left by stopping run while the view still exists. The view is then destroyed before
    // the window that holds it, and deferred deletions are sent by hand because no event loop is
    // running to handle them. The capture queue is drained last, before the objects its work may
    // use go out of scope.
    manager.stop();
    pump();
    window.hide();
    QCoreApplication::processEvents();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ownWindow.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    captureQueue.drain();
}

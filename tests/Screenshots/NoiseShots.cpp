// The noise tab's sections and the voice-profile wizard's pages, on simulated audio, a
// temporary application-support folder and the virtual clock.

#include "Audio/SoundServerStatus.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/Noise/DorvNoiseSettingsViewModel.h"
#include "Views/Noise/GeneralSection.h"
#include "Views/Noise/NoiseScreenRig.h"
#include "Views/Noise/TestingSection.h"
#include "Views/Noise/VoiceProfileWizardSheet.h"

#include <QFile>
#include <QLocale>
#include <QQuickItem>
#include <algorithm>
#include <functional>

using namespace screenshots;

namespace {

// Scrolls the page body so that the item named `objectName` is near the top.
void scrollNoisePageTo(QQuickItem *root, const QString &objectName)
{
    // Both items are looked up by object name. If either is missing the page stays where it is and
    // no error is raised, so a renamed item shows up only as a shot at the wrong scroll position.
    QQuickItem *page = findItem(root, QStringLiteral("dorvNoiseSettings.page"));
    QQuickItem *target = findItem(root, objectName);
    if (!page || !target)
        return;
    // Only direct children of the page are examined, so the Flickable has to sit right below it.
    for (QQuickItem *child : page->childItems()) {
        if (child->inherits("QQuickFlickable")) {
            // Mapping into the content item, and not into the Flickable, gives a position that
            // does not depend on how far the page is scrolled already.
            const double y = target->mapToItem(child->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
            // The furthest scroll position is the content height less the visible height. The
            // lower bound of 0 covers content shorter than the view, and std::clamp below needs an
            // upper limit that is not under its lower one.
            const double end = std::max(0.0, child->property("contentHeight").toDouble() - child->height());
            // Leaves 24 pixels above the target. With 1200 of content in a view of 700 the end is
            // 500: a target at 300 scrolls to 276, one at 900 stops at 500, and one at 10 stays at
            // 0.
            child->setProperty("contentY", std::clamp(y - 24, 0.0, end));
        }
    }
}

// The page colour at the bottom right and the sidebar's at the bottom left.
Checks noisePageColours(const QString &name)
{
    // The name is captured by value because the check runs after this function has returned.
    return [name](QQuickItem *, const QImage &image) {
        // Both positions are counted from the image's own edges, so the same check fits whatever
        // width the page is rendered at.
        check(nearColor(image.pixel(image.width() - 6, image.height() - 6), 12, 10, 8, 8),
              name + QStringLiteral(": page colour at the bottom right"));
        check(nearColor(image.pixel(4, image.height() - 5), 24, 22, 20, 8),
              name + QStringLiteral(": sidebar colour at the bottom left"));
    };
}

// Renders the whole settings view on the given model and joins three checks: the page colours, the
// expected texts with their counts, and extra. The model is passed on as a plain QObject pointer,
// so the caller keeps ownership and must keep it alive until this returns. An empty extra is
// replaced by a check that does nothing, so that both always gets two callable checks.
void noiseScreenShot(Context &context, const QString &name, DorvNoiseSettingsViewModel &model,
                     const QList<std::pair<QString, int>> &expected, const QString &scrollTo = QString(),
                     std::function<void(QQuickItem *)> more = {}, Checks extra = {})
{
    renderWithNarrowest(context, Shot{name,
                                      QStringLiteral("DorvNoiseSettingsView { }"),
                                      {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(&model))}},
                                      900,
                                      [scrollTo, more](QQuickItem *root) {
                                          // Scrolling comes before the further preparation, so
                                          // whatever more opens or changes acts on the page in its
                                          // final position.
                                          if (!scrollTo.isEmpty())
                                              scrollNoisePageTo(root, scrollTo);
                                          if (more)
                                              more(root);
                                      },
                                      both(both(noisePageColours(name), texts(name, expected)),
                                           extra ? extra : Checks([](QQuickItem *, const QImage &) {}))});
}

// Renders one wizard page straight from a snapshot, with no need to step through the wizard. The
// snapshot is taken by value, so a caller can alter its own copy and use it again for the next
// shot. The sheet lives only for this call, while soundServer belongs to the caller and may be
// null for pages that do not concern it.
void noiseWizardShot(Context &context, const QString &name, VoiceProfileWizardSheet::Snapshot snapshot,
                     const QList<std::pair<QString, int>> &expected, SoundServerStatus *soundServer = nullptr,
                     Checks extra = {})
{
    VoiceProfileWizardSheet sheet(std::move(snapshot));
    sheet.watchSoundServer(soundServer);
    // The view is wrapped in a Rectangle that supplies the background. The alias passes the sheet
    // property on from this root to the view inside.
    render(context, Shot{name,
                         QStringLiteral("Rectangle { property alias sheet: wizard.sheet; color: Theme.background;"
                                        " VoiceProfileWizardView { id: wizard } }"),
                         {{QStringLiteral("sheet"), QVariant::fromValue(static_cast<QObject *>(&sheet))}},
                         600,
                         {},
                         both(
                             [name](QQuickItem *root, const QImage &) {
                                 // The window is 500 by 450 as well, so the view must fill it
                                 // exactly. A view that cannot be found fails the check too.
                                 QQuickItem *view = findItem(root, QStringLiteral("voiceProfileWizard"));
                                 check(view && view->width() == 500 && view->height() == 450,
                                       name + QStringLiteral(": 500 by 450"));
                             },
                             both(texts(name, expected), extra ? extra : Checks([](QQuickItem *, const QImage &) {}))),
                         QSize(500, 450)});
}

// Copies the current settings, changes the engine and writes the whole set back, so the other
// settings keep their values. The manager must exist already, which is why the callers run
// rig.make() first.
void selectNoiseEngine(NoiseScreenRig &rig, DorvNoiseSettings::EngineType engine)
{
    DorvNoiseSettings settings = rig.manager->settings();
    settings.selectedEngine = engine;
    rig.manager->setSettings(settings);
}

} // namespace

// Every block sets up its own state, so shots can be added, moved or removed without disturbing
// the others. Where a rig is used it is declared first and therefore destroyed last, after the
// model or status object that works on it. Work posted to the rig's queues and main loop is run by
// hand, so each block decides exactly how far things have got when the picture is taken. The
// wizard blocks further down mostly need no rig and fill in a snapshot instead.
DORV_SCREENSHOT_SET(noise)
{
    // The expected texts contain English number formats such as "3.4 seconds", which must not vary
    // with the machine's locale. The default applies to the whole process, and to QLocale objects
    // created from here on.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // The voice-profile wizard as the noise tab opens it, in a window 400 wide.
    {
        NoiseScreenRig rig;
        rig.setDevices(true);
        DorvNoiseSettingsViewModel model(rig.services());
        // The wizard is opened in the preparation callback, once there is a view to show it, and
        // is closed again below before the model goes away.
        renderSheetAtFourHundred(context, Shot{QStringLiteral("noise-wizard-sheet"),
                                               QStringLiteral("DorvNoiseSettingsView { }"),
                                               {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}},
                                               900,
                                               [&model](QQuickItem *) { model.openVoiceProfileWizard(); },
                                               {}});
        model.closeVoiceProfileWizard();
    }

    {
        NoiseScreenRig rig;
        // The missing device and the undecided permission are both in place before the model is
        // built, so that one page carries all the warnings.
        rig.setDevices(false);
        rig.permission.setStatus(MicrophoneAuthorization::notDetermined);
        DorvNoiseSettingsViewModel model(rig.services());
        noiseScreenShot(context, QStringLiteral("noise-general-warnings"), model,
                        {{QStringLiteral("Virtual Audio Device Required"), 1},
                         {QStringLiteral("Voice Profile Required"), 1},
                         {QStringLiteral("Requires setup (~500MB download)"), 1},
                         {QStringLiteral("Ready"), 1}});
        // The same model again, scrolled down to the status section, which holds the permission
        // request.
        noiseScreenShot(
            context, QStringLiteral("noise-general-warnings-status"), model,
            {{QStringLiteral("Microphone permission required"), 1}, {QStringLiteral("Request Permission"), 1}},
            QStringLiteral("statusSection"));
    }
    {
        NoiseScreenRig rig;
        // The profile and the set-up marker are written before make() and before the start, so
        // that neither is lacking when suppression begins.
        rig.writeProfile();
        rig.markServiceSetUp();
        rig.make();
        selectNoiseEngine(rig, DorvNoiseSettings::EngineType::rnnoise);
        DorvNoiseSettingsViewModel model(rig.services());
        rig.manager->start();
        // Lets the work that start() left on the main loop finish before any samples arrive.
        rig.mainLoop.runPending();
        // Three blocks of 480 samples at a constant 0.08 give the running engine some input to
        // work on.
        for (int i = 0; i < 3; ++i)
            rig.audio.pushCaptureSamples(std::vector<float>(480, 0.08f));
        // The order matters: the capture queue handles the samples first, then the main loop
        // delivers what that work posted to it. The other way round, the results would still be
        // waiting when the page is drawn.
        rig.captureQueue.runAll();
        rig.mainLoop.runPending();
        noiseScreenShot(context, QStringLiteral("noise-general-running"), model,
                        {{QStringLiteral("Active - RNNoise (ML)"), 1},
                         {QStringLiteral("Input"), 1},
                         {QStringLiteral("Output"), 1},
                         {QStringLiteral("Virtual Audio Device Required"), 0}},
                        QStringLiteral("generalSection.engine.System Voice Processing"));
    }
    {
        // Suppression was on when the sound server went away.
        NoiseScreenRig rig;
        rig.writeProfile();
        rig.markServiceSetUp();
        rig.make();
        selectNoiseEngine(rig, DorvNoiseSettings::EngineType::rnnoise);
        // Declared before the model because the services carry only a pointer to it, so it has to
        // outlive the model.
        SoundServerStatus status(rig.audio, rig.mainLoop);
        NoiseScreenServices services = rig.services();
        services.soundServer = &status;
        DorvNoiseSettingsViewModel model(services);
        rig.manager->start();
        rig.mainLoop.runPending();
        // The server goes away only after the start has been fully processed. Taken away earlier,
        // it would show a failed start and not the loss of a running session. The second
        // runPending() lets the change reach its listeners.
        rig.audio.setServerAvailable(false);
        rig.mainLoop.runPending();
        noiseScreenShot(context, QStringLiteral("noise-sound-server-away"), model,
                        {{QStringLiteral("Sound server unavailable"), 1}});
    }
    {
        NoiseScreenRig rig;
        rig.setDevices(false);
        // Has to be set before the setup queue runs below, since that is where the setup does its
        // work.
        rig.pythonMissing = true;
        DorvNoiseSettingsViewModel model(rig.services());
        rig.manager->start();
        rig.mainLoop.runPending();
        // No section has been selected, so this relies on the general section being the one a new
        // model starts with. For another section the cast would give null.
        auto *general = qobject_cast<GeneralSection *>(model.sectionModel());
        general->setupEngine(1);
        // Setup runs on its own queue and reports back through the main loop, so both are run, in
        // this order. The page then shows two separate errors: the start without a device and the
        // setup without Python.
        rig.setupQueue.runAll();
        rig.mainLoop.runPending();
        noiseScreenShot(context, QStringLiteral("noise-general-error"), model,
                        {{QStringLiteral("No virtual audio device found. Please create the Dorv Virtual Microphone."), 1},
                         {QStringLiteral("Create Dorv Virtual Microphone"), 1},
                         {QStringLiteral("Python 3 is required but not found. Please install Python 3."), 1}},
                        QStringLiteral("generalSection.engine.RNNoise (ML)"));
    }
    {
        NoiseScreenRig rig;
        // One ordinary output and two virtual ones, so the picker has something to leave out.
        rig.audio.setDevices(AudioDirection::output,
                             {NoiseScreenRig::device(2, "spk", "Test Speakers"),
                              NoiseScreenRig::device(3, "dorv_virtual", "Dorv Virtual Microphone"),
                              NoiseScreenRig::device(4, "hole-2ch", "BlackHole 2ch")});
        rig.make();
        DorvNoiseSettings settings = rig.manager->settings();
        // Matches the identifier of the second device above, which is how the picker comes to show
        // "Dorv Virtual Microphone".
        settings.outputDeviceUID = QStringLiteral("dorv_virtual");
        rig.manager->setSettings(settings);
        DorvNoiseSettingsViewModel model(rig.services());
        model.selectSection(QStringLiteral("Devices"));
        // The output picker open: the two virtual devices, not the speakers.
        noiseScreenShot(
            context, QStringLiteral("noise-devices"), model,
            {{QStringLiteral("Audio Devices"), 1},
             {QStringLiteral("No virtual audio device found"), 0},
             {QStringLiteral("How to use with meeting apps"), 1}},
            QString(),
            [](QQuickItem *root) {
                // The popup is reached as a property and opened by method name, so no C++ type for
                // the picker is needed.
                if (QQuickItem *picker = findItem(root, QStringLiteral("devicesSection.output")))
                    QMetaObject::invokeMethod(picker->property("popup").value<QObject *>(), "open");
            },
            [](QQuickItem *root, const QImage &) {
                QQuickItem *picker = findItem(root, QStringLiteral("devicesSection.output"));
                // Three outputs exist but two are expected, as the speakers are not virtual. A
                // missing picker fails both checks.
                check(picker && picker->property("count").toInt() == 2, QStringLiteral("noise-devices: two outputs"));
                check(picker && picker->property("displayText").toString() == QStringLiteral("Dorv Virtual Microphone"),
                      QStringLiteral("noise-devices: the stored output shown"));
            });
    }
    {
        NoiseScreenRig rig;
        rig.setDevices(false);
        DorvNoiseSettingsViewModel model(rig.services());
        model.selectSection(QStringLiteral("Devices"));
        noiseScreenShot(context, QStringLiteral("noise-devices-none"), model,
                        {{QStringLiteral("No virtual audio device found"), 1},
                         {QStringLiteral("Meeting apps will select this device as their microphone input"), 1}});
    }
    {
        NoiseScreenRig rig;
        DorvNoiseSettingsViewModel model(rig.services());
        model.selectSection(QStringLiteral("Voice Profile"));
        noiseScreenShot(context, QStringLiteral("noise-profile-none"), model,
                        {{QStringLiteral("Voice Profile Not Set Up"), 1},
                         {QStringLiteral("Not Set Up"), 1},
                         {QStringLiteral("Set Up Voice Profile"), 1},
                         {QStringLiteral("Loose"), 1},
                         {QStringLiteral("Strict"), 1}});
    }
    {
        NoiseScreenRig rig;
        // The score of 0.87 has to appear as 87% in two places: by itself and within the status
        // text.
        rig.writeProfile(0.87f);
        DorvNoiseSettingsViewModel model(rig.services());
        model.selectSection(QStringLiteral("Voice Profile"));
        noiseScreenShot(context, QStringLiteral("noise-profile-ready"), model,
                        {{QStringLiteral("Voice Profile Ready"), 1},
                         {QStringLiteral("Ready (87% quality)"), 1},
                         {QStringLiteral("87%"), 1},
                         {QStringLiteral("6 phrases"), 1},
                         {QStringLiteral("Re-record Profile"), 1},
                         {QStringLiteral("Delete Profile"), 1}});
    }
    {
        NoiseScreenRig rig;
        // A valid profile is written first so that there is a file to spoil. Its content is then
        // replaced by text that opens like JSON but cannot be parsed.
        rig.writeProfile();
        QFile file(*rig.profiles.profileFilePath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("{ not a profile");
        // Closing flushes the text to disk, so the load below reads the broken content.
        file.close();
        // The load is expected to fail, and the state it leaves behind is the subject of the shot,
        // so the exception is dropped. The page still offers to delete the profile but shows no
        // quality score.
        try {
            rig.profiles.loadProfile();
        } catch (...) {
        }
        DorvNoiseSettingsViewModel model(rig.services());
        model.selectSection(QStringLiteral("Voice Profile"));
        noiseScreenShot(context, QStringLiteral("noise-profile-unreadable"), model,
                        {{QStringLiteral("Voice Profile Ready"), 1},
                         {QStringLiteral("Quality Score"), 0},
                         {QStringLiteral("Delete Profile"), 1}});
    }
    {
        NoiseScreenRig rig;
        DorvNoiseSettingsViewModel model(rig.services());
        model.selectSection(QStringLiteral("Testing"));
        noiseScreenShot(
            context, QStringLiteral("noise-testing-inactive"), model,
            {{QStringLiteral("Start Dorv Noise to record new test audio"), 1},
             {QStringLiteral("0 recordings"), 1},
             {QStringLiteral("No saved recordings yet. Record and save audio to build a test library."), 1}});
    }
    {
        NoiseScreenRig rig;
        rig.make();
        selectNoiseEngine(rig, DorvNoiseSettings::EngineType::rnnoise);
        DorvNoiseSettingsViewModel model(rig.services());
        model.selectSection(QStringLiteral("Testing"));
        rig.manager->start();
        rig.mainLoop.runPending();
        // Recording is switched on only once the manager is running. The virtual clock is not
        // moved afterwards, which keeps the duration at exactly 0.0s.
        rig.manager->toggleTestRecording();
        noiseScreenShot(context, QStringLiteral("noise-testing-recording"), model,
                        {{QStringLiteral("Recording..."), 1},
                         {QStringLiteral("Stop Recording"), 1},
                         {QStringLiteral("Duration: 0.0s"), 1},
                         {QStringLiteral("Max: 30s"), 1}});
    }
    {
        NoiseScreenRig rig;
        rig.make();
        selectNoiseEngine(rig, DorvNoiseSettings::EngineType::rnnoise);
        for (int i = 0; i < 3; ++i) {
            // Moves the clock on by seven minutes before each save, so the three recordings get
            // different times: 7, 14 and 21 minutes after the start.
            rig.clock.advanceMs(7 * 60 * 1000);
            // At 48000 samples a second the buffers last 2, 3 and 4 seconds, so the rows differ in
            // length as well.
            rig.recordings.saveRecording({monoBuffer(std::vector<float>(48000 * (i + 2), 0.1f))},
                                         AudioFormat::standard(48000, 1), QStringLiteral("RNNoise (ML)"));
        }
        DorvNoiseSettingsViewModel model(rig.services());
        model.selectSection(QStringLiteral("Testing"));
        auto *testing = qobject_cast<TestingSection *>(model.sectionModel());
        // Index 1 is the middle recording whether the list runs from oldest to newest or the
        // reverse. While it plays, one "Cancel" is expected, and the engine name twice although
        // all three recordings carry it.
        testing->playProcessed(rig.recordings.recordings().at(1).id.toString(QUuid::WithoutBraces));
        noiseScreenShot(context, QStringLiteral("noise-testing-saved"), model,
                        {{QStringLiteral("3 recordings"), 1},
                         {QStringLiteral("Test 3"), 1},
                         {QStringLiteral("Test 2"), 1},
                         {QStringLiteral("Test 1"), 1},
                         {QStringLiteral("Cancel"), 1},
                         {QStringLiteral("RNNoise (ML)"), 2}},
                        QStringLiteral("testingSection.count"));
    }

    using Snapshot = VoiceProfileWizardSheet::Snapshot;
    {
        // A snapshot left at its defaults stands for the introduction page.
        Snapshot s;
        noiseWizardShot(context, QStringLiteral("wizard-introduction"), s,
                        {{QStringLiteral("Voice Profile Setup"), 1},
                         {QStringLiteral("Begin Setup"), 1},
                         {QStringLiteral("Cancel"), 1}});
    }
    {
        Snapshot s;
        s.step = WizardStep::environmentCheck();
        s.overallProgress = 0.1;
        s.noiseLevel = 0.12f;
        s.isEnvironmentOK = true;
        noiseWizardShot(
            context, QStringLiteral("wizard-environment-good"), s,
            {{QStringLiteral("Your environment looks good for recording."), 1}, {QStringLiteral("Check Again"), 1}});
        // The same snapshot goes on to the noisy case. The level and the verdict are separate
        // fields, so both are changed to keep them in agreement.
        s.noiseLevel = 0.72f;
        s.isEnvironmentOK = false;
        noiseWizardShot(context, QStringLiteral("wizard-environment-noisy"), s,
                        {{QStringLiteral("Please find a quieter space for better results."), 1}});
    }
    {
        Snapshot s;
        // Phrases are counted from 0 here and from 1 on the page, so 0 reads "Phrase 1 of 6" and 5
        // is the last.
        s.step = WizardStep::phraseRecording(0);
        s.overallProgress = 0.1;
        noiseWizardShot(context, QStringLiteral("wizard-phrase-to-record"), s,
                        {{QStringLiteral("Phrase 1 of 6"), 1},
                         {QStringLiteral("Conversational"), 1},
                         {QStringLiteral("Start Recording"), 1}});
        s.step = WizardStep::phraseRecording(2);
        s.isRecording = true;
        s.recordingDuration = 3.4;
        s.audioLevel = 0.5f;
        noiseWizardShot(context, QStringLiteral("wizard-phrase-recording"), s,
                        {{QStringLiteral("3.4 seconds"), 1}, {QStringLiteral("Stop"), 1}});
        s.step = WizardStep::phraseRecording(5);
        // The six phrases share the stretch from 0.1 to 0.8, so with five done it is 0.1 + 3.5 /
        // 6, about 0.68. The product is a double before the division, so nothing is cut to a whole
        // number.
        s.overallProgress = 0.1 + 0.7 * 5 / 6;
        // Fields carry over from the shot before, so the recording flag has to be cleared for the
        // page to show a finished take.
        s.isRecording = false;
        s.hasRecordedBuffer = true;
        noiseWizardShot(context, QStringLiteral("wizard-phrase-recorded-last"), s,
                        {{QStringLiteral("Phrase 6 of 6"), 1},
                         {QStringLiteral("Finish Recording"), 1},
                         {QStringLiteral("Re-record"), 1}});
    }
    {
        // The sound server went away while a phrase was being recorded.
        NoiseScreenRig rig;
        // The status object exists before the server goes away, and runPending() delivers the
        // change before the sheet starts watching. It also outlives the sheet, which is local to
        // noiseWizardShot.
        SoundServerStatus status(rig.audio, rig.mainLoop);
        rig.audio.setServerAvailable(false);
        rig.mainLoop.runPending();
        Snapshot s;
        s.step = WizardStep::phraseRecording(1);
        s.overallProgress = 0.1 + 0.7 / 6;
        const QString name = QStringLiteral("wizard-sound-server-away");
        noiseWizardShot(context, name, s,
                        {{QStringLiteral("Sound server unavailable"), 1},
                         {QStringLiteral("Phrase 2 of 6"), 1},
                         {QStringLiteral("Start Recording"), 1}},
                        &status, [name](QQuickItem *root, const QImage &) {
                            QQuickItem *start = findItem(root, QStringLiteral("phraseRecordingStep.start"));
                            check(start && !start->isEnabled(), name + QStringLiteral(": Start Recording disabled"));
                            QQuickItem *notice = findItem(root, QStringLiteral("voiceProfileWizard.soundServer"));
                            QQuickItem *phrase = findItem(root, QStringLiteral("phraseRecordingStep.phrase"));
                            // The two items may have different parents, so both edges are mapped
                            // to the scene before they are compared. The bottom of the notice may
                            // touch the top of the phrase but not pass it.
                            check(notice && phrase &&
                                      notice->mapToScene(QPointF(0, notice->height())).y() <=
                                          phrase->mapToScene(QPointF(0, 0)).y(),
                                  name + QStringLiteral(": the notice above the phrase"));
                        });
    }
    {
        Snapshot s;
        s.step = WizardStep::processing();
        s.overallProgress = 0.8;
        // 0.1333 is 13.33 per cent and must appear as a whole number, "13%".
        s.processingProgress = 0.1333f;
        s.processingStatus = QStringLiteral("Processing sample 1 of 6...");
        noiseWizardShot(context, QStringLiteral("wizard-processing"), s,
                        {{QStringLiteral("Creating Voice Profile"), 1}, {QStringLiteral("13%"), 1}});
    }
    {
        Snapshot s;
        s.step = WizardStep::complete();
        s.overallProgress = 1.0;
        s.profileQualityScore = 0.86f;
        noiseWizardShot(context, QStringLiteral("wizard-complete-excellent"), s,
                        {{QStringLiteral("Voice Profile Created!"), 1},
                         {QStringLiteral("Excellent"), 1},
                         {QStringLiteral("(86%)"), 1},
                         {QStringLiteral("Cancel"), 0}});
        // Only the score changes between the two shots, which shows that the word beside it
        // follows the score: 0.86 reads "Excellent" and 0.31 "Low".
        s.profileQualityScore = 0.31f;
        noiseWizardShot(context, QStringLiteral("wizard-complete-low"), s,
                        {{QStringLiteral("Low"), 1}, {QStringLiteral("(31%)"), 1}});
    }
    {
        Snapshot s;
        // The error step carries its own message. Its page is expected to show "Cancel" twice,
        // against once on the introduction and not at all on the finished page.
        s.step = WizardStep::error(QStringLiteral("Microphone access denied. Allow dorv under Microphone in your "
                                                  "desktop's privacy settings, then try again."));
        s.overallProgress = 1.0;
        noiseWizardShot(
            context, QStringLiteral("wizard-error-microphone"), s,
            {{QStringLiteral("Setup Failed"), 1}, {QStringLiteral("Try Again"), 1}, {QStringLiteral("Cancel"), 2}});
    }
}

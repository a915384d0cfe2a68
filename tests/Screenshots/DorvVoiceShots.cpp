// The voice tab on first launch, active with its meter, with the permission notice and the
// error line; the editor new and with every section on; the delete alert.
#include "Audio/SoundServerStatus.h"
#include "Audio/Voice/DorvVoiceManager.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Screenshots/ScreenshotSupport.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>

using namespace screenshots;

namespace {

// The voice manager on a simulated sound server, with the permission status the shot needs.
struct VoiceShotRig {
    // The members up to the queues are handed to the manager as plain pointers, so they are
    // declared before it and outlive it.
    MemoryPreferences preferences;
    SimulatedMainLoop loop;
    SimulatedAudioSystem audio;
    // Work put on this queue waits until runAll is called, which lets a shot choose whether the
    // start of the effect goes through or hangs.
    ManualSerialQueue startQueue{QStringLiteral("start")};
    // The shots never run this queue or the utility queue; work put on them stays there.
    ManualSerialQueue abortQueue{QStringLiteral("abort")};
    SimulatedWorkspace workspace;
    SimulatedAutomationConsent consent;
    ManualSerialQueue utility{QStringLiteral("utility")};
    // Takes the four simulated services by name, so it has to be declared after them.
    MacPermissionsManager permissions{workspace, consent, loop, utility};
    // Built in the constructor body once its services are filled in, and declared last so that it
    // is destroyed before what it points to.
    std::unique_ptr<DorvVoiceManager> manager;

    explicit VoiceShotRig(
        MacPermissionsManager::AudioCaptureStatus status = MacPermissionsManager::AudioCaptureStatus::granted)
    {
        // The name "speakers" ties the three calls together: the sink, the default sink and the
        // output device must agree, or the default would name a sink that does not exist.
        audio.setSinks({{1, QStringLiteral("speakers"), QStringLiteral("Test Speakers"), 48000, std::nullopt, false}});
        audio.setDefaultSinkName(QStringLiteral("speakers"));
        audio.setDevices(AudioDirection::output, {{1, QStringLiteral("speakers"), QStringLiteral("Test Speakers")}});
        // The status is given twice, here to the object the view reads and below to the manager's
        // preflight. Both must say the same, or the notice and the start of the effect would
        // disagree.
        permissions.setAudioCaptureStatus(status);
        DorvVoiceServices services;
        services.preferences = &preferences;
        services.mainLoop = &loop;
        services.audio = &audio;
        services.engineStartQueue = &startQueue;
        services.abortQueue = &abortQueue;
        // Captures the status by value, as the manager may ask long after the constructor's
        // parameter is gone.
        services.audioCapturePreflight = [status] { return status; };
        manager = std::make_unique<DorvVoiceManager>(std::move(services));
        // Finishes whatever the construction put on the start queue, so that a shot begins from a
        // settled state.
        startQueue.runAll();
    }
    // Carries pending work through both the start queue and the main loop. Shots call it after a
    // change that has to reach the manager before the picture.
    void run()
    {
        // Work on the queue can post to the loop and the loop can post back, so a single pass
        // could leave something behind. The fixed count also ends the loop if work keeps posting
        // more.
        for (int i = 0; i < 3; ++i) {
            startQueue.runAll();
            loop.runPending();
        }
    }
    // The keys must match the required properties in the QML below, or the view cannot be created.
    // The values are plain pointers, so the rig must outlive the render.
    QVariantMap properties() const
    {
        // Stored as QObject pointers because the QML declares the properties as QtObject. The cast
        // is needed only because this method is const, which makes the permissions member const
        // too.
        return {{QStringLiteral("voiceManager"), QVariant::fromValue<QObject *>(manager.get())},
                {QStringLiteral("voicePermissions"),
                 QVariant::fromValue<QObject *>(const_cast<MacPermissionsManager *>(&permissions))}};
    }
};

// Wires the objects from properties() into the view's own model. The fixed level keeps the meter
// still, so its width can be checked.
const QString voiceScreenQml = QStringLiteral(R"(
DorvVoiceSettingsView {
    required property QtObject voiceManager
    required property QtObject voicePermissions
    model.manager: voiceManager
    model.permissions: voicePermissions
    fixedLevel: 0.6
}
)");

// Adds the sound server status. That property is required as well, so a shot using this text must
// insert "soundServer" into the map from properties().
const QString voiceAwayScreenQml = QStringLiteral(R"(
DorvVoiceSettingsView {
    required property QtObject voiceManager
    required property QtObject voicePermissions
    required property QtObject soundServer
    model.manager: voiceManager
    model.permissions: voicePermissions
    model.soundServer: soundServer
    fixedLevel: 0.6
}
)");

// Like texts, but counts over the whole window, so that an editor or alert shown outside the
// page's item is included. The name and the list are copied into the check because it runs after
// this function has returned.
Checks voiceWindowTexts(const QString &name, const QList<std::pair<QString, int>> &expected)
{
    return [name, expected](QQuickItem *root, const QImage &) {
        // An item that is in no window has no content item to search, so the count then starts at
        // the item itself.
        QQuickItem *top = root->window() ? root->window()->contentItem() : root;
        for (const auto &[text, count] : expected) {
            const int found = countVisibleTexts(top, text);
            // The count must match exactly, so 0 checks that a text is absent. A failure reads
            // like: editor new: "New Voice" shown 1 times, not 2.
            check(found == count,
                  QStringLiteral("%1: \"%2\" shown %3 times, not %4").arg(name, text).arg(found).arg(count));
        }
    };
}

// Lets a shot call the view's model by method name, as a click would. Gives null if the root has
// no such property, and a wrong method name shows up only at run time.
QObject *voiceModel(QQuickItem *root)
{
    return root->property("model").value<QObject *>();
}

} // namespace

DORV_SCREENSHOT_SET(dorvVoice)
{
    {
        VoiceShotRig rig;
        // Nothing is chosen or started, so the status is expected to be "Ready". With no custom
        // voice saved the hint is the short one, without the part about right-clicking.
        renderWithNarrowest(
            context, Shot{QStringLiteral("dorv-voice-first-launch"), voiceScreenQml, rig.properties(), 800, nullptr,
                          both(texts(QStringLiteral("first launch"), {{QStringLiteral("Untouched"), 1},
                                                                      {QStringLiteral("Echo Cave"), 1},
                                                                      {QStringLiteral("Helium Balloon"), 1},
                                                                      {QStringLiteral("New Voice"), 1},
                                                                      {QStringLiteral("Ready"), 1},
                                                                      {QStringLiteral("Drag tiles to rearrange."), 1},
                                                                      {QStringLiteral("0 \u00a2"), 1}}),
                               background(QStringLiteral("first launch")))});
    }
    {
        VoiceShotRig rig;
        // Choosing a voice is enough to ask for a start; run() then lets that start finish.
        rig.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
        rig.run();
        rig.manager->setPitchOffsetCents(150);
        // Takes over the parameters of the demon preset, which the tile is expected to sum up as
        // -900 cents with distortion and reverb.
        DorvVoiceCustomVoice voice = DorvVoiceCustomVoice::make(QStringLiteral("Squeaky Villain"),
                                                                DorvVoicePresets::parameters(DorvVoicePreset::demon));
        rig.manager->saveCustomVoice(voice);
        // The status is expected to name Helium Balloon, so it is chosen again after the save,
        // whatever the save did to the selection.
        rig.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
        render(context,
               Shot{QStringLiteral("dorv-voice-active"), voiceScreenQml, rig.properties(), 800, nullptr,
                    [](QQuickItem *root, const QImage &image) {
                        texts(QStringLiteral("active"),
                              {{QStringLiteral("Active \u2014 Helium Balloon"), 1},
                               {QStringLiteral("Squeaky Villain"), 1},
                               {QStringLiteral("-900 \u00a2 \u00b7 distortion \u00b7 reverb"), 1},
                               {QStringLiteral("+150 \u00a2"), 1},
                               {QStringLiteral(
                                    "Drag tiles to rearrange. Right-click a custom voice to edit or delete it."),
                                1}})(root, image);
                        QQuickItem *bar = findItem(root, QStringLiteral("dorvVoice.meterBar"));
                        // The bar is expected to be 0.6 × 140 = 84 wide, and a difference of less
                        // than 1 is allowed for rounding.
                        check(bar && bar->isVisible() && qAbs(bar->width() - 84) < 1,
                              QStringLiteral("active: the meter shows 0.6 of 140 points"));
                    }});
    }
    // tryAgain is the number of "Try Again" texts expected: one while the permission is undecided,
    // none once it is denied.
    const struct {
        const char *name;
        MacPermissionsManager::AudioCaptureStatus status;
        int tryAgain;
    } notices[] = {{"dorv-voice-notice-retry", MacPermissionsManager::AudioCaptureStatus::notDetermined, 1},
                   {"dorv-voice-notice-denied", MacPermissionsManager::AudioCaptureStatus::denied, 0}};
    for (const auto &notice : notices) {
        // The status is fixed when the rig is built, so each notice needs a rig of its own.
        VoiceShotRig rig(notice.status);
        rig.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::robot));
        // Only the clock moves here. The start queue is not run, so the start stays waiting until
        // its time is up and the status becomes "Failed to start". Calling rig.run() before this
        // would let the start go ahead.
        rig.loop.advance(std::chrono::seconds(120)); // the start never answered
        render(context, Shot{QString::fromLatin1(notice.name), voiceScreenQml, rig.properties(), 800, nullptr,
                             texts(QString::fromLatin1(notice.name),
                                   {{QStringLiteral("System Audio Recording Permission Required"), 1},
                                    {QStringLiteral("Try Again"), notice.tryAgain},
                                    {QStringLiteral("Failed to start"), 1}})});
    }
    {
        // The effect was on when the sound server went away.
        VoiceShotRig rig;
        // Refers to the rig's audio and loop, so it is declared after the rig and destroyed before
        // it.
        SoundServerStatus status(rig.audio, rig.loop);
        rig.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::helium));
        rig.run();
        // The server goes away only after the first run() has brought the effect up. The second
        // run() delivers the loss, and the page is then expected to promise a new start and not to
        // say "Stopped".
        rig.audio.setServerAvailable(false);
        rig.run();
        QVariantMap properties = rig.properties();
        properties.insert(QStringLiteral("soundServer"), QVariant::fromValue<QObject *>(&status));
        render(context,
               Shot{QStringLiteral("dorv-voice-sound-server-away"), voiceAwayScreenQml, properties, 800, nullptr,
                    texts(QStringLiteral("sound server away"),
                          {{QStringLiteral("Sound server unavailable"), 1},
                           {QStringLiteral("Starts when the sound server is back"), 1},
                           {QStringLiteral("Stopped"), 0}})});
    }
    {
        VoiceShotRig rig;
        // Set before the voice is chosen, because the start happens inside run(). The 9 is the
        // code expected in brackets at the end of the error line.
        rig.audio.setRoutingFailure(SimulatedAudioSystem::RoutingCall::startMonitorCapture, 9);
        rig.manager->setSelection(DorvVoiceSelection::builtIn(DorvVoicePreset::cave));
        rig.run();
        // The permission is granted in this rig, so the failure must show as an error line and not
        // as the permission notice.
        render(context, Shot{QStringLiteral("dorv-voice-error"), voiceScreenQml, rig.properties(), 800, nullptr,
                             texts(QStringLiteral("error"),
                                   {{QStringLiteral("Couldn't create the capture IO callback (9)."), 1},
                                    {QStringLiteral("Failed to start"), 1},
                                    {QStringLiteral("System Audio Recording Permission Required"), 0}})});
    }
    {
        // The effect runs, but the server has no output but Dorv's own capture output: nothing
        // can be heard, and the status says so, not "Active".
        VoiceShotRig rig;
        SoundServerStatus status(rig.audio, rig.loop);
        // Starts without choosing a voice, which is why the text that must be absent names
        // Untouched.
        rig.manager->start();
        rig.run();
        // Replaces the whole device list once the effect is running, so the speakers are gone and
        // the capture output is the only one left. The second run() lets the change reach the
        // status.
        rig.audio.setDevices(AudioDirection::output, {{7, QStringLiteral("com.jqv.dorv.voice.aggregate"),
                                                       QStringLiteral("dorv Voice capture")}});
        rig.run();
        QVariantMap properties = rig.properties();
        properties.insert(QStringLiteral("soundServer"), QVariant::fromValue<QObject *>(&status));
        render(context,
               Shot{QStringLiteral("dorv-voice-no-output"), voiceAwayScreenQml, properties, 800, nullptr,
                    both(texts(QStringLiteral("no output"),
                               {{QStringLiteral("Nothing can be heard \u2014 this computer has no sound output"), 1},
                                {QStringLiteral("Active \u2014 Untouched"), 0}}),
                         [](QQuickItem *root, const QImage &) {
                             QQuickItem *dot = findItem(root, QStringLiteral("dorvVoice.statusDot"));
                             // The accent, not the green of a voice that is heard.
                             check(dot && dot->property("color").value<QColor>() == QColor(239, 108, 59),
                                   QStringLiteral("no output: the status dot is orange"));
                             // The effect itself is still on, so the switch must stay checked even
                             // though nothing can be heard.
                             QQuickItem *enable = findItem(root, QStringLiteral("dorvVoice.enable"));
                             check(enable && enable->property("checked").toBool(),
                                   QStringLiteral("no output: the switch stays on"));
                         })});
    }
    // The editor and the delete alert in a window 400 wide.
    {
        // One rig serves both shots: the editor opens while no voice is saved, and the voice for
        // the alert is saved after that.
        VoiceShotRig rig;
        renderSheetAtFourHundred(context,
                                 Shot{QStringLiteral("dorv-voice-editor"),
                                      voiceScreenQml,
                                      rig.properties(),
                                      800,
                                      [](QQuickItem *root) { QMetaObject::invokeMethod(voiceModel(root), "newVoice"); },
                                      {}});
        DorvVoiceCustomVoice voice;
        voice.name = QStringLiteral("Squeaky Villain");
        rig.manager->saveCustomVoice(voice);
        rig.run();
        // The model finds a voice by the text of its id, so this must come from the same voice
        // that was saved.
        const QString id = dorvVoiceUuidText(voice.id);
        renderSheetAtFourHundred(context, Shot{QStringLiteral("dorv-voice-delete-alert"),
                                               voiceScreenQml,
                                               rig.properties(),
                                               800,
                                               [id](QQuickItem *root) {
                                                   QMetaObject::invokeMethod(voiceModel(root), "requestDelete",
                                                                             Q_ARG(QString, id));
                                               },
                                               {}});
    }
    {
        VoiceShotRig rig;
        // "New Voice" is expected twice: once on the page, as in the first launch shot, and once
        // more in the open editor. The effect is off, so the hint asks to turn it on.
        render(context, Shot{QStringLiteral("dorv-voice-editor-new"), voiceScreenQml, rig.properties(), 800,
                             [](QQuickItem *root) { QMetaObject::invokeMethod(voiceModel(root), "newVoice"); },
                             voiceWindowTexts(
                                 QStringLiteral("editor new"),
                                 {{QStringLiteral("New Voice"), 2},
                                  {QStringLiteral("Save Voice"), 1},
                                  {QStringLiteral("+0 \u00a2"), 1},
                                  {QStringLiteral("Turn on Dorv Voice to hear changes live while you tweak."), 1}})});
    }
    {
        VoiceShotRig rig;
        DorvVoiceCustomVoice voice;
        voice.name = QStringLiteral("Everything");
        // Gives each section a value of its own. The percentages 45, 28, 38 and 35 all differ, so
        // a text such as "28%" found once can come only from the delay mix, and "38%" only from
        // the feedback.
        voice.pitchCents = -250;
        voice.distortionPresetRaw = 20;
        voice.distortionMix = 45;
        voice.highPassHz = 280;
        voice.lowPassHz = 3200;
        voice.delayMix = 28;
        // In seconds, and expected in the editor as "0.16 s".
        voice.delayTime = 0.16;
        voice.delayFeedback = 38;
        voice.reverbPresetRaw = 8;
        voice.reverbMix = 35;
        rig.manager->saveCustomVoice(voice);
        rig.run();
        const QString id = dorvVoiceUuidText(voice.id);
        // The editor is opened for a saved voice here, so its title and button are expected to
        // read "Edit Voice" and "Save Changes" and not the texts of a new voice.
        render(context,
               Shot{QStringLiteral("dorv-voice-editor-every-section"), voiceScreenQml, rig.properties(), 800,
                    [id](QQuickItem *root) {
                        QMetaObject::invokeMethod(voiceModel(root), "editVoice", Q_ARG(QString, id));
                    },
                    voiceWindowTexts(QStringLiteral("editor full"),
                                     {{QStringLiteral("Edit Voice"), 1},
                                      {QStringLiteral("Save Changes"), 1},
                                      {QStringLiteral("-250 \u00a2"), 1},
                                      {QStringLiteral("280 Hz"), 1},
                                      {QStringLiteral("3200 Hz"), 1},
                                      {QStringLiteral("0.16 s"), 1},
                                      {QStringLiteral("38%"), 1},
                                      {QStringLiteral("28%"), 1},
                                      {QStringLiteral("Changes play live while Dorv Voice is running."), 1}})});
    }
    {
        VoiceShotRig rig;
        DorvVoiceCustomVoice voice;
        // The alert's question quotes this name, so the expected text below has to change with it.
        voice.name = QStringLiteral("Squeaky Villain");
        rig.manager->saveCustomVoice(voice);
        rig.run();
        const QString id = dorvVoiceUuidText(voice.id);
        // Asks for the deletion and stops at the question; nothing here confirms it. The texts are
        // counted over the whole window, so the alert is included.
        render(context,
               Shot{QStringLiteral("dorv-voice-delete-alert"), voiceScreenQml, rig.properties(), 800,
                    [id](QQuickItem *root) {
                        QMetaObject::invokeMethod(voiceModel(root), "requestDelete", Q_ARG(QString, id));
                    },
                    voiceWindowTexts(QStringLiteral("delete"),
                                     {{QStringLiteral("Delete Voice"), 1},
                                      {QStringLiteral("Are you sure you want to delete 'Squeaky Villain'?"), 1}})});
    }
}

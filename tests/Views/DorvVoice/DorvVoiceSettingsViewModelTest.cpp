/*
 * Checks the voice settings screen and the voice editor against a real voice manager on a
 * simulated sound server. The bench wires the manager to queues and a main loop that move when a
 * test runs them, then gives the manager to the settings model. Tests call the model or editor as
 * the user interface would and read the result from the manager, or change the audio system and
 * read the model's status. After turning the voice on or off, or changing the server, a test runs
 * the bench so that the pending work takes effect.
 */
#include "Views/DorvVoice/DorvVoiceSettingsViewModel.h"
#include "Views/DorvVoice/DorvVoiceEditorViewModel.h"

#include "Audio/SoundServerStatus.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using VoiceScreenStatus = MacPermissionsManager::AudioCaptureStatus;

// The voice manager on simulated services for the screen's rules.
struct VoiceScreenBench {
    // The manager keeps pointers to the services above it and the model one to the manager, so
    // this order lets each go before what it uses.
    MemoryPreferences preferences;
    SimulatedMainLoop loop;
    SimulatedAudioSystem audio;
    // The queues hold their work until a test runs it, so starting the engine is an explicit step
    // and not a race.
    ManualSerialQueue startQueue{QStringLiteral("start")};
    ManualSerialQueue abortQueue{QStringLiteral("abort")};
    std::unique_ptr<DorvVoiceManager> manager;
    DorvVoiceSettingsViewModel model;

    VoiceScreenBench()
    {
        // The same speakers are given as a sink, as the default and as an output device, so the
        // server begins with something to play on.
        audio.setSinks({{1, QStringLiteral("speakers"), QStringLiteral("Test Speakers"), 48000, std::nullopt, false}});
        audio.setDefaultSinkName(QStringLiteral("speakers"));
        audio.setDevices(AudioDirection::output, {{1, QStringLiteral("speakers"), QStringLiteral("Test Speakers")}});
        DorvVoiceServices services;
        services.preferences = &preferences;
        services.mainLoop = &loop;
        services.audio = &audio;
        services.engineStartQueue = &startQueue;
        services.abortQueue = &abortQueue;
        manager = std::make_unique<DorvVoiceManager>(std::move(services));
        // Work that the manager queued while being built is finished before the model sees it.
        startQueue.runAll();
        model.setManager(manager.get());
    }
    // The queue goes first: what its work posts to the loop is then delivered in the same call.
    void run()
    {
        startQueue.runAll();
        loop.runPending();
    }
};

} // namespace

TEST(DorvVoiceSettingsViewModel, NoticeRuleAndPitchLabel)
{
    // The notice depends on the capture permission and on whether it is needed. A denial shows it
    // even when the need is not set, a grant hides it even when it is, and an unknown status shows
    // it just when the permission is needed.
    struct NoticeCase {
        VoiceScreenStatus status;
        bool needs;
        bool shown;
    };
    for (const NoticeCase c :
         {NoticeCase{VoiceScreenStatus::denied, false, true}, NoticeCase{VoiceScreenStatus::notDetermined, true, true},
          NoticeCase{VoiceScreenStatus::unknown, true, true}, NoticeCase{VoiceScreenStatus::unknown, false, false},
          NoticeCase{VoiceScreenStatus::granted, true, false}}) {
        EXPECT_EQ(DorvVoiceSettingsViewModel::noticeShown(c.status, c.needs), c.shown);
    }
    struct LabelCase {
        double cents;
        const char *text;
    };
    // Cents are cut to whole numbers, so 0.9 reads as 0, and held within 600 either way, so -7000
    // reads as -600. Positive values get a plus sign, zero gets none, and an infinite value falls
    // back to 0.
    for (const LabelCase c : {LabelCase{0, "0 \u00a2"}, LabelCase{25, "+25 \u00a2"}, LabelCase{-25, "-25 \u00a2"},
                              LabelCase{0.9, "0 \u00a2"}, LabelCase{-600, "-600 \u00a2"}, LabelCase{600, "+600 \u00a2"},
                              LabelCase{1e6, "+600 \u00a2"}, LabelCase{-7000, "-600 \u00a2"},
                              LabelCase{std::numeric_limits<double>::infinity(), "0 \u00a2"}}) {
        SCOPED_TRACE(c.cents);
        EXPECT_EQ(DorvVoiceSettingsViewModel::pitchText(c.cents), QString::fromUtf8(c.text));
    }
}

TEST(DorvVoiceSettingsViewModel, TilesSelectionHintAndAStoredOffsetOutOfRange)
{
    VoiceScreenBench bench;
    QVariantList tiles = bench.model.tiles();
    // Fatal on a mismatch, since tiles are read by index below.
    ASSERT_EQ(tiles.size(), 12);
    // With nothing chosen yet, the first tile is the selected one.
    EXPECT_TRUE(tiles[0].toMap()[QStringLiteral("isSelected")].toBool());
    EXPECT_EQ(tiles[4].toMap()[QStringLiteral("icon")].toString(), QStringLiteral("balloon.fill"));
    EXPECT_EQ(bench.model.hint(), QStringLiteral("Drag tiles to rearrange."));
    EXPECT_FALSE(bench.model.resetEnabled());

    bench.model.selectTile(QStringLiteral("cave"));
    EXPECT_EQ(bench.manager->selection(), DorvVoiceSelection::builtIn(DorvVoicePreset::cave));
    // 900 lies beyond what the slider can show, so slider and label must both stop at 600 instead
    // of disagreeing.
    bench.manager->setPitchOffsetCents(900);
    EXPECT_EQ(bench.model.pitchSliderValue(), 600);
    EXPECT_EQ(bench.model.pitchLabel(), QStringLiteral("+600 \u00a2"));
    EXPECT_TRUE(bench.model.resetEnabled());
    // Reset goes through to the manager's own offset, not just to the shown value.
    bench.model.resetPitch();
    EXPECT_EQ(bench.manager->pitchOffsetCents(), 0);
}

TEST(DorvVoiceSettingsViewModel, ADragMovesThroughTheGridAndItsEndAlwaysClearsTheDraggedTile)
{
    VoiceScreenBench bench;
    bench.model.beginDrag(QStringLiteral("normal"));
    EXPECT_TRUE(bench.model.tiles()[0].toMap()[QStringLiteral("isDragged")].toBool());
    bench.model.dragEntered(QStringLiteral("normal")); // its own tile: nothing
    // An empty order means that no arrangement has been stored; entering its own tile must not
    // store one.
    EXPECT_TRUE(bench.manager->tileOrder().isEmpty());
    // The dragged tile takes the place of each tile it enters. After "child" and then "chipmunk"
    // it has passed both and stands third.
    bench.model.dragEntered(QStringLiteral("child"));
    bench.model.dragEntered(QStringLiteral("chipmunk"));
    EXPECT_EQ(bench.manager->tileOrder().mid(0, 3),
              (QStringList{QStringLiteral("child"), QStringLiteral("chipmunk"), QStringLiteral("normal")}));
    // Released outside the grid: the tile is no longer dimmed.
    bench.model.endDrag();
    // The end of the drag clears the mark but keeps the arrangement, as the last check here shows.
    EXPECT_TRUE(bench.model.draggingTileId().isEmpty());
    for (const QVariant &tile : bench.model.tiles())
        EXPECT_FALSE(tile.toMap()[QStringLiteral("isDragged")].toBool());
    bench.model.dragEntered(QStringLiteral("cave")); // no drag: nothing moves
    EXPECT_EQ(bench.manager->tileOrder().first(), QStringLiteral("child"));
}

TEST(DorvVoiceSettingsViewModel, EditorContextsAndTheDeleteConfirmation)
{
    VoiceScreenBench bench;
    // A new voice starts from the selected preset. The offset of 100 is set to show that it is not
    // mixed in: the parameters must equal the preset's own.
    bench.model.selectTile(QStringLiteral("radio"));
    bench.manager->setPitchOffsetCents(100);
    bench.model.newVoice();
    ASSERT_TRUE(bench.model.isEditorOpen());
    EXPECT_TRUE(bench.model.editorIsNew());
    EXPECT_TRUE(bench.model.editorVoice()->name.isEmpty());
    EXPECT_EQ(bench.model.editorVoice()->parameters(), DorvVoicePresets::parameters(DorvVoicePreset::radio));
    // Kept to compare with the next opening. The number has to grow so that two openings can be
    // told apart.
    const int opening = bench.model.editorOpening();
    bench.model.closeEditor();
    EXPECT_FALSE(bench.model.isEditorOpen());

    DorvVoiceCustomVoice voice;
    voice.name = QStringLiteral("Squeaky");
    // Saved directly through the manager, yet the model's hint changes, as there is now a custom
    // voice to edit or delete.
    bench.manager->saveCustomVoice(voice);
    const QString id = dorvVoiceUuidText(voice.id);
    EXPECT_EQ(bench.model.hint(),
              QStringLiteral("Drag tiles to rearrange. Right-click a custom voice to edit or delete it."));
    bench.model.editVoice(id);
    EXPECT_FALSE(bench.model.editorIsNew());
    EXPECT_EQ(bench.model.editorVoice(), voice);
    EXPECT_GT(bench.model.editorOpening(), opening);

    // With no deletion asked for, the message falls back to a general wording in place of a name.
    EXPECT_EQ(bench.model.deleteMessage(), QStringLiteral("Are you sure you want to delete 'this voice'?"));
    bench.model.requestDelete(id);
    EXPECT_TRUE(bench.model.isConfirmingDelete());
    EXPECT_EQ(bench.model.deleteMessage(), QStringLiteral("Are you sure you want to delete 'Squeaky'?"));
    // Cancelling leaves the voice stored, so the request has to be made again before it can be
    // confirmed.
    bench.model.cancelDelete();
    EXPECT_EQ(bench.manager->customVoices().size(), 1u);
    bench.model.requestDelete(id);
    bench.model.confirmDelete();
    EXPECT_FALSE(bench.model.isConfirmingDelete());
    EXPECT_TRUE(bench.manager->customVoices().empty());
    // Deleting the voice leaves the selection at normal; it does not return to the radio preset
    // chosen at the start.
    EXPECT_TRUE(bench.manager->selection().isNormal());
}

TEST(DorvVoiceEditorViewModel, ControlsEditTheWorkingCopyAndPreviewIt)
{
    VoiceScreenBench bench;
    // The manager has to be running for edits to be previewed, so the start is carried through
    // before the editor is made.
    bench.manager->start();
    bench.run();
    ASSERT_TRUE(bench.manager->isActive());

    // The last argument marks the voice as new, which decides the titles. The empty name keeps
    // saving off.
    DorvVoiceEditorViewModel editor(bench.manager.get(), DorvVoiceCustomVoice::make(QString(), DorvVoiceParameters{}),
                                    true);
    EXPECT_EQ(editor.title(), QStringLiteral("New Voice"));
    EXPECT_EQ(editor.saveTitle(), QStringLiteral("Save Voice"));
    EXPECT_FALSE(editor.saveEnabled());
    // The editor writes zero with a plus sign, unlike the label on the settings screen.
    EXPECT_EQ(editor.pitchText(), QStringLiteral("+0 \u00a2"));
    EXPECT_EQ(editor.footnote(), QStringLiteral("Changes play live while Dorv Voice is running."));
    EXPECT_EQ(editor.distortionNames().size(), 13);
    EXPECT_EQ(editor.reverbNames().at(6), QStringLiteral("Medium Chamber"));

    // A name of blanks and a line break counts as empty, so saving stays off although the preview
    // is already running.
    editor.setName(QStringLiteral(" \n "));
    EXPECT_FALSE(editor.saveEnabled());
    EXPECT_EQ(bench.manager->statusMessage(), QStringLiteral("Previewing\u2026"));

    // The echo counts as off while its mix is 0, so switching it on has to supply a mix that can
    // be heard, here 30.
    editor.setEchoOn(true);
    EXPECT_EQ(editor.delayMix(), 30);
    EXPECT_EQ(editor.secondsText(editor.delayTime()), QStringLiteral("0.15 s"));
    EXPECT_EQ(editor.delayFeedback(), 35);
    // A mix of 0 would mean that the echo is off, so the amount control cannot reach it.
    editor.setDelayMix(0);
    EXPECT_EQ(editor.delayMix(), 1); // the amount row stops at 1
    // The switch does take the mix to 0. The delay time stays, ready for the echo to be turned on
    // again.
    editor.setEchoOn(false);
    EXPECT_EQ(editor.delayMix(), 0);
    EXPECT_EQ(editor.delayTime(), 0.15);

    // A filter that is on gets a starting frequency, 300 Hz for the high pass and 3000 Hz for the
    // low pass. Switched off, its value is empty rather than zero.
    editor.setHighPassOn(true);
    EXPECT_EQ(editor.hertzText(editor.highPassHz()), QStringLiteral("300 Hz"));
    editor.setLowPassOn(true);
    EXPECT_EQ(editor.lowPassHz(), 3000);
    editor.setHighPassOn(false);
    EXPECT_FALSE(editor.voice().highPassHz);

    editor.setDistortionIndex(5); // "Waves"
    // The position in the list is not what is stored: entry 5 is saved as the raw value 21.
    EXPECT_EQ(editor.voice().distortionPresetRaw, 21);
    EXPECT_EQ(editor.percentText(editor.distortionMix()), QStringLiteral("30%"));
    // The first entry removes the preset but leaves the mix at 30, so choosing a preset again
    // finds the old amount.
    editor.setDistortionIndex(0);
    EXPECT_FALSE(editor.voice().distortionPresetRaw);
    EXPECT_EQ(editor.distortionMix(), 30);
    // The editor's pitch goes well beyond the 600 cents allowed to the offset on the settings
    // screen.
    editor.setPitchCents(-2400);
    EXPECT_EQ(editor.pitchText(), QStringLiteral("-2400 \u00a2"));

    editor.setName(QStringLiteral("  Squeaky Villain  "));
    bool dismissed = false;
    // The connection has no receiver object, so the lambda runs inside the call to save and the
    // flag can be read right after it.
    QObject::connect(&editor, &DorvVoiceEditorViewModel::dismiss, [&] { dismissed = true; });
    editor.save();
    EXPECT_TRUE(dismissed);
    ASSERT_EQ(bench.manager->customVoices().size(), 1u);
    // The blanks around the name are trimmed on saving. The saved voice also becomes the selected
    // one, and its name replaces the preview in the status.
    EXPECT_EQ(bench.manager->customVoices()[0].name, QStringLiteral("Squeaky Villain"));
    EXPECT_EQ(bench.manager->selection(), DorvVoiceSelection::custom(editor.voice().id));
    EXPECT_EQ(bench.manager->statusMessage(), QStringLiteral("Active \u2014 Squeaky Villain"));
}

TEST(DorvVoiceEditorViewModel, CancelStoresNothingAndPutsTheSelectedVoiceBack)
{
    VoiceScreenBench bench;
    // The manager has not been started, so this editor covers the silent case; marked as not new,
    // it uses the editing titles.
    DorvVoiceEditorViewModel idle(bench.manager.get(), DorvVoiceCustomVoice{}, false);
    EXPECT_EQ(idle.title(), QStringLiteral("Edit Voice"));
    EXPECT_EQ(idle.saveTitle(), QStringLiteral("Save Changes"));
    EXPECT_EQ(idle.footnote(), QStringLiteral("Turn on Dorv Voice to hear changes live while you tweak."));
    // An edit must not start a preview while the voice is off, so the status stays at "Ready".
    idle.setPitchCents(300);
    EXPECT_EQ(bench.manager->statusMessage(), QStringLiteral("Ready"));

    bench.manager->start();
    bench.run();
    DorvVoiceEditorViewModel editor(bench.manager.get(), DorvVoiceCustomVoice{}, true);
    editor.setPitchCents(500);
    EXPECT_EQ(bench.manager->statusMessage(), QStringLiteral("Previewing\u2026"));
    // Cancelling ends the preview by going back to the selected voice, and the working copy is
    // dropped without being stored.
    editor.cancel();
    EXPECT_EQ(bench.manager->statusMessage(), QStringLiteral("Active \u2014 Untouched"));
    EXPECT_TRUE(bench.manager->customVoices().empty());
}

// While the server is away a voice turned on waits for it: the switch shows it on, and turning
// it off cancels the wait.
TEST(DorvVoiceSettingsViewModel, TheSwitchStaysOnForAVoiceWaitingForTheServer)
{
    VoiceScreenBench bench;
    // The server goes before the voice is ever turned on, so there is no running effect to stop.
    bench.audio.setServerAvailable(false);
    bench.run();
    EXPECT_FALSE(bench.model.switchOn());
    EXPECT_EQ(bench.model.statusMessage(), QStringLiteral("Sound server unavailable"));
    bench.model.setEnabled(true);
    bench.run();
    // The switch shows what the user asked for and not what is running: it is on while the voice
    // is inactive. Waiting is not an error, so the error line stays empty.
    EXPECT_TRUE(bench.model.switchOn());
    EXPECT_FALSE(bench.model.isActive());
    EXPECT_EQ(bench.model.statusMessage(), QStringLiteral("Starts when the sound server is back"));
    EXPECT_EQ(bench.model.errorLine(), QString());
    // Turned off before the server returns. If the wait survived this, the voice would start by
    // itself a few lines below.
    bench.model.setEnabled(false);
    bench.run();
    EXPECT_FALSE(bench.model.switchOn());
    bench.audio.setServerAvailable(true);
    bench.run();
    EXPECT_FALSE(bench.model.isActive());
    EXPECT_EQ(bench.model.statusMessage(), QStringLiteral("Ready"));
}

// The effect runs, but the server's only outputs are Dorv's own (its capture output and the
// virtual microphone): the status says nothing can be heard, and says it no longer once an
// output comes.
TEST(DorvVoiceSettingsViewModel, ActiveWithNoOutputButDorvsOwnSaysNothingCanBeHeard)
{
    VoiceScreenBench bench;
    // Watches the simulated server's outputs; the model combines its answer with the manager's
    // state.
    SoundServerStatus status(bench.audio, bench.loop);
    bench.model.setSoundServerObject(&status);
    bench.model.setEnabled(true);
    bench.run();
    ASSERT_TRUE(bench.model.isActive());
    EXPECT_TRUE(status.hasOutput());
    EXPECT_TRUE(bench.model.isHeard());
    EXPECT_EQ(bench.model.statusMessage(), QStringLiteral("Active \u2014 Untouched"));

    // Connected after the start, so the count covers changes of the outputs and not the
    // activation.
    int changes = 0;
    QObject::connect(&bench.model, &DorvVoiceSettingsViewModel::changed, [&changes] { ++changes; });
    const QString nothing = QStringLiteral("Nothing can be heard \u2014 this computer has no sound output");
    // The names in the rows matter: the status must leave out Dorv's own two devices and count any
    // other output, such as the headphones.
    const struct {
        const char *outputs;
        std::vector<AudioDevice> devices;
        bool heard;
    } cases[] = {
        {"Dorv's capture output alone",
         {{7, QStringLiteral("com.jqv.dorv.voice.aggregate"), QStringLiteral("dorv Voice capture")}},
         false},
        {"and the virtual microphone",
         {{7, QStringLiteral("com.jqv.dorv.voice.aggregate"), QStringLiteral("dorv Voice capture")},
          {8, QStringLiteral("dorv_virtual_microphone"), QStringLiteral("Dorv Virtual Microphone")}},
         false},
        {"none at all", {}, false},
        {"headphones plugged in",
         {{7, QStringLiteral("com.jqv.dorv.voice.aggregate"), QStringLiteral("dorv Voice capture")},
          {9, QStringLiteral("headphones"), QStringLiteral("Headphones")}},
         true},
    };
    // The rows run in order on one voice that stays active. The last therefore shows the recovery
    // from silence and not a fresh start.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.outputs);
        bench.audio.setDevices(AudioDirection::output, c.devices);
        bench.run();
        EXPECT_EQ(status.hasOutput(), c.heard);
        EXPECT_EQ(bench.model.isHeard(), c.heard);
        EXPECT_TRUE(bench.model.isActive());
        EXPECT_EQ(bench.model.statusMessage(), c.heard ? QStringLiteral("Active \u2014 Untouched") : nothing);
    }
    // Two changes are certain: the sound is lost with the first row and returns with the last. The
    // rows between them keep the same answer.
    EXPECT_GE(changes, 2);

    // Off, it says what the manager says.
    bench.audio.setDevices(AudioDirection::output, {});
    bench.model.setEnabled(false);
    bench.run();
    // There is still no output, but with the voice off the warning gives way to the manager's
    // plain "Stopped".
    EXPECT_FALSE(bench.model.isHeard());
    EXPECT_EQ(bench.model.statusMessage(), QStringLiteral("Stopped"));
}

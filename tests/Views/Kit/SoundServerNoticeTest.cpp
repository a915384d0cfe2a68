/*
 * Takes three settings view models through the loss and return of the sound server. They share one
 * status object, fed by the rig's audio and main loop, so a change set on the audio shows in the
 * messages only after runPending. Each turn ends with the server back, which is the state the next
 * turn starts from.
 */
#include "Audio/SoundServerStatus.h"
#include "Views/DorvOutput/DorvOutputSettingsViewModel.h"
#include "Views/DorvVoice/DorvVoiceSettingsViewModel.h"
#include "Views/Noise/DorvNoiseSettingsViewModel.h"
#include "Views/Noise/NoiseScreenRig.h"

#include <gtest/gtest.h>

#include <functional>

// The noise, voice and output screens say "Sound server unavailable" exactly while the server
// is away, and tell their bindings when that changes.
TEST(SoundServerNotice, TheAudioScreensSayTheServerIsAwayWhileItIs)
{
    NoiseScreenRig rig;
    // Declared before the view models that are given its address, so it is destroyed after them.
    SoundServerStatus status(rig.audio, rig.mainLoop);
    NoiseScreenServices services = rig.services();
    services.soundServer = &status;
    DorvNoiseSettingsViewModel noise(services);
    DorvVoiceSettingsViewModel voice;
    voice.setSoundServerObject(&status);
    DorvOutputSettingsViewModel output;
    output.setSoundServerObject(&status);
    DorvNoiseSettingsViewModel noServer(rig.services());

    const struct {
        const char *screen;
        std::function<void(int &)> count;
        std::function<QString()> message;
    } screens[] = {
        {"noise",
         [&](int &n) { QObject::connect(&noise, &DorvNoiseSettingsViewModel::soundServerChanged, [&n] { ++n; }); },
         [&] { return noise.soundServerMessage(); }},
        {"voice", [&](int &n) { QObject::connect(&voice, &DorvVoiceSettingsViewModel::changed, [&n] { ++n; }); },
         [&] { return voice.soundServerMessage(); }},
        {"output", [&](int &n) { QObject::connect(&output, &DorvOutputSettingsViewModel::changed, [&n] { ++n; }); },
         [&] { return output.soundServerMessage(); }},
    };
    // The connected lambdas keep references to these counters and stay connected after their own
    // turn, so the counters live outside the loop.
    int changes[3] = {0, 0, 0};
    int at = 0;
    const QString away = QStringLiteral("Sound server unavailable");
    for (const auto &screen : screens) {
        SCOPED_TRACE(screen.screen);
        int &spy = changes[at++];
        screen.count(spy);
        EXPECT_EQ(screen.message(), QString());
        rig.audio.setServerAvailable(false);
        // Heard on the server's thread, shown from the main thread.
        EXPECT_EQ(screen.message(), QString());
        rig.mainLoop.runPending();
        EXPECT_FALSE(status.available());
        EXPECT_EQ(screen.message(), away);
        rig.audio.setServerAvailable(true);
        rig.mainLoop.runPending();
        EXPECT_EQ(screen.message(), QString());
        // One signal for the loss and one for the return. Each screen is connected only at the
        // start of its turn, so the cycles of earlier screens are not counted.
        EXPECT_EQ(spy, 2);
    }
    // A screen given no status says nothing.
    rig.audio.setServerAvailable(false);
    rig.mainLoop.runPending();
    EXPECT_EQ(noServer.soundServerMessage(), QString());
}

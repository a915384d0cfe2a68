// Holds the voice effect on the sound server of PULSE_SERVER until it is killed: the
// sound-server tests end it with SIGKILL and check that the next run cleans up after it.
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Platform/Audio/PulseAudioSystem.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PulseAudioSystem audio;
    DorvVoiceEngine engine(audio);
    if (const auto error = engine.start(DorvVoicePresets::parameters(DorvVoicePreset::helium))) {
        std::fprintf(stderr, "%s\n", qPrintable(error->description()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

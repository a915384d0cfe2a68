// Started by Dorv at its first change on the sound server: when Dorv ends without putting back
// what it changed there (killed, crashed), this puts it back at once.
#include "Platform/Audio/EndedRunWatch.h"
#include "Platform/Audio/PulseAudioSystem.h"

int main()
{
    if (!EndedRunWatch::waitForEnd())
        return 2;
    // Made now: it reads the records the run left.
    PulseAudioSystem audio;
    if (audio.isConnected())
        EndedRunWatch::undo(audio);
    return 0;
}

// Started by Dorv at its first change on the sound server: when Dorv ends without putting back
// what it changed there (killed, crashed), this puts it back at once.
#include "Platform/Audio/EndedRunWatch.h"
#include "Platform/Audio/PulseAudioSystem.h"

int main()
{
    if (!EndedRunWatch::detach())
        return 2;
    // Connected while the run goes on: a busy server takes its time to let a client in.
    PulseAudioSystem audio;
    audio.connectAhead();
    EndedRunWatch::waitForEnd();
    if (!audio.isConnected())
        return 0;
    audio.reloadRecords();
    EndedRunWatch::undo(audio);
    return 0;
}

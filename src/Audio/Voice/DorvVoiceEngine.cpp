#include "Audio/Voice/DorvVoiceEngine.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Runtime/Console.h"

bool DorvVoiceEngine::preflightCapturePermission(AudioStreamRouting &routing)
{
    int status = 5; // no such entity: there is no default output to probe
    if (const std::optional<QString> sink = routing.defaultSinkName()) {
        AudioMonitorCapture probe;
        probe.sinkName = *sink;
        if (routing.startMonitorCapture(
                probe, [](const CapturedAudio &) {}, &status))
            return true;
    }
    consoleLog(QStringLiteral("[DorvVoice] Capture permission preflight refused (%1)").arg(status));
    return false;
}

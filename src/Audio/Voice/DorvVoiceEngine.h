#pragma once

class AudioStreamRouting;

// The voice-effect engine over the system's audio. Here so far: the capture probe.
class DorvVoiceEngine {
public:
    // Records the default output's monitor for a moment; false (and a log line) when the
    // sound server refuses. Any thread.
    static bool preflightCapturePermission(AudioStreamRouting &routing);
};

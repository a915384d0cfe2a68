/*
 * Tracks whether the engine is started, since the audio itself passes through; exchange makes a
 * repeated start or stop return without logging again.
 */
#include "Audio/Noise/AppleVoiceProcessingEngine.h"

#include "Platform/Runtime/Console.h"

AppleVoiceProcessingEngine::~AppleVoiceProcessingEngine()
{
    stop();
}

void AppleVoiceProcessingEngine::start(double)
{
    if (m_isProcessing.exchange(true))
        return;
    consoleLog(QStringLiteral("[DorvNoise] Apple Voice Processing engine started (will be enabled on AVAudioEngine)"));
}

void AppleVoiceProcessingEngine::stop()
{
    if (!m_isProcessing.exchange(false))
        return;
    consoleLog(QStringLiteral("[DorvNoise] Apple Voice Processing engine stopped"));
}

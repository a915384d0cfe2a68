/*
 * Relays server and output changes from the audio system to the main loop, where they become
 * properties and change signals. The registered handlers post to the loop; an outputs change then
 * runs a device read on the read queue, or in place without one, and the result is posted back.
 * The two flags are compared before they are set, so a repeated state emits nothing.
 */
#include "Audio/SoundServerStatus.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"

#include <QPointer>

SoundServerStatus::SoundServerStatus(AudioSystem &audio, MainLoop &mainLoop, SerialQueue *reads, QObject *parent)
    : QObject(parent), m_audio(audio), m_mainLoop(mainLoop), m_reads(reads)
{
    // The pointer is tested inside the posted work, as this object may be destroyed between the
    // post and its turn.
    QPointer<SoundServerStatus> self(this);
    MainLoop *loop = &mainLoop;
    m_handler = m_audio.addServerStateHandler([self, loop](bool available) {
        loop->post([self, available] {
            if (self)
                self->setAvailable(available);
        });
    });
    m_outputsHandler = m_audio.addOutputsChangedHandler([self, loop] {
        loop->post([self] {
            if (self)
                self->readOutputs();
        });
    });
    // Read after the handlers are registered, so a change in between still posts an update.
    m_available = m_audio.serverAvailable();
    readOutputs();
}

SoundServerStatus::~SoundServerStatus()
{
    m_audio.removeServerStateHandler(m_handler);
    m_audio.removeOutputsChangedHandler(m_outputsHandler);
}

SoundServerStatus &SoundServerStatus::shared()
{
    static SoundServerStatus *instance = [] {
        PlatformServices &platform = PlatformServices::defaults();
        static ThreadSerialQueue reads(QStringLiteral("com.jqv.dorv.soundServerStatus"));
        return new SoundServerStatus(*platform.audio, *platform.mainLoop, &reads);
    }();
    return *instance;
}

QString SoundServerStatus::message() const
{
    return m_available ? QString() : QStringLiteral("Sound server unavailable");
}

void SoundServerStatus::setAvailable(bool available)
{
    // Comes before the unchanged check, so a repeated "available" still refreshes the outputs.
    if (available)
        readOutputs();
    if (m_available == available)
        return;
    m_available = available;
    emit availableChanged(available);
}

void SoundServerStatus::readOutputs()
{
    // The read may outlast this object: it takes the audio system and the loop by pointer and
    // touches `self` in the posted step alone.
    QPointer<SoundServerStatus> self(this);
    const auto read = [self, audio = &m_audio, loop = &m_mainLoop] {
        bool heard = false;
        const std::vector<AudioDevice> outputs = audio->devices(AudioDirection::output);
        for (const AudioDevice &output : outputs)
            heard = heard || !isDorvOutputSink(output.name, output.description);
        // An unreadable list (a server that went meanwhile) tells nothing.
        if (outputs.empty() && !audio->serverAvailable())
            return;
        loop->post([self, heard] {
            if (!self || self->m_hasOutput == heard)
                return;
            self->m_hasOutput = heard;
            emit self->hasOutputChanged(heard);
        });
    };
    if (m_reads)
        m_reads->async(read);
    else
        read();
}

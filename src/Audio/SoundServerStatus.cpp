#include "Audio/SoundServerStatus.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/MainLoop.h"

#include <QPointer>

SoundServerStatus::SoundServerStatus(AudioStreamRouting &audio, MainLoop &mainLoop, QObject *parent)
    : QObject(parent), m_audio(audio)
{
    QPointer<SoundServerStatus> self(this);
    MainLoop *loop = &mainLoop;
    m_handler = m_audio.addServerStateHandler([self, loop](bool available) {
        loop->post([self, available] {
            if (self)
                self->setAvailable(available);
        });
    });
    m_available = m_audio.serverAvailable();
}

SoundServerStatus::~SoundServerStatus()
{
    m_audio.removeServerStateHandler(m_handler);
}

SoundServerStatus &SoundServerStatus::shared()
{
    static SoundServerStatus *instance = [] {
        PlatformServices &platform = PlatformServices::defaults();
        return new SoundServerStatus(*platform.audio, *platform.mainLoop);
    }();
    return *instance;
}

QString SoundServerStatus::message() const
{
    return m_available ? QString() : QStringLiteral("Sound server unavailable");
}

void SoundServerStatus::setAvailable(bool available)
{
    if (m_available == available)
        return;
    m_available = available;
    emit availableChanged(available);
}

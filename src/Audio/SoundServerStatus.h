#pragma once

#include <QObject>
#include <QString>

class AudioStreamRouting;
class MainLoop;

// Whether the sound server answers, on the main thread, for the screens whose features need it
// (noise suppression, voice effects, output routing): while it is away they say so.
class SoundServerStatus final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(QString message READ message NOTIFY availableChanged)

public:
    SoundServerStatus(AudioStreamRouting &audio, MainLoop &mainLoop, QObject *parent = nullptr);
    ~SoundServerStatus() override;
    static SoundServerStatus &shared();

    bool available() const { return m_available; }
    // "Sound server unavailable" while it is away, else empty.
    QString message() const;

signals:
    void availableChanged(bool available);

private:
    void setAvailable(bool available);

    AudioStreamRouting &m_audio;
    int m_handler = 0;
    bool m_available = true;
};

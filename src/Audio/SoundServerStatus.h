#pragma once

#include <QObject>
#include <QString>

class AudioSystem;
class MainLoop;
class SerialQueue;

// Whether the sound server answers, on the main thread, for the screens whose features need it
// (noise suppression, voice effects, output routing): while it is away they say so. Also whether
// it has an output one can hear: any but the program's own null outputs.
class SoundServerStatus final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(QString message READ message NOTIFY availableChanged)
    Q_PROPERTY(bool hasOutput READ hasOutput NOTIFY hasOutputChanged)

public:
    // The outputs are read on `reads` (server calls block); without it, on the thread that
    // learns of a change.
    SoundServerStatus(AudioSystem &audio, MainLoop &mainLoop, SerialQueue *reads = nullptr, QObject *parent = nullptr);
    ~SoundServerStatus() override;
    static SoundServerStatus &shared();

    bool available() const { return m_available; }
    // "Sound server unavailable" while it is away, else empty.
    QString message() const;
    // True until the outputs were read; what it was when the server went, while it is away.
    bool hasOutput() const { return m_hasOutput; }

signals:
    void availableChanged(bool available);
    void hasOutputChanged(bool hasOutput);

private:
    void setAvailable(bool available);
    void readOutputs();

    AudioSystem &m_audio;
    MainLoop &m_mainLoop;
    SerialQueue *m_reads;
    int m_handler = 0;
    int m_outputsHandler = 0;
    bool m_available = true;
    bool m_hasOutput = true;
};

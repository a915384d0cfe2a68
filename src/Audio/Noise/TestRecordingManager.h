#pragma once

#include "Core/Models/TestRecording.h"
#include "Platform/Audio/AudioPCMBuffer.h"

#include <QList>
#include <QObject>
#include <optional>
#include <vector>

class AppPaths;
class Clock;

// Saved test recordings: "dorv"/"TestRecordings" in the application-support folder holds one
// "<UUID>.wav" of 32-bit float per recording and the index "metadata.json", newest first. Used
// on the main thread; file work is synchronous. Errors are TestRecordingError.
class TestRecordingManager : public QObject {
    Q_OBJECT
public:
    TestRecordingManager(AppPaths &paths, Clock &clock, QObject *parent = nullptr);
    static TestRecordingManager &shared();

    const QList<TestRecording> &recordings() const { return m_recordings; }

    std::optional<QString> appSupportDirectory() const;
    std::optional<QString> recordingsDirectory() const;
    void ensureRecordingsDirectory();
    std::optional<QString> audioFileURL(const QUuid &id) const;

    void loadRecordings();
    TestRecording saveRecording(const std::vector<AudioPCMBufferPtr> &buffers, const AudioFormat &format,
                                const QString &engineName);
    void deleteRecording(const TestRecording &recording);
    std::pair<std::vector<AudioPCMBufferPtr>, AudioFormat> loadAudio(const TestRecording &recording);
    void saveMetadata();

signals:
    void recordingsChanged();

private:
    QList<TestRecording> rebuildFromAudioFiles(const QString &directory) const;

    AppPaths &m_paths;
    Clock &m_clock;
    QList<TestRecording> m_recordings;
};

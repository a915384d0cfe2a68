#pragma once

#include "Core/Models/DorvNoiseSettings.h"
#include "Core/Models/TestRecording.h"
#include "Views/Noise/NoiseScreenServices.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

// The Testing tab: the live test recording and its playback, the saved recordings with their
// rows' states, and the two processing options. Its own state (the two error texts, the chosen
// and the processing recording) lives as long as the tab. Main thread only.
class TestingSection : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TestingSectionModel)
    QML_UNCREATABLE("made by the noise settings screen")

    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    Q_PROPERTY(bool showsDuration READ showsDuration NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(double durationProgress READ durationProgress NOTIFY changed)
    Q_PROPERTY(bool hasLiveRecording READ hasLiveRecording NOTIFY changed)
    Q_PROPERTY(QString recordedText READ recordedText NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
    Q_PROPERTY(QString recordingsCountText READ recordingsCountText NOTIFY changed)
    Q_PROPERTY(QStringList chunkSizeLabels READ chunkSizeLabels CONSTANT)
    Q_PROPERTY(int chunkSizeIndex READ chunkSizeIndex WRITE setChunkSizeIndex NOTIFY changed)
    Q_PROPERTY(bool useDoublePassFilter READ useDoublePassFilter WRITE setUseDoublePassFilter NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    using TestChunkSize = DorvNoiseSettings::TestChunkSize;

    // What one saved recording's row shows.
    struct SavedRecordingRow {
        TestRecording recording;
        bool isSelected = false;
        bool isPlaying = false;
        bool isProcessing = false;
        // "stop.fill" while its recording plays unprocessed, else "play.fill".
        QString originalIcon;
        bool originalEnabled = true;
        // "Cancel" stands in the engine button's place while it processes.
        bool showsCancel = false;
        bool processedEnabled = true;
        bool deleteEnabled = true;
    };

    explicit TestingSection(NoiseScreenServices services, QObject *parent = nullptr);

    static QString chunkSizeLabel(TestChunkSize size);
    static QString engineIcon(DorvNoiseSettings::EngineType engine);

    bool isActive() const;
    bool isRecording() const;
    bool isPlaying() const;
    double recordedDuration() const;
    bool showsDuration() const { return isRecording() || recordedDuration() > 0; }
    QString durationText() const;
    double durationProgress() const;
    // The router's raw list holds audio (read as a locked copy).
    bool hasLiveRecording() const;
    QString recordedText() const;
    QString saveError() const { return m_saveError.value_or(QString()); }
    QString loadError() const { return m_loadError.value_or(QString()); }
    QString recordingsCountText() const;
    QStringList chunkSizeLabels() const;
    int chunkSizeIndex() const;
    void setChunkSizeIndex(int index);
    bool useDoublePassFilter() const;
    void setUseDoublePassFilter(bool value);
    std::optional<QUuid> selectedRecordingID() const { return m_selectedRecordingID; }
    std::optional<QUuid> processingRecordingID() const { return m_processingRecordingID; }

    QList<SavedRecordingRow> savedRows() const;
    QVariantList rows() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void save();
    Q_INVOKABLE void clear();
    // A row's actions, by the recording's id.
    Q_INVOKABLE void playOriginal(const QString &id);
    Q_INVOKABLE void playProcessed(const QString &id);
    Q_INVOKABLE void cancelProcessing(const QString &id);
    Q_INVOKABLE void deleteRecording(const QString &id);

signals:
    void changed();

private:
    std::optional<TestRecording> recording(const QString &id) const;

    NoiseScreenServices m_services;
    std::optional<QString> m_saveError;
    std::optional<QString> m_loadError;
    std::optional<QUuid> m_selectedRecordingID;
    std::optional<QUuid> m_processingRecordingID;
    // Set when the user cancels the processing it belongs to.
    std::shared_ptr<bool> m_processingCancelled;
};

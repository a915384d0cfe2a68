#pragma once

#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Core/Models/DorvVoice.h"

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AudioSystem;
class DorvVoiceEngine;
class MainLoop;
class Preferences;
class ProcessRunner;
class SerialQueue;
class Timer;
struct DorvVoiceEngineError;

// The services the voice-effects manager runs on.
struct DorvVoiceServices {
    Preferences *preferences = nullptr;
    MainLoop *mainLoop = nullptr;
    AudioSystem *audio = nullptr;
    // The serial queue "com.jqv.dorv.voice.engineStart": starts and the stops of unwanted starts.
    SerialQueue *engineStartQueue = nullptr;
    // Another worker, for the abort of a start that hangs on the start queue.
    SerialQueue *abortQueue = nullptr;
    // Optional: the sweep that moves newly appearing streams, and the probe's player.
    SerialQueue *streamWatch = nullptr;
    ProcessRunner *processes = nullptr;
    SerialQueue *probeQueue = nullptr;
    // Defaults: granted (Linux asks no consent), and the engine's own preflight.
    std::function<MacPermissionsManager::AudioCaptureStatus()> audioCapturePreflight;
    std::function<bool()> preflightCapturePermission;
    // The program's: the sound server is first asked by connectSoundServer(), never on the main
    // thread while the manager is made (before the first frame). Else at once.
    bool askServerLater = false;
};

// The voice-effects feature: the chosen voice, the custom voices, the tile order and the pitch
// offset (stored and restored), and the guarded start of the effect engine with its watchdogs
// and capture check. Main thread only; the engine's start runs on the start queue.
class DorvVoiceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(
        bool needsAudioCapturePermission READ needsAudioCapturePermission NOTIFY needsAudioCapturePermissionChanged)
    Q_PROPERTY(double pitchOffsetCents READ pitchOffsetCents WRITE setPitchOffsetCents NOTIFY pitchOffsetCentsChanged)
    Q_PROPERTY(QString currentVoiceName READ currentVoiceName NOTIFY selectionChanged)

public:
    static constexpr std::chrono::milliseconds preflightTimeout{120000};
    static constexpr std::chrono::milliseconds hungStartTimeout{8000};
    static constexpr std::chrono::milliseconds firstCaptureCheck{1500};
    static constexpr std::chrono::milliseconds secondCaptureCheck{3000};

    struct StoredSettings {
        std::optional<DorvVoicePreset> preset;
        std::optional<QUuid> customVoiceId;
        double pitchOffsetCents = 0;
    };

    explicit DorvVoiceManager(DorvVoiceServices services, QObject *parent = nullptr);
    ~DorvVoiceManager() override;
    static DorvVoiceManager &shared();

    bool isActive() const { return m_isActive; }
    QString statusMessage() const { return m_statusMessage; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool needsAudioCapturePermission() const { return m_needsAudioCapturePermission; }
    DorvVoiceSelection selection() const { return m_selection; }
    void setSelection(const DorvVoiceSelection &selection);
    const std::vector<DorvVoiceCustomVoice> &customVoices() const { return m_customVoices; }
    QStringList tileOrder() const { return m_tileOrder; }
    double pitchOffsetCents() const { return m_pitchOffsetCents; }
    void setPitchOffsetCents(double cents);
    DorvVoiceEngine &engine() { return *m_engine; }
    // The level meter's value: the peak of the latest captured block.
    Q_INVOKABLE double outputPeak() const;

    QString currentVoiceName() const;
    DorvVoiceParameters currentParameters() const;
    std::vector<DorvVoiceTileItem> orderedTiles() const;
    void moveTile(const QString &from, const QString &to);
    void saveCustomVoice(const DorvVoiceCustomVoice &voice);
    void deleteCustomVoice(const QUuid &id);
    void previewParameters(const DorvVoiceParameters &parameters);
    Q_INVOKABLE void applyLive();
    void persistSettings();
    void startIfNeeded();
    // With askServerLater: asks the sound server's state and removes the capture output a run
    // that died left, on the start queue. The program calls it once its first frame is shown;
    // each start removes that output first anyway, so nothing waits for this.
    void connectSoundServer();
    // While the sound server is away a start waits for it: the effect starts on its return, and
    // once the server has an output to play on.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    bool serverAvailable() const { return m_serverAvailable; }
    // Asked for while the server is away, or back without an output yet: it starts once it is
    // back with one.
    bool isWaitingForServer() const { return m_resumeWhenServerReturns; }

    static QString settingsKey() { return QStringLiteral("DorvVoiceSettings"); }
    static QString customVoicesKey() { return QStringLiteral("DorvVoiceCustomVoices"); }
    static QString tileOrderKey() { return QStringLiteral("DorvVoiceTileOrder"); }
    static QString unreadableCustomVoicesKey() { return QStringLiteral("DorvVoiceCustomVoices.unreadable"); }

    // Start bookkeeping, for tests.
    bool isStartInFlight() const { return m_isStartInFlight; }
    qint64 startAttemptID() const { return m_startAttemptID; }

signals:
    void isActiveChanged(bool isActive);
    void statusMessageChanged();
    void errorMessageChanged();
    void needsAudioCapturePermissionChanged();
    void selectionChanged();
    void customVoicesChanged();
    void tileOrderChanged();
    void pitchOffsetCentsChanged();

protected:
    void setActive(bool active);
    void serverStateChanged(bool available);
    void outputsChanged();

private:
    void restore();
    // Starts what waited for the server.
    void resume();
    // Looks on the start queue whether the server has an output for the voice, and resumes then.
    void resumeIfOutputIsThere();
    void persistCustomVoices();
    void persistTileOrder();
    void resetSelectionToNormal();
    void setStatusMessage(const QString &text);
    void setErrorMessage(const std::optional<QString> &text);
    void setNeedsAudioCapturePermission(bool needs);
    DorvVoiceParameters liveParameters() const;

    void performStart(qint64 attempt, const DorvVoiceParameters &parameters);
    void handlePreflightResult(qint64 attempt, bool allowed);
    void handleStartResult(qint64 attempt, const std::optional<DorvVoiceEngineError> &error);
    void handleStartTimeout(qint64 attempt);
    void scheduleCaptureVerification(qint64 attempt);
    void verifyCapture(qint64 attempt);
    void recheckCapture(qint64 attempt);
    void finishCaptureVerification();
    // Stops the engine on the start queue when it still belongs to `attempt`.
    void stopEngineOnQueue(qint64 attempt);

    DorvVoiceServices m_services;
    std::shared_ptr<DorvVoiceEngine> m_engine;
    bool m_isActive = false;
    int m_serverStateHandler = 0;
    int m_outputChangeHandler = 0;
    bool m_serverAvailable = true;
    // A voice that was on, or was asked for, while the server was away: it starts on its return,
    // and when the server has no output for it yet, as soon as it has one.
    bool m_resumeWhenServerReturns = false;
    // The start the server's return made (0: none).
    qint64 m_resumeAttempt = 0;
    QString m_statusMessage = QStringLiteral("Ready");
    std::optional<QString> m_errorMessage;
    bool m_needsAudioCapturePermission = false;
    DorvVoiceSelection m_selection;
    std::vector<DorvVoiceCustomVoice> m_customVoices;
    // Stored elements that could not be read, written back unchanged at every save.
    QJsonArray m_unreadableVoices;
    // Stored voices that were not an array at all, kept aside before the first write.
    std::optional<QVariant> m_unreadableVoiceData;
    QStringList m_tileOrder;
    double m_pitchOffsetCents = 0;
    bool m_isStartInFlight = false;
    qint64 m_startAttemptID = 0;
    qint64 m_lastPreflightAttempt = 0;
    std::unique_ptr<Timer> m_preflightWatchdog;
    std::unique_ptr<Timer> m_hungStartWatchdog;
    std::unique_ptr<Timer> m_captureCheck;
    int m_quitCleanup = 0;
};

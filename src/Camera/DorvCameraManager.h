#pragma once

#include "Camera/CameraEngineServices.h"
#include "Camera/SharedFrameIPC.h"
#include "Core/Models/DorvCameraSettings.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

class FaceProcessingPipeline;
class PixelBuffer;
class Timer;

// One camera as the camera screen lists it.
struct CameraDeviceInfo {
    QString id;
    QString name;
    bool operator==(const CameraDeviceInfo &) const = default;
};

// The virtual camera's controller: settings, cameras, permission and the live state, and the
// switch for the whole chain (the face-processing pipeline and, when enabled, the frame
// exchange). Main thread only, except `copyFrameToSharedSurface` on the processing queue.
// `currentPreviewImage`, `faceDetected` and `fps` are plain: they notify nobody.
class DorvCameraManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool isVirtualCameraRunning READ isVirtualCameraRunning NOTIFY isVirtualCameraRunningChanged)
    // "Running" only while frames go to an existing loopback device through a running extension;
    // else "Stopped", the missing device's text or the extension's error.
    Q_PROPERTY(QString virtualCameraState READ virtualCameraState NOTIFY isVirtualCameraRunningChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(int cameraAuthorizationStatus READ cameraAuthorizationStatus WRITE setCameraAuthorizationStatus NOTIFY
                   cameraAuthorizationStatusChanged)
    Q_PROPERTY(QVariantList availableCameras READ availableCamerasList NOTIFY availableCamerasChanged)
    Q_PROPERTY(QImage faceSwapSourceImage READ faceSwapSourceImage WRITE setFaceSwapSourceImageValue NOTIFY
                   faceSwapSourceImageChanged)

public:
    explicit DorvCameraManager(const CameraEngineServices &services, QObject *parent = nullptr);
    ~DorvCameraManager() override;

    static DorvCameraManager &shared();
    static const QString settingsKey;
    // The program's own virtual camera, never offered as a source.
    static const QString ownCameraName;

    const DorvCameraSettings &settings() const { return m_settings; }
    // Every assignment is stored at once.
    void setSettings(const DorvCameraSettings &settings);
    bool isActive() const { return m_isActive; }
    bool isVirtualCameraRunning() const { return m_isVirtualCameraRunning; }
    QString virtualCameraState() const;
    bool isVirtualCameraDelivering() const;
    static const QString noDeviceText;
    QImage currentPreviewImage() const { return m_currentPreviewImage; }
    bool faceDetected() const { return m_faceDetected; }
    double fps() const { return m_fps; }
    const QList<CameraDeviceInfo> &availableCameras() const { return m_availableCameras; }
    QVariantList availableCamerasList() const;
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    void setErrorMessage(std::optional<QString> message);
    int cameraAuthorizationStatus() const { return m_cameraAuthorizationStatus; }
    void setCameraAuthorizationStatus(int status);
    QImage faceSwapSourceImage() const { return m_faceSwapSourceImage; }
    void setFaceSwapSourceImageValue(const QImage &image);

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    void startVirtualCamera();
    void stopVirtualCamera();
    void setMode(DorvCameraMode mode);
    void setAvatarStyle(AvatarStyle style);
    void setFaceSwapSourceImage(const QImage &image);
    // Asks for access; `completion` gets the answer on the main thread.
    void requestCameraAccess(std::function<void(bool)> completion = {});
    Q_INVOKABLE void refreshCameras();
    Q_INVOKABLE void openCameraPrivacySettings();
    void saveSettings();
    void loadSettings();
    QString faceSwapSourceImagePath() const;
    void copyFrameToSharedSurface(const PixelBuffer &frame);

    // The running pipeline, for tests and the preview.
    std::shared_ptr<FaceProcessingPipeline> pipeline() const { return m_pipeline; }
    std::shared_ptr<SharedFrameIPC> sharedFrameWriter() const { return m_writerSlot->writer(); }

    static DorvCameraSettings decodeSettings(const QJsonObject &object);

signals:
    void settingsChanged();
    void isActiveChanged();
    void isVirtualCameraRunningChanged();
    void errorMessageChanged();
    void cameraAuthorizationStatusChanged();
    void availableCamerasChanged();
    void faceSwapSourceImageChanged();

private:
    void setIsActive(bool value);
    void setIsVirtualCameraRunning(bool value);
    void deviceChangeNoticed();
    void pollExtensionStatus();

    const CameraEngineServices &m_services;
    DorvCameraSettings m_settings;
    bool m_isActive = false;
    bool m_isVirtualCameraRunning = false;
    QImage m_currentPreviewImage;
    bool m_faceDetected = false;
    double m_fps = 0;
    QList<CameraDeviceInfo> m_availableCameras;
    std::optional<QString> m_errorMessage;
    int m_cameraAuthorizationStatus = 0;
    QImage m_faceSwapSourceImage;
    std::shared_ptr<FaceProcessingPipeline> m_pipeline;
    std::shared_ptr<SharedFrameWriterSlot> m_writerSlot = std::make_shared<SharedFrameWriterSlot>();
    std::shared_ptr<void> m_deviceChanges;
    std::unique_ptr<Timer> m_debounce;
    // Rereads the extension's report while the virtual camera runs.
    std::unique_ptr<Timer> m_statusPoll;
    QString m_lastState;
    std::shared_ptr<bool> m_alive;
};

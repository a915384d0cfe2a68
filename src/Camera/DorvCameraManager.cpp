/*
 * Keeps the virtual camera's settings, lists the cameras and, while active, owns a pipeline whose
 * frames are copied to a surface shared with the extension program. start() builds the pipeline,
 * hooks up its callbacks, opens the output and then starts the capture; stop() takes the pipeline
 * down first and the output after it. Previews, face detection, frame rate and errors are posted
 * to the main loop, where a shared token tells whether the manager still exists. Changed settings
 * go through setSettings(), which stores them at once.
 */
#include "Camera/DorvCameraManager.h"

#include "Platform/Camera/CameraExtensionSupervisor.h"

#include "Camera/CameraCaptureManager.h"
#include "Camera/FaceProcessingPipeline.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Camera/CameraDevices.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Runtime/PrivateFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QVariantMap>

const QString DorvCameraManager::settingsKey = QStringLiteral("DorvCameraSettings");
const QString DorvCameraManager::ownCameraName = QStringLiteral("Dorv Camera");
const QString DorvCameraManager::noDeviceText =
    QStringLiteral("No virtual camera device: install v4l2loopback-dkms and load the module");

DorvCameraManager::DorvCameraManager(const CameraEngineServices &services, QObject *parent)
    : QObject(parent), m_services(services), m_alive(std::make_shared<bool>(true))
{
    // The stored settings have to be loaded before the cameras are listed. refreshCameras() picks
    // a camera and saves when none is chosen, so in the other order it would write the defaults
    // over the user's record.
    loadSettings();
    m_cameraAuthorizationStatus = m_services.devices->authorizationStatus();
    refreshCameras();
    // Callbacks hold this token weakly. Once the destructor resets m_alive, lock() returns null
    // and a late call leaves the object alone.
    std::weak_ptr<bool> alive = m_alive;
    m_deviceChanges = m_services.devices->observeDeviceChanges([this, alive]() {
        if (alive.lock())
            deviceChangeNoticed();
    });
    if (m_services.extension)
        m_services.extension->onChange = [this, alive] {
            if (alive.lock())
                emit isVirtualCameraRunningChanged();
        };
}

// The token goes first, so that notices arriving during the teardown are ignored. The extension's
// handler is removed before stop(), which could otherwise call back into an object being
// destroyed, and the writer closes after the pipeline that feeds it.
DorvCameraManager::~DorvCameraManager()
{
    m_alive.reset();
    if (m_services.extension) {
        m_services.extension->onChange = nullptr;
        m_services.extension->stop();
    }
    m_deviceChanges.reset();
    m_debounce.reset();
    m_statusPoll.reset();
    if (m_pipeline)
        m_pipeline->stop();
    m_pipeline.reset();
    m_writerSlot->stopWriter();
}

DorvCameraManager &DorvCameraManager::shared()
{
    // This instance is never deleted, so its destructor does not run; the aboutToQuit connection
    // made in CameraEngineServices::defaults() stops the extension instead.
    static DorvCameraManager *instance = new DorvCameraManager(CameraEngineServices::defaults());
    return *instance;
}

void DorvCameraManager::deviceChangeNoticed()
{
    // Notices come in bursts as a camera's nodes appear: list once 500 ms after the last one.
    std::weak_ptr<bool> alive = m_alive;
    // Replacing the handle drops the earlier wait: notices at 0, 200 and 400 ms lead to one
    // listing at 900 ms.
    m_debounce = m_services.mainLoop->postAfter(std::chrono::milliseconds(500), [this, alive]() {
        if (alive.lock()) {
            refreshCameras();
            // The loopback device may have come or gone.
            emit isVirtualCameraRunningChanged();
        }
    });
}

// Saves even when nothing changed, so loadSettings() also writes the decoded record back, but
// emits only on a real difference. The new values are in place before the signal, so a listener
// reads them and not the old ones.
void DorvCameraManager::setSettings(const DorvCameraSettings &settings)
{
    const bool changed = !(settings == m_settings);
    m_settings = settings;
    saveSettings();
    if (changed)
        emit settingsChanged();
}

QVariantList DorvCameraManager::availableCamerasList() const
{
    QVariantList list;
    for (const auto &camera : m_availableCameras)
        list.append(QVariantMap{{QStringLiteral("id"), camera.id}, {QStringLiteral("name"), camera.name}});
    return list;
}

// Repeating the same message emits nothing, and nullopt clears it.
void DorvCameraManager::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void DorvCameraManager::setCameraAuthorizationStatus(int status)
{
    if (status == m_cameraAuthorizationStatus)
        return;
    m_cameraAuthorizationStatus = status;
    emit cameraAuthorizationStatusChanged();
}

// Emits on each call without comparing the images. It touches neither the stored file nor the
// pipeline; setFaceSwapSourceImage() does that.
void DorvCameraManager::setFaceSwapSourceImageValue(const QImage &image)
{
    m_faceSwapSourceImage = image;
    emit faceSwapSourceImageChanged();
}

void DorvCameraManager::setIsActive(bool value)
{
    if (value == m_isActive)
        return;
    m_isActive = value;
    emit isActiveChanged();
}

void DorvCameraManager::setIsVirtualCameraRunning(bool value)
{
    if (value == m_isVirtualCameraRunning)
        return;
    m_isVirtualCameraRunning = value;
    emit isVirtualCameraRunningChanged();
}

void DorvCameraManager::start()
{
    if (m_isActive)
        return;
    // Read again here, since access may have been granted or withdrawn after the constructor
    // asked.
    setCameraAuthorizationStatus(m_services.devices->authorizationStatus());
    if (m_cameraAuthorizationStatus != 3) {
        setErrorMessage(QStringLiteral("Camera access not authorized."));
        return;
    }
    setErrorMessage(std::nullopt);
    m_pipeline = std::make_shared<FaceProcessingPipeline>(m_settings.selectedMode, m_settings, m_services);

    // Each callback carries its value to the main thread, where the manager may be gone.
    std::weak_ptr<bool> alive = m_alive;
    // The loop is captured as its own pointer, so a pipeline callback can post without reading
    // m_services through a manager that may be gone.
    MainLoop *mainLoop = m_services.mainLoop;
    m_pipeline->onProcessedFrame = [this, alive, mainLoop](const QImage &image) {
        mainLoop->post([this, alive, image]() {
            if (alive.lock())
                m_currentPreviewImage = image;
        });
    };
    m_pipeline->onFaceDetected = [this, alive, mainLoop](bool detected) {
        mainLoop->post([this, alive, detected]() {
            if (alive.lock())
                m_faceDetected = detected;
        });
    };
    m_pipeline->onFPSUpdate = [this, alive, mainLoop](double fps) {
        mainLoop->post([this, alive, fps]() {
            if (alive.lock())
                m_fps = fps;
        });
    };
    m_pipeline->onError = [this, alive, mainLoop](const QString &message) {
        mainLoop->post([this, alive, message]() {
            if (alive.lock())
                setErrorMessage(message);
        });
    };
    // The picked face reaches every new face-swap pipeline, not only the one running when it
    // was picked.
    if (m_settings.selectedMode == DorvCameraMode::faceSwap && !m_faceSwapSourceImage.isNull())
        m_pipeline->setFaceSwapSourceImage(m_faceSwapSourceImage);
    // The output is set up before the capture starts, so the buffer handler is already in place
    // for the first frame.
    if (m_settings.virtualCameraEnabled)
        startVirtualCamera();
    m_pipeline->start();
    if (!m_pipeline->cameraCapture().isRunning()) {
        // The capture refused to start (its message is on its way): undo what this start began.
        m_pipeline->stop();
        // Dropping the pipeline does not lose the error message: the posted call carries its own
        // copy of the text and needs only the manager.
        m_pipeline.reset();
        stopVirtualCamera();
        return;
    }
    setIsActive(true);
}

void DorvCameraManager::startVirtualCamera()
{
    auto writer = std::make_shared<SharedFrameIPC>(*m_services.sharedSurfaces, *m_services.paths, *m_services.clock);
    writer->createSurface(m_settings.resolutionWidth, m_settings.resolutionHeight);
    // Only the output is given up here. start() goes on, so capture and preview still run.
    if (!writer->ioSurface()) {
        // Without a surface nothing could reach the extension: the output does not run.
        m_writerSlot->stopWriter();
        setIsVirtualCameraRunning(false);
        return;
    }
    // The surface exists and its writer is in place before the extension is started, so the
    // program does not come up ahead of its source.
    m_writerSlot->setWriter(writer);
    if (m_services.extension)
        m_services.extension->start();
    // A second call keeps the existing timer instead of adding another; stopVirtualCamera() ends
    // it.
    if (m_services.extensionStatus && !m_statusPoll) {
        std::weak_ptr<bool> alive = m_alive;
        m_statusPoll = m_services.mainLoop->repeating(std::chrono::milliseconds(1000), [this, alive] {
            if (alive.lock())
                pollExtensionStatus();
        });
    }
    if (m_pipeline) {
        // Unlike the other callbacks, this one is not posted to the main loop: the copy happens on
        // the thread that delivers the frame. It therefore holds the slot and not the manager. A
        // frame that arrives after the slot is gone is dropped, and a successful lock() keeps the
        // slot alive until the copy ends.
        std::weak_ptr<SharedFrameWriterSlot> slot = m_writerSlot;
        m_pipeline->onPixelBufferReady = [slot](std::shared_ptr<PixelBuffer> frame) {
            if (const auto writers = slot.lock(); writers && frame)
                ::copyFrameToSharedSurface(*writers, *frame);
        };
    }
    // The flag says only that the output was set up. Whether frames get through is judged by
    // virtualCameraState().
    setIsVirtualCameraRunning(true);
}

// The leading :: selects the free function; without it the name would resolve to this member,
// which takes one argument.
void DorvCameraManager::copyFrameToSharedSurface(const PixelBuffer &frame) { ::copyFrameToSharedSurface(*m_writerSlot, frame); }

// The pipeline stops before the output it feeds. Face, rate and preview are reset by hand because
// otherwise only the pipeline's callbacks change them.
void DorvCameraManager::stop()
{
    if (m_pipeline)
        m_pipeline->stop();
    m_pipeline.reset();
    stopVirtualCamera();
    setIsActive(false);
    m_faceDetected = false;
    m_fps = 0;
    m_currentPreviewImage = QImage();
}

// Undoes startVirtualCamera() but leaves the pipeline alone. It also serves a failed start whose
// output never came up; the flag is then already false and no signal follows.
void DorvCameraManager::stopVirtualCamera()
{
    m_writerSlot->stopWriter();
    if (m_services.extension)
        m_services.extension->stop();
    m_statusPoll.reset();
    setIsVirtualCameraRunning(false);
}

// The running flag stays the same when the extension's state moves, so the signal is emitted by
// hand to make listeners ask again. Comparing with the last text keeps it quiet: ten polls in a
// row that find "Running" emit at most once.
void DorvCameraManager::pollExtensionStatus()
{
    const QString state = virtualCameraState();
    if (state == m_lastState)
        return;
    m_lastState = state;
    emit isVirtualCameraRunningChanged();
}

// Compares with the exact text that virtualCameraState() returns, so rewording or translating it
// there without changing this line would make the result false.
bool DorvCameraManager::isVirtualCameraDelivering() const
{
    return virtualCameraState() == QLatin1String("Running");
}

// The first check that applies gives the text, so their order sets which cause is shown: with the
// loopback device missing and the program not running, the missing device is named. A check whose
// service is not set is skipped.
QString DorvCameraManager::virtualCameraState() const
{
    if (!m_isVirtualCameraRunning)
        return QStringLiteral("Stopped");
    if (m_services.extension && !m_services.extension->error().isEmpty())
        return m_services.extension->error();
    if (m_services.loopbackDeviceExists && !m_services.loopbackDeviceExists())
        return noDeviceText;
    if (m_services.extension && !m_services.extension->isRunning())
        return QStringLiteral("The virtual camera's program is not running");
    if (!m_services.extensionStatus)
        return QStringLiteral("Running");
    // Only the extension knows whether frames reach the device.
    const auto status = m_services.extensionStatus();
    if (!status)
        return QStringLiteral("The virtual camera's program is starting");
    // The age is tested before the state, because a program that died leaves its last report
    // behind. The heartbeat is in milliseconds since the epoch, and an age equal to the limit
    // still passes.
    const qint64 age = m_services.clock->now().toMSecsSinceEpoch() - status->heartbeatMs;
    if (age > CameraExtensionStatus::staleAfterMs)
        return QStringLiteral("The virtual camera's program is not answering");
    switch (status->state) {
    // Both states give the same text, so a change between them makes pollExtensionStatus() emit
    // nothing.
    case CameraExtensionStatus::State::Writing:
    case CameraExtensionStatus::State::Idle:
        return QStringLiteral("Running");
    case CameraExtensionStatus::State::NoDevice:
        return noDeviceText;
    case CameraExtensionStatus::State::Error:
        break;
    }
    return status->detail.isEmpty() ? QStringLiteral("The virtual camera device failed") : status->detail;
}

void DorvCameraManager::setMode(DorvCameraMode mode)
{
    // Working on a copy lets setSettings() compare old and new; a change made directly in
    // m_settings would look like no change and emit nothing.
    DorvCameraSettings settings = m_settings;
    settings.selectedMode = mode;
    setSettings(settings);
    // The pipeline receives its mode when it is built, so a running camera has to be restarted.
    // The settings are stored first because start() reads the mode from them.
    if (m_isActive) {
        stop();
        start();
    }
}

void DorvCameraManager::setAvatarStyle(AvatarStyle style)
{
    DorvCameraSettings settings = m_settings;
    settings.avatarStyle = style;
    setSettings(settings);
    // A style can change in place without a restart. With no avatar renderer, the stored value
    // takes effect when the next pipeline is built from the settings.
    if (m_pipeline && m_pipeline->hasAvatarRenderer())
        m_pipeline->setAvatarStyle(style);
}

// Keeps the image in memory for the next start, stores it as a PNG whose path goes into the
// settings, so that loadSettings() can read it back, and passes it to a running face swap.
void DorvCameraManager::setFaceSwapSourceImage(const QImage &image)
{
    setFaceSwapSourceImageValue(image);
    QByteArray png;
    if (!image.isNull()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A failed encoding may leave partial data. Emptying the array makes the check below skip
        // the write, so the file already stored survives.
        if (!image.save(&buffer, "PNG"))
            png.clear();
    }
    if (!png.isEmpty()) {
        const QString path = faceSwapSourceImagePath();
        PrivateFiles::write(path, png);
        DorvCameraSettings settings = m_settings;
        settings.faceSwapSourceImagePath = path;
        setSettings(settings);
    }
    if (m_pipeline && m_pipeline->hasFaceSwapPipeline())
        m_pipeline->setFaceSwapSourceImage(image);
}

void DorvCameraManager::requestCameraAccess(std::function<void(bool)> completion)
{
    std::weak_ptr<bool> alive = m_alive;
    MainLoop *mainLoop = m_services.mainLoop;
    m_services.devices->requestAccess([this, alive, mainLoop, completion](bool granted) {
        // The completion runs even when the manager is gone; only the manager's own updates depend
        // on the token. They come first, so a caller told of the grant finds the status and the
        // camera list already renewed.
        mainLoop->post([this, alive, completion, granted]() {
            if (alive.lock()) {
                setCameraAuthorizationStatus(m_services.devices->authorizationStatus());
                if (granted)
                    refreshCameras();
            }
            if (completion)
                completion(granted);
        });
    });
}

void DorvCameraManager::refreshCameras()
{
    QList<CameraDeviceInfo> cameras;
    const QStringList ownDeviceIDs = m_services.devices->loopbackDeviceIDs(ownCameraName);
    for (const auto &device : m_services.devices->videoDevices()) {
        // Our own output as a source would feed the camera back into itself.
        if (CameraCaptureManager::isOwnCamera(device, ownDeviceIDs))
            continue;
        cameras.append({device.uniqueID, device.localizedName});
    }
    if (cameras != m_availableCameras) {
        m_availableCameras = cameras;
        emit availableCamerasChanged();
    }
    // Picks the first camera only when no choice is stored. The ID of an unplugged camera stays,
    // so the choice holds when that camera returns.
    if (!m_settings.selectedCameraDeviceUID && !m_availableCameras.isEmpty()) {
        DorvCameraSettings settings = m_settings;
        settings.selectedCameraDeviceUID = m_availableCameras.first().id;
        setSettings(settings);
    }
}

void DorvCameraManager::openCameraPrivacySettings()
{
    const QUrl url(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"));
    if (url.isValid() && m_services.workspace)
        m_services.workspace->openURL(url);
}

void DorvCameraManager::saveSettings()
{
    m_services.preferences->setData(settingsKey, Json::serialize(m_settings.toJson()));
}

DorvCameraSettings DorvCameraManager::decodeSettings(const QJsonObject &object)
{
    // Field by field: a stored record missing a key (or holding one of another type) keeps
    // every other value the user set.
    const Json::Reader r(object);
    DorvCameraSettings s;
    // Each read has its own try, so a failure skips one assignment and that field keeps its
    // default. A record with text under "frameRate" and true under "mirrorAvatar" gives the
    // default rate and a mirrored avatar.
    const auto take = [](auto read) {
        try {
            read();
        } catch (const DecodingError &) {
        }
    };
    take([&] { s.isEnabled = r.boolean(QStringLiteral("isEnabled")); });
    take([&] { s.selectedMode = r.enumeration<DorvCameraMode>(QStringLiteral("selectedMode"), fromRawValue<DorvCameraMode>); });
    take([&] { s.virtualCameraEnabled = r.boolean(QStringLiteral("virtualCameraEnabled")); });
    take([&] { s.selectedCameraDeviceUID = r.optionalString(QStringLiteral("selectedCameraDeviceUID")); });
    take([&] { s.frameRate = r.integer(QStringLiteral("frameRate")); });
    take([&] { s.resolutionWidth = r.integer(QStringLiteral("resolutionWidth")); });
    take([&] { s.resolutionHeight = r.integer(QStringLiteral("resolutionHeight")); });
    take([&] { s.avatarStyle = r.enumeration<AvatarStyle>(QStringLiteral("avatarStyle"), fromRawValue<AvatarStyle>); });
    take([&] { s.mirrorAvatar = r.boolean(QStringLiteral("mirrorAvatar")); });
    take([&] { s.backgroundColorHex = r.string(QStringLiteral("backgroundColorHex")); });
    take([&] { s.faceSwapSourceImagePath = r.optionalString(QStringLiteral("faceSwapSourceImagePath")); });
    take([&] { s.faceEnhancementEnabled = r.boolean(QStringLiteral("faceEnhancementEnabled")); });
    take([&] { s.enhancementStrength = r.number(QStringLiteral("enhancementStrength")); });
    return s;
}

// With no record, or one that cannot be parsed, this returns early and the settings keep their
// defaults.
void DorvCameraManager::loadSettings()
{
    const auto data = m_services.preferences->data(settingsKey);
    if (!data)
        return;
    QJsonObject object;
    try {
        object = Json::parseObject(*data);
    } catch (const DecodingError &) {
        return;
    }
    setSettings(decodeSettings(object));
    // An image file that can no longer be read gives a null QImage, which start() treats as no
    // picked face.
    if (m_settings.faceSwapSourceImagePath)
        setFaceSwapSourceImageValue(QImage(*m_settings.faceSwapSourceImagePath));
}

// Falls back to the home folder when there is no application support folder. The folder is made on
// each call, so the caller can write the file straight away.
QString DorvCameraManager::faceSwapSourceImagePath() const
{
    const QString base = m_services.paths->applicationSupportDirectory().value_or(QDir::homePath());
    const QString folder = QDir(base).filePath(QStringLiteral("com.jqv.dorv/DorvCamera"));
    PrivateFiles::makeFolder(folder);
    return QDir(folder).filePath(QStringLiteral("face_swap_source.png"));
}

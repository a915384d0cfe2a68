#pragma once

#include "Core/Models/RawEnum.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class CameraDevices;
class DorvCameraManager;
class FilePanels;
class ModelDownloadManager;
class Workspace;
struct DorvCameraSettings;

// The virtual camera's screen: the section sidebar, the permission gate and the four pages.
// It owns no camera: it shows the manager's state and calls its operations. Main thread only.
class DorvCameraSettingsView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DorvCameraSettingsViewModel)

    // Frame.
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(QString selectedSection READ selectedSectionRaw WRITE selectSection NOTIFY selectedSectionChanged)
    Q_PROPERTY(int cameraAuthorizationStatus READ cameraAuthorizationStatus NOTIFY changed)
    Q_PROPERTY(bool showsGate READ showsGate NOTIFY changed)
    Q_PROPERTY(bool showsAllowButton READ showsAllowButton NOTIFY changed)
    Q_PROPERTY(bool showsDenial READ showsDenial NOTIFY changed)
    Q_PROPERTY(bool isRequestingPermission READ isRequestingPermission NOTIFY isRequestingPermissionChanged)

    // General.
    Q_PROPERTY(QString selectedMode READ selectedMode NOTIFY changed)
    Q_PROPERTY(QVariantList cameraRows READ cameraRows NOTIFY changed)
    Q_PROPERTY(int selectedCameraIndex READ selectedCameraIndex NOTIFY changed)
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(QString startStopTitle READ startStopTitle NOTIFY changed)
    Q_PROPERTY(QString startStopIcon READ startStopIcon NOTIFY changed)
    Q_PROPERTY(QColor startStopTint READ startStopTint NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

    // The live preview: plain copies of the manager's plain fields, renewed by `readPreview`.
    Q_PROPERTY(QImage previewImage READ previewImage NOTIFY previewChanged)
    Q_PROPERTY(bool faceDetected READ faceDetected NOTIFY previewChanged)
    Q_PROPERTY(QString faceStatusText READ faceStatusText NOTIFY previewChanged)
    Q_PROPERTY(QString fpsText READ fpsText NOTIFY previewChanged)

    // Avatar.
    Q_PROPERTY(QVariantList styleRows READ styleRows NOTIFY changed)
    Q_PROPERTY(bool mirrorAvatar READ mirrorAvatar WRITE setMirrorAvatar NOTIFY changed)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY changed)

    // Face Swap.
    Q_PROPERTY(bool hasSourceImage READ hasSourceImage NOTIFY changed)
    Q_PROPERTY(QImage sourceImage READ sourceImage NOTIFY changed)
    Q_PROPERTY(bool faceEnhancementEnabled READ faceEnhancementEnabled WRITE setFaceEnhancementEnabled NOTIFY changed)
    Q_PROPERTY(double enhancementStrength READ enhancementStrength WRITE setEnhancementStrength NOTIFY changed)
    Q_PROPERTY(QString strengthText READ strengthText NOTIFY changed)

    // Virtual Camera.
    Q_PROPERTY(bool virtualCameraEnabled READ virtualCameraEnabled WRITE setVirtualCameraEnabled NOTIFY changed)
    Q_PROPERTY(bool isVirtualCameraRunning READ isVirtualCameraRunning NOTIFY changed)
    Q_PROPERTY(QString runningText READ runningText NOTIFY changed)
    Q_PROPERTY(QStringList resolutionOptions READ resolutionOptions CONSTANT)
    Q_PROPERTY(QString resolutionText READ resolutionText WRITE setResolutionText NOTIFY changed)
    Q_PROPERTY(int resolutionIndex READ resolutionIndex NOTIFY changed)

public:
    enum class CameraSection { general, avatar, faceSwap, virtualCamera };

    struct Services {
        DorvCameraManager *manager = nullptr;
        ModelDownloadManager *modelDownloader = nullptr;
        CameraDevices *devices = nullptr;
        FilePanels *filePanels = nullptr;
        Workspace *workspace = nullptr;
    };

    // On the program's shared managers and services.
    explicit DorvCameraSettingsView(QObject *parent = nullptr);
    explicit DorvCameraSettingsView(Services services, QObject *parent = nullptr);
    ~DorvCameraSettingsView() override;

    static QString icon(CameraSection section);
    static const QStringList &resolutionChoices();
    static QString modelsNotePrefix();

    // "%.1f FPS"; "Face Detected" or "No Face"; "%.0f%%" of strength × 100.
    static QString formatFps(double fps);
    static QString faceText(bool detected);
    static QString formatStrength(double strength);
    // The stored colour: "#" and six hexadecimal digits after trimming and dropping every "#",
    // else black.
    static QColor colorFromHex(const QString &hex);
    // "#RRGGBB", upper case, each component × 255 truncated; none for an invalid colour.
    static std::optional<QString> hexFromColor(const QColor &color);
    // Exactly two base-10 integers between the "x"s (empty pieces dropped); none otherwise.
    static std::optional<std::pair<qint64, qint64>> parseResolution(const QString &text);

    QVariantList sections() const;
    CameraSection selectedSection() const { return m_selectedSection; }
    QString selectedSectionRaw() const;
    // The sidebar's writer: no section (an empty or unknown text) selects General.
    void setSelectedSection(std::optional<CameraSection> section);
    void selectSection(const QString &raw);

    int cameraAuthorizationStatus() const;
    bool showsGate() const { return cameraAuthorizationStatus() != 3; }
    bool showsAllowButton() const { return cameraAuthorizationStatus() == 0; }
    bool showsDenial() const;
    bool isRequestingPermission() const { return m_isRequestingPermission; }
    // Each showing of the screen and "Check Again": the system's current status.
    Q_INVOKABLE void rereadAuthorizationStatus();
    // "Allow Camera Access".
    Q_INVOKABLE void requestCameraAccess();
    Q_INVOKABLE void openSystemSettings();

    QString selectedMode() const;
    // Any segment, the selected one included.
    Q_INVOKABLE void chooseMode(const QString &raw);
    QVariantList cameraRows() const;
    int selectedCameraIndex() const;
    Q_INVOKABLE void chooseCamera(int index);
    Q_INVOKABLE void refreshCameras();
    bool isActive() const;
    QString startStopTitle() const;
    QString startStopIcon() const;
    QColor startStopTint() const;
    Q_INVOKABLE void startOrStop();
    bool hasError() const;
    QString errorMessage() const;
    Q_INVOKABLE void dismissError();

    QImage previewImage() const { return m_previewImage; }
    bool faceDetected() const { return m_faceDetected; }
    QString faceStatusText() const { return faceText(m_faceDetected); }
    QString fpsText() const { return formatFps(m_fps); }
    // One tick of the live preview.
    Q_INVOKABLE void readPreview();

    QVariantList styleRows() const;
    // Also the selected style.
    Q_INVOKABLE void chooseStyle(const QString &raw);
    bool mirrorAvatar() const;
    void setMirrorAvatar(bool value);
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor &color);

    bool hasSourceImage() const;
    QImage sourceImage() const;
    // "Select Image...": one image file from the open panel.
    Q_INVOKABLE void selectImage();
    // A chosen or dropped file: the new source face when it loads as an image; else nothing.
    Q_INVOKABLE bool takeImageFile(const QUrl &file);
    Q_INVOKABLE void clearSourceImage();
    // Tested again on every call: each row's installed state.
    Q_INVOKABLE QVariantList modelRows() const;
    Q_INVOKABLE QString modelsNote() const;
    Q_INVOKABLE void openModelsFolder();
    bool faceEnhancementEnabled() const;
    void setFaceEnhancementEnabled(bool value);
    double enhancementStrength() const;
    void setEnhancementStrength(double value);
    QString strengthText() const;

    bool virtualCameraEnabled() const;
    void setVirtualCameraEnabled(bool value);
    bool isVirtualCameraRunning() const;
    QString runningText() const;
    QStringList resolutionOptions() const { return resolutionChoices(); }
    QString resolutionText() const;
    void setResolutionText(const QString &text);
    int resolutionIndex() const;

signals:
    void changed();
    void selectedSectionChanged();
    void isRequestingPermissionChanged();
    void previewChanged();

private:
    const DorvCameraSettings &settings() const;
    void editSettings(const std::function<void(DorvCameraSettings &)> &edit);
    void setIsRequestingPermission(bool value);

    Services m_services;
    CameraSection m_selectedSection = CameraSection::general;
    bool m_isRequestingPermission = false;
    QImage m_previewImage;
    bool m_faceDetected = false;
    double m_fps = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

QString rawValue(DorvCameraSettingsView::CameraSection section);
template <> inline const QList<DorvCameraSettingsView::CameraSection> &allCases<DorvCameraSettingsView::CameraSection>()
{
    using S = DorvCameraSettingsView::CameraSection;
    static const QList<S> cases{S::general, S::avatar, S::faceSwap, S::virtualCamera};
    return cases;
}

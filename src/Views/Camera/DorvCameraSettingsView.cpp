/*
 * Turns the camera manager's state into texts, colours and rows for a settings screen, and the
 * screen's actions into calls on the manager. Settings are not cached: getters read the manager
 * afresh, and setters change a copy of the whole settings and hand it back. The manager's signals
 * return as the one changed() signal, which makes bound properties read again. The preview works
 * differently: readPreview() has to be called repeatedly, keeps its own copies and signals only
 * when they differ. Callbacks that may finish late check m_alive before they touch the object.
 */
#include "Views/Camera/DorvCameraSettingsView.h"

#include "Camera/CameraEngineServices.h"
#include "Camera/DorvCameraManager.h"
#include "Camera/ModelDownloadManager.h"
#include "Core/Models/DorvCameraSettings.h"
#include "Platform/Camera/CameraDevices.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Views/Kit/Theme.h"

#include <QImageReader>
#include <QVariantMap>
#include <algorithm>
#include <cctype>

using CameraSection = DorvCameraSettingsView::CameraSection;

// sections() sends this text out both as the row's title and as its key, and selectSection() takes
// a section in the same form, so rewording a title changes the key too.
QString rawValue(CameraSection section)
{
    switch (section) {
    case CameraSection::general:
        return QStringLiteral("General");
    case CameraSection::avatar:
        return QStringLiteral("Avatar");
    case CameraSection::faceSwap:
        return QStringLiteral("Face Swap");
    case CameraSection::virtualCamera:
        return QStringLiteral("Virtual Camera");
    }
    return {};
}

namespace {

struct StyleText {
    AvatarStyle style;
    const char *icon;
    const char *description;
};

const StyleText styleTexts[] = {
    {AvatarStyle::robot, "cpu", "Metallic spheres and cylinders"},
    {AvatarStyle::cartoon, "theatermasks", "Stylized sphere head with painted features"},
    {AvatarStyle::geometric, "triangle", "Low-poly custom geometry"},
};

// An optional sign, then digits only, within the 64-bit range.
std::optional<qint64> decimalInteger(const QString &text)
{
    int start = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        start = 1;
    // An empty text and a lone sign both end here, as neither has a digit.
    if (text.size() == start)
        return std::nullopt;
    // Checked by hand because toLongLong() alone is more lenient: it skips surrounding spaces, so
    // " 720" would pass.
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // With only digits left, this catches numbers too large for 64 bits, such as
    // 9223372036854775808.
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

DorvCameraSettingsView::DorvCameraSettingsView(QObject *parent)
    : DorvCameraSettingsView(
          [] {
              PlatformServices &platform = PlatformServices::defaults();
              return Services{&DorvCameraManager::shared(), &ModelDownloadManager::shared(),
                              CameraEngineServices::defaults().devices, platform.filePanels, platform.workspace};
          }(),
          parent)
{
}

// The manager must be set, since the connections and most getters use it directly, and the model
// rows and note need modelDownloader in the same way. The devices, file panels and workspace may
// be null; the actions that need them then do nothing.
DorvCameraSettingsView::DorvCameraSettingsView(Services services, QObject *parent)
    : QObject(parent), m_services(services)
{
    DorvCameraManager *manager = m_services.manager;
    // Any of these seven signals makes every property notified by changed() stale at once, so a
    // new property read from the manager needs its signal in this list.
    for (auto signal : {&DorvCameraManager::settingsChanged, &DorvCameraManager::isActiveChanged,
                        &DorvCameraManager::isVirtualCameraRunningChanged, &DorvCameraManager::errorMessageChanged,
                        &DorvCameraManager::cameraAuthorizationStatusChanged,
                        &DorvCameraManager::availableCamerasChanged, &DorvCameraManager::faceSwapSourceImageChanged})
        connect(manager, signal, this, &DorvCameraSettingsView::changed);
}

DorvCameraSettingsView::~DorvCameraSettingsView() = default;

QString DorvCameraSettingsView::icon(CameraSection section)
{
    switch (section) {
    case CameraSection::general:
        return QStringLiteral("camera.fill");
    case CameraSection::avatar:
        return QStringLiteral("person.crop.circle");
    case CameraSection::faceSwap:
        return QStringLiteral("face.smiling");
    case CameraSection::virtualCamera:
        return QStringLiteral("video.badge.checkmark");
    }
    return {};
}

const QStringList &DorvCameraSettingsView::resolutionChoices()
{
    static const QStringList choices{QStringLiteral("640x480"), QStringLiteral("1280x720"),
                                     QStringLiteral("1920x1080")};
    return choices;
}

QString DorvCameraSettingsView::modelsNotePrefix()
{
    return QStringLiteral("Place converted ONNX models in:\n");
}

QString DorvCameraSettingsView::formatFps(double fps)
{
    return QString::asprintf("%.1f FPS", fps);
}

QString DorvCameraSettingsView::faceText(bool detected)
{
    return detected ? QStringLiteral("Face Detected") : QStringLiteral("No Face");
}

QString DorvCameraSettingsView::formatStrength(double strength)
{
    // Rounds to a whole percentage: 0.756 gives "76%".
    return QString::asprintf("%.0f%%", strength * 100);
}

// The length is tested before the digits, so any text that is not six characters long after
// cleaning is black. Six characters that are only partly hexadecimal still give a colour, read
// from their leading digits: "12GG34" reads as 0x12, which is red 0, green 0, blue 18.
QColor DorvCameraSettingsView::colorFromHex(const QString &hex)
{
    QString digits = hex.trimmed();
    digits.remove(QLatin1Char('#'));
    if (digits.size() != 6)
        return QColor(0, 0, 0);
    // The longest hexadecimal prefix; none reads as 0.
    qsizetype start = 0;
    // The two characters of a "0x" count towards the six, so "0x12AB" passes the length test and
    // reads as 0x12AB: red 0, green 18, blue 171.
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        start = 2;
    qsizetype length = start;
    // A character outside Latin-1 becomes 0 here, which is not a digit and ends the prefix. The
    // cast keeps the argument in the range isxdigit() accepts.
    while (length < digits.size() && std::isxdigit(static_cast<unsigned char>(digits.at(length).toLatin1())))
        ++length;
    const uint v = length > start ? digits.mid(start, length - start).toUInt(nullptr, 16) : 0;
    // For "#FF8000" the shifts give 255, 128 and 0. The result is fully opaque, as the text holds
    // no alpha.
    return QColor::fromRgbF(((v >> 16) & 0xFF) / 255.0F, ((v >> 8) & 0xFF) / 255.0F, (v & 0xFF) / 255.0F, 1.0F);
}

std::optional<QString> DorvCameraSettingsView::hexFromColor(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    // Each 16-bit component v stands for v / 65535; × 255 and truncated that is exactly v / 257,
    // so an 8-bit colour comes back unchanged.
    const QRgba64 rgb = color.toRgb().rgba64();
    return QString::asprintf("#%02X%02X%02X", rgb.red() / 257, rgb.green() / 257, rgb.blue() / 257);
}

std::optional<std::pair<qint64, qint64>> DorvCameraSettingsView::parseResolution(const QString &text)
{
    // Empty pieces are dropped before the count, so "640xx480" still gives 640 and 480. The split
    // is case-sensitive: "640X480" stays one piece and is refused.
    const QStringList pieces = text.split(QLatin1Char('x'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto width = decimalInteger(pieces.at(0));
    const auto height = decimalInteger(pieces.at(1));
    if (!width || !height)
        return std::nullopt;
    return std::pair{*width, *height};
}

QVariantList DorvCameraSettingsView::sections() const
{
    QVariantList rows;
    for (const CameraSection section : allCases<CameraSection>())
        rows.append(QVariantMap{{QStringLiteral("section"), rawValue(section)},
                                {QStringLiteral("title"), rawValue(section)},
                                {QStringLiteral("icon"), icon(section)}});
    return rows;
}

QString DorvCameraSettingsView::selectedSectionRaw() const
{
    return rawValue(m_selectedSection);
}

// Selecting the section already shown emits nothing, which also stops a bound sidebar from echoing
// its own change.
void DorvCameraSettingsView::setSelectedSection(std::optional<CameraSection> section)
{
    const CameraSection chosen = section.value_or(CameraSection::general);
    if (chosen == m_selectedSection)
        return;
    m_selectedSection = chosen;
    emit selectedSectionChanged();
}

void DorvCameraSettingsView::selectSection(const QString &raw)
{
    setSelectedSection(fromRawValue<CameraSection>(raw));
}

int DorvCameraSettingsView::cameraAuthorizationStatus() const
{
    return m_services.manager->cameraAuthorizationStatus();
}

// Works with showsGate() and showsAllowButton(): the gate is up for every status but 3, 0 offers
// the button, and 1 and 2 show the denial. Any other value shows the gate with neither.
bool DorvCameraSettingsView::showsDenial() const
{
    const int status = cameraAuthorizationStatus();
    return status == 1 || status == 2;
}

void DorvCameraSettingsView::rereadAuthorizationStatus()
{
    // The status goes into the manager rather than this object, so the gate keeps a single source.
    // Without a device service the last known status stands.
    if (m_services.devices)
        m_services.manager->setCameraAuthorizationStatus(m_services.devices->authorizationStatus());
}

void DorvCameraSettingsView::requestCameraAccess()
{
    // Set before the request, so that a completion which runs at once clears the flag instead of
    // being overwritten by it.
    setIsRequestingPermission(true);
    // The weak pointer expires when this object is destroyed, and the callback uses `this` only
    // while it still locks. The answer itself is ignored, because the gate reads the manager's
    // status.
    std::weak_ptr<bool> alive = m_alive;
    m_services.manager->requestCameraAccess([this, alive](bool) {
        if (alive.lock())
            setIsRequestingPermission(false);
    });
}

void DorvCameraSettingsView::openSystemSettings()
{
    m_services.manager->openCameraPrivacySettings();
}

QString DorvCameraSettingsView::selectedMode() const
{
    return rawValue(settings().selectedMode);
}

// Text that names no mode is ignored, so the current mode stays.
void DorvCameraSettingsView::chooseMode(const QString &raw)
{
    if (const auto mode = fromRawValue<DorvCameraMode>(raw))
        m_services.manager->setMode(*mode);
}

QVariantList DorvCameraSettingsView::cameraRows() const
{
    QVariantList rows;
    for (const CameraDeviceInfo &camera : m_services.manager->availableCameras())
        rows.append(QVariantMap{{QStringLiteral("id"), camera.id}, {QStringLiteral("name"), camera.name}});
    return rows;
}

// Gives -1 both when no camera was chosen and when the chosen one is not in the current list. In
// the second case the stored choice is left as it is, so the camera is selected again once it is
// listed.
int DorvCameraSettingsView::selectedCameraIndex() const
{
    const auto &chosen = settings().selectedCameraDeviceUID;
    if (!chosen)
        return -1;
    const auto &cameras = m_services.manager->availableCameras();
    for (qsizetype i = 0; i < cameras.size(); ++i) {
        if (cameras.at(i).id == *chosen)
            return int(i);
    }
    return -1;
}

void DorvCameraSettingsView::chooseCamera(int index)
{
    const auto &cameras = m_services.manager->availableCameras();
    // The index comes from the screen and may refer to an older, longer list.
    if (index < 0 || index >= cameras.size())
        return;
    // The device's id is stored, not its position, so the choice still holds when the list changes
    // order.
    const QString id = cameras.at(index).id;
    editSettings([&id](DorvCameraSettings &s) { s.selectedCameraDeviceUID = id; });
}

void DorvCameraSettingsView::refreshCameras()
{
    m_services.manager->refreshCameras();
}

bool DorvCameraSettingsView::isActive() const
{
    return m_services.manager->isActive();
}

QString DorvCameraSettingsView::startStopTitle() const
{
    return isActive() ? QStringLiteral("Stop") : QStringLiteral("Start");
}

QString DorvCameraSettingsView::startStopIcon() const
{
    return isActive() ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
}

QColor DorvCameraSettingsView::startStopTint() const
{
    return isActive() ? Theme::systemRed() : Theme::systemGreen();
}

// Decides from the manager's state at the moment of the call, the same state the title, icon and
// tint are read from.
void DorvCameraSettingsView::startOrStop()
{
    if (isActive())
        m_services.manager->stop();
    else
        m_services.manager->start();
}

bool DorvCameraSettingsView::hasError() const
{
    return m_services.manager->errorMessage().has_value();
}

QString DorvCameraSettingsView::errorMessage() const
{
    return m_services.manager->errorMessageText();
}

void DorvCameraSettingsView::dismissError()
{
    m_services.manager->setErrorMessage(std::nullopt);
}

void DorvCameraSettingsView::readPreview()
{
    const DorvCameraManager &manager = *m_services.manager;
    const QImage image = manager.currentPreviewImage();
    // Compared before the copies below are replaced, or nothing would ever differ. The cache key
    // tells one frame's data from another's without looking at pixels.
    const bool same = image.cacheKey() == m_previewImage.cacheKey() && manager.faceDetected() == m_faceDetected &&
                      manager.fps() == m_fps;
    m_previewImage = image;
    m_faceDetected = manager.faceDetected();
    m_fps = manager.fps();
    // One signal covers the picture, the face text and the frame rate, so a tick that changes none
    // of them causes no repaint.
    if (!same)
        emit previewChanged();
}

QVariantList DorvCameraSettingsView::styleRows() const
{
    QVariantList rows;
    // The table sets both the order and the choice of rows: a style without an entry in styleTexts
    // has no row.
    for (const StyleText &text : styleTexts) {
        rows.append(
            QVariantMap{{QStringLiteral("style"), rawValue(text.style)},
                        {QStringLiteral("icon"), QString::fromLatin1(text.icon)},
                        {QStringLiteral("title"), rawValue(text.style)},
                        {QStringLiteral("description"), QString::fromLatin1(text.description)},
                        {QStringLiteral("selected"), rawValue(text.style) == rawValue(settings().avatarStyle)}});
    }
    return rows;
}

void DorvCameraSettingsView::chooseStyle(const QString &raw)
{
    if (const auto style = fromRawValue<AvatarStyle>(raw))
        m_services.manager->setAvatarStyle(*style);
}

bool DorvCameraSettingsView::mirrorAvatar() const
{
    return settings().mirrorAvatar;
}

void DorvCameraSettingsView::setMirrorAvatar(bool value)
{
    editSettings([value](DorvCameraSettings &s) { s.mirrorAvatar = value; });
}

QColor DorvCameraSettingsView::backgroundColor() const
{
    return colorFromHex(settings().backgroundColorHex);
}

void DorvCameraSettingsView::setBackgroundColor(const QColor &color)
{
    // Alpha is lost in the text form, so a half-transparent orange of 255, 128, 0 is stored as
    // "#FF8000" and comes back opaque. An invalid colour leaves the stored one alone.
    const auto hex = hexFromColor(color);
    if (!hex)
        return;
    DorvCameraSettings s = settings();
    s.backgroundColorHex = *hex;
    m_services.manager->setSettings(s);
}

bool DorvCameraSettingsView::hasSourceImage() const
{
    return !m_services.manager->faceSwapSourceImage().isNull();
}

QImage DorvCameraSettingsView::sourceImage() const
{
    return m_services.manager->faceSwapSourceImage();
}

void DorvCameraSettingsView::selectImage()
{
    if (!m_services.filePanels)
        return;
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::singleImage;
    std::weak_ptr<bool> alive = m_alive;
    m_services.filePanels->open(request, [this, alive](const FilePanelOutcome &outcome) {
        // The lifetime check comes first, as the panel may be answered after this object is gone.
        // Cancelling, an error or an empty answer keeps the current source image.
        if (!alive.lock() || outcome.cancelled || outcome.error || outcome.files.isEmpty())
            return;
        takeImageFile(QUrl::fromLocalFile(outcome.files.first()));
    });
}

bool DorvCameraSettingsView::takeImageFile(const QUrl &file)
{
    if (!file.isLocalFile())
        return false;
    QImageReader reader(file.toLocalFile());
    // Must be set before read(): it applies the orientation stored in the file, so a photo taken
    // sideways loads upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    // A missing file or one that is no readable image gives a null image. Returning here keeps the
    // previous source image.
    if (image.isNull())
        return false;
    m_services.manager->setFaceSwapSourceImage(image);
    return true;
}

void DorvCameraSettingsView::clearSourceImage()
{
    // The manager's image and the path in the settings are separate state, so both are cleared;
    // with the image alone gone, the settings would still name the old file.
    m_services.manager->setFaceSwapSourceImageValue(QImage());
    editSettings([](DorvCameraSettings &s) { s.faceSwapSourceImagePath.reset(); });
}

// No signal of the downloader is connected to this object, so the screen must call this again to
// see a model that has since been installed.
QVariantList DorvCameraSettingsView::modelRows() const
{
    QVariantList rows;
    for (const ModelInfo &model : ModelInfo::all()) {
        const bool installed = m_services.modelDownloader->isInstalled(model.fileName);
        rows.append(QVariantMap{{QStringLiteral("fileName"), model.fileName},
                                {QStringLiteral("name"), model.name},
                                {QStringLiteral("sizeText"), QStringLiteral("~%1 MB").arg(model.expectedSizeMB)},
                                {QStringLiteral("installed"), installed},
                                {QStringLiteral("icon"), installed ? QStringLiteral("checkmark.circle.fill")
                                                                   : QStringLiteral("arrow.down.circle")}});
    }
    return rows;
}

QString DorvCameraSettingsView::modelsNote() const
{
    return modelsNotePrefix() + m_services.modelDownloader->modelsFolder();
}

void DorvCameraSettingsView::openModelsFolder()
{
    const QString folder = m_services.modelDownloader->modelsFolder();
    if (m_services.workspace)
        m_services.workspace->openURL(QUrl::fromLocalFile(folder));
}

bool DorvCameraSettingsView::faceEnhancementEnabled() const
{
    return settings().faceEnhancementEnabled;
}

void DorvCameraSettingsView::setFaceEnhancementEnabled(bool value)
{
    editSettings([value](DorvCameraSettings &s) { s.faceEnhancementEnabled = value; });
}

double DorvCameraSettingsView::enhancementStrength() const
{
    return settings().enhancementStrength;
}

void DorvCameraSettingsView::setEnhancementStrength(double value)
{
    editSettings([value](DorvCameraSettings &s) { s.enhancementStrength = value; });
}

QString DorvCameraSettingsView::strengthText() const
{
    return formatStrength(enhancementStrength());
}

bool DorvCameraSettingsView::virtualCameraEnabled() const
{
    return settings().virtualCameraEnabled;
}

void DorvCameraSettingsView::setVirtualCameraEnabled(bool value)
{
    editSettings([value](DorvCameraSettings &s) { s.virtualCameraEnabled = value; });
}

// Tells whether the virtual camera is delivering now, while virtualCameraEnabled() is only the
// stored setting; the two can differ.
bool DorvCameraSettingsView::isVirtualCameraRunning() const
{
    return m_services.manager->isVirtualCameraDelivering();
}

QString DorvCameraSettingsView::runningText() const
{
    return m_services.manager->virtualCameraState();
}

QString DorvCameraSettingsView::resolutionText() const
{
    return QStringLiteral("%1x%2").arg(settings().resolutionWidth).arg(settings().resolutionHeight);
}

void DorvCameraSettingsView::setResolutionText(const QString &text)
{
    // Text that does not parse changes nothing, so the old size stays.
    const auto size = parseResolution(text);
    if (!size)
        return;
    // Stored twice, width then height, as the binding writes each field on its own.
    editSettings([&size](DorvCameraSettings &s) { s.resolutionWidth = size->first; });
    // Going from 640x480 to 1280x720, the settings pass through 1280x480 between the two edits.
    // This edit takes a fresh copy, so it keeps the width just stored.
    editSettings([&size](DorvCameraSettings &s) { s.resolutionHeight = size->second; });
}

// Gives -1 when the stored size is not among the choices, such as 800x600.
int DorvCameraSettingsView::resolutionIndex() const
{
    return int(resolutionChoices().indexOf(resolutionText()));
}

const DorvCameraSettings &DorvCameraSettingsView::settings() const
{
    return m_services.manager->settings();
}

// settings() is a read-only reference into the manager, so the edit is made on a copy and handed
// back whole; the other fields keep their current values. Nothing is emitted here: the screen
// hears of the change through the manager's settingsChanged.
void DorvCameraSettingsView::editSettings(const std::function<void(DorvCameraSettings &)> &edit)
{
    DorvCameraSettings s = settings();
    edit(s);
    m_services.manager->setSettings(s);
}

void DorvCameraSettingsView::setIsRequestingPermission(bool value)
{
    // This flag belongs to the view, not the manager, so it has its own signal, sent only on a
    // real change.
    if (m_isRequestingPermission == value)
        return;
    m_isRequestingPermission = value;
    emit isRequestingPermissionChanged();
}

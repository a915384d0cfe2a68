/*
 * Checks the camera settings view by driving a real manager and view against simulated devices,
 * file panels, preferences, clocks and child processes. Most tests act through the view, then
 * compare three places: what the view shows, what the manager holds and what was written to the
 * preferences. Work that is queued or timed moves on when a test runs the simulated queues or main
 * loop, so the order of those calls decides what the view may show. Two tests rebuild the manager
 * and the view around a virtual camera whose device and program they control. The last test stands
 * apart and checks the arithmetic that places the preview image.
 */
#include "Views/Camera/DorvCameraSettingsView.h"
#include "Camera/CameraEngineFixture.h"
#include "Camera/DorvCameraManager.h"
#include "Camera/ModelDownloadManager.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Camera/CameraExtensionSupervisor.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/System/ChildProcesses.h"
#include "Views/Camera/CameraPreviewView.h"
#include "Views/Kit/Theme.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using CameraSettingsSection = DorvCameraSettingsView::CameraSection;

// Builds a fresh engine, manager and view for each test, so settings stored by one test don't
// reach the next through these objects.
class DorvCameraSettingsViewTest : public ::testing::Test {
protected:
    // The cameras are plugged in before the manager and the view exist, so both can find them from
    // the start. Their order matters too: the picker test expects usb-1 in row 0 and usb-2 in row
    // 1.
    void SetUp() override
    {
        engine.devices.plug({QStringLiteral("usb-1"), QStringLiteral("Desk Camera")});
        engine.devices.plug({QStringLiteral("usb-2"), QStringLiteral("Document Camera")});
        manager = std::make_unique<DorvCameraManager>(engine.services);
        view = std::make_unique<DorvCameraSettingsView>(
            DorvCameraSettingsView::Services{manager.get(), &models, &engine.devices, &panels, &engine.workspace});
    }

    // Changes a setting behind the view's back: it copies the manager's settings, lets the caller
    // alter the copy and hands the whole set back. Tests use it for values the view's own setters
    // would refuse or rewrite, such as a malformed colour or an unknown camera id.
    void edit(const std::function<void(DorvCameraSettings &)> &change)
    {
        DorvCameraSettings settings = manager->settings();
        change(settings);
        manager->setSettings(settings);
    }
    // Decodes the settings from the preferences rather than asking the manager, which proves that
    // a change was really saved. The result is empty until something has been stored, so a test
    // that uses -> on it must have caused a store first.
    std::optional<DorvCameraSettings> stored() const
    {
        const auto data = engine.preferences.data(DorvCameraManager::settingsKey);
        if (!data)
            return std::nullopt;
        return DorvCameraSettings::fromJson(Json::parseObject(*data));
    }
    // Writes a PNG in one flat colour to the test folder and returns its path. The size is what
    // later identifies the picture, so images that must be told apart need different sizes.
    QString writeImage(const QString &name, QSize size = QSize(64, 48))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(200, 120, 60));
        const QString path = engine.folder.file(name);
        image.save(path, "PNG");
        return path;
    }

    // How often the signal is emitted from now on.
    template <typename Sender, typename Signal> std::shared_ptr<int> countSignal(Sender *sender, Signal signal)
    {
        // The counter is shared because the connected lambda outlives this call. The current view
        // is the connection's context object, so counting ends when that view is destroyed; a test
        // that replaces the view must call this afterwards.
        auto count = std::make_shared<int>(0);
        QObject::connect(sender, signal, view.get(), [count] { ++*count; });
        return count;
    }

    // Members are destroyed in reverse order, so the view goes first, then the manager, and the
    // engine last. The view is given plain pointers to the manager, the models, the panels and
    // parts of the engine, so keep it declared after all of them.
    CameraEngineFixture engine;
    ModelDownloadManager models{engine.paths};
    SimulatedFilePanels panels;
    std::unique_ptr<DorvCameraManager> manager;
    std::unique_ptr<DorvCameraSettingsView> view;
};

TEST_F(DorvCameraSettingsViewTest, SectionsKeepTheirTitlesIconsAndExactRawValues)
{
    const QVariantList rows = view->sections();
    ASSERT_EQ(rows.size(), 4);
    const char *expected[][2] = {{"General", "camera.fill"},
                                 {"Avatar", "person.crop.circle"},
                                 {"Face Swap", "face.smiling"},
                                 {"Virtual Camera", "video.badge.checkmark"}};
    for (int i = 0; i < 4; ++i) {
        const QVariantMap row = rows[i].toMap();
        EXPECT_EQ(row[QStringLiteral("section")].toString(), QString::fromLatin1(expected[i][0]));
        EXPECT_EQ(row[QStringLiteral("title")].toString(), QString::fromLatin1(expected[i][0]));
        EXPECT_EQ(row[QStringLiteral("icon")].toString(), QString::fromLatin1(expected[i][1]));
    }
    // Raw values match exactly, including case and the space: "Face Swap" is found, while
    // "general" and "FaceSwap" give no section.
    const struct {
        const char *raw;
        std::optional<CameraSettingsSection> section;
    } cases[] = {{"General", CameraSettingsSection::general},
                 {"Face Swap", CameraSettingsSection::faceSwap},
                 {"Virtual Camera", CameraSettingsSection::virtualCamera},
                 {"general", std::nullopt},
                 {"FaceSwap", std::nullopt},
                 {"", std::nullopt}};
    for (const auto &c : cases)
        EXPECT_EQ(fromRawValue<CameraSettingsSection>(QString::fromLatin1(c.raw)), c.section) << c.raw;
}

// Clearing the selection falls back to General, whether it comes as an empty optional or as an
// empty string.
TEST_F(DorvCameraSettingsViewTest, TheSidebarWriterSelectsGeneralForAnEmptySelection)
{
    const auto changes = countSignal(view.get(), &DorvCameraSettingsView::selectedSectionChanged);
    EXPECT_EQ(view->selectedSection(), CameraSettingsSection::general);
    view->selectSection(QStringLiteral("Face Swap"));
    EXPECT_EQ(view->selectedSection(), CameraSettingsSection::faceSwap);
    EXPECT_EQ(view->selectedSectionRaw(), QStringLiteral("Face Swap"));
    view->setSelectedSection(std::nullopt);
    EXPECT_EQ(view->selectedSection(), CameraSettingsSection::general);
    view->selectSection(QStringLiteral("Avatar"));
    view->selectSection(QString());
    EXPECT_EQ(view->selectedSection(), CameraSettingsSection::general);
    // Four real changes: to Face Swap, back to General, to Avatar, and back to General.
    EXPECT_EQ(*changes, 4);
}

// The status is set straight on the manager, so this covers the mapping from status to controls
// without any system request.
TEST_F(DorvCameraSettingsViewTest, TheGateShowsTheControlsOfEachStatus)
{
    // Status 0 offers the allow button, 1 and 2 show the denial controls, and 3 opens the gate.
    // The unlisted value 7 keeps the gate closed but offers neither set of controls.
    const struct {
        int status;
        bool gate, allow, denial;
    } cases[] = {
        {0, true, true, false},   {1, true, false, true},  {2, true, false, true},
        {3, false, false, false}, {7, true, false, false},
    };
    for (const auto &c : cases) {
        manager->setCameraAuthorizationStatus(c.status);
        EXPECT_EQ(view->showsGate(), c.gate) << c.status;
        EXPECT_EQ(view->showsAllowButton(), c.allow) << c.status;
        EXPECT_EQ(view->showsDenial(), c.denial) << c.status;
    }
}

TEST_F(DorvCameraSettingsViewTest, AnAccessRequestRunsUntilTheAnswerReachesTheMainThread)
{
    // This changes the simulated system alone. The view takes the new status over when it rereads,
    // so the two calls belong together.
    engine.devices.setAuthorizationStatus(0);
    view->rereadAuthorizationStatus();
    engine.devices.setAccessAnswer(true);
    const auto requesting = countSignal(view.get(), &DorvCameraSettingsView::isRequestingPermissionChanged);

    view->requestCameraAccess();
    EXPECT_TRUE(view->isRequestingPermission());
    EXPECT_TRUE(view->showsGate());
    // The answer waits in the main loop's queue. Until it is run, the request counts as pending
    // and the gate stays up, even though the answer was scripted beforehand.
    engine.mainLoop.runPending();
    EXPECT_FALSE(view->isRequestingPermission());
    EXPECT_FALSE(view->showsGate());
    // One signal when the request begins and one when it ends.
    EXPECT_EQ(*requesting, 2);
    EXPECT_EQ(engine.devices.accessRequestCount(), 1);

    // Refused: the gate turns to the denial controls.
    engine.devices.setAuthorizationStatus(0);
    view->rereadAuthorizationStatus();
    engine.devices.setAccessAnswer(false);
    view->requestCameraAccess();
    engine.mainLoop.runPending();
    EXPECT_FALSE(view->isRequestingPermission());
    EXPECT_TRUE(view->showsDenial());
}

TEST_F(DorvCameraSettingsViewTest, CheckAgainRereadsTheSystemStatusAndSettingsOpenThePrivacyPane)
{
    engine.devices.setAuthorizationStatus(2);
    view->rereadAuthorizationStatus();
    EXPECT_TRUE(view->showsDenial());
    engine.devices.setAuthorizationStatus(3);
    // The system now says 3, but the view still shows the denial because it works from the status
    // it last read.
    EXPECT_TRUE(view->showsDenial());
    view->rereadAuthorizationStatus();
    EXPECT_FALSE(view->showsGate());

    view->openSystemSettings();
    ASSERT_EQ(engine.workspace.openedURLs().size(), 1);
    EXPECT_EQ(engine.workspace.openedURLs()[0].scheme(), QStringLiteral("x-apple.systempreferences"));
}

// The number of captures serves as the restart counter here: each start of the camera opens
// another one.
TEST_F(DorvCameraSettingsViewTest, PressingAModeCallsTheManagerAlsoForTheSelectedMode)
{
    view->startOrStop();
    ASSERT_TRUE(manager->isActive());
    ASSERT_EQ(engine.devices.captures().size(), 1);
    EXPECT_EQ(view->selectedMode(), QStringLiteral("Avatar"));

    // The selected mode restarts a running camera as well.
    view->chooseMode(QStringLiteral("Avatar"));
    EXPECT_EQ(engine.devices.captures().size(), 2);
    view->chooseMode(QStringLiteral("Face Swap"));
    EXPECT_EQ(engine.devices.captures().size(), 3);
    EXPECT_EQ(view->selectedMode(), QStringLiteral("Face Swap"));
    EXPECT_EQ(stored()->selectedMode, DorvCameraMode::faceSwap);
    // The mode name is matched with its case, so this is no known mode: the running camera is left
    // alone and no third restart follows.
    view->chooseMode(QStringLiteral("face swap"));
    EXPECT_EQ(engine.devices.captures().size(), 3);
}

TEST_F(DorvCameraSettingsViewTest, TheCameraPickerListsTheCamerasAndShowsNoneForAnUnknownId)
{
    const QVariantList rows = view->cameraRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].toMap()[QStringLiteral("name")].toString(), QStringLiteral("Document Camera"));
    // Nothing has been chosen yet, and the first camera is shown as selected.
    EXPECT_EQ(view->selectedCameraIndex(), 0);

    view->chooseCamera(1);
    EXPECT_EQ(stored()->selectedCameraDeviceUID, QStringLiteral("usb-2"));
    EXPECT_EQ(view->selectedCameraIndex(), 1);
    // There are two rows, so index 5 is out of range and the stored camera stays as it was.
    view->chooseCamera(5);
    EXPECT_EQ(stored()->selectedCameraDeviceUID, QStringLiteral("usb-2"));

    // An id that matches no connected camera gives index -1 instead of falling back to the first
    // row, so the picker doesn't claim a camera the settings don't name.
    edit([](DorvCameraSettings &s) { s.selectedCameraDeviceUID = QStringLiteral("usb-gone"); });
    EXPECT_EQ(view->selectedCameraIndex(), -1);

    engine.devices.unplug(QStringLiteral("usb-1"));
    engine.devices.unplug(QStringLiteral("usb-2"));
    view->refreshCameras();
    EXPECT_TRUE(view->cameraRows().isEmpty());
    EXPECT_EQ(view->selectedCameraIndex(), -1);
}

TEST_F(DorvCameraSettingsViewTest, StartStopFollowsTheManagerAndAFailedStartLeavesStartAndTheMessage)
{
    const struct {
        bool active;
        const char *title, *icon;
        QColor tint;
    } cases[] = {{false, "Start", "play.fill", Theme::systemGreen()}, {true, "Stop", "stop.fill", Theme::systemRed()}};
    // The button is pressed just when the wanted state differs from the current one. The first
    // case therefore checks the untouched view, and the second starts the camera; the press after
    // the loop stops it again.
    for (const auto &c : cases) {
        if (c.active != manager->isActive())
            view->startOrStop();
        EXPECT_EQ(view->isActive(), c.active);
        EXPECT_EQ(view->startStopTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(view->startStopIcon(), QString::fromLatin1(c.icon));
        EXPECT_EQ(view->startStopTint(), c.tint);
    }
    view->startOrStop();
    EXPECT_FALSE(manager->isActive());

    // With status 2 the start is refused: the button keeps its Start title and the manager's
    // message appears in the view.
    engine.devices.setAuthorizationStatus(2);
    view->startOrStop();
    EXPECT_EQ(view->startStopTitle(), QStringLiteral("Start"));
    EXPECT_TRUE(view->hasError());
    EXPECT_EQ(view->errorMessage(), QStringLiteral("Camera access not authorized."));
    // Dismissing clears the message in the manager as well, not just its display, so it can't come
    // back on the next read.
    view->dismissError();
    EXPECT_FALSE(view->hasError());
    EXPECT_FALSE(manager->errorMessage().has_value());
}

TEST_F(DorvCameraSettingsViewTest, StatusRowTextsAndTheLivePreviewReadThePlainFields)
{
    // One decimal is kept, so 29.84 becomes 29.8, and zero still shows its decimal.
    EXPECT_EQ(DorvCameraSettingsView::formatFps(29.84), QStringLiteral("29.8 FPS"));
    EXPECT_EQ(DorvCameraSettingsView::formatFps(0), QStringLiteral("0.0 FPS"));
    EXPECT_EQ(DorvCameraSettingsView::faceText(true), QStringLiteral("Face Detected"));
    EXPECT_EQ(DorvCameraSettingsView::faceText(false), QStringLiteral("No Face"));

    // Two frames a second apart give the frame rate a time span to be measured over. The queues
    // run after each frame so that it is processed before the clock moves or the next one arrives.
    view->startOrStop();
    engine.showFace(CameraEngineFixture::face());
    engine.devices.sendFrame();
    engine.runQueues();
    engine.clock.advanceMs(1000);
    engine.devices.sendFrame();
    engine.runQueues();
    engine.mainLoop.runPending();
    // Nothing changes until the preview reads again.
    EXPECT_EQ(view->faceStatusText(), QStringLiteral("No Face"));
    const auto previews = countSignal(view.get(), &DorvCameraSettingsView::previewChanged);
    view->readPreview();
    EXPECT_EQ(*previews, 1);
    EXPECT_EQ(view->faceStatusText(), QStringLiteral("Face Detected"));
    EXPECT_NE(view->fpsText(), QStringLiteral("0.0 FPS"));
    EXPECT_EQ(view->previewImage().size(), QSize(1280, 720));
    // Reading again without a new frame finds the same values and emits nothing, so repeated reads
    // don't cause needless redraws.
    view->readPreview();
    EXPECT_EQ(*previews, 1);

    // After a stop, the next read must drop the last picture, rate and face state; otherwise the
    // view would go on showing a camera that is off.
    view->startOrStop();
    view->readPreview();
    EXPECT_EQ(view->fpsText(), QStringLiteral("0.0 FPS"));
    EXPECT_EQ(view->faceStatusText(), QStringLiteral("No Face"));
    EXPECT_TRUE(view->previewImage().isNull());
}

TEST_F(DorvCameraSettingsViewTest, StyleRowsMarkTheStoredStyleAndAClickAlwaysCallsTheManager)
{
    // Cartoon is the second row, which is why the loop below expects the mark at i == 1 and
    // nowhere else.
    edit([](DorvCameraSettings &s) { s.avatarStyle = AvatarStyle::cartoon; });
    const QVariantList rows = view->styleRows();
    ASSERT_EQ(rows.size(), 3);
    const char *expected[][3] = {{"Robot", "cpu", "Metallic spheres and cylinders"},
                                 {"Cartoon", "theatermasks", "Stylized sphere head with painted features"},
                                 {"Geometric", "triangle", "Low-poly custom geometry"}};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap row = rows[i].toMap();
        EXPECT_EQ(row[QStringLiteral("title")].toString(), QString::fromLatin1(expected[i][0]));
        EXPECT_EQ(row[QStringLiteral("icon")].toString(), QString::fromLatin1(expected[i][1]));
        EXPECT_EQ(row[QStringLiteral("description")].toString(), QString::fromLatin1(expected[i][2]));
        EXPECT_EQ(row[QStringLiteral("selected")].toBool(), i == 1);
    }
    view->startOrStop();
    view->chooseStyle(QStringLiteral("Geometric"));
    EXPECT_EQ(stored()->avatarStyle, AvatarStyle::geometric);
    // The same style again still reaches the manager (which stores it), and never restarts.
    view->chooseStyle(QStringLiteral("Geometric"));
    // The single capture is the one from the start above; changing the style leaves the running
    // camera as it is.
    EXPECT_EQ(engine.devices.captures().size(), 1);

    view->setMirrorAvatar(false);
    EXPECT_FALSE(stored()->mirrorAvatar);
    EXPECT_FALSE(view->mirrorAvatar());
    EXPECT_TRUE(manager->isActive());
}

// Reading is lenient and turns what it can't use into black, while writing produces one fixed
// form: a hash and six upper-case digits.
TEST_F(DorvCameraSettingsViewTest, TheColourBindingReadsSixDigitsAndWritesUpperCase)
{
    // Spaces around the value and repeated hashes are dropped, and exactly six characters must
    // remain, so "#FFF" and the eight-digit value read as black. In "#1AZZ2E" the number ends at
    // the first Z: the 1A read so far is taken as the whole value 0x00001A, which puts 26 into
    // blue and leaves red and green at 0.
    const struct {
        const char *stored;
        QColor shown;
    } reads[] = {
        {"#1A1A2E", QColor(26, 26, 46)},  {"1a1a2e", QColor(26, 26, 46)},  {" #1A1A2E ", QColor(26, 26, 46)},
        {"#FFF", QColor(0, 0, 0)},        {"", QColor(0, 0, 0)},           {"#1A1A2E7F", QColor(0, 0, 0)},
        {"##1A1A2E", QColor(26, 26, 46)}, {"#1AZZ2E", QColor(0, 0, 0x1A)}, {"zzzzzz", QColor(0, 0, 0)},
    };
    for (const auto &c : reads) {
        edit([&c](DorvCameraSettings &s) { s.backgroundColorHex = QString::fromLatin1(c.stored); });
        EXPECT_EQ(view->backgroundColor().toRgb(), c.shown) << c.stored;
    }

    // The alpha of 40 is dropped, since the stored form has room for red, green and blue alone.
    view->setBackgroundColor(QColor(0xab, 0x0c, 0xfe, 40));
    EXPECT_EQ(stored()->backgroundColorHex, QStringLiteral("#AB0CFE"));
    // Channels are cut off, not rounded: 0.5 * 255 = 127.5 gives 7F, and 0.999 * 255 = 254.7 gives
    // FE.
    view->setBackgroundColor(QColor::fromRgbF(0.5F, 0.999F, 0.0F));
    EXPECT_EQ(stored()->backgroundColorHex, QStringLiteral("#7FFE00"));
    // A colour given as hue and saturation is converted to RGB before it is written.
    view->setBackgroundColor(QColor::fromHsv(240, 255, 255));
    EXPECT_EQ(stored()->backgroundColorHex, QStringLiteral("#0000FF"));
    // A colour that cannot be expressed writes nothing.
    view->setBackgroundColor(QColor());
    EXPECT_EQ(stored()->backgroundColorHex, QStringLiteral("#0000FF"));
}

TEST_F(DorvCameraSettingsViewTest, SelectImageTakesOnlyAFileThatLoadsAsAnImage)
{
    const QString face = writeImage(QStringLiteral("face.png"));
    // The name ends in .png but the content is plain text, so this file shows that the content
    // decides and not the extension.
    const QString text = engine.folder.file(QStringLiteral("notes.png"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    // The outcomes are used up in order, one for each selectImage call: a cancel, a file that
    // doesn't load, and a panel that fails. None of them may leave an image or a stored path.
    panels.script(FilePanelOutcome::cancel());
    panels.script(FilePanelOutcome::chosen({text}));
    panels.script(FilePanelOutcome::failure(QStringLiteral("gone")));
    for (int i = 0; i < 3; ++i)
        view->selectImage();
    EXPECT_FALSE(view->hasSourceImage());
    // Both outcomes are fine here: nothing stored at all, or settings stored without a path.
    // Testing stored() first keeps the empty case from being dereferenced.
    EXPECT_FALSE(stored() && stored()->faceSwapSourceImagePath);

    panels.script(FilePanelOutcome::chosen({face}));
    view->selectImage();
    // Three earlier attempts and this one.
    ASSERT_EQ(panels.requests().size(), 4u);
    EXPECT_EQ(panels.requests()[0].kind, FilePanelRequest::Kind::singleImage);
    EXPECT_TRUE(view->hasSourceImage());
    EXPECT_EQ(view->sourceImage().size(), QSize(64, 48));
    ASSERT_TRUE(stored()->faceSwapSourceImagePath);
    EXPECT_TRUE(QFile::exists(*stored()->faceSwapSourceImagePath));
    // The user's photo: the owner's only, in a folder only the owner opens.
    const QFileInfo photo(*stored()->faceSwapSourceImagePath);
    EXPECT_EQ(photo.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    // On a folder the execute bit is what permits entry, so it is checked here together with the
    // read bit.
    EXPECT_EQ(QFileInfo(photo.absolutePath()).permissions() &
                  (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());

    // Dropped on the placeholder: the same, and a file that is no image changes nothing.
    EXPECT_FALSE(view->takeImageFile(QUrl::fromLocalFile(text)));
    EXPECT_EQ(view->sourceImage().size(), QSize(64, 48));
    // A web address is refused, although its path ends like an image file.
    EXPECT_FALSE(view->takeImageFile(QUrl(QStringLiteral("https://example.com/face.png"))));
    EXPECT_TRUE(view->takeImageFile(QUrl::fromLocalFile(writeImage(QStringLiteral("wide.png"), QSize(90, 30)))));
    EXPECT_EQ(view->sourceImage().size(), QSize(90, 30));

    // Clearing must reach the view, the manager's loaded image, its settings and the stored
    // settings. A path left behind in the last one could bring the image back with the next load.
    view->clearSourceImage();
    EXPECT_FALSE(view->hasSourceImage());
    EXPECT_TRUE(manager->faceSwapSourceImage().isNull());
    EXPECT_FALSE(manager->settings().faceSwapSourceImagePath);
    EXPECT_FALSE(stored()->faceSwapSourceImagePath);
}

TEST_F(DorvCameraSettingsViewTest, ModelRowsShowWhatLiesInTheModelsFolderOnEveryRead)
{
    const QDir folder(models.modelsFolder());
    const QList<ModelInfo> &all = ModelInfo::all();
    ASSERT_EQ(all.size(), 3);
    // A compiled model is a folder; a plain file counts as well; the third is missing.
    ASSERT_TRUE(folder.mkpath(all[0].fileName));
    QFile plain(folder.filePath(all[1].fileName));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    QVariantList rows = view->modelRows();
    ASSERT_EQ(rows.size(), 3);
    // Matches the preparation above: a folder, an empty file and nothing. Presence under the
    // expected name is enough, as the empty file shows.
    const bool installed[] = {true, true, false};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap row = rows[i].toMap();
        EXPECT_EQ(row[QStringLiteral("name")].toString(), all[i].name);
        EXPECT_EQ(row[QStringLiteral("fileName")].toString(), all[i].fileName);
        EXPECT_EQ(row[QStringLiteral("sizeText")].toString(), QStringLiteral("~%1 MB").arg(all[i].expectedSizeMB));
        EXPECT_EQ(row[QStringLiteral("installed")].toBool(), installed[i]) << i;
        EXPECT_EQ(row[QStringLiteral("icon")].toString(),
                  installed[i] ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("arrow.down.circle"));
    }
    EXPECT_EQ(rows[0].toMap()[QStringLiteral("sizeText")].toString(), QStringLiteral("~120 MB"));

    // The third model appears after the rows were first read, and the next call reports it without
    // any refresh, so the rows can't come from a cached list.
    ASSERT_TRUE(folder.mkpath(all[2].fileName));
    EXPECT_TRUE(view->modelRows()[2].toMap()[QStringLiteral("installed")].toBool());

    EXPECT_EQ(view->modelsNote(), QStringLiteral("Place converted ONNX models in:\n") + folder.path());
    view->openModelsFolder();
    ASSERT_EQ(engine.workspace.openedURLs().size(), 1);
    EXPECT_EQ(engine.workspace.openedURLs()[0], QUrl::fromLocalFile(folder.path()));
}

TEST_F(DorvCameraSettingsViewTest, EnhancementSwitchAndStrengthAreStoredAtOnce)
{
    // The strength is a fraction from 0 to 1 and is shown as a whole percentage.
    const struct {
        double strength;
        const char *text;
    } cases[] = {{0.8, "80%"}, {0.0, "0%"}, {1.0, "100%"}, {0.3, "30%"}, {0.25, "25%"}};
    for (const auto &c : cases)
        EXPECT_EQ(DorvCameraSettingsView::formatStrength(c.strength), QString::fromLatin1(c.text)) << c.strength;

    EXPECT_TRUE(view->faceEnhancementEnabled());
    EXPECT_EQ(view->strengthText(), QStringLiteral("80%"));
    view->setEnhancementStrength(0.6);
    EXPECT_DOUBLE_EQ(stored()->enhancementStrength, 0.6);
    view->setFaceEnhancementEnabled(false);
    EXPECT_FALSE(stored()->faceEnhancementEnabled);
    EXPECT_FALSE(view->faceEnhancementEnabled());
}

TEST_F(DorvCameraSettingsViewTest, TheResolutionBindingReadsRowsAndWritesOnlyTwoIntegers)
{
    EXPECT_EQ(view->resolutionText(), QStringLiteral("1280x720"));
    EXPECT_EQ(view->resolutionIndex(), 1);
    // A size outside the offered list is still shown as text, but has no row, hence -1.
    edit([](DorvCameraSettings &s) {
        s.resolutionWidth = 1024;
        s.resolutionHeight = 768;
    });
    EXPECT_EQ(view->resolutionText(), QStringLiteral("1024x768"));
    EXPECT_EQ(view->resolutionIndex(), -1);
    EXPECT_EQ(view->resolutionOptions(), (QStringList{"640x480", "1280x720", "1920x1080"}));

    // The rows build on each other: a refused text leaves the pair from the row before. Empty
    // pieces around the x are skipped, so "x640x480x" gives 640 and 480, whereas "1920x" has one
    // number and "1x2x3" has three. "-2x-3" is taken, as no range is checked. "12 x34" fails on
    // the space and the twenty-digit number doesn't fit into 64 bits, so both leave -2 and -3.
    const struct {
        const char *text;
        qint64 width, height;
    } cases[] = {
        {"1920x1080", 1920, 1080},
        {"x640x480x", 640, 480},
        {"1920x", 640, 480},
        {"axb", 640, 480},
        {"1x2x3", 640, 480},
        {"+640x480", 640, 480},
        {"-2x-3", -2, -3},
        {"12 x34", -2, -3},
        {"99999999999999999999x1", -2, -3},
        {"", -2, -3},
    };
    for (const auto &c : cases) {
        view->setResolutionText(QString::fromLatin1(c.text));
        EXPECT_EQ(manager->settings().resolutionWidth, c.width) << c.text;
        EXPECT_EQ(manager->settings().resolutionHeight, c.height) << c.text;
    }

    // Stored twice, width first.
    const auto stores = countSignal(manager.get(), &DorvCameraManager::settingsChanged);
    // The pair before this was -2 by -3, so a listener to the first signal sees 640 by -3. Code
    // that reacts to settingsChanged must cope with such a half-written size.
    view->setResolutionText(QStringLiteral("640x480"));
    ASSERT_EQ(*stores, 2);
    EXPECT_EQ(stored()->resolutionWidth, 640);
    EXPECT_EQ(view->resolutionIndex(), 0);
}

TEST_F(DorvCameraSettingsViewTest, TheVirtualCameraSwitchWaitsForTheNextStart)
{
    EXPECT_EQ(view->runningText(), QStringLiteral("Stopped"));
    view->startOrStop();
    view->setVirtualCameraEnabled(true);
    EXPECT_TRUE(stored()->virtualCameraEnabled);
    EXPECT_FALSE(view->isVirtualCameraRunning());
    EXPECT_EQ(view->runningText(), QStringLiteral("Stopped"));
    // One press stops the camera and the next starts it; the new start is what picks up the
    // switch.
    view->startOrStop();
    view->startOrStop();
    EXPECT_TRUE(view->isVirtualCameraRunning());
    EXPECT_EQ(view->runningText(), QStringLiteral("Running"));

    // Switching off waits in the same way: the virtual camera runs on until the camera is stopped.
    view->setVirtualCameraEnabled(false);
    EXPECT_EQ(view->runningText(), QStringLiteral("Running"));
    view->startOrStop();
    EXPECT_EQ(view->runningText(), QStringLiteral("Stopped"));
}

TEST_F(DorvCameraSettingsViewTest, TheVirtualCameraIsRunningOnlyWithItsDeviceAndItsExtension)
{
    using namespace std::chrono_literals;
    // The supervisor gets a clock and a loop of its own, so its restarts can be moved through a
    // minute without touching the engine's time.
    SimulatedClock clock;
    SimulatedMainLoop loop(&clock);
    SimulatedChildProcesses children(&clock);
    bool crashing = false;
    // The script is asked for at launch, so setting crashing later affects the launches that
    // follow. A crashing program ends after one second with exit code 139; otherwise no exit is
    // scripted and it keeps running.
    children.setScript([&crashing](const ChildProcessRequest &) {
        SimulatedChildProcesses::Script script;
        if (crashing)
            script.exit = {{1s, 139}};
        return script;
    });
    CameraExtensionSupervisor::Options options;
    options.program = QStringLiteral("dorvCameraExtension");
    bool device = false;
    {
        CameraExtensionSupervisor extension(children, nullptr, loop, options);
        engine.services.extension = &extension;
        engine.services.loopbackDeviceExists = [&device] { return device; };
        // The view goes first because it points to the old manager. The new manager is built after
        // the services were filled in, since it receives them in its constructor.
        view.reset();
        manager = std::make_unique<DorvCameraManager>(engine.services);
        view = std::make_unique<DorvCameraSettingsView>(
            DorvCameraSettingsView::Services{manager.get(), &models, &engine.devices, &panels, &engine.workspace});

        view->setVirtualCameraEnabled(true);
        view->startOrStop();
        EXPECT_EQ(children.launchCount(), 1);
        EXPECT_EQ(view->runningText(),
                  QStringLiteral("No virtual camera device: install v4l2loopback-dkms and load the module"));
        EXPECT_FALSE(view->isVirtualCameraRunning());

        // The device is looked up through the callback when the text is read, so its arrival shows
        // without restarting the camera or the program.
        device = true;
        EXPECT_EQ(view->runningText(), QStringLiteral("Running"));
        EXPECT_TRUE(view->isVirtualCameraRunning());

        // The extension keeps crashing: its own error, never "Running".
        view->startOrStop();
        EXPECT_EQ(children.runningCount(), 0);
        EXPECT_EQ(view->runningText(), QStringLiteral("Stopped"));
        crashing = true;
        view->startOrStop();
        // Each launch lasts one second, so a minute leaves time for repeated restarts until the
        // supervisor gives up and its error replaces the running text.
        loop.advance(1min);
        EXPECT_EQ(view->runningText(), QStringLiteral("The virtual camera's program stopped 6 times within a minute"));
        EXPECT_FALSE(view->isVirtualCameraRunning());

        // The manager was given a pointer to the supervisor, which ends with this block. View and
        // manager must therefore go before it, and the services must not keep the pointer or the
        // callback into this test's locals.
        view.reset();
        manager.reset();
        engine.services.extension = nullptr;
        engine.services.loopbackDeviceExists = nullptr;
    }
    // Destroying the supervisor leaves no child process running.
    EXPECT_EQ(children.runningCount(), 0);
}

TEST_F(DorvCameraSettingsViewTest, TheVirtualCameraIsRunningOnlyWhenTheExtensionReportsItWrites)
{
    using namespace std::chrono_literals;
    using State = CameraExtensionStatus::State;
    // Both callbacks read these locals by reference, so a test case changes what the manager sees
    // simply by assigning to them.
    std::optional<CameraExtensionStatus> reported;
    bool device = true;
    engine.services.loopbackDeviceExists = [&device] { return device; };
    engine.services.extensionStatus = [&reported] { return reported; };
    view.reset();
    manager = std::make_unique<DorvCameraManager>(engine.services);
    view = std::make_unique<DorvCameraSettingsView>(
        DorvCameraSettingsView::Services{manager.get(), &models, &engine.devices, &panels, &engine.workspace});
    view->setVirtualCameraEnabled(true);
    view->startOrStop();

    const qint64 now = engine.clock.now().toMSecsSinceEpoch();
    const QString noDevice = QStringLiteral("No virtual camera device: install v4l2loopback-dkms and load the module");
    struct Case {
        bool device;
        std::optional<CameraExtensionStatus> reported;
        QString text;
    };
    // A report carries its own time, and its age counts: 9000 ms is still accepted, 11000 ms reads
    // as not answering. A missing device outweighs a fresh Writing report. An error shows its own
    // text, or a general sentence when that text is empty.
    const Case cases[] = {
        {true, std::nullopt, QStringLiteral("The virtual camera's program is starting")},
        {true, CameraExtensionStatus{State::Writing, QString(), now}, QStringLiteral("Running")},
        // The device is open and waits for a program to read it.
        {true, CameraExtensionStatus{State::Idle, QString(), now - 9000}, QStringLiteral("Running")},
        {true, CameraExtensionStatus{State::Writing, QString(), now - 11000},
         QStringLiteral("The virtual camera's program is not answering")},
        // The kernel lists a device the extension could not take (another label, or not an output).
        {true, CameraExtensionStatus{State::NoDevice, QString(), now}, noDevice},
        {false, CameraExtensionStatus{State::Writing, QString(), now}, noDevice},
        {true, CameraExtensionStatus{State::Error, QStringLiteral("The virtual camera device failed: No such device"), now},
         QStringLiteral("The virtual camera device failed: No such device")},
        {true, CameraExtensionStatus{State::Error, QString(), now}, QStringLiteral("The virtual camera device failed")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        device = c.device;
        reported = c.reported;
        EXPECT_EQ(view->runningText(), c.text);
        EXPECT_EQ(view->isVirtualCameraRunning(), c.text == QLatin1String("Running"));
    }

    // A new report reaches the screen without anything else happening.
    device = true;
    reported = CameraExtensionStatus{State::NoDevice, QString(), now};
    // This second lets the manager notice the NoDevice report before counting begins, so the count
    // covers just the change to Writing. The further second at the end brings no new state and
    // therefore no second signal.
    engine.mainLoop.advance(1s);
    const auto changes = countSignal(manager.get(), &DorvCameraManager::isVirtualCameraRunningChanged);
    reported = CameraExtensionStatus{State::Writing, QString(), now + 1000};
    engine.mainLoop.advance(1s);
    EXPECT_EQ(*changes, 1);
    engine.mainLoop.advance(1s);
    EXPECT_EQ(*changes, 1);
    EXPECT_EQ(view->runningText(), QStringLiteral("Running"));

    view->startOrStop();
    EXPECT_EQ(view->runningText(), QStringLiteral("Stopped"));
    // The manager has to go before the locals its callbacks refer to. The fixture would destroy it
    // after this function has returned, when device and reported no longer exist.
    view.reset();
    manager.reset();
    engine.services.loopbackDeviceExists = nullptr;
    engine.services.extensionStatus = nullptr;
}

TEST(CameraPreviewViewTest, TheImageFitsWithItsProportionsCentredOnTheBackground)
{
    // The smaller of the two scales wins. For 1280 by 720 in 400 by 300 that is 400 / 1280 =
    // 0.3125, so the height is 225 and (300 - 225) / 2 = 37.5 remains above and below. The upright
    // image is limited by its height instead: 300 / 640 gives a width of 225 and 87.5 on each
    // side. An empty image or empty bounds give an empty rectangle.
    const struct {
        QSizeF image;
        QRectF bounds, drawn;
    } cases[] = {
        {{1280, 720}, {0, 0, 400, 300}, {0, 37.5, 400, 225}},
        {{640, 480}, {0, 0, 400, 300}, {0, 0, 400, 300}},
        {{480, 640}, {0, 0, 400, 300}, {87.5, 0, 225, 300}},
        {{0, 0}, {0, 0, 400, 300}, {}},
        {{640, 480}, {0, 0, 0, 0}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CameraPreviewView::letterboxRect(c.image, c.bounds), c.drawn);
}

} // namespace

/*
 * Follows the camera manager through whole sessions: launch, camera choice, start, frames, mode
 * and style changes, failures and stop. A start opens the capture, creates a pipeline and, if the
 * virtual camera is switched on, a writer that puts frames on a shared surface with small exchange
 * files beside it. Results come back as main thread tasks, so tests run the queues first and the
 * main loop after them. Settings are checked both in the manager and in the stored preferences.
 */
#include "Camera/DorvCameraManager.h"
#include "Camera/FaceProcessingPipeline.h"
#include "CameraEngineFixture.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Media/PixelBuffer.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Base for the tests below. The manager is not created here, because several tests must first plug
// cameras, set the permission or write preferences that it reads at launch.
class DorvCameraManagerTest : public ::testing::Test {
protected:
    // Calling this again on the same engine stands for a later launch, as preferences and folders
    // persist in the fixture.
    std::unique_ptr<DorvCameraManager> make() { return std::make_unique<DorvCameraManager>(engine.services); }
    // Reads the preferences directly instead of asking the manager, which shows that a change was
    // really saved. Empty when nothing was stored yet.
    std::optional<DorvCameraSettings> stored() const
    {
        const auto data = engine.preferences.data(QStringLiteral("DorvCameraSettings"));
        if (!data)
            return std::nullopt;
        return DorvCameraSettings::fromJson(Json::parseObject(*data));
    }
    QString exchangeFile(const QString &name) const
    {
        // Dereferences the container path without a check, so the simulated paths must provide a
        // container.
        return QDir(*engine.paths.appGroupContainer(SharedFrameIPC::appGroupIdentifier())).filePath(name);
    }
    bool exchangeFilesExist() const
    {
        // Either file counts as present, so a false answer proves that both are gone.
        return QFile::exists(exchangeFile(SharedFrameIPC::surfaceIDFileName)) ||
               QFile::exists(exchangeFile(SharedFrameIPC::frameMetadataFileName));
    }
    void plugDeskCamera() { engine.devices.plug({QStringLiteral("usb-1"), QStringLiteral("Desk Camera")}); }
    void setVirtualCamera(DorvCameraManager &manager, bool enabled)
    {
        // settings() is changed as a copy and handed back whole, which leaves the other fields as
        // they were. The switch is read at the next start, so call this before start() to get an
        // output.
        auto settings = manager.settings();
        settings.virtualCameraEnabled = enabled;
        manager.setSettings(settings);
    }

    CameraEngineFixture engine;
};

TEST_F(DorvCameraManagerTest, FirstLaunchListsAndSelectsTheCameraButNeverItsOwn)
{
    engine.devices.plug({QStringLiteral("/dev/video9"), QStringLiteral("Dorv Camera")});
    plugDeskCamera();
    auto manager = make();
    // The program's own camera was plugged in first, yet it is neither listed nor selected.
    EXPECT_EQ(manager->availableCameras(), (QList<CameraDeviceInfo>{{QStringLiteral("usb-1"), QStringLiteral("Desk Camera")}}));
    EXPECT_EQ(manager->settings().selectedCameraDeviceUID, QStringLiteral("usb-1"));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->selectedCameraDeviceUID, QStringLiteral("usb-1"));
    EXPECT_EQ(manager->cameraAuthorizationStatus(), 3);
}

// With only its own loopback camera connected, a start captures nothing, stays inactive and says
// that no camera was found.
TEST_F(DorvCameraManagerTest, WithOnlyItsOwnCameraAStartFailsWithTheNoCameraError)
{
    engine.devices.plug({QStringLiteral("/dev/video9"), QStringLiteral("Dorv Camera")});
    engine.devices.plug({QStringLiteral("/dev/video10"), QStringLiteral("Dummy video device (0x0001)")});
    // Registers the second device by path, since its name does not give it away. The first is
    // known by its label.
    engine.devices.addLoopbackDevice(QStringLiteral("Dorv Camera"), QStringLiteral("/dev/video10"));
    auto manager = make();
    EXPECT_TRUE(manager->availableCameras().isEmpty());
    manager->start();
    // The capture error travels to the manager as a main thread task, so the message can be read
    // after this.
    engine.mainLoop.runPending();
    EXPECT_FALSE(manager->isActive());
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("No camera device found. Please connect a camera."));
    EXPECT_TRUE(engine.devices.captures().isEmpty());
}

TEST_F(DorvCameraManagerTest, StartingWithoutPermissionChangesNothingElse)
{
    plugDeskCamera();
    engine.devices.setAuthorizationStatus(2);
    auto manager = make();
    manager->start();
    // No main loop run is needed here: the permission is checked inside start(), before a pipeline
    // or a capture is made.
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Camera access not authorized."));
    EXPECT_FALSE(manager->isActive());
    EXPECT_FALSE(manager->pipeline());
    EXPECT_TRUE(engine.devices.captures().isEmpty());
}

TEST_F(DorvCameraManagerTest, StartingTwiceStartsOnceAndFramesReachTheScreenAndTheExchange)
{
    plugDeskCamera();
    auto manager = make();
    setVirtualCamera(*manager, true);
    manager->start();
    manager->start();
    EXPECT_TRUE(manager->isActive());
    EXPECT_TRUE(manager->isVirtualCameraRunning());
    // The second start found the camera active and did nothing; otherwise a second capture would
    // have been recorded.
    EXPECT_EQ(engine.devices.captures().size(), 1);
    ASSERT_TRUE(manager->sharedFrameWriter());
    const auto surface = manager->sharedFrameWriter()->ioSurface();
    ASSERT_TRUE(surface);

    engine.showFace(CameraEngineFixture::face());
    engine.devices.sendFrame();
    // Takes the frame through capture and processing. What is left are the main thread tasks,
    // which is why faceDetected is still false next.
    engine.runQueues();
    // Plain fields change only once the main thread runs its tasks.
    EXPECT_FALSE(manager->faceDetected());
    engine.mainLoop.runPending();
    EXPECT_TRUE(manager->faceDetected());
    EXPECT_EQ(manager->currentPreviewImage().size(), QSize(1280, 720));
    EXPECT_TRUE(QFile::exists(exchangeFile(SharedFrameIPC::frameMetadataFileName)));
    // The avatar's background reached the shared surface.
    const uchar *pixel = surface->constBaseAddress();
    // The bytes are blue, green and red, so the first pixel of the default background #1A1A2E
    // reads 2E 1A 1A.
    EXPECT_EQ(pixel[0], 0x2E);
    EXPECT_EQ(pixel[1], 0x1A);
    EXPECT_EQ(pixel[2], 0x1A);
}

TEST_F(DorvCameraManagerTest, StopClearsLiveStateAndExchangeFilesButKeepsTheError)
{
    plugDeskCamera();
    auto manager = make();
    setVirtualCamera(*manager, true);
    manager->start();
    engine.showFace(CameraEngineFixture::face());
    engine.devices.sendFrame();
    engine.runQueues();
    // The frame rate is measured on the virtual clock, so time must pass between the two frames
    // before fps can rise above 0.
    engine.clock.advanceMs(1000);
    engine.devices.sendFrame();
    engine.runQueues();
    engine.mainLoop.runPending();
    EXPECT_GT(manager->fps(), 0);
    // Set just before the stop to show that stopping clears live state but not a message the user
    // may not have read.
    manager->setErrorMessage(QStringLiteral("Earlier trouble"));
    // Confirms that there is something to remove; without this the check after the stop could pass
    // for the wrong reason.
    EXPECT_TRUE(exchangeFilesExist());

    manager->stop();
    EXPECT_FALSE(manager->isActive());
    EXPECT_FALSE(manager->isVirtualCameraRunning());
    EXPECT_FALSE(manager->faceDetected());
    EXPECT_EQ(manager->fps(), 0);
    EXPECT_TRUE(manager->currentPreviewImage().isNull());
    EXPECT_FALSE(exchangeFilesExist());
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Earlier trouble"));
    EXPECT_EQ(engine.devices.runningCaptureCount(), 0);
}

TEST_F(DorvCameraManagerTest, ModeChangeRestartsOnlyARunningCamera)
{
    plugDeskCamera();
    auto manager = make();
    // While stopped, a mode change is saved and nothing else happens: no capture is opened.
    manager->setMode(DorvCameraMode::faceSwap);
    EXPECT_EQ(stored()->selectedMode, DorvCameraMode::faceSwap);
    EXPECT_FALSE(manager->isActive());
    EXPECT_TRUE(engine.devices.captures().isEmpty());

    setVirtualCamera(*manager, true);
    manager->start();
    // Remembered for comparison: a restart must give both a new pipeline and a new surface, not
    // reuse the old ones.
    const auto firstPipeline = manager->pipeline();
    const auto firstSurface = manager->sharedFrameWriter()->ioSurface()->id();
    manager->setMode(DorvCameraMode::avatar);
    EXPECT_TRUE(manager->isActive());
    EXPECT_NE(manager->pipeline(), firstPipeline);
    EXPECT_EQ(manager->pipeline()->mode(), DorvCameraMode::avatar);
    EXPECT_NE(manager->sharedFrameWriter()->ioSurface()->id(), firstSurface);
    // Two captures were opened over time and one still runs, so the restart closed the first.
    EXPECT_EQ(engine.devices.captures().size(), 2);
    EXPECT_EQ(engine.devices.runningCaptureCount(), 1);
}

TEST_F(DorvCameraManagerTest, OutputSwitchTakesEffectAtTheNextStart)
{
    plugDeskCamera();
    auto manager = make();
    manager->start();
    // The camera is already running here, so switching the output on is stored but has no effect
    // until the stop and start below.
    setVirtualCamera(*manager, true);
    EXPECT_FALSE(manager->isVirtualCameraRunning());
    manager->stop();
    manager->start();
    EXPECT_TRUE(manager->isVirtualCameraRunning());
    // Switching off is deferred in the same way: the output goes on until the camera stops.
    setVirtualCamera(*manager, false);
    EXPECT_TRUE(manager->isVirtualCameraRunning());
    manager->stop();
    EXPECT_FALSE(manager->isVirtualCameraRunning());
}

TEST_F(DorvCameraManagerTest, SourceFacePickedWhileStoppedReachesTheNextFaceSwapPipeline)
{
    plugDeskCamera();
    auto manager = make();
    manager->setMode(DorvCameraMode::faceSwap);
    QImage face(64, 64, QImage::Format_ARGB32);
    // A plain colour in ARGB32 survives PNG without loss. The loader may pick another pixel
    // format, and QImage compares formats too, hence the conversion before the comparisons.
    face.fill(Qt::red);
    manager->setFaceSwapSourceImage(face);
    EXPECT_EQ(manager->faceSwapSourceImage(), face);
    const QString path = manager->faceSwapSourceImagePath();
    EXPECT_TRUE(path.endsWith(QStringLiteral("com.jqv.dorv/DorvCamera/face_swap_source.png")));
    EXPECT_EQ(stored()->faceSwapSourceImagePath, path);
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_ARGB32), face);

    manager->start();
    // The picture is handed to the new pipeline as a task on its processing queue, so that queue
    // must run before sourceImage is read.
    engine.queue(FaceProcessingPipeline::processingQueueLabel).runAll();
    ASSERT_TRUE(manager->pipeline()->faceSwapPipeline());
    EXPECT_EQ(manager->pipeline()->faceSwapPipeline()->sourceImage, face);

    // A later launch reads the picture back from its file.
    manager->stop();
    // The first manager is gone before the next is made, so the picture can come from nowhere but
    // the stored path.
    manager.reset();
    EXPECT_EQ(make()->faceSwapSourceImage().convertToFormat(QImage::Format_ARGB32), face);
}

TEST_F(DorvCameraManagerTest, AvatarStyleReachesOnlyARunningAvatar)
{
    plugDeskCamera();
    auto manager = make();
    manager->setMode(DorvCameraMode::faceSwap);
    manager->start();
    manager->setAvatarStyle(AvatarStyle::geometric);
    EXPECT_EQ(stored()->avatarStyle, AvatarStyle::geometric);
    // Zero tasks: a face swap pipeline is not told about the style, although the choice is saved.
    EXPECT_EQ(engine.queue(FaceProcessingPipeline::processingQueueLabel).runAll(), 0);

    manager->setMode(DorvCameraMode::avatar);
    // The mode change restarted the camera, and the new renderer was built with the saved style,
    // so no queue has to run first.
    EXPECT_EQ(manager->pipeline()->avatarRenderer()->currentStyle(), AvatarStyle::geometric);
    manager->setAvatarStyle(AvatarStyle::cartoon);
    // A style change on a running avatar goes through the processing queue, where it cannot cut
    // into a frame being rendered.
    engine.queue(FaceProcessingPipeline::processingQueueLabel).runAll();
    EXPECT_EQ(manager->pipeline()->avatarRenderer()->currentStyle(), AvatarStyle::cartoon);
}

TEST_F(DorvCameraManagerTest, CameraNoticesAreDebounced)
{
    auto manager = make();
    EXPECT_TRUE(manager->availableCameras().isEmpty());
    plugDeskCamera();
    // The second camera arrives 300 ms after the first and restarts the 500 ms wait. The list is
    // therefore still empty at 799 ms and filled at 800 ms, with both cameras at once.
    engine.mainLoop.advance(std::chrono::milliseconds(300));
    engine.devices.plug({QStringLiteral("usb-2"), QStringLiteral("Side Camera")});
    engine.mainLoop.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(manager->availableCameras().isEmpty());
    engine.mainLoop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(manager->availableCameras().size(), 2);
    EXPECT_EQ(manager->settings().selectedCameraDeviceUID, QStringLiteral("usb-1"));

    // An id of a camera no longer connected stays stored.
    engine.devices.unplug(QStringLiteral("usb-1"));
    engine.mainLoop.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(manager->availableCameras().size(), 1);
    // Keeping the id lets the same camera be used again once it is back; falling to another one
    // here would overwrite the user's choice.
    EXPECT_EQ(manager->settings().selectedCameraDeviceUID, QStringLiteral("usb-1"));
}

TEST_F(DorvCameraManagerTest, StoredRecordWithAMissingKeyKeepsItsOtherFields)
{
    DorvCameraSettings saved;
    saved.frameRate = 15;
    saved.mirrorAvatar = false;
    saved.backgroundColorHex = QStringLiteral("#000000");
    saved.avatarStyle = AvatarStyle::cartoon;
    // Starts from a complete record and damages two fields: one key is removed and one number
    // becomes a text. Both must fall back to their defaults, 30 and 1280, without dragging the
    // intact fields along.
    QJsonObject object = saved.toJson();
    object.remove(QStringLiteral("frameRate"));
    object.insert(QStringLiteral("resolutionWidth"), QStringLiteral("wide"));
    engine.preferences.setData(QStringLiteral("DorvCameraSettings"), Json::serialize(object));
    auto manager = make();
    EXPECT_EQ(manager->settings().frameRate, 30);
    EXPECT_EQ(manager->settings().resolutionWidth, 1280);
    EXPECT_FALSE(manager->settings().mirrorAvatar);
    EXPECT_EQ(manager->settings().backgroundColorHex, QStringLiteral("#000000"));
    EXPECT_EQ(manager->settings().avatarStyle, AvatarStyle::cartoon);
    EXPECT_EQ(stored()->frameRate, 30);
    EXPECT_FALSE(stored()->mirrorAvatar);
}

TEST_F(DorvCameraManagerTest, CaptureFailureDuringStartLeavesEverythingStopped)
{
    plugDeskCamera();
    auto manager = make();
    setVirtualCamera(*manager, true);
    // Makes the next open fail after permission and device choice have passed, so start() has to
    // take back what it had already set up.
    engine.devices.setNextOpenFailure(CaptureOpenResult::Failure::inputRefused);
    manager->start();
    EXPECT_FALSE(manager->isActive());
    EXPECT_FALSE(manager->isVirtualCameraRunning());
    EXPECT_FALSE(manager->pipeline());
    EXPECT_FALSE(exchangeFilesExist());
    // The state above is already clean when start() returns, while the message arrives with the
    // main loop.
    engine.mainLoop.runPending();
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Failed to configure camera input."));
    // The next start clears the message.
    manager->start();
    // The failure was set for one open, so the second attempt goes through.
    EXPECT_TRUE(manager->isActive());
    EXPECT_FALSE(manager->errorMessage());
}

TEST_F(DorvCameraManagerTest, SurfaceThatCannotBeMadeLeavesTheOutputOff)
{
    plugDeskCamera();
    auto manager = make();
    setVirtualCamera(*manager, true);
    engine.surfaces.setFailsCreation(true);
    manager->start();
    // A failed surface costs the virtual camera and nothing more: the capture runs on, without a
    // writer.
    EXPECT_TRUE(manager->isActive());
    EXPECT_FALSE(manager->isVirtualCameraRunning());
    EXPECT_FALSE(manager->sharedFrameWriter());
}

TEST_F(DorvCameraManagerTest, AccessRequestRereadsTheStatusAndLists)
{
    engine.devices.setAuthorizationStatus(0);
    auto manager = make();
    // Plugged in after the manager was made, so the camera can appear in the list through the
    // refresh that follows the answer.
    plugDeskCamera();
    std::optional<bool> answer;
    manager->requestCameraAccess([&](bool granted) { answer = granted; });
    // The callback must wait for the main loop and not run inside the request.
    EXPECT_FALSE(answer);
    engine.mainLoop.runPending();
    EXPECT_EQ(answer, true);
    EXPECT_EQ(manager->cameraAuthorizationStatus(), 3);
    // No time was advanced, so this list comes from the access request and not from the delayed
    // camera notice.
    EXPECT_EQ(manager->availableCameras().size(), 1);

    // A refusal is reported the same way, and the status is read again: it moves from 3 to 2.
    engine.devices.setAccessAnswer(false);
    manager->requestCameraAccess([&](bool granted) { answer = granted; });
    engine.mainLoop.runPending();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(manager->cameraAuthorizationStatus(), 2);
}

} // namespace

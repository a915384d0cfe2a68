/*
 * Drives FaceProcessingPipeline from start to its callbacks with simulated cameras, queues and
 * clock. A frame goes from the camera to the capture queue and on to the processing queue, and
 * comes out as a pixel buffer, a preview, a face flag and, from time to time, a rate. Queued work
 * waits until a test runs it, which lets a test stop, drop or reconfigure the pipeline while a
 * frame is pending. The fixture's callbacks append to containers that the tests then inspect.
 */
#include "Camera/FaceProcessingPipeline.h"
#include "CameraEngineFixture.h"
#include "Platform/Media/PixelBuffer.h"

#include <gtest/gtest.h>

namespace {

class FaceProcessingPipelineTest : public ::testing::Test {
protected:
    FaceProcessingPipelineTest()
    {
        engine.devices.plug({QStringLiteral("usb-1"), QStringLiteral("Desk Camera")});
        settings.selectedCameraDeviceUID = QStringLiteral("usb-1");
        settings.resolutionWidth = 320;
        settings.resolutionHeight = 180;
    }

    // Settings have to be final before this call, because the pipeline keeps its own copy. The
    // callbacks capture the fixture and write into its members, so the pipeline must not deliver
    // after the fixture is gone; the tests hold it in a local variable, which ends first.
    std::shared_ptr<FaceProcessingPipeline> make(DorvCameraMode mode)
    {
        auto pipeline = std::make_shared<FaceProcessingPipeline>(mode, settings, engine.services);
        pipeline->onProcessedFrame = [this](const QImage &image) { previews.push_back(image); };
        pipeline->onPixelBufferReady = [this](std::shared_ptr<PixelBuffer> buffer) { buffers.push_back(buffer); };
        pipeline->onFaceDetected = [this](bool face) { faces.push_back(face); };
        pipeline->onFPSUpdate = [this](double fps) { rates.push_back(fps); };
        pipeline->onError = [this](const QString &message) { errors << message; };
        return pipeline;
    }
    // One camera frame, carried through both queues.
    void frame()
    {
        // A failed assertion returns from this helper alone; the calling test carries on.
        ASSERT_TRUE(engine.devices.sendFrame());
        engine.runQueues();
    }

    CameraEngineFixture engine;
    DorvCameraSettings settings;
    std::vector<QImage> previews;
    std::vector<std::shared_ptr<PixelBuffer>> buffers;
    std::vector<bool> faces;
    std::vector<double> rates;
    QStringList errors;
};

TEST_F(FaceProcessingPipelineTest, StartingTwiceStartsTheCameraOnce)
{
    auto pipeline = make(DorvCameraMode::avatar);
    pipeline->start();
    // The second call must find the pipeline running and leave it alone, or a second capture would
    // be listed below.
    pipeline->start();
    ASSERT_EQ(engine.devices.captures().size(), 1);
    const auto capture = engine.devices.captures().first();
    EXPECT_EQ(capture.uniqueID, QStringLiteral("usb-1"));
    // The preset follows the width: 320 asks for 640 × 480.
    EXPECT_EQ(capture.configuration.width, 640);
    EXPECT_EQ(capture.configuration.frameRate, 30);
    EXPECT_TRUE(pipeline->isRunning());
    pipeline->stop();
    EXPECT_FALSE(pipeline->isRunning());
    EXPECT_EQ(engine.devices.runningCaptureCount(), 0);
}

TEST_F(FaceProcessingPipelineTest, AvatarWithNobodyIsStillRenderedAndCounted)
{
    auto pipeline = make(DorvCameraMode::avatar);
    ASSERT_TRUE(pipeline->hasAvatarRenderer());
    EXPECT_FALSE(pipeline->hasFaceSwapPipeline());
    pipeline->start();
    for (int i = 0; i < 3; ++i)
        frame();
    // There is one report per frame, even when the answer stays the same.
    EXPECT_EQ(faces, (std::vector<bool>{false, false, false}));
    ASSERT_EQ(buffers.size(), 3u);
    // Avatar output takes its size from the settings, not from the 640 × 480 capture.
    EXPECT_EQ(buffers[0]->width(), 320);
    EXPECT_EQ(buffers[0]->height(), 180);
    EXPECT_EQ(previews.size(), 3u);
    EXPECT_EQ(previews[0].size(), QSize(320, 180));
    // The rate counts them: 3 frames over 1.5 s.
    engine.clock.advanceMs(1500);
    frame();
    ASSERT_EQ(rates.size(), 1u);
    // The frame that completes the interval counts too: three frames at 0 s and one at 1.5 s give
    // 4 / 1.5, about 2.67.
    EXPECT_NEAR(rates[0], 4 / 1.5, 1e-9);
}

TEST_F(FaceProcessingPipelineTest, AvatarFollowsTheFaceWithMirroring)
{
    auto pipeline = make(DorvCameraMode::avatar);
    pipeline->start();
    engine.showFace(CameraEngineFixture::face());
    frame();
    EXPECT_EQ(faces, std::vector<bool>{true});
    const SceneNode &head = pipeline->avatarRenderer()->headNode();
    EXPECT_FLOAT_EQ(head.eulerAngles.y(), 0.2f);  // yaw −0.2, mirrored
    EXPECT_FLOAT_EQ(head.eulerAngles.z(), -0.1f); // roll 0.1, mirrored
    // A style change reaches the renderer on the processing queue.
    pipeline->setAvatarStyle(AvatarStyle::cartoon);
    // Still the old style, since the change is only queued at this point.
    EXPECT_EQ(pipeline->avatarRenderer()->currentStyle(), AvatarStyle::robot);
    engine.queue(FaceProcessingPipeline::processingQueueLabel).runAll();
    EXPECT_EQ(pipeline->avatarRenderer()->currentStyle(), AvatarStyle::cartoon);
}

TEST_F(FaceProcessingPipelineTest, FaceSwapWithoutModelsPassesTheCameraFrameThrough)
{
    auto pipeline = make(DorvCameraMode::faceSwap);
    ASSERT_TRUE(pipeline->hasFaceSwapPipeline());
    EXPECT_FALSE(pipeline->hasAvatarRenderer());
    engine.showFace(CameraEngineFixture::face());
    pipeline->start();
    QImage picture(640, 480, QImage::Format_ARGB32);
    picture.fill(QColor(10, 20, 30));
    ASSERT_TRUE(engine.devices.sendFrame(picture));
    engine.runQueues();
    // A face is in view, yet the flag is false, because without models nothing was swapped.
    EXPECT_EQ(faces, std::vector<bool>{false});
    ASSERT_EQ(buffers.size(), 1u);
    // The passed-through buffer keeps the camera's width of 640, not the 320 from the settings.
    EXPECT_EQ(buffers[0]->width(), 640);
    const uchar *pixel = buffers[0]->constBaseAddress();
    EXPECT_EQ(pixel[0], 30); // B, G, R, A
    EXPECT_EQ(pixel[1], 20);
    EXPECT_EQ(pixel[2], 10);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].pixelColor(5, 5), QColor(10, 20, 30));
}

TEST_F(FaceProcessingPipelineTest, RateIsReportedAfterAFullSecond)
{
    auto pipeline = make(DorvCameraMode::faceSwap);
    pipeline->start();
    // 45 frames, the 45th 1.5 s after the start.
    for (int i = 1; i <= 45; ++i) {
        // 44 steps of 20 ms make 880 ms, which stays under a second. The last step adds the
        // remaining 620 ms, and 45 frames / 1.5 s = 30.
        engine.clock.advanceMs(i == 45 ? 1500 - 44 * 20 : 20);
        frame();
        if (i < 45) {
            EXPECT_TRUE(rates.empty()) << i;
        }
    }
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_DOUBLE_EQ(rates[0], 30.0);
    // A new interval began with the report. At 999 ms it is still too short; one more millisecond
    // makes exactly 1 s, which is enough, and two frames fall into it.
    engine.clock.advanceMs(999);
    frame();
    EXPECT_EQ(rates.size(), 1u);
    engine.clock.advanceMs(1);
    frame();
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_DOUBLE_EQ(rates[1], 2.0);
}

TEST_F(FaceProcessingPipelineTest, NewerFramesAreDroppedWhileOneWaits)
{
    auto pipeline = make(DorvCameraMode::faceSwap);
    pipeline->start();
    for (int i = 0; i < 3; ++i)
        engine.devices.sendFrame();
    // All three frames leave the capture queue before any processing runs, so the first is still
    // waiting when the other two arrive and they are dropped.
    engine.queue(CameraCaptureManager::captureQueueLabel).runAll();
    EXPECT_EQ(engine.queue(FaceProcessingPipeline::processingQueueLabel).runAll(), 1);
    EXPECT_EQ(buffers.size(), 1u);
    // Once taken up, the next frame is queued again.
    frame();
    EXPECT_EQ(buffers.size(), 2u);
}

TEST_F(FaceProcessingPipelineTest, StopDropsWaitingFramesAndLaterSettingsDoNotReach)
{
    auto pipeline = make(DorvCameraMode::faceSwap);
    pipeline->start();
    engine.devices.sendFrame();
    // Moves the frame on to the processing queue, so that stop() has something waiting to discard.
    engine.queue(CameraCaptureManager::captureQueueLabel).runAll();
    settings.resolutionWidth = 1920;
    EXPECT_EQ(pipeline->settings().resolutionWidth, 320);
    pipeline->stop();
    engine.queue(FaceProcessingPipeline::processingQueueLabel).runAll();
    EXPECT_TRUE(buffers.empty());
    EXPECT_TRUE(faces.empty());
}

TEST_F(FaceProcessingPipelineTest, CaptureErrorsReachOnErrorDuringStart)
{
    engine.devices.unplug(QStringLiteral("usb-1"));
    auto pipeline = make(DorvCameraMode::avatar);
    pipeline->start();
    EXPECT_EQ(errors, QStringList{QStringLiteral("No camera device found. Please connect a camera.")});
    // A capture error does not reset the running state, so isRunning() alone does not tell whether
    // frames are arriving.
    EXPECT_TRUE(pipeline->isRunning());
}

TEST_F(FaceProcessingPipelineTest, DroppingThePipelineEndsProcessing)
{
    auto pipeline = make(DorvCameraMode::faceSwap);
    pipeline->start();
    engine.devices.sendFrame();
    // Fetched before the reset, so that both queues can be run once the pipeline is gone. The
    // frame has not left the capture queue yet, so its work runs with no pipeline to deliver to.
    auto capture = engine.queues.at(CameraCaptureManager::captureQueueLabel);
    auto processing = engine.queues.at(FaceProcessingPipeline::processingQueueLabel);
    pipeline.reset();
    capture->runAll();
    processing->runAll();
    // Gives anything posted to the main loop its chance to run before the buffers are checked.
    engine.mainLoop.runPending();
    EXPECT_TRUE(buffers.empty());
}

} // namespace

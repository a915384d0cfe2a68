#include "Camera/CameraCaptureManager.h"
#include "CameraEngineFixture.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/Console.h"

#include <gtest/gtest.h>

namespace {

class CameraCaptureManagerTest : public ::testing::Test {
protected:
    CameraCaptureManagerTest()
    {
        capture.onError = [this](const QString &message) { errors << message; };
        capture.onFrame = [this](std::shared_ptr<PixelBuffer> frame, MediaTime) { frames.push_back(frame); };
        devices.plug({QStringLiteral("usb-1"), QStringLiteral("Desk Camera")});
        devices.plug({QStringLiteral("usb-2"), QStringLiteral("Side Camera")});
    }

    SimulatedCameraDevices devices;
    std::shared_ptr<ManualSerialQueue> queue = std::make_shared<ManualSerialQueue>(CameraCaptureManager::captureQueueLabel);
    CameraCaptureManager capture{devices, queue};
    QStringList errors;
    std::vector<std::shared_ptr<PixelBuffer>> frames;
    ConsoleRecorder console;
};

TEST_F(CameraCaptureManagerTest, PresetFollowsTheWidthOnly)
{
    const struct {
        qint64 width;
        QSize preset;
    } cases[] = {{1919, {1280, 720}}, {1920, {1920, 1080}}, {1279, {640, 480}}, {1280, {1280, 720}}, {4000, {1920, 1080}}};
    for (const auto &c : cases) {
        capture.start(QStringLiteral("usb-1"), c.width, 30);
        ASSERT_FALSE(devices.captures().isEmpty());
        const auto configuration = devices.captures().last().configuration;
        EXPECT_EQ(QSize(configuration.width, configuration.height), c.preset) << c.width;
        EXPECT_EQ(configuration.frameRate, 30);
    }
    // Each start stopped the one before.
    EXPECT_EQ(devices.runningCaptureCount(), 1);
}

TEST_F(CameraCaptureManagerTest, ChoosesTheDeviceByIdWithoutFallback)
{
    devices.setDefaultDeviceID(QStringLiteral("usb-2"));
    const struct {
        std::optional<QString> id;
        std::optional<QString> opened;
        QString log;
    } cases[] = {
        {QStringLiteral("usb-1"), QStringLiteral("usb-1"), QStringLiteral("[DorvCamera] Using camera: Desk Camera (usb-1)")},
        {QString(), QStringLiteral("usb-2"), QStringLiteral("[DorvCamera] Using camera: Side Camera (usb-2)")},
        {std::nullopt, QStringLiteral("usb-2"), QStringLiteral("[DorvCamera] Using camera: Side Camera (usb-2)")},
        {QStringLiteral("usb-gone"), std::nullopt, QStringLiteral("[DorvCamera] No camera device found (uid: usb-gone)")},
    };
    for (const auto &c : cases) {
        console.clear();
        errors.clear();
        const int before = int(devices.captures().size());
        capture.start(c.id, 1280, 30);
        EXPECT_TRUE(console.contains(c.log)) << console.lines().join('\n').toStdString();
        if (c.opened) {
            ASSERT_EQ(devices.captures().size(), before + 1);
            EXPECT_EQ(devices.captures().last().uniqueID, *c.opened);
            EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Camera capture started")));
            EXPECT_TRUE(errors.isEmpty());
        } else {
            EXPECT_EQ(devices.captures().size(), before);
            EXPECT_EQ(errors, QStringList{QStringLiteral("No camera device found. Please connect a camera.")});
            EXPECT_FALSE(capture.isRunning());
        }
    }
}

TEST_F(CameraCaptureManagerTest, NoDeviceAtAllLogsNil)
{
    devices.unplug(QStringLiteral("usb-1"));
    devices.unplug(QStringLiteral("usb-2"));
    capture.start(std::nullopt, 1280, 30);
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] No camera device found (uid: nil)")));
    EXPECT_EQ(errors, QStringList{QStringLiteral("No camera device found. Please connect a camera.")});
}

TEST_F(CameraCaptureManagerTest, EachFailureHasItsLineAndMessage)
{
    struct Case {
        std::function<void()> script;
        QString log;
        std::optional<QString> message;
        bool running;
    };
    const Case cases[] = {
        {[this] { devices.setAuthorizationStatus(2); },
         QStringLiteral("[DorvCamera] Camera access not authorized (status: 2)"),
         QStringLiteral("Camera access not authorized. Please grant permission first."), false},
        {[this] { devices.setAuthorizationStatus(0); },
         QStringLiteral("[DorvCamera] Camera access not authorized (status: 0)"),
         QStringLiteral("Camera access not authorized. Please grant permission first."), false},
        {[this] {
             devices.setNextOpenFailure(CaptureOpenResult::Failure::inputCreation, QStringLiteral("EBUSY"),
                                        QStringLiteral("The camera is in use."));
         },
         QStringLiteral("[DorvCamera] Failed to create capture input: EBUSY"),
         QStringLiteral("Failed to access camera: The camera is in use."), false},
        {[this] { devices.setNextOpenFailure(CaptureOpenResult::Failure::inputRefused); },
         QStringLiteral("[DorvCamera] Cannot add input to session"), QStringLiteral("Failed to configure camera input."),
         false},
        {[this] { devices.setFrameRateError(QStringLiteral("device busy")); },
         QStringLiteral("[DorvCamera] Failed to configure frame rate: device busy"), std::nullopt, true},
    };
    for (const auto &c : cases) {
        devices.setAuthorizationStatus(3);
        devices.setFrameRateError(std::nullopt);
        c.script();
        console.clear();
        errors.clear();
        capture.start(QStringLiteral("usb-1"), 1280, 30);
        EXPECT_TRUE(console.contains(c.log)) << c.log.toStdString();
        EXPECT_EQ(errors, c.message ? QStringList{*c.message} : QStringList{}) << c.log.toStdString();
        EXPECT_EQ(capture.isRunning(), c.running) << c.log.toStdString();
    }
}

TEST_F(CameraCaptureManagerTest, FrameRateBelowOneKeepsTheCamerasRate)
{
    capture.start(QStringLiteral("usb-1"), 1280, 0);
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Failed to configure frame rate: frame rate 0 is below 1")));
    EXPECT_TRUE(capture.isRunning());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(CameraCaptureManagerTest, FramesArriveOnTheCaptureQueueUntilStopped)
{
    capture.start(QStringLiteral("usb-1"), 1280, 30);
    ASSERT_TRUE(devices.sendFrame());
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(queue->runAll(), 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->width(), 1280);
    EXPECT_EQ(frames[0]->height(), 720);
    EXPECT_EQ(frames[0]->pixelFormat(), kPixelFormatBGRA);

    // A frame queued before the stop is not delivered after it.
    devices.sendFrame();
    capture.stop();
    queue->runAll();
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(devices.runningCaptureCount(), 0);
    capture.stop();
}

TEST_F(CameraCaptureManagerTest, SyntheticCameraSendsAtTheSetRate)
{
    devices.setSyntheticFace(QImage(40, 40, QImage::Format_ARGB32));
    capture.start(QStringLiteral("usb-1"), 640, 10);
    queue->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(frames.size(), 10u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0]->width(), 640);
    capture.stop();
    queue->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(frames.size(), 10u);
}

} // namespace

/*
 * Drives the capture manager with simulated cameras and a queue run by hand, so that choosing a
 * device, opening it, reporting failures and delivering frames can be checked without hardware. A
 * start picks a camera and a preset, and the simulated devices record what was opened. Results
 * come back through onError and onFrame, and the log lines are compared as well. Frames reach
 * onFrame when the test runs the capture queue, so sending one is not enough.
 */
#include "Camera/CameraCaptureManager.h"
#include "CameraEngineFixture.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/Console.h"

#include <gtest/gtest.h>

namespace {

// Base for the tests below: two ordinary cameras are plugged in and both callbacks collect into
// lists. The devices keep a record of earlier captures, so tests that start repeatedly compare
// counts or look at the last entry.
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
    // Built from devices and queue, which must therefore be declared before it.
    CameraCaptureManager capture{devices, queue};
    QStringList errors;
    std::vector<std::shared_ptr<PixelBuffer>> frames;
    ConsoleRecorder console;
};

TEST_F(CameraCaptureManagerTest, PresetFollowsTheWidthOnly)
{
    // The preset is the widest one that does not exceed the requested width: 1919 falls to 1280 ×
    // 720 and 1920 reaches 1920 × 1080. Below 1280 the answer is 640 × 480, and widths above 1920
    // stay at the largest preset.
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
    // The default is the second camera plugged in, so a start that simply took the first in the
    // list would fail here.
    devices.setDefaultDeviceID(QStringLiteral("usb-2"));
    // A null id and no id both mean the default camera. An id that matches nothing is an error and
    // does not fall back to the default, so the user is not filmed by a camera they did not
    // choose.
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
            // The case before left a capture running. A start that finds no device still ends with
            // the manager stopped, because the old capture is given up first.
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
    // With no id requested the log prints "nil" in its place, while the message for the user stays
    // the same as for an unknown id.
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] No camera device found (uid: nil)")));
    EXPECT_EQ(errors, QStringList{QStringLiteral("No camera device found. Please connect a camera.")});
}

// The program's own camera output, known by its label or as the device the camera extension
// writes to, is never captured: the default passes over it to another camera, and with no
// other camera the start fails with the no-camera message.
TEST_F(CameraCaptureManagerTest, NeverCapturesTheProgramsOwnCamera)
{
    // The two loopbacks are recognised by different means. This one carries the program's label,
    // while the next has a generic name and is known by its device path, registered through
    // addLoopbackDevice.
    const CameraDescription labelled{QStringLiteral("/dev/video4"), QStringLiteral("Dorv Camera")};
    const CameraDescription written{QStringLiteral("/dev/video6"), QStringLiteral("Dummy video device (0x0000)")};
    const CameraDescription desk{QStringLiteral("usb-1"), QStringLiteral("Desk Camera")};
    struct Case {
        const char *name;
        QList<CameraDescription> cameras;
        std::optional<QString> requested;
        std::optional<QString> opened;
    };
    const Case cases[] = {
        {"only the labelled loopback", {labelled}, std::nullopt, std::nullopt},
        {"only the written loopback", {written}, std::nullopt, std::nullopt},
        {"the loopback asked for by id", {labelled, desk}, labelled.uniqueID, std::nullopt},
        {"the written loopback asked for by id", {desk, written}, written.uniqueID, std::nullopt},
        {"loopbacks listed first", {labelled, written, desk}, std::nullopt, desk.uniqueID},
        {"a real camera asked for", {labelled, desk}, desk.uniqueID, desk.uniqueID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh devices and a fresh manager for each case, so that neither cameras nor captures
        // carry over. Just the queue is shared with the fixture.
        SimulatedCameraDevices cameras;
        cameras.addLoopbackDevice(QStringLiteral("Dorv Camera"), written.uniqueID);
        for (const auto &camera : c.cameras)
            cameras.plug(camera);
        CameraCaptureManager own{cameras, queue};
        QStringList ownErrors;
        own.onError = [&ownErrors](const QString &message) { ownErrors << message; };
        own.start(c.requested, 1280, 30);
        if (c.opened) {
            ASSERT_EQ(cameras.captures().size(), 1);
            EXPECT_EQ(cameras.captures().last().uniqueID, *c.opened);
            EXPECT_TRUE(own.isRunning());
            EXPECT_TRUE(ownErrors.isEmpty());
        } else {
            // The streamed text is evaluated when the expectation fails, which means the list has
            // an entry, so last() is not called on an empty list.
            EXPECT_TRUE(cameras.captures().isEmpty()) << cameras.captures().last().uniqueID.toStdString();
            EXPECT_FALSE(own.isRunning());
            EXPECT_EQ(ownErrors, QStringList{QStringLiteral("No camera device found. Please connect a camera.")});
        }
        own.stop();
    }
}

TEST_F(CameraCaptureManagerTest, EachFailureHasItsLineAndMessage)
{
    // One fault and its outcome: script sets up the fault, log is the console line, and an empty
    // message means that onError must stay silent. running tells whether the capture survives the
    // fault.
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
        // Undo the faults of the case before, with 3 as the authorised status. Without this the
        // refused status would hide the later open failures.
        devices.setAuthorizationStatus(3);
        devices.setFrameRateError(std::nullopt);
        c.script();
        console.clear();
        errors.clear();
        capture.start(QStringLiteral("usb-1"), 1280, 30);
        EXPECT_TRUE(console.contains(c.log)) << c.log.toStdString();
        // Comparing the whole list also catches a message sent twice. The frame rate fault expects
        // an empty list: it is logged, and the camera goes on running.
        EXPECT_EQ(errors, c.message ? QStringList{*c.message} : QStringList{}) << c.log.toStdString();
        EXPECT_EQ(capture.isRunning(), c.running) << c.log.toStdString();
    }
}

TEST_F(CameraCaptureManagerTest, FrameRateBelowOneKeepsTheCamerasRate)
{
    // A rate of 0 takes the same path as a device that refuses the rate: logged, not reported to
    // the user, and the capture still starts.
    capture.start(QStringLiteral("usb-1"), 1280, 0);
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Failed to configure frame rate: frame rate 0 is below 1")));
    EXPECT_TRUE(capture.isRunning());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(CameraCaptureManagerTest, FramesArriveOnTheCaptureQueueUntilStopped)
{
    capture.start(QStringLiteral("usb-1"), 1280, 30);
    ASSERT_TRUE(devices.sendFrame());
    // Sending a frame merely queues a task. Delivery happens when the queue runs, which keeps
    // onFrame on the capture queue.
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(queue->runAll(), 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->width(), 1280);
    EXPECT_EQ(frames[0]->height(), 720);
    EXPECT_EQ(frames[0]->pixelFormat(), kPixelFormatBGRA);

    // A frame queued before the stop is not delivered after it.
    devices.sendFrame();
    // The frame is still waiting in the queue at this point. Its task must find the capture
    // stopped and drop the frame, or a stopped camera would still show a picture.
    capture.stop();
    queue->runAll();
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_EQ(devices.runningCaptureCount(), 0);
    // A second stop must be harmless, since callers may stop without asking whether a capture
    // runs.
    capture.stop();
}

TEST_F(CameraCaptureManagerTest, SyntheticCameraSendsAtTheSetRate)
{
    devices.setSyntheticFace(QImage(40, 40, QImage::Format_ARGB32));
    capture.start(QStringLiteral("usb-1"), 640, 10);
    // Ten frames a second over 1000 ms of virtual time gives exactly 10 frames.
    queue->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(frames.size(), 10u);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0]->width(), 640);
    capture.stop();
    // Another second after the stop adds nothing, so the repeating send has ended too.
    queue->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(frames.size(), 10u);
}

} // namespace

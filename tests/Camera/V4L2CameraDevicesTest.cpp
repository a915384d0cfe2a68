/*
 * Checks that the camera list finds no device in a folder without real cameras, and that opening
 * one by id then reports a failure instead of a session.
 */
#include "Platform/Camera/V4L2CameraDevices.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Runs on a folder of its own: the machine's cameras are never opened.
TEST(V4L2CameraDevices, FolderWithoutCaptureDevicesListsNothingAndOpensNothing)
{
    TestFolder folder;
    // A plain file with a camera's name must not be taken for a capture device.
    QFile notADevice(folder.path() + QStringLiteral("/video0"));
    ASSERT_TRUE(notADevice.open(QIODevice::WriteOnly));
    notADevice.close();
    V4L2CameraDevices devices(folder.path());
    EXPECT_EQ(devices.authorizationStatus(), 3);
    EXPECT_TRUE(devices.videoDevices().isEmpty());
    EXPECT_FALSE(devices.defaultDevice());
    std::optional<bool> granted;
    devices.requestAccess([&](bool answer) { granted = answer; });
    // The answer is already there when the call returns, without any loop being run.
    EXPECT_EQ(granted, true);
    ManualSerialQueue queue;
    const auto opened = devices.openCapture(QStringLiteral("usb-1"), {}, queue, {});
    EXPECT_FALSE(opened.session);
    EXPECT_EQ(opened.failure, CaptureOpenResult::Failure::inputCreation);
    EXPECT_EQ(opened.errorDescription, QStringLiteral("The camera is not connected."));
}

} // namespace

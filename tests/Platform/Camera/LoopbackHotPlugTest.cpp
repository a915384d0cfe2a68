#include "Platform/Camera/DeviceFolderWatch.h"
#include "Platform/Media/V4L2CameraExtensionHost.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A test folder stands in for /dev: a "device" is a file whose first line is its card label.
int openLabelledTestDevice(const QString &path, const QByteArray &label)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.readLine().trimmed() != label)
        return -1;
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
}

void writeDeviceFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(LoopbackHotPlug, TheExtensionFindsTheDeviceWhenItAppearsWithoutARestart)
{
    TestFolder folder;
    const QString dev = folder.file(QStringLiteral("dev"));
    QDir().mkpath(dev);
    writeDeviceFile(dev + QStringLiteral("/video0"), "Integrated Webcam\n");

    V4L2CameraExtensionHost host(QStringLiteral("Dorv Camera"), dev, &openLabelledTestDevice);
    EXPECT_FALSE(host.hasDevice());
    int changes = 0;
    DeviceFolderWatch watch(dev, [&host, &changes] {
        ++changes;
        host.openDevice();
    });
    ASSERT_TRUE(watch.isWatching());

    // Another device first: looked at, not taken.
    writeDeviceFile(dev + QStringLiteral("/video1"), "Other Loopback\n");
    QDeadlineTimer patience(std::chrono::minutes(1));
    while (changes == 0 && !patience.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_GT(changes, 0);
    EXPECT_FALSE(host.hasDevice());

    // The module loaded: the device appears and is taken.
    writeDeviceFile(dev + QStringLiteral("/video10"), "Dorv Camera\n");
    while (!host.hasDevice() && !patience.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_TRUE(host.hasDevice());
    EXPECT_EQ(host.devicePath(), dev + QStringLiteral("/video10"));
}

TEST(LoopbackHotPlug, TheDeviceIsFoundByItsLabelInTheKernelsList)
{
    TestFolder folder;
    const QString sysfs = folder.file(QStringLiteral("video4linux"));
    EXPECT_FALSE(videoDeviceLabelled(QStringLiteral("Dorv Camera"), sysfs));
    QDir().mkpath(sysfs + QStringLiteral("/video0"));
    writeDeviceFile(sysfs + QStringLiteral("/video0/name"), "Integrated Webcam\n");
    EXPECT_FALSE(videoDeviceLabelled(QStringLiteral("Dorv Camera"), sysfs));
    QDir().mkpath(sysfs + QStringLiteral("/video7"));
    writeDeviceFile(sysfs + QStringLiteral("/video7/name"), "Dorv Camera\n");
    EXPECT_TRUE(videoDeviceLabelled(QStringLiteral("Dorv Camera"), sysfs));
}

} // namespace

/*
 * Covers how the camera host finds its loopback device and when it writes frames to it. Ordinary
 * files in a temporary folder replace the devices, and an injected opener picks one by the label
 * in its first line. In the hot-plug test a folder watch calls openDevice on each change until the
 * label matches. In the writing test each delivered sample passes through the host, which converts
 * and writes it depending on the reader count, and its counters and state are compared after every
 * step.
 */
#include "Platform/Camera/DeviceFolderWatch.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"
#include "Platform/Media/V4L2CameraExtensionHost.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A test folder stands in for /dev: a "device" is a file whose first line is its card label.
int openLabelledTestDevice(const QString &path, const QByteArray &label)
{
    QFile file(path);
    // A file that cannot be read and one with another label give the same result, -1, so the
    // caller simply sees no device. Trimming removes the newline after the label.
    if (!file.open(QIODevice::ReadOnly) || file.readLine().trimmed() != label)
        return -1;
    // Opened without truncating or appending, so writing starts at offset 0 and the first frame
    // overwrites the label. The file size then counts frame bytes alone.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
}

void writeDeviceFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // A fatal assertion returns from the function it stands in, so this helper has to return void,
    // and a failure here does not by itself end the calling test.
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
    // Declared after the host, so the watch is destroyed first and its callback cannot reach a
    // host that is gone.
    DeviceFolderWatch watch(dev, [&host, &changes] {
        ++changes;
        host.openDevice();
    });
    ASSERT_TRUE(watch.isWatching());

    // Another device first: looked at, not taken.
    writeDeviceFile(dev + QStringLiteral("/video1"), "Other Loopback\n");
    // Real time, since the folder events come from the system. Both waits below share this one
    // minute.
    QDeadlineTimer patience(std::chrono::minutes(1));
    while (changes == 0 && !patience.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_GT(changes, 0);
    EXPECT_FALSE(host.hasDevice());

    // The module loaded: the device appears and is taken.
    writeDeviceFile(dev + QStringLiteral("/video10"), "Dorv Camera\n");
    // Waits for the device and not for another change, because events still pending from the
    // previous file could raise the count first.
    while (!host.hasDevice() && !patience.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_TRUE(host.hasDevice());
    EXPECT_EQ(host.devicePath(), dev + QStringLiteral("/video10"));
}

TEST(LoopbackHotPlug, TheDeviceIsFoundByItsLabelInTheKernelsList)
{
    TestFolder folder;
    const QString sysfs = folder.file(QStringLiteral("video4linux"));
    // The list's folder does not exist yet, which must read as no device and not as a failure.
    EXPECT_FALSE(videoDeviceLabelled(QStringLiteral("Dorv Camera"), sysfs));
    QDir().mkpath(sysfs + QStringLiteral("/video0"));
    writeDeviceFile(sysfs + QStringLiteral("/video0/name"), "Integrated Webcam\n");
    EXPECT_FALSE(videoDeviceLabelled(QStringLiteral("Dorv Camera"), sysfs));
    QDir().mkpath(sysfs + QStringLiteral("/video7"));
    writeDeviceFile(sysfs + QStringLiteral("/video7/name"), "Dorv Camera\n");
    EXPECT_TRUE(videoDeviceLabelled(QStringLiteral("Dorv Camera"), sysfs));
}

// A device file that is written frames; the reader events are whatever the case says.
struct FakeLoopback {
    TestFolder folder;
    QString dev = folder.file(QStringLiteral("dev"));
    bool announcesReaders = false;
    // A count to be reported once; empty means that the device has nothing new to say, which is
    // different from a count of 0.
    std::optional<quint32> pendingReaders;
    bool readOnly = false;

    std::unique_ptr<V4L2CameraExtensionHost> makeHost(bool withDevice)
    {
        QDir().mkpath(dev);
        if (withDevice)
            writeDeviceFile(dev + QStringLiteral("/video3"), "Dorv Camera\n");
        V4L2CameraExtensionHost::ReaderEvents events;
        // The answer decides whether the host knows its readers. These lambdas and the opener keep
        // a pointer to this object, so it has to outlive the host it makes.
        events.subscribe = [this](int) { return announcesReaders; };
        // Hands the count out and leaves none behind, so a single report is not seen again on the
        // next delivery.
        events.take = [this](int) { return std::exchange(pendingReaders, std::nullopt); };
        return std::make_unique<V4L2CameraExtensionHost>(
            QStringLiteral("Dorv Camera"), dev,
            [this](const QString &path, const QByteArray &label) {
                const int fd = openLabelledTestDevice(path, label);
                if (fd < 0 || !readOnly)
                    return fd;
                // A descriptor the frames cannot be written to: every write fails.
                ::close(fd);
                // Writing to a read-only descriptor fails with EBADF, the error text expected
                // further down, while opening still succeeds and the host counts as having a
                // device.
                return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            },
            events);
    }
};

SampleBuffer sampleOf(std::shared_ptr<PixelBuffer> buffer)
{
    return SampleBuffer {std::move(buffer), VideoFormatDescription {kPixelFormatBGRA, 1280, 720}, {}};
}

TEST(LoopbackWriting, FramesAreConvertedOnceEachAndWrittenOnlyWhileSomeoneReads)
{
    using State = V4L2CameraExtensionHost::State;
    // Each step sends a new frame or the last one again, after the device reported a count.
    struct Step {
        bool newFrame;
        std::optional<quint32> readers;
        // Both are running totals since the host was made, not amounts for the single step.
        quint64 conversions, writes;
        State state;
    };
    struct Case {
        const char *name;
        bool device, announcesReaders, readOnly;
        std::vector<Step> steps;
    };
    // In the third case, step 2 brings a new frame while nobody reads, so the totals stay at 1 and
    // 1. Step 3 repeats that frame with one reader: it was not converted before, so both rise to
    // 2. Step 4 repeats it again and only the writes rise, to 3. In the last case the conversion
    // stays at 1 although both writes fail, so the converted frame is kept for the next try.
    const Case cases[] = {
        {"no device: nothing happens", false, false, false,
         {{true, std::nullopt, 0, 0, State::NoDevice}, {true, std::nullopt, 0, 0, State::NoDevice}}},
        {"readers unknown: every sample written, a repeat not converted again", true, false, false,
         {{true, std::nullopt, 1, 1, State::Writing},
          {false, std::nullopt, 1, 2, State::Writing},
          {false, std::nullopt, 1, 3, State::Writing},
          {true, std::nullopt, 2, 4, State::Writing}}},
        {"readers known: one frame to show the device, then idle until one reads and when it leaves", true, true,
         false,
         {{true, std::nullopt, 1, 1, State::Idle},
          {true, 0u, 1, 1, State::Idle},
          {false, 1u, 2, 2, State::Writing},
          {false, std::nullopt, 2, 3, State::Writing},
          {true, 2u, 3, 4, State::Writing},
          {true, 0u, 3, 4, State::Idle},
          {true, std::nullopt, 3, 4, State::Idle},
          {false, 1u, 4, 5, State::Writing}}},
        {"a write the device refuses is an error until one succeeds", true, false, true,
         {{true, std::nullopt, 1, 0, State::Error}, {false, std::nullopt, 1, 0, State::Error}}},
    };
    const auto pool = PixelBufferPool::create({1280, 720, kPixelFormatBGRA});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeLoopback loopback;
        loopback.announcesReaders = c.announcesReaders;
        loopback.readOnly = c.readOnly;
        const auto host = loopback.makeHost(c.device);
        EXPECT_EQ(host->hasDevice(), c.device);
        // A device that does not announce readers and a missing device both leave the readers
        // unknown.
        EXPECT_EQ(host->knowsReaders(), c.device && c.announcesReaders);
        std::shared_ptr<PixelBuffer> frame;
        quint32 shade = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step &step = c.steps[i];
            if (step.newFrame) {
                // The last frame goes back to the pool first, so a new one may reuse its memory.
                frame.reset();
                // The new buffer may have the same address as the last one, so a host that told
                // frames apart by address alone would take it for a repeat and miss a conversion.
                frame = pool->createPixelBuffer(5);
                ASSERT_TRUE(frame);
                frame->fill(uchar(++shade));
            }
            // Set before the delivery, so that a new count already applies to the sample of the
            // same step.
            loopback.pendingReaders = step.readers;
            host->deliver(sampleOf(frame), 0);
            EXPECT_EQ(host->conversionCount(), step.conversions);
            EXPECT_EQ(host->writeCount(), step.writes);
            EXPECT_EQ(host->state(), step.state);
        }
        if (c.readOnly) {
            EXPECT_EQ(host->errorText(), QString::fromLocal8Bit(std::strerror(EBADF)));
        }
        // One frame is 1280 × 720 × 2 = 1,843,200 bytes, so the five writes of the third case must
        // leave 9,216,000. A partial write or a label kept in front would change the size. Cases
        // without a write are skipped.
        if (host->writeCount() > 0) {
            // What was written is whole frames of 1280 × 720 YUYV, from the file's start on.
            EXPECT_EQ(QFileInfo(host->devicePath()).size(), qint64(host->writeCount()) * 1280 * 720 * 2);
        }
    }
}

} // namespace

/*
 * Checks the writing side of a frame exchange that works through one shared surface and two small
 * files in the app group container. A writer creates the surface and stores its id in one file.
 * Copying a frame fills the surface and then rewrites a time stamp in the other file, and stopping
 * takes the surface and both files away. The tests run on simulated paths, clock and surfaces over
 * a temporary folder, and look at the files and the surface bytes, as a reader in another process
 * would have to.
 */
#include "Camera/SharedFrameIPC.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>

namespace {

class SharedFrameIPCTest : public ::testing::Test {
protected:
    QString containerFile(const QString &name) const
    {
        // The container is dereferenced without a check, so the simulated paths must have one when
        // this is called. A test that switches the container off has to switch it on again before
        // it looks for files.
        return QDir(*paths.appGroupContainer(SharedFrameIPC::appGroupIdentifier())).filePath(name);
    }
    std::optional<QByteArray> read(const QString &name) const
    {
        QFile file(containerFile(name));
        // A file that can't be opened gives nullopt, which keeps a missing file apart from one
        // that is there but has no bytes.
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    bool exists(const QString &name) const { return QFile::exists(containerFile(name)); }
    std::shared_ptr<SharedFrameIPC> start(qint64 width, qint64 height)
    {
        auto writer = std::make_shared<SharedFrameIPC>(surfaces, paths, clock);
        writer->createSurface(width, height);
        return writer;
    }
    static double stamp(const QByteArray &bytes)
    {
        // The eight bytes are the bit pattern of a double stored as a little-endian integer. They
        // are read as an integer first, to get the byte order right, and then copied into the
        // double, because a pointer cast would break the aliasing rules. Callers check the size of
        // 8 beforehand, since nothing here does.
        const quint64 bits = qFromLittleEndian<quint64>(bytes.constData());
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    static std::unique_ptr<PixelBuffer> frame(int width, int height, uchar byte)
    {
        auto buffer = std::make_unique<PixelBuffer>(width, height);
        buffer->fill(byte);
        return buffer;
    }
    // The bytes of one surface row.
    static QByteArray row(const SharedSurface &surface, int index)
    {
        // Steps by the surface's own row length and copies the bytes, so the result stays as it
        // was when a later frame overwrites the surface. The index is not checked against the
        // height.
        return QByteArray(reinterpret_cast<const char *>(surface.constBaseAddress() + index * surface.bytesPerRow()),
                          qsizetype(surface.bytesPerRow()));
    }

    // Members are built from top to bottom, so the folder must stand before the paths that take
    // its location.
    TestFolder folder;
    SimulatedAppPaths paths {folder.path()};
    SimulatedClock clock;
    SimulatedSharedSurfaces surfaces;
};

TEST_F(SharedFrameIPCTest, Start_CreatesTheSurfaceAndWritesItsIdInFourLittleEndianBytes)
{
    const auto writer = start(1280, 720);
    const auto surface = writer->ioSurface();
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->width(), 1280);
    EXPECT_EQ(surface->height(), 720);
    EXPECT_EQ(surface->bytesPerRow(), 4 * 1280);
    EXPECT_EQ(surface->allocSize(), 4 * 1280 * 720);
    EXPECT_EQ(surface->pixelFormat(), 0x42475241u);
    EXPECT_EQ(writer->width(), 1280);
    EXPECT_EQ(writer->height(), 720);

    const quint32 id = surface->id();
    // Shifting the bytes out one by one fixes the expected order whatever the machine's own byte
    // order is: an id of 1 must give 01 00 00 00.
    const char bytes[4] = {char(id & 0xFF), char((id >> 8) & 0xFF), char((id >> 16) & 0xFF), char(id >> 24)};
    const QByteArray expected(bytes, 4);
    EXPECT_EQ(read(QStringLiteral("dorvcamera_surface_id")), expected);
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_frame_meta")));
    EXPECT_EQ(SharedFrameIPC::appGroupIdentifier(), QStringLiteral("group.com.jqv.dorv"));
}

TEST_F(SharedFrameIPCTest, EachFrame_StampsEightBytesOfAbsoluteTimeThatGrow)
{
    const auto writer = start(8, 4);
    copyFrameToSharedSurface(writer, *frame(8, 4, 0x11));
    const auto first = read(QStringLiteral("dorvcamera_frame_meta"));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 8);
    // 2024-01-01 12:00:00 UTC is 725803200 s after 2001-01-01 00:00:00 GMT.
    EXPECT_DOUBLE_EQ(stamp(*first), 725803200.0);

    // 33 ms on the virtual clock must show up as 0.033 in the second stamp, which proves that the
    // stamp follows the injected clock.
    clock.advanceMs(33);
    copyFrameToSharedSurface(writer, *frame(8, 4, 0x22));
    const auto second = read(QStringLiteral("dorvcamera_frame_meta"));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 8);
    EXPECT_DOUBLE_EQ(stamp(*second), 725803200.033);
    // The write sequence is even again after each frame.
    EXPECT_EQ(writer->ioSurface()->writeSequence(), 4u);
    // The stamp is rewritten in place; no other file appears beside the two.
    EXPECT_EQ(QDir(*paths.appGroupContainer(SharedFrameIPC::appGroupIdentifier())).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("dorvcamera_frame_meta"), QStringLiteral("dorvcamera_surface_id")}));
}

TEST_F(SharedFrameIPCTest, Frames_OfOtherShapesCopyOnlyWhatFitsAndLeaveTheRest)
{
    struct Case {
        const char *name;
        int width;
        int height;
        // Expected surface row (16 bytes) for each of the 4 rows, over a surface first filled
        // with 0x11.
        QByteArray rows[4];
    };
    // The surface is 4 pixels wide at 4 bytes each, so a row has 16 bytes. A frame 2 pixels wide
    // reaches only the first 8 of them, which gives the half row of new bytes followed by old
    // ones.
    const QByteArray old(16, 0x11);
    const QByteArray full(16, 0x22);
    const QByteArray half = QByteArray(8, 0x22) + QByteArray(8, 0x11);
    const Case cases[] = {
        {"same size", 4, 4, {full, full, full, full}},
        {"short frame keeps the rows below", 4, 2, {full, full, old, old}},
        {"long rows are cut", 6, 4, {full, full, full, full}},
        {"narrow rows leave the rest of each row", 2, 4, {half, half, half, half}},
        {"taller frame stops at the surface", 4, 9, {full, full, full, full}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto writer = start(4, 4);
        // Fills the whole surface first, so that bytes the second frame doesn't reach can be told
        // from bytes it wrote.
        copyFrameToSharedSurface(writer, *frame(4, 4, 0x11));
        copyFrameToSharedSurface(writer, *frame(c.width, c.height, 0x22));
        const auto surface = writer->ioSurface();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(row(*surface, i).toHex(), c.rows[i].toHex()) << "row " << i;
        writer->stop();
    }
}

TEST_F(SharedFrameIPCTest, Stop_RemovesBothFilesAndAStopWithoutOutputTouchesNone)
{
    SharedFrameWriterSlot slot;
    slot.setWriter(start(4, 4));
    copyFrameToSharedSurface(slot, *frame(4, 4, 0x11));
    ASSERT_TRUE(exists(QStringLiteral("dorvcamera_surface_id")));
    ASSERT_TRUE(exists(QStringLiteral("dorvcamera_frame_meta")));
    // The id has to be read before the stop, because afterwards the slot has no writer to ask. It
    // is needed to show that the surface can't be looked up any more.
    const quint32 id = slot.writer()->ioSurface()->id();

    slot.stopWriter();
    EXPECT_FALSE(slot.writer());
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_surface_id")));
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_frame_meta")));
    EXPECT_FALSE(surfaces.lookup(id));

    // Files another run left stay where they are when no output runs.
    QFile leftover(containerFile(QStringLiteral("dorvcamera_surface_id")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("abcd");
    leftover.close();
    // The slot lost its writer in the stop above, so this second stop has nothing to end and must
    // not delete a file by its name alone.
    slot.stopWriter();
    EXPECT_EQ(read(QStringLiteral("dorvcamera_surface_id")), QByteArray("abcd"));
}

TEST_F(SharedFrameIPCTest, StartStopStart_CreatesANewSurfaceAndWritesItsId)
{
    auto first = start(4, 4);
    const quint32 firstID = first->ioSurface()->id();
    first->stop();
    EXPECT_FALSE(first->ioSurface());

    auto second = start(4, 4);
    ASSERT_TRUE(second->ioSurface());
    const quint32 secondID = second->ioSurface()->id();
    EXPECT_NE(secondID, firstID);
    const auto content = read(QStringLiteral("dorvcamera_surface_id"));
    ASSERT_TRUE(content);
    EXPECT_EQ(qFromLittleEndian<quint32>(content->constData()), secondID);
    // Only the second surface is alive, so stopping the first writer really released its surface.
    EXPECT_EQ(surfaces.liveCount(), 1);
}

TEST_F(SharedFrameIPCTest, AFrameAfterStop_WritesNothing)
{
    const auto writer = start(4, 4);
    const auto surface = writer->ioSurface();
    writer->stop();
    // A copy that took its references before the stop still finishes, but stamps nothing.
    writer->writeFrameTimestamp();
    // The stopped writer has no surface, so the copy has no target and must not bring the stamp
    // file back.
    copyFrameToSharedSurface(writer, *frame(4, 4, 0x22));
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_frame_meta")));
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_surface_id")));
}

TEST_F(SharedFrameIPCTest, SizesOutOfRangeOrARefusedSurface_LeaveNoSurfaceAndNoFile)
{
    // Covers zero and negative sides, one step past the limit of 8192 on either side, and a pair
    // whose product, 2 to the power of 124, doesn't fit in 64 bits.
    const std::pair<qint64, qint64> sizes[] = {{0, 720}, {1280, 0}, {-1, 720}, {8193, 720}, {1280, 8193},
                                               {qint64(1) << 62, qint64(1) << 62}};
    for (const auto &[width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const auto writer = start(width, height);
        EXPECT_FALSE(writer->ioSurface());
        // The writer still reports the size it was asked for, so its width and height don't tell
        // whether a surface exists.
        EXPECT_EQ(writer->width(), width);
        EXPECT_EQ(writer->height(), height);
        copyFrameToSharedSurface(writer, *frame(4, 4, 0x22));
        EXPECT_FALSE(exists(QStringLiteral("dorvcamera_surface_id")));
        EXPECT_FALSE(exists(QStringLiteral("dorvcamera_frame_meta")));
    }
    // 8192 itself is accepted. That start writes an id file and nothing stops its writer, so the
    // file is deleted by hand before the refused start is checked.
    EXPECT_TRUE(start(8192, 1)->ioSurface());
    QFile::remove(containerFile(QStringLiteral("dorvcamera_surface_id")));

    surfaces.setFailsCreation(true);
    const auto refused = start(1280, 720);
    EXPECT_FALSE(refused->ioSurface());
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_surface_id")));
}

TEST_F(SharedFrameIPCTest, NoContainer_CopiesFramesButWritesNoFile)
{
    paths.setHasAppGroupContainer(false);
    const auto writer = start(4, 4);
    ASSERT_TRUE(writer->ioSurface());
    copyFrameToSharedSurface(writer, *frame(4, 4, 0x33));
    EXPECT_EQ(row(*writer->ioSurface(), 3), QByteArray(16, 0x33));
    writer->stop();
    // The helper that builds file names needs a container, so it is switched on again before the
    // two files are looked for.
    paths.setHasAppGroupContainer(true);
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_surface_id")));
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_frame_meta")));
}

TEST_F(SharedFrameIPCTest, Start_RemovesTheSurfaceAnEndedRunLeftInTheIdFile)
{
    QFile leftover(containerFile(QStringLiteral("dorvcamera_surface_id")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    // Read as little-endian, 39 30 00 00 is 0x3039, which is 12345.
    leftover.write(QByteArray::fromHex("39300000")); // 12345
    leftover.close();
    start(4, 4);
    EXPECT_EQ(surfaces.removedOrphans(), QList<quint32>({12345u}));
}

TEST_F(SharedFrameIPCTest, AFrameWithoutMemory_IsNotCopiedNorStamped)
{
    const auto writer = start(4, 4);
    copyFrameToSharedSurface(writer, PixelBuffer(0, 0));
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_frame_meta")));
    // A sequence still at 0 shows that no write was even begun on the surface.
    EXPECT_EQ(writer->ioSurface()->writeSequence(), 0u);
}

TEST_F(SharedFrameIPCTest, WriterSlot_WithoutWriterCopiesNothingAndASwapTakesEffectAtTheNextFrame)
{
    SharedFrameWriterSlot slot;
    copyFrameToSharedSurface(slot, *frame(4, 4, 0x11));
    EXPECT_FALSE(exists(QStringLiteral("dorvcamera_frame_meta")));

    auto first = start(4, 4);
    slot.setWriter(first);
    copyFrameToSharedSurface(slot, *frame(4, 4, 0x11));
    auto second = start(4, 4);
    slot.setWriter(second);
    copyFrameToSharedSurface(slot, *frame(4, 4, 0x22));
    // The first surface keeps its 0x11 bytes, so the frame after the swap went to the second
    // writer alone.
    EXPECT_EQ(row(*first->ioSurface(), 0), QByteArray(16, 0x11));
    EXPECT_EQ(row(*second->ioSurface(), 0), QByteArray(16, 0x22));
}

} // namespace

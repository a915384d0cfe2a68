/*
 * Drives the frame reader against simulated surfaces and real files in the app group container. A
 * writer from the fixture, or raw bytes from a test, puts a surface id in one file and a frame
 * time in the other; the reader finds the surface by id, and copies its pixels into a pooled 1280
 * × 720 buffer when the time differs from the last one taken. The tests pin down when a frame
 * counts as new, when a surface is looked up, and which failures leave the stamp untaken so that
 * the frame can still be delivered later.
 */
#include "CameraExtension/SharedFrameReader.h"
#include "CameraExtensionFixture.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace {

// Adds raw writes of the two exchange files, so a test can leave content there that the fixture's
// writer would not produce.
class SharedFrameReaderTest : public CameraExtensionFixture {
protected:
    void writeRaw(const QString &name, const QByteArray &content)
    {
        QFile file(QDir(*paths.appGroupContainer(QStringLiteral("group.com.jqv.dorv"))).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // The id file is exactly four bytes, little-endian; other lengths are refused by the reader.
    void writeID(quint32 id)
    {
        QByteArray bytes(4, Qt::Uninitialized);
        qToLittleEndian(id, bytes.data());
        writeRaw(QStringLiteral("dorvcamera_surface_id"), bytes);
    }
    // The time file holds the bit pattern of a double as eight little-endian bytes, so the bits
    // are copied into an integer before the byte order is fixed.
    void writeTime(double time)
    {
        quint64 bits;
        std::memcpy(&bits, &time, sizeof bits);
        QByteArray bytes(8, Qt::Uninitialized);
        qToLittleEndian(bits, bytes.data());
        writeRaw(QStringLiteral("dorvcamera_frame_meta"), bytes);
    }
    // The 5 is the limit on buffers out of the pool at once: with five still held, the reader gets
    // none and returns null.
    std::shared_ptr<PixelBuffer> next() { return reader.nextPixelBuffer(*pool, 5); }

    SharedFrameReader reader {surfaces, paths};
    std::shared_ptr<PixelBufferPool> pool = PixelBufferPool::create({1280, 720, kPixelFormatBGRA});
};

TEST_F(SharedFrameReaderTest, ANewStamp_GivesOneCopyOfTheFrameAndAnEqualStampNone)
{
    EXPECT_EQ(reader.appGroupID(), QStringLiteral("group.com.jqv.dorv"));
    EXPECT_EQ(reader.surfaceIDFileName, QStringLiteral("dorvcamera_surface_id"));
    EXPECT_EQ(reader.frameMetadataFileName, QStringLiteral("dorvcamera_frame_meta"));

    const auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF102030);
    const auto buffer = next();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->width(), 1280);
    EXPECT_EQ(buffer->height(), 720);
    EXPECT_EQ(pixel(*buffer, 0, 0), 0xFF102030u);
    EXPECT_EQ(pixel(*buffer, 1279, 719), 0xFF102030u);
    EXPECT_EQ(reader.lastSurfaceID(), writer->ioSurface()->id());
    EXPECT_DOUBLE_EQ(reader.lastTimestamp(), 725803200.0);

    // A copy, not a view: the next frame does not change the buffer already handed out.
    clock.advanceMs(33);
    writeFrame(writer, 0xFF405060);
    EXPECT_EQ(pixel(*buffer, 0, 0), 0xFF102030u);

    const auto second = next();
    ASSERT_TRUE(second);
    EXPECT_EQ(pixel(*second, 640, 360), 0xFF405060u);
    // Same stamp again: nothing new.
    EXPECT_FALSE(next());
    // Three reads under one unchanged id cost a single look-up, because the reader keeps the
    // surface it found.
    EXPECT_EQ(surfaces.lookupCount(writer->ioSurface()->id()), 1);
}

TEST_F(SharedFrameReaderTest, IdFilesOfTheWrongLength_LeaveTheSurfaceAsItWas)
{
    const auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF000001);
    ASSERT_TRUE(next());
    const auto held = reader.currentSurface();
    ASSERT_TRUE(held);
    // Lengths 0, 3 and 5 lie around the valid 4. A bad id file must neither drop the held surface
    // nor cause a new look-up.
    for (const QByteArray &content : {QByteArray(), QByteArray(3, 0x01), QByteArray(5, 0x01)}) {
        SCOPED_TRACE(content.size());
        writeRaw(QStringLiteral("dorvcamera_surface_id"), content);
        clock.advanceMs(33);
        writeFrame(writer, 0xFF000002);
        // The frame-time file still moves on, and the surface held is still read.
        writeRaw(QStringLiteral("dorvcamera_surface_id"), content);
        EXPECT_TRUE(next());
        EXPECT_EQ(reader.currentSurface(), held);
        EXPECT_EQ(reader.lastSurfaceID(), writer->ioSurface()->id());
    }
    EXPECT_EQ(surfaces.totalLookups(), 1);
}

TEST_F(SharedFrameReaderTest, TheSameId_IsNeverLookedUpTwiceEvenAfterAFailedLookUp)
{
    writeID(777);
    writeTime(10.0);
    EXPECT_FALSE(next());
    EXPECT_FALSE(next());
    EXPECT_FALSE(reader.currentSurface());
    // The id is remembered although nothing was found under it. That is what stops a look-up on
    // each tick while the id stays the same.
    EXPECT_EQ(reader.lastSurfaceID(), 777u);
    EXPECT_EQ(surfaces.lookupCount(777), 1);

    // The surface appears later under that id: it is still not looked up again.
    const auto late = surfaces.createWithID(777, {4, 4, 4, 16, 64, kPixelFormatBGRA});
    EXPECT_FALSE(next());
    EXPECT_EQ(surfaces.lookupCount(777), 1);
}

TEST_F(SharedFrameReaderTest, TimeFilesOfTheWrongLength_GiveNoFrame)
{
    const auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF000001);
    // Only eight bytes make a time; 7 and 9 are the nearest misses, and 16 shows that a longer
    // file is not simply cut short.
    for (int length : {0, 7, 9, 16}) {
        SCOPED_TRACE(length);
        writeRaw(QStringLiteral("dorvcamera_frame_meta"), QByteArray(length, 0x41));
        EXPECT_FALSE(next());
    }
    EXPECT_DOUBLE_EQ(reader.lastTimestamp(), 0.0);
    // NaN compares unequal to any number, itself included, so a bare "differs from the last stamp"
    // test would take it as new on each read. It has to be refused explicitly.
    writeTime(std::nan(""));
    EXPECT_FALSE(next());
    writeTime(5.0);
    EXPECT_TRUE(next());
}

// A stamp is new when it differs from the last one, not only when it is greater; otherwise the
// picture would freeze until the clock caught up.
TEST_F(SharedFrameReaderTest, ALowerStamp_IsNewAfterARestartAndAfterTheClockWasSetBack)
{
    auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF000001);
    ASSERT_TRUE(next());
    writer->stop();
    EXPECT_FALSE(next());

    // The next run's clock is behind the last stamp taken.
    clock.setNow(clock.now().addSecs(-3600));
    writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF000002);
    auto buffer = next();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(pixel(*buffer, 0, 0), 0xFF000002u);
    // An hour back on the clock is 3600 less in the stamp, which is therefore counted in seconds.
    EXPECT_DOUBLE_EQ(reader.lastTimestamp(), 725803200.0 - 3600);

    // Set back again while the same surface runs: still a new frame.
    clock.setNow(clock.now().addSecs(-60));
    writeFrame(writer, 0xFF000003);
    buffer = next();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(pixel(*buffer, 0, 0), 0xFF000003u);
}

TEST_F(SharedFrameReaderTest, OtherSurfaceSizes_AreFittedInsideTheBufferWithGreyAround)
{
    struct Case {
        int width;
        int height;
        // A point inside the picture and one in the margin, if any.
        QPoint inside;
        std::optional<QPoint> margin;
    };
    // The scale is the smaller of 1280/width and 720/height, and the rest is split evenly. 640 ×
    // 480 grows by 1.5 to 960 × 720, leaving 160 columns each side; 1280 × 1024 shrinks to 900 ×
    // 720, leaving 190; 1920 × 480 becomes 1280 × 320, leaving 200 rows above and below.
    const Case cases[] = {
        {1920, 1080, {0, 0}, std::nullopt},
        {640, 480, {160, 0}, QPoint(159, 360)},
        {1280, 1024, {640, 0}, QPoint(184, 360)},
        {1920, 480, {0, 200}, QPoint(640, 199)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto writer = startWriter(c.width, c.height);
        clock.advanceMs(33);
        writeFrame(writer, 0xFF3080C0);
        const auto buffer = next();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->width(), 1280);
        EXPECT_EQ(buffer->height(), 720);
        EXPECT_EQ(pixel(*buffer, c.inside.x(), c.inside.y()), 0xFF3080C0u);
        // The point mirrored through the centre must show the picture too, which catches a fit
        // that is not centred.
        EXPECT_EQ(pixel(*buffer, 1279 - c.inside.x(), 719 - c.inside.y()), 0xFF3080C0u);
        if (c.margin) {
            EXPECT_EQ(pixel(*buffer, c.margin->x(), c.margin->y()), 0x40404040u);
        }
        writer->stop();
    }
}

TEST_F(SharedFrameReaderTest, WithoutContainerOrIdFile_NothingIsLookedUp)
{
    EXPECT_FALSE(next());
    EXPECT_EQ(surfaces.totalLookups(), 0);

    const auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF000001);
    paths.setHasAppGroupContainer(false);
    // The missing container must not use up the frame: once it is back, the same stamp still gives
    // a buffer.
    EXPECT_FALSE(next());
    EXPECT_EQ(surfaces.totalLookups(), 0);
    paths.setHasAppGroupContainer(true);
    EXPECT_TRUE(next());
}

TEST_F(SharedFrameReaderTest, AfterTheFilesAreDeleted_NoFrameButTheSurfaceIsKept)
{
    const auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF000001);
    ASSERT_TRUE(next());
    const auto held = reader.currentSurface();
    writer->stop();
    EXPECT_FALSE(next());
    // Keeping the surface means that a stop alone does not force a new look-up; only a different
    // id does.
    EXPECT_EQ(reader.currentSurface(), held);
}

TEST_F(SharedFrameReaderTest, ATornOrUnwrittenFrame_IsLeftForTheNextTickWithItsStamp)
{
    const auto writer = startWriter(1280, 720);
    // A stamp but no frame ever written to this surface (a stale time file).
    writeTime(99.0);
    EXPECT_FALSE(next());
    EXPECT_DOUBLE_EQ(reader.lastTimestamp(), 0.0);

    writeFrame(writer, 0xFF000001);
    const auto surface = writer->ioSurface();
    // Holding the lock puts the surface in the state of a writer halfway through a frame.
    surface->lock();
    EXPECT_FALSE(next());
    EXPECT_DOUBLE_EQ(reader.lastTimestamp(), 0.0);
    surface->unlock();
    // No new frame was written since the refused read. This works only because the refusal left
    // the last stamp at 0, so the waiting frame still counts as new.
    const auto buffer = next();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(pixel(*buffer, 0, 0), 0xFF000001u);
}

TEST_F(SharedFrameReaderTest, AnEmptyPool_GivesNoFrameAndKeepsTheStamp)
{
    const auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF000001);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(pool->createPixelBuffer(5));
    EXPECT_FALSE(next());
    // Releasing one buffer brings the count below the limit of 5, and the frame missed above is
    // delivered, since its stamp was not recorded.
    held.pop_back();
    EXPECT_TRUE(next());
}

} // namespace

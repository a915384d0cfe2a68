/*
 * Shares pixel memory between a writer and readers that find it by a numeric id, and checks who
 * may write, when the id disappears and which segments are refused. The writer owns the name:
 * dropping it ends new lookups, while a reader that is already mapped keeps its memory. A sequence
 * number in the shared memory tells readers about writes. The simulated store is held to the same
 * rules of ownership.
 */
#include "Platform/Media/SharedSurface.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Describes tightly packed rows of 4-byte pixels: 64 x 32 gives 256 bytes a row and 8192 in all.
SharedSurfaceProperties bgra(qint64 width, qint64 height)
{
    return {width, height, 4, 4 * width, 4 * width * height, 0x42475241};
}

// Every surface a test makes is dropped by the test, which removes its name.
class PosixSharedSurfacesTest : public ::testing::Test {
protected:
    PosixSharedSurfaces surfaces;
};

TEST_F(PosixSharedSurfacesTest, ACreatedSurface_IsFoundByIdReadOnlyWithTheSameRows)
{
    auto writer = surfaces.create(bgra(64, 32));
    ASSERT_TRUE(writer);
    EXPECT_NE(writer->id(), 0u);
    EXPECT_EQ(writer->width(), 64);
    EXPECT_EQ(writer->height(), 32);
    EXPECT_EQ(writer->bytesPerRow(), 256);
    EXPECT_EQ(writer->allocSize(), 256 * 32);
    EXPECT_EQ(writer->pixelFormat(), 0x42475241u);
    ASSERT_TRUE(writer->baseAddress());
    // Locking and unlocking each add one to the sequence, so it is odd during a write and even
    // between writes. This first write takes it from 0 to 2, the next to 3 and then 4. A reader
    // that finds an odd number, or a different one after reading, knows its copy may be mixed.
    writer->lock();
    std::memset(writer->baseAddress(), 0x5A, 256 * 32);
    writer->unlock();

    auto reader = surfaces.lookup(writer->id());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->width(), 64);
    EXPECT_EQ(reader->height(), 32);
    // A looked-up surface offers no writable address, so pixels are read through the const one.
    EXPECT_FALSE(reader->baseAddress());
    EXPECT_EQ(reader->constBaseAddress()[256 * 32 - 1], 0x5A);
    EXPECT_EQ(reader->writeSequence(), 2u);

    writer->lock();
    EXPECT_EQ(reader->writeSequence(), 3u);
    writer->baseAddress()[0] = 0x11;
    writer->unlock();
    EXPECT_EQ(reader->sequenceAfterRead(), 4u);
    EXPECT_EQ(reader->constBaseAddress()[0], 0x11);

    // Dropping the writer removes the name; the reader's mapping stays.
    const quint32 id = writer->id();
    writer.reset();
    EXPECT_FALSE(surfaces.lookup(id));
    EXPECT_EQ(reader->constBaseAddress()[1], 0x5A);
}

TEST_F(PosixSharedSurfacesTest, InvalidProperties_CreateNothing)
{
    // Each side may be 1 to 8192, so 8193 is just too large. The spelled-out entries each break
    // one field of a valid 10 x 10 surface, whose rows take 40 bytes and whose total is 400.
    const SharedSurfaceProperties cases[] = {
        bgra(0, 10), bgra(10, 0), bgra(8193, 10), bgra(10, 8193), bgra(-4, 10),
        {10, 10, 4, 40, 400, 0x32564559},  // another pixel format
        {10, 10, 4, 44, 440, 0x42475241},  // padded rows
        {10, 10, 4, 40, 399, 0x42475241},  // wrong size
        {10, 10, 2, 40, 400, 0x42475241},  // wrong element size
    };
    for (const auto &properties : cases)
        EXPECT_FALSE(surfaces.create(properties)) << properties.width << " x " << properties.height;
    auto largest = surfaces.create(bgra(8192, 1));
    EXPECT_TRUE(largest);
}

TEST_F(PosixSharedSurfacesTest, MalformedOrUnknownSegments_AreNotFound)
{
    EXPECT_FALSE(surfaces.lookup(0));
    // A random id, so that runs side by side never share the name.
    const quint32 id = 0x80000000u | QRandomGenerator::global()->bounded(0x7FFFFFFFu);
    const QByteArray name = PosixSharedSurfaces::segmentName(id);
    ::shm_unlink(name.constData());
    EXPECT_FALSE(surfaces.lookup(id));

    // A segment whose header does not agree with its size.
    const int fd = ::shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Room for a 64-byte header and the 16 bytes of a 2 x 2 surface. The new segment is filled
    // with zeros, so the first lookup meets a header that describes no surface.
    ASSERT_EQ(::ftruncate(fd, 64 + 16), 0);
    EXPECT_FALSE(surfaces.lookup(id)); // zero header
    auto *bytes = static_cast<uchar *>(::mmap(nullptr, 80, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(bytes, MAP_FAILED);
    SharedSurface::writeHeader(bytes, bgra(2, 2)); // 16 bytes of rows: agrees
    EXPECT_TRUE(surfaces.lookup(id));
    // The header now asks for 64 + 64 = 128 bytes in a segment of 80. Accepting it would let a
    // reader run past the end of the memory.
    SharedSurface::writeHeader(bytes, bgra(4, 4)); // 64 bytes of rows claimed
    EXPECT_FALSE(surfaces.lookup(id));
    ::munmap(bytes, 80);
    ::close(fd);

    // An orphan is removed by id.
    surfaces.removeOrphan(id);
    EXPECT_LT(::shm_open(name.constData(), O_RDONLY, 0), 0);
}

TEST(SimulatedSharedSurfacesTest, DroppingTheWriterRemovesTheIdButNotAReadersMemory)
{
    SimulatedSharedSurfaces surfaces;
    auto writer = surfaces.create(bgra(2, 2));
    ASSERT_TRUE(writer);
    // The last byte of the 2 x 2 surface, 2 x 2 x 4 - 1 = 15.
    writer->baseAddress()[15] = 0x77;
    auto reader = surfaces.lookup(writer->id());
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->baseAddress());
    const quint32 id = writer->id();
    writer.reset();
    EXPECT_EQ(surfaces.liveCount(), 0);
    EXPECT_FALSE(surfaces.lookup(id));
    EXPECT_EQ(reader->constBaseAddress()[15], 0x77);
    // Lookups that fail are counted too: one found the surface and one came after it was gone.
    EXPECT_EQ(surfaces.lookupCount(id), 2);
}

} // namespace

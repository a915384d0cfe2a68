/*
 * Tests how a chosen picture or video becomes the media of the dorv page, how it is found again
 * and removed, and how a poster image is made from it. Two pieces of state must agree: a file in
 * the dorv folder and its name under a preferences key. Saving stores the file and then its name,
 * reading accepts the name only if a suitable file is there, and removal clears both. Each test
 * works in its own folder with preferences held in memory, and posters are made straight from a
 * path without either.
 */
#include "Core/Managers/Enforcement/DorvPageMedia.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"
#include "Support/TestSupport.h"
#include "TestVideo.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace {

// Tests set and read this key directly, so it must be the same one that saving, reading and
// removal use.
const QString pageMediaKey = QStringLiteral("DorvScreenMediaFileName");

// The orientation a phone stores with an upright portrait recording made in landscape frames.
constexpr std::array<int32_t, 9> quarterTurnClockwise{0, 1 << 16, 0, -(1 << 16), 0, 0, 0, 0, 1 << 30};

// Thresholds instead of exact values leave room for colours that shift a little when a frame is
// encoded and decoded.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}
bool isBlue(QRgb pixel)
{
    return qBlue(pixel) > 180 && qRed(pixel) < 80 && qGreen(pixel) < 80;
}

// The blue column at x = 5 gives the JPEG encoder a sharp edge to code, so the output depends on
// the quality setting more than a plain fill would. In a 32-bit format setPixel() takes a colour
// and not a palette index.
QImage testPicture()
{
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    for (int y = 0; y < 20; ++y)
        image.setPixel(5, y, qRgb(0, 0, 255));
    return image;
}

// A file that can't be opened gives the same empty result as an empty file, so equal contents
// alone don't prove that a file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// Gives each test a folder of its own and makes source files on demand. The sources lie directly
// in that folder, outside the media folder, so they never appear among the entries that tests
// list.
class DorvPageMediaTest : public ::testing::Test {
protected:
    DorvPageMediaTest() : m_paths(m_folder.path()) {}

    QString mediaFolder() const { return m_folder.path() + QStringLiteral("/Application Support/dorv"); }
    QString media(const QString &name) const { return mediaFolder() + QLatin1Char('/') + name; }
    // Hidden entries are listed too, so a leftover temporary file would make a comparison fail.
    // Sorting by name gives the lists a fixed order.
    QStringList mediaFolderEntries() const
    {
        return QDir(mediaFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString picture(const QString &name = QStringLiteral("photo.png"))
    {
        const QString path = m_folder.file(name);
        testPicture().save(path, "png");
        return path;
    }
    QString video(const QString &name = QStringLiteral("clip.MOV"))
    {
        const QString path = m_folder.file(name);
        // EXPECT is needed here, because ASSERT returns without a value and so works only in
        // functions that return void.
        EXPECT_TRUE(writeTestVideo(path, "mov", 32, 16));
        return path;
    }

    // The folder must be declared before the paths, which are built from its location.
    TestFolder m_folder;
    SimulatedAppPaths m_paths;
    MemoryPreferences m_preferences;
};

} // namespace

TEST_F(DorvPageMediaTest, FolderIsTheApplicationSupportDorvFolderAndIsNotCreated)
{
    EXPECT_EQ(dorvPageMediaDirectory(m_paths), mediaFolder());
    // Asking for the folder must not create it; here nothing has been saved yet.
    EXPECT_FALSE(QFileInfo::exists(mediaFolder()));
    EXPECT_EQ(dorvPageVideoExtensions(), (QSet<QString>{"mp4", "mov", "m4v"}));
}

TEST_F(DorvPageMediaTest, WithoutApplicationSupportThereIsNoMediaAndSavingFails)
{
    m_paths.setHasApplicationSupport(false);
    // With a name stored, the missing folder is the reason that no media is found, not an unset
    // key.
    m_preferences.setString(pageMediaKey, QStringLiteral("dorv-media.jpg"));

    EXPECT_FALSE(dorvPageMediaDirectory(m_paths));
    EXPECT_FALSE(storedDorvPageMedia(m_paths, m_preferences));
    EXPECT_EQ(saveDorvPageMedia(picture(), m_paths, m_preferences), DorvPageMediaError::fileNoSuchFile);
}

TEST_F(DorvPageMediaTest, PictureIsStoredAsJpegAtQuality85)
{
    ASSERT_EQ(saveDorvPageMedia(picture(), m_paths, m_preferences), std::nullopt);

    EXPECT_EQ(m_preferences.string(pageMediaKey), QStringLiteral("dorv-media.jpg"));
    EXPECT_EQ(storedDorvPageMedia(m_paths, m_preferences), QStringLiteral("dorv-media.jpg"));
    EXPECT_EQ(mediaFolderEntries(), QStringList{"dorv-media.jpg"});
    EXPECT_EQ(QImageReader(media("dorv-media.jpg")).format(), "jpeg");

    // The same picture is encoded here at quality 85 and compared byte for byte, which pins the
    // quality setting as well as the format.
    QByteArray expected;
    QBuffer buffer(&expected);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    ASSERT_TRUE(writer.write(QImage(m_folder.file("photo.png"))));
    EXPECT_EQ(readAll(media("dorv-media.jpg")), expected);
}

TEST_F(DorvPageMediaTest, VideoWithUpperCaseExtensionIsCopiedUnderLowerCaseName)
{
    const QString chosen = video(QStringLiteral("Holiday.MOV"));
    ASSERT_EQ(saveDorvPageMedia(chosen, m_paths, m_preferences), std::nullopt);

    EXPECT_EQ(storedDorvPageMedia(m_paths, m_preferences), QStringLiteral("dorv-media.mov"));
    // Equal bytes show that a video is copied as it is and not encoded again; only its name
    // changes.
    EXPECT_EQ(readAll(media("dorv-media.mov")), readAll(chosen));
    EXPECT_EQ(mediaFolderEntries(), QStringList{"dorv-media.mov"});
}

TEST_F(DorvPageMediaTest, NewMediaReplacesTheOldAndLeavesTheBlockPageAlone)
{
    ASSERT_TRUE(writeFile(media("index.html"), "<html></html>"));
    ASSERT_EQ(saveDorvPageMedia(video(), m_paths, m_preferences), std::nullopt);
    ASSERT_EQ(saveDorvPageMedia(picture(), m_paths, m_preferences), std::nullopt);

    // The old video has another extension than the new picture, so it wouldn't simply be
    // overwritten. It has to be deleted, while index.html stays.
    EXPECT_EQ(mediaFolderEntries(), (QStringList{"dorv-media.jpg", "index.html"}));
    EXPECT_EQ(storedDorvPageMedia(m_paths, m_preferences), QStringLiteral("dorv-media.jpg"));
    EXPECT_EQ(readAll(media("index.html")), "<html></html>");
}

TEST_F(DorvPageMediaTest, FailedImportKeepsThePreviousMediaAndItsKey)
{
    ASSERT_EQ(saveDorvPageMedia(video(), m_paths, m_preferences), std::nullopt);
    const QByteArray stored = readAll(media("dorv-media.mov"));

    struct Case {
        const char *name;
        QByteArray contents;
        bool exists;
        DorvPageMediaError error;
    };
    // The second case starts with a real PNG signature followed by junk, so looking at the first
    // bytes is not enough to accept a picture. The missing file gets an error of its own,
    // different from that for unreadable contents.
    const Case cases[] = {
        {"notes.txt", "just some words", true, DorvPageMediaError::fileReadCorruptFile},
        {"broken.png", "\x89PNG\r\n\x1a\n not really", true, DorvPageMediaError::fileReadCorruptFile},
        {"missing.mp4", {}, false, DorvPageMediaError::fileReadNoSuchFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString chosen = m_folder.file(QString::fromUtf8(c.name));
        if (c.exists) {
            ASSERT_TRUE(writeFile(chosen, c.contents));
        }
        EXPECT_EQ(saveDorvPageMedia(chosen, m_paths, m_preferences), c.error);
        EXPECT_EQ(storedDorvPageMedia(m_paths, m_preferences), QStringLiteral("dorv-media.mov"));
        EXPECT_EQ(readAll(media("dorv-media.mov")), stored);
        // The list must hold the old video alone, so a failed import may not leave a partly
        // written file behind either.
        EXPECT_EQ(mediaFolderEntries(), QStringList{"dorv-media.mov"});
    }
}

TEST_F(DorvPageMediaTest, ChoosingTheStoredMediaAgainKeepsIt)
{
    const QString chosen = video();
    ASSERT_EQ(saveDorvPageMedia(chosen, m_paths, m_preferences), std::nullopt);

    // Source and target are the same file here. Deleting the old media before reading the new
    // would lose it, so this order has to be avoided.
    ASSERT_EQ(saveDorvPageMedia(media("dorv-media.mov"), m_paths, m_preferences), std::nullopt);
    EXPECT_EQ(storedDorvPageMedia(m_paths, m_preferences), QStringLiteral("dorv-media.mov"));
    EXPECT_EQ(readAll(media("dorv-media.mov")), readAll(chosen));
}

TEST_F(DorvPageMediaTest, FolderThatCannotBeMadeFailsWithoutTouchingTheKey)
{
    // A plain file takes the place of the application support folder, so no folder can be made
    // below it. The picture is still readable, which leaves the folder as the only cause of
    // failure.
    ASSERT_TRUE(writeFile(m_folder.file("Application Support"), "a file where the folder should be"));
    m_preferences.setString(pageMediaKey, QStringLiteral("dorv-media.jpg"));

    EXPECT_EQ(saveDorvPageMedia(picture(), m_paths, m_preferences), DorvPageMediaError::fileWriteUnknown);
    EXPECT_EQ(m_preferences.string(pageMediaKey), QStringLiteral("dorv-media.jpg"));
}

TEST_F(DorvPageMediaTest, RemovalDeletesEveryMediaFileAndTheKeyOnly)
{
    // Names that begin with "dorv-media." are removed, whatever follows the dot, even nothing.
    // "dorv-media" has no dot and "my-dorv-media.jpg" doesn't begin that way, so both stay.
    for (const char *name : {"dorv-media.jpg", "dorv-media.mov", "dorv-media.old.txt", "dorv-media.", "index.html",
                             "my-dorv-media.jpg", "dorv-media"})
        ASSERT_TRUE(writeFile(media(QString::fromUtf8(name)), "x"));
    m_preferences.setString(pageMediaKey, QStringLiteral("dorv-media.jpg"));

    removeDorvPageMedia(m_paths, m_preferences);

    EXPECT_EQ(mediaFolderEntries(), (QStringList{"dorv-media", "index.html", "my-dorv-media.jpg"}));
    EXPECT_FALSE(m_preferences.contains(pageMediaKey));

    // Without a folder there is nothing to delete, and the key still goes.
    m_preferences.setString(pageMediaKey, QStringLiteral("dorv-media.jpg"));
    m_paths.setHasApplicationSupport(false);
    removeDorvPageMedia(m_paths, m_preferences);
    EXPECT_FALSE(m_preferences.contains(pageMediaKey));
}

TEST_F(DorvPageMediaTest, StaleOrForeignNameCountsAsNoMedia)
{
    // These entries exist on disk, so their names are refused for what they are and not because
    // nothing is there.
    ASSERT_TRUE(writeFile(media("index.html"), "x"));
    ASSERT_TRUE(writeFile(media("dorv-media.MOV"), "x"));
    ASSERT_TRUE(writeFile(media("dorv-media.html"), "x"));
    ASSERT_TRUE(writeFile(m_folder.file("Application Support/secret.jpg"), "x"));
    ASSERT_TRUE(QDir().mkpath(media("dorv-media.mp4")));

    // Deleted by hand; outside the folder; not a name this store writes; a folder.
    for (const char *name :
         {"dorv-media.jpg", "../secret.jpg", "index.html", "dorv-media.MOV", "dorv-media.html", "dorv-media.mp4", ""}) {
        SCOPED_TRACE(name);
        m_preferences.setString(pageMediaKey, QString::fromUtf8(name));
        EXPECT_FALSE(storedDorvPageMedia(m_paths, m_preferences));
        // Reading only reports that there is no media; it leaves the stale name in the
        // preferences.
        EXPECT_TRUE(m_preferences.contains(pageMediaKey));
    }
    m_preferences.remove(pageMediaKey);
    EXPECT_FALSE(storedDorvPageMedia(m_paths, m_preferences));
}

TEST_F(DorvPageMediaTest, VideoPosterIsTheFirstFrameUpright)
{
    const QString plain = m_folder.file("plain.mp4");
    const QString turned = m_folder.file("portrait.MOV");
    ASSERT_TRUE(writeTestVideo(plain, "mp4", 32, 16));
    ASSERT_TRUE(writeTestVideo(turned, "mov", 32, 16, quarterTurnClockwise));

    const auto flat = dorvPageMediaPosterImage(plain);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->size(), QSize(32, 16));
    // The frame is red on the left and blue on the right. The samples at x = 4 and x = 27 keep
    // clear of the border in the middle, where the colours may blend.
    EXPECT_TRUE(isRed(flat->pixel(4, 8)));
    EXPECT_TRUE(isBlue(flat->pixel(27, 8)));

    // Turned a quarter clockwise: the left half is now on top.
    const auto upright = dorvPageMediaPosterImage(turned);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->size(), QSize(16, 32));
    EXPECT_TRUE(isRed(upright->pixel(8, 4)));
    EXPECT_TRUE(isBlue(upright->pixel(8, 27)));
}

// Pixels that aren't square are evened out by shrinking one side, never by stretching the other.
// At 2:1 a 32 x 16 frame keeps its width and its height becomes 16 / 2 = 8; at 1:2 the width
// becomes 32 / 2 = 16. In the last case 8176 / 255 is about 32.06, which gives 32.
TEST_F(DorvPageMediaTest, VideoPosterShrinksOneSideForNonSquarePixels)
{
    struct Case {
        const char *name;
        int width, height;
        std::pair<int, int> pixelAspect;
        QSize poster;
    };
    // The last is a few kilobytes of video whose stretched poster would take half a gigabyte.
    const Case cases[] = {
        {"wide pixels", 32, 16, {2, 1}, QSize(32, 8)},
        {"tall pixels", 32, 16, {1, 2}, QSize(16, 16)},
        {"extreme wide pixels", 64, 8176, {255, 1}, QSize(64, 32)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name also serves as the file name, with hyphens for spaces, so each case has
        // its own video.
        const QString path = m_folder.file(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                                           QStringLiteral(".mp4"));
        ASSERT_TRUE(writeTestVideo(path, "mp4", c.width, c.height, std::nullopt, c.pixelAspect));
        const auto poster = dorvPageMediaPosterImage(path);
        ASSERT_TRUE(poster);
        EXPECT_EQ(poster->size(), c.poster);
    }
}

TEST_F(DorvPageMediaTest, VideoPosterOverThePictureSizeLimitIsRefused)
{
    // The limit pictures stop at, lowered to 1 MiB: a 512 x 512 frame takes exactly that.
    const int savedLimit = QImageReader::allocationLimit();
    // The limit is counted in MiB and holds for the whole process. At four bytes a pixel, 512 x
    // 512 takes 1,048,576 bytes and just fits, while 528 x 512 takes 1,081,344 and doesn't.
    QImageReader::setAllocationLimit(1);
    // The guard restores the limit on every way out, including the early return of a failed
    // ASSERT. Otherwise later tests would run with 1 MiB.
    const auto restoreLimit = qScopeGuard([savedLimit] { QImageReader::setAllocationLimit(savedLimit); });
    // A turn by an eighth enlarges the picture past the limit.
    constexpr std::array<int32_t, 9> eighthTurn{46341, 46341, 0, -46341, 46341, 0, 0, 0, 1 << 30};
    const QString fits = m_folder.file("fits.mp4");
    const QString tooLarge = m_folder.file("large.mp4");
    const QString turned = m_folder.file("turned.mp4");
    ASSERT_TRUE(writeTestVideo(fits, "mp4", 512, 512));
    ASSERT_TRUE(writeTestVideo(tooLarge, "mp4", 528, 512));
    ASSERT_TRUE(writeTestVideo(turned, "mp4", 512, 512, eighthTurn));

    ConsoleRecorder console;
    EXPECT_TRUE(dorvPageMediaPosterImage(fits));
    EXPECT_FALSE(dorvPageMediaPosterImage(tooLarge));
    EXPECT_TRUE(console.contains(
        QStringLiteral("⚠️ [Customization] No poster: a 528 x 512 frame is over the image size limit")));
    // The frame alone fits, so this refusal shows that the size after turning is checked as well.
    EXPECT_FALSE(dorvPageMediaPosterImage(turned));
}

TEST_F(DorvPageMediaTest, PicturePosterIsThePictureAndAnythingElseHasNone)
{
    const auto poster = dorvPageMediaPosterImage(picture());
    ASSERT_TRUE(poster);
    // The poster keeps the full 40 x 20 size of the picture.
    EXPECT_EQ(poster->size(), QSize(40, 20));

    // The extension promises a video but the contents are no such thing, so the result has to be
    // no poster and not a crash. The text file and the missing file end the same way.
    ASSERT_TRUE(writeFile(m_folder.file("garbage.mp4"), QByteArray(4096, 'x')));
    ASSERT_TRUE(writeFile(m_folder.file("notes.txt"), "words"));
    EXPECT_FALSE(dorvPageMediaPosterImage(m_folder.file("garbage.mp4")));
    EXPECT_FALSE(dorvPageMediaPosterImage(m_folder.file("notes.txt")));
    EXPECT_FALSE(dorvPageMediaPosterImage(m_folder.file("missing.m4v")));
}

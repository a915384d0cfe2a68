// The camera extension program and a writer of the frame exchange, as two real processes in a
// temporary home: the program records what it sends (--record-to) and the test reads that.

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/RecordingCameraExtensionHost.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

namespace {

struct RecordedLine {
    quint64 hostTime = 0;
    QString size;
    QString digest;
};

class CameraExtensionProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(folder.file(QStringLiteral("home")));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder.file(QStringLiteral("home")));
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.remove(QString::fromLatin1(name));

        extension.setProcessEnvironment(environment);
        extension.setProcessChannelMode(QProcess::ForwardedChannels);
        extension.start(QStringLiteral(DORV_CAMERA_EXTENSION_PROGRAM),
                        {QStringLiteral("--record-to"), folder.file(QStringLiteral("recording"))});
        ASSERT_TRUE(extension.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return lines().size() >= 3; })) << "the program sends nothing";
        grey = digestOf(1280, 720, [](int, int) { return 0x40404040u; });
    }

    void TearDown() override
    {
        // SIGTERM ends the program cleanly.
        extension.terminate();
        ASSERT_TRUE(extension.waitForFinished(60000));
        EXPECT_EQ(extension.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(extension.exitCode(), 0);
    }

    std::vector<RecordedLine> lines() const
    {
        QFile file(folder.file(QStringLiteral("recording/samples.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        std::vector<RecordedLine> out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 3 || fields[2].size() != 40)
                continue; // the last line may be half written
            out.push_back({fields[0].toULongLong(), QString::fromLatin1(fields[1]), QString::fromLatin1(fields[2])});
        }
        return out;
    }

    // Polls until the condition holds; false after a generous limit meant only to end a hung test.
    static bool waitFor(const std::function<bool()> &condition)
    {
        for (int poll = 0; poll < 2400; ++poll) {
            if (condition())
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    void runWriter(const char *mode, int width, int height, int frames, int red)
    {
        QProcess writer;
        writer.setProcessEnvironment(environment);
        writer.start(QStringLiteral(DORV_FRAME_WRITER_CHILD),
                     {QString::fromLatin1(mode), QString::number(width), QString::number(height),
                      QString::number(frames), QString::number(red)});
        ASSERT_TRUE(writer.waitForFinished(120000));
        EXPECT_EQ(writer.exitCode(), 0);
        EXPECT_TRUE(writer.readAllStandardOutput().contains("stopped"));
    }

    static QString digestOf(int width, int height, const std::function<quint32(int, int)> &colour)
    {
        PixelBuffer buffer(width, height);
        auto *pixels = reinterpret_cast<quint32 *>(buffer.baseAddress());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[y * width + x] = colour(x, y);
        return RecordingCameraExtensionHost::digest(buffer);
    }

    // The writer's frame i of a run, as sent at 1280 × 720: fitted inside, grey around.
    static quint32 writerColour(int index, int red)
    {
        return 0xFF000000u | quint32(red) << 16 | quint32((index >> 8) & 0xFF) << 8 | quint32(index & 0xFF);
    }
    static QHash<QString, int> runDigests(int frames, int red, int left = 0)
    {
        QHash<QString, int> digests;
        for (int i = 0; i < frames; ++i) {
            const quint32 colour = writerColour(i, red);
            digests.insert(digestOf(1280, 720, [&](int x, int) {
                               return x < left || x >= 1280 - left ? 0x40404040u : colour;
                           }),
                           i);
        }
        return digests;
    }

    // Waits until the run's last frame has been followed by grey long enough, then checks the
    // run: grey before it, its frames in order, and only grey after its last frame, which is sent
    // again for about 0.5 s.
    void expectRun(const QHash<QString, int> &digests, size_t from, size_t *end)
    {
        const auto settled = [&] {
            const auto all = lines();
            size_t greyAfter = 0;
            bool seen = false;
            for (size_t i = from; i < all.size(); ++i) {
                if (digests.contains(all[i].digest)) {
                    seen = true;
                    greyAfter = 0;
                } else if (seen && all[i].digest == grey) {
                    ++greyAfter;
                }
            }
            return greyAfter >= 20;
        };
        ASSERT_TRUE(waitFor(settled)) << "the run's frames never gave way to grey";
        const auto all = lines();
        size_t first = all.size(), last = 0;
        for (size_t i = from; i < all.size(); ++i) {
            if (digests.contains(all[i].digest)) {
                first = std::min(first, i);
                last = i;
            }
        }
        ASSERT_LT(first, all.size());
        for (size_t i = from; i < first; ++i)
            EXPECT_EQ(all[i].digest, grey) << "line " << i;
        // Grey between frames only where the writer, starved on a loaded machine, sent nothing new
        // for the whole 0.5 s the program holds a frame.
        int previous = -1;
        quint64 arrivedAt = 0;
        for (size_t i = first; i <= last; ++i) {
            if (all[i].digest == grey) {
                EXPECT_GE(all[i].hostTime - arrivedAt, 500000000ull) << "grey while a frame was held, line " << i;
                continue;
            }
            ASSERT_TRUE(digests.contains(all[i].digest)) << "a foreign frame between frames, line " << i;
            if (all[i].digest != all[i - 1].digest)
                arrivedAt = all[i].hostTime;
            const int index = digests.value(all[i].digest);
            EXPECT_GE(index, previous) << "line " << i;
            previous = index;
        }
        for (size_t i = last + 1; i < all.size(); ++i)
            EXPECT_EQ(all[i].digest, grey) << "line " << i;
        for (const auto &line : all)
            EXPECT_EQ(line.size, QStringLiteral("1280x720"));
        size_t firstOfLast = last;
        while (firstOfLast > first && all[firstOfLast - 1].digest == all[last].digest)
            --firstOfLast;
        // The last frame's rows may already be picked up a tick early, under the stamp before
        // its own; from its own stamp on it is sent again for less than 0.5 s.
        EXPECT_LT(all[last].hostTime - all[firstOfLast].hostTime, 500000000ull + 2 * 33333334ull);
        *end = last + 1;
    }

    TestFolder folder;
    QProcessEnvironment environment;
    QProcess extension;
    QString grey;
};

TEST_F(CameraExtensionProgramTest, ShowsTheWritersFramesWithoutGreyBetweenThemThenGreyAndFollowsARestart)
{
    runWriter("paced", 1280, 720, 45, 0xA0);
    size_t end = 0;
    expectRun(runDigests(45, 0xA0), 0, &end);

    // A new run makes a new surface, which the program picks up.
    runWriter("paced", 1280, 720, 30, 0xB0);
    expectRun(runDigests(30, 0xB0), end, &end);
}

TEST_F(CameraExtensionProgramTest, OtherSizesAreFittedInto1280x720)
{
    const struct {
        int width;
        int height;
        int red;
        int left; // grey columns each side
    } runs[] = {{640, 480, 0xC0, 160}, {1920, 1080, 0xD0, 0}};
    size_t end = 0;
    for (const auto &run : runs) {
        SCOPED_TRACE(run.width);
        const auto digests = runDigests(90, run.red, run.left);
        // Every 30th sample is kept as a picture. The program sends at its own pace, so on a slow
        // machine a run of three seconds can fall between two pictures: runs follow one another
        // until one of them was pictured.
        std::vector<RecordedLine> all;
        std::optional<size_t> pictured;
        for (int attempt = 0; attempt < 10 && !pictured; ++attempt) {
            const size_t from = end;
            runWriter("paced", run.width, run.height, 90, run.red);
            expectRun(digests, from, &end);
            if (HasFatalFailure())
                return;
            all = lines();
            for (size_t i = from; i < end && !pictured; ++i)
                if (i % 30 == 0 && digests.contains(all[i].digest))
                    pictured = i;
        }
        ASSERT_TRUE(pictured);
        const QString path = folder.file(QStringLiteral("recording/") + RecordingCameraExtensionHost::pictureName(qint64(*pictured)));
        QImage picture;
        ASSERT_TRUE(waitFor([&] { return picture.load(path); }));
        EXPECT_EQ(picture.size(), QSize(1280, 720));
        const quint32 colour = writerColour(digests.value(all[*pictured].digest), run.red);
        EXPECT_EQ(picture.pixel(640, 360), colour);
        EXPECT_EQ(picture.pixel(run.left, 0), colour);
        EXPECT_EQ(picture.pixel(1279 - run.left, 719), colour);
        if (run.left > 0) {
            EXPECT_EQ(picture.pixel(run.left - 1, 360), 0x40404040u);
        }
    }
}

TEST_F(CameraExtensionProgramTest, NeverSendsATornFrameWhileTheWriterAlternatesAsFastAsItCan)
{
    const int red = 0xE0;
    const QString first = digestOf(1280, 720, [&](int, int) { return writerColour(0, red); });
    const QString second = digestOf(1280, 720, [&](int, int) { return writerColour(0xFFFF, red); });
    // The program takes frames at its own pace: on a slow machine a burst can end before it took
    // one, so bursts follow one another until one was shown.
    int shown = 0;
    for (int burst = 0; burst < 20 && shown == 0; ++burst) {
        const size_t before = lines().size();
        runWriter("burst", 1280, 720, 300, red);
        ASSERT_TRUE(waitFor([&] {
            const auto all = lines();
            return all.size() >= before + 20 && all.back().digest == grey && all[all.size() - 20].digest == grey;
        }));
        shown = 0;
        for (const auto &line : lines())
            shown += line.digest != grey;
    }
    for (const auto &line : lines())
        EXPECT_TRUE(line.digest == grey || line.digest == first || line.digest == second) << line.hostTime;
    EXPECT_GT(shown, 0);
}

} // namespace

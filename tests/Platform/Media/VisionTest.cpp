/*
 * Loads the vision module at run time, calls its functions through the table it returns, and
 * checks that features depending on it fail with a readable reason when it cannot be loaded. The
 * module's folder is a setting shared by the whole process, so a test that changes it must put it
 * back. The model runner and the face locator both pass on the loader's own error text, while a
 * bad model file gives a different one.
 */
#include "Platform/Camera/DlibFaceLandmarkLocator.h"
#include "Platform/Media/ModelRunner.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/Vision.h"
#include "Platform/Runtime/Console.h"
#include "Support/TestSupport.h"

#include <QScopeGuard>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace {

// The start of the console line. The error text handed to callers has the same words without the
// tag in front.
const QString visionUnavailableLine = QStringLiteral("⚠️ [Vision] Face and model support unavailable: ");

} // namespace

TEST(VisionModule, LoadsFromTheBuildAndConvertsFrames)
{
    QString unavailable;
    const VisionFunctions *vision = visionFunctions(&unavailable);
    ASSERT_NE(vision, nullptr) << qPrintable(unavailable);
    EXPECT_EQ(vision->version, visionFunctionsVersion);

    // Two YUYV pixel pairs a row, in rows longer than they need: black, white, then grey.
    constexpr int width = 4, height = 2, yuyvStride = 12, bgraStride = 20;
    // Four pixels take 8 bytes, and the last 4 of each 12-byte row are padding. Reading on into
    // the padding, or ignoring the stride, would spoil the second row, which swaps black and white
    // to show it.
    const std::array<uchar, yuyvStride * height> yuyv{16,  128, 235, 128, 126, 128, 126, 128, 0xee, 0xee, 0xee, 0xee,
                                                      235, 128, 16,  128, 126, 128, 126, 128, 0xee, 0xee, 0xee, 0xee};
    std::array<uchar, bgraStride * height> bgra{};
    // The output is filled with a known value first. A row of pixels ends at byte 16 of 20, so a
    // write past it can be seen.
    bgra.fill(0x11);
    ASSERT_TRUE(vision->yuyvToBgra(yuyv.data(), yuyvStride, width, height, bgra.data(), bgraStride));
    // Limited-range luma spreads back to the full range: 126 gives (126 - 16) x 255 / 219, about
    // 128. With chroma at 128 the three colours are equal, and a difference of 1 is allowed for
    // rounding.
    const struct {
        int x, y, grey;
    } pixels[] = {{0, 0, 0}, {1, 0, 255}, {2, 0, 128}, {3, 0, 128}, {0, 1, 255}, {1, 1, 0}};
    for (const auto &pixel : pixels) {
        const uchar *p = bgra.data() + pixel.y * bgraStride + pixel.x * 4;
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(p[channel], pixel.grey, 1) << pixel.x << "," << pixel.y << " channel " << channel;
        EXPECT_EQ(p[3], 255);
    }
    // The padding after each row is left alone.
    EXPECT_EQ(bgra[16], 0x11);
    EXPECT_FALSE(vision->yuyvToBgra(nullptr, yuyvStride, width, height, bgra.data(), bgraStride));

    // Pixels come in pairs: an odd width is a failure the module logs.
    ConsoleRecorder console;
    EXPECT_FALSE(vision->yuyvToBgra(yuyv.data(), yuyvStride, 3, height, bgra.data(), bgraStride));
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("⚠️ [Vision] Frame conversion failed: ")))
        << qPrintable(console.lines().join(u'\n'));
}

TEST(VisionModule, SpectrumOfAConstantAndOfATone)
{
    const VisionFunctions *vision = visionFunctions();
    ASSERT_NE(vision, nullptr);
    constexpr int size = 16;
    // The tone makes exactly three turns in 16 samples, so it falls wholly on bin 3 and does not
    // leak into its neighbours.
    std::vector<float> constant(size, 1.0f), tone(size);
    for (int n = 0; n < size; ++n)
        tone[n] = float(std::cos(2 * std::numbers::pi * 3 * n / size));
    // A real signal of 16 samples has 9 distinct bins, 0 to 8. They start at -1, which no
    // magnitude can be, so a bin left unwritten fails.
    std::vector<float> magnitudes(size / 2 + 1, -1.0f);
    ASSERT_TRUE(vision->dftMagnitudes(constant.data(), size, magnitudes.data()));
    // The magnitudes are not scaled by the length: sixteen ones add up to 16 in bin 0.
    for (int k = 0; k <= size / 2; ++k)
        EXPECT_NEAR(magnitudes[k], k == 0 ? size : 0.0f, 1e-4) << k;
    ASSERT_TRUE(vision->dftMagnitudes(tone.data(), size, magnitudes.data()));
    // A cosine splits evenly between bin 3 and its mirror, bin 13, which is outside the result.
    // That leaves 16 / 2 = 8 in bin 3.
    for (int k = 0; k <= size / 2; ++k)
        EXPECT_NEAR(magnitudes[k], k == 3 ? size / 2 : 0.0f, 1e-4) << k;
}

TEST(VisionModule, AFileThatIsNoModelIsAnErrorFromTheModule)
{
    ASSERT_NE(visionFunctions(), nullptr);
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("broken.onnx"));
    ASSERT_TRUE(writeFile(path, QByteArrayLiteral("not a network")));
    QString error;
    EXPECT_EQ(OpenCvModelRunner().load(path, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    // The error must come from reading the file. The other text would mean that the module never
    // loaded and the file was not tried.
    EXPECT_FALSE(error.startsWith(QStringLiteral("Face and model support unavailable"))) << qPrintable(error);
}

// A folder without the module, and one where the file is no library: each is a logged failure
// of every feature that needs the module, never a crash.
TEST(VisionModule, AMissingOrBrokenModuleMakesTheFeaturesUnavailable)
{
    // Runs on every way out, including a failed assertion that returns early, so later tests find
    // the module again.
    const auto restore = qScopeGuard([] { setVisionModuleFolderForTesting(std::nullopt); });
    TestFolder folder;
    // The file begins like a library and then stops, so it is found but cannot be loaded. The
    // literal is in two parts because E is a hex digit and would otherwise be read as part of the
    // escape.
    ASSERT_TRUE(writeFile(folder.file(QStringLiteral("broken/libdorv_vision.so")), QByteArrayLiteral("\x7f" "ELF?")));
    const QString model = folder.file(QStringLiteral("model.onnx"));
    ASSERT_TRUE(writeFile(model, QByteArrayLiteral("unused")));
    const struct {
        QString folder;
        QString reason;
    } cases[] = {
        {folder.file(QStringLiteral("absent")), QStringLiteral("libdorv_vision.so not found")},
        {folder.file(QStringLiteral("broken")), folder.file(QStringLiteral("broken/libdorv_vision.so"))},
    };
    // Each folder needs its own failure and its own log line, so setting the folder has to discard
    // the result of the one before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        ConsoleRecorder console;
        setVisionModuleFolderForTesting(c.folder);

        QString unavailable;
        EXPECT_EQ(visionFunctions(&unavailable), nullptr);
        EXPECT_TRUE(unavailable.startsWith(QStringLiteral("Face and model support unavailable: ")));
        EXPECT_TRUE(unavailable.contains(c.reason)) << qPrintable(unavailable);
        ASSERT_EQ(console.lines().size(), 1) << qPrintable(console.lines().join(u'\n'));
        EXPECT_TRUE(console.lines().front().startsWith(visionUnavailableLine));
        EXPECT_TRUE(console.lines().front().contains(c.reason));

        QString error;
        EXPECT_EQ(OpenCvModelRunner().load(model, &error), nullptr);
        // The text is identical to the loader's, which shows that the model file was not what
        // failed.
        EXPECT_EQ(error, unavailable);

        PixelBuffer frame(64, 64);
        const FaceLocatorResult found = DlibFaceLandmarkLocator().locate(frame);
        // A missing module gives an empty result with an error, so a caller can tell it from a
        // frame without faces.
        EXPECT_TRUE(found.faces.empty());
        EXPECT_EQ(found.error, unavailable);
        // Logged at the first failure only.
        EXPECT_EQ(console.lines().size(), 1);
    }
    // Loading works again in the same process, so an earlier failure is not remembered once the
    // folder is reset.
    setVisionModuleFolderForTesting(std::nullopt);
    EXPECT_NE(visionFunctions(), nullptr);
}

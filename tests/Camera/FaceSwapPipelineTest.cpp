/*
 * Tests face swapping from model files on disk to finished frames, along with the model list and
 * the check for installed files. Models are loaded while the pipeline is built, so a test places
 * its files first, then calls make(), sets a source picture and hands in frames. The source
 * picture yields an embedding; a frame with a face then gets its face box swapped, and every third
 * frame can be enhanced as a whole. Failures are observed through console lines, empty results or
 * frames that stay unenhanced.
 */
#include "Camera/FaceSwapPipeline.h"
#include "Camera/ModelDownloadManager.h"
#include "CameraEngineFixture.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/Vision.h"
#include "Platform/Runtime/Console.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace {

// The tiny stand-in models, written once per run by the script beside this test.
const QString &modelSource()
{
    // Static, because later tests copy from the same folder long after the first call has
    // returned.
    static TestFolder folder;
    static const bool made = [] {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(DORV_FACE_MODEL_SCRIPT), folder.path()});
        // A script that cannot start or takes longer than two minutes counts as failed, as does
        // one with a nonzero exit code.
        return python.waitForFinished(120000) && python.exitCode() == 0;
    }();
    // Checked on every call, so each test that needs the models reports the reason, not just the
    // first one.
    EXPECT_TRUE(made) << "the model script failed";
    static const QString path = folder.path();
    return path;
}

class FaceSwapPipelineTest : public ::testing::Test {
protected:
    QString modelsFolder() const { return FaceSwapPipeline::modelsFolder(engine.paths); }
    // Copies a model to where the pipeline looks for it. With a second name given, a different
    // file can be planted under an expected name. Call it before make(), which does the loading,
    // and once per name, since QFile::copy does not overwrite and the assertion would fail.
    void place(const QString &model, const QString &as = {})
    {
        QDir().mkpath(modelsFolder());
        ASSERT_TRUE(QFile::copy(QDir(modelSource()).filePath(model), QDir(modelsFolder()).filePath(as.isEmpty() ? model : as)));
    }
    void placeAll()
    {
        place(QStringLiteral("buffalo_l.onnx"));
        place(QStringLiteral("inswapper_128.onnx"));
        place(QStringLiteral("gfpgan_v1.3.onnx"));
    }
    std::unique_ptr<FaceSwapPipeline> make()
    {
        return std::make_unique<FaceSwapPipeline>(settings, engine.paths, engine.services.makeLocator());
    }
    static QImage red()
    {
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(QColor(255, 0, 0));
        return image;
    }
    static std::unique_ptr<PixelBuffer> greyFrame()
    {
        // 0x40 differs from the source picture's 255 and 0 and from the enhancer's 0xBF, so one
        // channel value tells which stage a pixel has been through.
        auto frame = std::make_unique<PixelBuffer>(1280, 720);
        frame->fill(0x40);
        return frame;
    }
    static const uchar *pixel(const PixelBuffer &buffer, int x, int y)
    {
        // Rows are stepped by bytesPerRow, which may be more than width × 4. Within a pixel the
        // order is B, G, R, A, so index 2 is red and index 0 is blue.
        return buffer.constBaseAddress() + y * buffer.bytesPerRow() + x * 4;
    }

    CameraEngineFixture engine;
    DorvCameraSettings settings;
    // Recording starts with the fixture, so lines written while make() builds the pipeline are
    // caught.
    ConsoleRecorder console;
};

TEST_F(FaceSwapPipelineTest, WithoutModelsNothingIsSwapped)
{
    engine.showFace(CameraEngineFixture::face());
    auto pipeline = make();
    // Absent files are not reported at load time; the hint about the folder comes once a source
    // picture is set.
    EXPECT_TRUE(console.lines().isEmpty());
    pipeline->setSourceImage(red());
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Buffalo-L not loaded. Place ONNX models in: ") + modelsFolder()));
    EXPECT_TRUE(modelsFolder().endsWith(QStringLiteral("com.jqv.dorv/Models/DorvCamera")));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(pipeline->processFrame(*greyFrame()));
    // Frames that give no result are counted as well.
    EXPECT_EQ(pipeline->frameCounter(), 3);
}

TEST_F(FaceSwapPipelineTest, OnlyTheFirstModelExtractsButCannotSwap)
{
    place(QStringLiteral("buffalo_l.onnx"));
    engine.showFace(CameraEngineFixture::face());
    auto pipeline = make();
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Buffalo-L model loaded")));
    pipeline->setSourceImage(red());
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Source face embedding extracted")));
    EXPECT_TRUE(pipeline->hasSourceEmbedding());
    EXPECT_FALSE(pipeline->processFrame(*greyFrame()));

    // A picture that cannot be converted keeps the embedding.
    pipeline->setSourceImage(QImage());
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Failed to convert source image")));
    EXPECT_TRUE(pipeline->hasSourceEmbedding());
}

TEST_F(FaceSwapPipelineTest, FaceBoxIsCutOutSwappedAndPastedBack)
{
    // The box is measured from the lower left, the rectangle from the upper left. So x = 0.3 ·
    // 1280 = 384 and y = (1 − 0.2 − 0.4) · 720 = 288, with a width of 0.25 · 1280 = 320 and a
    // height of 0.4 · 720 = 288.
    EXPECT_EQ(FaceSwapPipeline::faceRect({0.3, 0.2, 0.25, 0.4}, 1280, 720), QRect(384, 288, 320, 288));
    settings.faceEnhancementEnabled = false;
    place(QStringLiteral("buffalo_l.onnx"));
    place(QStringLiteral("inswapper_128.onnx"));
    engine.showFace(CameraEngineFixture::face({0.3, 0.2, 0.25, 0.4}));
    auto pipeline = make();
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Inswapper model loaded")));
    pipeline->setSourceImage(red());
    const auto frame = greyFrame();
    const auto swapped = pipeline->processFrame(*frame);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->width(), 1280);
    EXPECT_EQ(swapped->height(), 720);
    // Inside the 320 × 288 rectangle the source's colour, outside the camera's grey.
    for (const QPoint p : {QPoint(384, 288), QPoint(703, 575), QPoint(500, 400)}) {
        // The first two points are opposite corners of the rectangle, the far one at 384 + 320 − 1
        // = 703 and 288 + 288 − 1 = 575.
        EXPECT_EQ(pixel(*swapped, p.x(), p.y())[2], 255) << p.x() << "," << p.y();
        EXPECT_EQ(pixel(*swapped, p.x(), p.y())[0], 0);
    }
    // One pixel beyond the left, right, top and bottom edge in turn.
    for (const QPoint p : {QPoint(383, 300), QPoint(704, 300), QPoint(500, 287), QPoint(500, 576)})
        EXPECT_EQ(pixel(*swapped, p.x(), p.y())[2], 0x40) << p.x() << "," << p.y();
    // The camera frame itself is untouched.
    EXPECT_EQ(pixel(*frame, 500, 400)[2], 0x40);
}

TEST_F(FaceSwapPipelineTest, BoxReachingOutOfTheFrameIsSwappedWhereItIsInside)
{
    settings.faceEnhancementEnabled = false;
    place(QStringLiteral("buffalo_l.onnx"));
    place(QStringLiteral("inswapper_128.onnx"));
    // This box starts at x = 0.9 · 1280 = 1152 and y = (1 + 0.1 − 0.4) · 720 = 504 and would reach
    // to 1472 and 792. Only columns 1152 to 1279 and rows 504 to 719 lie in the frame, hence the
    // checks at 1279 and 1151 in the last row.
    engine.showFace(CameraEngineFixture::face({0.9, -0.1, 0.25, 0.4}));
    auto pipeline = make();
    pipeline->setSourceImage(red());
    const auto swapped = pipeline->processFrame(*greyFrame());
    ASSERT_TRUE(swapped);
    EXPECT_EQ(pixel(*swapped, 1279, 719)[2], 255);
    EXPECT_EQ(pixel(*swapped, 1151, 719)[2], 0x40);
    // A box wholly outside gives nothing.
    engine.showFace(CameraEngineFixture::face({1.2, 0.2, 0.25, 0.4}));
    // 1.2 · 1280 = 1536 is to the right of the last column, so no part of the box is left to swap.
    EXPECT_FALSE(pipeline->processFrame(*greyFrame()));
}

TEST_F(FaceSwapPipelineTest, EveryThirdFrameHandedInIsEnhancedAtTheFramesSize)
{
    placeAll();
    auto pipeline = make();
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] GFPGAN model loaded")));
    pipeline->setSourceImage(red());
    std::vector<int> enhanced;
    for (int i = 1; i <= 9; ++i) {
        // Frame 2 has nobody in it; it still counts.
        if (i == 2)
            engine.showNobody();
        else
            engine.showFace(CameraEngineFixture::face());
        const auto result = pipeline->processFrame(*greyFrame());
        if (i == 2) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result) << i;
        // The size must hold for enhanced frames too. The pixel read below lies outside the face
        // box, so a change there shows that the whole frame went through the enhancer.
        EXPECT_EQ(result->width(), 1280);
        EXPECT_EQ(result->height(), 720);
        // The stand-in enhancer inverts: the grey 0x40 becomes 0xBF.
        if (pixel(*result, 10, 10)[0] == 0xBF)
            enhanced.push_back(i);
    }
    // The rhythm goes by frames handed in. If the empty frame 2 were not counted, the third and
    // sixth counted frames would be 4 and 7.
    EXPECT_EQ(enhanced, (std::vector<int>{3, 6, 9}));
}

TEST_F(FaceSwapPipelineTest, BrokenEnhancerFileIsLoggedAndFramesStaySwapped)
{
    place(QStringLiteral("buffalo_l.onnx"));
    place(QStringLiteral("inswapper_128.onnx"));
    QDir().mkpath(modelsFolder());
    QFile broken(QDir(modelsFolder()).filePath(QStringLiteral("gfpgan_v1.3.onnx")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a model");
    // Closing flushes the text to disk, so the file is complete before make() reads it.
    broken.close();
    engine.showFace(CameraEngineFixture::face());
    auto pipeline = make();
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("[DorvCamera] Failed to load GFPGAN: ")));
    EXPECT_FALSE(pipeline->hasEnhancerModel());
    pipeline->setSourceImage(red());
    // Three frames are needed, because the third is the one a working enhancer would change.
    for (int i = 1; i <= 3; ++i) {
        const auto result = pipeline->processFrame(*greyFrame());
        ASSERT_TRUE(result);
        EXPECT_EQ(pixel(*result, 10, 10)[0], 0x40);
    }
}

TEST_F(FaceSwapPipelineTest, SwapperThatCannotRunIsLoggedAndGivesNothing)
{
    place(QStringLiteral("buffalo_l.onnx"));
    // This model loads but fails when it is run, so the error shows up with the first frame and
    // not in make().
    place(QStringLiteral("inswapper_broken.onnx"), QStringLiteral("inswapper_128.onnx"));
    engine.showFace(CameraEngineFixture::face());
    auto pipeline = make();
    ASSERT_TRUE(pipeline->hasSwapperModel());
    pipeline->setSourceImage(red());
    EXPECT_FALSE(pipeline->processFrame(*greyFrame()));
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("[DorvCamera] Swap prediction failed: ")));
}

TEST(ModelInfo, ListAndFolder)
{
    // The file names are the ones the tests above place for the pipeline, so this list and the
    // loading have to agree.
    const QList<ModelInfo> &models = ModelInfo::all();
    ASSERT_EQ(models.size(), 3);
    EXPECT_EQ(models[0], (ModelInfo{QStringLiteral("Buffalo-L (Face Detection + Embedding)"), QStringLiteral("buffalo_l.onnx"), 120}));
    EXPECT_EQ(models[1].fileName, QStringLiteral("inswapper_128.onnx"));
    EXPECT_EQ(models[2].expectedSizeMB, 350);
}

} // namespace


namespace {

TEST(ModelDownloadManager, CreatesTheFolderAndTestsEachModelByName)
{
    TestFolder folder;
    SimulatedAppPaths paths(folder.path());
    ModelDownloadManager manager(paths);
    const QString models = manager.modelsFolder();
    // Both must name the same folder, or models found by the manager would be missed by the
    // pipeline.
    EXPECT_EQ(models, FaceSwapPipeline::modelsFolder(paths));
    // Nothing in the test makes this folder; the manager does.
    EXPECT_TRUE(QDir(models).exists());
    for (const auto &model : ModelInfo::all())
        EXPECT_FALSE(manager.isInstalled(model.fileName));
    QFile plain(QDir(models).filePath(QStringLiteral("inswapper_128.onnx")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    // Closed without a byte written: the check goes by the file being there, not by its size or
    // content, so an empty file counts as installed. The same name was asked for before the file
    // existed, so an earlier no is not remembered either.
    plain.close();
    EXPECT_FALSE(manager.isInstalled(QStringLiteral("buffalo_l.onnx")));
    EXPECT_TRUE(manager.isInstalled(QStringLiteral("inswapper_128.onnx")));
}

} // namespace

TEST_F(FaceSwapPipelineTest, WithoutTheVisionModuleEveryModelFailsToLoad)
{
    // All files are in place, so the failures below come from the missing module and not from
    // missing models.
    placeAll();
    TestFolder empty;
    // Has to come before make(), because the module is needed as soon as the models are loaded.
    setVisionModuleFolderForTesting(empty.path());
    // Undoes the override on every way out of the test, a failed assertion included; otherwise
    // later tests would look for the module in the empty folder. Being declared after that folder,
    // the guard also runs before the folder object is destroyed.
    const auto restore = qScopeGuard([] { setVisionModuleFolderForTesting(std::nullopt); });
    engine.showFace(CameraEngineFixture::face());
    auto pipeline = make();
    const QString reason = QStringLiteral("Face and model support unavailable: libdorv_vision.so not found");
    EXPECT_TRUE(console.contains(QStringLiteral("⚠️ [Vision] ") + reason));
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Failed to load Buffalo-L: ") + reason));
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Failed to load Inswapper: ") + reason));
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Failed to load GFPGAN: ") + reason));
    EXPECT_FALSE(pipeline->hasDetectionModel() || pipeline->hasSwapperModel() || pipeline->hasEnhancerModel());
    // The files are there, yet the hint is the same as for an empty folder, because it depends on
    // the model not being loaded, whatever the cause.
    pipeline->setSourceImage(red());
    EXPECT_TRUE(
        console.contains(QStringLiteral("[DorvCamera] Buffalo-L not loaded. Place ONNX models in: ") + modelsFolder()));
    EXPECT_FALSE(pipeline->hasSourceEmbedding());
    EXPECT_FALSE(pipeline->processFrame(*greyFrame()));
}

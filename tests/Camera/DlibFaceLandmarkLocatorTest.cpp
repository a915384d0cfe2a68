/*
 * Runs the dlib locator on a real face picture, mostly through FaceLandmarkDetector, and checks
 * position, angles and expression values against tolerances. Frames are painted in memory from one
 * fixture picture, with a chosen turn. Tests that need the landmark model skip or leave out that
 * part when it is not installed, while the missing-model error is checked regardless.
 */
#include "Camera/FaceLandmarkDetector.h"
#include "Platform/Camera/CameraDevices.h"
#include "Platform/Camera/DlibFaceLandmarkLocator.h"
#include "Platform/Media/PixelBuffer.h"

#include <QFile>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

QImage fixtureFace() { return QImage(QStringLiteral(DORV_CAMERA_FIXTURES "/face.png")); }

// The face on a 1280 × 720 background, turned counter-clockwise (as seen) by the angle.
std::shared_ptr<PixelBuffer> frameWithFace(double degrees)
{
    // The painter's transforms build on one another: the origin moves to the frame's centre, then
    // turns and scales, and the picture is drawn around that origin. QPainter turns clockwise for
    // positive angles, so the sign is flipped.
    const QImage face = fixtureFace();
    QImage frame(1280, 720, QImage::Format_ARGB32);
    frame.fill(QColor(0x40, 0x48, 0x50));
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(640, 360);
    painter.rotate(-degrees);
    painter.scale(2.5, 2.5);
    painter.drawImage(QPointF(-face.width() / 2.0, -face.height() / 2.0), face);
    // Painting must be finished before the image is read.
    painter.end();
    return pixelBufferFromImage(frame);
}

bool predictorInstalled() { return QFile::exists(DlibFaceLandmarkLocator::defaultPredictorPath); }

TEST(DlibFaceLandmarkLocator, FindsTheFixtureFaceWithValuesInRange)
{
    if (!predictorInstalled())
        GTEST_SKIP() << "libdlib-data is not installed";
    // A missing fixture picture loads as a null image, and this stops the test before it could
    // look like a failed detection.
    ASSERT_FALSE(fixtureFace().isNull());
    FaceLandmarkDetector detector(std::make_unique<DlibFaceLandmarkLocator>());
    const auto result = detector.detect(*frameWithFace(0));
    ASSERT_TRUE(result);
    // The face sits in the middle of the frame, a little above its centre.
    const QRectF box = result->boundingBox();
    EXPECT_GT(box.width(), 0.1);
    EXPECT_LT(box.width(), 0.4);
    EXPECT_NEAR(box.center().x(), 0.5, 0.1);
    EXPECT_NEAR(box.center().y(), 0.5, 0.25);
    // Angles are in radians, so 0.12 is about 7 degrees of tilt allowed for an upright face.
    EXPECT_LT(std::abs(result->roll), 0.12);
    EXPECT_LT(std::abs(result->yaw), 0.35);
    EXPECT_LT(std::abs(result->pitch), 0.3);
    for (const double value : {result->mouthOpen, result->leftEyeBlink, result->rightEyeBlink, result->leftBrowRaise,
                               result->rightBrowRaise, result->smile, result->frown}) {
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    // Eyes open, and a smile with the mouth showing teeth.
    EXPECT_LT(result->leftEyeBlink, 0.5);
    EXPECT_LT(result->rightEyeBlink, 0.5);
    EXPECT_GT(result->smile, 0.0);
    EXPECT_EQ(result->frown, 0.0);

    // Followed by its landmarks in the next frames.
    for (int i = 0; i < 3; ++i) {
        // The same detector is used again, as following a face relies on what it kept from the
        // frame before. The tolerance of 0.02 is about 26 pixels of a 1280 pixel wide frame.
        const auto next = detector.detect(*frameWithFace(0));
        ASSERT_TRUE(next);
        EXPECT_NEAR(next->boundingBox().center().x(), box.center().x(), 0.02);
    }
}

TEST(DlibFaceLandmarkLocator, TurnedFaceGivesItsRoll)
{
    if (!predictorInstalled())
        GTEST_SKIP() << "libdlib-data is not installed";
    // A new detector for each angle, so that no result is influenced by a face followed from
    // another frame.
    const auto level = FaceLandmarkDetector(std::make_unique<DlibFaceLandmarkLocator>()).detect(*frameWithFace(0));
    const auto left = FaceLandmarkDetector(std::make_unique<DlibFaceLandmarkLocator>()).detect(*frameWithFace(10));
    const auto right = FaceLandmarkDetector(std::make_unique<DlibFaceLandmarkLocator>()).detect(*frameWithFace(-10));
    ASSERT_TRUE(level && left && right);
    // Ten degrees are 0.1745 radians. The single angles get a wide tolerance because the pictured
    // face may be tilted a little itself; subtracting the level result removes that tilt, so the
    // last check can be tighter.
    EXPECT_NEAR(left->roll, 0.17, 0.07);
    EXPECT_NEAR(right->roll, -0.17, 0.07);
    EXPECT_NEAR(left->roll - level->roll, 0.1745, 0.04);
}

TEST(DlibFaceLandmarkLocator, NobodyAndAMissingModel)
{
    // An evenly filled frame holds nothing that could pass for a face.
    PixelBuffer empty(640, 480);
    empty.fill(0x80);
    if (predictorInstalled()) {
        EXPECT_TRUE(DlibFaceLandmarkLocator().locate(empty).faces.empty());
    }
    // A missing model comes back as an error in the result, not as an exception, and the text
    // names the path that was tried. This needs no installed model.
    const auto missing = DlibFaceLandmarkLocator(QStringLiteral("/nonexistent/predictor.dat")).locate(empty);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(*missing.error, QStringLiteral("landmark model not found at /nonexistent/predictor.dat"));
}

} // namespace

/*
 * Checks how FaceLandmarkDetector turns a face observation into a box, angles and expression
 * values, and what detect makes of the locator's answer. Expressions are tested by changing a
 * detail of a neutral face and reading back a field, so an expected number can be traced to the
 * points that moved. The locator is simulated through a script shared with the test, which can
 * therefore set the next answer after the detector has been built.
 */
#include "Camera/FaceLandmarkDetector.h"
#include "CameraEngineFixture.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/Console.h"

#include <gtest/gtest.h>

namespace {

// The cases below vary heights alone, so all points can share x = 0.5.
std::vector<QPointF> flat(size_t n, double y)
{
    return std::vector<QPointF>(n, QPointF(0.5, y));
}

// An open, level face: lids well apart, brows at rest, lips closed and level.
FaceLandmarkRegions restingFace()
{
    FaceLandmarkRegions r;
    r.leftEye = flat(6, 0.6);
    // y grows upwards, so the brows at 0.68 sit above the upper lid at 0.65. The lid gap is 0.65 −
    // 0.55 = 0.1, wider than the 1/15 at which blink already reaches 0.
    r.leftEye[1].setY(0.65);
    r.leftEye[5].setY(0.55);
    r.rightEye = r.leftEye;
    r.leftEyebrow = flat(5, 0.68);
    r.rightEyebrow = flat(5, 0.68);
    r.nose = flat(5, 0.45);
    r.outerLips = flat(12, 0.25);
    r.innerLips = flat(8, 0.25);
    return r;
}

TEST(FaceLandmarkDetector, ExpressionsFollowTheFormulas)
{
    struct Case {
        const char *name;
        std::function<void(FaceLandmarkRegions &)> change;
        std::function<double(const FaceLandmarkResult &)> field;
        double expected;
    };
    // Worked numbers: a lid gap of 1/30 is half of 1/15 and gives blink 0.5. Outer lip point 9 (3
    // · 12 / 4) lowered from 0.25 to 0.2 lies 0.05 under the corners and gives smile 0.6. An inner
    // lip gap of 0.25 − 0.15 = 0.1 gives 0.8, while a gap of 0.25 is capped at 1. Pitch is 0.5
    // minus the nose tip's height, so 0.3 gives 0.2 and 0.6 gives −0.1.
    const Case cases[] = {
        {"lids level: closed", [](auto &r) { r.leftEye[5].setY(r.leftEye[1].y()); }, [](auto &f) { return f.leftEyeBlink; }, 1.0},
        {"lids 1/15 apart: open", [](auto &r) { r.rightEye[5].setY(r.rightEye[1].y() - 1.0 / 15.0); },
         [](auto &f) { return f.rightEyeBlink; }, 0.0},
        {"lids 1/30 apart: half", [](auto &r) { r.leftEye[5].setY(r.leftEye[1].y() - 1.0 / 30.0); },
         [](auto &f) { return f.leftEyeBlink; }, 0.5},
        {"brow 0.08 above lid", [](auto &r) { r.leftEyebrow[2].setY(0.73); }, [](auto &f) { return f.leftBrowRaise; }, 0.5},
        {"brow far above lid", [](auto &r) { r.rightEyebrow[2].setY(0.9); }, [](auto &f) { return f.rightBrowRaise; }, 1.0},
        {"brow on the lid", [](auto &r) { r.rightEyebrow[2].setY(0.65); }, [](auto &f) { return f.rightBrowRaise; }, 0.0},
        {"lip corners level with 3n/4: no smile", [](auto &) {}, [](auto &f) { return f.smile + f.frown; }, 0.0},
        {"corners 0.05 above 3n/4", [](auto &r) { r.outerLips[9].setY(0.2); }, [](auto &f) { return f.smile; }, 0.6},
        {"corners 0.05 above 3n/4: no frown", [](auto &r) { r.outerLips[9].setY(0.2); }, [](auto &f) { return f.frown; }, 0.0},
        {"corners below 3n/4", [](auto &r) { r.outerLips[9].setY(0.3); }, [](auto &f) { return f.frown; }, 0.6},
        {"corners below 3n/4: no smile", [](auto &r) { r.outerLips[9].setY(0.3); }, [](auto &f) { return f.smile; }, 0.0},
        {"mouth 0.1 open", [](auto &r) { r.innerLips[0].setY(0.15); }, [](auto &f) { return f.mouthOpen; }, 0.8},
        {"mouth wide open", [](auto &r) { r.innerLips[0].setY(0.0); }, [](auto &f) { return f.mouthOpen; }, 1.0},
        {"nose tip below the middle: pitch", [](auto &r) { r.nose[2].setY(0.3); }, [](auto &f) { return f.pitch; }, 0.2},
        {"nose tip above the middle: pitch", [](auto &r) { r.nose[2].setY(0.6); }, [](auto &f) { return f.pitch; }, -0.1},
        {"short eye: blink stays 0", [](auto &r) { r.leftEye.resize(5); }, [](auto &f) { return f.leftEyeBlink; }, 0.0},
        {"short lips: mouth stays 0",
         [](auto &r) {
             // Five points are too few, so the same height that reads as wide open with eight
             // points must leave mouthOpen at 0.
             r.innerLips.resize(5);
             r.innerLips[0].setY(0.0);
         },
         [](auto &f) { return f.mouthOpen; }, 0.0},
    };
    for (const auto &c : cases) {
        FaceObservation face = CameraEngineFixture::face();
        // Rebuilt for each case, so a change made by one cannot leak into the next.
        FaceLandmarkRegions regions = restingFace();
        c.change(regions);
        face.landmarks = regions;
        const FaceLandmarkResult result = FaceLandmarkDetector::resultFor(face);
        EXPECT_NEAR(c.field(result), c.expected, 1e-9) << c.name;
    }
}

TEST(FaceLandmarkDetector, FaceWithoutLandmarksHasBoxAndAnglesOnly)
{
    const FaceLandmarkResult result = FaceLandmarkDetector::resultFor(CameraEngineFixture::face({0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(result.boundingBox(), QRectF(0.1, 0.2, 0.3, 0.4));
    // The angles come from the observation itself, so they are kept when there are no landmarks.
    EXPECT_DOUBLE_EQ(result.roll, 0.1);
    EXPECT_DOUBLE_EQ(result.yaw, -0.2);
    EXPECT_EQ(result.pitch + result.mouthOpen + result.leftEyeBlink + result.rightEyeBlink + result.leftBrowRaise +
                  result.rightBrowRaise + result.smile + result.frown,
              0.0);
    // An observation without angles reads as roll 0, not as a missing value.
    FaceObservation noAngles;
    EXPECT_EQ(FaceLandmarkDetector::resultFor(noAngles).roll, 0.0);
}

TEST(FaceLandmarkDetector, DetectGivesTheFirstFaceNothingOrLogsTheError)
{
    auto script = std::make_shared<SimulatedFaceLandmarkLocator::Script>();
    FaceLandmarkDetector detector(std::make_unique<SimulatedFaceLandmarkLocator>(script));
    PixelBuffer frame(8, 8);
    ConsoleRecorder console;
    EXPECT_FALSE(detector.detect(frame));
    // A queued answer goes ahead of the standing one and is used once: this error serves one call,
    // and the last call below gets the standing faces.
    script->queued.push_back({QStringLiteral("no memory"), {}});
    EXPECT_FALSE(detector.detect(frame));
    EXPECT_TRUE(console.contains(QStringLiteral("[DorvCamera] Face detection error: no memory")));
    script->standing.faces = {CameraEngineFixture::face({0.1, 0.1, 0.2, 0.2}), CameraEngineFixture::face()};
    const auto result = detector.detect(frame);
    ASSERT_TRUE(result);
    // Two faces were offered; the small box tells that the first was taken.
    EXPECT_EQ(result->boundingBox(), QRectF(0.1, 0.1, 0.2, 0.2));
}

} // namespace

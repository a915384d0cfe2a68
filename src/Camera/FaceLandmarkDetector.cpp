/*
 * Condenses the first face that a locator reports in a frame into a box, head angles and
 * expression values. detect runs the locator and passes the face to resultFor, which copies box,
 * roll and yaw and leaves the rest to noseValue and expressionValues, both working from the
 * heights of landmark points. Nothing is carried from one frame to the next, and a value whose
 * points are missing stays at its default of 0.
 */
#include "Camera/FaceLandmarkDetector.h"

#include "Platform/Runtime/Console.h"

#include <algorithm>
#include <cmath>

namespace {

double clamp01(double x) { return std::min(1.0, std::max(0.0, x)); }

} // namespace

FaceLandmarkDetector::FaceLandmarkDetector(std::unique_ptr<FaceLandmarkLocator> locator)
    : m_locator(std::move(locator))
{
}

FaceLandmarkDetector::~FaceLandmarkDetector() = default;

std::optional<FaceLandmarkResult> FaceLandmarkDetector::detect(const PixelBuffer &frame)
{
    // A detector built with a null locator reports no face for every frame instead of failing.
    if (!m_locator)
        return std::nullopt;
    const FaceLocatorResult found = m_locator->locate(frame);
    if (found.error) {
        consoleLog(QStringLiteral("[DorvCamera] Face detection error: ") + *found.error);
        return std::nullopt;
    }
    if (found.faces.empty())
        return std::nullopt;
    return resultFor(found.faces.front());
}

FaceLandmarkResult FaceLandmarkDetector::resultFor(const FaceObservation &face)
{
    FaceLandmarkResult result;
    result.boundingBoxX = face.boundingBox.x();
    result.boundingBoxY = face.boundingBox.y();
    result.boundingBoxWidth = face.boundingBox.width();
    result.boundingBoxHeight = face.boundingBox.height();
    result.roll = face.roll.value_or(0.0);
    result.yaw = face.yaw.value_or(0.0);
    result.pitch = noseValue(face.landmarks);
    if (face.landmarks)
        expressionValues(*face.landmarks, result);
    return result;
}

double FaceLandmarkDetector::noseValue(const std::optional<FaceLandmarkRegions> &landmarks)
{
    if (!landmarks || landmarks->nose.empty())
        return 0.0;
    const auto &nose = landmarks->nose;
    // Works out to 0.5 - y for the middle nose point: y = 0.3 gives 0.2, y = 0.5 gives 0.
    return (nose[nose.size() / 2].y() - 0.5) * (-2.0) * 0.5;
}

void FaceLandmarkDetector::expressionValues(const FaceLandmarkRegions &landmarks, FaceLandmarkResult &result)
{
    const auto &inner = landmarks.innerLips;
    const auto &outer = landmarks.outerLips;
    // A height difference of 0.05 gives 0.4; from 0.125 up the value stays at 1.
    if (inner.size() >= 6 && outer.size() >= 6)
        result.mouthOpen = clamp01(std::abs(inner[0].y() - outer[outer.size() / 2].y()) * 8.0);
    // Reads index 5, so callers must check for 6 points first. A height difference of 0.02 gives
    // 0.7, and from 1/15 up the result is 0.
    const auto blink = [](const std::vector<QPointF> &eye) { return clamp01(1.0 - 15.0 * std::abs(eye[1].y() - eye[5].y())); };
    if (landmarks.leftEye.size() >= 6)
        result.leftEyeBlink = blink(landmarks.leftEye);
    if (landmarks.rightEye.size() >= 6)
        result.rightEyeBlink = blink(landmarks.rightEye);
    // A brow point 0.08 above the eye point gives 0.5; up to 0.03 gives 0 and from 0.13 up gives
    // 1.
    const auto raise = [](const std::vector<QPointF> &brow, const std::vector<QPointF> &eye) {
        return clamp01((brow[brow.size() / 2].y() - eye[1].y()) * 10.0 - 0.3);
    };
    if (!landmarks.leftEyebrow.empty() && landmarks.leftEye.size() >= 2)
        result.leftBrowRaise = raise(landmarks.leftEyebrow, landmarks.leftEye);
    if (!landmarks.rightEyebrow.empty() && landmarks.rightEye.size() >= 2)
        result.rightBrowRaise = raise(landmarks.rightEyebrow, landmarks.rightEye);
    if (outer.size() >= 6) {
        const size_t n = outer.size();
        // Compares the mean height of point 0 and the halfway point with the point three quarters
        // along the outline. Heights of 0.30, 0.30 and 0.25 give d = 0.05 and a smile of 0.6. The
        // sign of d decides which value is set and the other is zeroed, so smile and frown are not
        // positive together.
        const double d = (outer[0].y() + outer[n / 2].y()) * 0.5 - outer[3 * n / 4].y();
        if (d > 0) {
            result.smile = clamp01(12.0 * d);
            result.frown = 0;
        } else {
            result.smile = 0;
            result.frown = clamp01(-12.0 * d);
        }
    }
}

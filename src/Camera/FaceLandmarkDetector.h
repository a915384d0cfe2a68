#pragma once

#include "Platform/Camera/FaceLandmarkLocator.h"

#include <memory>
#include <optional>

class PixelBuffer;

// The first face of a frame, condensed: its box (normalised, origin lower-left), head angles in
// radians and seven expression values from 0 to 1.
struct FaceLandmarkResult {
    double boundingBoxX = 0;
    double boundingBoxY = 0;
    double boundingBoxWidth = 0;
    double boundingBoxHeight = 0;
    double roll = 0;
    double yaw = 0;
    double pitch = 0;
    double mouthOpen = 0;
    double leftEyeBlink = 0;
    double rightEyeBlink = 0;
    double leftBrowRaise = 0;
    double rightBrowRaise = 0;
    double smile = 0;
    double frown = 0;

    QRectF boundingBox() const { return {boundingBoxX, boundingBoxY, boundingBoxWidth, boundingBoxHeight}; }
    bool operator==(const FaceLandmarkResult &) const = default;
};

class FaceLandmarkDetector {
public:
    explicit FaceLandmarkDetector(std::unique_ptr<FaceLandmarkLocator> locator);
    ~FaceLandmarkDetector();

    // Nothing when no face was found or the search failed (logged).
    std::optional<FaceLandmarkResult> detect(const PixelBuffer &frame);

    static double noseValue(const std::optional<FaceLandmarkRegions> &landmarks);
    static void expressionValues(const FaceLandmarkRegions &landmarks, FaceLandmarkResult &result);
    static FaceLandmarkResult resultFor(const FaceObservation &face);

private:
    std::unique_ptr<FaceLandmarkLocator> m_locator;
};

#pragma once

#include "Platform/Camera/FaceLandmarkLocator.h"

#include <QRectF>
#include <QString>
#include <memory>

// Faces by dlib: its HOG face detector on the frame reduced to 640 pixels wide, and the
// 68-point shape predictor of the libdlib-data package. Once found, a face is followed by its
// landmarks (the predictor alone, about 6 ms) and searched again every 30 frames or when it
// leaves the frame. Roll and yaw come from the points, fitted to a generic head
// (cv::solvePnP); roll is positive when the head leans to the image's left (counter-clockwise).
// The work is done in the vision module; without it every call reports an error.
class DlibFaceLandmarkLocator final : public FaceLandmarkLocator {
public:
    static const QString defaultPredictorPath;

    explicit DlibFaceLandmarkLocator(QString predictorPath = defaultPredictorPath);
    ~DlibFaceLandmarkLocator() override;

    // Without the predictor file every call reports an error.
    FaceLocatorResult locate(const PixelBuffer &frame) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

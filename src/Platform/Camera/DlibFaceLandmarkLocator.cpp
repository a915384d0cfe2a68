/*
 * Hands each frame's pixels to a landmark locator made by the vision module. The locator is
 * created by the first locate() call, and the state keeps either it or the reason why there is
 * none.
 */
#include "Platform/Camera/DlibFaceLandmarkLocator.h"

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/Vision.h"

#include <QFile>

const QString DlibFaceLandmarkLocator::defaultPredictorPath =
    QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat");

struct DlibFaceLandmarkLocator::State {
    QString predictorPath;
    std::unique_ptr<VisionLandmarkLocator> locator;
    std::optional<QString> unavailable;
};

DlibFaceLandmarkLocator::DlibFaceLandmarkLocator(QString predictorPath) : m_state(std::make_unique<State>())
{
    m_state->predictorPath = std::move(predictorPath);
}

DlibFaceLandmarkLocator::~DlibFaceLandmarkLocator() = default;

FaceLocatorResult DlibFaceLandmarkLocator::locate(const PixelBuffer &frame)
{
    State &s = *m_state;
    // A failure is remembered for the life of this object, so later frames do not repeat the
    // attempt to load.
    if (!s.locator && !s.unavailable) {
        QString failure;
        if (const VisionFunctions *vision = visionFunctions(&failure))
            s.locator.reset(vision->createLandmarkLocator(QFile::encodeName(s.predictorPath).constData()));
        // This covers both cases: a missing module leaves its reason in `failure`, a locator that
        // was not made leaves it empty.
        if (!s.locator)
            s.unavailable = failure.isEmpty() ? QStringLiteral("landmark locator not made") : failure;
    }
    if (!s.locator) {
        FaceLocatorResult result;
        result.error = s.unavailable;
        return result;
    }
    return s.locator->locate(frame.constBaseAddress(), frame.width(), frame.height(), frame.bytesPerRow());
}

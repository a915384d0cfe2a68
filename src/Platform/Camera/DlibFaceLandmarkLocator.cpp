#include "Platform/Camera/DlibFaceLandmarkLocator.h"

#include "Platform/Media/PixelBuffer.h"

#include <QFile>
#include <cmath>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

const QString DlibFaceLandmarkLocator::defaultPredictorPath =
    QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat");

namespace {

constexpr int kDetectionWidth = 640;
constexpr int kRedetectEvery = 30;

// A generic head in camera axes (x right, y down, z away from the camera), nose tip at the
// origin: nose tip, chin, the eyes' outer corners and the mouth corners.
const std::vector<cv::Point3d> &genericHead()
{
    static const std::vector<cv::Point3d> points{{0, 0, 0},         {0, 330, 65},      {-225, -170, 135},
                                                 {225, -170, 135},  {-150, 150, 125},  {150, 150, 125}};
    return points;
}
constexpr int kHeadLandmarks[6] = {30, 8, 36, 45, 48, 54};

} // namespace

struct DlibFaceLandmarkLocator::State {
    QString predictorPath;
    bool loaded = false;
    std::optional<QString> loadError;
    dlib::frontal_face_detector detector;
    dlib::shape_predictor predictor;
    // The followed face: its detector-style box and that box relative to the landmarks' bounds.
    std::optional<dlib::rectangle> tracked;
    double boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;
    qint64 frames = 0;

    bool load()
    {
        if (loaded)
            return true;
        if (loadError)
            return false;
        if (!QFile::exists(predictorPath)) {
            loadError = QStringLiteral("landmark model not found at ") + predictorPath;
            return false;
        }
        try {
            detector = dlib::get_frontal_face_detector();
            dlib::deserialize(QFile::encodeName(predictorPath).toStdString()) >> predictor;
            loaded = true;
        } catch (const std::exception &error) {
            loadError = QString::fromLocal8Bit(error.what());
        }
        return loaded;
    }

    std::optional<dlib::rectangle> detect(const cv::Mat &gray)
    {
        const double scale = gray.cols > kDetectionWidth ? double(kDetectionWidth) / gray.cols : 1.0;
        cv::Mat small;
        if (scale < 1.0)
            cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
        else
            small = gray;
        const dlib::cv_image<unsigned char> image(small);
        const std::vector<dlib::rectangle> faces = detector(image);
        if (faces.empty())
            return std::nullopt;
        const auto largest = *std::max_element(faces.begin(), faces.end(),
                                               [](const auto &a, const auto &b) { return a.area() < b.area(); });
        return dlib::rectangle(long(largest.left() / scale), long(largest.top() / scale), long(largest.right() / scale),
                               long(largest.bottom() / scale));
    }
};

DlibFaceLandmarkLocator::DlibFaceLandmarkLocator(QString predictorPath) : m_state(std::make_unique<State>())
{
    m_state->predictorPath = std::move(predictorPath);
}

DlibFaceLandmarkLocator::~DlibFaceLandmarkLocator() = default;

FaceLocatorResult DlibFaceLandmarkLocator::locate(const PixelBuffer &frame)
{
    FaceLocatorResult result;
    if (!m_state->load()) {
        result.error = m_state->loadError;
        return result;
    }
    if (!frame.constBaseAddress() || frame.width() < 16 || frame.height() < 16)
        return result;
    const cv::Mat bgra(frame.height(), frame.width(), CV_8UC4, const_cast<uchar *>(frame.constBaseAddress()),
                       size_t(frame.bytesPerRow()));
    cv::Mat gray;
    cv::cvtColor(bgra, gray, cv::COLOR_BGRA2GRAY);
    const dlib::cv_image<unsigned char> image(gray);

    State &s = *m_state;
    const bool fresh = !s.tracked || s.frames % kRedetectEvery == 0;
    ++s.frames;
    dlib::rectangle box;
    if (fresh) {
        const auto found = s.detect(gray);
        if (!found) {
            s.tracked.reset();
            return result;
        }
        box = *found;
    } else {
        box = *s.tracked;
    }
    const dlib::full_object_detection shape = s.predictor(image, box);
    if (shape.num_parts() != 68) {
        s.tracked.reset();
        return result;
    }

    // Follow the face by its landmarks: the next box keeps this box's place around them.
    long minX = LONG_MAX, minY = LONG_MAX, maxX = LONG_MIN, maxY = LONG_MIN;
    for (unsigned long i = 0; i < 68; ++i) {
        minX = std::min(minX, shape.part(i).x());
        minY = std::min(minY, shape.part(i).y());
        maxX = std::max(maxX, shape.part(i).x());
        maxY = std::max(maxY, shape.part(i).y());
    }
    const double spanX = std::max(1L, maxX - minX), spanY = std::max(1L, maxY - minY);
    if (fresh) {
        s.boxLeft = (box.left() - minX) / spanX;
        s.boxTop = (box.top() - minY) / spanY;
        s.boxRight = (box.right() - maxX) / spanX;
        s.boxBottom = (box.bottom() - maxY) / spanY;
    } else {
        box = dlib::rectangle(long(minX + s.boxLeft * spanX), long(minY + s.boxTop * spanY),
                              long(maxX + s.boxRight * spanX), long(maxY + s.boxBottom * spanY));
    }
    // A face that has left the frame, or shrunk to nothing, is searched for afresh.
    if (box.width() < 20 || box.height() < 20 || maxX < 0 || maxY < 0 || minX >= frame.width() || minY >= frame.height()) {
        s.tracked.reset();
        return result;
    }
    s.tracked = box;

    const double width = frame.width(), height = frame.height();
    FaceObservation face;
    face.boundingBox = QRectF(box.left() / width, 1.0 - (box.bottom() + 1) / height, box.width() / width,
                              box.height() / height);
    const auto point = [&](int index) {
        const auto p = shape.part(unsigned(index));
        return QPointF((p.x() - box.left()) / double(box.width()), 1.0 - (p.y() - box.top()) / double(box.height()));
    };
    const auto region = [&](std::initializer_list<int> indices) {
        std::vector<QPointF> points;
        for (const int index : indices)
            points.push_back(point(index));
        return points;
    };
    FaceLandmarkRegions regions;
    regions.leftEye = region({42, 43, 44, 45, 46, 47});
    regions.rightEye = region({36, 37, 38, 39, 40, 41});
    regions.leftEyebrow = region({22, 23, 24, 25, 26});
    regions.rightEyebrow = region({17, 18, 19, 20, 21});
    regions.nose = region({31, 32, 30, 34, 35});
    regions.outerLips = region({48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59});
    regions.innerLips = region({66, 67, 60, 61, 62, 63, 64, 65});
    face.landmarks = regions;

    std::vector<cv::Point2d> imagePoints;
    for (const int index : kHeadLandmarks)
        imagePoints.emplace_back(double(shape.part(unsigned(index)).x()), double(shape.part(unsigned(index)).y()));
    const cv::Matx33d camera(width, 0, width / 2, 0, width, height / 2, 0, 0, 1);
    cv::Mat rotation, translation;
    try {
        if (cv::solvePnP(genericHead(), imagePoints, camera, cv::noArray(), rotation, translation)) {
            cv::Matx33d r;
            cv::Rodrigues(rotation, r);
            // In camera axes y points down, so a counter-clockwise lean is a negative turn about z.
            face.roll = -std::atan2(r(1, 0), r(0, 0));
            face.yaw = std::atan2(-r(2, 0), std::sqrt(r(2, 1) * r(2, 1) + r(2, 2) * r(2, 2)));
        }
    } catch (const cv::Exception &) {
    }
    result.faces.push_back(std::move(face));
    return result;
}

// The work done with OpenCV and dlib (Platform/Media/VisionModule.h): a module of its own, loaded
// on first use, so that those libraries and theirs stay out of the program's start. Only the
// entry is exported; no exception leaves it.
#include "Platform/Media/VisionModule.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <optional>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Null until the module's entry is called; each later call replaces it, and a null turns logging
// off.
VisionLog visionLog = nullptr;

void logLine(const QString &line)
{
    // The text handed over is a temporary that lives only until the callback returns, so a
    // callback that keeps it must copy it.
    if (visionLog)
        visionLog(line.toUtf8().constData());
}

QString exceptionText(const std::exception &error) { return QString::fromLocal8Bit(error.what()).trimmed(); }

// ---- Models ----

class OpenCvVisionModel final : public VisionModel {
public:
    explicit OpenCvVisionModel(cv::dnn::Net net) : m_net(std::move(net)) {}

    // `error` is written only with Failed and `output` only with Ran; NoSuchOutput touches
    // neither.
    RunResult run(const char *inputName, const int *shape, int dimensions, const float *values, std::size_t count,
                  const char *outputName, std::vector<float> *output, QString *error) override
    {
        try {
            // Asked before anything is computed, so that an unknown output name is told apart from
            // a failed run.
            if (m_net.getLayerId(outputName) < 0)
                return RunResult::NoSuchOutput;
            // The blob only borrows the values for the duration of forward().
            cv::Mat blob(dimensions, shape, CV_32F, const_cast<float *>(values));
            // A shape of 1 × 3 × 2 × 2 needs 12 values. Wrapping the pointer reads nothing yet, so
            // a wrong count is caught before the net could read past the end.
            if (blob.total() != count) {
                *error = QStringLiteral("Input holds %1 values, its shape %2").arg(count).arg(blob.total());
                return RunResult::Failed;
            }
            m_net.setInput(blob, inputName);
            cv::Mat out = m_net.forward(outputName);
            // Callers get floats whatever type the network's output layer has.
            if (out.depth() != CV_32F)
                out.convertTo(out, CV_32F);
            // The copy below walks one pointer over all the elements, which needs them in a single
            // block without gaps between rows.
            if (!out.isContinuous())
                out = out.clone();
            const float *begin = out.ptr<float>();
            output->assign(begin, begin + out.total());
            return RunResult::Ran;
        } catch (const cv::Exception &e) {
            *error = QString::fromStdString(e.what()).trimmed();
        } catch (const std::exception &e) {
            *error = exceptionText(e);
        }
        return RunResult::Failed;
    }

private:
    // Setting inputs and running forward both change the net, so two runs of one model must not
    // overlap.
    cv::dnn::Net m_net;
};

// Null with `error` empty when the file holds no network. The runner's errors give OpenCV's
// whole text, the face swap's only its message.
std::optional<cv::dnn::Net> readNetwork(const char *path, QString *error, bool wholeText)
{
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
        if (net.empty()) {
            *error = QString();
            return std::nullopt;
        }
        // Pins the computation to OpenCV's own code on the CPU, whatever default its build would
        // choose.
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return net;
    } catch (const cv::Exception &e) {
        *error = QString::fromStdString(wholeText ? std::string(e.what()) : e.msg).trimmed();
    } catch (const std::exception &e) {
        *error = exceptionText(e);
    }
    return std::nullopt;
}

// The caller takes over the returned object. On null, `error` always holds a text, because the
// empty one from readNetwork is replaced here.
VisionModel *loadModel(const char *path, QString *error)
{
    QString failure;
    std::optional<cv::dnn::Net> net = readNetwork(path, &failure, true);
    if (!net) {
        // The path arrives in the file system's encoding and is decoded for the message, which
        // names only the file: /models/a.onnx gives a.onnx.
        const QString fileName = QFileInfo(QFile::decodeName(path)).fileName();
        *error = failure.isEmpty() ? QStringLiteral("The model file \"%1\" holds no network.").arg(fileName) : failure;
        return nullptr;
    }
    try {
        return new OpenCvVisionModel(std::move(*net));
    } catch (const std::exception &e) {
        *error = exceptionText(e);
        return nullptr;
    }
}

// ---- Face landmarks ----

constexpr int kDetectionWidth = 640;
// At frame counts 0, 30, 60 and so on the detector runs even while a face is being followed, which
// corrects drift and can move to a larger face.
constexpr int kRedetectEvery = 30;

// A generic head in camera axes (x right, y down, z away from the camera), nose tip at the
// origin: nose tip, chin, the eyes' outer corners and the mouth corners.
const std::vector<cv::Point3d> &genericHead()
{
    // The pose solver pairs these points with kHeadLandmarks by position, so both lists must keep
    // the same order. The unit does not matter, since only the rotation is used and not the
    // distance.
    static const std::vector<cv::Point3d> points{{0, 0, 0},         {0, 330, 65},      {-225, -170, 135},
                                                 {225, -170, 135},  {-150, 150, 125},  {150, 150, 125}};
    return points;
}
// Indices in the 68-point face layout, one for each point of genericHead: 30 is the nose tip, 8
// the chin, 36 and 45 the eye corners, 48 and 54 the mouth corners.
constexpr int kHeadLandmarks[6] = {30, 8, 36, 45, 48, 54};

// Finds one face per frame and carries its box over to the next call. The slow detector runs only
// when there is no box or a periodic check is due; otherwise the landmarks are fitted straight
// from the carried box. Frames should therefore come from one picture source, in order, and calls
// must not overlap.
class DlibVisionLandmarkLocator final : public VisionLandmarkLocator {
public:
    explicit DlibVisionLandmarkLocator(QString predictorPath) : m_predictorPath(std::move(predictorPath)) {}

    FaceLocatorResult locate(const uchar *bgra, int width, int height, qsizetype bytesPerRow) override
    {
        try {
            return locateIn(bgra, width, height, bytesPerRow);
        } catch (const std::exception &error) {
            // The box may be stale after a failure, so the next frame starts with a full
            // detection.
            m_tracked.reset();
            FaceLocatorResult result;
            result.error = exceptionText(error);
            return result;
        }
    }

private:
    // Runs on the first frame instead of at construction. A failure is remembered and final for
    // this object: later calls return the same error without reading the file again.
    bool load()
    {
        if (m_loaded)
            return true;
        if (m_loadError)
            return false;
        if (!QFile::exists(m_predictorPath)) {
            m_loadError = QStringLiteral("landmark model not found at ") + m_predictorPath;
            return false;
        }
        try {
            m_detector = dlib::get_frontal_face_detector();
            dlib::deserialize(QFile::encodeName(m_predictorPath).toStdString()) >> m_predictor;
            // Set last, so that a file which fails partway through reading never counts as loaded.
            m_loaded = true;
        } catch (const std::exception &error) {
            m_loadError = QString::fromLocal8Bit(error.what());
        }
        return m_loaded;
    }

    std::optional<dlib::rectangle> detect(const cv::Mat &gray)
    {
        // Detection cost grows with the picture, so a 1920-wide frame is searched at a third of
        // its size. Smaller frames are never enlarged.
        const double scale = gray.cols > kDetectionWidth ? double(kDetectionWidth) / gray.cols : 1.0;
        cv::Mat small;
        if (scale < 1.0)
            cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
        else
            small = gray;
        // This only wraps the pixels of `small`, which has to stay alive as long as it is used.
        const dlib::cv_image<unsigned char> image(small);
        const std::vector<dlib::rectangle> faces = m_detector(image);
        if (faces.empty())
            return std::nullopt;
        const auto largest = *std::max_element(faces.begin(), faces.end(),
                                               [](const auto &a, const auto &b) { return a.area() < b.area(); });
        // Back to full-frame pixels: a left edge at 100 in a picture scaled by 1/3 becomes 300.
        return dlib::rectangle(long(largest.left() / scale), long(largest.top() / scale), long(largest.right() / scale),
                               long(largest.bottom() / scale));
    }

    // An empty result without an error means that no face was found; an error means that the
    // locator could not work at all.
    FaceLocatorResult locateIn(const uchar *pixels, int frameWidth, int frameHeight, qsizetype bytesPerRow)
    {
        FaceLocatorResult result;
        if (!load()) {
            result.error = m_loadError;
            return result;
        }
        if (!pixels || frameWidth < 16 || frameHeight < 16)
            return result;
        // Wraps the caller's pixels without copying; they are only read.
        const cv::Mat bgra(frameHeight, frameWidth, CV_8UC4, const_cast<uchar *>(pixels), size_t(bytesPerRow));
        cv::Mat gray;
        cv::cvtColor(bgra, gray, cv::COLOR_BGRA2GRAY);
        const dlib::cv_image<unsigned char> image(gray);

        const bool fresh = !m_tracked || m_frames % kRedetectEvery == 0;
        // Counted before detection, so frames without a face move the period on too. That costs
        // nothing, as detection runs on each frame until a face is found.
        ++m_frames;
        dlib::rectangle box;
        if (fresh) {
            const auto found = detect(gray);
            if (!found) {
                // A followed face that the periodic detection does not confirm is dropped, even if
                // its landmarks still seemed to fit.
                m_tracked.reset();
                return result;
            }
            box = *found;
        } else {
            box = *m_tracked;
        }
        // The predictor fits its points starting from the box and expects one placed as the
        // detector would place it, which is why the box is rebuilt in that style below.
        const dlib::full_object_detection shape = m_predictor(image, box);
        // The index lists below reach 67, so a predictor with another layout cannot be used.
        if (shape.num_parts() != 68) {
            m_tracked.reset();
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
        // At least 1, because the spans are divided by when the box's place is stored.
        const double spanX = std::max(1L, maxX - minX), spanY = std::max(1L, maxY - minY);
        if (fresh) {
            // With landmarks from x 120 to 220 and a box from 100 to 230, the span is 100 and the
            // stored values are -0.2 and 0.1. If the landmarks later run from 140 to 260, the span
            // is 120 and the box becomes 140 - 24 = 116 to 260 + 12 = 272.
            m_boxLeft = (box.left() - minX) / spanX;
            m_boxTop = (box.top() - minY) / spanY;
            m_boxRight = (box.right() - maxX) / spanX;
            m_boxBottom = (box.bottom() - maxY) / spanY;
        } else {
            // Uses this frame's landmarks with the proportions of the last detection, so the box
            // moves and grows with the face without the detector.
            box = dlib::rectangle(long(minX + m_boxLeft * spanX), long(minY + m_boxTop * spanY),
                                  long(maxX + m_boxRight * spanX), long(maxY + m_boxBottom * spanY));
        }
        // A face that has left the frame, or shrunk to nothing, is searched for afresh.
        if (box.width() < 20 || box.height() < 20 || maxX < 0 || maxY < 0 || minX >= frameWidth
            || minY >= frameHeight) {
            m_tracked.reset();
            return result;
        }
        m_tracked = box;

        const double width = frameWidth, height = frameHeight;
        FaceObservation face;
        // Fractions of the frame with y counted from the bottom. The box's bottom row is
        // inclusive, hence the 1: in a frame 100 high, rows 20 to 59 give a height of 0.4 and a y
        // of 1 - 60/100 = 0.4.
        face.boundingBox = QRectF(box.left() / width, 1.0 - (box.bottom() + 1) / height, box.width() / width,
                                  box.height() / height);
        // Fractions of the face box, again with y upwards: a point on the top row gets 1.
        // Landmarks outside the box fall below 0 or above 1.
        const auto point = [&](int index) {
            const auto p = shape.part(unsigned(index));
            return QPointF((p.x() - box.left()) / double(box.width()),
                           1.0 - (p.y() - box.top()) / double(box.height()));
        };
        const auto region = [&](std::initializer_list<int> indices) {
            std::vector<QPointF> points;
            for (const int index : indices)
                points.push_back(point(index));
            return points;
        };
        FaceLandmarkRegions regions;
        // Left and right are the person's own: in an unmirrored picture, points 42 to 47 lie on
        // the right side of the image.
        regions.leftEye = region({42, 43, 44, 45, 46, 47});
        regions.rightEye = region({36, 37, 38, 39, 40, 41});
        regions.leftEyebrow = region({22, 23, 24, 25, 26});
        regions.rightEyebrow = region({17, 18, 19, 20, 21});
        // The lower row of the nose, with the tip, 30, in place of its middle point, 33.
        regions.nose = region({31, 32, 30, 34, 35});
        regions.outerLips = region({48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59});
        // The same closed contour as 60 to 67, but starting at the middle of the lower lip.
        regions.innerLips = region({66, 67, 60, 61, 62, 63, 64, 65});
        face.landmarks = regions;

        std::vector<cv::Point2d> imagePoints;
        for (const int index : kHeadLandmarks)
            imagePoints.emplace_back(double(shape.part(unsigned(index)).x()),
                                     double(shape.part(unsigned(index)).y()));
        // The real lens is unknown, so the focal length is taken as the frame's width, a
        // horizontal view of about 53 degrees, with the centre in the middle and no distortion.
        const cv::Matx33d camera(width, 0, width / 2, 0, width, height / 2, 0, 0, 1);
        cv::Mat rotation, translation;
        // A pose that cannot be solved only leaves roll and yaw unset; the face and its landmarks
        // are still reported.
        try {
            if (cv::solvePnP(genericHead(), imagePoints, camera, cv::noArray(), rotation, translation)) {
                cv::Matx33d r;
                // The solver gives the rotation as an axis scaled by its angle; the angles below
                // are read from the matrix form.
                cv::Rodrigues(rotation, r);
                // In camera axes y points down, so a counter-clockwise lean is a negative turn about z.
                face.roll = -std::atan2(r(1, 0), r(0, 0));
                // In radians. The root is never negative, so yaw stays within a quarter turn
                // either way: r(2, 0) = -0.5 with a root of 0.866 gives 30 degrees.
                face.yaw = std::atan2(-r(2, 0), std::sqrt(r(2, 1) * r(2, 1) + r(2, 2) * r(2, 2)));
            }
        } catch (const cv::Exception &) {
        }
        result.faces.push_back(std::move(face));
        return result;
    }

    QString m_predictorPath;
    bool m_loaded = false;
    // Having a value marks the load as failed for good; it is also the error that each later frame
    // reports.
    std::optional<QString> m_loadError;
    dlib::frontal_face_detector m_detector;
    dlib::shape_predictor m_predictor;
    // The followed face: its detector-style box and that box relative to the landmarks' bounds.
    std::optional<dlib::rectangle> m_tracked;
    // Fractions of the landmarks' span, meaningful only while m_tracked is set: a new detection
    // fills them before any followed frame reads them.
    double m_boxLeft = 0, m_boxTop = 0, m_boxRight = 0, m_boxBottom = 0;
    qint64 m_frames = 0;
};

// The caller takes over the result. The predictor file is not opened here, so a missing one shows
// only as the error of the first `locate`.
VisionLandmarkLocator *createLandmarkLocator(const char *predictorPath)
{
    try {
        return new DlibVisionLandmarkLocator(QFile::decodeName(predictorPath));
    } catch (const std::exception &error) {
        logLine(QStringLiteral("⚠️ [Vision] Landmark locator not made: ") + exceptionText(error));
        return nullptr;
    }
}

// ---- Face swap ----

cv::Mat bgraMat(const uchar *pixels, int width, int height, qsizetype bytesPerRow)
{
    // No pixels are copied, so they must outlive the returned matrix. The const is cast away only
    // because the constructor asks for it; callers must not write through the result.
    return cv::Mat(height, width, CV_8UC4, const_cast<uchar *>(pixels), size_t(bytesPerRow));
}

// A 1 × 3 × H × W float blob of an 8-bit BGR(A) image, values 0 to 255.
cv::Mat blobOf(const cv::Mat &image)
{
    // The alpha channel has to go first, or the blob would have four channels. The empty size
    // passed below keeps the image's own dimensions, and the channels stay in BGR order.
    cv::Mat bgr;
    if (image.channels() == 4)
        cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = image;
    return cv::dnn::blobFromImage(bgr, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
}

// The first image of an output blob as 8-bit BGR; empty when the blob is not 1 × 3 × H × W.
cv::Mat imageOfBlob(const cv::Mat &blob)
{
    if (blob.dims != 4 || blob.size[0] < 1 || blob.size[1] != 3)
        return {};
    std::vector<cv::Mat> images;
    cv::dnn::imagesFromBlob(blob, images);
    if (images.empty())
        return {};
    cv::Mat bgr;
    // The conversion rounds and saturates, so an output of 260.3 becomes 255 and one of -4 becomes
    // 0 instead of wrapping round.
    images.front().convertTo(bgr, CV_8UC3);
    return bgr;
}

void writeBgra(const cv::Mat &bgr, uchar *out, qsizetype outBytesPerRow)
{
    // Already of the size and type that the conversion produces, so OpenCV writes straight into
    // `out` instead of allocating. Each row needs at least 4 × width bytes; alpha comes out as
    // 255.
    cv::Mat target(bgr.rows, bgr.cols, CV_8UC4, out, size_t(outBytesPerRow));
    cv::cvtColor(bgr, target, cv::COLOR_BGR2BGRA);
}

// Holds up to three networks, loaded separately. `setSource` needs the Detection one and stores an
// embedding; `swap` needs the Swapper one and that embedding; `enhance` needs only its own
// network. A call made before its needs are met returns false.
class OpenCvVisionFaceSwap final : public VisionFaceSwap {
public:
    bool load(Model model, const char *path, QString *error) override
    {
        QString failure;
        std::optional<cv::dnn::Net> net = readNetwork(path, &failure, false);
        if (!net) {
            *error = failure.isEmpty() ? QStringLiteral("the file holds no network") : failure;
            return false;
        }
        // Reached only on success, so a failed load leaves whatever network the slot already held.
        m_nets[model] = std::move(net);
        return true;
    }

    bool has(Model model) const override { return m_nets[model].has_value(); }

    // On failure the embedding of an earlier source stays in use, so hasSource can still be true
    // after this returns false.
    bool setSource(const uchar *pixels, int width, int height, qsizetype bytesPerRow) override
    {
        if (!m_nets[Detection] || !pixels || width < 1 || height < 1)
            return false;
        try {
            const cv::Mat bgra = bgraMat(pixels, width, height, bytesPerRow);
            // The largest centred square, so that the resize does not distort the face: 640 × 480
            // gives a side of 480, starting at x = 80, y = 0.
            const int side = std::min(bgra.cols, bgra.rows);
            cv::Mat square = bgra(cv::Rect((bgra.cols - side) / 2, (bgra.rows - side) / 2, side, side));
            cv::Mat small;
            cv::resize(square, small, cv::Size(112, 112), 0, 0, cv::INTER_AREA);
            m_nets[Detection]->setInput(blobOf(small));
            cv::Mat embedding = m_nets[Detection]->forward();
            if (embedding.empty())
                return false;
            // Cloned because the network may reuse its output memory on the next run, while the
            // embedding must last through many swaps.
            m_sourceEmbedding = embedding.clone();
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }

    bool hasSource() const override { return !m_sourceEmbedding.empty(); }

    // `out` is written only in the last step, so a failure before it leaves the buffer as it was.
    // A false from the first check or from an unusable output blob comes without an error text.
    bool swap(const uchar *pixels, int width, int height, qsizetype bytesPerRow, int x, int y, int regionWidth,
              int regionHeight, uchar *out, qsizetype outBytesPerRow, QString *error) override
    {
        if (!m_nets[Swapper] || m_sourceEmbedding.empty() || !pixels || !out)
            return false;
        try {
            const cv::Mat image = bgraMat(pixels, width, height, bytesPerRow);
            const cv::Rect region(x, y, regionWidth, regionHeight);
            cv::Mat crop;
            // Taking a region that reaches outside the image throws, and the outer handler turns
            // that into a false with a text.
            cv::resize(image(region), crop, cv::Size(128, 128), 0, 0, cv::INTER_LINEAR);
            cv::Mat output;
            // Caught apart from the rest so that a network failure reports OpenCV's bare message,
            // without the source location that what() adds.
            try {
                m_nets[Swapper]->setInput(blobOf(crop), "target_face");
                m_nets[Swapper]->setInput(m_sourceEmbedding, "source_embedding");
                output = m_nets[Swapper]->forward("output");
            } catch (const cv::Exception &e) {
                *error = QString::fromStdString(e.msg).trimmed();
                return false;
            }
            const cv::Mat swappedFace = imageOfBlob(output);
            if (swappedFace.empty())
                return false;
            cv::Mat result;
            // A converted copy, so the caller's frame is not altered.
            cv::cvtColor(image, result, cv::COLOR_BGRA2BGR);
            cv::Mat pasted;
            cv::resize(swappedFace, pasted, region.size(), 0, 0, cv::INTER_LINEAR);
            // `result(region)` is a view into `result`. The copy lands there only because `pasted`
            // has exactly the region's size and type; otherwise OpenCV would give the temporary
            // view new memory and `result` would stay unchanged.
            pasted.copyTo(result(region));
            writeBgra(result, out, outBytesPerRow);
            return true;
        } catch (const std::exception &e) {
            *error = exceptionText(e);
            return false;
        }
    }

    // Feeds the whole frame at its own size. A false has no reason attached, whether the network
    // is not loaded, fails to run or gives an unusable output.
    bool enhance(const uchar *pixels, int width, int height, qsizetype bytesPerRow, uchar *out,
                 qsizetype outBytesPerRow) override
    {
        if (!m_nets[Enhancer] || !pixels || !out)
            return false;
        try {
            cv::Mat output;
            m_nets[Enhancer]->setInput(blobOf(bgraMat(pixels, width, height, bytesPerRow)), "input");
            output = m_nets[Enhancer]->forward("output");
            const cv::Mat enhanced = imageOfBlob(output);
            if (enhanced.empty())
                return false;
            // The enhancer's own output size need not be the frame's: the frame keeps its size.
            if (enhanced.cols == width && enhanced.rows == height) {
                writeBgra(enhanced, out, outBytesPerRow);
                return true;
            }
            cv::Mat resized;
            cv::resize(enhanced, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
            writeBgra(resized, out, outBytesPerRow);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }

private:
    // Indexed by Model, whose values must therefore stay below 3; a slot is empty until its load
    // succeeds.
    std::optional<cv::dnn::Net> m_nets[3];
    // Empty until a source has been accepted, which is what hasSource and `swap` test.
    cv::Mat m_sourceEmbedding;
};

VisionFaceSwap *createFaceSwap()
{
    try {
        return new OpenCvVisionFaceSwap;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("⚠️ [Vision] Face swap not made: ") + exceptionText(error));
        return nullptr;
    }
}

// ---- Signals ----

bool yuyvToBgra(const uchar *yuyv, qsizetype yuyvBytesPerRow, int width, int height, uchar *bgra,
                qsizetype bgraBytesPerRow)
{
    if (!yuyv || !bgra || width < 2 || height < 1)
        return false;
    // Each pair of pixels shares its colour: a row of an odd width would end in half a pair.
    if (width % 2) {
        logLine(QStringLiteral("⚠️ [Vision] Frame conversion failed: a YUYV frame %1 pixels wide").arg(width));
        return false;
    }
    try {
        // Two bytes per pixel: each has its own brightness, and the second byte alternates between
        // the two colour values. A row 640 wide takes 1280 bytes.
        const cv::Mat source(height, width, CV_8UC2, const_cast<uchar *>(yuyv), size_t(yuyvBytesPerRow));
        cv::Mat target(height, width, CV_8UC4, bgra, size_t(bgraBytesPerRow));
        cv::cvtColor(source, target, cv::COLOR_YUV2BGRA_YUYV);
        return true;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("⚠️ [Vision] Frame conversion failed: ") + exceptionText(error));
        return false;
    }
}

// The caller's `magnitudes` must have room for size / 2 + 1 values.
bool dftMagnitudes(const float *values, int size, float *magnitudes)
{
    if (!values || !magnitudes || size < 1)
        return false;
    try {
        const cv::Mat input(1, size, CV_32F, const_cast<float *>(values));
        cv::Mat spectrum;
        // Without this flag a real input gives a packed half spectrum; with it each bin is a plain
        // pair of real and imaginary parts, as read below.
        cv::dft(input, spectrum, cv::DFT_COMPLEX_OUTPUT);
        const auto *bins = spectrum.ptr<cv::Vec2f>();
        // For real input the upper bins mirror the lower ones, so 8 values give 5 magnitudes. They
        // are not scaled by the size: eight ones give 8 in bin 0.
        for (int k = 0; k < size / 2 + 1; ++k)
            magnitudes[k] = std::sqrt(bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]);
        return true;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("⚠️ [Vision] Spectrum failed: ") + exceptionText(error));
        return false;
    }
}

// The initialisers go by position, so their order must match the fields of VisionFunctions. The
// table is static, and pointers to it stay valid while the module is loaded.
const VisionFunctions functions{visionFunctionsVersion, loadModel, createLandmarkLocator, createFaceSwap,
                                yuyvToBgra, dftMagnitudes};

} // namespace

extern "C" Q_DECL_EXPORT const VisionFunctions *dorvVisionFunctions(VisionLog log)
{
    // Initialising a static runs this once, on the first call, even if several threads arrive
    // together.
    static const bool quiet = [] {
        try {
            // Failures reach the caller as errors; OpenCV would also print them on standard error.
            cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        } catch (...) {
        }
        return true;
    }();
    (void)quiet;
    // Set before the table is handed out, so the very first call through it can already log.
    visionLog = log;
    return &functions;
}

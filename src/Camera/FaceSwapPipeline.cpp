#include "Camera/FaceSwapPipeline.h"

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"

#include <QDir>
#include <QFileInfo>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

const QString FaceSwapPipeline::detectionModelFileName = QStringLiteral("buffalo_l.onnx");
const QString FaceSwapPipeline::swapperModelFileName = QStringLiteral("inswapper_128.onnx");
const QString FaceSwapPipeline::enhancerModelFileName = QStringLiteral("gfpgan_v1.3.onnx");

struct FaceSwapPipeline::Models {
    std::optional<cv::dnn::Net> detectionModel;
    std::optional<cv::dnn::Net> swapperModel;
    std::optional<cv::dnn::Net> enhancerModel;
    cv::Mat sourceEmbedding;
};

namespace {

QString errorText(const cv::Exception &error) { return QString::fromStdString(error.msg).trimmed(); }

cv::Mat bgraMat(const PixelBuffer &frame)
{
    return cv::Mat(frame.height(), frame.width(), CV_8UC4, const_cast<uchar *>(frame.constBaseAddress()),
                   size_t(frame.bytesPerRow()));
}

// A 1 × 3 × H × W float blob of an 8-bit BGR(A) image, values 0 to 255.
cv::Mat blobOf(const cv::Mat &image)
{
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
    images.front().convertTo(bgr, CV_8UC3);
    return bgr;
}

std::shared_ptr<PixelBuffer> bufferOf(const cv::Mat &bgr)
{
    auto buffer = std::make_shared<PixelBuffer>(bgr.cols, bgr.rows);
    if (!buffer->baseAddress())
        return nullptr;
    cv::Mat target(bgr.rows, bgr.cols, CV_8UC4, buffer->baseAddress(), size_t(buffer->bytesPerRow()));
    cv::cvtColor(bgr, target, cv::COLOR_BGR2BGRA);
    return buffer;
}

} // namespace

FaceSwapPipeline::FaceSwapPipeline(DorvCameraSettings settings, const AppPaths &paths,
                                   std::unique_ptr<FaceLandmarkLocator> locator)
    : m_settings(std::move(settings)), m_paths(paths), m_visionDetector(std::move(locator)),
      m_models(std::make_unique<Models>())
{
    loadModels();
}

FaceSwapPipeline::~FaceSwapPipeline() = default;

bool FaceSwapPipeline::hasDetectionModel() const { return m_models->detectionModel.has_value(); }
bool FaceSwapPipeline::hasSwapperModel() const { return m_models->swapperModel.has_value(); }
bool FaceSwapPipeline::hasEnhancerModel() const { return m_models->enhancerModel.has_value(); }
bool FaceSwapPipeline::hasSourceEmbedding() const { return !m_models->sourceEmbedding.empty(); }

QString FaceSwapPipeline::modelsFolder(const AppPaths &paths)
{
    const QString base = paths.applicationSupportDirectory().value_or(QDir::homePath());
    return QDir(base).filePath(QStringLiteral("com.jqv.dorv/Models/DorvCamera"));
}

QString FaceSwapPipeline::modelsFolder() const { return modelsFolder(m_paths); }

void FaceSwapPipeline::loadModels()
{
    const QDir folder(modelsFolder());
    const auto load = [&](const QString &fileName, std::optional<cv::dnn::Net> &slot, const QString &loaded,
                          const QString &failed) {
        const QString path = folder.filePath(fileName);
        if (!QFileInfo::exists(path))
            return;
        try {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(QFile::encodeName(path).toStdString());
            if (net.empty())
                throw cv::Exception(cv::Error::StsError, "the file holds no network", "loadModel", __FILE__, __LINE__);
            slot = std::move(net);
            consoleLog(loaded);
        } catch (const cv::Exception &error) {
            consoleLog(failed + errorText(error));
        }
    };
    load(detectionModelFileName, m_models->detectionModel, QStringLiteral("[DorvCamera] Buffalo-L model loaded"),
         QStringLiteral("[DorvCamera] Failed to load Buffalo-L: "));
    load(swapperModelFileName, m_models->swapperModel, QStringLiteral("[DorvCamera] Inswapper model loaded"),
         QStringLiteral("[DorvCamera] Failed to load Inswapper: "));
    load(enhancerModelFileName, m_models->enhancerModel, QStringLiteral("[DorvCamera] GFPGAN model loaded"),
         QStringLiteral("[DorvCamera] Failed to load GFPGAN: "));
}

void FaceSwapPipeline::setSourceImage(const QImage &image)
{
    if (image.isNull()) {
        consoleLog(QStringLiteral("[DorvCamera] Failed to convert source image"));
        return;
    }
    if (!m_models->detectionModel) {
        consoleLog(QStringLiteral("[DorvCamera] Buffalo-L not loaded. Place ONNX models in: ") + modelsFolder());
        return;
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat bgra(argb.height(), argb.width(), CV_8UC4, const_cast<uchar *>(argb.constBits()),
                       size_t(argb.bytesPerLine()));
    const int side = std::min(bgra.cols, bgra.rows);
    cv::Mat square = bgra(cv::Rect((bgra.cols - side) / 2, (bgra.rows - side) / 2, side, side));
    cv::Mat small;
    cv::resize(square, small, cv::Size(112, 112), 0, 0, cv::INTER_AREA);
    try {
        m_models->detectionModel->setInput(blobOf(small));
        cv::Mat embedding = m_models->detectionModel->forward();
        if (!embedding.empty()) {
            m_models->sourceEmbedding = embedding.clone();
            consoleLog(QStringLiteral("[DorvCamera] Source face embedding extracted"));
            return;
        }
    } catch (const cv::Exception &) {
    }
    consoleLog(QStringLiteral("[DorvCamera] Failed to extract source embedding"));
}

QRect FaceSwapPipeline::faceRect(const QRectF &box, int width, int height)
{
    return QRect(qRound(box.x() * width), qRound((1.0 - box.y() - box.height()) * height), qRound(box.width() * width),
                 qRound(box.height() * height));
}

std::shared_ptr<PixelBuffer> FaceSwapPipeline::processFrame(const PixelBuffer &frame)
{
    ++m_frameCounter;
    const auto face = m_visionDetector.detect(frame);
    if (!face)
        return nullptr;
    if (m_models->sourceEmbedding.empty())
        return nullptr;
    auto swapped = swapFace(frame, *face);
    if (!swapped)
        return nullptr;
    if (m_settings.faceEnhancementEnabled && m_frameCounter % enhanceEveryNthFrame == 0) {
        if (auto enhanced = enhanceFace(*swapped))
            return enhanced;
    }
    return swapped;
}

std::shared_ptr<PixelBuffer> FaceSwapPipeline::swapFace(const PixelBuffer &frame, const FaceLandmarkResult &face)
{
    if (!m_models->swapperModel || m_models->sourceEmbedding.empty() || !frame.constBaseAddress())
        return nullptr;
    const QRect wanted = faceRect(face.boundingBox(), frame.width(), frame.height());
    // Only the part of the box inside the frame can be cut out and pasted back.
    const QRect rect = wanted.intersected(QRect(0, 0, frame.width(), frame.height()));
    if (rect.width() < 1 || rect.height() < 1)
        return nullptr;
    const cv::Mat image = bgraMat(frame);
    const cv::Rect region(rect.x(), rect.y(), rect.width(), rect.height());
    cv::Mat crop;
    cv::resize(image(region), crop, cv::Size(128, 128), 0, 0, cv::INTER_LINEAR);
    cv::Mat output;
    try {
        m_models->swapperModel->setInput(blobOf(crop), "target_face");
        m_models->swapperModel->setInput(m_models->sourceEmbedding, "source_embedding");
        output = m_models->swapperModel->forward("output");
    } catch (const cv::Exception &error) {
        consoleLog(QStringLiteral("[DorvCamera] Swap prediction failed: ") + errorText(error));
        return nullptr;
    }
    const cv::Mat swappedFace = imageOfBlob(output);
    if (swappedFace.empty())
        return nullptr;
    cv::Mat result;
    cv::cvtColor(image, result, cv::COLOR_BGRA2BGR);
    cv::Mat pasted;
    cv::resize(swappedFace, pasted, region.size(), 0, 0, cv::INTER_LINEAR);
    pasted.copyTo(result(region));
    return bufferOf(result);
}

std::shared_ptr<PixelBuffer> FaceSwapPipeline::enhanceFace(const PixelBuffer &frame)
{
    if (!m_models->enhancerModel)
        return nullptr;
    cv::Mat output;
    try {
        m_models->enhancerModel->setInput(blobOf(bgraMat(frame)), "input");
        output = m_models->enhancerModel->forward("output");
    } catch (const cv::Exception &) {
        return nullptr;
    }
    const cv::Mat enhanced = imageOfBlob(output);
    if (enhanced.empty())
        return nullptr;
    // The enhancer's own output size need not be the frame's: the frame keeps its size.
    if (enhanced.cols == frame.width() && enhanced.rows == frame.height())
        return bufferOf(enhanced);
    cv::Mat resized;
    cv::resize(enhanced, resized, cv::Size(frame.width(), frame.height()), 0, 0, cv::INTER_LINEAR);
    return bufferOf(resized);
}

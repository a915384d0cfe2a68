/*
 * Replaces the face in a camera frame with the one from a source image, using ONNX models run by
 * the vision module. The constructor loads whichever model files exist; setSourceImage must then
 * succeed once before processFrame can deliver anything. processFrame locates the face, swaps it
 * into a new buffer and, on some frames, enhances the result. A null result means there is no
 * swapped frame, and the caller decides what to show instead. The input frame is only read.
 */
#include "Camera/FaceSwapPipeline.h"

#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/Vision.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The files are looked up under exactly these names in modelsFolder.
const QString FaceSwapPipeline::detectionModelFileName = QStringLiteral("buffalo_l.onnx");
const QString FaceSwapPipeline::swapperModelFileName = QStringLiteral("inswapper_128.onnx");
const QString FaceSwapPipeline::enhancerModelFileName = QStringLiteral("gfpgan_v1.3.onnx");

// The networks and their image work, in the vision module; none without it.
struct FaceSwapPipeline::Models {
    // Null until loadModels finds a first model file and the vision module can supply an object.
    std::unique_ptr<VisionFaceSwap> swap;
    // Why the vision module could not be used. Once set, it also keeps loadModels from trying
    // again for the next file.
    QString unavailable;
};

FaceSwapPipeline::FaceSwapPipeline(DorvCameraSettings settings, const AppPaths &paths,
                                   std::unique_ptr<FaceLandmarkLocator> locator)
    : m_settings(std::move(settings)), m_paths(paths), m_visionDetector(std::move(locator)),
      m_models(std::make_unique<Models>())
{
    loadModels();
}

// Defined here because Models is a complete type only in this file, and destroying the member that
// owns it needs that.
FaceSwapPipeline::~FaceSwapPipeline() = default;

// Also false when there is no vision object, so a true result lets the caller dereference
// m_models->swap without a further check.
bool FaceSwapPipeline::hasModel(int model) const
{
    return m_models->swap && m_models->swap->has(VisionFaceSwap::Model(model));
}
bool FaceSwapPipeline::hasDetectionModel() const { return hasModel(VisionFaceSwap::Detection); }
bool FaceSwapPipeline::hasSwapperModel() const { return hasModel(VisionFaceSwap::Swapper); }
bool FaceSwapPipeline::hasEnhancerModel() const { return hasModel(VisionFaceSwap::Enhancer); }
bool FaceSwapPipeline::hasSourceEmbedding() const { return m_models->swap && m_models->swap->hasSource(); }

QString FaceSwapPipeline::modelsFolder(const AppPaths &paths)
{
    // Falls back to the home directory when no application support directory is available.
    const QString base = paths.applicationSupportDirectory().value_or(QDir::homePath());
    return QDir(base).filePath(QStringLiteral("com.jqv.dorv/Models/DorvCamera"));
}

QString FaceSwapPipeline::modelsFolder() const { return modelsFolder(m_paths); }

void FaceSwapPipeline::loadModels()
{
    const QDir folder(modelsFolder());
    const auto load = [&](const QString &fileName, VisionFaceSwap::Model model, const QString &loaded,
                          const QString &failed) {
        const QString path = folder.filePath(fileName);
        // A missing file is skipped without a log line; the has... methods then report that model
        // as absent.
        if (!QFileInfo::exists(path))
            return;
        // The vision module is requested only when a model file exists, and only once. If that
        // fails, the reason is kept and logged again for each further model file found.
        if (!m_models->swap && m_models->unavailable.isEmpty()) {
            if (const VisionFunctions *vision = visionFunctions(&m_models->unavailable))
                m_models->swap.reset(vision->createFaceSwap());
            // Guarantees a non-empty reason, which the condition above relies on to avoid a second
            // attempt.
            if (!m_models->swap && m_models->unavailable.isEmpty())
                m_models->unavailable = QStringLiteral("the face swap could not be made");
        }
        if (!m_models->swap) {
            consoleLog(failed + m_models->unavailable);
            return;
        }
        QString error;
        // The encoded name is a temporary that lives until this whole expression ends, so the
        // pointer is valid during the call.
        if (m_models->swap->load(model, QFile::encodeName(path).constData(), &error))
            consoleLog(loaded);
        else
            consoleLog(failed + error);
    };
    load(detectionModelFileName, VisionFaceSwap::Detection, QStringLiteral("[DorvCamera] Buffalo-L model loaded"),
         QStringLiteral("[DorvCamera] Failed to load Buffalo-L: "));
    load(swapperModelFileName, VisionFaceSwap::Swapper, QStringLiteral("[DorvCamera] Inswapper model loaded"),
         QStringLiteral("[DorvCamera] Failed to load Inswapper: "));
    load(enhancerModelFileName, VisionFaceSwap::Enhancer, QStringLiteral("[DorvCamera] GFPGAN model loaded"),
         QStringLiteral("[DorvCamera] Failed to load GFPGAN: "));
}

// Every early return comes before setSource, so a null image or a missing detection model leaves
// an earlier embedding in place.
void FaceSwapPipeline::setSourceImage(const QImage &image)
{
    if (image.isNull()) {
        consoleLog(QStringLiteral("[DorvCamera] Failed to convert source image"));
        return;
    }
    if (!hasDetectionModel()) {
        consoleLog(QStringLiteral("[DorvCamera] Buffalo-L not loaded. Place ONNX models in: ") + modelsFolder());
        return;
    }
    // Gives a fixed layout of 4 bytes per pixel whatever format the source had. The row length is
    // passed along with the pixels.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    if (m_models->swap->setSource(argb.constBits(), argb.width(), argb.height(), argb.bytesPerLine())) {
        consoleLog(QStringLiteral("[DorvCamera] Source face embedding extracted"));
        return;
    }
    consoleLog(QStringLiteral("[DorvCamera] Failed to extract source embedding"));
}

QRect FaceSwapPipeline::faceRect(const QRectF &box, int width, int height)
{
    // The box is normalised with its origin at the lower left, while pixel rows count from the
    // top, so y is flipped using the box's upper edge. In a 640 x 480 frame, the box x 0.25, y
    // 0.5, width 0.5, height 0.25 becomes x 160, y (1 - 0.5 - 0.25) * 480 = 120, width 320, height
    // 120.
    return QRect(qRound(box.x() * width), qRound((1.0 - box.y() - box.height()) * height), qRound(box.width() * width),
                 qRound(box.height() * height));
}

std::shared_ptr<PixelBuffer> FaceSwapPipeline::processFrame(const PixelBuffer &frame)
{
    // Counts every frame, with or without a face, so the enhancement rhythm follows the incoming
    // frames and not the successful swaps.
    ++m_frameCounter;
    const auto face = m_visionDetector.detect(frame);
    if (!face)
        return nullptr;
    if (!hasSourceEmbedding())
        return nullptr;
    auto swapped = swapFace(frame, *face);
    if (!swapped)
        return nullptr;
    // Enhancement runs only on frames whose number is a multiple of enhanceEveryNthFrame. If it
    // fails, the plain swapped frame is returned, so the swap is not lost.
    if (m_settings.faceEnhancementEnabled && m_frameCounter % enhanceEveryNthFrame == 0) {
        if (auto enhanced = enhanceFace(*swapped))
            return enhanced;
    }
    return swapped;
}

std::shared_ptr<PixelBuffer> FaceSwapPipeline::swapFace(const PixelBuffer &frame, const FaceLandmarkResult &face)
{
    if (!hasSwapperModel() || !hasSourceEmbedding() || !frame.constBaseAddress())
        return nullptr;
    const QRect wanted = faceRect(face.boundingBox(), frame.width(), frame.height());
    // Only the part of the box inside the frame can be cut out and pasted back.
    const QRect rect = wanted.intersected(QRect(0, 0, frame.width(), frame.height()));
    if (rect.width() < 1 || rect.height() < 1)
        return nullptr;
    // The output has the size of the whole frame, not of the face. Its row length may differ from
    // the input's, so both are passed to the swap.
    auto buffer = std::make_shared<PixelBuffer>(frame.width(), frame.height());
    if (!buffer->baseAddress())
        return nullptr;
    QString error;
    if (!m_models->swap->swap(frame.constBaseAddress(), frame.width(), frame.height(), frame.bytesPerRow(), rect.x(),
                              rect.y(), rect.width(), rect.height(), buffer->baseAddress(), buffer->bytesPerRow(),
                              &error)) {
        // A failure without a message is not logged; the caller still sees it as a null result.
        if (!error.isEmpty())
            consoleLog(QStringLiteral("[DorvCamera] Swap prediction failed: ") + error);
        return nullptr;
    }
    return buffer;
}

std::shared_ptr<PixelBuffer> FaceSwapPipeline::enhanceFace(const PixelBuffer &frame)
{
    if (!hasEnhancerModel() || !frame.constBaseAddress())
        return nullptr;
    auto buffer = std::make_shared<PixelBuffer>(frame.width(), frame.height());
    if (!buffer->baseAddress())
        return nullptr;
    // Writes into a separate buffer, so a failed run leaves the swapped frame intact for
    // processFrame to return.
    if (!m_models->swap->enhance(frame.constBaseAddress(), frame.width(), frame.height(), frame.bytesPerRow(),
                                 buffer->baseAddress(), buffer->bytesPerRow()))
        return nullptr;
    return buffer;
}

#pragma once

#include "Camera/FaceLandmarkDetector.h"
#include "Core/Models/DorvCameraSettings.h"

#include <QImage>
#include <QRect>
#include <memory>
#include <mutex>

class AppPaths;
class PixelBuffer;

// Swaps the face of each camera frame for the face of a source picture, on three ONNX models
// the user places in the models folder: "buffalo_l.onnx" turns the source picture (centre-cut
// to 112 × 112) into an embedding, "inswapper_128.onnx" takes a 128 × 128 crop of the camera
// face ("target_face") with that embedding ("source_embedding") and gives the swapped crop
// ("output"), and "gfpgan_v1.3.onnx" enhances the whole frame ("input" to "output") every third
// frame. Images go in and out as float 1 × 3 × H × W tensors, channels B, G, R, values 0 to 255.
// The models are loaded once, at creation. Runs on the processing queue.
class FaceSwapPipeline {
public:
    FaceSwapPipeline(DorvCameraSettings settings, const AppPaths &paths, std::unique_ptr<FaceLandmarkLocator> locator);
    ~FaceSwapPipeline();

    static constexpr qint64 enhanceEveryNthFrame = 3;
    static const QString detectionModelFileName;
    static const QString swapperModelFileName;
    static const QString enhancerModelFileName;

    // Computes the source face's embedding; a failure keeps the previous one (logged).
    void setSourceImage(const QImage &image);
    // The frame with the face swapped (and enhanced on every third frame), or none.
    std::shared_ptr<PixelBuffer> processFrame(const PixelBuffer &frame);

    QString modelsFolder() const;
    static QString modelsFolder(const AppPaths &paths);
    // The face box in top-left pixel coordinates of a W × H frame.
    static QRect faceRect(const QRectF &boundingBox, int width, int height);

    QImage sourceImage;
    qint64 frameCounter() const { return m_frameCounter; }
    bool hasDetectionModel() const;
    bool hasSwapperModel() const;
    bool hasEnhancerModel() const;
    bool hasSourceEmbedding() const;

private:
    struct Models;
    void loadModels();
    bool hasModel(int model) const;
    std::shared_ptr<PixelBuffer> swapFace(const PixelBuffer &frame, const FaceLandmarkResult &face);
    std::shared_ptr<PixelBuffer> enhanceFace(const PixelBuffer &frame);

    DorvCameraSettings m_settings;
    const AppPaths &m_paths;
    FaceLandmarkDetector m_visionDetector;
    std::unique_ptr<Models> m_models;
    qint64 m_frameCounter = 0;
};

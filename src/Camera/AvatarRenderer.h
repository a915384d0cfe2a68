#pragma once

#include "Camera/FaceLandmarkDetector.h"
#include "Core/Models/DorvCameraSettings.h"

#include <QColor>
#include <QImage>
#include <QVector3D>
#include <memory>
#include <optional>
#include <vector>

class PixelBuffer;

// One part of the scene: a geometry with its first material, placed relative to its parent.
struct SceneNode {
    enum class Geometry { none, box, sphere, cylinder, capsule };
    QString name;
    Geometry geometry = Geometry::none;
    // Box: width, height, length; sphere: radius; cylinder and capsule: radius, height.
    QVector3D dimensions;
    double chamferRadius = 0;
    // Sphere segments; 0 for the default smoothness.
    int segmentCount = 0;
    QVector3D position;
    QVector3D eulerAngles;
    QVector3D scale{1, 1, 1};
    QColor diffuse = Qt::white;
    std::optional<QColor> emission;
    std::optional<double> metalness;
    std::optional<double> roughness;
    bool wireframe = false;
};

// The avatar: a camera at (0, 0, 3) looking down −z with a 45° field of view, an ambient and a
// directional light, and one stylised head whose parts the face values move. Rendered by a
// small software rasterizer (flat-shaded faces, a depth buffer, 2 × 2 samples per pixel)
// into BGRA.
// One caller at a time: the pipeline's processing queue.
class AvatarRenderer {
public:
    AvatarRenderer(AvatarStyle style, qint64 renderWidth, qint64 renderHeight, const QString &backgroundColorHex);
    ~AvatarRenderer();

    void setStyle(AvatarStyle style);
    void applyPose(const FaceLandmarkResult &face, bool mirror);
    // A new BGRA buffer of the render size; none when the size cannot be allocated.
    std::shared_ptr<PixelBuffer> renderPixelBuffer() const;
    // The scene drawn into an image of the render size.
    QImage snapshot() const;

    // The colour text's colour (trimmed, every "#" removed, six hexadecimal digits), or the
    // dark blue-grey fallback.
    static QColor backgroundColor(const QString &hex);

    AvatarStyle currentStyle() const { return m_currentStyle; }
    qint64 renderWidth() const { return m_renderWidth; }
    qint64 renderHeight() const { return m_renderHeight; }
    QColor background() const { return m_background; }
    const SceneNode &headNode() const { return m_headNode; }
    const std::vector<SceneNode> &headParts() const { return m_parts; }
    // The feature parts; none before a head is built (or for a part the head lacks).
    const SceneNode *jawNode() const { return part(m_jaw); }
    const SceneNode *leftEyeNode() const { return part(m_leftEye); }
    const SceneNode *rightEyeNode() const { return part(m_rightEye); }
    const SceneNode *leftBrowNode() const { return part(m_leftBrow); }
    const SceneNode *rightBrowNode() const { return part(m_rightBrow); }
    const SceneNode *mouthNode() const { return part(m_mouth); }

private:
    void setupScene(const QString &backgroundColorHex);
    void buildHead();
    void buildRobotHead();
    void buildCartoonHead();
    void buildGeometricHead();
    int add(SceneNode node);
    const SceneNode *part(std::optional<int> index) const { return index ? &m_parts[size_t(*index)] : nullptr; }
    SceneNode *part(std::optional<int> index) { return index ? &m_parts[size_t(*index)] : nullptr; }
    void draw(QImage &image) const;

    AvatarStyle m_currentStyle;
    qint64 m_renderWidth;
    qint64 m_renderHeight;
    QColor m_background;
    SceneNode m_headNode;
    std::vector<SceneNode> m_parts;
    std::optional<int> m_jaw, m_leftEye, m_rightEye, m_leftBrow, m_rightBrow, m_mouth;
};

/*
 * Builds a head out of simple solids in one of three styles and draws it on the CPU into a 32-bit
 * image. Building a style fills one flat list of parts and keeps the list positions of the jaw,
 * eyes, brows and mouth. Applying a pose turns the head as a whole and moves or stretches the
 * parts at those positions. Both outputs, the plain image and the pixel buffer, use the same
 * drawing pass, which meshes each part, drops faces turned away, lights and projects the rest, and
 * averages the samples into pixels. The head must therefore be built and posed before it is drawn.
 */
#include "Camera/AvatarRenderer.h"

#include "Platform/Media/PixelBuffer.h"

#include <QMatrix4x4>
#include <algorithm>
#include <cmath>

namespace {

QColor rgb(double r, double g, double b, double a = 1.0) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
QColor white(double level) { return rgb(level, level, level); }

// Takes angles in radians, while QMatrix4x4::rotate wants degrees. Each rotate multiplies on the
// right, so the last one written, about z, reaches a point first.
QMatrix4x4 eulerMatrix(const QVector3D &angles)
{
    // Roll first, then yaw, then pitch.
    QMatrix4x4 m;
    m.rotate(qRadiansToDegrees(angles.x()), 1, 0, 0);
    m.rotate(qRadiansToDegrees(angles.y()), 0, 1, 0);
    m.rotate(qRadiansToDegrees(angles.z()), 0, 0, 1);
    return m;
}

using Face = std::vector<QVector3D>;

// Returns the faces in the part's own coordinates, centred on its origin. Corners run
// counter-clockwise seen from outside; draw takes the outward normal from that order, so a
// reversed face would be culled from the front and shown from behind.
std::vector<Face> mesh(const SceneNode &node)
{
    std::vector<Face> faces;
    const QVector3D d = node.dimensions;
    switch (node.geometry) {
    case SceneNode::Geometry::none:
        break;
    case SceneNode::Geometry::box: {
        const float x = d.x() / 2, y = d.y() / 2, z = d.z() / 2;
        const QVector3D c[8] = {{-x, -y, -z}, {x, -y, -z}, {x, y, -z}, {-x, y, -z},
                                {-x, -y, z},  {x, -y, z},  {x, y, z},  {-x, y, z}};
        const int quads[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 2, 6}, {0, 4, 7, 3}, {7, 6, 2, 3}, {0, 1, 5, 4}};
        for (const auto &q : quads)
            faces.push_back({c[q[0]], c[q[1]], c[q[2]], c[q[3]]});
        break;
    }
    // Only x of the dimensions is used, as the radius. Rings run from the top pole to the bottom
    // one and sectors go round the y axis. Without a segment count there are 12 × 18 = 216 faces;
    // a count of 6 gives 6 × 6 = 36.
    case SceneNode::Geometry::sphere: {
        const int rings = node.segmentCount > 0 ? node.segmentCount : 12;
        const int sectors = node.segmentCount > 0 ? node.segmentCount : 18;
        const float r = d.x();
        const auto point = [&](int i, int j) {
            const double theta = M_PI * i / rings;
            const double phi = 2 * M_PI * j / sectors;
            return QVector3D(float(r * std::sin(theta) * std::sin(phi)), float(r * std::cos(theta)),
                             float(r * std::sin(theta) * std::cos(phi)));
        };
        for (int i = 0; i < rings; ++i) {
            // Quads at the poles have two coinciding corners. In the top ring these are the first
            // and last, in the bottom ring the second and third, which is the case draw needs its
            // second normal for.
            for (int j = 0; j < sectors; ++j)
                faces.push_back({point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1)});
        }
        break;
    }
    case SceneNode::Geometry::cylinder:
    // Both shapes become the same 12-sided prism along the y axis with flat ends: x is the radius
    // and y the full height.
    case SceneNode::Geometry::capsule: {
        const int sides = 12;
        const float r = d.x(), h = d.y() / 2;
        Face top, bottom;
        for (int j = 0; j < sides; ++j) {
            const double a0 = 2 * M_PI * j / sides, a1 = 2 * M_PI * (j + 1) / sides;
            const QVector3D p0(float(r * std::sin(a0)), 0, float(r * std::cos(a0)));
            const QVector3D p1(float(r * std::sin(a1)), 0, float(r * std::cos(a1)));
            faces.push_back({p0 + QVector3D(0, -h, 0), p1 + QVector3D(0, -h, 0), p1 + QVector3D(0, h, 0),
                             p0 + QVector3D(0, h, 0)});
            top.push_back(p0 + QVector3D(0, h, 0));
            // Inserting at the front reverses the order of the corners, so that the bottom cap's
            // normal points down while the top cap's points up.
            bottom.insert(bottom.begin(), p0 + QVector3D(0, -h, 0));
        }
        faces.push_back(top);
        faces.push_back(bottom);
        break;
    }
    }
    return faces;
}

} // namespace

AvatarRenderer::AvatarRenderer(AvatarStyle style, qint64 renderWidth, qint64 renderHeight,
                               const QString &backgroundColorHex)
    : m_currentStyle(style), m_renderWidth(renderWidth), m_renderHeight(renderHeight)
{
    // Building reads the style, so the initialiser list has to set it before this call.
    setupScene(backgroundColorHex);
}

AvatarRenderer::~AvatarRenderer() = default;

// Accepts six digits with or without '#', in either case; other lengths give a dark blue default.
// "#1A2B3C" becomes red 26, green 43, blue 60. "12G456" stops at the G with the value 0x12, which
// leaves red and green 0 and blue 18.
QColor AvatarRenderer::backgroundColor(const QString &hex)
{
    QString digits = hex.trimmed();
    digits.remove(QLatin1Char('#'));
    if (digits.size() != 6)
        return rgb(0.1, 0.1, 0.18);
    // Scanning stops at the first character that is not a hexadecimal digit, keeping what it read.
    quint64 value = 0;
    for (const QChar c : digits) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0)
            break;
        value = value * 16 + quint64(digit);
    }
    const quint32 low = quint32(value);
    return rgb(((low >> 16) & 0xFF) / 255.0, ((low >> 8) & 0xFF) / 255.0, (low & 0xFF) / 255.0);
}

void AvatarRenderer::setupScene(const QString &backgroundColorHex)
{
    m_jaw = m_leftEye = m_rightEye = m_leftBrow = m_rightBrow = m_mouth = std::nullopt;
    m_background = backgroundColor(backgroundColorHex);
    m_headNode = SceneNode{};
    m_headNode.name = QStringLiteral("head");
    buildHead();
}

// Changes the shape but keeps the background and the head's angles. Blink, brow, jaw and mouth
// return to their built values until the next applyPose.
void AvatarRenderer::setStyle(AvatarStyle style)
{
    if (style == m_currentStyle)
        return;
    m_currentStyle = style;
    // The saved positions point into this list, so both are reset together before the new parts
    // are added.
    m_parts.clear();
    m_jaw = m_leftEye = m_rightEye = m_leftBrow = m_rightBrow = m_mouth = std::nullopt;
    buildHead();
}

void AvatarRenderer::buildHead()
{
    switch (m_currentStyle) {
    case AvatarStyle::robot:
        buildRobotHead();
        break;
    case AvatarStyle::cartoon:
        buildCartoonHead();
        break;
    case AvatarStyle::geometric:
        buildGeometricHead();
        break;
    }
}

// Returns the part's position in the list. It stays right while parts are only appended and means
// nothing once the list is cleared.
int AvatarRenderer::add(SceneNode node)
{
    m_parts.push_back(std::move(node));
    return int(m_parts.size()) - 1;
}

namespace {

SceneNode node(QString name, SceneNode::Geometry geometry, QVector3D dimensions, QVector3D position, QColor diffuse)
{
    SceneNode n;
    n.name = std::move(name);
    n.geometry = geometry;
    n.dimensions = dimensions;
    n.position = position;
    n.diffuse = diffuse;
    return n;
}

// Moves the copy to the other side by negating x of its position alone. The shape is not
// reflected, so the corner order stays valid, but a tilted part keeps its tilt and needs its angle
// set by the caller.
SceneNode mirrored(SceneNode left, QString name)
{
    left.name = std::move(name);
    left.position.setX(-left.position.x());
    return left;
}

} // namespace

void AvatarRenderer::buildRobotHead()
{
    using G = SceneNode::Geometry;
    const QColor cyan = rgb(0, 1, 1);
    auto skull = node("skull", G::box, {0.8f, 0.9f, 0.7f}, {0, 0, 0}, rgb(0.6, 0.65, 0.7));
    skull.chamferRadius = 0.08;
    skull.metalness = 0.8;
    skull.roughness = 0.2;
    add(skull);
    auto eye = node("leftEye", G::sphere, {0.1f, 0, 0}, {-0.18f, 0.12f, 0.35f}, cyan);
    eye.emission = cyan;
    m_leftEye = add(eye);
    m_rightEye = add(mirrored(eye, "rightEye"));
    auto brow = node("leftBrow", G::cylinder, {0.02f, 0.18f, 0}, {-0.18f, 0.3f, 0.35f}, white(1.0 / 3.0));
    // A cylinder stands upright along y; a quarter turn about z lays it across the face.
    brow.eulerAngles.setZ(float(M_PI / 2));
    m_leftBrow = add(brow);
    m_rightBrow = add(mirrored(brow, "rightBrow"));
    auto mouth = node("mouth", G::box, {0.3f, 0.06f, 0.05f}, {0, -0.2f, 0.35f}, cyan);
    mouth.chamferRadius = 0.02;
    mouth.emission = rgb(0, 1, 1, 0.3);
    m_mouth = add(mouth);
    auto jaw = node("jaw", G::box, {0.7f, 0.15f, 0.6f}, {0, -0.4f, 0}, rgb(0.55, 0.6, 0.65));
    jaw.chamferRadius = 0.05;
    jaw.metalness = 0.8;
    m_jaw = add(jaw);
    add(node("antenna", G::cylinder, {0.02f, 0.25f, 0}, {0, 0.58f, 0}, white(0.5)));
    auto tip = node("antennaTip", G::sphere, {0.05f, 0, 0}, {0, 0.72f, 0}, rgb(1, 0, 0));
    tip.emission = rgb(1, 0, 0);
    add(tip);
}

void AvatarRenderer::buildCartoonHead()
{
    using G = SceneNode::Geometry;
    auto face = node("face", G::sphere, {0.55f, 0, 0}, {0, 0, 0}, rgb(1.0, 0.85, 0.7));
    face.roughness = 0.9;
    add(face);
    const auto eyeWhite = node("leftEyeWhite", G::sphere, {0.13f, 0, 0}, {-0.17f, 0.08f, 0.45f}, rgb(1, 1, 1));
    add(eyeWhite);
    add(mirrored(eyeWhite, "rightEyeWhite"));
    const auto pupil = node("leftPupil", G::sphere, {0.06f, 0, 0}, {-0.17f, 0.08f, 0.55f}, rgb(0.15, 0.15, 0.3));
    // The pupils, not the whites, are saved as the eyes, so a blink flattens only the pupils.
    m_leftEye = add(pupil);
    m_rightEye = add(mirrored(pupil, "rightPupil"));
    auto brow = node("leftBrow", G::capsule, {0.025f, 0.2f, 0}, {-0.17f, 0.28f, 0.45f}, rgb(0.35, 0.2, 0.1));
    brow.eulerAngles.setZ(float(M_PI / 2 + 0.15));
    m_leftBrow = add(brow);
    auto rightBrow = mirrored(brow, "rightBrow");
    // Mirroring kept the left brow's tilt of 0.15 above the quarter turn; the right one needs 0.15
    // below it for the brows to slope symmetrically.
    rightBrow.eulerAngles.setZ(float(M_PI / 2 - 0.15));
    m_rightBrow = add(rightBrow);
    auto mouth = node("mouth", G::capsule, {0.03f, 0.2f, 0}, {0, -0.2f, 0.48f}, rgb(0.8, 0.3, 0.3));
    mouth.eulerAngles.setZ(float(M_PI / 2));
    m_mouth = add(mouth);
    // A part without geometry yields no faces, so nothing is drawn, but applyPose still finds a
    // jaw to move.
    m_jaw = add(node("jaw", G::none, {}, {0, -0.35f, 0}, rgb(1, 1, 1)));
    add(node("nose", G::sphere, {0.06f, 0, 0}, {0, -0.05f, 0.55f}, rgb(0.95, 0.75, 0.6)));
}

void AvatarRenderer::buildGeometricHead()
{
    using G = SceneNode::Geometry;
    auto shell = node("wireShell", G::sphere, {0.55f, 0, 0}, {0, 0, 0}, rgb(0.3, 0.6, 0.8));
    shell.segmentCount = 6;
    shell.wireframe = true;
    add(shell);
    // The core has the shell's segments at a slightly smaller radius, 0.54 against 0.55. It lies
    // just behind the front lines and hides those on the far side, which draw does not cull for a
    // wireframe.
    auto core = node("core", G::sphere, {0.54f, 0, 0}, {0, 0, 0}, rgb(0.1, 0.15, 0.25));
    core.segmentCount = 6;
    add(core);
    auto eye = node("leftEye", G::box, {0.12f, 0.12f, 0.05f}, {-0.18f, 0.1f, 0.45f}, rgb(0, 1, 0.7));
    eye.emission = rgb(0, 0.8, 0.5);
    eye.eulerAngles.setZ(float(M_PI / 4));
    m_leftEye = add(eye);
    m_rightEye = add(mirrored(eye, "rightEye"));
    const auto brow = node("leftBrow", G::box, {0.2f, 0.03f, 0.03f}, {-0.18f, 0.28f, 0.45f}, rgb(0.3, 0.6, 0.8));
    m_leftBrow = add(brow);
    m_rightBrow = add(mirrored(brow, "rightBrow"));
    auto mouth = node("mouth", G::box, {0.25f, 0.06f, 0.03f}, {0, -0.2f, 0.48f}, rgb(0, 1, 0.7));
    mouth.emission = rgb(0, 0.6, 0.4, 0.3);
    m_mouth = add(mouth);
    m_jaw = add(node("jaw", G::none, {}, {0, -0.4f, 0}, rgb(1, 1, 1)));
}

// Heights and scales are set outright from the face values, not added to the current ones, so
// repeated calls do not accumulate. A value of 1 puts the jaw at -0.55, a brow at 0.55 and an eye
// at 0.2 of its height; parts that are not there are skipped.
void AvatarRenderer::applyPose(const FaceLandmarkResult &face, bool mirror)
{
    // A mirror image reverses turning and tilting sideways but leaves nodding as it is, so pitch
    // has no sign change.
    const double s = mirror ? -1.0 : 1.0;
    m_headNode.eulerAngles = QVector3D(float(face.pitch), float(face.yaw * s), float(face.roll * s));
    if (auto *jaw = part(m_jaw))
        jaw->position.setY(float(-0.4 - 0.15 * face.mouthOpen));
    if (auto *eye = part(m_leftEye))
        eye->scale.setY(float(1 - 0.8 * face.leftEyeBlink));
    if (auto *eye = part(m_rightEye))
        eye->scale.setY(float(1 - 0.8 * face.rightEyeBlink));
    if (auto *brow = part(m_leftBrow))
        brow->position.setY(float(0.45 + 0.1 * face.leftBrowRaise));
    if (auto *brow = part(m_rightBrow))
        brow->position.setY(float(0.45 + 0.1 * face.rightBrowRaise));
    if (auto *mouth = part(m_mouth)) {
        mouth->scale.setX(float(1 + 0.3 * face.smile));
        mouth->scale.setY(float(1 + 0.5 * face.mouthOpen));
    }
}

namespace {

// A colour and a depth buffer at 2 × 2 samples per pixel; depth as 1/distance, so that it
// interpolates linearly on the screen (larger is nearer, 0 is empty).
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<quint32> colour;
    std::vector<float> inverseDepth;

    void reset(int w, int h, quint32 background)
    {
        width = w;
        height = h;
        // Assigning reuses the vectors' memory when the size has not grown. An inverse depth of 0
        // is infinitely far, so the first surface on a sample wins.
        colour.assign(size_t(w) * size_t(h), background);
        inverseDepth.assign(size_t(w) * size_t(h), 0.0f);
    }

    struct Vertex {
        float x, y, inverseDepth;
    };

    void triangle(const Vertex &a, const Vertex &b, const Vertex &c, quint32 argb)
    {
        // Twice the signed area. Dividing by it makes the weights positive inside for either
        // winding, and the near-zero test avoids that division for collapsed triangles, such as
        // those at a sphere's poles.
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::abs(area) < 1e-6f)
            return;
        // The box is clamped to the raster, so a triangle wholly outside leaves an empty range and
        // the loops do not run.
        const int minX = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
        const int maxX = std::min(width - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
        const int minY = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
        const int maxY = std::min(height - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
        const float inverseArea = 1.0f / area;
        for (int y = minY; y <= maxY; ++y) {
            const float py = float(y) + 0.5f;
            float *depthRow = inverseDepth.data() + size_t(y) * size_t(width);
            quint32 *colourRow = colour.data() + size_t(y) * size_t(width);
            for (int x = minX; x <= maxX; ++x) {
                const float px = float(x) + 0.5f;
                // Weights of the three corners at the sample's centre. For corners (0,0), (4,0),
                // (0,4) the first sample, at (0.5, 0.5), gets 0.75, 0.125 and 0.125. A negative
                // weight means outside; zero counts as inside, so neighbours leave no gap along a
                // shared edge.
                const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) * inverseArea;
                const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) * inverseArea;
                const float w2 = 1.0f - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                const float z = w0 * a.inverseDepth + w1 * b.inverseDepth + w2 * c.inverseDepth;
                if (z > depthRow[x]) {
                    depthRow[x] = z;
                    colourRow[x] = argb;
                }
            }
        }
    }

    // A line two samples wide, drawn over surfaces it lies on.
    void line(const Vertex &a, const Vertex &b, quint32 argb)
    {
        // One step per sample along the longer axis. The minimum of 1 keeps the division below
        // valid when both ends coincide.
        const float steps = std::max({std::abs(b.x - a.x), std::abs(b.y - a.y), 1.0f});
        for (int i = 0; i <= int(steps); ++i) {
            const float t = float(i) / steps;
            const int x = int(a.x + (b.x - a.x) * t), y = int(a.y + (b.y - a.y) * t);
            const float z = (a.inverseDepth + (b.inverseDepth - a.inverseDepth) * t) * 1.01f;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= width || sy >= height)
                        continue;
                    const size_t index = size_t(sy) * size_t(width) + size_t(sx);
                    if (z >= inverseDepth[index]) {
                        inverseDepth[index] = z;
                        colour[index] = argb;
                    }
                }
            }
        }
    }
};

} // namespace

void AvatarRenderer::draw(QImage &image) const
{
    constexpr int kSamples = 2;
    const int width = image.width() * kSamples, height = image.height() * kSamples;
    // Gives a vertical field of view of 45 degrees. The same focal length serves both axes, so a
    // wider image shows more at the sides rather than stretching the head.
    const float focal = float((height / 2.0) / std::tan(qDegreesToRadians(45.0 / 2.0)));
    const QMatrix4x4 head = eulerMatrix(m_headNode.eulerAngles);
    // Points to a light in front, above and to the right, about (0.48, 0.42, 0.77). It does not
    // follow the head, so the shading shifts as the head turns.
    const QVector3D toLight = -(eulerMatrix({-0.5f, 0.5f, 0}).map(QVector3D(0, 0, -1))).normalized();
    const QVector3D camera(0, 0, 3);

    // One raster per thread: frames of the same size reuse its memory, and draws on different
    // threads do not share samples.
    thread_local Raster raster;
    raster.reset(width, height, m_background.rgb());
    for (const SceneNode &part : m_parts) {
        // A point is scaled along the part's own axes first, then turned, moved to its place, and
        // finally turned with the head about the head's origin.
        QMatrix4x4 model = head;
        model.translate(part.position);
        model *= eulerMatrix(part.eulerAngles);
        model.scale(part.scale);
        for (const Face &local : mesh(part)) {
            std::vector<QVector3D> world;
            world.reserve(local.size());
            QVector3D centre;
            for (const auto &p : local) {
                world.push_back(model.map(p));
                centre += world.back();
            }
            centre /= float(world.size());
            // Taken from the transformed points, so it stays correct when a pose scales the part
            // unevenly.
            QVector3D normal = QVector3D::normal(world[0], world[1], world[2]);
            // When the first three corners have no area, as in a sphere's bottom ring, the fourth
            // one supplies the normal; without it those faces would be culled.
            if (normal.isNull() && world.size() > 3)
                normal = QVector3D::normal(world[0], world[2], world[3]);
            // Compares with the direction from the face to the camera, not with the z axis,
            // because perspective decides which side is seen.
            const bool facing = QVector3D::dotProduct(normal, camera - centre) > 0;
            if (!facing && !part.wireframe)
                continue;
            std::vector<Raster::Vertex> screen;
            screen.reserve(world.size());
            bool visible = true;
            for (const auto &p : world) {
                const float depth = camera.z() - p.z();
                // A face with any corner nearer than 0.1 or behind the camera is dropped whole,
                // not clipped, since dividing by such a depth would throw the corner far off or
                // flip it.
                if (depth < 0.1f) {
                    visible = false;
                    break;
                }
                screen.push_back({float(width) / 2 + p.x() / depth * focal, float(height) / 2 - p.y() / depth * focal,
                                  1.0f / depth});
            }
            if (!visible)
                continue;
            // Ambient 0.4 plus up to 0.8 from the light can reach 1.2, and emission comes on top,
            // hence the upper limit before the conversion to bytes. A diffuse 0.6 in full light
            // gives 0.72, stored as 184.
            const double light = 0.4 + 0.8 * std::max(0.0f, QVector3D::dotProduct(normal, toLight));
            double r = part.diffuse.redF() * light, g = part.diffuse.greenF() * light, b = part.diffuse.blueF() * light;
            if (part.emission) {
                r += part.emission->redF() * part.emission->alphaF();
                g += part.emission->greenF() * part.emission->alphaF();
                b += part.emission->blueF() * part.emission->alphaF();
            }
            const quint32 argb = qRgb(int(std::min(1.0, r) * 255 + 0.5), int(std::min(1.0, g) * 255 + 0.5),
                                      int(std::min(1.0, b) * 255 + 0.5));
            if (part.wireframe) {
                for (size_t i = 0; i < screen.size(); ++i)
                    raster.line(screen[i], screen[(i + 1) % screen.size()], argb);
            } else {
                // A fan from the first corner, which suits these convex faces: a quad gives 2
                // triangles, a 12-sided cap 10.
                for (size_t i = 1; i + 1 < screen.size(); ++i)
                    raster.triangle(screen[0], screen[i], screen[i + 1], argb);
            }
        }
    }

    // Each pixel is the mean of its 2 × 2 samples.
    for (int y = 0; y < image.height(); ++y) {
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        const quint32 *row0 = raster.colour.data() + size_t(y * kSamples) * size_t(width);
        const quint32 *row1 = row0 + width;
        for (int x = 0; x < image.width(); ++x) {
            const quint32 s[4] = {row0[2 * x], row0[2 * x + 1], row1[2 * x], row1[2 * x + 1]};
            const auto channel = [&s](int shift) {
                // Adding 2 before dividing by 4 rounds to the nearest value: 10, 10, 11 and 11 sum
                // to 42 and give 11.
                return ((s[0] >> shift & 0xFF) + (s[1] >> shift & 0xFF) + (s[2] >> shift & 0xFF) + (s[3] >> shift & 0xFF) + 2) / 4;
            };
            out[x] = 0xFF000000u | channel(16) << 16 | channel(8) << 8 | channel(0);
        }
    }
}

QImage AvatarRenderer::snapshot() const
{
    // Checked before the sizes are narrowed to int. The upper limit also bounds the raster: 8192 ×
    // 8192 pixels need 16384 × 16384 samples of 8 bytes, which is 2 GiB. Outside the range the
    // result is a null image.
    if (m_renderWidth < 1 || m_renderHeight < 1 || m_renderWidth > 8192 || m_renderHeight > 8192)
        return {};
    QImage image(int(m_renderWidth), int(m_renderHeight), QImage::Format_ARGB32_Premultiplied);
    draw(image);
    return image;
}

std::shared_ptr<PixelBuffer> AvatarRenderer::renderPixelBuffer() const
{
    if (m_renderWidth < 1 || m_renderHeight < 1 || m_renderWidth > 8192 || m_renderHeight > 8192)
        return nullptr;
    auto buffer = std::make_shared<PixelBuffer>(int(m_renderWidth), int(m_renderHeight));
    if (!buffer->baseAddress())
        return nullptr;
    // The background is opaque, so premultiplied ARGB lies in memory exactly as BGRA.
    QImage target(buffer->baseAddress(), buffer->width(), buffer->height(), buffer->bytesPerRow(),
                  QImage::Format_ARGB32_Premultiplied);
    // The image wraps the buffer's memory without copying and uses its row length, so this draws
    // straight into the buffer, padding between rows included in the stride.
    draw(target);
    return buffer;
}

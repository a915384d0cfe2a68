/*
 * Turns a face pose, a style and a background text into avatar nodes and pixels, and checks both
 * ends. The pose tests pass a FaceLandmarkResult to applyPose and read the nodes back, and the
 * style test shows what a rebuild keeps and what it resets. The render tests look at raw bytes at
 * computed positions, so they need no reference picture.
 */
#include "Camera/AvatarRenderer.h"
#include "Platform/Media/PixelBuffer.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(AvatarRenderer, BackgroundColourText)
{
    const QColor blue = QColor::fromRgbF(26 / 255.0f, 26 / 255.0f, 46 / 255.0f);
    const QColor fallback = QColor::fromRgbF(0.1f, 0.1f, 0.18f);
    // Surrounding space and leading # signs are dropped, and a text that is then not six
    // characters long gives the fallback. Six characters are read as hex up to the first bad one:
    // "1A1AZZ" stops at 0x1A1A, which is 00 1A 1A as red, green and blue, and "ZZZZZZ" gives 0,
    // black.
    const struct {
        QString text;
        QColor colour;
    } cases[] = {
        {QStringLiteral("#1A1A2E"), blue},
        {QStringLiteral("1a1a2e"), blue},
        {QStringLiteral(" #1A1A2E\n"), blue},
        {QStringLiteral("##1A1A2E"), blue},
        {QStringLiteral("#FFF"), fallback},
        {QString(), fallback},
        {QStringLiteral("#1A1AZZ"), QColor::fromRgbF(0, 0x1A / 255.0f, 0x1A / 255.0f)},
        {QStringLiteral("ZZZZZZ"), QColor(0, 0, 0)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AvatarRenderer::backgroundColor(c.text), c.colour) << c.text.toStdString();
}

TEST(AvatarRenderer, PoseMovesHeadAndFeatures)
{
    AvatarRenderer renderer(AvatarStyle::robot, 64, 36, QStringLiteral("#1A1A2E"));
    FaceLandmarkResult face;
    face.pitch = 0.1;
    face.yaw = 0.2;
    face.roll = 0.3;
    face.mouthOpen = 1;
    face.leftEyeBlink = 1;
    face.rightEyeBlink = 0.5;
    face.leftBrowRaise = 0;
    face.rightBrowRaise = 1;
    face.smile = 1;
    // Mirroring flips the signs of yaw and roll but leaves pitch alone. The checks after the loop
    // see the mirrored pose, and the left eye still follows leftEyeBlink there.
    for (const bool mirror : {false, true}) {
        renderer.applyPose(face, mirror);
        const float s = mirror ? -1.0f : 1.0f;
        const QVector3D angles = renderer.headNode().eulerAngles;
        EXPECT_FLOAT_EQ(angles.x(), 0.1f);
        EXPECT_FLOAT_EQ(angles.y(), 0.2f * s);
        EXPECT_FLOAT_EQ(angles.z(), 0.3f * s);
    }
    // The robot jaw is built at -0.4, and a fully open mouth lowers it by 0.15.
    EXPECT_FLOAT_EQ(renderer.jawNode()->position.y(), -0.55f);
    // The eye heights fit 1 - 0.8 * blink: a blink of 1 gives 0.2 and 0.5 gives 0.6, so a closed
    // eye stays a thin line.
    EXPECT_FLOAT_EQ(renderer.leftEyeNode()->scale.y(), 0.2f);
    EXPECT_FLOAT_EQ(renderer.rightEyeNode()->scale.y(), 0.6f);
    EXPECT_FLOAT_EQ(renderer.leftBrowNode()->position.y(), 0.45f);
    EXPECT_FLOAT_EQ(renderer.rightBrowNode()->position.y(), 0.55f);
    EXPECT_FLOAT_EQ(renderer.mouthNode()->scale.x(), 1.3f);
    EXPECT_FLOAT_EQ(renderer.mouthNode()->scale.y(), 1.5f);
    // Positions other than y keep their build values.
    EXPECT_FLOAT_EQ(renderer.leftBrowNode()->position.x(), -0.18f);
}

TEST(AvatarRenderer, StyleChangeRebuildsTheHeadAndKeepsItsRotation)
{
    AvatarRenderer renderer(AvatarStyle::robot, 64, 36, QStringLiteral("#1A1A2E"));
    FaceLandmarkResult face;
    face.yaw = 0.4;
    face.rightBrowRaise = 1;
    renderer.applyPose(face, false);
    const auto robotParts = renderer.headParts().size();
    // Choosing the current style again must not rebuild: the brow stays at its posed 0.55, where a
    // rebuild would put it back at 0.3.
    renderer.setStyle(AvatarStyle::robot);
    EXPECT_EQ(renderer.headParts().size(), robotParts);
    EXPECT_FLOAT_EQ(renderer.rightBrowNode()->position.y(), 0.55f);

    // Heights here are build values, since a rebuild drops the feature pose until the next
    // applyPose. Robot comes last so that returning to it is a real change.
    const struct {
        AvatarStyle style;
        size_t parts;
        float browY;
        float jawY;
    } cases[] = {{AvatarStyle::cartoon, 10, 0.28f, -0.35f}, {AvatarStyle::geometric, 8, 0.28f, -0.4f}, {AvatarStyle::robot, 9, 0.3f, -0.4f}};
    for (const auto &c : cases) {
        renderer.setStyle(c.style);
        EXPECT_EQ(renderer.currentStyle(), c.style);
        EXPECT_EQ(renderer.headParts().size(), c.parts);
        EXPECT_FLOAT_EQ(renderer.rightBrowNode()->position.y(), c.browY);
        EXPECT_FLOAT_EQ(renderer.jawNode()->position.y(), c.jawY);
        EXPECT_FLOAT_EQ(renderer.headNode().eulerAngles.y(), 0.4f);
    }
}

TEST(AvatarRenderer, RendersTheHeadOverTheBackgroundIntoBGRA)
{
    AvatarRenderer renderer(AvatarStyle::robot, 1280, 720, QStringLiteral("#1A1A2E"));
    const auto buffer = renderer.renderPixelBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->width(), 1280);
    EXPECT_EQ(buffer->height(), 720);
    EXPECT_GE(buffer->bytesPerRow(), 1280 * 4);
    // Rows may be padded, so the offset steps by bytesPerRow and not by width * 4.
    const auto pixel = [&](int x, int y) { return buffer->constBaseAddress() + y * buffer->bytesPerRow() + x * 4; };
    // Corner: the background, blue first.
    EXPECT_EQ(pixel(0, 0)[0], 0x2E);
    EXPECT_EQ(pixel(0, 0)[1], 0x1A);
    EXPECT_EQ(pixel(0, 0)[2], 0x1A);
    EXPECT_EQ(pixel(0, 0)[3], 0xFF);
    // Centre: the grey metal skull, not the background.
    const uchar *centre = pixel(640, 300);
    EXPECT_GT(centre[2], 0x60);
    EXPECT_NEAR(centre[0], centre[2], 0x30);
    // Left eye (the viewer's left): glowing cyan, red low.
    const float focal = 360.0f / std::tan(qDegreesToRadians(22.5f));
    const int eyeX = int(640 - 0.18f / (3 - 0.45f) * focal), eyeY = int(360 - 0.12f / (3 - 0.45f) * focal);
    const uchar *eye = pixel(eyeX, eyeY);
    EXPECT_GT(eye[0], 0xC0);
    EXPECT_GT(eye[1], 0xC0);
    EXPECT_LT(eye[2], 0x80);
    EXPECT_EQ(renderer.snapshot().size(), QSize(1280, 720));
}

TEST(AvatarRenderer, UnusableSizeGivesNoBuffer)
{
    // A zero width and an excessive height both end in a null buffer.
    EXPECT_FALSE(AvatarRenderer(AvatarStyle::cartoon, 0, 720, {}).renderPixelBuffer());
    EXPECT_FALSE(AvatarRenderer(AvatarStyle::cartoon, 1280, 100000, {}).renderPixelBuffer());
}

} // namespace

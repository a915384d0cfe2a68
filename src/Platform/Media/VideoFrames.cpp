/*
 * Gets a video's first frame through a function found in a separately loaded module, and turns a
 * missing module or a failed decode into an empty result.
 */
#include "Platform/Media/VideoFrames.h"

#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Modules.h"

#include <QFile>

namespace {

using FirstVideoFrame = bool (*)(const char *file, QImage *image, VideoFrameSizeCheck sizeAllowed);

const QString videoFramesModuleName = QStringLiteral("libdorv_video_frames.so");

FirstVideoFrame loadVideoFramesModule()
{
    QString error;
    // The cast is unchecked: the module's exported function must keep exactly the signature of
    // `FirstVideoFrame`.
    if (auto function = reinterpret_cast<FirstVideoFrame>(
            resolveModuleFunction(moduleCandidates(videoFramesModuleName), "dorvFirstVideoFrame", &error)))
        return function;
    consoleLog(QStringLiteral("⚠️ [Media] Video decoding unavailable: ") + error);
    return nullptr;
}

} // namespace

std::optional<QImage> firstVideoFrame(const QString &file, VideoFrameSizeCheck sizeAllowed)
{
    // Initialised once, also when loading fails, so a missing module is logged once and not looked
    // for again.
    static const FirstVideoFrame decode = loadVideoFramesModule();
    if (!decode)
        return std::nullopt;
    QImage image;
    if (!decode(QFile::encodeName(file).constData(), &image, sizeAllowed))
        return std::nullopt;
    return image;
}

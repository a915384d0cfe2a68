#include "Platform/Media/VideoFrames.h"

#include "Platform/Runtime/Console.h"

#include "DorvModuleDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QStringList>

namespace {

using FirstVideoFrame = bool (*)(const char *file, QImage *image, VideoFrameSizeCheck sizeAllowed);

const QString videoFramesModuleName = QStringLiteral("libdorv_video_frames.so");

// Beside the program first, then where the build put it (the tests run from another folder).
QStringList videoFramesModuleCandidates()
{
    QStringList candidates;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QLatin1Char('/') + videoFramesModuleName;
    candidates << QStringLiteral(DORV_MODULE_DIR "/") + videoFramesModuleName;
    return candidates;
}

FirstVideoFrame loadVideoFramesModule()
{
    QStringList errors;
    for (const QString &path : videoFramesModuleCandidates()) {
        if (!QFile::exists(path))
            continue;
        // The library stays loaded when the object goes: only unload() would unload it.
        QLibrary module(path);
        if (auto function = reinterpret_cast<FirstVideoFrame>(module.resolve("dorvFirstVideoFrame")))
            return function;
        errors << module.errorString();
        module.unload();
    }
    consoleLog(QStringLiteral("⚠️ [Media] Video decoding unavailable: %1")
                   .arg(errors.isEmpty() ? videoFramesModuleName + QStringLiteral(" not found") : errors.join(u"; ")));
    return nullptr;
}

} // namespace

std::optional<QImage> firstVideoFrame(const QString &file, VideoFrameSizeCheck sizeAllowed)
{
    static const FirstVideoFrame decode = loadVideoFramesModule();
    if (!decode)
        return std::nullopt;
    QImage image;
    if (!decode(QFile::encodeName(file).constData(), &image, sizeAllowed))
        return std::nullopt;
    return image;
}

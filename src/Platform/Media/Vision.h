#pragma once

#include "Platform/Media/VisionModule.h"

#include <QString>
#include <optional>

// The vision module, loaded at the first call so that its libraries (OpenCV, dlib and theirs)
// are not loaded at start. Null when the module is missing or does not fit, with the reason in
// `unavailable`; the first failure is logged as "⚠️ [Vision] Face and model support
// unavailable: …".
const VisionFunctions *visionFunctions(QString *unavailable = nullptr);

// Tests: look for the module only in `folder` (none: the usual places) from the next call on.
void setVisionModuleFolderForTesting(std::optional<QString> folder);

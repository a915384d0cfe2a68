#pragma once

#include "Audio/Voice/VoiceEffectsModule.h"

#include <QString>
#include <optional>

// The voice effects module, loaded at the first call. Null when the module is missing or does not
// fit, with the reason in `unavailable`; the first failure is logged as "⚠️ [DorvVoice] Pitch and
// reverb unavailable: …".
const VoiceEffectsFunctions *voiceEffectsFunctions(QString *unavailable = nullptr);

// Tests: look for the module only in `folder` (none: the usual places) from the next call on.
void setVoiceEffectsModuleFolderForTesting(std::optional<QString> folder);

/*
 * Gives access to the function table of the pitch and reverb module through one shared loader
 * object.
 */
#include "Audio/Voice/VoiceEffects.h"

#include "Platform/Runtime/Modules.h"

namespace {

// The function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
ModuleTable &voiceEffectsModule()
{
    static ModuleTable module(
        QStringLiteral("libdorv_voice_effects.so"), voiceEffectsModuleEntryName,
        QStringLiteral("⚠️ [DorvVoice] Pitch and reverb unavailable: "),
        versionedModuleTable<VoiceEffectsFunctions, VoiceEffectsModuleEntry>(voiceEffectsFunctionsVersion));
    return module;
}

} // namespace

const VoiceEffectsFunctions *voiceEffectsFunctions(QString *unavailable)
{
    return static_cast<const VoiceEffectsFunctions *>(voiceEffectsModule().table(unavailable));
}

void setVoiceEffectsModuleFolderForTesting(std::optional<QString> folder)
{
    voiceEffectsModule().setFolderForTesting(std::move(folder));
}

// Built into the Standalone application only. The framework's application writes its settings file (the
// plug-in state and the audio device setup) when its window is closed or the system asks it to quit, but a
// logout or a kill ends it with SIGTERM, which it does not handle: everything since the start was lost.
// This hands the settings autosave of the processor (qm::SettingsAutosave) the framework's own save, so the
// settings file follows every change a moment later.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <engine/SettingsAutosave.h>

namespace
{
void saveStandaloneSettings()
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    if (holder == nullptr)
        return;
    holder->savePluginState();
    holder->saveAudioDeviceState();
    // the settings file itself waits seconds before it writes; write it now
    if (auto* file = dynamic_cast<juce::PropertiesFile*> (holder->settings.get()))
        file->saveIfNeeded();
}

const bool installed = []
{
    qm::SettingsAutosave::standaloneSaver() = saveStandaloneSettings;
    return true;
}();
} // namespace

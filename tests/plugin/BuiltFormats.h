#pragma once
// The two plug-in formats the build makes and where each finds the built plug-in: the hosted-plug-in tests load
// both through the framework's hosting, as a DAW does.
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace qm::test
{
struct BuiltFormat
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    std::function<juce::String (juce::AudioPluginFormat&)> locate; // file or identifier to load
};

inline const std::vector<BuiltFormat>& builtFormats()
{
    static const std::vector<BuiltFormat> all {
        { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); },
          [] (juce::AudioPluginFormat&)
          {
              // the binary sits in <bundle>.vst3/Contents/<arch>/
              return juce::File (AMBERBOW_VST3_BINARY)
                  .getParentDirectory()
                  .getParentDirectory()
                  .getParentDirectory()
                  .getFullPathName();
          } },
        { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); },
          [] (juce::AudioPluginFormat& format)
          {
              // the LV2 host finds bundles outside the standard folders when asked to search their parent
              const juce::File bundle (AMBERBOW_LV2_BUNDLE);
              format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true,
                                            false);
              return juce::String (AMBERBOW_LV2_URI);
          } },
    };
    return all;
}
} // namespace qm::test

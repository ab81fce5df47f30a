// amberbow-lv2-presets: adds the factory presets to the LV2 bundle after the framework wrote its manifest.
#include "Lv2Presets.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: amberbow-lv2-presets BUNDLE-FOLDER PLUGIN-URI\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce; // the parameter store behind the presets starts a timer
    juce::String error;
    if (!qm::Lv2Presets::addToBundle (juce::File (juce::String::fromUTF8 (argv[1])), juce::String::fromUTF8 (argv[2]),
                                      error))
    {
        std::cerr << "amberbow-lv2-presets: " << error << "\n";
        return 1;
    }
    return 0;
}

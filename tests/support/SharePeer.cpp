// A second plug-in instance for the sharing tests: a prepared processor in its own process, running its
// message loop (and so its sharing timer) until it is killed or its parent goes away.
#include <engine/AmberBowProcessor.h>

#include <sys/prctl.h>

#include <csignal>

int main (int argc, char* argv[])
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    juce::ScopedJuceInitialiser_GUI juceInit;
    AmberBowProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    for (int i = 1; i + 1 < argc; i += 2)
        if (juce::String (argv[i]) == "--track")
        {
            juce::AudioProcessor::TrackProperties properties;
            properties.name = argv[i + 1];
            processor.updateTrackProperties (properties);
        }

    // a safety net for a test that forgets its peer; tests kill it long before
    juce::MessageManager::getInstance()->runDispatchLoopUntil (120000);
    return 0;
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

class AmberBowProcessor;

namespace qm
{

/** Keeps the Standalone application's saved settings current: a moment after the user stops changing
    anything (a parameter, the drawer or the A/B slots), it calls the save function the application installed. The
    framework's application saves only when it is closed through its window or asked to quit, so a logout
    or a kill (SIGTERM) would otherwise lose the whole session. Parameter changes may be reported on any
    thread; the saving happens on the message thread. */
class SettingsAutosave : private juce::AudioProcessorListener, private juce::Timer
{
public:
    /** Quiet time after the last change before the settings are written, and the tick that checks it. */
    static constexpr int quietMs = 1000;
    static constexpr int tickMs = 250;

    SettingsAutosave (AmberBowProcessor& processor, std::function<void()> save);
    ~SettingsAutosave() override;

    /** The save function of the Standalone application, installed by its own code before any processor
        exists; empty in every other format. */
    static std::function<void()>& standaloneSaver();

    /** Number of saves so far (for tests). */
    int saves() const noexcept { return saveCount; }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void timerCallback() override;

    AmberBowProcessor& processor;
    std::function<void()> save;
    std::atomic<bool> changed { false };
    juce::uint32 lastChangeMs = 0;
    bool pending = false;
    bool savedDrawerOpen = false;
    int savedSlotsVersion = 0;
    int saveCount = 0;
};

} // namespace qm

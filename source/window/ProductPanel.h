#pragma once

#include <editor/Editor.h>

class AmberBowProcessor;

namespace qm
{

/** The product's layout list: the header bypass, the "Harshness" and "Tone" sections. */
juce::StringArray productLayout();

/** The product's knob panel over the processor: the layout list, the "Harsh" reduction meter with ticks
    every 3 dB, the "Comp" meter (which widens the panel by one meter column), the onset arc on "soft",
    the "MAKEUP" toggle on "rng" and the accent colours. Every value source reads what the audio thread
    publishes. The processor must outlive the panel. Message thread only. */
std::unique_ptr<Editor> makeProductPanel (AmberBowProcessor& processor);

} // namespace qm

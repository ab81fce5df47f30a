#include "FactoryPresets.h"

namespace qm
{

// Each preset was chosen by rendering recorded-sample material of its instrument and measuring the loudness,
// true peak, the change between 2.4 and 8 kHz and the boost at the played fundamentals (README, "Presets").
const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> presets {
        // A microphone a hand's width from the f-holes hears the bow's rasp and the brilliance ringing of the
        // top plate closely, and the player's handling rumble; the violin's lowest note is G3 (196 Hz).
        { "Violin Close Mic",
          { { "hpf", 110.0f },
            { "hfocus", 0.0f, "Band" },
            { "hthr", -28.0f },
            { "hratio", 0.0f, "4:1" },
            { "rng", 4.0f },
            { "lo", 2400.0f },
            { "hi", 8000.0f },
            { "body", 3.0f },
            { "cthr", -18.0f },
            { "out", -3.0f } } },

        // Heard from across a room the violin is already smoother and thinner: less cutting, a little more
        // body and the "Lush" thickening that the room's distance took away.
        { "Violin in a Room",
          { { "hpf", 90.0f },
            { "hfocus", 0.0f, "Resonance" },
            { "hthr", -18.0f },
            { "rng", 3.0f },
            { "body", 2.5f },
            { "cthr", -18.0f },
            { "enh", 25.0f },
            { "out", -3.0f } } },

        // An under-bridge piezo hears the bridge, not the body: a nasal hump around 1 to 1.5 kHz, hard peaks
        // up to 9 kHz and a weak fundamental. A bell takes the nasal hump down, the suppressor works wider and
        // harder, and the body stage gives the fundamental back.
        { "Violin Piezo Pickup",
          { { "hpf", 120.0f },   { "fq1on", 0.0f, "On" },    { "fq1t", 0.0f, "Bell" }, { "fq1f", 1300.0f },
            { "fq1g", -5.0f },   { "fq1q", 1.4f },           { "fq2on", 0.0f, "On" },  { "fq2t", 0.0f, "High Shelf" },
            { "fq2f", 9000.0f }, { "fq2g", -4.0f },          { "fq2q", 0.7f },         { "hfocus", 0.0f, "Resonance" },
            { "hthr", -50.0f },  { "hratio", 0.0f, "12:1" }, { "rng", 12.0f },         { "lo", 1800.0f },
            { "hi", 9000.0f },   { "body", 6.0f },           { "cthr", -20.0f },       { "out", -4.0f } } },

        // The viola's lowest string is C3 (131 Hz), its harshness sits a little lower than the violin's.
        { "Viola",
          { { "hpf", 70.0f },
            { "hfocus", 0.0f, "Resonance" },
            { "hthr", -36.0f },
            { "rng", 8.0f },
            { "lo", 2000.0f },
            { "hi", 7000.0f },
            { "body", 3.0f },
            { "cthr", -18.0f },
            { "out", -3.0f } } },

        // The cello's open C is 65.4 Hz: the default 80 Hz high-pass would take 7.8 dB off it, 35 Hz takes
        // less than 0.1 dB. Its edge lies lower, from 1.6 kHz; its body needs little help.
        { "Cello",
          { { "hpf", 35.0f },
            { "hfocus", 0.0f, "Resonance" },
            { "hthr", -36.0f },
            { "rng", 8.0f },
            { "lo", 1600.0f },
            { "hi", 6000.0f },
            { "body", 2.0f },
            { "cthr", -20.0f },
            { "out", -2.0f } } },

        // A section plays chords down to the basses: a low high-pass, no body (it follows one fundamental),
        // a gentle suppressor on the resonances that stand out of the blend, and some thickening.
        { "String Section",
          { { "hpf", 30.0f },
            { "hfocus", 0.0f, "Resonance" },
            { "hthr", -24.0f },
            { "rng", 3.0f },
            { "cthr", -20.0f },
            { "enh", 35.0f },
            { "out", -4.0f } } },

        // For a recording that is already good: a little of everything, nothing that shows.
        { "Gentle Polish",
          { { "hpf", 60.0f },
            { "hfocus", 0.0f, "Resonance" },
            { "hthr", -24.0f },
            { "rng", 4.0f },
            { "body", 1.5f },
            { "cthr", -14.0f },
            { "enh", 20.0f },
            { "out", -4.0f } } },
    };
    return presets;
}

} // namespace qm

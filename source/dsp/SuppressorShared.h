#pragma once

// What the suppressor's source files share: small helpers of the frame work and the resonance focus's tuning.
// Internal to source/dsp; Suppressor.h is the stage's interface.

namespace qm::suppressor
{

inline constexpr double twoPi = 6.283185307179586;

// four lanes of doubles: the band and makeup sums keep one lane per bin k mod 4, so that their order, and
// with it their result, does not depend on the instruction set
using Double4 = double __attribute__ ((vector_size (32)));

// Resonance focus. A peak is compared with the levels one, two and three neighbour steps either side; a
// step is the whole number of harmonics nearest to 6 % of the bin's frequency (at least one), so that the
// neighbours of a high bin of a low note lie outside a narrow resonance that also lifts the harmonics
// next to it. The reference is the mean of the six without the highest and the lowest: a violin's
// harmonics are ragged by several dB from one to the next, and the four middle ones of six vary less
// than the two middle ones of four, which keeps natural peaks from passing for resonances.
inline constexpr float neighbourStepRatio = 0.06f;
inline constexpr int neighbourSteps = 3;
// Without a tracked pitch the neighbourhood is the third of an octave around the bin, less the bin's own
// peak span.
inline constexpr float wideHalfRatio = 0.1225f; // 2^(1/6) - 1
// The excess is smoothed in time first: a neighbour's level jumps from frame to frame on bow noise and
// vibrato.
inline constexpr double excessSmoothingSeconds = 0.08;

// A neighbour counts as at most this far below the peak: a bin on the flank of a strong harmonic may have no
// peak within its span at all, and an empty neighbour would make any peak look like a resonance.
inline constexpr float neighbourDepthDb = 30.0f;
// From this harmonic number up (harmonics closer than 5 % of their frequency) a resonance as narrow as a
// Q 20 one also lifts the harmonics next to the one it sits on, and it may sit on one the violin plays
// weakly: the peak is then also compared with the mean level of the third of an octave around it, and the
// larger of the two excesses counts. The levels of that mean count as at most 60 dB below the loudest peak.
inline constexpr float denseHarmonic = 20.0f;
inline constexpr float wideFloorDb = 60.0f;
// A resonance stays where it is from note to note, while a harmonic that stands out in one note falls
// elsewhere in the next: each bin learns its smoothed excess over this time of signal (while a pitch is
// tracked, as the plain mean of what it has seen until it has seen that much, so that the first note that
// meets a resonance is cut too). The cut follows what was learned, never the frame: it moves slowly, and
// since it is learned from the input's excess, not from the cut, nothing in it feeds back on itself.
inline constexpr double resonanceMemorySeconds = 2.0;
// Bins more than this below the loudest peak in the band are not judged: their neighbourhood is mostly
// noise and side lobes. (The upper harmonics and the bow noise that a resonance lifts lie 30 to 40 dB
// below the loudest peak of a violin's band.)
inline constexpr float judgedRangeDb = 50.0f;
// A resonance lifts a lobe of bins around its centre, harmonics and the bow noise between them alike, by
// less the farther they lie from it: whether a bin lies in a resonance is judged from the largest learned
// excess within this fraction of its frequency (at least its peak span), and the bin is then cut by the
// ratio's share of its own learned excess, which gives the lobe's shape.
inline constexpr float lobeRatio = 0.03f;
// The cut fades in (a smooth step) as that largest learned excess goes from gateStartDb below the threshold
// to gateWidthDb above that: a wide fade, so that a lobe whose learned excess moves by a dB moves its cut by
// little more than the ratio's share of that dB.
inline constexpr float gateStartDb = 3.5f;
inline constexpr float gateWidthDb = 14.0f;

// bin ranges in whole four-lane vectors
inline int alignDown (int bin) noexcept
{
    return bin & ~3;
}
inline int alignUp (int bin) noexcept
{
    return (bin + 3) & ~3;
}

} // namespace qm::suppressor

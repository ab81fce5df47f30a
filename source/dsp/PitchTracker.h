#pragma once

#include "Biquad.h"

#include <array>
#include <atomic>
#include <memory>

namespace qm
{

/** Normalised correlation n(lag) = 2 sum x[j] x[j+lag] / sum (x[j]^2 + x[j+lag]^2) of a 512-sample
    window, in double. The fast path takes every lag product at once from a zero-padded FFT (exact
    linear correlation for lags below 512) and the denominators from prefix sums of squares; it agrees
    with the plain sums to about 1e-15. */
class NormalisedCorrelation
{
public:
    static constexpr int size = 512;

    NormalisedCorrelation();
    ~NormalisedCorrelation();
    NormalisedCorrelation (const NormalisedCorrelation&) = delete;
    NormalisedCorrelation& operator= (const NormalisedCorrelation&) = delete;

    /** Writes n(lag) for every lag from firstLag to lastLag (1 <= firstLag, lastLag <= 511) into n[lag].
        Never allocates; one instance must not be used by two threads at once. */
    void compute (const float* x, int firstLag, int lastLag, double* n) noexcept;

    /** The reference: the two sums of every lag taken one product at a time. */
    static void computePlain (const float* x, int firstLag, int lastLag, double* n) noexcept;

private:
    struct Fft;
    std::unique_ptr<Fft> fft;
    std::array<double, size + 1> prefix {};
};

/** Pitch tracker: anti-alias low-pass at 1800 Hz, decimation to about 12 kHz into a 512-sample ring and,
    every 64 decimated samples, a normalised-correlation pitch estimate with parabolic refinement.
    The raw pitch keeps its last value through silence and untrustworthy (weakly periodic) input, and a held
    pitch does not flip to its octave where the tone's half period comes to repeat nearly as well as its
    period (periodBehind), unless that pitch was reached by a fall of an octave or more. At a legato change the
    old and the new note repeat together at a common period far below both; there the window's recent part
    tells which of them sounds now (noteInMixture), so the pitch does not dip to the common subharmonic. */
class PitchTracker
{
public:
    static constexpr int ringSize = NormalisedCorrelation::size;
    static constexpr int hop = 64;
    /** A step up by an octave from the held pitch needs the half lag's peak at this fraction of the held
        period's (instead of the general 0.85). */
    static constexpr double octaveStepFraction = 0.92;

    /** Computes the decimation and lag range, designs the anti-alias filter and clears the history.
        Does not allocate (everything is sized at construction). */
    void prepare (double sampleRate) noexcept;

    /** Feeds one input sample (audio thread). */
    void push (float x) noexcept;

    /** Feeds n input samples and writes the raw pitch as it stands after each of them (audio thread);
        the same bits and state as n calls of push. */
    void pushBlock (const float* x, float* rawHzAfterEach, int n) noexcept;

    /** Whether the tracker analyses its history every hop (on after prepare). While off it only keeps the
        input (a copy into the history) and counts the decimation and the hops as before, and the raw pitch
        stands still; switched on, it first filters the kept input into the ring. Audio thread. */
    void setAnalysing (bool shouldAnalyse) noexcept;
    bool isAnalysing() const noexcept { return analysing; }

    /** Starts the analysis afresh from the kept input: forgets what it held (the raw pitch back to 220, not
        tracking, no held period) as prepare does, filters the ring anew from the input history (from rest,
        warmUpSamples ahead of the ring's oldest sample, which leaves the filter's start far below a float's
        rounding) and analyses it at once. What follows depends only on the input, so a tracker whose
        analysis was off and one that analysed all along give the same bits from here on. Audio thread. */
    void restart() noexcept;
    /** Input samples the anti-alias filter runs through ahead of the ring when it is filtered anew: some
        10 ms, over which its slowest pole decays by some 1e-20. */
    int warmUpSamples() const noexcept { return 128 * factor; }

    /** Analyses run since prepare (each hop's, and restart's). For tests. */
    long long analysisCount() const noexcept { return analyses; }

    /** Latest raw estimate, Hz (220 after prepare). Any thread. */
    float rawPitchHz() const noexcept { return rawHz.load (std::memory_order_relaxed); }
    /** Whether the raw pitch is a current estimate: a trustworthy one came within the last holdAnalyses
        analyses (about 0.2 s). False after prepare, and soon after the input falls silent. Any thread. */
    bool isTracking() const noexcept { return tracking.load (std::memory_order_relaxed); }
    static constexpr int holdAnalyses = 40;
    /** Whether the last analysis found a trusted period (false after prepare, through silence and weakly
        periodic input, while the raw pitch keeps its last value). Audio thread. */
    bool hasCurrentPeriod() const noexcept { return currentPeriod; }

    int decimation() const noexcept { return factor; }
    double decimatedRate() const noexcept { return fd; }
    int lowestLag() const noexcept { return minLag; }
    int highestLag() const noexcept { return maxLag; }

    /** Decimation factor for a rate: sr / 12000 rounded to nearest with halves to even, at least 1. */
    static int decimationFor (double sampleRate) noexcept;

    /** Picks the lag from correlation values (indexed by lag, valid from lowest - 1 to highest + 1) and
        returns the refined lag, or 0 when no peak reaches 0.6. */
    static double pickLag (const double* n, int lowest, int highest) noexcept;

    /** The period behind a picked (refined) lag. When the lag is half the period held so far (lastLag) and its
        correlation is below octaveStepFraction of the peak's near twice the lag, the tone still repeats at
        the held period and only its fundamental and odd harmonics are weak: that peak, refined. Else the lag. */
    static double periodBehind (const double* n, double lag, double lastLag, int lowest, int highest) noexcept;

    /** The last recentLength samples of the window (x, ringSize samples oldest first) compared with the ones
        a lag earlier, normalised like NormalisedCorrelation: what repeats at that lag now, not 43 ms ago. */
    static constexpr int recentLength = 128;
    static double recentCorrelation (const float* x, int lag) noexcept;

    /** The note behind a picked (refined) lag that is a multiple k (2 to 4) of the period held so far
        (lastLag): at a legato change the old and the new note repeat together at their common period
        (a fifth: twice the lower note's period, three times the upper's), far below both. Compares, in
        the window's recent part, the held period with the other notes that share that common period
        (the lag / m for m from 2 to 5 that are not multiples of k; of m = 2 and 4 the shorter period where it
        repeats nearly as well): the clearest one that repeats at least at mixtureFloor, as lag / m (the common
        period measures both notes more exactly than the mixture's own peaks); the held period, as lag / k, when
        it still repeats better than any of them; else the lag, which is then a real fall to a lower note. */
    static constexpr double mixtureFloor = 0.45;
    /** The floor for the other note once the held period no longer peaks at all in the recent part (the old
        note has stopped; the new one's first periods may still be ragged). */
    static constexpr double goneNoteFloor = 0.2;
    static double noteInMixture (const float* x, double lag, double lastLag, int lowest) noexcept;

    /** Whether a step up an octave from the held period (heldLag) to lag is under way although the whole
        window (correlation n) still repeats best at the held period, as at a legato leap up an octave, where
        the old note's release sounds on under the new one: in the window's recent part lag repeats at least
        at recentOctaveFloor and at recentOctaveFraction of the held period, while over the whole window the
        held period repeats below steadyPeriod. A held note whose fundamental merely fades still repeats
        steadily over the whole window. */
    static constexpr double recentOctaveFloor = 0.8, recentOctaveFraction = 0.85, steadyPeriod = 0.95;
    static bool octaveStepUnderWay (const float* x, const double* n, double lag, double heldLag, int lowest) noexcept;

    /** While a change found by noteInMixture is under way: the note told from the mixture (lastLag) stays
        while the picked lag is still a common multiple (2 to 5 times, within 4 %) of it and of the note
        before the change (changeFrom): the picked lag divided by its count of lastLag. Else 0. */
    static double noteAfterChange (double lag, double lastLag, double changeFrom) noexcept;

private:
    void analyse() noexcept;
    /** The analysis' memory as after prepare. */
    void forget() noexcept;
    /** Filters the ring and the filter state anew from the input history. */
    void refill() noexcept;
    /** Keeps n input samples in the history. */
    void keep (const float* x, int n) noexcept;

    int factor = 4;
    double fd = 12000.0;
    int minLag = 8, maxLag = 219;

    Biquad antiAlias[2];
    std::array<float, ringSize> ring {};
    int writeIndex = 0, sinceDecimated = 0, sinceAnalysis = 0;

    // the input itself, as far back as the ring and the filter's warm-up reach (up to 384 kHz); the ring is
    // stale while the analysis is off and only the input is kept
    static constexpr int historySize = 16384;
    std::array<float, historySize> history {};
    int historyWrite = 0;
    bool ringStale = false, canRefill = true;

    std::array<float, ringSize> unrolled {};
    std::array<double, ringSize> correlation {};
    NormalisedCorrelation correlator;

    std::atomic<float> rawHz { 220.0f };
    bool heldAfterFall = false;
    double lagBeforeFall = 0.0; // the held period before the last fall of an octave or more
    double changeFrom = 0.0;    // the period of the note before a change told from the mixture, while it lasts
    // analyses in a row whose period stayed within 3 % of the one before (counted up to steadyForMixture)
    static constexpr int steadyForMixture = 8;
    int steadyAnalyses = 0, steadyBeforeFall = 0;
    int untrustedAnalyses = holdAnalyses + 1;
    std::atomic<bool> tracking { false };
    bool currentPeriod = false;
    bool analysing = true;
    long long analyses = 0;
};

} // namespace qm

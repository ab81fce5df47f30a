#pragma once

#include "Biquad.h"
#include "RealFft.h"

#include <array>
#include <atomic>
#include <vector>

namespace qm
{

/** The spectral harshness suppressor and its harsh-band power meter.

    Short-time spectra (square-root Hann, N = 2048 or 4096, hop N/8) of the enhancer output are turned
    down around strong peaks between "lo" and "hi" by a soft-knee, attack/release smoothed gain law, then
    resynthesised by overlap-add. The stage delays its input by exactly frameSize() samples.

    prepare and prepareMeter allocate and plan; update, meter and process are audio-thread safe (no
    allocation, no lock). The published values (reductionDb, onsetDb, the display array) may be read
    from any thread. */
class Suppressor
{
public:
    /** Frame size N for a sample rate: 2048 up to 50 kHz, 4096 above. This is the plug-in's latency. */
    static int frameSizeFor (double sampleRate) noexcept { return sampleRate <= 50000.0 ? 2048 : 4096; }
    /** Bins of the display array at the largest frame size. */
    static constexpr int maxBins = 4096 / 2 + 1;

    Suppressor();

    /** Sets up N, hop, window, transforms, buffers and coefficients and clears all state, including
        the display array and the published reduction. prepareToPlay only. */
    void prepare (double sampleRate);
    /** Sets up the harsh-band power meter: clears its filters and powers and forces a redesign on the
        next update. prepareToPlay only. */
    void prepareMeter (double sampleRate);

    /** What the threshold judges ("hfocus"). band: the level of every peak in the band, with the relative
        rule that gives bins near the loudest peak the global reduction. resonance: how far a peak stands
        above its own neighbourhood (the harmonics of the tracked pitch around it; where they are dense, or
        without a tracked pitch, the third of an octave around it), smoothed and learned per bin over
        seconds of signal; the threshold decides from the largest learned excess around a bin whether the
        bin lies in a resonance, and the ratio takes its share of the bin's own learned excess. */
    enum class Focus
    {
        band,
        resonance
    };

    /** Parameter values as the processor reads them once per block. */
    struct Settings
    {
        float thresholdDb = 0.0f;  // "hthr"
        bool active = true;        // "hbyp" below 0.5: the threshold is on
        float rangeDb = 9.0f;      // "rng"
        float softDb = 5.0f;       // "soft"
        float loHz = 2400.0f;      // "lo"
        float hiHz = 8000.0f;      // "hi"
        int ratioIndex = 1;        // "hratio": 4:1, 8:1, 12:1
        float widthHz = 165.0f;    // "width"
        bool makeup = true;        // "hmk" above 0.5
        Focus focus = Focus::band; // "hfocus"
    };

    /** The values one block runs with, derived from Settings. */
    struct BlockValues
    {
        float thresholdDb = 0.0f; // T0: 60 dB while the threshold is off
        float ratio = 8.0f;
        float slope = 0.875f; // q = 1 - 1 / ratio
        float rangeDb = 9.0f;
        float softDb = 5.0f;
        float loHz = 2400.0f;
        float hiHz = 8000.0f; // the upper edge, at least 1.2 x lo
        int halfWidth = 3;    // h, bins
        int smoothWidth = 2;  // m, bins
        bool makeup = true;
        Focus focus = Focus::band;
        /** Resonance focus: how far a peak must stand above its neighbourhood before it is turned down, dB;
            12 + "hthr" / 5 (0 dB at -60, 12 dB at 0), out of reach while the threshold is off. */
        float excessThresholdDb = 12.0f;
    };

    /** Block-rate settings (audio thread): redesigns the harsh-band filters only when the band changed. */
    void update (const Settings& settings) noexcept;
    /** The pitch the resonance focus finds harmonic neighbours with, Hz, and whether it is tracked now
        (the pitch tracker trusted its last analysis); without it the focus falls back to the wide
        neighbourhood. The band focus ignores it. Audio thread, at block or pass rate. */
    void setPitch (float pitchHz, bool tracked) noexcept
    {
        neighbourPitchHz = pitchHz;
        pitchTracked = tracked;
    }
    const BlockValues& blockValues() const noexcept { return block; }

    /** Harsh-band power meter, once per sample: sums of the enhancer inputs and outputs over the
        processed channels, and the Lush wet value. */
    void meter (float inputSum, float outputSum, float wet) noexcept;
    /** How much the enhancer raises the harsh band, dB (0 to 12; 0 while the wet value is 0). */
    float boostDb() const noexcept;

    /** Pushes one sample per channel (1 or 2) in and replaces it with the suppressed sample N samples
        old; processes a spectral frame every hop. Audio thread. */
    void process (float* samples, int numChannels) noexcept;

    /** The same as calling, for every sample i, meter (sum over channels of meterInput[ch][i], sum over
        channels of input[ch][i], wet[i]) and then process with input[ch][i], whose results go to
        output[ch][i]; gives the same output and state bit for bit, at a fraction of the cost. input holds
        the enhancer outputs, meterInput the enhancer inputs; output may be input itself (per channel).
        numChannels 1 or 2. Audio thread. */
    void processBlock (const float* const* meterInput, const float* const* input, const float* wet,
                       float* const* output, int numChannels, int numSamples) noexcept;

    /** Chooses the AVX2 build of the frame work (when the processor has it) or the SSE2 build; both give
        the same output bit for bit. prepare picks AVX2 where available. For tests. */
    void setAvx2 (bool shouldUseAvx2) noexcept;
    bool usesAvx2() const noexcept { return useAvx2; }

    /** Whether a frame that changes no bin skips the inverse transform and overlap-adds its windowed input
        instead (the same within the transforms' rounding). On by default; tests switch it off to compare
        with the stage that always transforms. */
    void setSkipNeutral (bool shouldSkip) noexcept { skipNeutral = shouldSkip; }
    /** Frames since prepare that passed without any transform (audio thread and tests). */
    long long untransformedFrames() const noexcept { return passedFrames; }

    int frameSize() const noexcept { return N; }
    int hopSize() const noexcept { return H; }
    int numBins() const noexcept { return K; }
    float binWidthHz() const noexcept { return binWidth; }
    /** Frames between the level the attack softener compares against and the current one. */
    int historyLength() const noexcept { return (int) history.size(); }
    /** Per-frame smoothing coefficients: attack (4 ms), release (50 ms), onset decay (60 ms). */
    float attackCoefficient() const noexcept { return attackCoeff; }
    float releaseCoefficient() const noexcept { return releaseCoeff; }
    float onsetDecay() const noexcept { return onsetDecayCoeff; }
    /** Current makeup gain, dB, and the attack softener amount after its decay, dB. Audio thread. */
    float makeupDb() const noexcept { return makeup; }
    /** Time-smoothed reduction of one bin before smoothing across bins, dB (audio thread and tests). */
    float binReductionDb (int bin) const noexcept { return current[(size_t) bin]; }
    float onsetAmountDb() const noexcept { return onset; }

    /** Number of valid bins of the display array (N/2 + 1). Any thread. */
    int displaySize() const noexcept { return displayBins.load (std::memory_order_acquire); }
    /** Smoothed reduction of one bin in the last frame, dB (0 or more). Any thread; a reader may see a
        mixture of two frames. */
    float displayDb (int bin) const noexcept { return display[(size_t) bin].load (std::memory_order_relaxed); }
    /** Copies up to capacity bins of the display array and returns how many were copied. Any thread. */
    int copyDisplay (float* dest, int capacity) const noexcept;

    /** Largest smoothed per-bin reduction of the last frame, dB (0 or more). Any thread. */
    std::atomic<float> reductionDb { 0.0f };
    /** Attack softener amount of the last frame, before its decay, dB. Any thread. */
    std::atomic<float> onsetDb { 0.0f };

private:
    /** What the levels of a frame show: the loudest level of the band's flat part, and in the resonance focus
        the largest learned excess there, dB (-200 without a band). */
    struct FrameLevels
    {
        float loudestDb = -200.0f;
        float largestExcessDb = -200.0f;
    };
    struct Bins;

    // the sample side (Suppressor.cpp, SuppressorMeter.cpp)
    void runFrame (int numChannels) noexcept;
    void meterRun (const float* const* meterInput, const float* const* input, int numChannels, int start,
                   int count) noexcept;

    // The frame work, built for SSE2 and for AVX2, and its steps in their order; every step is inlined into
    // both builds (SuppressorFrame.cpp).
    void processFrame (int numChannels) noexcept;
    void processFrameAvx2 (int numChannels) noexcept;
    void frameWork (int numChannels) noexcept;
    void buildTables() noexcept;
    void powerSpectrum (int numChannels) noexcept;
    /** Band power S of the spectra in bins (per channel), as the frame work sums it. */
    double bandPower (const float* P) const noexcept;
    FrameLevels measureLevels() noexcept;
    int neighbourReach (int bandEnd) const noexcept;
    void markPeaks (int first, int end) noexcept;
    void neighbourhoodMaxima (int first, int end, int h) noexcept;
    float binLevels (int levelFirst, int levelEnd) noexcept;
    void softenAttacks (double bandPowerSum, FrameLevels found, int numChannels) noexcept;
    void bandTargets (int first, int end, float loudestDb, float boost) noexcept;
    Bins trimCurrent (Bins updated) noexcept;
    Bins smoothReductions (Bins live) noexcept;
    void smoothAcrossBins (int first, int end, int m) noexcept;
    float applyReductions() noexcept;
    void publish (Bins smoothedBefore) noexcept;
    void updateMakeup() noexcept;
    void resynthesise (int numChannels, bool anyChange) noexcept;

    // The resonance focus's steps (SuppressorResonance.h).
    float findExcess (int levelFirst, int levelEnd, float loudestDb) noexcept;
    void harmonicExcess (int levelFirst, int last, float spacing) noexcept;
    void wideExcess (int levelFirst, int last, int first, int end, float floorDb, bool keepLarger) noexcept;
    void learnExcess (float judgedFloor) noexcept;
    float lobePeaks (float judgedFloor) noexcept;
    void resonanceTargets (int first, int end, float loudestDb, float boost) noexcept;

    // Frames that pass without transforms (SuppressorNeutralFrames.cpp).
    /** Whether this frame provably changes nothing and leaves every state as a transformed frame would:
        no reduction in flight, no Lush boost, and a bound on every band bin's level below the knee. Fills
        the frame buffers with the windowed input (whatever the answer). */
    bool frameIsNeutral (int numChannels) noexcept;
    /** Such a frame without transforms: the windowed input overlap-added, the level history entry left
        pending, the makeup and the published values moved as the frame would move them. */
    void passFrame (int numChannels) noexcept;
    /** The band level of the frame M hops back, from the longer input ring (for a pending history entry). */
    float pastBandLevelDb (int numChannels) noexcept;

    // sizes and constants fixed by prepare
    double sampleRate = 48000.0;
    int N = 2048, H = 256, K = 1025;
    int K4 = 1028; // K rounded up to whole four-lane vectors
    float binWidth = 23.4375f;
    float windowGainSquared = 1.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f, onsetDecayCoeff = 0.0f;
    RealFft fft;
    std::vector<float> window;          // analysis
    std::vector<float> synthesisWindow; // window x 0.25 / N: the overlap-add factor and the inverse's 1/N
    std::vector<float> directWindow;    // window x 0.25: the overlap-add of a frame that skips the inverse

    // rings and transform buffers, channels 0 and 1
    std::array<std::vector<float>, 2> inputRing, outputRing;
    std::array<RealFft::Buffer, 2> frame, spectrum;
    int position = 0;
    int hopCounter = 0;
    bool useAvx2 = false;
    bool skipNeutral = true;

    // per-bin arrays; maxima and smoothing work on padded copies so their loops need no edge cases
    static constexpr int pad = 32;
    std::vector<float> power, level, current, reduction, weight, tilt, gain, smoothed;
    std::vector<float> peaksPadded, spanMax, smoothPadded;
    // resonance focus: untilted levels, the excess over the neighbourhood, its smoothed value and memory,
    // how many frames (up to memoryFrames) each bin's memory has learned from, running sums of the levels
    // for the wide neighbourhood
    // and the largest learned excess around each bin (the memory has room for the reach of that search)
    std::vector<float> untilted, excess, excessSmoothed, excessMemory, memoryWeight, lobePeak;
    std::vector<double> levelSums;
    float excessSmoothingCoeff = 0.0f, memoryCoeff = 0.0f, memoryFrames = 1.0f;
    float neighbourPitchHz = 220.0f;
    bool pitchTracked = false;

    // Bin ranges [first, end), in whole four-lane vectors, outside which an array is exactly 0 and the
    // frame work would leave it so. Most of the spectrum lies outside the band, so a frame only
    // computes levels and gains where they can matter.
    struct Bins
    {
        int first = 0, end = 0;
        bool empty() const noexcept { return end <= first; }
        /** The smallest range that holds both. */
        static Bins hull (Bins a, Bins b) noexcept
        {
            if (a.empty())
                return b;
            if (b.empty())
                return a;
            return { a.first < b.first ? a.first : b.first, a.end > b.end ? a.end : b.end };
        }
    };
    Bins weightBins;   // W above 0
    Bins currentBins;  // cur not 0
    Bins smoothedBins; // the smoothed reduction (and the display) not 0
    Bins appliedBins;  // red not 0

    std::vector<float> history;
    std::vector<char> historyPending; // entries of frames that passed without a transform
    int historyIndex = 0;

    // The input of the last N + M H samples (M the history length), for the band level of a frame that
    // passed untransformed when a later frame needs it; and scratch for that transform.
    std::array<std::vector<float>, 2> pastRing;
    int pastPosition = 0;
    long long passedFrames = 0;
    RealFft::Buffer pastFrame, pastSpectrum;
    std::vector<float> pastPower;

    // The largest over the band's bins k of tilt - 40 log10 (2 sin (pi j / N)) for the bins j within h of
    // k: a second difference of the frame bounds every band bin's level with it. For the tables and h.
    float boundOffsetDb = 0.0f;
    float boundLoHz = -1.0f, boundHiHz = -1.0f;
    int boundHalfWidth = -1;
    float onset = 0.0f;
    float makeup = 0.0f;
    float tableLoHz = -1.0f, tableHiHz = -1.0f;

    BlockValues block;

    // harsh-band power meter
    Biquad meterHighPass[2], meterLowPass[2]; // input lane, output lane
    float meterPower[2] = { 0.0f, 0.0f };
    float meterSmoothing = 0.0f;
    float meterWet = 0.0f;
    float meterLoHz = -1.0f, meterHiHz = -1.0f;
    double meterSampleRate = 48000.0;

    std::array<std::atomic<float>, maxBins> display;
    std::atomic<int> displayBins { 1025 };
};

} // namespace qm

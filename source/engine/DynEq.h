#pragma once

#include <dsp/Biquad.h>
#include <dsp/FastMath.h>
#include <params/FreeEqIds.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace qm
{

/** Four detection filters side by side (one per lane), for the dynamic bands of the equaliser that listen
    to both channels: each lane computes what Biquad::process computes, in the same order. */
struct DetectorLanes
{
    fast::Float4 b0, b1, b2, a1, a2, s1, s2;
};

/** The eight-band free-form dynamic equaliser.
    Parameters are appended to a layout by addParams (construction) and bound by attach (prepareToPlay);
    process() runs on the audio thread and never allocates or looks anything up by name. Per band it
    publishes the dynamic gain offset, the detector level and the threshold in use for the editor. */
class DynEq
{
public:
    static constexpr int numBands = FreeEq::numBands;
    static constexpr int maxSections = 4;
    /** Samples per update of the dynamics, counted across blocks so the time constants do not depend on
        how the host splits the audio. */
    static constexpr int controlInterval = 16;
    /** Length of the crossfade that hides a band switching in or out, or changing type or placement. */
    static constexpr double switchFadeMs = 5.0;

    /** Position of each suffix in the binding table. */
    enum Slot
    {
        on,
        f,
        g,
        q,
        byp,
        t,
        dyn,
        rng,
        thr,
        athr,
        att,
        rel,
        arel,
        aatt,
        st,
        numSlots
    };

    /** Where a band acts in a stereo signal. No parameter selects one yet, so every band is Stereo. */
    enum Placement
    {
        stereo = 0,
        mid = 1,
        side = 2,
        left = 3,
        right = 4
    };

    DynEq();

    /** Appends the 113 EQ parameters to the layout. Message thread, during construction. */
    static void addParams (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& idPrefix,
                           const juce::String& namePrefix);

    /** Binds the raw values of the global bypass and of every band's fifteen suffixes (null where the store
        has no such parameter). Allocates: prepareToPlay only. */
    void attach (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix);

    /** Resets every band's state and published values and stores the sample rate. prepareToPlay only. */
    void prepare (double sampleRate);

    /** Equalises channels 0 and 1 of the buffer in place (audio thread). Does nothing before attach.
        Relies on the caller's flush-to-zero mode for decaying filter states. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** Selects the standard library's logarithm and power for the level and the dynamic redesigns instead of
        the fast ones (which stay within 0.001 dB of them); for the tests that compare the two. */
    void setExactMath (bool shouldBeExact) noexcept { exactMath = shouldBeExact; }

    /** Runs the band filters control interval by control interval, one or two sections at a time, and the
        dynamics band by band, instead of as a wavefront through whole stretches of the block and four bands
        to a vector; both give the same bits. For the tests that compare the two. */
    void setPlainPath (bool shouldBePlain) noexcept { plainPath = shouldBePlain; }

    /** Chooses the AVX2 build of the wavefront (when the processor has it) or the SSE2 build; both give the
        same output bit for bit. prepare picks AVX2 where available. For tests. */
    void setAvx2 (bool shouldUseAvx2) noexcept;
    bool usesAvx2() const noexcept { return useAvx2; }

    /** Published per band (any thread): the dynamic gain change in dB (range x amount), the detector level in
        dB and the threshold in use in dB. Written once per block by the audio thread. */
    float gainOffsetDb (int band) const noexcept { return published[(size_t) band].gainOffsetDb.load(); }
    float levelDb (int band) const noexcept { return published[(size_t) band].levelDb.load(); }
    float thresholdDb (int band) const noexcept { return published[(size_t) band].thresholdDb.load(); }

    /** The bound raw value for a band's slot, or null. */
    const std::atomic<float>* binding (int band, Slot slot) const noexcept
    {
        return bindings[(size_t) band][(size_t) slot];
    }
    const std::atomic<float>* globalBypassBinding() const noexcept { return globalBypass; }

    /** Inspection for tests and diagnostics (not for the audio thread of another object): a section of a
        band's filter on channel 0 or 1, the number of sections in use, a detection filter. */
    const Biquad& section (int band, int channel, int index) const noexcept
    {
        return bands[(size_t) band].filter[(size_t) channel][(size_t) index];
    }
    int sectionCount (int band) const noexcept { return bands[(size_t) band].sections; }
    const Biquad& detector (int band, int channel) const noexcept
    {
        return bands[(size_t) band].detect[(size_t) channel];
    }

private:
    /** A band's parameters as read once per block. */
    struct BandValues
    {
        int type = 0;
        int placement = stereo;
        float freqHz = 1000.0f, gainDb = 0.0f, q = 1.0f, rangeDb = -6.0f, thresholdDb = -30.0f;
        bool dynamic = false, active = false, autoThreshold = true, autoRelease = true;
        float attackMs = 1.0f, releaseMs = 40.0f;
    };

    /** What a band filter was last designed for; compared bit for bit. */
    struct DesignKey
    {
        float active, freqHz, gainDb, q, type, placement;
    };

    using Cascade = std::array<Biquad, maxSections>;

    struct BandState
    {
        std::array<Cascade, 2> filter {};
        int sections = 1;
        DesignKey key {};
        std::array<Biquad, 2> detect {};
        float detectFreqHz = -1.0f, detectQ = 0.0f;
        int detectType = -1;
        // what the band's time factors were last computed from, so that an unchanged setting costs no exp
        float attackFor = 0.0f, releaseFor = 0.0f, detectReleaseFor = 0.0f;
        // the trigonometry of the current design, so that a dynamic gain move needs none
        FreeEq::Shape shape {};
        // the largest detector output since the last control update
        float windowPeak = 0.0f;
        // whether the band filter was in the signal path in the last block
        bool running = false;
        // A switch that would click fades from the filter as it was (with its states) to the new one over
        // fadeLength samples; no sections means the unfiltered signal.
        std::array<Cascade, 2> fadeFrom {};
        int fadeSections = 0, fadePlacement = stereo, fadeRemaining = 0;
    };

    /** The dynamics of the eight bands side by side, a band to a lane, so that one update serves four bands
        at a time. The per-block values come from the band's BandValues; the masks are all ones or zero. */
    struct Dynamics
    {
        alignas (16) float envelope[numBands] {};
        alignas (16) float amount[numBands] {};
        alignas (16) float memory[numBands] {};
        alignas (16) float averageDb[numBands] {};
        alignas (16) std::int32_t count[numBands] {};
        alignas (16) float attack[numBands] {};
        alignas (16) float release[numBands] {};
        alignas (16) float memoryFall[numBands] {};
        alignas (16) float detectRelease[numBands] {};
        // the gain, in dB, the band filter's coefficients were last computed for
        alignas (16) float designedGainDb[numBands] {};
        // per block
        alignas (16) float gainDb[numBands] {};
        alignas (16) float rangeDb[numBands] {};
        alignas (16) float thresholdDb[numBands] {};
        alignas (16) std::int32_t autoThreshold[numBands] {};
        alignas (16) std::int32_t autoRelease[numBands] {};
        alignas (16) std::int32_t updating[numBands] {};
        // the detector peak of the interval just ended
        alignas (16) float peak[numBands] {};
    };

    struct Published
    {
        std::atomic<float> gainOffsetDb { 0.0f };
        std::atomic<float> levelDb { -100.0f };
        std::atomic<float> thresholdDb { -30.0f };
    };

    /** Coefficients of up to two sections on both channels as the wavefront's lanes hold them: the left and
        right of one section, then the left and right of the next. */
    struct WaveCoefs
    {
        alignas (16) float b0[4];
        alignas (16) float b1[4];
        alignas (16) float b2[4];
        alignas (16) float a1[4];
        alignas (16) float a2[4];
    };

    /** One wavefront: a stretch of up to waveSections consecutive sections of the band chain. */
    struct Wave
    {
        int sections = 0;
        Biquad* left[8] {};
        Biquad* right[8] {};
        // per vector: the coefficients of the first control interval of the stretch, the mixed ones for the
        // step where only its first section has reached the next interval, and how far to step per interval
        // (0 for vectors whose coefficients do not move)
        const WaveCoefs* full[4] {};
        const WaveCoefs* mixed[4] {};
        int stride[4] {};
        alignas (16) float s1[4][4] {};
        alignas (16) float s2[4][4] {};
    };

    static constexpr int waveSections = 8;
    static constexpr int maxWaves = numBands * maxSections / waveSections;
    // the control intervals run through the band filters at a time: a wavefront fills and drains once per
    // stretch, and the coefficients of every interval in it are kept
    static constexpr int stretchIntervals = 32;

    /** What one call of process keeps between its steps: the bands in the signal path, the dynamic bands
        and how their detection runs (four stereo ones to a vector, the others one by one), and the
        detected peaks of the intervals of the current stretch. */
    struct BlockPass
    {
        int numChannels = 0;
        std::array<int, numBands> activeBands {}, dynamicBands {}, laneBands {}, singleBands {};
        int numActive = 0, numDynamic = 0, numLaneBands = 0, numSingle = 0;
        // one vector per group of four lane bands and channel
        int numVectors = 0;
        DetectorLanes lanes[4] {};
        fast::Float4 lanePeaks[4] {};
        // the peaks each interval of the stretch ends with
        fast::Float4 intervalLanePeaks[stretchIntervals * 4];
        float intervalSinglePeaks[stretchIntervals][numBands];
        // the first update of the block publishes
        bool firstUpdate = true;

        /** The peak of lane band j over both channels (read for every lane band at each control update, so
            it stays in the header to be inlined). */
        float lanePeak (int j) const noexcept
        {
            const int first = j / 4 * numChannels;
            float peak = lanePeaks[first][j % 4];
            if (numChannels == 2)
                peak = std::max (peak, lanePeaks[first + 1][j % 4]);
            return peak;
        }
    };

    BandValues readBand (int band, bool stereoBuffer) const noexcept;
    /** Reads every band's values for the block, follows its time constants and design, and lists it in the
        pass as active and dynamic where it is. */
    void readBlock (BlockPass& pass, bool stereoBuffer) noexcept;
    void readBandForBlock (BlockPass& pass, int band, bool stereoBuffer) noexcept;
    /** Sorts the dynamic bands into lane bands and single ones and loads the lanes' detection filters. */
    void loadDetectorLanes (BlockPass& pass) noexcept;
    /** Puts the lanes' filter states and open peaks back into their bands. */
    void storeDetectorLanes (BlockPass& pass) noexcept;
    /** The detection filters over consecutive control intervals (interval m ends at ends[m]) of the
        equaliser's input, keeping the peak each interval ends with for endInterval. */
    void detectIntervals (BlockPass& pass, const float* ls, const float* rs, const int* ends,
                          int numIntervals) noexcept;
    /** The end of the detected interval m: its peaks in place, and the dynamics updated where it completes
        one. */
    void endInterval (BlockPass& pass, int m, bool update) noexcept;
    /** The end of a control interval: the dynamics of every dynamic band, the first of the block published. */
    void updateAllDynamics (BlockPass& pass) noexcept;
    /** Whether the block can run as wavefronts: a stereo buffer, the fast path, and every active band on both
        channels and not fading. */
    bool runsInWaves (const BlockPass& pass, bool stereoBuffer) const noexcept;
    /** The block in wavefronts: the detection of a stretch of intervals first, then every band's sections
        in one wavefront per eight sections. */
    void processInWaves (BlockPass& pass, float* l, float* r, int numSamples) noexcept;
    /** The block control interval by control interval, band after band. */
    void processInIntervals (BlockPass& pass, float* l, float* r, int numSamples) noexcept;
    /** Lays the active bands' sections out as wavefronts; returns how many. */
    int buildWaves (const BlockPass& pass, std::array<Wave, maxWaves>& waves, std::array<int, numBands>& movingVectors,
                    int& numMoving) noexcept;
    /** Plans the intervals of the stretch from start (at most stretchIntervals); returns where it ends. */
    int planStretch (int start, int numSamples, int* starts, int* ends, bool* updates, int& numIntervals) noexcept;
    /** Puts the current coefficients and states of every wavefront vector in place for a stretch. */
    void startStretch (std::array<Wave, maxWaves>& waves, int numWaves, const std::array<int, numBands>& movingVectors,
                       int numMoving) noexcept;
    /** The coefficients of sections k and k + 1 of a wavefront, lane by lane. */
    static void gatherCoefs (const Wave& wave, int k, WaveCoefs& out) noexcept;
    /** Runs every wavefront over the stretch and puts the sections' states back. */
    void runStretch (std::array<Wave, maxWaves>& waves, int numWaves, float* l, float* r, int n, const int* starts,
                     int numIntervals) noexcept;
    static void runWaveAvx2 (Wave& wave, float* l, float* r, int n, const int* starts, int numIntervals) noexcept;
    void updateDesign (BandState& state, const BandValues& v) noexcept;
    void startFade (BandState& state) noexcept;
    void updateDetection (BandState& state, const BandValues& v) noexcept;
    float detectPeak (BandState& state, int placement, const float* x0, const float* x1, int n) noexcept;
    void updateDynamics (int band, const BandValues& v, float peak, bool publish) noexcept;
    void updateDynamicsLanes (int group, bool publish) noexcept;
    void redesignDynamic (int band, float gainDb) noexcept;
    void redesignBells (int firstBand, fast::Int4 lanes, fast::Float4 gainDb) noexcept;
    /** Stores a redesigned bell in both channels' section (a bell's a1 equals its b1). */
    static void setBellCoefficients (BandState& band, float b0, float b1, float b2, float a2) noexcept;
    void redesignBellsAvx2 (int firstBand, fast::Int4 lanes, fast::Float4 gainDb) noexcept;
    static void filterSubBlock (std::array<Cascade, 2>& filter, int count, int placement, float* l, float* r,
                                int n) noexcept;
    void filterBand (BandState& state, const BandValues& v, float* l, float* r, int n) noexcept;

    std::atomic<float>* globalBypass = nullptr;
    std::array<std::array<std::atomic<float>*, numSlots>, numBands> bindings {};
    bool attached = false;

    std::array<BandState, numBands> bands {};
    std::array<BandValues, numBands> values {};
    Dynamics dynamics;
    std::array<Published, numBands> published;

    double sampleRate = 48000.0;
    float memoryRise = 0.0f, averageFloor = 0.0f;
    // samples of the current control interval already seen, carried from block to block
    int controlPhase = 0;
    int fadeLength = 240;
    // the first block after preparation starts from silence anyway and needs no fades
    bool fadesArmed = false;
    bool exactMath = false;
    bool plainPath = false;
    bool useAvx2 = false;

    // per wavefront vector, the coefficients at the start of a stretch; per dynamic vector, those of every
    // interval of the stretch
    std::array<WaveCoefs, maxWaves * 4> waveBase {};
    std::array<std::array<WaveCoefs, stretchIntervals>, numBands> waveFull {}, waveMixed {};
};

} // namespace qm

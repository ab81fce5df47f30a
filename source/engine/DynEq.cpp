#include "DynEq.h"

#include <dsp/FastMath.h>
#include <params/FreeEqIds.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qm
{

namespace
{
// What a band falls back to when the store holds no parameter for a suffix: the parameter defaults,
// and Stereo for the placement, which no parameter provides.
constexpr float fallback[DynEq::numSlots] = { 0.0f,   1000.0f, 0.0f,  1.0f,   0.0f, 0.0f, 0.0f, -6.0f,
                                              -30.0f, 1.0f,    10.0f, 150.0f, 1.0f, 1.0f, 0.0f };

float perUpdateFactor (double sampleRate, double timeMs) noexcept
{
    return (float) std::exp (-(1000.0 * DynEq::controlInterval / sampleRate) / timeMs);
}

bool isPassType (int type) noexcept
{
    return type == FreeEq::highPass || type == FreeEq::lowPass;
}

void runSection (Biquad& section, float* x, int n) noexcept
{
    auto local = section;
    for (int i = 0; i < n; ++i)
        x[i] = local.process (x[i]);
    section.s1 = local.s1;
    section.s2 = local.s2;
}

void runCascade (std::array<Biquad, DynEq::maxSections>& sections, int count, float* x, int n) noexcept
{
    for (int k = 0; k < count; ++k)
        runSection (sections[(size_t) k], x, n);
}

/** A section on both channels, the channels in two lanes of a vector (each lane computes what
    Biquad::process computes, in the same order). */
void runSectionPair (Biquad& a, Biquad& b, float* l, float* r, int n) noexcept
{
    using fast::Float4;
    const Float4 b0 { a.b0, b.b0, 0.0f, 0.0f }, b1 { a.b1, b.b1, 0.0f, 0.0f }, b2 { a.b2, b.b2, 0.0f, 0.0f };
    const Float4 a1 { a.a1, b.a1, 0.0f, 0.0f }, a2 { a.a2, b.a2, 0.0f, 0.0f };
    Float4 s1 { a.s1, b.s1, 0.0f, 0.0f }, s2 { a.s2, b.s2, 0.0f, 0.0f };
    for (int i = 0; i < n; ++i)
    {
        const Float4 x { l[i], r[i], 0.0f, 0.0f };
        const Float4 y = processLanes (x, b0, b1, b2, a1, a2, s1, s2);
        l[i] = y[0];
        r[i] = y[1];
    }
    a.s1 = s1[0];
    a.s2 = s2[0];
    b.s1 = s1[1];
    b.s2 = s2[1];
}

/** runCascade on both channels. */
void runCascadePair (std::array<Biquad, DynEq::maxSections>& left, std::array<Biquad, DynEq::maxSections>& right,
                     int count, float* l, float* r, int n) noexcept
{
    for (int k = 0; k < count; ++k)
        runSectionPair (left[(size_t) k], right[(size_t) k], l, r, n);
}

/** Runs a chain of sections (left and right of each) on both channels, two sections at a time. */
void runChain (Biquad* const* left, Biquad* const* right, int count, float* l, float* r, int n) noexcept
{
    int k = 0;
    for (; k + 1 < count; k += 2)
        processSectionPairs (*left[k], *right[k], *left[k + 1], *right[k + 1], l, r, n);
    if (k < count)
        runSectionPair (*left[k], *right[k], l, r, n);
}

void clearStates (std::array<Biquad, DynEq::maxSections>& sections, int from, int to) noexcept
{
    for (int k = from; k < to; ++k)
        sections[(size_t) k].reset();
}

} // namespace

DynEq::DynEq()
{
    for (auto& band : bands)
        band.key.active = -1.0f;
    std::fill (std::begin (dynamics.averageDb), std::end (dynamics.averageDb), -200.0f);
}

void DynEq::attach (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix)
{
    static const char* const suffixes[numSlots] = { "on",  "f",    "g",   "q",   "byp",  "t",    "dyn", "rng",
                                                    "thr", "athr", "att", "rel", "arel", "aatt", "st" };

    globalBypass = state.getRawParameterValue (idPrefix + "byp");
    for (int b = 0; b < numBands; ++b)
        for (int s = 0; s < numSlots; ++s)
            bindings[(size_t) b][(size_t) s] = state.getRawParameterValue (FreeEq::pid (b, suffixes[s], idPrefix));
    attached = true;
}

void DynEq::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    controlPhase = 0;
    fadeLength = std::max (1, (int) std::lround (switchFadeMs * 0.001 * sampleRate));
    fadesArmed = false;
    useAvx2 = fast::cpuHasAvx2();
    memoryRise = perUpdateFactor (sampleRate, 200.0);
    averageFloor = 1.0f - perUpdateFactor (sampleRate, 3000.0);

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band.key.active = -1.0f;
        band.attackFor = band.releaseFor = band.detectReleaseFor = std::numeric_limits<float>::quiet_NaN();
        band.detectFreqHz = -1.0f;
        band.sections = std::max (1, band.sections);
        dynamics.envelope[b] = dynamics.amount[b] = dynamics.memory[b] = 0.0f;
        dynamics.count[b] = 0;
        dynamics.averageDb[b] = -200.0f;
        band.windowPeak = 0.0f;
        band.running = false;
        band.fadeRemaining = 0;
        for (auto& channel : band.filter)
            clearStates (channel, 0, maxSections);
        for (auto& d : band.detect)
            d.reset();

        auto& out = published[(size_t) b];
        out.gainOffsetDb.exchange (0.0f);
        out.levelDb.exchange (-100.0f);
        out.thresholdDb.exchange (-30.0f);
    }
}

void DynEq::setAvx2 (bool shouldUseAvx2) noexcept
{
    useAvx2 = shouldUseAvx2 && fast::cpuHasAvx2();
}

DynEq::BandValues DynEq::readBand (int band, bool stereoBuffer) const noexcept
{
    const auto& bound = bindings[(size_t) band];
    auto read = [&] (Slot slot)
    {
        const auto* p = bound[(size_t) slot];
        return p != nullptr ? p->load (std::memory_order_relaxed) : fallback[slot];
    };

    BandValues v;
    v.type = (int) std::nearbyint (read (t));
    v.placement = stereoBuffer ? std::clamp ((int) std::nearbyint (read (st)), 0, 4) : (int) stereo;
    v.freqHz = read (f);
    v.gainDb = read (g);
    v.q = read (q);
    v.rangeDb = read (rng);
    v.thresholdDb = read (thr);
    v.dynamic = read (dyn) > 0.5f && !isPassType (v.type) && std::abs (v.rangeDb) > 0.05f;

    const bool eqOn = globalBypass == nullptr || globalBypass->load (std::memory_order_relaxed) < 0.5f;
    v.active = eqOn && read (on) > 0.5f && read (byp) < 0.5f
               && (v.dynamic || isPassType (v.type) || std::abs (v.gainDb) > 0.02f);

    v.autoThreshold = read (athr) > 0.5f;
    v.autoRelease = read (arel) > 0.5f;

    const float lowestHz = std::max (v.freqHz, 20.0f);
    const float attackMs = read (aatt) > 0.5f ? std::clamp (2000.0f / lowestHz, 1.0f, 20.0f) : read (att);
    v.attackMs = std::max (attackMs, 0.05f);
    v.releaseMs = v.autoRelease ? std::clamp (8000.0f / lowestHz, 40.0f, 400.0f) : read (rel);
    return v;
}

void DynEq::updateDesign (BandState& state, const BandValues& v) noexcept
{
    const DesignKey key { v.active ? 1.0f : 0.0f, v.freqHz, v.gainDb, v.q, (float) v.type, (float) v.placement };
    if (std::memcmp (&key, &state.key, sizeof (DesignKey)) == 0)
        return;

    // A band leaving the signal path starts from silence when it comes back; a running band keeps its
    // history so a gain or frequency move does not click. Entering, leaving, a new type or a new placement
    // change the sound at once, so those fade from the filter as it was.
    const bool same = v.active;
    const bool placementChanged = key.placement != state.key.placement;
    const bool typeChanged = key.type != state.key.type;
    if (fadesArmed && (state.running != v.active || (v.active && (typeChanged || placementChanged))))
        startFade (state);
    state.key = key;
    const int old = state.sections;

    state.shape = FreeEq::shapeOf (v.type, sampleRate, v.freqHz);
    const double factor = FreeEq::gainFactor (v.type, v.gainDb);
    int n = 1;
    for (auto& channel : state.filter)
    {
        n = FreeEq::designFromShape (channel.data(), state.shape, v.q, v.gainDb, factor);
        if (!same || placementChanged)
            clearStates (channel, 0, maxSections);
        else if (old < n)
            clearStates (channel, old, n);
    }
    state.sections = n;
    dynamics.designedGainDb[&state - bands.data()] = v.gainDb;

    if (placementChanged)
        for (auto& d : state.detect)
            d.reset();
}

void DynEq::startFade (BandState& state) noexcept
{
    // a switch during a fade restarts it from the band's latest filter, which is what was mostly heard
    state.fadeSections = state.running ? state.sections : 0;
    state.fadePlacement = (int) state.key.placement;
    if (state.running)
        state.fadeFrom = state.filter;
    state.fadeRemaining = fadeLength;
}

void DynEq::filterSubBlock (std::array<Cascade, 2>& filter, int count, int placement, float* l, float* r,
                            int n) noexcept
{
    auto& f0 = filter[0];
    auto& f1 = filter[1];

    switch (placement)
    {
    case mid:
    case side:
        for (int i = 0; i < n; ++i)
        {
            float m = (l[i] + r[i]) * 0.5f;
            float d = (l[i] - r[i]) * 0.5f;
            if (placement == mid)
                m = processCascade (f0.data(), count, m);
            else
                d = processCascade (f1.data(), count, d);
            l[i] = m + d;
            r[i] = m - d;
        }
        break;
    case left:
        runCascade (f0, count, l, n);
        break;
    case right:
        runCascade (f1, count, r, n);
        break;
    default:
        if (r != nullptr)
            runCascadePair (f0, f1, count, l, r, n);
        else
            runCascade (f0, count, l, n);
        break;
    }
}

void DynEq::filterBand (BandState& state, const BandValues& v, float* l, float* r, int n) noexcept
{
    if (state.fadeRemaining == 0)
    {
        if (v.active)
            filterSubBlock (state.filter, state.sections, v.placement, l, r, n);
        return;
    }

    std::array<float, controlInterval> oldL {}, oldR {};
    std::copy (l, l + n, oldL.begin());
    if (r != nullptr)
        std::copy (r, r + n, oldR.begin());
    if (state.fadeSections > 0)
        filterSubBlock (state.fadeFrom, state.fadeSections, state.fadePlacement, oldL.data(),
                        r != nullptr ? oldR.data() : nullptr, n);
    if (v.active)
        filterSubBlock (state.filter, state.sections, v.placement, l, r, n);

    const float step = 1.0f / (float) fadeLength;
    for (int i = 0; i < n && state.fadeRemaining > 0; ++i)
    {
        const float w = 1.0f - (float) (--state.fadeRemaining) * step;
        l[i] = oldL[(size_t) i] + w * (l[i] - oldL[(size_t) i]);
        if (r != nullptr)
            r[i] = oldR[(size_t) i] + w * (r[i] - oldR[(size_t) i]);
    }
}

void DynEq::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (!attached)
        return;

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    if (numChannels == 0)
        return;
    const bool stereoBuffer = numChannels == 2;

    BlockPass pass;
    pass.numChannels = numChannels;
    readBlock (pass, stereoBuffer);
    fadesArmed = true;

    if (pass.numActive == 0)
    {
        controlPhase = (controlPhase + numSamples) % controlInterval;
        return;
    }

    float* l = buffer.getWritePointer (0);
    float* r = stereoBuffer ? buffer.getWritePointer (1) : nullptr;

    loadDetectorLanes (pass);
    // Sub-blocks end where a control interval ends, wherever the block boundaries fall. The samples of an
    // interval are filtered with the gain from the end of the one before, and the interval's peak sets the
    // gain for the next: the dynamics then follow the audio alone, and any split of the blocks gives the
    // same output. Since the gains come from the input alone, the intervals of a whole stretch can be
    // detected first and then filtered in one wavefront, where every band of a stereo buffer runs on both
    // channels and none is fading.
    if (runsInWaves (pass, r != nullptr))
        processInWaves (pass, l, r, numSamples);
    else
        processInIntervals (pass, l, r, numSamples);
    storeDetectorLanes (pass);
}

void DynEq::readBlock (BlockPass& pass, bool stereoBuffer) noexcept
{
    for (int b = 0; b < numBands; ++b)
        readBandForBlock (pass, b, stereoBuffer);
}

void DynEq::readBandForBlock (BlockPass& pass, int b, bool stereoBuffer) noexcept
{
    auto& s = bands[(size_t) b];
    const auto& v = values[(size_t) b] = readBand (b, stereoBuffer);

    if (v.attackMs != s.attackFor)
    {
        s.attackFor = v.attackMs;
        dynamics.attack[b] = perUpdateFactor (sampleRate, v.attackMs);
    }
    if (v.releaseMs != s.releaseFor)
    {
        s.releaseFor = v.releaseMs;
        dynamics.release[b] = perUpdateFactor (sampleRate, v.releaseMs);
        // the memory falls over four release times
        dynamics.memoryFall[b] = 1.0f - std::pow (dynamics.release[b], 0.25f);
    }

    updateDesign (s, v);
    s.running = v.active;

    if (v.dynamic && v.active)
    {
        updateDetection (s, v);
        if (v.freqHz != s.detectReleaseFor)
        {
            s.detectReleaseFor = v.freqHz;
            dynamics.detectRelease[b] =
                perUpdateFactor (sampleRate, std::clamp (1500.0 / std::max ((double) v.freqHz, 20.0), 2.0, 60.0));
        }
        pass.dynamicBands[(size_t) pass.numDynamic++] = b;
    }
    else
    {
        if (dynamics.amount[b] != 0.0f || dynamics.memory[b] != 0.0f)
        {
            // back to the plain gain: the next block sees a changed key and redesigns, keeping the states
            dynamics.amount[b] = dynamics.memory[b] = 0.0f;
            s.key.active = -1.0f;
        }
        s.windowPeak = 0.0f;
        published[(size_t) b].gainOffsetDb.exchange (0.0f);
    }

    dynamics.gainDb[b] = v.gainDb;
    dynamics.rangeDb[b] = v.rangeDb;
    dynamics.thresholdDb[b] = v.thresholdDb;
    dynamics.autoThreshold[b] = v.autoThreshold ? -1 : 0;
    dynamics.autoRelease[b] = v.autoRelease ? -1 : 0;
    dynamics.updating[b] = v.dynamic && v.active ? -1 : 0;

    // a band fading out of the signal path still runs until its fade ends
    if (v.active || s.fadeRemaining > 0)
        pass.activeBands[(size_t) pass.numActive++] = b;
}

bool DynEq::runsInWaves (const BlockPass& pass, bool stereoBuffer) const noexcept
{
    bool inWaves = !plainPath && stereoBuffer;
    for (int k = 0; k < pass.numActive && inWaves; ++k)
    {
        const auto& s = bands[(size_t) pass.activeBands[(size_t) k]];
        inWaves = s.fadeRemaining == 0 && values[(size_t) pass.activeBands[(size_t) k]].placement == stereo;
    }
    return inWaves;
}

void DynEq::processInIntervals (BlockPass& pass, float* l, float* r, int numSamples) noexcept
{
    for (int start = 0; start < numSamples;)
    {
        const int n = std::min (controlInterval - controlPhase, numSamples - start);
        const bool update = controlPhase + n == controlInterval;
        float* ls = l + start;
        float* rs = r != nullptr ? r + start : nullptr;

        detectIntervals (pass, ls, rs, &n, 1);

        // The sections of consecutive stereo bands that are not fading run as one chain, two at a time.
        std::array<Biquad*, numBands * maxSections> chainL, chainR;
        int chained = 0;
        for (int k = 0; k < pass.numActive; ++k)
        {
            const int b = pass.activeBands[(size_t) k];
            auto& s = bands[(size_t) b];
            const auto& v = values[(size_t) b];
            if (rs != nullptr && s.fadeRemaining == 0 && v.placement == stereo)
            {
                if (v.active)
                    for (int section = 0; section < s.sections; ++section, ++chained)
                    {
                        chainL[(size_t) chained] = &s.filter[0][(size_t) section];
                        chainR[(size_t) chained] = &s.filter[1][(size_t) section];
                    }
                continue;
            }
            runChain (chainL.data(), chainR.data(), chained, ls, rs, n);
            chained = 0;
            filterBand (s, v, ls, rs, n);
        }
        runChain (chainL.data(), chainR.data(), chained, ls, rs, n);

        endInterval (pass, 0, update);

        controlPhase = update ? 0 : controlPhase + n;
        start += n;
    }
}

} // namespace qm

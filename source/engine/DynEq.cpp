#include "DynEq.h"

#include "../params/FreeEqIds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{

namespace
{
    // What a band falls back to when the store holds no parameter for a suffix: the parameter defaults,
    // and Stereo for the placement, which no parameter provides.
    constexpr float fallback[DynEq::numSlots] = { 0.0f,  1000.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -6.0f,
                                                  -30.0f, 1.0f,   10.0f, 150.0f, 1.0f, 1.0f, 0.0f };

    // The count of averaged levels stops here so the mean weight 1/count stays well inside float range.
    constexpr int maxAverageCount = 1048576;

    float perUpdateFactor (double sampleRate, double timeMs) noexcept
    {
        return (float) std::exp (-(1000.0 * DynEq::controlInterval / sampleRate) / timeMs);
    }

    bool isPassType (int type) noexcept { return type == FreeEq::highPass || type == FreeEq::lowPass; }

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
}

void DynEq::attach (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix)
{
    static const char* const suffixes[numSlots] = { "on",  "f",   "g",    "q",   "byp",  "t",    "dyn", "rng",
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

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band.key.active = -1.0f;
        band.detectFreqHz = -1.0f;
        band.sections = std::max (1, band.sections);
        band.envelope = band.amount = band.memory = 0.0f;
        band.count = 0;
        band.averageDb = -200.0f;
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
    v.dynamic = read (dyn) > 0.5f && ! isPassType (v.type) && std::abs (v.rangeDb) > 0.05f;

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

    int n = 1;
    for (auto& channel : state.filter)
    {
        n = FreeEq::design (channel.data(), v.type, sampleRate, v.freqHz, v.q, v.gainDb);
        if (! same || placementChanged)
            clearStates (channel, 0, maxSections);
        else if (old < n)
            clearStates (channel, old, n);
    }
    state.sections = n;
    state.designedGainDb = v.gainDb;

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

void DynEq::updateDetection (BandState& state, const BandValues& v) noexcept
{
    if (v.freqHz == state.detectFreqHz && v.q == state.detectQ && v.type == state.detectType)
        return;

    state.detectFreqHz = v.freqHz;
    state.detectQ = v.q;
    state.detectType = v.type;

    const double fd = v.freqHz < 20.0f ? 20.0 : std::min ((double) v.freqHz, 0.45 * sampleRate);
    auto& d = state.detect[0];
    if (v.type == FreeEq::highShelf || v.type == FreeEq::air)
        d.designHighPass (sampleRate, fd, 1.4142);
    else if (v.type == FreeEq::lowShelf)
        d.designLowPass (sampleRate, fd, 1.4142);
    else
        d.designBandPass (sampleRate, fd, 2.0 * std::clamp ((double) v.q, 0.7, 30.0));
    state.detect[1].copyCoefficients (d);
}

float DynEq::detectPeak (BandState& state, int placement, const float* x0, const float* x1, int n) noexcept
{
    float peak = 0.0f;
    auto& d0 = state.detect[0];

    switch (placement)
    {
        case mid:
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (d0.process ((x0[i] + x1[i]) * 0.5f)));
            break;
        case side:
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (d0.process ((x0[i] - x1[i]) * 0.5f)));
            break;
        case left:
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (d0.process (x0[i])));
            break;
        case right:
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (d0.process (x1[i])));
            break;
        default:
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (d0.process (x0[i])));
            if (x1 != nullptr)
            {
                auto& d1 = state.detect[1];
                for (int i = 0; i < n; ++i)
                    peak = std::max (peak, std::abs (d1.process (x1[i])));
            }
            break;
    }
    return peak;
}

void DynEq::updateDynamics (int b, const BandValues& v, float peak, bool publish) noexcept
{
    auto& s = bands[(size_t) b];

    s.envelope = std::max (s.envelope * s.detectRelease, peak);
    const bool audible = s.envelope > 1.0e-6f;
    const float levelDb = audible ? 20.0f * std::log10 (s.envelope) : -120.0f;

    if (audible && levelDb > -70.0f)
    {
        s.count = std::min (s.count + 1, maxAverageCount);
        // a plain mean of the first levels, then a 3-second exponential average
        const float w = std::max (1.0f / (float) s.count, averageFloor);
        s.averageDb = s.averageDb < -150.0f ? levelDb : s.averageDb + (levelDb - s.averageDb) * w;
    }

    const float thresholdDb = v.autoThreshold ? (s.averageDb < -150.0f ? 0.0f : s.averageDb + 3.0f) : v.thresholdDb;
    // the full range is reached 10 dB above the threshold
    const float target = std::clamp ((levelDb - thresholdDb) / 10.0f, 0.0f, 1.0f);

    if (target > s.amount)
    {
        s.amount = target + (s.amount - target) * s.attack;
    }
    else
    {
        // automatic release holds part of what the band has been doing lately, so sustained notes relax slowly
        const float goal = v.autoRelease ? std::max (target, std::min (s.amount, 0.6f * s.memory)) : target;
        s.amount = goal + (s.amount - goal) * s.release;
    }

    if (s.amount > s.memory)
        s.memory = memoryRise * s.memory + (1.0f - memoryRise) * s.amount;
    else
        s.memory = s.memory + (s.amount - s.memory) * s.memoryFall;

    const float gainDb = v.gainDb + v.rangeDb * s.amount;
    if (std::abs (gainDb - s.designedGainDb) > 0.005f)
    {
        s.designedGainDb = gainDb;
        Biquad scratch[maxSections];
        FreeEq::design (scratch, v.type, sampleRate, v.freqHz, v.q, gainDb);
        s.filter[0][0].copyCoefficients (scratch[0]);
        s.filter[1][0].copyCoefficients (scratch[0]);
    }

    if (publish)
    {
        auto& out = published[(size_t) b];
        out.gainOffsetDb.exchange (v.rangeDb * s.amount);
        out.levelDb.exchange (levelDb);
        out.thresholdDb.exchange (thresholdDb);
    }
}

void DynEq::filterSubBlock (std::array<Cascade, 2>& filter, int count, int placement, float* l, float* r, int n) noexcept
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
            runCascade (f0, count, l, n);
            if (r != nullptr)
                runCascade (f1, count, r, n);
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
        filterSubBlock (state.fadeFrom, state.fadeSections, state.fadePlacement, oldL.data(), r != nullptr ? oldR.data() : nullptr, n);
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
    if (! attached)
        return;

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    if (numChannels == 0)
        return;
    const bool stereoBuffer = numChannels == 2;

    std::array<int, numBands> activeBands {};
    std::array<int, numBands> dynamicBands {};
    int numActive = 0, numDynamic = 0;

    for (int b = 0; b < numBands; ++b)
    {
        auto& s = bands[(size_t) b];
        const auto& v = values[(size_t) b] = readBand (b, stereoBuffer);

        s.attack = perUpdateFactor (sampleRate, v.attackMs);
        s.release = perUpdateFactor (sampleRate, v.releaseMs);
        // the memory falls over four release times
        s.memoryFall = 1.0f - std::pow (s.release, 0.25f);

        updateDesign (s, v);
        s.running = v.active;

        if (v.dynamic && v.active)
        {
            updateDetection (s, v);
            s.detectRelease = perUpdateFactor (sampleRate, std::clamp (1500.0 / std::max ((double) v.freqHz, 20.0), 2.0, 60.0));
            dynamicBands[(size_t) numDynamic++] = b;
        }
        else
        {
            if (s.amount != 0.0f || s.memory != 0.0f)
            {
                // back to the plain gain: the next block sees a changed key and redesigns, keeping the states
                s.amount = s.memory = 0.0f;
                s.key.active = -1.0f;
            }
            s.windowPeak = 0.0f;
            published[(size_t) b].gainOffsetDb.exchange (0.0f);
        }

        // a band fading out of the signal path still runs until its fade ends
        if (v.active || s.fadeRemaining > 0)
            activeBands[(size_t) numActive++] = b;
    }
    fadesArmed = true;

    if (numActive == 0)
    {
        controlPhase = (controlPhase + numSamples) % controlInterval;
        return;
    }

    memoryRise = perUpdateFactor (sampleRate, 200.0);
    averageFloor = 1.0f - perUpdateFactor (sampleRate, 3000.0);

    float* l = buffer.getWritePointer (0);
    float* r = stereoBuffer ? buffer.getWritePointer (1) : nullptr;

    // Sub-blocks end where a control interval ends, wherever the block boundaries fall. The samples of an
    // interval are filtered with the gain from the end of the one before, and the interval's peak sets the
    // gain for the next: the dynamics then follow the audio alone, and any split of the blocks gives the
    // same output.
    bool firstUpdate = true;
    for (int start = 0; start < numSamples;)
    {
        const int n = std::min (controlInterval - controlPhase, numSamples - start);
        const bool update = controlPhase + n == controlInterval;
        float* ls = l + start;
        float* rs = r != nullptr ? r + start : nullptr;

        for (int k = 0; k < numDynamic; ++k)
        {
            auto& s = bands[(size_t) dynamicBands[(size_t) k]];
            s.windowPeak = std::max (s.windowPeak, detectPeak (s, values[(size_t) dynamicBands[(size_t) k]].placement, ls, rs, n));
        }

        for (int k = 0; k < numActive; ++k)
        {
            const int b = activeBands[(size_t) k];
            filterBand (bands[(size_t) b], values[(size_t) b], ls, rs, n);
        }

        if (update)
        {
            for (int k = 0; k < numDynamic; ++k)
            {
                const int b = dynamicBands[(size_t) k];
                updateDynamics (b, values[(size_t) b], bands[(size_t) b].windowPeak, firstUpdate);
                bands[(size_t) b].windowPeak = 0.0f;
            }
            firstUpdate = false;
        }

        controlPhase = update ? 0 : controlPhase + n;
        start += n;
    }
}

} // namespace qm

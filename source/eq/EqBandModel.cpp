/*
 * Maps the EQ's bands onto value tree parameters named by band index, suffix and prefix, caching
 * the six common slots per band at construction, and reads and writes them in real units. curveDbs
 * designs the biquad sections of each active, unbypassed band through FreeEq::design and sums
 * their magnitude responses in dB at each asked frequency. The two optional callbacks add a band's
 * current dynamic gain or its full range. Writes go through setValueNotifyingHost, with gestures
 * only in setWithGesture and resetDynamics.
 */
#include "EqBandModel.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace qm
{

namespace
{
// The Slot values index this array, so its order must match the enum.
constexpr const char* slotSuffix[] = { "on", "f", "g", "q", "byp", "t" };
} // namespace

EqBandModel::EqBandModel (juce::AudioProcessorValueTreeState& store, std::function<double()> rate,
                          const juce::String& idPrefix, const std::function<float (int)>& gainSource,
                          const std::function<float (int)>& rangeSource)
    : apvts (store), sampleRate (std::move (rate)), prefix (idPrefix), dynamicGain (gainSource),
      dynamicRange (rangeSource)
{
    // Looked up once; a parameter missing here stays null, and the slot accessors then return the
    // fallback or do nothing.
    for (int b = 0; b < numBands; ++b)
        for (int s = 0; s < numSlots; ++s)
            bandParams[(size_t) b][(size_t) s] = apvts.getParameter (FreeEq::pid (b, slotSuffix[s], prefix));
}

juce::StringArray EqBandModel::ids() const
{
    juce::StringArray list;
    for (int b = 0; b < numBands; ++b)
        for (auto* suffix : slotSuffix)
        {
            const auto id = FreeEq::pid (b, suffix, prefix);
            if (apvts.getParameter (id) != nullptr)
                list.add (id);
        }
    return list;
}

juce::RangedAudioParameter* EqBandModel::param (int band, Slot slot) const noexcept
{
    // The band is checked; the slot is trusted to be a Slot value.
    if (band < 0 || band >= numBands)
        return nullptr;
    return bandParams[(size_t) band][(size_t) slot];
}

juce::RangedAudioParameter* EqBandModel::param (int band, const char* suffix) const
{
    if (suffix == nullptr)
        return nullptr;
    // The six common suffixes use the cache; any other is looked up by id on every call.
    for (int s = 0; s < numSlots; ++s)
        if (std::strcmp (suffix, slotSuffix[s]) == 0)
            return param (band, (Slot) s);
    return apvts.getParameter (FreeEq::pid (band, suffix, prefix));
}

float EqBandModel::value (int band, Slot slot, float fallback) const noexcept
{
    if (auto* p = param (band, slot))
        return p->convertFrom0to1 (p->getValue());
    return fallback;
}

int EqBandModel::typeOf (int band) const noexcept
{
    const float t = value (band, slotT);
    // Rounds to the nearest type; a non-finite value gives 0.
    return std::isfinite (t) ? (int) std::lrint (t) : 0;
}

int EqBandModel::lowestFreeBand() const
{
    // The first band not in use, or -1 when all are in use.
    for (int i = 0; i < numBands; ++i)
        if (!isActive (i))
            return i;
    return -1;
}

void EqBandModel::set (int band, const char* suffix, float realValue)
{
    if (auto* p = param (band, suffix))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
}

void EqBandModel::setSlot (int band, Slot slot, float realValue)
{
    if (auto* p = param (band, slot))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
}

void EqBandModel::gesture (int band, Slot slot, bool begin)
{
    if (auto* p = param (band, slot))
    {
        if (begin)
            p->beginChangeGesture();
        else
            p->endChangeGesture();
    }
}

void EqBandModel::setWithGesture (int band, Slot slot, float realValue)
{
    gesture (band, slot, true);
    setSlot (band, slot, realValue);
    gesture (band, slot, false);
}

void EqBandModel::remove (int band)
{
    // Only the on switch is sent as a gesture; gain, bypass and type go back to 0, 0 and bell
    // without one.
    setWithGesture (band, slotOn, 0.0f);
    setSlot (band, slotG, 0.0f);
    setSlot (band, slotByp, 0.0f);
    setSlot (band, slotT, (float) FreeEq::bell);
}

void EqBandModel::resetDynamics (int band)
{
    // a band taken out of use keeps its dynamics; a new one must not inherit them (its curve would dip by
    // the old range while its readout says 0 dB)
    for (auto* suffix : { "dyn", "rng", "thr", "athr", "att", "rel", "arel", "aatt" })
        if (auto* p = param (band, suffix); p != nullptr && p->getValue() != p->getDefaultValue())
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->getDefaultValue());
            p->endChangeGesture();
        }
}

double EqBandModel::curveDb (double freqHz, bool range) const
{
    double out = 0.0;
    curveDbs (&freqHz, &out, 1, range);
    return out;
}

void EqBandModel::curveDbs (const double* freqHz, double* out, int n, bool range) const
{
    // Up to four sections per band, in fixed arrays on the stack.
    struct Designed
    {
        std::array<Biquad, 4> sections;
        int count = 0;
    };
    std::array<Designed, numBands> designed;
    int numDesigned = 0;
    const double fs = sampleRate();

    for (int i = 0; i < numBands; ++i)
    {
        if (!isActive (i) || isBypassed (i))
            continue;
        const int type = typeOf (i);
        double offset = 0.0;
        // Pass filters get no dynamic offset.
        if (dynamicRange && !isPass (type))
            offset = dynamicRange (i);
        double gain = value (i, slotG);
        // Range mode draws the static gain plus the whole range; otherwise the current dynamic
        // gain is added, but only for a band with a range. Gain +3 dB, range -6, current -2 gives
        // -3 and +1 dB.
        if (range)
            gain += offset;
        else if (offset != 0.0 && dynamicGain)
            gain += dynamicGain (i);
        // A band within 0.02 dB of flat is skipped unless it is a pass filter, which cuts whatever
        // its gain.
        if (std::abs (gain) > 0.02 || isPass (type))
        {
            auto& d = designed[(size_t) numDesigned++];
            d.count =
                FreeEq::design (d.sections.data(), type, fs, value (i, slotF, 1000.0f), value (i, slotQ, 1.0f), gain);
        }
    }

    for (int k = 0; k < n; ++k)
    {
        // Each section is H(z) at z = e^jw with a0 taken as 1; z1 and z2 are e^-jw and e^-2jw.
        // Summing dB multiplies the responses, and 1e-12 floors a zero at -240 dB instead of minus
        // infinity.
        const double w = 2.0 * juce::MathConstants<double>::pi * freqHz[k] / fs;
        const auto z1 = std::polar (1.0, -w);
        const auto z2 = std::polar (1.0, -2.0 * w);
        double total = 0.0;
        for (int b = 0; b < numDesigned; ++b)
            for (int s = 0; s < designed[(size_t) b].count; ++s)
            {
                const auto& q = designed[(size_t) b].sections[(size_t) s];
                const auto h = ((double) q.b0 + (double) q.b1 * z1 + (double) q.b2 * z2)
                               / (1.0 + (double) q.a1 * z1 + (double) q.a2 * z2);
                total += 20.0 * std::log10 (std::abs (h) + 1e-12);
            }
        out[k] = total;
    }
}

bool EqBandModel::anyDynamicRange() const
{
    if (!dynamicRange)
        return false;
    bool any = false;
    // Stops at the first active, unbypassed, non-pass band with a non-zero range.
    for (int i = 0; i < numBands && !any; ++i)
        any = isActive (i) && !isBypassed (i) && !isPass (typeOf (i)) && dynamicRange (i) != 0.0f;
    return any;
}

} // namespace qm

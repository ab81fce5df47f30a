#include "AmberBowProcessor.h"

#include <dsp/FastMath.h>
#include "SettingsAutosave.h"

#include <params/FreeEqIds.h>
#include <params/ParameterIds.h>
#include <params/ParameterLayout.h>
#include <params/StateBlock.h>

#include <algorithm>
#include <cmath>

namespace
{
// Non-finite input from a faulty upstream plug-in would poison every filter state for good (and NaN x 0
// stays NaN in the bypass crossfade), so it enters the chain as silence; so does a finite sample so large that
// the gains and squared levels of the chain would overflow on it (one 3e38 sample used to turn the whole
// output into NaN).
void zeroUnusableInput (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        if (!(std::abs (samples[i]) <= AmberBowProcessor::inputLimit))
            samples[i] = 0.0f;
}

/** One stretch of the output mix in which neither the delay lines nor the scope's rings wrap, so every
    access runs along contiguous memory. Channels is the count of processed channels. */
struct MixStretch
{
    const float* dryIn[2];
    const float* enhancerIn[2];
    const float* enhancerOut[2];
    const float* suppressed[2];
    const float* bodied[2];
    float* dryDelay[2];
    float* listenDelay[2];
    float* out[2];
    const float* bypass;
    const float* listen;
    const float* outputGain;
    qm::Scope* scope;
    int scopeIndex;
    float perChannel;

    template <int channels>
    void run (int n) const noexcept
    {
        // Channel by channel, then the scope's sums over the channels, four samples to a vector with a
        // plain tail: each sample takes the same operations in the same order as one loop over everything.
        namespace fast = qm::fast;
        const int whole = n & ~3;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* in = dryIn[ch];
            const float* lushOut = enhancerOut[ch];
            const float* sup = suppressed[ch];
            const float* bod = bodied[ch];
            float* dryLine = dryDelay[ch];
            float* listenLine = listenDelay[ch];
            float* y = out[ch];
            // the delay lines hand out what went in N samples ago and take this sample's input
            const auto mix = [&] (int i, auto load, auto store, auto one)
            {
                const auto dry = load (dryLine + i), listenRef = load (listenLine + i);
                store (dryLine + i, load (in + i));
                store (listenLine + i, load (lushOut + i));
                const auto L = load (listen + i), B = load (bypass + i);
                const auto wetOut =
                    (load (bod + i) * (one - L) + (listenRef - load (sup + i)) * L) * load (outputGain + i);
                store (y + i, dry * B + wetOut * (one - B));
            };
            for (int i = 0; i < whole; i += 4)
                mix (
                    i, [] (const float* p) { return fast::load (p); },
                    [] (float* p, fast::Float4 v) { fast::store (p, v); }, fast::splat (1.0f));
            for (int i = whole; i < n; ++i)
                mix (
                    i, [] (const float* p) { return *p; }, [] (float* p, float v) { *p = v; }, 1.0f);
        }

        qm::Scope::Stretch stretch {};
        for (int ch = 0; ch < channels; ++ch)
        {
            stretch.output[ch] = out[ch];
            stretch.lushIn[ch] = enhancerIn[ch];
            stretch.lushOut[ch] = enhancerOut[ch];
            stretch.suppressed[ch] = suppressed[ch];
            stretch.bodied[ch] = bodied[ch];
        }
        stretch.outputGain = outputGain;
        stretch.bypassMix = bypass;
        stretch.listenMix = listen;
        stretch.perChannel = perChannel;
        scope->writeBlock<channels> (scopeIndex, n, stretch);
    }
};
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout AmberBowProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    qm::addMainParams (result);
    qm::DynEq::addParams (result, qm::ParamId::eqPrefix, "EQ");
    qm::addLaterParams (result);
    return result;
}

AmberBowProcessor::AmberBowProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "QMAmberBow", layout()), share (scope, "Amber Bow", {}),
      grInfo (
          [this]
          {
              // what the host's meter shows: nothing under bypass, else the larger of the two reductions
              if (p.bypass == nullptr || isOn (p.bypass) || bypassedByHost.load())
                  return 0.0f;
              return std::max (hostReductionDb.load(), compReductionDb.load());
          })
{
    drawerOpen.store (true);

    namespace id = qm::ParamId;
    auto raw = [this] (const char* paramId) { return parameters.getRawParameterValue (paramId); };
    p.bypass = raw (id::bypass);
    p.hpf = raw (id::hpf);
    p.hthr = raw (id::hthr);
    p.hbyp = raw (id::hbyp);
    p.rng = raw (id::rng);
    p.soft = raw (id::soft);
    p.lo = raw (id::lo);
    p.hi = raw (id::hi);
    p.listen = raw (id::listen);
    p.cthr = raw (id::cthr);
    p.cbyp = raw (id::cbyp);
    p.enh = raw (id::enh);
    p.enhbyp = raw (id::enhbyp);
    p.out = raw (id::out);
    p.hratio = raw (id::hratio);
    p.width = raw (id::width);
    p.hmk = raw (id::hmk);
    p.enhad = raw (id::enhad);
    p.body = raw (id::body);
    p.bodybyp = raw (id::bodybyp);
    p.hfocus = raw (id::hfocus);
    bypassParameter = parameters.getParameter (id::bypass);

    // The parameter store copies every value into its tree from a timer of its own (ten, then two times a
    // second, each instance on its own phase) for whoever listens to that tree. Nothing here does: every
    // control and the shared file listen to or read the parameters themselves, and copyState (the state the
    // host saves) copies the values first. Twenty idle instances woke their host forty times a second for
    // it, so it is stopped. The timer is a private base of the store, reached through the cast that may name
    // one.
    ((juce::Timer&) parameters).stopTimer();

    if (wrapperType == wrapperType_Standalone && qm::SettingsAutosave::standaloneSaver())
        settingsAutosave = std::make_unique<qm::SettingsAutosave> (*this, qm::SettingsAutosave::standaloneSaver());
}

AmberBowProcessor::~AmberBowProcessor()
{
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        messages != nullptr && !messages->isThisTheMessageThread())
        destructionLock.emplace();
}

bool AmberBowProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

float AmberBowProcessor::lushWetTarget() const noexcept
{
    return isOn (p.enhbyp) ? 0.0f : qm::Enhancer::wetFromPercent (valueOf (p.enh));
}

float AmberBowProcessor::outputGainTarget() const noexcept
{
    const float outDb = valueOf (p.out);
    return outDb > -100.0f ? std::pow (10.0f, outDb / 20.0f) : 0.0f;
}

void AmberBowProcessor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate;

    solo.bind (parameters);
    eq.attach (parameters, qm::ParamId::eqPrefix);

    eq.prepare (sampleRate);
    solo.prepare (sampleRate);

    share.prepare (qm::FreeEq::numBands, parameters, sampleRate);

    suppressor.prepare (sampleRate);
    tone.prepare (sampleRate);
    suppressor.prepareMeter (sampleRate);
    tone.resetHighPass();

    const int N = suppressor.frameSize();
    for (auto* delays : { &dryDelay, &listenDelay })
        for (auto& line : *delays)
            line.assign ((size_t) N, 0.0f);
    delayPosition = 0;

    for (auto& enhancer : enhancers)
    {
        enhancer.setAdaptive (valueOf (p.enhad) < 0.5f);
        enhancer.prepare (sampleRate);
    }

    tone.forceRedesign();

    const int shortRamp = (int) std::floor (0.03 * sampleRate);
    const int longRamp = (int) std::floor (0.05 * sampleRate);
    bypassMix.reset (shortRamp);
    listenMix.reset (shortRamp);
    lushWet.reset (longRamp);
    outputGain.reset (longRamp);
    bypassMix.setCurrentAndTargetValue (isOn (p.bypass) ? 1.0f : 0.0f);
    listenMix.setCurrentAndTargetValue (isOn (p.listen) ? 1.0f : 0.0f);
    // the wet amount starts full even when "enhbyp" is on, so the first block fades it out
    lushWet.setCurrentAndTargetValue (qm::Enhancer::wetFromPercent (valueOf (p.enh)));
    outputGain.setCurrentAndTargetValue (outputGainTarget());

    prepared = true;
    setLatencySamples (N);
}

void AmberBowProcessor::updateBlockSettings (bool bypassed) noexcept
{
    tone.updateHighPass (valueOf (p.hpf));

    bypassMix.setTargetValue (bypassed ? 1.0f : 0.0f);
    listenMix.setTargetValue (isOn (p.listen) ? 1.0f : 0.0f);
    lushWet.setTargetValue (lushWetTarget());
    outputGain.setTargetValue (outputGainTarget());

    const bool adaptive = valueOf (p.enhad) < 0.5f;
    for (auto& enhancer : enhancers)
        enhancer.setAdaptive (adaptive);

    tone.updateCompressor (valueOf (p.cthr), !isOn (p.cbyp));

    qm::Suppressor::Settings s;
    s.thresholdDb = valueOf (p.hthr);
    s.active = !isOn (p.hbyp);
    s.rangeDb = valueOf (p.rng);
    s.softDb = valueOf (p.soft);
    s.loHz = valueOf (p.lo);
    s.hiHz = valueOf (p.hi);
    s.ratioIndex = (int) std::nearbyint (valueOf (p.hratio));
    s.widthHz = valueOf (p.width);
    s.makeup = isOn (p.hmk);
    s.focus = isOn (p.hfocus) ? qm::Suppressor::Focus::resonance : qm::Suppressor::Focus::band;
    suppressor.update (s);

    tone.updateBody (valueOf (p.body), !isOn (p.bodybyp));
    // the body uses the pitch whenever it boosts; the resonance focus whenever the suppressor runs
    tone.setPitchWanted (pitchFollowed.load (std::memory_order_relaxed)
                         || (s.active && s.focus == qm::Suppressor::Focus::resonance));
}

void AmberBowProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processChain (buffer, false);
}

void AmberBowProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processChain (buffer, true);
}

QM_INLINE_BOTH void AmberBowProcessor::equalisePass (float* const* channelData, int chainChannels, int passStart,
                                                     int n) noexcept
{
    // The dry path is the input before the equaliser, so the bypass crossfade is the only change the
    // listener hears. The equaliser keeps running under bypass: the wet path heard when bypass ends
    // left the equaliser N samples earlier, and must have been equalised like everything after it.
    for (int ch = 0; ch < chainChannels; ++ch)
        std::copy (channelData[ch] + passStart, channelData[ch] + passStart + n, dryIn[(size_t) ch].begin());
    juce::AudioBuffer<float> pass (channelData, chainChannels, passStart, n);
    eq.process (pass);
}

QM_INLINE_BOTH void AmberBowProcessor::enhancePass (float* const* channelData, int chainChannels, int passStart,
                                                    int n) noexcept
{
    const bool stereo = chainChannels == 2;

    // high-pass and compressor, the two smoothers of this pass, then the enhancer over the whole pass
    for (int ch = 0; ch < chainChannels; ++ch)
        std::copy (channelData[ch] + passStart, channelData[ch] + passStart + n, enhancerIn[(size_t) ch].begin());
    tone.processHighPassAndCompressorBlock (enhancerIn[0].data(), stereo ? enhancerIn[1].data() : nullptr,
                                            compGainOf.data(), n);
    for (int i = 0; i < n; ++i)
    {
        lushWetOf[(size_t) i] = lushWet.getNextValue();
        outputGainOf[(size_t) i] = outputGain.getNextValue();
    }
    for (int ch = 0; ch < chainChannels; ++ch)
        for (int i = 0; i < n; ++i)
            enhancerIn[(size_t) ch][(size_t) i] *= compGainOf[(size_t) i];
    if (stereo)
    {
        const float* const ins[2] = { enhancerIn[0].data(), enhancerIn[1].data() };
        float* const outs[2] = { enhancerOut[0].data(), enhancerOut[1].data() };
        qm::Enhancer::processPair (enhancers[0], enhancers[1], ins, lushWetOf.data(), outs, n);
    }
    else
    {
        enhancers[0].processBlock (enhancerIn[0].data(), lushWetOf.data(), enhancerOut[0].data(), n);
    }
}

QM_INLINE_BOTH void AmberBowProcessor::suppressAndBoostPass (int chainChannels, int n) noexcept
{
    const bool stereo = chainChannels == 2;
    const float* enhIn[2] = { enhancerIn[0].data(), enhancerIn[1].data() };
    const float* enhOut[2] = { enhancerOut[0].data(), enhancerOut[1].data() };

    // the pitch tracker listens to the enhancer output; the raw pitch after each sample is what the glide
    // of that sample follows
    for (int i = 0; i < n; ++i)
        pitchInOf[(size_t) i] = stereo ? 0.5f * (enhOut[0][i] + enhOut[1][i]) : enhOut[0][i];
    tone.pushPitchBlock (pitchInOf.data(), rawPitchOf.data(), n);
    // the resonance focus finds a peak's harmonic neighbours from the pitch of the pass' end
    suppressor.setPitch (rawPitchOf[(size_t) (n - 1)], tone.tracker().hasCurrentPeriod());

    float* supOut[2] = { suppressedOut[0].data(), suppressedOut[1].data() };
    suppressor.processBlock (enhIn, enhOut, lushWetOf.data(), supOut, chainChannels, n);

    for (int ch = 0; ch < chainChannels; ++ch)
        bodyOut[(size_t) ch] = suppressedOut[(size_t) ch];
    tone.processBodyBlock (bodyOut[0].data(), stereo ? bodyOut[1].data() : nullptr, rawPitchOf.data(), n);
}

QM_INLINE_BOTH void AmberBowProcessor::mixPass (float* const* channelData, int chainChannels, int passStart, int n,
                                                int scopeStart) noexcept
{
    const int N = suppressor.frameSize();
    const float perChannel = 1.0f / (float) std::max (1, chainChannels);

    for (int i = 0; i < n; ++i)
    {
        bypassOf[(size_t) i] = bypassMix.getNextValue();
        listenOf[(size_t) i] = listenMix.getNextValue();
    }

    // the mix, in stretches along which neither the delay lines nor the scope's rings wrap
    for (int i = 0; i < n;)
    {
        const int scopeIndex = (int) (((long long) scopeStart + passStart + i) % qm::Scope::size);
        const int length = std::min ({ n - i, N - delayPosition, qm::Scope::size - scopeIndex });
        MixStretch mix {};
        for (int ch = 0; ch < chainChannels; ++ch)
        {
            mix.dryIn[ch] = dryIn[(size_t) ch].data() + i;
            mix.enhancerIn[ch] = enhancerIn[(size_t) ch].data() + i;
            mix.enhancerOut[ch] = enhancerOut[(size_t) ch].data() + i;
            mix.suppressed[ch] = suppressedOut[(size_t) ch].data() + i;
            mix.bodied[ch] = bodyOut[(size_t) ch].data() + i;
            mix.dryDelay[ch] = dryDelay[(size_t) ch].data() + delayPosition;
            mix.listenDelay[ch] = listenDelay[(size_t) ch].data() + delayPosition;
            mix.out[ch] = channelData[ch] + passStart + i;
        }
        mix.bypass = bypassOf.data() + i;
        mix.listen = listenOf.data() + i;
        mix.outputGain = outputGainOf.data() + i;
        mix.scope = &scope;
        mix.scopeIndex = scopeIndex;
        mix.perChannel = perChannel;
        if (chainChannels == 2)
            mix.run<2> (length);
        else
            mix.run<1> (length);

        i += length;
        delayPosition += length;
        if (delayPosition == N)
            delayPosition = 0;
    }
}

QM_INLINE_BOTH void AmberBowProcessor::publishBlockReadings (int numSamples, bool bypassed, bool forceBypass) noexcept
{
    pitchHz.store (tone.pitchHz());
    pitchTracked.store (tone.pitchInUse() && tone.tracker().isTracking());
    compReductionDb.store (numSamples > 0 ? tone.blockCompReductionDb() : 0.0f);
    hostReductionDb.store (bypassed ? 0.0f : suppressor.reductionDb.load());
    bypassedByHost.store (forceBypass);
}

void AmberBowProcessor::processChain (juce::AudioBuffer<float>& buffer, bool forceBypass) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int chainChannels = std::min (numChannels, 2);
    const int numSamples = buffer.getNumSamples();

    if (!prepared)
    {
        // outside the host contract: nothing is sized yet, so pass silence rather than touch empty lines
        buffer.clear();
        return;
    }

    for (int ch = 0; ch < chainChannels; ++ch)
        zeroUnusableInput (buffer.getWritePointer (ch), numSamples);

    const bool bypassed = forceBypass || isOn (p.bypass);
    updateBlockSettings (bypassed);
    tone.beginBlock();

    float* channelData[2] = { chainChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                              chainChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    const int scopeStart = scope.writeIndex.load (std::memory_order_relaxed);

    // pass by pass, every stage over the whole pass before the next
    for (int passStart = 0; passStart < numSamples && chainChannels > 0; passStart += passLength)
    {
        const int n = std::min (numSamples, passStart + passLength) - passStart;
        equalisePass (channelData, chainChannels, passStart, n);
        enhancePass (channelData, chainChannels, passStart, n);
        suppressAndBoostPass (chainChannels, n);
        mixPass (channelData, chainChannels, passStart, n, scopeStart);
    }

    scope.advance (numSamples);

    solo.process (buffer, soloBand.load (std::memory_order_relaxed));

    for (int ch = chainChannels; ch < numChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    publishBlockReadings (numSamples, bypassed, forceBypass);
}

void AmberBowProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();
    tree.setProperty ("eqOpen", drawerOpen.load() ? 1 : 0, nullptr);
    abSlots.writeTo (tree);
    qm::StateBlock::write (tree, destData);
}

void AmberBowProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // What read() returns holds nothing the framework would read as text: a parameter's value is a number
    // that fits a float, and a parameter whose value was no number has no child, so it keeps its value.
    auto tree = qm::StateBlock::read (
        data, sizeInBytes, [this] (const juce::String& id) { return parameters.getParameter (id) != nullptr; });
    if (!tree)
        return;
    drawerOpen.store (tree->hasProperty ("eqOpen") ? static_cast<bool> (tree->getProperty ("eqOpen")) : true);

    auto currentValue = [] (juce::RangedAudioParameter& param) { return param.convertFrom0to1 (param.getValue()); };

    std::vector<bool> named ((size_t) getParameters().size(), false);
    for (const auto& child : *tree)
        if (auto* param = parameters.getParameter (child.getProperty ("id").toString()))
            named[(size_t) param->getParameterIndex()] = true;

    // Parameters the block does not name keep their current values: the framework would reset them to
    // their defaults when it creates their missing children, so give them a child holding the value. The
    // parameters added later are the exception: a block without them was saved before they existed and
    // sounded as their defaults do.
    const auto isLater = [] (const juce::String& paramId)
    {
        for (const char* later : qm::ParamId::laterIds)
            if (paramId == later)
                return true;
        return false;
    };
    for (auto* param : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr || named[(size_t) param->getParameterIndex()])
            continue;
        const float value = isLater (ranged->getParameterID()) ? ranged->convertFrom0to1 (ranged->getDefaultValue())
                                                               : currentValue (*ranged);
        tree->appendChild (juce::ValueTree ("PARAM", { { "id", ranged->getParameterID() }, { "value", value } }),
                           nullptr);
    }
    const auto slots = qm::AbSlots::takeFrom (*tree);
    parameters.replaceState (*tree);
    abSlots.readFrom (slots, parameters);
}

std::int32_t AmberBowProcessor::queryIEditController (const Steinberg::TUID iid, void** obj)
{
    return grInfo.queryIEditController (iid, obj);
}

std::int32_t AmberBowProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    return grInfo.queryIAudioProcessor (iid, obj);
}

void AmberBowProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    grInfo.setIComponentHandler (handler);
}

void AmberBowProcessor::setIHostApplication (Steinberg::FUnknown* host)
{
    grInfo.setIHostApplication (host);
}

bool AmberBowProcessor::getPluginHasMainInput() const
{
    return grInfo.getPluginHasMainInput();
}

void AmberBowProcessor::updateTrackProperties (const TrackProperties& properties)
{
    if (properties.name.isEmpty())
        return;
    share.setTrackName (properties.name);
    share.writeName();
}

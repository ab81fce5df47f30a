/*
 * Builds the product's panel: an Editor over the processor's parameter store, given the fixed
 * layout list and a meter source that reads hostReductionDb. It then adds a "Comp" meter, an arc
 * on the "soft" knob, two mini toggles and accent colours on the controls of three parameter ids.
 * Each value source is a lambda that keeps the raw processor pointer and does a relaxed atomic
 * load, so the processor has to outlive the returned panel.
 */
#include "ProductPanel.h"

#include <engine/AmberBowProcessor.h>
#include <params/ParameterIds.h>

namespace qm
{

juce::StringArray productLayout()
{
    return { "!bypass",      "#Harshness", "hthr>hbyp",   "_",       "rng",   "width",
             "soft",         "lo",         "hi",          "listen",  "#Tone", "hpf",
             "body>bodybyp", "cthr>cbyp",  "[enh>enhbyp", "~enhad]", "out" };
}

std::unique_ptr<Editor> makeProductPanel (AmberBowProcessor& processor)
{
    auto& store = processor.getParameterStore();
    auto* proc = &processor;
    // the processor's own raw value of "bypass": the arc falls to 0 while everything is bypassed
    const auto* bypass = store.getRawParameterValue (ParamId::bypass);

    auto panel = std::make_unique<Editor> (
        processor, store, productLayout(), "Amber Bow", "Harsh",
        [proc] { return proc->hostReductionDb.load (std::memory_order_relaxed); }, 18.0f,
        std::function<juce::String()> {}, 8, 220);

    Editor::Meter comp;
    comp.label = "Comp";
    comp.value = [proc] { return proc->compReductionDb.load (std::memory_order_relaxed); };
    // The text negates the stored reduction, so 6 dB of reduction is shown through dbText(-6).
    comp.text = [proc] { return Editor::dbText (-proc->compReductionDb.load (std::memory_order_relaxed)); };
    comp.lo = 0.0f;
    comp.hi = 18.0f;
    comp.tickStep = 3.0f;
    comp.fromTop = true;
    panel->meters.push_back (std::move (comp));
    // The meter is added after construction, so the panel is widened by one meter column and
    // resized() is called to lay that column out.
    panel->setSize (panel->getWidth() + Editor::meterColumn, panel->getHeight());
    panel->resized();

    panel->reductionTickStep = 3.0f;

    Editor::KnobMeter onset;
    onset.id = ParamId::soft;
    onset.value = [proc, bypass]
    {
        // A missing bypass parameter leaves the arc live; a raw value above 0.5 counts as
        // bypassed.
        if (bypass != nullptr && bypass->load (std::memory_order_relaxed) > 0.5f)
            return 0.0f;
        return proc->getSuppressor().onsetDb.load (std::memory_order_relaxed);
    };
    onset.fullScale = 10.0f;
    panel->knobMeters.push_back (std::move (onset));

    panel->addMiniToggle (ParamId::rng, ParamId::hmk, "MAKEUP");
    // lit: the threshold judges how far a peak stands above its neighbourhood ("Resonance"), not its level
    panel->addMiniToggle (ParamId::hthr, ParamId::hfocus, "RES");

    const std::pair<const char*, juce::Colour> accents[] = { { ParamId::hthr, juce::Colour (0xffff5a5a) },
                                                             { ParamId::body, kDynOrange },
                                                             { ParamId::enh, juce::Colour (0xffc77dff) } };
    for (const auto& [id, colour] : accents)
        for (const auto& c : panel->getControls())
            if (c->id == id && c->slider != nullptr)
            {
                c->slider->setColour (juce::Slider::rotarySliderFillColourId, colour);
                c->label.setColour (juce::Label::textColourId, colour);
                c->slider->repaint();
            }
    return panel;
}

} // namespace qm

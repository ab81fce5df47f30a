#pragma once

#include "EqBandModel.h"
#include "EqGraphGestures.h"
#include "EqPlotMapping.h"
#include "EqSpectra.h"
#include "ParamUndo.h"

#include <dsp/Scope.h>
#include <editor/Palette.h>
#include <params/FreeEqIds.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qm
{

/** The interactive graph of the dynamic equaliser: the summed response of the eight bands over a live
    spectrum of the output, with draggable band handles, chips, a group selection and its own undo history.
    It holds no band data of its own: every band is its set of parameters in the store, read and written on
    every access. It reads the engine only through the scope rings and the functions its creators install,
    and changes it only through parameters and the solo band index. The component binds the parts: the
    band model (EqBandModel), the plot's mapping (EqPlotMapping), the spectra (EqSpectra), the painter
    (EqGraphPainter) and the gestures (EqGraphGestures); it keeps the timer, the buttons and the undo steps.
    Message thread only. */
class FreeEqGraph : public juce::Component, public juce::Timer
{
public:
    static constexpr int numBands = EqBandModel::numBands;
    static constexpr int numPoints = EqPlotMapping::numPoints;
    static constexpr int fftOrder = EqSpectra::fftOrder;
    static constexpr int fftSize = EqSpectra::fftSize;
    /** The timer's period while anything moves, and after quietTicksBeforeSlow ticks in which nothing did. */
    static constexpr int fastPeriodMs = 33, slowPeriodMs = 200, quietTicksBeforeSlow = 30;

    /** An extra spectrum drawn under the response: kind 0 the body spectrum, 1 the Lush spectrum. */
    using Overlay = SpectrumOverlay;

    /** sampleRate must be callable; prefix is the band id prefix ("fq"). Allocates the transform buffers. */
    FreeEqGraph (juce::AudioProcessorValueTreeState& apvts, const qm::Scope& scope, std::function<double()> sampleRate,
                 const juce::String& prefix);
    ~FreeEqGraph() override;

    // Installed by the drawer and the editor factory right after construction.
    /** Current dynamic gain change of band i in dB. */
    std::function<float (int)> dynamicGain;
    /** Dynamic range of band i in dB, 0 while its dynamics are off. */
    std::function<float (int)> dynamicRange;
    /** Fills n floats with the harshness reduction in dB (0 or more) at the display frequencies; false when
        there is nothing to show. */
    std::function<bool (float*, int)> harshnessCurve;
    juce::Colour harshnessColour { kDynOrange };
    /** Told the selected band (0..7), or -1 when the selected band was switched off. */
    std::function<void (int)> onBandSelected;
    /** The milliseconds the gestures' time windows are measured in (one slope step per 250 ms of wheel, a run
        of wheel movements within 700 ms as one undo step, a new band's first 900 ms): the framework's
        millisecond counter unless a test hands in its own clock. */
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };
    /** The processor's solo band index (-1: none); the graph only ever exchanges it atomically. */
    std::atomic<int>* soloBand = nullptr;
    /** Extra spectra, drawn last-to-first so the first lies on top. */
    std::vector<Overlay> overlays;
    /** Fill of the response, the range curve and the handles of bands that do not cut. */
    juce::Colour curveColour { kDynOrange };

    /** Recomputes the output spectrum (and the body and Lush spectra when overlays exist) from the scope and
        the harshness curve from its source, then repaints what would be drawn differently. Allocates
        nothing but the overlays' label text. */
    void compute();

    /** Response of all active bands at freqHz in dB, designed exactly as the audio path designs them. With
        range false each dynamic band sits at its live dynamic gain; with range true at its gain plus its full
        range. */
    double curveDb (double freqHz, bool range) const;

    /** Handle position of a band: its frequency and gain (0 dB for the pass types). */
    juce::Point<float> centre (int band) const;

    /** 0 when p lies within 12 pixels vertically of the response curve, else -1. */
    int lineAt (juce::Point<float> p) const;

    /** Writes a real value to a band parameter, notifying the host, without a change gesture; does nothing
        when the parameter does not exist. */
    void set (int band, const char* suffix, float value);

    /** Takes a band out of use ("on" off inside a gesture; gain, bypass and type back to defaults; frequency
        and Q kept). */
    void remove (int band);
    /** Removes every active band of the group when band belongs to it (and clears the group), else the band
        alone. */
    void removeWithGroup (int band);

    // Mapping between the plot and the values (graph coordinates).
    float xOfFreq (double freqHz) const noexcept;
    double freqOfX (float x) const noexcept;
    float yOfGain (double gainDb) const noexcept;
    float gainOfY (float y) const noexcept;
    /** The display frequency i of numPoints, 30 Hz to 20 kHz. */
    static double displayFreq (int i) noexcept;

    /** The readout of a band ("1.50 kHz   -3.0 dB   Q 0.71"). */
    static juce::String readout (int type, float freqHz, float gainDb, float q);
    /** Top left corner of a band's chip row ("S" at its left, "ON"/"OFF" 21 pixels to the right). */
    juce::Point<float> chipRow (juce::Point<float> handle) const noexcept;
    /** Where the readout of a band whose handle is at c is drawn. */
    juce::Rectangle<float> readoutArea (juce::Point<float> handle) const noexcept;

    /** Smoothed spectra in dB at the display frequencies, and the harshness curve. */
    const std::array<float, numPoints>& outputSpectrum() const noexcept { return spectra.output(); }
    const std::array<float, numPoints>& bodySpectrum() const noexcept { return spectra.body(); }
    const std::array<float, numPoints>& lushSpectrum() const noexcept { return spectra.lush(); }
    const std::array<float, numPoints>& harshness() const noexcept { return spectra.harshness(); }
    bool harshnessValid() const noexcept { return spectra.harshnessValid(); }

    /** Interaction state, for the drawer and for inspection. */
    int draggedBand() const noexcept { return gestures.draggedBand(); }
    int hoveredBand() const noexcept { return gestures.hoveredBand(); }
    int chipBand() const noexcept { return gestures.chipBand(); }
    int reportedBand() const noexcept { return gestures.reportedBand(); }
    std::uint64_t groupMask() const noexcept { return gestures.groupMask(); }
    bool isSelecting() const noexcept { return gestures.isSelecting(); }
    ParamUndo& undoHistory() noexcept { return undo; }
    juce::TextButton& undoButton() noexcept { return undoBtn; }
    juce::TextButton& bypassButton() noexcept { return bypassBtn; }
    /** The EQ bypass state: the toggle state of the "EQ BYPASS" button. */
    bool eqBypassed() const noexcept { return bypassBtn.getToggleState(); }

    /** The undo step of the "UNDO" button. */
    void undoStep();
    /** The redo step of the "REDO" button: what the last undo took back, unless an edit came since. */
    void redoStep();
    /** Ctrl+Z (undo), Ctrl+Shift+Z and Ctrl+Y (redo), Cmd on the Mac; true when the key was one of them.
        The window hands keys here that reach it while the graph is showing. */
    bool undoKey (const juce::KeyPress& key);
    juce::TextButton& redoButton() noexcept { return redoBtn; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void visibilityChanged() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    EqPlotMapping plot() const noexcept { return { getWidth(), getHeight() }; }

    /** True when anything drawn outside the plot (handles, chips, their colours) may differ from the
        last call: any band parameter, the solo band or the EQ bypass. */
    bool bandStateChanged();
    /** True when the plot would be drawn differently from the last call: spectra, harshness curve, overlays
        and their labels, the live dynamic gains. */
    bool plotChanged();
    /** Brings the fast ticks back (the mouse or a key at the graph). */
    void wake();
    void styleButtons();

    juce::AudioProcessorValueTreeState& apvts;
    EqBandModel bands;
    EqSpectra spectra;
    ParamUndo undo;
    EqGraphGestures gestures;

    int quietTicks = 0;
    bool changedThisTick = false;
    std::vector<float> shownPlot;
    std::vector<juce::String> shownLabels;
    std::array<float, numBands * EqBandModel::numSlots + 2> drawnState {};
    bool drawnStateKnown = false;

    juce::TextButton undoBtn { "UNDO" }, redoBtn { "REDO" }, bypassBtn { "EQ BYPASS" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreeEqGraph)
};

} // namespace qm

#pragma once

#include "EqBandModel.h"
#include "EqPlotMapping.h"
#include "ParamUndo.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace qm
{

/** The EQ graph's gestures: clicks that add bands by zone and frequency, drags of one band or of a selected
    group, the chips' solo and bypass, removal by right click, double click and keys, the wheel for Q or
    slope, and the selection it reports. It changes bands only through the model, pushing an undo step first,
    and asks the view it serves for repaints, cursors and the keyboard focus. Time windows are measured by
    the clock it is handed. Message thread only. */
class EqGraphGestures
{
public:
    /** The references are the view's own members, read at each use: the solo band index (may be null), the
        clock and the selection callback may all be installed after construction. */
    EqGraphGestures (juce::Component& view, EqBandModel& bands, ParamUndo& undo,
                     juce::AudioProcessorValueTreeState& store, std::atomic<int>* const& soloBand,
                     const std::function<juce::uint32()>& clock, const std::function<void (int)>& onBandSelected);

    void mouseMove (const juce::MouseEvent& e);
    void mouseExit();
    void mouseDown (const juce::MouseEvent& e);
    void mouseDrag (const juce::MouseEvent& e);
    void mouseUp();
    void mouseDoubleClick (const juce::MouseEvent& e);
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel);
    /** Escape (clears the group), Backspace and Delete (remove the group or the chip's band); true when
        the key was used. */
    bool keyPressed (const juce::KeyPress& key);

    /** Takes a band out of use; it no longer shows as hovered. */
    void remove (int band);
    /** Removes every active band of the group when band belongs to it (and clears the group), else the band
        alone. */
    void removeWithGroup (int band);

    /** Tells the selection callback of a band taken out of use, or of a band pressed since the last call. */
    void reportSelection();
    /** Ends an Alt-drag's solo once no mouse button is down (a release the view never saw included). */
    void endSoloDragWhenReleased();
    /** Clears the solo band index, when there is one. */
    void unsolo() noexcept { soloStore (-1); }
    /** An undo or redo step was taken: the next wheel movement starts a new undo step. */
    void undoTaken() noexcept { lastWheelMs = 0; }

    int draggedBand() const noexcept { return dragged; }
    int hoveredBand() const noexcept { return hovered; }
    int chipBand() const noexcept { return chip; }
    int reportedBand() const noexcept { return reported; }
    std::uint64_t groupMask() const noexcept { return group; }
    bool isSelecting() const noexcept { return selecting; }
    bool isSoloDragging() const noexcept { return soloDrag; }
    juce::Rectangle<float> selection() const noexcept { return { selectionStart, selectionEnd }; }

private:
    using Slot = EqBandModel::Slot;
    static constexpr int numBands = EqBandModel::numBands;

    EqPlotMapping plot() const noexcept { return { view.getWidth(), view.getHeight() }; }
    bool inGroup (int band) const noexcept { return ((group >> band) & 1u) != 0; }
    int handleAt (juce::Point<float> p, float radius) const;
    bool inChip (int band, juce::Point<float> p, bool solo) const;
    void soloStore (int value) noexcept;

    /** A click on the "S" chip of the chip's band or of the soloed band; true when it was one. */
    bool clickSoloChip (juce::Point<float> p);
    /** A click on the "ON"/"OFF" chip of the chip's band; true when it was one. */
    bool clickBypassChip (juce::Point<float> p);
    void pressHandle (int band, const juce::MouseEvent& e);
    void pressEmpty (const juce::MouseEvent& e);
    void addBandAt (int band, int type, juce::Point<float> p);
    void startDrag (int band, const juce::MouseEvent& e);
    void dragSelection (juce::Point<float> p);
    void dragBands (juce::Point<float> p);
    /** The band the wheel at p changes: under it, else nearest in frequency, else the selected one; -1 none. */
    int wheelTarget (juce::Point<float> p) const;

    juce::Component& view;
    EqBandModel& bands;
    ParamUndo& undo;
    juce::AudioProcessorValueTreeState& apvts;
    std::atomic<int>* const& soloBand;
    const std::function<juce::uint32()>& clock;
    const std::function<void (int)>& onBandSelected;

    const float newBellQ = 1.0f;
    int dragged = -1, hovered = -1, chip = -1, created = -1, reported = -1;
    juce::uint32 createdMs = 0;
    float createdY = 0.0f;
    bool newBandPending = false, soloDrag = false;
    std::uint64_t group = 0;
    bool selecting = false;
    juce::Point<float> selectionStart, selectionEnd;
    std::array<float, numBands> groupOriginF {}, groupOriginG {};
    float dragOriginF = 0.0f, dragOriginG = 0.0f;
    juce::uint32 lastWheelMs = 0, lastSlopeWheelMs = 0;
};

} // namespace qm

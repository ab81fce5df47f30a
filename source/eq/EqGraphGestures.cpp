/*
 * Turns mouse, wheel and key input on the EQ graph into band parameter changes made through the
 * band model, and keeps hover, chip, drag, rubber-band and group state between events. A press
 * toggles solo or bypass on a band's chip, grabs a handle (dragging one band, or every grouped
 * band relative to where each began), adds a band at an edge or on the curve, or starts a
 * selection rectangle that builds the group. Presses other than solo clicks, removing or adding
 * double-clicks, erase keys and each new run of wheel movements push an undo snapshot of the store
 * first. Selection reaches the owner through onBandSelected, at mouse-up or when the timer calls
 * reportSelection.
 */
#include "EqGraphGestures.h"

#include <cmath>

namespace qm
{

namespace
{
bool withoutModifiers (const juce::ModifierKeys& m)
{
    // Escape and the erase keys act only when none of shift, ctrl, alt or command is held.
    return !(m.isShiftDown() || m.isCtrlDown() || m.isAltDown() || m.isCommandDown());
}
} // namespace

EqGraphGestures::EqGraphGestures (juce::Component& owner, EqBandModel& model, ParamUndo& history,
                                  juce::AudioProcessorValueTreeState& store, std::atomic<int>* const& solo,
                                  const std::function<juce::uint32()>& millis,
                                  const std::function<void (int)>& selected)
    : view (owner), bands (model), undo (history), apvts (store), soloBand (solo), clock (millis),
      onBandSelected (selected)
{
}

// ---- bands and places

void EqGraphGestures::remove (int band)
{
    bands.remove (band);
    // Clears the hover so no highlight is left on a band that went away.
    if (hovered == band)
        hovered = -1;
}

void EqGraphGestures::removeWithGroup (int band)
{
    // A grouped band takes every active band of the group with it and dissolves the group; the
    // bound keeps the band within the 64 bits that group holds.
    if (band >= 0 && band < 64 && inGroup (band))
    {
        for (int j = 0; j < numBands; ++j)
            if (inGroup (j) && bands.isActive (j))
                remove (j);
        group = 0;
        return;
    }
    remove (band);
}

int EqGraphGestures::handleAt (juce::Point<float> p, float radius) const
{
    const auto mapping = plot();
    // The nearest active handle strictly closer than radius, or -1; the strict test keeps the
    // lower band on a tie.
    int best = -1;
    float bestDistance = radius;
    for (int i = 0; i < numBands; ++i)
    {
        if (!bands.isActive (i))
            continue;
        const float d = p.getDistanceFrom (mapping.centre (bands, i));
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

bool EqGraphGestures::inChip (int band, juce::Point<float> p, bool solo) const
{
    const auto mapping = plot();
    const auto row = mapping.chipRow (mapping.centre (bands, band));
    // Solo chip 18 px wide at the row's start, bypass chip 26 px wide from 21 px in, both 14 px
    // tall with half-open edges: a row at x 100 gives solo 100 to 118 and bypass 121 to 147.
    const float x0 = solo ? row.x : row.x + 21.0f, width = solo ? 18.0f : 26.0f;
    return p.x >= x0 && p.x < x0 + width && p.y >= row.y && p.y < row.y + 14.0f;
}

void EqGraphGestures::soloStore (int v) noexcept
{
    // With no solo target there is no solo, and the write is skipped.
    if (soloBand != nullptr)
        soloBand->exchange (v);
}

// ---- what the timer asks

void EqGraphGestures::reportSelection()
{
    // Polled by the timer: -1 is reported once when the reported band is no longer active and
    // nothing is dragged, and a dragged band once when it differs from the last report.
    if (dragged < 0 && reported >= 0 && !bands.isActive (reported))
    {
        reported = -1;
        if (onBandSelected)
            onBandSelected (-1);
    }
    else if (dragged >= 0 && dragged != reported)
    {
        reported = dragged;
        if (onBandSelected)
            onBandSelected (dragged);
    }
}

void EqGraphGestures::endSoloDragWhenReleased()
{
    // Clears the temporary solo an alt-drag set once the view reports no button held.
    if (soloDrag && !view.isMouseButtonDown (true))
    {
        soloStore (-1);
        soloDrag = false;
    }
}

// ---- the pointer

void EqGraphGestures::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    // Chips come first: the chip band's two chips, then the soloed band's solo chip, and a hit
    // returns before hover and chip change.
    if (chip >= 0 && bands.isActive (chip) && (inChip (chip, p, true) || inChip (chip, p, false)))
    {
        view.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        return;
    }
    if (soloBand != nullptr)
    {
        const int s = soloBand->load();
        if (s >= 0 && s < numBands && bands.isActive (s) && inChip (s, p, true))
        {
            view.setMouseCursor (juce::MouseCursor::PointingHandCursor);
            return;
        }
    }

    const int h = handleAt (p, 14.0f);
    if (h >= 0)
    {
        view.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        if (chip != h)
        {
            chip = h;
            view.repaint();
        }
    }
    else
    {
        const auto mapping = plot();
        // The chip row stays until the pointer is more than 80 px from its handle, so the pointer
        // can leave the handle to reach the chips.
        if (chip >= 0 && (!bands.isActive (chip) || p.getDistanceFrom (mapping.centre (bands, chip)) > 80.0f))
        {
            chip = -1;
            view.repaint();
        }
        // A crosshair where a press would add a band: inside the plot on either edge zone or on
        // the curve, as in pressEmpty.
        const bool adds =
            mapping.inPlot (p) && (mapping.inLeftEdge (p.x) || mapping.inRightEdge (p.x) || mapping.onCurve (bands, p));
        view.setMouseCursor (adds ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::NormalCursor);
    }
    // Updated with -1 too, so leaving a handle clears its highlight.
    if (hovered != h)
    {
        hovered = h;
        view.repaint();
    }
}

void EqGraphGestures::mouseExit()
{
    if (hovered >= 0 || chip >= 0)
    {
        hovered = chip = -1;
        view.repaint();
    }
}

bool EqGraphGestures::clickSoloChip (juce::Point<float> p)
{
    if (soloBand == nullptr)
        return false;
    const int s = soloBand->load();
    // A click on the chip band's solo chip toggles its solo; a click on the soloed band's chip
    // elsewhere clears solo. Returning true skips mouseDown's undo push.
    if (chip >= 0 && bands.isActive (chip) && inChip (chip, p, true))
        soloStore (s == chip ? -1 : chip);
    else if (s >= 0 && s < numBands && bands.isActive (s) && inChip (s, p, true))
        soloStore (-1);
    else
        return false;
    soloDrag = false;
    view.repaint();
    return true;
}

bool EqGraphGestures::clickBypassChip (juce::Point<float> p)
{
    if (chip < 0 || !bands.isActive (chip) || !inChip (chip, p, false))
        return false;
    const auto* byp = bands.param (chip, Slot::slotByp);
    // The normalised value above 0.5 counts as bypassed; without the parameter the band is set to
    // bypassed.
    bands.setWithGesture (chip, Slot::slotByp, byp != nullptr && byp->getValue() > 0.5f ? 0.0f : 1.0f);
    // No drag follows a chip click.
    dragged = -1;
    view.repaint();
    return true;
}

void EqGraphGestures::mouseDown (const juce::MouseEvent& e)
{
    // Focus lets escape and the erase keys reach this view afterwards.
    view.grabKeyboardFocus();
    if (clickSoloChip (e.position))
        return;
    // The snapshot comes before any change, so one undo restores the state before the press.
    undo.push (apvts);
    if (clickBypassChip (e.position))
        return;

    const int h = handleAt (e.position, 14.0f);
    // Set before branching; pressEmpty replaces it with a newly added band.
    dragged = h;
    if (h >= 0)
        pressHandle (h, e);
    else
        pressEmpty (e);
}

void EqGraphGestures::pressHandle (int h, const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        // A popup-menu click removes the band, with its group when it has one.
        removeWithGroup (h);
        dragged = -1;
        view.repaint();
        return;
    }
    // Pressing a band outside the group dissolves it; pressing one inside records each grouped
    // band's start so dragBands can move them relative to it, with 1000 Hz when frequency is
    // missing.
    if (!inGroup (h))
        group = 0;
    else
        for (int i = 0; i < numBands; ++i)
            if (inGroup (i))
            {
                groupOriginF[(size_t) i] = bands.value (i, Slot::slotF, 1000.0f);
                groupOriginG[(size_t) i] = bands.value (i, Slot::slotG);
            }
    dragOriginF = bands.value (h, Slot::slotF, 1000.0f);
    dragOriginG = bands.value (h, Slot::slotG);
    startDrag (h, e);
    view.repaint();
}

void EqGraphGestures::pressEmpty (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (e.mods.isPopupMenu())
    {
        view.repaint();
        return;
    }
    const auto mapping = plot();
    // Presses left of the plot's x or outside it do nothing.
    if (p.x < EqPlotMapping::plotX || !mapping.inPlot (p))
        return;
    const bool left = mapping.inLeftEdge (p.x), right = mapping.inRightEdge (p.x);
    const double f = mapping.freqOfX (p.x);
    // Edges take precedence: left gives a high pass, right a low pass; elsewhere below 80 Hz a low
    // shelf, above 8000 Hz a high shelf, else a bell. A press at 50 Hz on the curve adds a low
    // shelf.
    const int type = left         ? FreeEq::highPass
                     : right      ? FreeEq::lowPass
                     : f < 80.0   ? FreeEq::lowShelf
                     : f > 8000.0 ? FreeEq::highShelf
                                  : FreeEq::bell;
    const bool onCurve = mapping.onCurve (bands, p);
    group = 0;
    if (left || right || onCurve)
    {
        // With every band in use nothing is added, and dragged stays -1 from mouseDown.
        const int band = bands.lowestFreeBand();
        if (band >= 0)
        {
            addBandAt (band, type, p);
            // Pending lets the new band slide along the curve; created, its time and y let a
            // double-click recognise it.
            newBandPending = true;
            created = band;
            createdMs = clock();
            createdY = p.y;
            dragged = band;
            startDrag (band, e);
        }
    }
    else
    {
        // Anywhere else a press starts a selection rectangle.
        selecting = true;
        selectionStart = selectionEnd = p;
    }
    view.repaint();
}

void EqGraphGestures::addBandAt (int band, int type, juce::Point<float> p)
{
    // Dynamics are reset first and on is written last, after the band's other parameters; only
    // bells get newBellQ, every other type Q 1.
    bands.resetDynamics (band);
    bands.setSlot (band, Slot::slotT, (float) type);
    bands.setSlot (band, Slot::slotF, (float) plot().freqOfX (p.x));
    bands.setSlot (band, Slot::slotG, 0.0f);
    bands.setSlot (band, Slot::slotQ, type == FreeEq::bell ? newBellQ : 1.0f);
    bands.setSlot (band, Slot::slotByp, 0.0f);
    bands.setSlot (band, Slot::slotOn, 1.0f);
}

void EqGraphGestures::startDrag (int band, const juce::MouseEvent& e)
{
    // These gestures are closed in mouseUp.
    bands.gesture (band, Slot::slotF, true);
    bands.gesture (band, Slot::slotG, true);
    chip = band;
    // Alt solos the band for this drag only when nothing is soloed already.
    if (e.mods.isAltDown() && soloBand != nullptr && soloBand->load() < 0)
    {
        soloStore (band);
        soloDrag = true;
    }
}

void EqGraphGestures::mouseDrag (const juce::MouseEvent& e)
{
    if (selecting)
        dragSelection (e.position);
    else if (dragged >= 0)
        dragBands (e.position);
    view.repaint();
}

void EqGraphGestures::dragSelection (juce::Point<float> p)
{
    selectionEnd = p;
    const auto mapping = plot();
    const auto r = selection();
    // The group is rebuilt on every move from the active handles inside the rectangle (half-open),
    // so shrinking it drops bands.
    group = 0;
    for (int i = 0; i < numBands; ++i)
    {
        if (!bands.isActive (i))
            continue;
        const auto c = mapping.centre (bands, i);
        if (c.x >= r.getX() && c.x < r.getRight() && c.y >= r.getY() && c.y < r.getBottom())
            group |= (std::uint64_t) 1 << i;
    }
}

void EqGraphGestures::dragBands (juce::Point<float> p)
{
    const auto mapping = plot();
    const int d = dragged;
    if (inGroup (d) && !newBandPending)
    {
        // The group scales every frequency by the dragged band's frequency ratio (start floored at
        // 1) and shifts gains by one dB delta, clamped to 20 to 20000 Hz and ±18 dB. A band
        // started at 1000 Hz dragged to 2000 Hz moves a 300 Hz band to 600 and a 15000 Hz one to
        // 20000. Pass bands keep their gain.
        const double ratio = mapping.freqOfX (p.x) / juce::jmax (1.0f, dragOriginF);
        const float delta = mapping.gainOfY (p.y) - dragOriginG;
        for (int i = 0; i < numBands; ++i)
        {
            if (!inGroup (i) || !bands.isActive (i))
                continue;
            bands.setSlot (i, Slot::slotF, (float) juce::jlimit (20.0, 20000.0, groupOriginF[(size_t) i] * ratio));
            if (!EqBandModel::isPass (bands.typeOf (i)))
                bands.setSlot (i, Slot::slotG, juce::jlimit (-18.0f, 18.0f, groupOriginG[(size_t) i] + delta));
        }
    }
    else if (newBandPending && std::abs (p.y - createdY) < 3.0f)
    {
        // a new band slides along the curve until the pointer leaves its line
        bands.setSlot (d, Slot::slotF, (float) mapping.freqOfX (p.x));
    }
    else
    {
        // Once the pointer leaves the 3 px line, sliding ends for the rest of the drag and the
        // band follows both axes; a pass band follows only frequency.
        newBandPending = false;
        if (!EqBandModel::isPass (bands.typeOf (d)))
            bands.setSlot (d, Slot::slotG, mapping.gainOfY (p.y));
        bands.setSlot (d, Slot::slotF, (float) mapping.freqOfX (p.x));
    }
}

void EqGraphGestures::mouseUp()
{
    if (selecting)
    {
        // Ending a rectangle keeps the group it built.
        selecting = false;
        view.repaint();
        return;
    }
    if (soloDrag)
    {
        soloStore (-1);
        soloDrag = false;
    }
    if (dragged >= 0)
    {
        // Closes the gestures startDrag opened.
        bands.gesture (dragged, Slot::slotF, false);
        bands.gesture (dragged, Slot::slotG, false);
        // a tap can be over before the timer ever saw the band pressed: select it now
        if (dragged != reported && bands.isActive (dragged))
        {
            reported = dragged;
            if (onBandSelected)
                onBandSelected (dragged);
        }
        dragged = -1;
        // Cleared so the next drag does not continue a band's slide along the curve.
        newBandPending = false;
    }
    view.repaint();
}

void EqGraphGestures::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const auto mapping = plot();
    const int h = handleAt (p, 14.0f);
    // 1 is the left edge, 2 the right edge, 0 elsewhere.
    const int zone = mapping.inLeftEdge (p.x) ? 1 : mapping.inRightEdge (p.x) ? 2 : 0;

    // the first click of an edge double-click already created the pass band; the double-click keeps it
    const auto makePass = [this, zone] (int band)
    {
        // A pass band of the zone's side, flat, Q 1 and on; clearing created lets a later
        // double-click remove it.
        bands.setSlot (band, Slot::slotT, zone == 1 ? (float) FreeEq::highPass : (float) FreeEq::lowPass);
        bands.setSlot (band, Slot::slotG, 0.0f);
        bands.setSlot (band, Slot::slotQ, 1.0f);
        bands.setSlot (band, Slot::slotOn, 1.0f);
        newBandPending = false;
        created = -1;
        chip = band;
    };

    if (h >= 0)
    {
        // The band the first click made in an edge zone, within 899 ms, becomes a pass band; any
        // other double-clicked handle is removed with its group.
        if (h == created && zone != 0 && clock() - createdMs <= 899)
            makePass (h);
        else
        {
            undo.push (apvts);
            removeWithGroup (h);
        }
        view.repaint();
        return;
    }
    // Off a handle, only the edge zones add a pass band, at the pointer's frequency; with every
    // band in use nothing is added.
    if (zone == 0)
        return;
    undo.push (apvts);
    const int band = bands.lowestFreeBand();
    if (band < 0)
        return;
    bands.resetDynamics (band);
    bands.setSlot (band, Slot::slotF, (float) mapping.freqOfX (p.x));
    bands.setSlot (band, Slot::slotByp, 0.0f);
    makePass (band);
    view.repaint();
}

// ---- the wheel and the keys

int EqGraphGestures::wheelTarget (juce::Point<float> p) const
{
    // A handle within 16 px wins; else, in the wheel zone, the active band horizontally nearest
    // within 60 px; else the last reported band while active.
    int target = handleAt (p, 16.0f);
    if (target >= 0)
        return target;
    const auto mapping = plot();
    if (!mapping.inWheelZone (p))
        return -1;
    float best = 60.0f;
    for (int i = 0; i < numBands; ++i)
    {
        if (!bands.isActive (i))
            continue;
        const float dx = std::abs (mapping.centre (bands, i).x - p.x);
        if (dx < best)
        {
            best = dx;
            target = i;
        }
    }
    if (target < 0 && reported >= 0 && bands.isActive (reported))
        target = reported;
    return target;
}

void EqGraphGestures::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const float d = wheel.deltaY;
    const int target = wheelTarget (e.position);
    if (target < 0)
        return;

    const auto now = clock();
    // a run of wheel movements is one undo step
    if (now - lastWheelMs > 700)
        undo.push (apvts);
    lastWheelMs = now;

    const float q = bands.value (target, Slot::slotQ, 1.0f);
    if (!EqBandModel::isPass (bands.typeOf (target)))
    {
        // Q changes by a step of 1.5 times the wheel delta, kept to 0.02 to 0.25, and stays within
        // 0.3 to 30: a delta of 0.1 moves Q 2 to 2.3 up or 1.7 down.
        const float step = juce::jlimit (0.02f, 0.25f, std::abs (d) * 1.5f);
        bands.setWithGesture (target, Slot::slotQ,
                              juce::jlimit (0.3f, 30.0f, d > 0.0f ? q * (1.0f + step) : q * (1.0f - step)));
    }
    else
    {
        // one slope step per 250 ms, however fast the wheel turns
        if (now - lastSlopeWheelMs < 250)
            return;
        lastSlopeWheelMs = now;
        // For pass bands Q holds the slope: the current section count moves by one, within 1 to 4.
        const int k = FreeEq::passSections (q);
        bands.setWithGesture (target, Slot::slotQ, (float) juce::jlimit (1, 4, d > 0.0f ? k + 1 : k - 1));
    }
    view.repaint();
}

bool EqGraphGestures::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape only dissolves a group; without one the key is left to others.
    if (key == juce::KeyPress::escapeKey && withoutModifiers (mods) && group != 0)
    {
        group = 0;
        view.repaint();
        return true;
    }
    const int code = key.getKeyCode();
    // Backspace and delete erase; on macOS two extra key codes count as well.
    const bool erase = code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey
#if JUCE_MAC
                       || code == 127 || code == 63272
#endif
        ;
    if (!erase || !withoutModifiers (mods))
        return false;
    int target = -1;
    // The lowest active grouped band, so removeWithGroup takes the whole group; else the chip
    // band. With neither, false leaves the key for others.
    for (int i = 0; i < numBands && target < 0; ++i)
        if (inGroup (i) && bands.isActive (i))
            target = i;
    if (target < 0 && chip >= 0 && bands.isActive (chip))
        target = chip;
    if (target < 0)
        return false;
    undo.push (apvts);
    removeWithGroup (target);
    view.repaint();
    return true;
}

} // namespace qm

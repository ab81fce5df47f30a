/*
 * Builds and drives the floating panel for one EQ band. The constructor wires the switch, the AUTO
 * button, the shape chooser and four bars, and a 50 ms timer calls refresh. refresh reads the
 * band's parameters from the value tree state, lays the panel out again only when the band's type
 * changes whether dynamics are allowed, and repaints so the strips follow the engine. layout picks
 * visibility and width, and resized places the parts and records the threshold strip that paint,
 * the mouse handlers and thresholdAt share. Every write goes through setPar as one gesture, and
 * band -1 disables most of this.
 */
#include "DynPanel.h"

#include <editor/Palette.h>
#include <engine/DynEq.h>
#include <params/FreeEqIds.h>

namespace qm
{

DynPanel::DynPanel (juce::AudioProcessorValueTreeState& s, const DynEq& e) : state (s), engine (e)
{
    dynSwitch.setClickingTogglesState (true);
    dynSwitch.setColour (juce::TextButton::buttonColourId, kPanel);
    dynSwitch.setColour (juce::TextButton::buttonOnColourId, kDynOrange);
    dynSwitch.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xbf));
    dynSwitch.setColour (juce::TextButton::textColourOnId, kBg);
    // With clicking toggling the state, the toggle has already flipped when onClick runs, so
    // layout reads the new state through dynamicsOn.
    dynSwitch.onClick = [this] { layout(); };
    addAndMakeVisible (dynSwitch);

    // the timer lights the button; a click only switches the three automatic flags
    autoButton.setClickingTogglesState (false);
    autoButton.setColour (juce::TextButton::buttonColourId, kPanel);
    autoButton.setColour (juce::TextButton::buttonOnColourId, kCyan);
    autoButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xbf));
    autoButton.setColour (juce::TextButton::textColourOnId, kBg);
    autoButton.onClick = [this] { autoClicked(); };
    // Added hidden; layout shows it only while dynamics are on.
    addChildComponent (autoButton);

    // JUCE combo box item ids must be non-zero, so the six shapes get ids 1 to 6 in this order.
    int id = 1;
    for (auto* name : { "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Air" })
        shape.addItem (name, id++);
    shape.setColour (juce::ComboBox::backgroundColourId, kBg);
    shape.setColour (juce::ComboBox::textColourId, kCream);
    shape.setColour (juce::ComboBox::outlineColourId, kCream.withAlpha ((juce::uint8) 0x40));
    shape.setTooltip ("Shape of this band. Air adds a gentle parallel lift of the highs.");
    addAndMakeVisible (shape);

    for (auto* bar : { &rangeBar, &thresholdBar, &attackBar, &releaseBar })
        addChildComponent (bar);

    // These texts stand in for the value while a bar is in auto mode: the engine's threshold in
    // use, and attack and release from the band frequency by the same rule the static helpers
    // give. With no band they are empty.
    thresholdBar.autoText = [this]
    { return band < 0 ? juce::String() : juce::String (engine.thresholdDb (band), 1) + " dB"; };
    attackBar.autoText = [this]
    { return band < 0 ? juce::String() : juce::String (autoAttackMs (par ("f")), 1) + " ms"; };
    releaseBar.autoText = [this]
    { return band < 0 ? juce::String() : juce::String (juce::roundToInt (autoReleaseMs (par ("f")))) + " ms"; };

    startTimer (50);
}

DynPanel::~DynPanel()
{
    // The timer stops first so no refresh runs while members are being torn down.
    stopTimer();
    // the attachments listen to the switch and the chooser, so they go first
    switchAttachment.reset();
    shapeAttachment.reset();
}

juce::String DynPanel::bandId (const char* suffix) const
{
    return FreeEq::pid (band, suffix, "fq");
}

float DynPanel::par (const char* suffix) const
{
    // getRawParameterValue gives nullptr for an unknown id; release builds then read 0.
    if (auto* raw = state.getRawParameterValue (bandId (suffix)))
        return raw->load();
    jassertfalse; // every band has every suffix
    return 0.0f;
}

void DynPanel::setPar (const char* suffix, float value)
{
    // The real value is converted to the normalised 0 to 1 range before it is sent, and the begin
    // and end calls make the single set one complete gesture for the host.
    if (auto* param = state.getParameter (bandId (suffix)))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (value));
        param->endChangeGesture();
    }
}

float DynPanel::autoAttackMs (float freqHz)
{
    // 2000 / f, clamped to 1 to 20 ms: 1000 Hz gives 2 ms, 50 Hz gives 40 and so 20 ms.
    // Frequencies below 20 Hz count as 20, which also keeps zero from dividing.
    return std::clamp (2000.0f / std::max (freqHz, 20.0f), 1.0f, 20.0f);
}

float DynPanel::autoReleaseMs (float freqHz)
{
    // 8000 / f, clamped to 40 to 400 ms: 100 Hz gives 80 ms, 1000 Hz gives 8 and so 40 ms, 20 Hz
    // gives 400 ms.
    return std::clamp (8000.0f / std::max (freqHz, 20.0f), 40.0f, 400.0f);
}

float DynPanel::levelFraction (float db)
{
    // Linear over -70 to 0 dB: -35 dB gives 0.5; anything outside is clamped.
    return std::clamp ((db + 70.0f) / 70.0f, 0.0f, 1.0f);
}

float DynPanel::gainFraction (float gainDb, float rangeDb)
{
    // A range within 0.05 dB counts as none, which also avoids dividing by nearly zero.
    // Same-signed values fill: gain -2 with range -6 gives 0.33; a gain of the other sign clamps
    // to 0.
    if (std::abs (rangeDb) <= 0.05f)
        return 0.0f;
    return std::clamp (gainDb / rangeDb, 0.0f, 1.0f);
}

bool DynPanel::dynamicsOn() const
{
    return dynamicsAllowed && dynSwitch.getToggleState();
}

bool DynPanel::allAuto() const
{
    // The flags are read as floats; all three must be above 0.5.
    return par ("athr") > 0.5f && par ("aatt") > 0.5f && par ("arel") > 0.5f;
}

void DynPanel::layout()
{
    dynSwitch.setEnabled (dynamicsAllowed);
    dynSwitch.setAlpha (dynamicsAllowed ? 1.0f : 0.35f);

    const bool on = dynamicsOn();
    for (juce::Component* c :
         { (juce::Component*) &rangeBar, (juce::Component*) &thresholdBar, (juce::Component*) &attackBar,
           (juce::Component*) &releaseBar, (juce::Component*) &autoButton })
        c->setVisible (on);

    const auto size = on ? juce::Point<int> (wideWidth, panelHeight) : juce::Point<int> (narrowWidth, panelHeight);
    // setSize calls resized only when the size changes, so an unchanged size calls it directly to
    // place the newly shown or hidden parts.
    if (getWidth() == size.x && getHeight() == size.y)
        resized();
    else
        setSize (size.x, size.y);

    if (onLayoutChanged)
        onLayoutChanged();
}

void DynPanel::goManual (bool takeThreshold)
{
    if (band < 0)
        return;

    const float freqHz = par ("f");
    // Only values still automatic are copied; a value already manual keeps what the user set.
    if (par ("aatt") > 0.5f)
        setPar ("att", autoAttackMs (freqHz));
    if (par ("arel") > 0.5f)
        setPar ("rel", autoReleaseMs (freqHz));
    // Clamped to -70 to 0 dB, the span of the threshold strip.
    if (takeThreshold && par ("athr") > 0.5f)
        setPar ("thr", std::clamp (engine.thresholdDb (band), -70.0f, 0.0f));

    // The flags are cleared after the values are written, so each bar turns manual already holding
    // the automatic number.
    setPar ("athr", 0.0f);
    setPar ("aatt", 0.0f);
    setPar ("arel", 0.0f);
}

void DynPanel::autoClicked()
{
    // All three automatic means a click goes manual and keeps the engine's threshold; any other
    // mix, such as only the threshold automatic, turns all three on.
    if (band >= 0 && allAuto())
    {
        goManual (true);
        return;
    }
    setPar ("athr", 1.0f);
    setPar ("aatt", 1.0f);
    setPar ("arel", 1.0f);
}

void DynPanel::refresh()
{
    if (band < 0)
        return;

    // The type counts from 0 in the chooser's order, so 3 and 4 are High Pass and Low Pass.
    const int type = juce::roundToInt (par ("t"));
    const bool allowed = type != 3 && type != 4;
    // Lays out only on a change, not on every 50 ms tick.
    if (allowed != dynamicsAllowed)
    {
        dynamicsAllowed = allowed;
        layout();
    }

    // dontSendNotification keeps this from firing onClick and so from switching the flags.
    autoButton.setToggleState (allAuto(), juce::dontSendNotification);

    const std::pair<MiniBar*, const char*> automatic[] = { { &thresholdBar, "athr" },
                                                           { &attackBar, "aatt" },
                                                           { &releaseBar, "arel" } };
    for (auto [bar, suffix] : automatic)
    {
        const bool isAuto = par (suffix) > 0.5f;
        if (isAuto != bar->autoMode)
        {
            bar->autoMode = isAuto;
            // An automatic bar hides its slider so that its autoText shows.
            bar->getSlider().setVisible (!isAuto);
            bar->repaint();
        }
    }

    // Repaints every tick, since the level, threshold and gain strips follow engine values.
    repaint();
}

juce::String DynPanel::detailLine() const
{
    const float freqHz = par ("f");
    // 2400 Hz shows as "2.40 kHz", 440 Hz as "440 Hz".
    auto text = freqHz >= 1000.0f ? juce::String (freqHz / 1000.0f, 2) + " kHz"
                                  : juce::String (juce::roundToInt (freqHz)) + " Hz";
    const int type = juce::roundToInt (par ("t"));
    if (type == 0)
        text << "  Q " << juce::String (par ("q"), 2);
    else if (type == 1 || type == 2)
        text << "  slope " << juce::String (juce::jlimit (0.4f, 2.0f, par ("q")), 2);
    return text;
}

juce::Rectangle<int> DynPanel::getGainStrip() const
{
    // A 5 px strip 3 px below the range bar, matching the threshold strip under the threshold bar.
    return { rangeBar.getX(), rangeBar.getBottom() + 3, rangeBar.getWidth(), 5 };
}

float DynPanel::thresholdAt (int x) const
{
    // A width under 2 is taken as 1 so an unplaced strip never divides by zero. With the strip at
    // x 400 and width 124, x 462 gives 62 * 70 / 124 - 70 = -35 dB.
    const int width = thresholdStrip.getWidth() < 2 ? 1 : thresholdStrip.getWidth();
    return std::clamp ((float) (x - thresholdStrip.getX()) * 70.0f / (float) width - 70.0f, -70.0f, 0.0f);
}

bool DynPanel::overThresholdStrip (juce::Point<int> p) const
{
    // The grab area is 4 px wider and 9 px taller on each side than the 5 px strip.
    return thresholdStrip.expanded (4, 9).contains (p);
}

void DynPanel::resized()
{
    const int c = std::max (getWidth() - 20, 0);
    const int e = std::max (getHeight() - 16, 0);
    // rowY centres a 24 px row in the inner height: at the 62 px panel height e is 46 and rowY is
    // 19.
    const int rowY = 8 + (e - 24) / 2;

    // The left column is at most 206 px, which is the narrow width 226 less the 20 px of margins,
    // so the narrow panel is exactly that column. There the switch lands at x 162, its right edge
    // at 216.
    const int d = std::min (c, 206);
    const int slice = std::min (d, 54);
    // the switch sits on the shape chooser's row, which leaves the whole top row of the column to the
    // band's name and its detail line
    dynSwitch.setBounds (10 + d - slice - (54 - slice) / 2, 29, 54, 24);
    shape.setBounds (12, 30, 106, 22);
    detailArea = { 62, 10, std::max (0, 10 + d - 62), 16 };

    // With dynamics off the bars are hidden, and the strips keep their last place.
    if (!dynamicsOn())
        return;

    int x = 10 + d;
    int left = c - d;
    // take hands out spans from left to right, each cut to what width remains and zero once it is
    // used up.
    auto take = [&] (int amount)
    {
        const int w = std::min (amount, left);
        const int at = x;
        x += w;
        left -= w;
        return juce::Range<int> (at, at + w);
    };

    take (14);
    const auto range = take (124);
    rangeBar.setBounds (range.getStart(), 8, range.getLength(), 38);
    take (14);
    const auto autoSlice = take (50);
    // The button is centred in its slice, and shifts left by half the shortfall when the slice is
    // narrower than 50.
    autoButton.setBounds (autoSlice.getStart() + (autoSlice.getLength() - 50) / 2, rowY, 50, 24);
    take (14);
    const auto threshold = take (124);
    thresholdBar.setBounds (threshold.getStart(), 8, threshold.getLength(), 38);
    take (14);
    const auto attack = take (124);
    attackBar.setBounds (attack.getStart(), 8, attack.getLength(), 38);
    take (14);
    const auto release = take (124);
    releaseBar.setBounds (release.getStart(), 8, release.getLength(), 38);

    thresholdStrip = { thresholdBar.getX(), thresholdBar.getBottom() + 3, thresholdBar.getWidth(), 5 };
}

void DynPanel::paint (juce::Graphics& g)
{
    // Inset by half a pixel on each side so the 1 px outline is not clipped at the edges.
    const auto area = getLocalBounds().toFloat().withSizeKeepingCentre (std::max (0.0f, (float) getWidth() - 1.0f),
                                                                        std::max (0.0f, (float) getHeight() - 1.0f));
    g.setColour (kPanel);
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (kCream.withAlpha ((juce::uint8) 0x40));
    g.drawRoundedRectangle (area, 8.0f, 1.0f);

    if (band < 0)
        return;

    g.setColour (kCream);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText ("Band " + juce::String (band + 1), juce::Rectangle<int> (12, 10, 50, 16),
                juce::Justification::centredLeft, true);

    g.setColour (kCream.withAlpha ((juce::uint8) 0x99));
    g.setFont (juce::Font (11.0f));
    g.drawText (detailLine(), detailArea, juce::Justification::centredLeft, true);

    if (!dynamicsOn())
        return;

    const auto strip = thresholdStrip.toFloat();
    g.setColour (kBg);
    g.fillRect (strip);
    g.setColour (kCyan.withAlpha ((juce::uint8) 0xcc));
    // The level fill and the threshold mark both go through levelFraction, so they share the -70
    // to 0 dB scale.
    g.fillRect (strip.withWidth (strip.getWidth() * levelFraction (engine.levelDb (band))));

    const float markX = strip.getX() + strip.getWidth() * levelFraction (engine.thresholdDb (band));
    g.setColour (kCream);
    g.fillRect (juce::Rectangle<float> (markX - 1.5f, strip.getY() - 4.0f, 3.0f, strip.getHeight() + 8.0f));

    const auto gainStrip = getGainStrip().toFloat();
    g.setColour (kBg);
    g.fillRect (gainStrip);
    const float rangeDb = par ("rng");
    // With no range nothing fills, the same 0.05 dB cut-off gainFraction uses.
    if (std::abs (rangeDb) > 0.05f)
    {
        g.setColour (kDynOrange);
        g.fillRect (gainStrip.withWidth (gainStrip.getWidth() * gainFraction (engine.gainOffsetDb (band), rangeDb)));
    }
}

void DynPanel::mouseMove (const juce::MouseEvent& e)
{
    const bool over = dynamicsOn() && overThresholdStrip (e.getPosition());
    setMouseCursor (over ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
}

void DynPanel::mouseDown (const juce::MouseEvent& e)
{
    // A press elsewhere clears dragging, so the drags that follow change nothing.
    dragging = band >= 0 && dynamicsOn() && overThresholdStrip (e.getPosition());
    if (!dragging)
        return;
    // An automatic threshold goes manual first without taking the engine's value, since the press
    // sets the threshold right after.
    if (par ("athr") > 0.5f)
        goManual (false);
    setPar ("thr", thresholdAt (e.getPosition().x));
}

void DynPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
        setPar ("thr", thresholdAt (e.getPosition().x));
}

void DynPanel::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

} // namespace qm

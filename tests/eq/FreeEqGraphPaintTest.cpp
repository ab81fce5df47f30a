// What the graph paints: the readout, where chips and readouts go, overlays, the flat response, handle colours.
// With AMBERBOW_SNAPSHOT_DIR set, the scenes are also written there as PNG files to look at.
#include <support/EditorSupport.h>
#include <support/GraphRig.h>

#include <DefaultPhrase.h>

#include <editor/Palette.h>
#include <eq/SoloPill.h>

#include <gtest/gtest.h>

using qm::FreeEqGraph;
using qm::test::GraphRig;

namespace
{
void keep (const juce::Image& image, const char* name)
{
    if (const char* dir = std::getenv ("AMBERBOW_SNAPSHOT_DIR"); dir != nullptr && *dir != 0)
    {
        juce::File file (juce::File (dir).getChildFile (juce::String (name) + ".png"));
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

/** Bounding box of the pixels that differ between two images of the same size. */
juce::Rectangle<int> changed (const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> box;
    bool any = false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                const juce::Rectangle<int> px (x, y, 1, 1);
                box = any ? box.getUnion (px) : px;
                any = true;
            }
    return box;
}

float brightness (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getPerceivedBrightness();
}

/** Eight active bands, one of them dynamic, over the phrase. */
void scene (GraphRig& rig)
{
    rig.band (0, 3, 45, 0, 2);
    rig.band (1, 1, 110, 3, 1);
    rig.band (2, 0, 320, -4, 2);
    rig.band (3, 0, 900, 2.5f, 0.8f);
    rig.band (4, 0, 2600, -3, 4);
    rig.set (4, "dyn", 1);
    rig.set (4, "rng", -6);
    rig.band (5, 2, 6500, 2, 1);
    rig.band (6, 5, 10000, 3, 1);
    rig.band (7, 4, 17000, 0, 1);
}
} // namespace

TEST (FreeEqGraphPaint, ReadoutFormat)
{
    const struct
    {
        int type;
        float f, g, q;
        const char* text;
    } cases[] = {
        { 0, 1500, -3, 0.71f, "1.50 kHz   -3.0 dB   Q 0.71" },
        { 1, 120, 2, 1, "Low Shelf   120 Hz   +2.0 dB" },
        { 3, 80, 0, 2, "High Pass   80 Hz   24 dB/oct" },
        { 4, 12000, 5, 4, "Low Pass   12.00 kHz   48 dB/oct" },
        { 2, 999.6f, 0, 1, "High Shelf   1000 Hz   0.0 dB" },
        { 5, 8000, -6.5f, 0.5f, "Air   8.00 kHz   -6.5 dB   Q 0.50" },
        { 0, 30, 18, 30, "30 Hz   +18.0 dB   Q 30.00" },
        { 9, 440, 1, 1, "Air   440 Hz   +1.0 dB   Q 1.00" }, // types beyond the table read as the last
        { 3, 80, 0, 0.3f, "High Pass   80 Hz   12 dB/oct" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FreeEqGraph::readout (c.type, c.f, c.g, c.q), juce::String (c.text));
}

TEST (FreeEqGraphPaint, ChipsAndReadoutPlacement)
{
    GraphRig rig;
    auto& g = *rig.graph;
    const float xR = 46.0f + 1098.0f, bottom = 16.0f + 186.0f;
    const struct
    {
        juce::Point<float> c;
        float bx, by, rx, ry;
    } cases[] = {
        { { 600, 100 }, 612, 93, 450, 72 },
        { { xR - 63, 100 }, xR - 51, 93, xR - 300, 72 },
        { { xR - 61, 100 }, xR - 61 - 58, 93, xR - 300, 72 }, // chips flip left; the readout stays inside
        { { 500, 100 }, 512, 93, 350, 72 },
        { { 60, 20 }, 72, 16, 46, 32 }, // near the top: readout below, never left of 46
        { { 300, 45.9f }, 312, 38.9f, 150, 57.9f },
        { { 300, 46 }, 312, 39, 150, 18 },
        { { 300, bottom }, 312, bottom - 14, 150, bottom - 28 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.c.toString());
        EXPECT_EQ (g.chipRow (c.c), juce::Point<float> (c.bx, c.by));
        EXPECT_EQ (g.readoutArea (c.c), juce::Rectangle<float> (c.rx, c.ry, 300, 16));
    }
}

TEST (FreeEqGraphPaint, HoverDrawsChipsAndReadoutWhereTheyBelong)
{
    for (const auto& [freq, gain] : { std::pair { 1000.0f, 6.0f }, { 18500.0f, 6.0f }, { 1000.0f, 17.0f } })
    {
        SCOPED_TRACE (juce::String (freq) + " Hz " + juce::String (gain) + " dB");
        GraphRig rig;
        rig.band (0, 0, freq, gain, 1);
        auto& g = *rig.graph;
        const auto before = rig.render();
        const auto c = g.centre (0);
        g.mouseMove (rig.event (c));
        ASSERT_EQ (g.hoveredBand(), 0);
        ASSERT_EQ (g.chipBand(), 0);
        const auto after = rig.render();
        keep (after, ("hover-" + juce::String ((int) freq) + "-" + juce::String ((int) gain)).toRawUTF8());

        // the "ON" chip where the chip row says (no "S" without... the rig has a solo index: "S" too)
        const auto row = g.chipRow (c);
        const auto onChip = juce::Rectangle<float> (row.x + 21, row.y, 26, 14).toNearestInt();
        const auto sChip = juce::Rectangle<float> (row.x, row.y, 18, 14).toNearestInt();
        const auto readout = g.readoutArea (c).toNearestInt();
        const auto box = changed (before, after);
        EXPECT_TRUE (box.expanded (1).contains (onChip.getUnion (sChip)));
        // nothing changed outside the handle, the chips and the readout
        const auto expected = onChip.getUnion (sChip).getUnion (readout).getUnion (
            juce::Rectangle<float> (c.x - 9, c.y - 9, 18, 18).toNearestInt());
        EXPECT_TRUE (expected.expanded (2).contains (box)) << box.toString() << " in " << expected.toString();
        // the readout's text lies in its area, above the handle, or below it near the top
        int textPixels = 0;
        for (int y = readout.getY(); y < readout.getBottom(); ++y)
            for (int x = readout.getX(); x < readout.getRight(); ++x)
                textPixels += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;
        EXPECT_GT (textPixels, 100);
        EXPECT_EQ (readout.getY() > c.y, c.y < 46.0f);
        if (freq > 18000.0f)
            EXPECT_LT (onChip.getRight(), c.x);
    }
}

TEST (FreeEqGraphPaint, SoloChipOnlyWithASoloIndexForTheChipAndSoloedBands)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 400, 6, 1);
    rig.band (1, 0, 4000, -6, 1);
    const auto sArea = [&] (int band)
    {
        const auto row = g.chipRow (g.centre (band));
        return juce::Rectangle<float> (row.x, row.y, 18, 14).toNearestInt();
    };
    const auto plain = rig.render();
    // band 1 soloed, band 0 the chip band: both show an "S"
    rig.processor().soloBand = 1;
    g.mouseMove (rig.event (g.centre (0)));
    const auto both = rig.render();
    const auto lit = both.getPixelAt (sArea (1).getX() + 2, sArea (1).getCentreY());
    EXPECT_GT (lit.getRed(), 200); // the soloed band's chip is lit in the curve colour
    EXPECT_NE (changed (plain, both).getIntersection (sArea (1)), juce::Rectangle<int>());
    EXPECT_NE (changed (plain, both).getIntersection (sArea (0)), juce::Rectangle<int>());
    // without the drawer's solo index there is no "S" at all
    g.soloBand = nullptr;
    const auto none = rig.render();
    for (int band : { 0, 1 })
    {
        const auto r = sArea (band).reduced (2);
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                ASSERT_EQ (none.getPixelAt (x, y), plain.getPixelAt (x, y)) << band;
    }
}

TEST (FreeEqGraphPaint, FlatResponseOnTheZeroRowAndTheHelpLine)
{
    GraphRig rig;
    const auto empty = rig.render();
    keep (empty, "empty");
    const int yMid = 16 + 93;
    // the cream response line lies on the 0 dB row across the plot; nothing fills above or below it
    for (int x : { 100, 600, 1100 })
    {
        EXPECT_GT (brightness (empty, x, yMid), 0.8f) << x;
        EXPECT_LT (brightness (empty, x, yMid - 4), 0.2f) << x;
        EXPECT_LT (brightness (empty, x, yMid + 4), 0.2f) << x;
    }
    // the help line shows only while no band is active
    rig.band (0, 0, 1000, 0, 1);
    const auto one = rig.render();
    const auto box = changed (empty, one);
    EXPECT_TRUE (box.intersects (juce::Rectangle<int> (46, 16 + 186 - 20, 1098, 20)));
    rig.set (0, "on", 0);
    EXPECT_TRUE (changed (empty, rig.render()).isEmpty());
}

TEST (FreeEqGraphPaint, HandleColours)
{
    GraphRig rig;
    rig.band (0, 0, 300, 6, 1);   // boost: the curve colour
    rig.band (1, 0, 3000, -6, 1); // cut: blue
    rig.band (2, 0, 8000, 6, 1);
    rig.set (2, "byp", 1); // bypassed: faint cream, and it no longer bends the curve
    auto& g = *rig.graph;
    const double withBypassed = g.curveDb (8000.0, false);
    rig.set (2, "on", 0);
    EXPECT_EQ (withBypassed, g.curveDb (8000.0, false));
    rig.set (2, "on", 1);
    const auto image = rig.render();
    keep (image, "handles");
    const auto ring = [&] (int band)
    {
        const auto c = g.centre (band);
        return image.getPixelAt (juce::roundToInt (c.x + 7.0f), juce::roundToInt (c.y));
    };
    const auto boost = ring (0), cut = ring (1), off = ring (2);
    EXPECT_GT (boost.getRed(), 200);
    EXPECT_LT (boost.getBlue(), 120);
    EXPECT_GT (cut.getBlue(), 150);
    EXPECT_LT (cut.getRed(), 120);
    EXPECT_LT (off.getPerceivedBrightness(), 0.55f);
    EXPECT_GT (off.getPerceivedBrightness(), 0.2f);
    EXPECT_NEAR (off.getRed(), off.getGreen(), 30); // cream-grey, not orange

    // the "OFF" chip of the bypassed band is lit in blue
    g.mouseMove (rig.event (g.centre (2)));
    const auto row = g.chipRow (g.centre (2));
    const auto chipped = rig.render();
    const auto lit = chipped.getPixelAt (juce::roundToInt (row.x + 23), juce::roundToInt (row.y + 3));
    EXPECT_GT (lit.getBlue(), 200);
    EXPECT_LT (lit.getRed(), 120);

    // with the EQ bypassed everything dims
    const auto curvePixel = [&] (const juce::Image& im)
    {
        const float x = g.xOfFreq (1000.0);
        return im.getPixelAt (juce::roundToInt (x), juce::roundToInt (g.yOfGain (g.curveDb (1000.0, false))));
    };
    g.bypassButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (g.eqBypassed());
    const auto dim = rig.render();
    keep (dim, "eq-bypassed");
    const auto boostDim = dim.getPixelAt (juce::roundToInt (g.centre (0).x + 7.0f), juce::roundToInt (g.centre (0).y));
    EXPECT_LT (boostDim.getRed(), boost.getRed() - 60);
    EXPECT_LT (curvePixel (dim).getPerceivedBrightness(), curvePixel (image).getPerceivedBrightness() - 0.2f);
}

TEST (FreeEqGraphPaint, RangeCurveOnlyForALiveDynamicBand)
{
    GraphRig rig;
    rig.band (0, 0, 1000, 3, 1);
    const auto plain = rig.render();
    rig.set (0, "dyn", 1);
    rig.set (0, "rng", -9);
    const auto dynamic = rig.render();
    keep (dynamic, "range");
    // the dashed curve runs 9 dB below the response at the band's frequency
    auto& g = *rig.graph;
    const auto box = changed (plain, dynamic);
    EXPECT_TRUE (
        box.contains (juce::Point<int> (juce::roundToInt (g.xOfFreq (1000.0)), juce::roundToInt (g.yOfGain (-6.0)))));
    g.bypassButton().setToggleState (true, juce::sendNotificationSync);
    rig.set (0, "dyn", 0);
    const auto off = rig.render();
    rig.set (0, "dyn", 1);
    EXPECT_TRUE (changed (off, rig.render()).isEmpty());
}

TEST (FreeEqGraphPaint, OverlaysStackTheirLabelsUpwards)
{
    GraphRig rig;
    rig.installEditorSources();
    rig.playPhrase (1.5);
    auto& g = *rig.graph;
    const auto withLabels = rig.render();
    keep (withLabels, "phrase");
    const auto labelOf = g.overlays;
    for (auto& o : g.overlays)
        o.label = nullptr;
    const auto without = rig.render();
    const int bottom = 16 + 186;
    // the first overlay in the list is drawn last, on top: body (first) at k 1, Lush (second) at k 0
    const auto rows = changed (withLabels, without);
    EXPECT_GE (rows.getY(), bottom - 18 - 15);
    EXPECT_LE (rows.getBottom(), bottom - 18 + 13);
    EXPECT_GE (rows.getX(), 54);
    int lushRow = 0, bodyRow = 0;
    for (int y = bottom - 18; y < bottom - 5; ++y)
        for (int x = 54; x < 314; ++x)
            lushRow += withLabels.getPixelAt (x, y) != without.getPixelAt (x, y) ? 1 : 0;
    for (int y = bottom - 33; y < bottom - 20; ++y)
        for (int x = 54; x < 314; ++x)
            bodyRow += withLabels.getPixelAt (x, y) != without.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (lushRow, 30);
    EXPECT_GT (bodyRow, 30);
    EXPECT_TRUE (g.harshnessValid());

    // an inactive overlay is left out and the next one takes the bottom row
    g.overlays = labelOf;
    rig.set (0, "on", 0);
    rig.harness.set ("enh", 0.0f);
    const auto bodyOnly = rig.render();
    for (auto& o : g.overlays)
        o.label = nullptr;
    const auto box = changed (bodyOnly, rig.render());
    EXPECT_GE (box.getY(), bottom - 18);
}

TEST (FreeEqGraphPaint, SceneOfEightBands)
{
    GraphRig rig;
    rig.installEditorSources();
    scene (rig);
    rig.playPhrase (2.0);
    auto& g = *rig.graph;
    g.mouseMove (rig.event (g.centre (4)));
    const auto image = rig.render();
    keep (image, "scene");
    // the range curve of the dynamic band and a handle per band are drawn
    for (int b = 0; b < 8; ++b)
    {
        const auto c = g.centre (b);
        EXPECT_LT (brightness (image, juce::roundToInt (c.x), juce::roundToInt (c.y)), 0.9f);
    }
}

TEST (SoloPill, OnAndOff)
{
    juce::Image image (juce::Image::ARGB, 60, 20, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        qm::SoloPill::paint (g, { 2, 2, 18, 14 }, true, qm::kBlue, "S");
        qm::SoloPill::paint (g, { 30, 2, 26, 14 }, false, qm::kBlue, nullptr);
    }
    EXPECT_EQ (image.getPixelAt (5, 9), qm::kBlue);
    EXPECT_EQ (image.getPixelAt (40, 9), qm::kBg);
    EXPECT_GT (image.getPixelAt (30, 9).getRed(), image.getPixelAt (40, 9).getRed() + 100);
    // the lit pill's letter is dark, the unlit pill without text has none
    int dark = 0;
    for (int y = 4; y < 15; ++y)
        for (int x = 6; x < 16; ++x)
            dark += image.getPixelAt (x, y).getPerceivedBrightness() < 0.3f ? 1 : 0;
    EXPECT_GT (dark, 3);
    for (int y = 5; y < 14; ++y)
        for (int x = 34; x < 52; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), qm::kBg);
}

TEST (FreeEqGraphPaint, TimerRepaintsOnlyWhatWouldBeDrawnDifferently)
{
    // stands in for the window's peer: collects the areas the graph asks to have repainted
    using Recorder = qm::test::RepaintRecorder;

    GraphRig rig;
    scene (rig);
    auto& g = *rig.graph;
    auto* recorder = new Recorder (g);
    g.setCachedComponentImage (recorder);
    g.setVisible (true);
    // the plot, carried on to the right edge
    const auto plot = juce::Rectangle<int> (46, 16, g.getWidth() - 46, g.getHeight() - 64);
    const auto tick = [&]
    {
        recorder->dirty.clear();
        g.compute();
        return recorder->dirty.getBounds();
    };

    tick();
    for (int settle = 0; settle < 200 && !tick().isEmpty(); ++settle)
    {
    }
    EXPECT_TRUE (tick().isEmpty()) << "nothing changed, the spectra settled: nothing repainted";
    auto sound = qm::makeDefaultPhrase (48000.0, 2, 1.5);
    rig.harness.process (sound);
    EXPECT_EQ (tick(), plot) << "the spectra moved: the plot only";
    rig.set (3, "f", 1400); // moved from outside the graph, as a host's automation would
    EXPECT_EQ (tick(), g.getLocalBounds()) << "the handles and chips around the plot as well";
    g.soloBand->store (2);
    EXPECT_EQ (tick(), g.getLocalBounds());
    rig.set (3, "byp", 1);
    EXPECT_EQ (tick(), g.getLocalBounds());
    g.setCachedComponentImage (nullptr);
}

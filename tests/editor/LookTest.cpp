// The look's drawing routines, painted with the software renderer and checked at the pixels they fix.
#include "PanelTestSupport.h"

#include <editor/Look.h>

using qm::test::coloursNear;

namespace
{
// Paints parts of a Look with the software renderer and checks pixel colours and alpha at points
// its geometry fixes. paintButton attaches the look only for one paint and then detaches it, so
// the button never refers to the look afterwards. countPixels scans every pixel of an image with a
// predicate, and reddish picks out visibly red pixels that are not grey. Some tests paint through
// a component and others call a draw method directly into an image they own, so they can test one
// drawing path at a time.
struct LookTest : ::testing::Test
{
    qm::Look look;

    juce::Image paintButton (juce::TextButton& b)
    {
        b.setLookAndFeel (&look);
        auto image = qm::test::paintComponent (b);
        b.setLookAndFeel (nullptr);
        return image;
    }

    static int countPixels (const juce::Image& image, const std::function<bool (juce::Colour)>& match)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += match (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    }
};

bool reddish (juce::Colour c)
{
    // The red channel must lead both of the others by more than 60 and the pixel must not be
    // nearly clear, so dark greys and anti-aliased edges are not counted.
    return c.getAlpha() > 20 && c.getRed() > c.getGreen() + 60 && c.getRed() > c.getBlue() + 60;
}
} // namespace

TEST_F (LookTest, SchemeSetsThePaletteColours)
{
    const std::pair<int, juce::Colour> table[] = {
        { juce::Slider::textBoxTextColourId, qm::kCream },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Label::textColourId, qm::kCream },
        { juce::ComboBox::backgroundColourId, qm::kPanel },
        { juce::ComboBox::outlineColourId, qm::kCyan.withAlpha ((juce::uint8) 128) },
        { juce::PopupMenu::highlightedBackgroundColourId, qm::kCyan.withAlpha ((juce::uint8) 76) },
        { juce::TextButton::buttonColourId, qm::kPanel },
        { juce::TextButton::buttonOnColourId, qm::kCyan },
        { juce::TextButton::textColourOnId, qm::kBg },
        { juce::ComboBox::buttonColourId, qm::kPanel },
    };
    for (const auto& [id, colour] : table)
    {
        SCOPED_TRACE (id);
        // ARGB values are compared, so even an alpha that is off by one fails.
        EXPECT_EQ (look.findColour (id).getARGB(), colour.getARGB());
    }
}

TEST_F (LookTest, DisabledButtonsDrawTheirBodyAtHalfAlpha)
{
    // pressed, so that no shadow lies under the raised body
    for (const bool flat : { false, true })
    {
        SCOPED_TRACE (flat ? "flat" : "raised");
        juce::TextButton b;
        b.setSize (80, 30);
        if (flat)
            b.getProperties().set ("qmFlat", true);
        const auto bodyAlpha = [&]
        {
            juce::Image image (juce::Image::ARGB, 80, 30, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            // With shouldDrawAsDown set to true, pixel (40, 12) lies in the body and not over a
            // shadow.
            look.drawButtonBackground (g, b, juce::Colour (0xff4060a0), false, true);
            return (int) image.getPixelAt (40, 12).getAlpha();
        };
        EXPECT_EQ (bodyAlpha(), 255);
        b.setEnabled (false);
        // Disabling halves the body's alpha, from 255 to about 128.
        EXPECT_NEAR (bodyAlpha(), 128, 2);
    }
}

TEST_F (LookTest, LitRaisedButtonHasNoOutlineUnlitOneHas)
{
    juce::TextButton b;
    b.setSize (80, 30);
    // Red comes only from the outline colour; the body is the same dark grey whether lit or not,
    // so reddish pixels count only the outline.
    b.setColour (juce::ComboBox::outlineColourId, juce::Colours::red);
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff202020));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff202020));
    // Unlit, the outline adds more than 100 red pixels; lit, it adds none.
    EXPECT_GT (countPixels (paintButton (b), reddish), 100);
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (countPixels (paintButton (b), reddish), 0);
}

TEST_F (LookTest, PressedRaisedButtonSinksAndDropsItsShadow)
{
    juce::Image images[2];
    for (const bool down : { false, true })
    {
        juce::Image image (juce::Image::ARGB, 80, 30, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        juce::TextButton b;
        b.setSize (80, 30);
        look.drawButtonBackground (g, b, juce::Colour (0xff4060a0), false, down);
        // Index 0 holds the raised image and index 1 the pressed one.
        images[down ? 1 : 0] = image;
    }
    // the shadow shows below the body's bottom edge only when up: the body ends at 28.5 (29 when down)
    EXPECT_GT (images[0].getPixelAt (40, 29).getAlpha(), 40);
    EXPECT_NEAR (images[1].getPixelAt (40, 29).getAlpha(), 128, 2); // the sunk body covers half the row
    // down, the darker colour is on top
    EXPECT_LT (images[1].getPixelAt (40, 4).getBrightness(), images[0].getPixelAt (40, 4).getBrightness());
}

TEST_F (LookTest, PowerGlyphFollowsThePropertysPresenceNotItsValue)
{
    const auto glyphPixels = [this] (const juce::var* property)
    {
        // The 98 x 24 size matches the header's bypass button in EditorTest.
        juce::TextButton b ("BYPASS");
        b.setSize (98, 24);
        if (property != nullptr)
            b.getProperties().set ("qmPower", *property);
        // only the glyph's region, left of the text area and inside the outline
        const auto image = paintButton (b).getClippedImage ({ 3, 3, 18, 18 });
        return countPixels (image, [] (juce::Colour c)
                            { return c.getAlpha() > 100 && c.getGreen() > 180 && c.getRed() < 120; });
    };
    // A false value still draws the glyph; only a button with no qmPower property draws none.
    const juce::var yes (true), no (false);
    EXPECT_GT (glyphPixels (&yes), 10);
    EXPECT_GT (glyphPixels (&no), 10);
    EXPECT_EQ (glyphPixels (nullptr), 0);
}

TEST_F (LookTest, DisabledComboBoxDimsItsArrow)
{
    juce::ComboBox box;
    box.setSize (92, 26);
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::red);
    const auto arrowAlpha = [&]
    {
        juce::Image image (juce::Image::ARGB, 92, 26, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // Clearing background and outline leaves the red chevron as the only thing that can add
        // alpha at the sampled point.
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
        box.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        look.drawComboBox (g, 92, 26, false, 0, 0, 0, 0, box);
        return image.getPixelAt (77, 15).getAlpha(); // the chevron's point at (cx, cy + 2)
    };
    const int enabled = arrowAlpha();
    box.setEnabled (false);
    const int disabled = arrowAlpha();
    EXPECT_GT (enabled, 100);
    // Disabled alpha over enabled alpha should be near 0.2 / 0.9, about 0.22, within 0.06.
    EXPECT_NEAR ((float) disabled / (float) enabled, 0.2f / 0.9f, 0.06f);
}

TEST_F (LookTest, KnobSmallerThanTwelvePixelsDrawsNothing)
{
    // Either side under 12, or both zero, must leave every pixel clear.
    for (const auto size : { juce::Point<int> (11, 40), juce::Point<int> (40, 11), juce::Point<int> (0, 0) })
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        juce::Image image (juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, size.x, size.y, 0.7f, -2.4f, 2.4f, slider);
        EXPECT_EQ (countPixels (image, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
    }
}

TEST_F (LookTest, ValueArcUsesTheSlidersOwnColourOrCyan)
{
    // the scheme defining the id must not matter: only a colour set on the slider itself counts
    look.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::green);
    const auto arcTop = [this] (juce::Slider& slider)
    {
        juce::Image image (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 100, 100, 1.0f, -2.4f, 2.4f, slider);
        // b = 6..94, size 88, arc radius 41 about (50, 50): twelve o'clock is at y = 9
        return image.getPixelAt (50, 9);
    };
    juce::Slider plain, own;
    own.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffff5a5a));
    // An unset slider falls back to cyan even though the look itself sets the fill id to green.
    EXPECT_TRUE (coloursNear (arcTop (plain), qm::kCyan, 6));
    EXPECT_TRUE (coloursNear (arcTop (own), juce::Colour (0xffff5a5a), 6));
}

TEST_F (LookTest, KnobPointerFollowsTheValue)
{
    juce::Slider slider;
    // The slider's rotary range is -2.4 to 2.4 radians, so position 0.5 is angle 0 and points
    // straight up.
    const auto pointerAt = [&] (float pos, int x, int y)
    {
        juce::Image image (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 100, 100, pos, -2.4f, 2.4f, slider);
        return coloursNear (image.getPixelAt (x, y), qm::kCream, 12);
    };
    // K = 33, C = 29.37: the pointer runs 26.4 to 11.7 pixels from the centre along its angle
    EXPECT_TRUE (pointerAt (0.5f, 50, 50 - 20));
    // At position 0 the pointer lies along -2.4 radians, so (50, 30) stays clear of it.
    EXPECT_FALSE (pointerAt (0.0f, 50, 50 - 20));
    // At position 1 the angle is 2.4: 20 * sin 2.4 is 13.51, which rounds to 14, and 20 * cos 2.4
    // is -14.75, which rounds to -15, so the point checked is (64, 65).
    EXPECT_TRUE (
        pointerAt (1.0f, 50 + (int) std::lround (20 * std::sin (2.4)), 50 - (int) std::lround (20 * std::cos (2.4))));
}

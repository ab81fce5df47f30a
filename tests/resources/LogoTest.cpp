/*
 * Checks that the embedded logo resource is a PNG decoding to a 360-pixel square with alpha,
 * transparent at the corner and opaque at the centre.
 */
#include <AmberBowResources.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

TEST (Resources, LogoIsA360SquarePngWithAlpha)
{
    int size = 0;
    const char* data = AmberBowResources::getNamedResource ("logo_png", size);
    ASSERT_NE (data, nullptr);
    // A PNG signature carries the letters PNG at bytes 1 to 3.
    EXPECT_EQ (std::string (data + 1, 3), "PNG");
    const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 360);
    EXPECT_EQ (image.getHeight(), 360);
    EXPECT_TRUE (image.hasAlphaChannel());
    // transparent corners, opaque centre
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (180, 180).getAlpha(), 255);
}

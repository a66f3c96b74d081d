/*
 * Pixel helpers shared by the editor tests: makeCanvas gives a software ARGB image, and blend
 * predicts a composited colour. coloursNear and pixelIs compare colours with a tolerance per
 * channel and report the values and the position, while paintedArea and imagesEqual look at whole
 * images. All of them are inline and keep no state.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vellumtone::test
{

/** A blank ARGB canvas drawn by JUCE's software renderer, so that no display is needed. */
inline juce::Image makeCanvas (int width, int height, juce::Colour background = juce::Colour())
{
    // Created cleared, so without a background every pixel starts as transparent black, which is
    // also paintedArea's default blank.
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    // A transparent background skips the fill and leaves the image cleared.
    if (! background.isTransparent())
        juce::Graphics (image).fillAll (background);

    return image;
}

/** `over` painted onto an opaque `under` with the given coverage (0..1). */
inline juce::Colour blend (juce::Colour under, juce::Colour over, float coverage)
{
    // The over colour's own alpha scales the coverage, so alpha 0x40 at coverage 1 moves 64/255 of
    // the way; the result is opaque whenever under is.
    return under.interpolatedWith (over.withAlpha (1.0f), over.getFloatAlpha() * coverage);
}

/** Passes when every channel (alpha included) lies within the tolerance. */
inline ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto near = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };

    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
         && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got 0x" << actual.toDisplayString (true)
                                         << ", expected 0x" << expected.toDisplayString (true)
                                         << " within " << tolerance;
}

inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 0)
{
    auto result = coloursNear (image.getPixelAt (x, y), expected, tolerance);

    if (! result)
        result << " at (" << x << ", " << y << ")";

    return result;
}

/** The smallest rectangle holding every pixel that differs from `blank`. */
inline juce::Rectangle<int> paintedArea (const juce::Image& image, juce::Colour blank = juce::Colour())
{
    // Stays empty when no pixel differs from blank.
    juce::Rectangle<int> area;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != blank)
                area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                      : area.getUnion ({ x, y, 1, 1 });

    return area;
}

inline bool imagesEqual (const juce::Image& a, const juce::Image& b)
{
    // Images of different sizes count as unequal before any pixel is read.
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

} // namespace vellumtone::test

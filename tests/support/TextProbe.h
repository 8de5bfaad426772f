#pragma once
// Paints a component as the screen shows it and records every glyph drawn:
// its height on screen in pixels, how much it was squeezed sideways, and
// where it is. Readability checks read text sizes from this, whatever
// widget or paint routine drew the text.

#include <JuceHeader.h>
#include <vector>

namespace tarnwick::test
{
struct DrawnGlyph
{
    float heightPx = 0;           // the font's height after every transform
    float squeeze = 1;            // the font's horizontal scale (1 = as designed)
    juce::Point<int> at;          // where it was drawn, in the component's pixels
    juce::Rectangle<float> box;   // the glyph's ink, in the component's pixels (empty for a blank)
    juce::String typeface;
};

// message thread: paints the component (and its children) at its own size
// times scale (what its parents' transforms make of it on screen).
std::vector<DrawnGlyph> drawnGlyphs (juce::Component&, float scale = 1.0f);
}

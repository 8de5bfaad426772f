#pragma once
// The one place that knows which JUCE version we build against. JUCE 8 makes
// fonts from juce::FontOptions and measures text through GlyphArrangement;
// JUCE 7 (Debian's 7.0.5) has neither, so both go through these shims.

#include <JuceHeader.h>

namespace ui
{
// A font on a shared typeface with the framework's height (not points) and an
// extra kerning factor; everything else stays at the framework's defaults.
inline juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height, float kerning = 0.0f)
{
   #if JUCE_MAJOR_VERSION >= 8
    auto options = typeface != nullptr ? juce::FontOptions (typeface) : juce::FontOptions();
    return juce::Font (options.withHeight (height).withKerningFactor (kerning));
   #else
    juce::Font font = typeface != nullptr ? juce::Font (typeface) : juce::Font();
    font.setHeight (height);
    if (kerning != 0.0f)
        font.setExtraKerningFactor (kerning);
    return font;
   #endif
}

// Width of a single line of text in the given font, in the font's units.
inline float textWidth (const juce::Font& font, const juce::String& text)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
   #else
    return font.getStringWidthFloat (text);
   #endif
}
} // namespace ui

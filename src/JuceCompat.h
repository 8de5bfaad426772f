#pragma once
// The one place that knows the differences between JUCE 7 and JUCE 8.

#include <JuceHeader.h>

namespace compat
{
// Starts a thread with realtime scheduling at the given priority (0..10).
// JUCE 7 takes a plain options struct, JUCE 8 a builder. Where the system
// refuses realtime scheduling (no rtprio for this user), JUCE does not start
// the thread at all, so fall back to the highest ordinary priority rather
// than run without the thread.
inline bool startRealtimeThread (juce::Thread& thread, int priority)
{
#if JUCE_MAJOR_VERSION >= 8
    if (thread.startRealtimeThread (juce::Thread::RealtimeOptions {}.withPriority (priority)))
        return true;
#else
    juce::Thread::RealtimeOptions options;
    options.priority = priority;
    if (thread.startRealtimeThread (options))
        return true;
#endif
    return thread.startThread (juce::Thread::Priority::highest);
}
}

// Fonts: JUCE 8 makes them from juce::FontOptions and measures text through
// GlyphArrangement; JUCE 7 (Debian's 7.0.5) has neither.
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
}   // namespace ui

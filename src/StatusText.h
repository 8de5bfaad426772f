#pragma once
// Status texts are patterns in tables; each "{}" in one takes the next detail.
// One filler for every table, so a detail that itself holds "{}" (a preset's
// name, a file name) is never filled in again. Message thread.

#include <JuceHeader.h>

inline juce::String fillIn (const char* text, const juce::StringArray& details)
{
    juce::String result;
    juce::String rest (text);
    for (const auto& d : details)
    {
        const int at = rest.indexOf ("{}");
        if (at < 0)
            break;
        result << rest.substring (0, at) << d;
        rest = rest.substring (at + 2);
    }
    return result + rest.replace ("{}", {});
}

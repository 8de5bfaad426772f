#pragma once
// Where the user's own files live: the settings file and the preset library.
// A tool that must never touch them (the demo) gives its process a folder of
// its own instead; the plug-in and the Standalone app never do.

#include <JuceHeader.h>

namespace userFolder
{
// message thread, before any processor exists: the settings and the library
// are kept in folder from now on.
void redirect (const juce::File& folder);
// The folder given to redirect, or none (the user's own places).
juce::File redirected();
}

#pragma once
// What the file choosers start from and what they write: each kind of file
// (the library's JSON, .syx sounds) opens in the folder last used for it,
// kept in the settings file; a name the user typed is written as typed,
// gaining the kind's extension only when it has none. Message thread.

#include <JuceHeader.h>

namespace filechoice
{
enum class Kind
{
    libraryJson,
    syx
};

// "json" or "syx".
juce::String extensionOf (Kind kind);

// The folder last used for the kind when it still exists, else Documents
// (the home folder when there is none).
juce::File folderFor (Kind kind, const juce::PropertySet& settings);

// Keeps the folder of a chosen file for the kind. A key older versions do
// not know, so their settings file reads as before.
void remember (Kind kind, const juce::File& chosen, juce::PropertySet& settings);

// True when the name ends in an extension: a dot followed by up to eight
// letters or digits with at least one letter ("12.03.2025" has none: its
// dots are part of the name).
bool hasExtension (const juce::File& file);

// The file to write for a name the save chooser returned: the chosen file
// itself, or with the kind's extension added when it has none.
juce::File targetFor (Kind kind, const juce::File& chosen);

// True when the target may be written: it is what the chooser confirmed
// (its overwrite question covered it), or no file of that name exists yet.
bool mayWrite (const juce::File& chosen, const juce::File& target);
}

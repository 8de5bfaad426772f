#include "UserFolder.h"

namespace userFolder
{
namespace
{
// Written once at start-up, before anything reads it.
juce::File& folderOf()
{
    static juce::File folder;
    return folder;
}
}

void redirect (const juce::File& folder) { folderOf() = folder; }

juce::File redirected() { return folderOf(); }
}

#include "FileChoice.h"

namespace filechoice
{
namespace
{
// clang-format off
struct KindInfo { Kind kind; const char* key; const char* extension; };
constexpr KindInfo kinds[] {
    { Kind::libraryJson, "lastLibraryFolder", "json" },
    { Kind::syx,         "lastSyxFolder",     "syx" },
};
// clang-format on

const KindInfo& infoOf (Kind kind)
{
    for (auto& k : kinds)
        if (k.kind == kind)
            return k;
    return kinds[0];
}
}

juce::String extensionOf (Kind kind)
{
    return infoOf (kind).extension;
}

juce::File folderFor (Kind kind, const juce::PropertySet& settings)
{
    const auto path = settings.getValue (infoOf (kind).key);
    // Only a full path counts: a relative one would resolve against whatever
    // folder the host runs in.
    if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
        return juce::File (path);
    // Documents may not exist (a fresh Linux home): a chooser given it opens
    // somewhere else for each kind, so every kind starts in the home folder.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return documents.isDirectory() ? documents : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void remember (Kind kind, const juce::File& chosen, juce::PropertySet& settings)
{
    if (chosen == juce::File())
        return;
    const auto folder = chosen.isDirectory() ? chosen : chosen.getParentDirectory();
    settings.setValue (infoOf (kind).key, folder.getFullPathName());
}

bool hasExtension (const juce::File& file)
{
    const auto name = file.getFileName();
    const int dot = name.lastIndexOfChar ('.');
    if (dot <= 0)
        return false;
    const auto tail = name.substring (dot + 1);
    return tail.isNotEmpty() && tail.length() <= 8 && tail.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
        && tail.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

juce::File targetFor (Kind kind, const juce::File& chosen)
{
    if (chosen == juce::File() || hasExtension (chosen))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + "." + extensionOf (kind));
}

bool mayWrite (const juce::File& chosen, const juce::File& target)
{
    return target == chosen || ! target.exists();
}
}

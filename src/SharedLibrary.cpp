#include "SharedLibrary.h"

#include <mutex>
#include <set>
#include <utility>

namespace
{
// Hosts may make instances on more than one thread; the list is short.
std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

std::map<juce::String, std::weak_ptr<SharedLibrary>>& registry()
{
    static std::map<juce::String, std::weak_ptr<SharedLibrary>> r;
    return r;
}

// Two presets are one when a reader cannot tell them apart: the controller
// list is written afresh from a dump, so it counts only without one; a tag
// (favourite, category) is a change like any other.
bool samePreset (const VoyagerPreset* a, const VoyagerPreset* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->name != b->name || a->dump != b->dump || ! a->sameTags (*b))
        return false;
    return a->hasValidDump() || a->cc == b->cc;
}

const VoyagerPreset* find (const std::map<juce::String, VoyagerPreset>& presets, const juce::String& key)
{
    const auto it = presets.find (key);
    return it != presets.end() ? &it->second : nullptr;
}

constexpr const char* keptTheirs = "Another program changed {} in the library file too - its version was kept";
constexpr const char* unreadableKept =
    "The library file could not be read - it is kept as {}";
constexpr const char* unreadableNotKept =
    "The library file could not be read and no copy of it could be kept - it was not written over: {}";
constexpr int namedKeys = 4;   // more are counted, not named
}

//==============================================================================
std::shared_ptr<SharedLibrary> SharedLibrary::attach (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (registryLock());
    auto& slot = registry()[file.getFullPathName()];
    if (auto existing = slot.lock())
        return existing;
    auto made = std::make_shared<SharedLibrary> (file);
    slot = made;
    return made;
}

SharedLibrary::SharedLibrary (const juce::File& f)
    : file (f), editor (library, [this] (const PresetLibrary&) { return save(); })
{
    editor.setRefresher ([this] { return mergeOutsideChange(); });
}

uint64_t SharedLibrary::hashOf (const juce::File& f)
{
    // FNV-1a over the file's bytes: tells any change of content, not just of size and time.
    juce::MemoryBlock bytes;
    if (! f.existsAsFile() || ! f.loadFileAsData (bytes))
        return 0;
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        h = (h ^ static_cast<const uint8_t*> (bytes.getData())[i]) * 1099511628211ull;
    return h;
}

bool SharedLibrary::needsReading() const
{
    // message thread: size and time only, so a new instance reads nothing
    return ! seen.known || file.getSize() != seen.size || file.getLastModificationTime() != seen.modified;
}

void SharedLibrary::remember (const std::map<juce::String, VoyagerPreset>& presets, bool readable)
{
    seen.known = true;
    seen.readable = readable;
    seen.size = file.getSize();
    seen.modified = file.getLastModificationTime();
    seen.hash = hashOf (file);
    seen.presets = presets;
}

void SharedLibrary::markRead()
{
    // The library may have come from elsewhere (a first start); whether the
    // file reads is found out before it is first written.
    remember (library.presets, false);
    editor.clearHistory();
    changed();
}

juce::StringArray SharedLibrary::mergeOutsideChange()
{
    juce::StringArray taken;
    PresetLibrary theirs;
    if (! seen.known || ! file.existsAsFile() || hashOf (file) == seen.hash || theirs.readFile (file) <= 0)
        return taken;

    std::set<juce::String> keys;
    for (auto* m : { &seen.presets, &theirs.presets, &library.presets })
        for (auto& entry : *m)
            keys.insert (entry.first);

    juce::StringArray bothChanged;
    for (auto& key : keys)
    {
        const auto* base = find (seen.presets, key);
        const auto* other = find (theirs.presets, key);
        const auto* mine = find (library.presets, key);
        if (samePreset (base, other) || samePreset (other, mine))
            continue;   // they left this slot alone, or made it what we have: ours stands
        if (! samePreset (base, mine))
            bothChanged.add (key);
        taken.add (key);
        if (other != nullptr)
            library.presets.insert_or_assign (key, *other);
        else
            library.presets.erase (key);
    }

    if (! bothChanged.isEmpty())
    {
        auto keyList = bothChanged.joinIntoString (", ", 0, namedKeys);
        if (bothChanged.size() > namedKeys)
            keyList << " and " << (bothChanged.size() - namedKeys) << " more";
        note = juce::String (keptTheirs).replace ("{}", keyList);
    }
    // What the file holds now is the state the next change is measured from.
    remember (theirs.presets, true);
    changed();
    return taken;
}

juce::StringArray SharedLibrary::takeInOutsideChange()
{
    // message thread
    if (! seen.known)
        return {};
    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime();
    const bool looksSame = size == lookedSize && modified == lookedModified;
    // File times have a coarse tick: a write just after another may keep both
    // size and time, so while the time is recent the content decides, a few
    // times a second.
    const double real = juce::Time::getMillisecondCounterHiRes();
    const bool recent = juce::Time::getCurrentTime() - modified < juce::RelativeTime::seconds (2.0);
    if (looksSame && ! (recent && real >= nextContentLook))
        return {};
    lookedSize = size;
    lookedModified = modified;
    nextContentLook = real + 250.0;
    return mergeOutsideChange();
}

bool SharedLibrary::keepUnreadableFile()
{
    // message thread: a file that does not read as a library (damaged, or
    // written by something else) may still hold what the user can rescue;
    // it is written over only once a dated copy of it is kept.
    if (! file.existsAsFile() || file.getSize() == 0)
        return true;
    if (seen.known && seen.readable && hashOf (file) == seen.hash)
        return true;
    if (PresetLibrary check; check.readFile (file) > 0)
        return true;

    juce::File backup;
    if (! PresetLibrary::backUp (file, backup) || backup == juce::File())
    {
        note = juce::String (unreadableNotKept).replace ("{}", file.getFullPathName());
        return false;
    }
    note = juce::String (unreadableKept).replace ("{}", backup.getFullPathName());
    return true;
}

bool SharedLibrary::save()
{
    // message thread
    mergeOutsideChange();
    if (! keepUnreadableFile() || ! library.writeFile (file))
        return false;
    remember (library.presets, true);
    changed();
    return true;
}

juce::String SharedLibrary::takeNote()
{
    return std::exchange (note, {});
}

bool SharedLibrary::replaceAll (PresetLibrary fresh)
{
    // message thread: the old library is kept by the caller's backup; the
    // file is then the one this process has read, so no outside change is
    // seen. A library that could not be written is not taken: what the file
    // and every instance hold stays as it was.
    if (! fresh.writeFile (file))
        return false;
    library.presets = std::move (fresh.presets);
    editor.clearHistory();
    changed();
    remember (library.presets, true);
    return true;
}

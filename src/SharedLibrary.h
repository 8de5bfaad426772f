#pragma once
// The one preset library of a process: every plug-in instance that uses the
// same library file holds the same object, so a store or a scan in one shows in
// all of them at once and none writes a stale copy over another's work. One
// undo history per library. Before each write the file is checked for a change
// made by another program since it was last read or written; what that change
// touched is taken in, and where both sides changed a slot, theirs is kept.
// Message thread only.

#include "LibraryEditor.h"
#include "PresetLibrary.h"

#include <cstdint>
#include <memory>

class SharedLibrary
{
public:
    // The library of this file, made on the first call; the last holder's
    // release frees it.
    static std::shared_ptr<SharedLibrary> attach (const juce::File& file);

    explicit SharedLibrary (const juce::File& file);

    const juce::File file;
    PresetLibrary library;
    LibraryEditor editor;

    // True until the library was read (or found missing) once, and again when
    // the file on disk no longer is the one read or written last.
    bool needsReading() const;
    // Remembers the file as it is now as the state this library came from.
    void markRead();

    // Writes the library, taking in another program's change first; false
    // when the file could not be written (the library keeps what it holds).
    // A file that cannot be read is kept as a dated backup first, and the
    // note says so; without that copy nothing is written.
    bool save();
    // Replaces the whole library (a library file, the built-in set) and
    // writes it without taking in the file's old contents; the undo history
    // starts afresh. False, with nothing changed, when it could not be written.
    bool replaceAll (PresetLibrary fresh);

    // Takes in another program's change to the file (a second DAW, a synced
    // folder) now rather than at this library's next write; the keys it
    // changed. Cheap enough for every timer tick: the file's size and time,
    // and its content only while its time is too recent to tell a second
    // write within the same time stamp.
    juce::StringArray takeInOutsideChange();

    // What the last save took from another program, for the status line;
    // empty when nothing. Reading it clears it.
    juce::String takeNote();

    // Counts every change to the library by any instance; pages compare it
    // to know when to draw again.
    uint64_t changeCount() const noexcept { return changes; }
    void changed() noexcept { ++changes; }

private:
    struct DiskState
    {
        bool known = false;
        bool readable = false;   // the file read (or was written) as a library then
        juce::int64 size = -1;
        juce::Time modified;
        uint64_t hash = 0;
        std::map<juce::String, VoyagerPreset> presets;   // what the file held then
    };

    DiskState seen;
    // The file's size and time when takeInOutsideChange last looked.
    juce::int64 lookedSize = -1;
    juce::Time lookedModified;
    double nextContentLook = 0;   // real ms
    juce::String note;
    uint64_t changes = 0;

    static uint64_t hashOf (const juce::File& file);
    void remember (const std::map<juce::String, VoyagerPreset>& presets, bool readable);
    // Takes in what another program changed since the state seen last; the
    // keys whose presets it changed here.
    juce::StringArray mergeOutsideChange();
    // Keeps a dated copy of a library file that cannot be read before it is
    // written over; false (nothing may be written) when no copy could be made.
    bool keepUnreadableFile();
};

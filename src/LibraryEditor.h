#pragma once
// Editing the preset library: store, rename, copy, move/swap, delete, import
// and the user's tags (favourite, category), each one undoable step. Every step is written to the library file
// at once; a step whose write fails is taken back in memory, so the file and
// the library never disagree. Message thread only, like the library itself.

#include "PresetLibrary.h"
#include "VoyagerModel.h"

#include <deque>
#include <functional>
#include <optional>

class LibraryEditor
{
public:
    // Steps kept for undo; older ones are forgotten.
    static constexpr int kUndoSteps = 100;

    // One library slot, bank 0..6 (A..G) and program 0..127.
    struct Slot
    {
        int bank = 0, program = 0;

        juce::String key() const { return PresetLibrary::key (bank, program); }
        bool isValid() const noexcept
        {
            return bank >= 0 && bank < voy::kNumBanks && program >= 0 && program < voy::kNumPrograms;
        }
        bool operator== (const Slot& o) const noexcept { return bank == o.bank && program == o.program; }
        // The next slot in library order (G-128 has none: an invalid slot).
        Slot next() const noexcept
        {
            return program + 1 < voy::kNumPrograms ? Slot { bank, program + 1 } : Slot { bank + 1, 0 };
        }
    };

    // What a step did: ok false when nothing changed (text says why).
    struct Result
    {
        bool ok = false;
        juce::String text;
        int placed = 0, notPlaced = 0;   // import only
    };

    // Writes the library to its file; true only when the file was written and
    // read back whole. Tests put a file in a folder that cannot be made.
    using Writer = std::function<bool (const PresetLibrary&)>;

    LibraryEditor (PresetLibrary& library, Writer writer);

    // Takes in what another program changed in the library file before a
    // step is applied; the keys it changed. A step that finds one of its
    // slots changed that way is refused whole, so no half of a move or swap
    // is kept and no preset is lost.
    using Refresher = std::function<juce::StringArray()>;
    void setRefresher (Refresher r) { refresher = std::move (r); }

    // The writer that uses the library's own safe write into file.
    static Writer fileWriter (const juce::File& file);

    // Device ID for dumps this editor builds, and the sound a preset stored as
    // controller values alone is completed from when it needs a dump.
    void setDeviceId (int id) noexcept { deviceId = id & 0x7f; }
    void setBaseSound (const PanelDump& sound) noexcept { baseSound = sound; }

    Result store (Slot slot, const PanelDump& sound);
    Result rename (Slot slot, const juce::String& name);
    Result copy (Slot from, Slot to);
    // Puts a preset taken earlier (copied, perhaps since changed or deleted
    // in its slot) into a slot; from names where it came from.
    Result paste (const VoyagerPreset& preset, const juce::String& from, Slot to);
    // Onto a full slot the two presets swap.
    Result move (Slot from, Slot to);
    Result remove (Slot slot);
    // The user's tags; a category of none clears it.
    Result setFavourite (Slot slot, bool favourite);
    Result setCategory (Slot slot, std::optional<SoundCategory> category);
    // Each preset goes into the next free slot from start on (replace: into
    // the next slots in order, whatever they hold), up to G-128.
    Result importPresets (Slot start, const std::vector<VoyagerPreset>& incoming, bool replace);

    // False too when the step would leave the library empty (a library
    // keeps one preset): an undo that cannot be done is not offered.
    bool canUndo() const noexcept { return ! undoSteps.empty() && ! wouldEmpty (undoSteps.back(), false); }
    bool canRedo() const noexcept { return ! redoSteps.empty() && ! wouldEmpty (redoSteps.back(), true); }
    Result undo();
    Result redo();
    // Forgets every step (the library was replaced from outside the editor).
    void clearHistory();

    // The preset's 149-byte dump, built from the base sound and its controller
    // values when it was stored without one; its own name goes into the dump.
    std::vector<uint8_t> dumpOf (const VoyagerPreset& preset) const;

private:
    struct Change
    {
        juce::String key;
        std::optional<VoyagerPreset> before, after;
    };
    struct Step
    {
        juce::String what;   // "Stored A-001 Fat Bass"
        std::vector<Change> changes;
    };

    PresetLibrary& library;
    Writer writer;
    Refresher refresher;
    int deviceId = 0;
    PanelDump baseSound {};
    std::deque<Step> undoSteps, redoSteps;

    std::optional<VoyagerPreset> at (const juce::String& key) const;
    void put (const juce::String& key, const std::optional<VoyagerPreset>& preset);
    Change changeTo (Slot slot, std::optional<VoyagerPreset> after) const;
    // Applies the step and writes; on a failed write the library is put back.
    bool apply (const Step& step, bool forward);
    Result commit (Step step);
    // Runs the refresher; a refusal when another program changed one of the
    // step's slots (forward: from what the step found).
    std::optional<Result> takeInOutsideChange (const Step& step, bool forward, const juce::String& what);
    // True when the slots still hold what the step left (forward: what it found).
    bool stillApplies (const Step& step, bool forward) const;
    // The step's slots that no longer hold what it expects.
    juce::StringArray changedSlots (const Step& step, bool forward) const;
    bool wouldEmpty (const Step& step, bool forward) const noexcept;
    // Undo or redo of the last step of from, onto to.
    Result replay (std::deque<Step>& from, std::deque<Step>& to, bool forward);
    static Result failure (const juce::String& text) { return { false, text }; }
};

#pragma once
// The sound's own undo history and A/B slots. A sound is kept whole, as the
// 143-byte panel dump: it holds every control value and the bits the plug-in
// does not model, so putting a sound back loses nothing. Pure data and
// functions; message thread.

#include "VoyagerModel.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

// What it takes to turn the sound `from` into `to`.
struct SoundDiff
{
    uint64_t controls = 0;        // bit i: control i's value differs
    bool needsDump = false;       // an EDIT setting, the name or an unmodelled bit differs
    uint64_t knobsToFollow = 0;   // differing knobs whose field is what their controllers write

    // Knobs to send after a dump: the synth's panel knobs take their exact
    // 14-bit values from controllers, so the knobs the dump changes follow it;
    // except a knob whose field holds the synth's own low bits (a sound read
    // from it), which the dump alone puts back exactly and a controller would
    // overwrite.
    uint64_t knobsAfterDump() const noexcept;
    int numControls() const noexcept;
};

SoundDiff diffSounds (const PanelDump& from, const PanelDump& to);

class SoundHistory
{
public:
    static constexpr size_t kMaxSteps = 200;

    // Each sound is kept with the A/B slot that was active with it (0 = A,
    // 1 = B), so stepping back over a switch also lights the slot that sound
    // belongs to. Every call names the slot: a default would quietly file a
    // B sound under A.
    struct State
    {
        PanelDump sound {};
        int slot = 0;
        bool operator== (const State& o) const { return sound == o.sound && slot == o.slot; }
    };

    // Forgets every step; `now` is the sound from here on.
    void reset (const PanelDump& now, int slot);
    // Records the change to `now` as one step; false when nothing changed.
    bool commit (const PanelDump& now, int slot);
    // Takes `now` as the current sound without a step (a change that is not
    // the user's: host automation, host undo).
    void rebase (const PanelDump& now, int slot) { committed = { now, slot }; }

    // The sound to put back, or nothing. A change not yet recorded becomes a
    // step first, so undo takes back exactly that change.
    std::optional<PanelDump> undo (const PanelDump& now, int slot);
    // The sound taken back last, or nothing (also after a new change).
    std::optional<PanelDump> redo (const PanelDump& now, int slot);

    bool canUndo() const noexcept { return ! past.empty(); }
    bool canRedo() const noexcept { return ! future.empty(); }
    size_t undoSteps() const noexcept { return past.size(); }
    size_t redoSteps() const noexcept { return future.size(); }
    const PanelDump& current() const noexcept { return committed.sound; }
    // The slot active with the current sound.
    int currentSlot() const noexcept { return committed.slot; }

private:
    State committed {};
    std::deque<State> past, future;   // oldest first
};

// Two sound slots to compare. The active slot's sound is the current sound;
// its stored copy is refreshed whenever the user switches or copies.
struct AbSlots
{
    std::array<PanelDump, 2> slot {};
    std::array<bool, 2> filled { false, false };
    int active = 0;   // 0 = A, 1 = B
};

#pragma once
// New sounds from old ones: MUTATE (a small random variation), RANDOMISE
// (every unlocked section anew, within musically sensible ranges) and MORPH
// (a point between two sounds). Pure functions over the synth model, seeded,
// so the same inputs always give the same sound; any thread.

#include "VoyagerModel.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace explore
{
// The sections a user can lock. The master volume is in Output, which is always locked.
enum class Section
{
    Oscillators = 0,
    Mixer,
    Filters,
    Envelopes,
    Modulation,
    Edit,
    Output
};
inline constexpr int kNumSections = 7;

// Button texts, in Section order.
inline constexpr std::array<const char*, kNumSections> kSectionNames {
    "OSC", "MIXER", "FILTERS", "ENVELOPES", "MOD", "EDIT", "OUTPUT"
};

// true = locked (left as it is).
using Locks = std::array<bool, kNumSections>;

Section sectionOf (int controlIndex);
bool isLocked (const Locks& locks, int controlIndex);
// Every section a user may unlock is locked: nothing can change.
bool allLocked (const Locks& locks);

// At least one oscillator or the noise is on and up in the mixer, the filter
// is open a little, and the volume envelope opens.
bool isAudible (const PanelDump& sound);

// amount 0 (subtle) .. 1 (wild). Knobs move by an amount-scaled random step;
// switches change only above half the amount range; EDIT settings only when
// Edit is unlocked.
PanelDump mutate (const PanelDump& from, double amount, const Locks& locks, uint32_t seed);

PanelDump randomise (const PanelDump& from, const Locks& locks, uint32_t seed);

// position 0 = a, 1 = b. Knobs interpolate; everything else (switches, EDIT
// settings, the name and unmodelled bits) is the nearer end's.
PanelDump morph (const PanelDump& a, const PanelDump& b, double position);

// A morph's two ends and the sounds made between them. The ends stay the
// sounds they were when the morph began for as long as the current sound is
// one this morph made; a sound changed another way (an edit, undo to before
// the morph, A/B, a preset) lets them go. Message thread.
class MorphEnds
{
public:
    static constexpr size_t kRemembered = 256;   // positions remembered for undo and redo

    // Whether the held ends still apply to the current sound.
    bool holdFor (const PanelDump& current) const { return ends.has_value() && positionOf (current).has_value(); }
    // Takes new ends; the current sound is the start (position 0 when it is a).
    void take (const PanelDump& a, const PanelDump& b);
    void clear();
    bool hasEnds() const noexcept { return ends.has_value(); }

    // The sound at this position between the ends (which must be held), remembered.
    PanelDump at (double position);
    // Where the current sound lies on this morph: the position that made it,
    // or nothing when the morph did not make it.
    std::optional<double> positionOf (const PanelDump& current) const;

private:
    struct Made
    {
        PanelDump sound;
        double position;
    };
    std::optional<std::pair<PanelDump, PanelDump>> ends;
    std::deque<Made> made;   // newest last
};
}

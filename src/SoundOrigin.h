#pragma once
// Where the current sound came from in the library: the slot it was loaded
// from or stored to, and the sound as it was then. The display's slot label
// and the "edited" mark are read from it. It follows the preset when the
// library moves it, and goes back with the sound when undo or redo puts an
// earlier sound back. Pure data; message thread.

#include "LibraryEditor.h"
#include "VoyagerModel.h"

#include <deque>
#include <functional>
#include <optional>

class SoundOrigin
{
public:
    using Slot = LibraryEditor::Slot;
    // The sound a slot of the library holds; none for an empty slot.
    using PresetAt = std::function<std::optional<PanelDump> (Slot)>;

    static constexpr size_t kMaxKnown = 256;

    // The current sound is `sound`, from `slot` (none: from no slot). With a
    // reference, `reference` is the sound the slot gave; without one, nothing
    // is known to compare with (a program change on the synth).
    void take (std::optional<Slot> slot, const PanelDump& sound, std::optional<PanelDump> reference);
    // The current sound is said to come from `slot` with nothing known to
    // compare it with (a program change on the synth); nothing is remembered.
    void relabel (std::optional<Slot> slot);
    // A change of the user's became `sound`: remembered with the origin it
    // has now, so that undo back to it finds that origin again.
    void remember (const PanelDump& sound);
    // Undo or redo put `sound` back: it takes the origin it had when last
    // remembered; false (and no origin) when it was never seen.
    bool recall (const PanelDump& sound);
    // The library changed: the origin's preset is looked for where it is now
    // (the same sound; a renamed one counts). False when it has gone.
    bool follow (const PresetAt& presetAt);

    std::optional<Slot> slot() const noexcept { return from; }
    // True when `sound` differs from the sound its slot gave (the output
    // level aside: a preset never sets it).
    bool edited (const PanelDump& sound) const;

    // The same sound, whatever its name and output level.
    static bool sameSound (const PanelDump& a, const PanelDump& b);

private:
    struct Known
    {
        PanelDump sound {};
        std::optional<Slot> slot;
        std::optional<PanelDump> reference;
    };

    std::optional<Slot> from;
    std::optional<PanelDump> reference;
    std::deque<Known> known;   // oldest first
};

// Undo steps of whole sounds, and what differs between two sounds.

#include "SoundHistory.h"

#include <bit>

uint64_t SoundDiff::knobsAfterDump() const noexcept
{
    return needsDump ? knobsToFollow : 0;
}

int SoundDiff::numControls() const noexcept
{
    return std::popcount (controls);
}

namespace
{
// Whether the knob's field in the sound is exactly what its controllers write
// on the synth; otherwise its two low bits are the synth's own.
bool fieldIsControllerWritten (const PanelDump& sound, const voy::Control& knob, int value)
{
    PanelDump probe = sound;
    voy::writeValue (probe, knob, value ^ 1);
    voy::writeValue (probe, knob, value);
    return probe == sound;
}
}

SoundDiff diffSounds (const PanelDump& from, const PanelDump& to)
{
    const auto& table = voy::controls();
    SoundDiff diff;
    // `from` with every differing controller-reachable control set as its
    // controllers would set it: whatever still differs only a dump can change.
    PanelDump reachable = from;
    for (size_t i = 0; i < table.size(); ++i)
    {
        const int target = voy::readValue (to, table[i]);
        if (voy::readValue (from, table[i]) == target)
            continue;
        diff.controls |= uint64_t { 1 } << i;
        if (table[i].kind != voy::Kind::Edit)
            voy::writeValue (reachable, table[i], target);
        if (table[i].kind == voy::Kind::Knob && fieldIsControllerWritten (to, table[i], target))
            diff.knobsToFollow |= uint64_t { 1 } << i;
    }
    for (size_t k = 0; k < reachable.size(); ++k)
        if ((reachable[k] & 0x7F) != (to[k] & 0x7F))
            diff.needsDump = true;
    return diff;
}

//==============================================================================
void SoundHistory::reset (const PanelDump& now, int slot)
{
    committed = { now, slot };
    past.clear();
    future.clear();
}

bool SoundHistory::commit (const PanelDump& now, int slot)
{
    const State state { now, slot };
    if (state == committed)
        return false;
    past.push_back (committed);
    if (past.size() > kMaxSteps)
        past.pop_front();
    future.clear();
    committed = state;
    return true;
}

std::optional<PanelDump> SoundHistory::undo (const PanelDump& now, int slot)
{
    commit (now, slot);
    if (past.empty())
        return std::nullopt;
    future.push_back (committed);
    committed = past.back();
    past.pop_back();
    return committed.sound;
}

std::optional<PanelDump> SoundHistory::redo (const PanelDump& now, int slot)
{
    if (commit (now, slot) || future.empty())
        return std::nullopt;
    past.push_back (committed);
    committed = future.back();
    future.pop_back();
    return committed.sound;
}

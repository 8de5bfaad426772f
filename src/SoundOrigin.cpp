/*
 * Tracks which library slot the current sound came from and the sound that slot gave, comparing
 * sounds with their output level zeroed. take and relabel set the origin, and remember logs each
 * user change together with its origin. recall restores the origin by finding a sound in that log,
 * follow finds the reference again after the library moves presets, and edited compares a sound
 * with the reference.
 */
#include "SoundOrigin.h"

namespace
{
// The sound with its output level set to zero and, unless asked, its name cleared.
PanelDump comparable (PanelDump d, bool keepName)
{
    // Looked up once; a negative index leaves the level as it is.
    static const int volume = voy::indexOf ("masterVol");
    if (volume >= 0)
        voy::writeValue (d, voy::controls()[(size_t) volume], 0);
    if (! keepName)
        voy::setName (d, {});
    return d;
}
}   // namespace

bool SoundOrigin::sameSound (const PanelDump& a, const PanelDump& b)
{
    return comparable (a, false) == comparable (b, false);
}

void SoundOrigin::take (std::optional<Slot> slot, const PanelDump& sound, std::optional<PanelDump> ref)
{
    from = slot;
    reference = std::move (ref);
    remember (sound);
}

void SoundOrigin::relabel (std::optional<Slot> slot)
{
    from = slot;
    reference.reset();
}

void SoundOrigin::remember (const PanelDump& sound)
{
    known.push_back ({ sound, from, reference });
    while (known.size() > kMaxKnown)
        known.pop_front();
}

bool SoundOrigin::recall (const PanelDump& sound)
{
    // Names are kept here, so remembered sounds that differ only in name are told apart; searching
    // from the back makes the newest match win.
    const auto wanted = comparable (sound, true);
    for (auto it = known.rbegin(); it != known.rend(); ++it)
        if (comparable (it->sound, true) == wanted)
        {
            from = it->slot;
            reference = it->reference;
            return true;
        }
    from.reset();
    reference.reset();
    return false;
}

bool SoundOrigin::follow (const PresetAt& presetAt)
{
    // Without a reference there is nothing to search for, so the slot stays as it is.
    if (! from || ! reference)
        return from.has_value();
    const auto holds = [&] (Slot s) {
        const auto there = presetAt (s);
        return there && sameSound (*there, *reference);
    };
    if (holds (*from))
        return true;

    // Moved (or swapped): the slot that now holds the same sound, one with
    // the same name first.
    const auto name = voy::getName (*reference);
    std::optional<Slot> found;
    // A same-sound slot whose name matches wins at once; otherwise the first same-sound slot in
    // bank, then program, order is taken. Example: "Lead" found at A7 named "Bass" and at C2 named
    // "Lead" gives C2.
    for (int b = 0; b < voy::kNumBanks; ++b)
        for (int p = 0; p < voy::kNumPrograms; ++p)
        {
            const Slot s { b, p };
            const auto there = presetAt (s);
            if (! there || ! sameSound (*there, *reference))
                continue;
            if (voy::getName (*there) == name)
            {
                from = s;
                return true;
            }
            if (! found)
                found = s;
        }
    from = found;
    // With no match the reference goes too, so edited then reports false.
    if (! found)
        reference.reset();
    return found.has_value();
}

bool SoundOrigin::edited (const PanelDump& sound) const
{
    // Unlike sameSound, the name counts here, so a rename marks the sound edited.
    return from && reference && comparable (sound, true) != comparable (*reference, true);
}

#pragma once
// What kind of sound a preset is: the eight categories a librarian sorts by,
// their names in the library file, and a guess from a preset's name and its
// sound. Pure: no state, any thread.

#include "VoyagerModel.h"

#include <array>
#include <optional>

struct VoyagerPreset;

enum class SoundCategory
{
    bass,
    lead,
    pad,
    keys,
    percussion,
    effect,
    sequence,
    other
};

inline constexpr int kNumSoundCategories = 8;

// Every category in menu order.
inline constexpr std::array<SoundCategory, kNumSoundCategories> kSoundCategories {
    SoundCategory::bass, SoundCategory::lead, SoundCategory::pad, SoundCategory::keys,
    SoundCategory::percussion, SoundCategory::effect, SoundCategory::sequence, SoundCategory::other
};

// The name as the library file and the page write it: "bass" .. "other".
const char* categoryName (SoundCategory category) noexcept;

// The category a name stands for, in any letter case; none for other text.
std::optional<SoundCategory> categoryFromName (const juce::String& text);

// A guess from words in the name ("Kick", "Pad", "Arp" ..) and, when the name
// says nothing, from the sound: a fast filter envelope with a short release is
// percussion, a slow attack a pad, oscillators all at 16' or 32' a bass.
// sound may be null (a preset without a dump). None when nothing suggests one.
std::optional<SoundCategory> guessCategory (const juce::String& name, const PanelDump* sound);

// The guess for a library preset: its dump, or its controller values when it
// has none and they set every panel control (else its name alone).
std::optional<SoundCategory> guessCategory (const VoyagerPreset& preset);

#include "SoundCategory.h"

#include "PresetLibrary.h"

#include <cstring>

namespace
{
using C = SoundCategory;

constexpr std::array<const char*, kNumSoundCategories> kNames {
    "bass", "lead", "pad", "keys", "percussion", "effect", "sequence", "other"
};

// Words of a name, first match wins: the most telling first, so "Arp Bass"
// is a sequence and "Drum Pad" percussion. A short word that begins many
// others ("sub", "hat") must be the whole word, or its plural.
struct Keyword
{
    const char* word;
    SoundCategory category;
    bool whole = false;
};

// clang-format off
constexpr Keyword kKeywords[] {
    { "perc", C::percussion }, { "drum", C::percussion }, { "kick", C::percussion }, { "snare", C::percussion },
    { "hat", C::percussion, true }, { "hihat", C::percussion }, { "tom", C::percussion, true },
    { "clap", C::percussion }, { "rimshot", C::percussion }, { "cowbell", C::percussion }, { "shaker", C::percussion },
    { "cymbal", C::percussion }, { "conga", C::percussion }, { "bongo", C::percussion }, { "anvil", C::percussion },
    { "agogo", C::percussion }, { "wood block", C::percussion },
    { "fx", C::effect, true }, { "sfx", C::effect, true }, { "noise", C::effect }, { "laser", C::effect },
    { "siren", C::effect }, { "alarm", C::effect }, { "zap", C::effect, true }, { "riser", C::effect },
    { "explosion", C::effect }, { "wind", C::effect, true }, { "ufo", C::effect, true }, { "storm", C::effect },
    { "rain", C::effect, true }, { "surf", C::effect, true }, { "ocean", C::effect }, { "thunder", C::effect },
    { "ray gun", C::effect }, { "blaster", C::effect }, { "robot", C::effect }, { "alien", C::effect },
    { "uplifter", C::effect }, { "bird", C::effect, true },
    { "seq", C::sequence }, { "arp", C::sequence }, { "ostinato", C::sequence }, { "pattern", C::sequence },
    { "gate", C::sequence, true }, { "stutter", C::sequence }, { "chopper", C::sequence },
    { "sample hold", C::sequence }, { "s+h", C::sequence },
    { "bass", C::bass }, { "sub", C::bass, true }, { "808", C::bass, true },
    { "pad", C::pad, true }, { "string", C::pad }, { "choir", C::pad }, { "ensemble", C::pad },
    { "vox", C::pad, true }, { "voices", C::pad }, { "atmo", C::pad }, { "violin", C::pad }, { "orchestra", C::pad },
    { "keys", C::keys, true }, { "piano", C::keys }, { "organ", C::keys }, { "clav", C::keys },
    { "harpsichord", C::keys }, { "cembalo", C::keys }, { "spinet", C::keys }, { "rhodes", C::keys },
    { "drawbar", C::keys }, { "bell", C::keys, true }, { "chime", C::keys }, { "glocken", C::keys },
    { "marimba", C::keys }, { "xylophone", C::keys }, { "kalimba", C::keys }, { "mallet", C::keys },
    { "lead", C::lead }, { "solo", C::lead, true }, { "flute", C::lead }, { "clarinet", C::lead },
    { "whistle", C::lead },
};
// clang-format on

bool isWordChar (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

// True when the keyword starts a word of the lower-case name: "arp" is in
// "Arp 1" but not in "Harp", "hat" in "Hi-Hat" but not in "What" or "Hatch".
bool hasWord (const juce::String& lowerName, const Keyword& k)
{
    const int length = (int) std::strlen (k.word);
    for (int at = lowerName.indexOf (k.word); at >= 0; at = lowerName.indexOf (at + 1, k.word))
    {
        if (at > 0 && isWordChar (lowerName[at - 1]))
            continue;
        if (! k.whole)
            return true;
        int end = at + length;
        if (lowerName[end] == 's')
            ++end;
        if (! isWordChar (lowerName[end]))
            return true;
    }
    return false;
}

std::optional<SoundCategory> fromName (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    for (auto& k : kKeywords)
        if (hasWord (lower, k))
            return k.category;
    return std::nullopt;
}

int valueOf (const PanelDump& sound, const char* id)
{
    return voy::readValue (sound, voy::controls()[(size_t) voy::indexOf (id)]);
}

// A share of a knob's travel, as the knob values go.
constexpr int share (double fraction) { return (int) (fraction * voy::kKnobMax); }

// Only oscillators heard in the mixer count for the range.
bool onlyLowOscillators (const PanelDump& sound)
{
    // clang-format off
    struct Osc { const char* on; const char* level; const char* octave; };
    constexpr Osc oscs[] { { "osc1On", "mixOsc1", "osc1Oct" }, { "osc2On", "mixOsc2", "osc2Oct" },
                           { "osc3On", "mixOsc3", "osc3Oct" } };
    // clang-format on
    int heard = 0;
    for (auto& o : oscs)
    {
        if (valueOf (sound, o.on) != 1 || valueOf (sound, o.level) == 0)
            continue;
        ++heard;
        if (valueOf (sound, o.octave) > 1)   // above 16'
            return false;
    }
    return heard > 0;
}

std::optional<SoundCategory> fromSound (const PanelDump& sound)
{
    const bool fastFilter = valueOf (sound, "fAttack") < share (0.05) && valueOf (sound, "fDecay") < share (0.3);
    const bool shortNote = valueOf (sound, "vSustain") < share (0.1) && valueOf (sound, "vRelease") < share (0.3)
                        && valueOf (sound, "vDecay") < share (0.4);
    if (fastFilter && shortNote)
        return C::percussion;
    if (valueOf (sound, "vAttack") > share (0.4))
        return C::pad;
    if (onlyLowOscillators (sound))
        return C::bass;
    return std::nullopt;
}
}

//==============================================================================
const char* categoryName (SoundCategory category) noexcept
{
    const auto i = (size_t) category;
    return i < kNames.size() ? kNames[i] : kNames.back();
}

std::optional<SoundCategory> categoryFromName (const juce::String& text)
{
    for (auto c : kSoundCategories)
        if (text.equalsIgnoreCase (categoryName (c)))
            return c;
    return std::nullopt;
}

std::optional<SoundCategory> guessCategory (const juce::String& name, const PanelDump* sound)
{
    if (auto byName = fromName (name))
        return byName;
    return sound != nullptr ? fromSound (*sound) : std::nullopt;
}

std::optional<SoundCategory> guessCategory (const VoyagerPreset& preset)
{
    // A controller list that does not reach every panel control says too
    // little about the sound: the name alone guesses then.
    PanelDump sound {};
    if (preset.hasValidDump())
        voy::dumpFromReply (preset.dump, sound);
    else if (preset.cc.size() >= (size_t) voy::kCcPairsSize)
        sound = voy::dumpWithCcPairs (sound, preset.cc);
    else
        return guessCategory (preset.name, nullptr);
    return guessCategory (preset.name, &sound);
}

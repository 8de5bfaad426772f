// The category guess a librarian shows before the user confirms one: words of
// the name first, the sound when the name says nothing; and the category
// names the library file holds.

#include <gtest/gtest.h>

#include "PresetLibrary.h"
#include "SoundCategory.h"
#include "VoyagerModel.h"

namespace
{
using C = SoundCategory;

const voy::Control& control (const char* id) { return voy::controls()[(size_t) voy::indexOf (id)]; }

// A held organ-like note at 8': nothing in it suggests a category.
PanelDump plainSound()
{
    PanelDump d {};
    // clang-format off
    for (auto [id, value] : std::initializer_list<std::pair<const char*, int>> {
             { "osc1On", 1 }, { "mixOsc1", 12000 }, { "osc1Oct", 2 }, { "vAttack", 0 }, { "vDecay", 8000 },
             { "vSustain", 16000 }, { "vRelease", 3000 }, { "fAttack", 0 }, { "fDecay", 8000 } })
        voy::writeValue (d, control (id), value);
    // clang-format on
    return d;
}

PanelDump with (std::initializer_list<std::pair<const char*, int>> values)
{
    auto d = plainSound();
    for (auto [id, value] : values)
        voy::writeValue (d, control (id), value);
    return d;
}
}

TEST (SoundCategory, NamesReadBackAndUnknownTextIsNone)
{
    for (auto c : kSoundCategories)
        EXPECT_EQ (categoryFromName (categoryName (c)), c) << categoryName (c);
    EXPECT_EQ (categoryFromName ("PERCUSSION"), C::percussion);
    for (auto* text : { "", "drums", "bass ", "synth" })
        EXPECT_EQ (categoryFromName (text), std::nullopt) << text;
}

TEST (SoundCategory, GuessFromTheNameThenTheSound)
{
    const auto plain = plainSound();
    // clang-format off
    const auto percussive = with ({ { "fAttack", 100 }, { "fDecay", 2000 }, { "vDecay", 3000 },
                                    { "vSustain", 0 }, { "vRelease", 1000 } });
    const auto slow = with ({ { "vAttack", 10000 } });
    const auto low = with ({ { "osc1Oct", 1 }, { "osc2On", 1 }, { "mixOsc2", 9000 }, { "osc2Oct", 0 } });
    const auto lowAndHigh = with ({ { "osc1Oct", 1 }, { "osc2On", 1 }, { "mixOsc2", 9000 }, { "osc2Oct", 3 } });
    const auto quietHigh = with ({ { "osc1Oct", 1 }, { "osc2Oct", 4 } });    // osc 2 off: it does not count

    struct Case { const char* name; const PanelDump* sound; std::optional<C> expected; };
    const Case cases[] {
        // words of the name, any case, at the start of a word
        { "Tight Kick Drum", nullptr, C::percussion }, { "Open Hi-Hat", nullptr, C::percussion },
        { "PERC 5", nullptr, C::percussion }, { "Laser FX", nullptr, C::effect }, { "White Noise", nullptr, C::effect },
        { "Seq Pluck 1/16", nullptr, C::sequence }, { "Arp Bass", nullptr, C::sequence },
        { "Sub Bass", nullptr, C::bass }, { "Warm Pad", nullptr, C::pad }, { "Two Pads", nullptr, C::pad },
        { "String Machine", nullptr, C::pad }, { "E-Piano 2", nullptr, C::keys }, { "Church Organ", nullptr, C::keys },
        { "Mono Lead", nullptr, C::lead },
        // words only inside other words say nothing
        { "Short Harp", nullptr, std::nullopt }, { "What Now", nullptr, std::nullopt },
        { "Subtle Glow", nullptr, std::nullopt }, { "Padded Room", nullptr, std::nullopt },
        // the sound, when the name says nothing
        { "Untitled", &plain, std::nullopt }, { "Untitled", &percussive, C::percussion },
        { "Untitled", &slow, C::pad }, { "Untitled", &low, C::bass }, { "Untitled", &lowAndHigh, std::nullopt },
        { "Untitled", &quietHigh, C::bass },
        // the name wins over the sound
        { "Big Lead", &slow, C::lead }, { "Slow Kick", &slow, C::percussion },
    };
    // clang-format on
    for (auto& c : cases)
        EXPECT_EQ (guessCategory (c.name, c.sound), c.expected) << c.name;
}

TEST (SoundCategory, APresetIsGuessedFromItsDumpOrItsControllerValues)
{
    // clang-format off
    const auto percussive = with ({ { "fAttack", 100 }, { "fDecay", 2000 }, { "vDecay", 3000 },
                                    { "vSustain", 0 }, { "vRelease", 1000 } });
    // clang-format on
    const VoyagerPreset fromDump { "Hit", voy::makePanelDump (percussive, 0), {} };
    const VoyagerPreset fromKnobs { "Hit", {}, voy::ccPairsFromDump (percussive) };
    const VoyagerPreset fewKnobs { "Hit", {}, { 19, 64 } };
    const VoyagerPreset bare { "Bass 1", {}, {} };
    EXPECT_EQ (guessCategory (fromDump), C::percussion);
    EXPECT_EQ (guessCategory (fromKnobs), C::percussion);
    EXPECT_EQ (guessCategory (fewKnobs), std::nullopt) << "a partial list is no sound to judge";
    EXPECT_EQ (guessCategory (bare), C::bass);
}

// Mutate, randomise and morph over the control table.

#include "SoundExplorer.h"

#include <cmath>

namespace explore
{
namespace
{
using voy::Kind;

// Ties a control id to the panel section its lock covers; sectionOf finds an entry by turning each
// id into its index with idx on every call.
struct SectionOf
{
    const char* id;
    Section section;
};

// Every control but the EDIT settings (which are Section::Edit by kind).
// clang-format off
constexpr std::array<SectionOf, 51> kSections { {
    { "osc2Freq", Section::Oscillators }, { "osc3Freq", Section::Oscillators },
    { "osc1Wave", Section::Oscillators }, { "osc2Wave", Section::Oscillators },
    { "osc3Wave", Section::Oscillators }, { "osc1Oct", Section::Oscillators },
    { "osc2Oct", Section::Oscillators }, { "osc3Oct", Section::Oscillators },
    { "sync", Section::Oscillators }, { "fm", Section::Oscillators },
    { "osc3Kb", Section::Oscillators }, { "osc3Range", Section::Oscillators },
    { "glideRate", Section::Oscillators }, { "glide", Section::Oscillators },
    { "mixExt", Section::Mixer }, { "mixOsc1", Section::Mixer }, { "mixOsc2", Section::Mixer },
    { "mixOsc3", Section::Mixer }, { "mixNoise", Section::Mixer }, { "extOn", Section::Mixer },
    { "osc1On", Section::Mixer }, { "osc2On", Section::Mixer }, { "osc3On", Section::Mixer },
    { "noiseOn", Section::Mixer },
    { "spacing", Section::Filters }, { "cutoff", Section::Filters }, { "resonance", Section::Filters },
    { "envAmount", Section::Filters }, { "kbAmount", Section::Filters }, { "filterMode", Section::Filters },
    { "fAttack", Section::Envelopes }, { "fDecay", Section::Envelopes }, { "fSustain", Section::Envelopes },
    { "fRelease", Section::Envelopes }, { "vAttack", Section::Envelopes }, { "vDecay", Section::Envelopes },
    { "vSustain", Section::Envelopes }, { "vRelease", Section::Envelopes }, { "envGate", Section::Envelopes },
    { "release", Section::Envelopes },
    { "lfoRate", Section::Modulation }, { "mwAmount", Section::Modulation }, { "pAmount", Section::Modulation },
    { "lfoSync", Section::Modulation }, { "mwSource", Section::Modulation }, { "mwDest", Section::Modulation },
    { "mwShaping", Section::Modulation }, { "pSource", Section::Modulation }, { "pDest", Section::Modulation },
    { "pShaping", Section::Modulation },
    { "masterVol", Section::Output },
} };
// clang-format on

// Musically sensible ranges for a fresh value; knobs not listed take any value.
struct Range
{
    const char* id;
    int low, high;
};
// clang-format off
constexpr std::array<Range, 6> kRanges { {
    { "cutoff", 3000, 16383 },      // a closed filter is silent
    { "vAttack", 0, 11000 },        // the volume envelope opens within a note
    { "vSustain", 4000, 16383 },
    { "vDecay", 3000, 16383 },
    { "mixExt", 0, 0 },             // an external input is not a sound of its own
    { "glideRate", 0, 9000 },
} };
// clang-format on

// Settings that would silence the sound: (control, value).
struct Silent
{
    const char* id;
    int value;
};
// freshChoice never draws these pairs, and keepAudible resets envGate, extOn and eAGate where
// their sections are unlocked.
constexpr std::array<Silent, 3> kSilent { {
    { "eAGate", 6 },    // "Gate always OFF": the volume envelope never opens
    { "envGate", 1 },   // envelopes wait for an external gate that may never come
    { "extOn", 1 },
} };

// A source counts as heard only with its switch on and its mixer level at this value or above;
// keepAudible and isAudible both use it.
constexpr int kAudibleLevel = 4000;
// clang-format off
constexpr std::array<std::pair<const char*, const char*>, 4> kSources { {
    { "osc1On", "mixOsc1" }, { "osc2On", "mixOsc2" }, { "osc3On", "mixOsc3" }, { "noiseOn", "mixNoise" },
} };
// clang-format on

// Every control isAudible reads.
constexpr std::array<const char*, 13> kAudibility {
    "osc1On", "mixOsc1", "osc2On", "mixOsc2", "osc3On", "mixOsc3", "noiseOn", "mixNoise",
    "cutoff", "vSustain", "vAttack", "envGate", "eAGate"
};

const voy::Control& at (int i) { return voy::controls()[(size_t) i]; }
int idx (const char* id) { return voy::indexOf (id); }
// get and set look the control up by id on every call, so an id must name a control in
// voy::controls().
int get (const PanelDump& d, const char* id) { return voy::readValue (d, at (idx (id))); }
void set (PanelDump& d, const char* id, int v) { voy::writeValue (d, at (idx (id)), v); }

int numPositions (const voy::Control& c) { return c.kind == Kind::Toggle ? 2 : juce::jmax (1, c.choices.size()); }

// Knobs not in kRanges get the whole travel, 0 to kKnobMax, under an empty id.
Range rangeOf (int i)
{
    for (const auto& r : kRanges)
        if (idx (r.id) == i)
            return r;
    return { "", 0, voy::kKnobMax };
}

bool isSilentSetting (int i, int value)
{
    for (const auto& s : kSilent)
        if (idx (s.id) == i && s.value == value)
            return true;
    return false;
}

// Draws again whenever the value would silence the sound, so eAGate never comes back as 6 and
// envGate never as 1.
int freshChoice (int i, juce::Random& r)
{
    const int n = numPositions (at (i));
    for (;;)
        if (const int v = r.nextInt (n); ! isSilentSetting (i, v))
            return v;
}

// Brings back a sound source and an opening envelope where the sections are unlocked.
void keepAudible (PanelDump& d, const Locks& locks, juce::Random& r)
{
    // With no source heard, one of the four is picked, switched on and given a level from
    // kAudibleLevel to kKnobMax inclusive; the external input is switched off whether or not a
    // source was missing.
    if (! locks[(size_t) Section::Mixer])
    {
        bool any = false;
        for (const auto& [on, level] : kSources)
            any = any || (get (d, on) == 1 && get (d, level) >= kAudibleLevel);
        if (! any)
        {
            const auto& [on, level] = kSources[(size_t) r.nextInt ((int) kSources.size())];
            set (d, on, 1);
            set (d, level, kAudibleLevel + r.nextInt (voy::kKnobMax - kAudibleLevel + 1));
        }
        set (d, "extOn", 0);
    }
    // Each fix only pushes a value back inside its kRanges bound: cutoff to at least 3000,
    // vSustain to at least 4000, vAttack to at most 11000.
    if (! locks[(size_t) Section::Filters])
        set (d, "cutoff", juce::jmax (get (d, "cutoff"), rangeOf (idx ("cutoff")).low));
    if (! locks[(size_t) Section::Envelopes])
    {
        set (d, "vSustain", juce::jmax (get (d, "vSustain"), rangeOf (idx ("vSustain")).low));
        set (d, "vAttack", juce::jmin (get (d, "vAttack"), rangeOf (idx ("vAttack")).high));
        set (d, "envGate", 0);
    }
    if (! locks[(size_t) Section::Edit] && get (d, "eAGate") == 6)
        set (d, "eAGate", 4);   // keyboard gate
}

// The first unlocked knob moved a little: two results in a row always differ.
void forceChange (PanelDump& d, const PanelDump& from, const Locks& locks, juce::Random& r)
{
    // Acts only when nothing changed. Each unlocked knob in turn moves up by 64 to 575, or down
    // when that passes its high bound; mixExt, ranged 0 to 0, gives max(0, 0 - step) = 0, stays
    // put, and the next knob is tried.
    if (d != from)
        return;
    for (int i = 0; i < voy::kNumKnobs; ++i)
    {
        if (isLocked (locks, i))
            continue;
        const auto range = rangeOf (i);
        const int v = voy::readValue (d, at (i));
        const int step = 64 + r.nextInt (512);
        voy::writeValue (d, at (i), v + step <= range.high ? v + step : juce::jmax (range.low, v - step));
        if (d != from)
            return;
    }
}
}

//==============================================================================
Section sectionOf (int controlIndex)
{
    // Edit-kind controls are sorted by kind first; an index found nowhere else, masterVol
    // included, falls to Output, which isLocked treats as always locked, so these controls are
    // never changed.
    if (juce::isPositiveAndBelow (controlIndex, voy::kNumControls) && at (controlIndex).kind == Kind::Edit)
        return Section::Edit;
    for (const auto& s : kSections)
        if (idx (s.id) == controlIndex)
            return s.section;
    return Section::Output;
}

bool isLocked (const Locks& locks, int controlIndex)
{
    const auto s = sectionOf (controlIndex);
    return s == Section::Output || locks[(size_t) s];
}

// Output is skipped because it cannot be unlocked; true means mutate and randomise can change no
// control.
bool allLocked (const Locks& locks)
{
    for (int s = 0; s < kNumSections; ++s)
        if ((Section) s != Section::Output && ! locks[(size_t) s])
            return false;
    return true;
}

bool isAudible (const PanelDump& d)
{
    bool source = false;
    for (const auto& [on, level] : kSources)
        source = source || (get (d, on) == 1 && get (d, level) >= kAudibleLevel);
    // These bounds repeat the kRanges limits and the kSilent settings, so a sound that keepAudible
    // has fixed passes here when its sections are unlocked.
    return source && get (d, "cutoff") >= 3000 && get (d, "vSustain") >= 4000 && get (d, "vAttack") <= 11000
        && get (d, "envGate") == 0 && get (d, "eAGate") != 6;
}

PanelDump mutate (const PanelDump& from, double amount, const Locks& locks, uint32_t seed)
{
    juce::Random r ((juce::int64) seed);
    amount = juce::jlimit (0.0, 1.0, amount);
    // amount 0 gives steps up to 200, 0.5 up to 3200, 1 up to 6200; switches change with chance 0
    // up to half, 0.125 at 0.75 and 0.25 at 1.
    const int maxStep = 200 + juce::roundToInt (amount * 6000.0);
    const double switchChance = juce::jmax (0.0, amount - 0.5) * 0.5;   // none below half, 1 in 4 at wild

    PanelDump d = from;
    for (int i = 0; i < voy::kNumControls; ++i)
    {
        if (isLocked (locks, i))
            continue;
        const auto& c = at (i);
        if (c.kind == Kind::Knob)
        {
            const auto range = rangeOf (i);
            // a value already outside the fresh range is not pulled into it
            const int was = voy::readValue (from, c);
            // The upper bound is exclusive, so the step runs from -maxStep to maxStep inclusive.
            const int v = was + r.nextInt ({ -maxStep, maxStep + 1 });
            // The clamp is widened to take in the old value: cutoff at 1000 may land anywhere from
            // 1000 to 16383 rather than being pulled up to 3000.
            voy::writeValue (d, c, juce::jlimit (juce::jmin (range.low, was), juce::jmax (range.high, was), v));
        }
        else if (r.nextDouble() < switchChance)
        {
            voy::writeValue (d, c, freshChoice (i, r));
        }
    }
    // a variation of a sound you hear stays one you hear: what silenced it goes back
    if (isAudible (from) && ! isAudible (d))
        for (const auto* id : kAudibility)
            set (d, id, get (from, id));
    // Runs after the restore, because the restore alone can make d equal to from.
    forceChange (d, from, locks, r);
    return d;
}

PanelDump randomise (const PanelDump& from, const Locks& locks, uint32_t seed)
{
    // The same seed, sound and locks always give the same result, as in mutate.
    juce::Random r ((juce::int64) seed);
    PanelDump d = from;
    for (int i = 0; i < voy::kNumControls; ++i)
    {
        if (isLocked (locks, i))
            continue;
        const auto& c = at (i);
        if (c.kind == Kind::Knob)
        {
            const auto range = rangeOf (i);
            // Inclusive of both bounds; mixExt, ranged 0 to 0, always comes out 0.
            voy::writeValue (d, c, range.low + r.nextInt (range.high - range.low + 1));
        }
        else
        {
            voy::writeValue (d, c, freshChoice (i, r));
        }
    }
    // keepAudible runs before forceChange, since its fixes can turn d back into from.
    keepAudible (d, locks, r);
    forceChange (d, from, locks, r);
    return d;
}

PanelDump morph (const PanelDump& a, const PanelDump& b, double position)
{
    position = juce::jlimit (0.0, 1.0, position);
    // Switches and choices cannot blend, so they come whole from a below the middle and from b at
    // 0.5 and above.
    PanelDump d = position < 0.5 ? a : b;
    for (int i = 0; i < voy::kNumKnobs; ++i)
    {
        const auto& c = at (i);
        const int va = voy::readValue (a, c), vb = voy::readValue (b, c);
        // Knobs blend in a straight line: 1000 to 3000 at 0.25 gives 1500.
        voy::writeValue (d, c, juce::roundToInt (va + (vb - va) * position));
    }
    return d;
}

//==============================================================================
void MorphEnds::take (const PanelDump& a, const PanelDump& b)
{
    // The start is recorded at position 0.0 so positionOf recognises end a before any call to at.
    ends = std::make_pair (a, b);
    made.clear();
    made.push_back ({ a, 0.0 });
}

void MorphEnds::clear()
{
    ends.reset();
    made.clear();
}

PanelDump MorphEnds::at (double position)
{
    // Needs take to have been called since the last clear; the position is clamped only as
    // recorded, since morph clamps its own copy.
    const auto sound = morph (ends->first, ends->second, position);
    made.push_back ({ sound, juce::jlimit (0.0, 1.0, position) });
    // Only the last kRemembered sounds are kept; the oldest goes first.
    if (made.size() > kRemembered)
        made.pop_front();
    return sound;
}

std::optional<double> MorphEnds::positionOf (const PanelDump& current) const
{
    // Searches newest first, so a sound made at several positions reports the latest one.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (it->sound == current)
            return it->position;
    return std::nullopt;
}
}

/*
 * Builds the factory preset library the same way every time. For each bank, a plan lists
 * archetypes and how many variants of each to make. Each slot gets its own splitmix64 generator
 * seeded from its bank and program, and the archetype's shape edits a default Voice with it and
 * the variant index. nameFor then picks a name from the voice's settings that no earlier slot
 * used, and render turns the Voice into a panel dump through the voy model. One set of used names
 * is shared across all banks in generation order, and the build aborts on an unknown control id or
 * a bank that does not fill kNumPrograms programs.
 */
#include "FactorySet.h"
#include "VoyagerModel.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace factory
{
namespace
{
// splitmix64: fixed, platform-independent, good enough to vary sounds.
struct Rng
{
    // The whole generator state: each next() adds a fixed increment and mixes the sum, so the same
    // starting state always gives the same sequence.
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Inclusive range.
    int range (int lo, int hi) { return lo + (int) (next() % (uint64_t) (hi - lo + 1)); }
    // range maps next() into lo..hi by remainder: range (-12, 12) takes next() % 25 and adds -12.
    // chance (40) holds for 40 of the 100 outcomes, chance (0) never holds and chance (100) always
    // does; each call draws once either way.
    bool chance (int percent) { return range (0, 99) < percent; }

    // One value of a four-value setting: a constant, or a range to draw from.
    struct Arg
    {
        // A bare int converts to a constant, so one draw call can mix 0 with { 300, 550 }; a
        // constant takes nothing from the generator.
        Arg (int value) : lo (value), hi (value), drawn (false) {}
        // A braced pair becomes an inclusive range read with range (low, high).
        Arg (int low, int high) : lo (low), hi (high), drawn (true) {}
        int lo, hi;
        bool drawn;
    };

    // Draws a four-value setting's ranges last value first. Function arguments
    // are evaluated in an unspecified order (right to left by the compiler the
    // shipped set was made with, left to right by others); drawing here keeps
    // the set the same whatever compiles it.
    std::array<int, 4> draw (Arg a, Arg b, Arg c, Arg d)
    {
        std::array<int, 4> out {};
        const Arg args[] = { a, b, c, d };
        // Example: draw (0, { 300, 550 }, { 100, 300 }, { 200, 350 }) calls next() three times,
        // for d, then c, then b, and a consumes nothing. Turning a constant into a range or back
        // therefore shifts every later draw of that slot, its name included.
        for (int i = 3; i >= 0; --i)
            out[(size_t) i] = args[i].drawn ? range (args[i].lo, args[i].hi) : args[i].lo;
        return out;
    }
};

//==============================================================================
// Panel positions, named as on the synth. Knob settings are in hundredths of
// the panel's own scale: levels 0..1000 (0.0 .. 10.0), oscillator tuning in
// hundredths of a semitone (-700..700), spacing in hundredths of an octave
// (-300..300), filter envelope amount -500..500 (-5.0 .. +5.0).
// clang-format off
enum Wave { kTri = 0, kSaw = 330, kSqr = 660, kPulse = 900 };
// Oct and the enums below are switch positions that render writes unscaled. Wave values are knob
// settings on the level scale, so kSaw 330 is 3.3 on the panel.
enum Oct { k32 = 0, k16 = 1, k8 = 2, k4 = 3, k2 = 4, k1 = 5 };
enum Source { srcTri = 0, srcSqr = 1, srcOsc3 = 2, srcSH = 3, srcOn = 4, srcNoise = 5 };
enum Dest { toPitch = 0, toOsc2 = 1, toOsc3 = 2, toFilter = 3, toWave = 4, toLfo = 5 };
enum Shaping { byFiltEnv = 0, byVelocity = 1, byPressure = 2, always = 3 };
enum KeyMode { lowestKey = 0, highestKey = 1, lastKey = 2 };
enum Trigger { singleTrigger = 0, multiTrigger = 1 };
enum LfoSync { lfoFree = 0, lfoMidi = 1, lfoKey = 2 };
enum Clock { div2 = 0, div4dot = 1, div4 = 2, div8dot = 3, div8 = 4, div8t = 5, div16 = 6 };
// clang-format on
constexpr int keyboardGate = 4;

// One modulation bus: source, dest and shaping are switch positions, and amount is a level-scale
// knob setting. Voice uses it for both mw and pedal.
struct Bus
{
    int source, dest, shaping, amount;
};

// A sound's panel state in the designer's units, starting from a plain two-sawtooth patch. Each
// shape edits a fresh Voice, so any field it leaves alone keeps the value given here.
struct Voice
{
    juce::String name;
    int lfoRate = 500, lfoSync = lfoFree, clockDiv = div8;
    int glideRate = 300;
    bool glide = false;
    Bus mw { srcTri, toPitch, always, 250 };   // the wheel gives vibrato
    Bus pedal { srcTri, toFilter, always, 0 };
    // Index 0..2 means oscillators 1..3 in wave, oct, mix and on alike.
    std::array<int, 3> wave { kSaw, kSaw, kTri };
    std::array<int, 3> oct { k8, k8, k16 };
    // Tuning of oscillators 2 and 3 in hundredths of a semitone: 6 is a 0.06-semitone detune, and
    // 700 is seven semitones.
    int freq2 = 6, freq3 = 0;
    bool osc3Kb = true, osc3Hi = true, sync = false, fm = false;
    std::array<int, 3> mix { 700, 600, 0 };
    // Oscillator 3 starts silent and off; osc() and off() keep mix and on in step.
    std::array<bool, 3> on { true, true, false };
    int noise = 0, ext = 0;
    bool noiseOn = false, extOn = false;
    int cutoff = 450, reso = 150, spacing = 0, envAmt = 250, kb = 500;
    bool hpLp = false;
    int fA = 0, fD = 450, fS = 500, fR = 350;
    int vA = 0, vD = 500, vS = 900, vR = 300;
    bool release = true, gateOn = false;
    int master = 750;
    int bendUp = 1, bendDown = 1, keyMode = lastKey, trigger = multiTrigger, polesA = 3, polesB = 3;
    int fGate = keyboardGate, aGate = keyboardGate, eMwSrc = 0, eMwDst = 0, ePSrc = 0, ePDst = 0;

    // Sets all four per-oscillator fields and switches the oscillator on, so a call after off()
    // brings it back at the given level.
    void osc (int i, int w, int octave, int level)
    {
        wave[(size_t) i] = w;
        oct[(size_t) i] = octave;
        mix[(size_t) i] = level;
        on[(size_t) i] = true;
    }
    // Clears the level as well, so the mixer knob also reads 0. Wave, oct and tuning stay as they
    // were.
    void off (int i)
    {
        on[(size_t) i] = false;
        mix[(size_t) i] = 0;
    }
    // Argument order cutoff, resonance, envelope amount, key tracking matches draw's a..d.
    void filter (int c, int r, int env, int track)
    {
        cutoff = c;
        reso = r;
        envAmt = env;
        kb = track;
    }
    void fenv (int a, int d, int s, int r)
    {
        fA = a;
        fD = d;
        fS = s;
        fR = r;
    }
    void venv (int a, int d, int s, int r)
    {
        vA = a;
        vD = d;
        vS = s;
        vR = r;
    }
    // These take draw's array in order, so draw's last argument, the one drawn first, is the key
    // tracking for filter and the release for fenv and venv.
    void filter (std::array<int, 4> x) { filter (x[0], x[1], x[2], x[3]); }
    void fenv (std::array<int, 4> x) { fenv (x[0], x[1], x[2], x[3]); }
    void venv (std::array<int, 4> x) { venv (x[0], x[1], x[2], x[3]); }
    // Noise is on exactly when the level is above 0, so noiseLevel (0) switches it off.
    void noiseLevel (int level)
    {
        noise = level;
        noiseOn = level > 0;
    }
    // Oscillator 3 as a slow modulator, out of the mixer.
    void osc3AsLfo (int w, int rate)
    {
        // Keyboard tracking and the high range are cleared, freq3 takes the value on the semitone
        // scale, and off (2) drops osc 3 from the mix. It is then heard only through a bus whose
        // source is srcOsc3.
        osc3Kb = false;
        osc3Hi = false;
        wave[2] = w;
        freq3 = rate;
        off (2);
    }
};

//==============================================================================
struct Knob
{
    int lo, hi;
};
// Setting ranges per knob kind: level for most knobs, semitones for oscillator tuning, octaves for
// spacing, bipolar for the filter envelope amount.
constexpr Knob level { 0, 1000 }, semitones { -700, 700 }, octaves { -300, 300 }, bipolar { -500, 500 };

// Clamps the setting into its scale, shifts it to start at 0 and scales it to 0..voy::kKnobMax,
// adding half the span so the result rounds to nearest. Example: bipolar 0 gives x = 500 of span
// 1000, half of kKnobMax rounded; bipolar 900 clamps to 500 and gives kKnobMax.
int knobValue (int setting, Knob scale)
{
    const int span = scale.hi - scale.lo;
    const int x = juce::jlimit (scale.lo, scale.hi, setting) - scale.lo;
    return (x * voy::kKnobMax + span / 2) / span;
}

// The model owns each control's encoding. An id it does not know aborts the whole build, so a
// misspelt id stops generation instead of vanishing.
void put (PanelDump& dump, const char* id, int value)
{
    const int index = voy::indexOf (id);
    if (index < 0)
        std::abort();   // the designer names a control the model does not have
    voy::writeValue (dump, voy::controls()[(size_t) index], value);
}

// Starts from a zero-filled dump. Knob fields go through knobValue with their scale (level unless
// one is given), while switch and bool fields are written raw. The name is set last.
PanelDump render (const Voice& v)
{
    PanelDump d {};
    const auto knob = [&d] (const char* id, int setting, Knob scale = level) { put (d, id, knobValue (setting, scale)); };
    const auto set = [&d] (const char* id, int value) { put (d, id, value); };

    knob ("lfoRate", v.lfoRate);
    knob ("glideRate", v.glideRate);
    knob ("mwAmount", v.mw.amount);
    knob ("pAmount", v.pedal.amount);
    knob ("osc2Freq", v.freq2, semitones);
    knob ("osc3Freq", v.freq3, semitones);
    knob ("osc1Wave", v.wave[0]);
    knob ("osc2Wave", v.wave[1]);
    knob ("osc3Wave", v.wave[2]);
    knob ("spacing", v.spacing, octaves);
    knob ("mixExt", v.ext);
    knob ("mixOsc1", v.mix[0]);
    knob ("mixOsc2", v.mix[1]);
    knob ("mixOsc3", v.mix[2]);
    knob ("mixNoise", v.noise);
    knob ("cutoff", v.cutoff);
    knob ("resonance", v.reso);
    knob ("envAmount", v.envAmt, bipolar);
    knob ("kbAmount", v.kb);
    knob ("fAttack", v.fA);
    knob ("fDecay", v.fD);
    knob ("fSustain", v.fS);
    knob ("fRelease", v.fR);
    knob ("vAttack", v.vA);
    knob ("vDecay", v.vD);
    knob ("vSustain", v.vS);
    knob ("vRelease", v.vR);
    knob ("masterVol", v.master);

    set ("lfoSync", v.lfoSync);
    set ("mwSource", v.mw.source);
    set ("mwDest", v.mw.dest);
    set ("mwShaping", v.mw.shaping);
    set ("pSource", v.pedal.source);
    set ("pDest", v.pedal.dest);
    set ("pShaping", v.pedal.shaping);
    set ("osc1Oct", v.oct[0]);
    set ("osc2Oct", v.oct[1]);
    set ("osc3Oct", v.oct[2]);

    // The bool fields convert to 0 or 1 on their way into set.
    set ("sync", v.sync);
    set ("fm", v.fm);
    set ("osc3Kb", v.osc3Kb);
    set ("osc3Range", v.osc3Hi);
    set ("extOn", v.extOn);
    set ("osc1On", v.on[0]);
    set ("osc2On", v.on[1]);
    set ("osc3On", v.on[2]);
    set ("noiseOn", v.noiseOn);
    set ("filterMode", v.hpLp);
    set ("envGate", v.gateOn);
    set ("glide", v.glide);
    set ("release", v.release);

    // The e* controls receive the Voice's extra settings as raw values.
    set ("eBendUp", v.bendUp);
    set ("eBendDown", v.bendDown);
    set ("eKbMode", v.keyMode);
    set ("eTrigger", v.trigger);
    set ("eFiltA", v.polesA);
    set ("eFiltB", v.polesB);
    set ("eFGate", v.fGate);
    set ("eAGate", v.aGate);
    set ("eMwSrc", v.eMwSrc);
    set ("eMwDst", v.eMwDst);
    set ("ePSrc", v.ePSrc);
    set ("ePDst", v.ePDst);
    set ("eClockDiv", v.clockDiv);

    voy::setName (d, v.name);
    return d;
}

//==============================================================================
// Names: an adjective that the sound's settings earn, then the archetype's
// noun. Traits in order of how much they define a sound.
struct Trait
{
    // has decides whether a voice earns the trait. nameFor tries the four words starting at a
    // drawn index.
    bool (*has) (const Voice&);
    std::array<const char*, 4> words;
};

// Cutoff plus half the envelope amount. A voice with 520 and 250 scores 645, just under the Bright
// mark of 650 and above Dark's 300, so it falls through to the last trait.
int brightness (const Voice& v) { return v.cutoff + v.envAmt / 2; }
// Sustain at most 200, decay at most 600 and gate off. clav (sustain 0, decay 450) qualifies;
// epiano's decay of 650..750 never does.
bool isPlucky (const Voice& v) { return v.vS <= 200 && v.vD <= 600 && ! v.gateOn; }
// Osc 2 on and 0.08..0.60 semitone away either way. The default 6 is below 8, so an untouched
// patch is not Fat, and a fifth (700) is far above 60.
bool isDetuned (const Voice& v) { return v.on[1] && std::abs (v.freq2) >= 8 && std::abs (v.freq2) <= 60; }
// Pedal amount at least 200, always applied and aimed anywhere but pitch. wobble's toFilter at
// 400..600 qualifies; siren's toPitch does not.
bool isMoving (const Voice& v) { return v.pedal.amount >= 200 && v.pedal.shaping == always && v.pedal.dest != toPitch; }

// Order matters. nameFor takes the first trait the voice has that still yields an unused name, so
// sync, fm and gate outrank resonance. The last entry holds for every voice and is the fallback
// adjective set.
const std::array<Trait, 12> traits { {
    { [] (const Voice& v) { return v.sync; }, { "Sync", "Tearing", "Ripping", "Torn" } },
    { [] (const Voice& v) { return v.fm; }, { "Metallic", "Clangy", "Growling", "Gnarly" } },
    { [] (const Voice& v) { return v.gateOn; }, { "Endless", "Droning", "Eternal", "Constant" } },
    { [] (const Voice& v) { return v.reso >= 650; }, { "Squelchy", "Rezzy", "Screaming", "Liquid" } },
    { [] (const Voice& v) { return v.glide; }, { "Gliding", "Sliding", "Slippery", "Legato" } },
    { [] (const Voice& v) { return v.vA >= 450; }, { "Slow", "Swelling", "Rising", "Distant" } },
    { isPlucky, { "Plucky", "Snappy", "Short", "Tight" } },
    { isMoving, { "Moving", "Wobbly", "Pulsing", "Animated" } },
    { isDetuned, { "Fat", "Thick", "Wide", "Chorused" } },
    { [] (const Voice& v) { return brightness (v) >= 650; }, { "Bright", "Biting", "Crisp", "Edgy" } },
    { [] (const Voice& v) { return brightness (v) <= 300; }, { "Dark", "Deep", "Mellow", "Muted" } },
    { [] (const Voice&) { return true; }, { "Warm", "Round", "Smooth", "Classic" } },
} };

// The tempo division of a MIDI-synced LFO, as a musician writes it.
constexpr std::array<const char*, 7> kDivisionTags { "1/2", "3/8", "1/4", "3/16", "1/8", "1/8T", "1/16" };

struct Archetype
{
    // shape edits the Voice in place from the slot's generator. variant is the index within its
    // Part (0..count-1), which many shapes use through i % 2 and i % 3 to choose switches.
    void (*shape) (Rng&, Voice&, int variant);
    std::vector<const char*> nouns;
    std::vector<const char*> ownWords {};   // adjectives tried before the traits
};

// "Screaming Scream Lead" reads badly: a word whose stem the noun already has is skipped.
bool sharesStem (const juce::String& word, const juce::String& noun)
{
    // Compares the word's first four characters, ignoring case. "Squelchy" gives "Sque", which is
    // found in "Squelch Bass", so that pair is skipped; a word shorter than four compares whole.
    return noun.containsIgnoreCase (word.substring (0, 4));
}

// Tries the archetype's own words, then each trait the voice has, then numbered nouns. The first
// candidate not longer than voy::kNameLength and not yet in used wins and joins used.
juce::String nameFor (Rng& r, const Voice& v, const Archetype& type, std::set<juce::String>& used)
{
    // A MIDI-synced LFO adds its division to every candidate: div8 gives " 1/8".
    const juce::String tag = v.lfoSync == lfoMidi ? juce::String (" ") + kDivisionTags[(size_t) v.clockDiv] : juce::String();
    const auto nounCount = type.nouns.size();
    // Both start indices are drawn after shape has finished, so they depend on how many values
    // shape took.
    const auto firstNoun = (size_t) r.range (0, (int) nounCount - 1);
    const auto firstWord = (size_t) r.range (0, 3);

    const auto take = [&] (const juce::String& candidate) {
        if (candidate.length() > voy::kNameLength || used.count (candidate) > 0)
            return false;
        used.insert (candidate);
        return true;
    };

    // Words form the outer loop and nouns the inner one, both rotated. With 4 words, firstWord 2
    // and 5 nouns, word 2 meets every noun, then word 3, 0 and 1. An empty list, such as missing
    // ownWords, returns false at once.
    const auto tryWords = [&] (const auto& words, juce::String& chosen) {
        const auto count = words.size();
        for (size_t w = 0; w < count; ++w)
        {
            const juce::String word = words[(firstWord + w) % count];
            for (size_t n = 0; n < nounCount; ++n)
            {
                const juce::String noun = type.nouns[(firstNoun + n) % nounCount];
                if (sharesStem (word, noun))
                    continue;
                if (const auto candidate = word + " " + noun + tag; take (candidate))
                {
                    chosen = candidate;
                    return true;
                }
            }
        }
        return false;
    };

    juce::String chosen;
    if (tryWords (type.ownWords, chosen))
        return chosen;
    for (auto& trait : traits)
        if (trait.has (v) && tryWords (trait.words, chosen))
            return chosen;

    // Used when every pair is taken, too long or clashes by stem: the drawn noun, the tag and a
    // number from 2, as in "Gate 1/8 2", then "Gate 1/8 3". No stem check applies here.
    for (int number = 2;; ++number)
        if (const auto candidate = juce::String (type.nouns[firstNoun]) + tag + " " + juce::String (number); take (candidate))
            return candidate;
}

//==============================================================================
// Basses.
void classicBass (Rng& r, Voice& v, int i)
{
    // Every shape calls into r in a fixed order, so moving, adding or removing a draw changes this
    // sound and every later value of its slot, its name included. Here even variants give osc 2 a
    // saw and odd ones a square, multiples of 3 put it at 32', and i % 3 == 1 adds osc 3.
    v.osc (0, kSaw, k16, 700);
    v.osc (1, i % 2 == 0 ? kSaw : kSqr, i % 3 == 0 ? k32 : k16, 600);
    v.freq2 = r.range (-12, 12);
    if (i % 3 == 1)
        v.osc (2, kTri, k32, 500);
    v.filter (r.draw ({ 220, 380 }, { 50, 250 }, { 200, 350 }, { 300, 500 }));
    v.fenv (r.draw (0, { 300, 550 }, { 100, 300 }, { 200, 350 }));
    v.venv (r.draw (0, { 400, 600 }, { 800, 1000 }, { 150, 300 }));
    v.keyMode = lowestKey;
}

void subBass (Rng& r, Voice& v, int i)
{
    // i % 4 < 2 picks 32' for variants 0, 1, 4, 5 and so on. Osc 2 joins only on multiples of 3
    // and is otherwise off, so most sub basses use one oscillator.
    v.osc (0, i % 2 == 0 ? kTri : kSqr, i % 4 < 2 ? k32 : k16, 800);
    if (i % 3 == 0)
        v.osc (1, kTri, k16, 400);
    else
        v.off (1);
    v.filter (r.draw ({ 150, 280 }, { 0, 100 }, { 50, 150 }, { 200, 400 }));
    v.fenv (0, 500, 500, 300);
    // Only the release is drawn, from 150..250; the other envelope stages are fixed.
    v.venv (0, 500, 1000, r.range (150, 250));
    v.keyMode = lowestKey;
}

void pluckBass (Rng& r, Voice& v, int i)
{
    v.osc (0, kSaw, k16, 750);
    v.osc (1, i % 2 == 0 ? kSaw : kPulse, k16, 600);
    v.freq2 = r.range (-10, 10);
    v.filter (r.draw ({ 200, 320 }, { 100, 300 }, { 300, 450 }, 400));
    v.fenv (r.draw (0, { 250, 400 }, 0, { 200, 300 }));
    // Sustain 0..150 and decay 400..550 with the gate off meet isPlucky, and no earlier trait
    // holds, so pluck basses are named Plucky, Snappy, Short or Tight while those names last.
    v.venv (r.draw (0, { 400, 550 }, { 0, 150 }, { 200, 350 }));
}

void acidBass (Rng& r, Voice& v, int i)
{
    v.osc (0, i % 2 == 0 ? kSaw : kSqr, k16, 800);
    v.off (1);
    // Resonance 650..850 is always at least the Squelchy mark, so acid basses are named by that
    // trait first. "Squelchy" is then skipped against "Squelch Bass" by stem.
    v.filter (r.draw ({ 180, 320 }, { 650, 850 }, { 250, 450 }, 300));
    v.fenv (r.draw (0, { 250, 450 }, { 0, 150 }, { 200, 300 }));
    v.venv (0, 500, 900, 200);
    v.glide = true;
    v.glideRate = r.range (150, 300);
    v.trigger = singleTrigger;
}

void fmBass (Rng& r, Voice& v, int i)
{
    // fm is on, so the Metallic words come first. "Growling" and "Clangy" are skipped against
    // "Growl Bass" and "Clang Bass" by stem.
    v.fm = true;
    v.osc (0, i % 2 == 0 ? kTri : kSaw, k16, 800);
    v.osc (1, kSqr, k32, r.range (300, 500));
    v.wave[2] = kTri;
    v.oct[2] = i % 2 == 0 ? k16 : k8;
    // Multiples of 3 add seven semitones to a small detune: variant 3 drawing 12 gives 712,
    // clamped later to the semitone scale's 700.
    v.freq3 = r.range (-30, 30) + (i % 3 == 0 ? 700 : 0);
    // off (2) clears only mix and on, so the wave, octave and tuning set above stay in the dump.
    v.off (2);
    v.filter (r.draw ({ 300, 450 }, { 100, 300 }, { 200, 350 }, 400));
    v.fenv (r.draw (0, { 350, 500 }, { 200, 400 }, 300));
    v.venv (0, 500, 900, 250);
    v.keyMode = lowestKey;
}

void syncBass (Rng& r, Voice& v, int i)
{
    v.sync = true;
    // Osc 1's level is drawn from 0..300 and switched off below 100, which silences it for 100 of
    // the 301 values.
    v.osc (0, kSaw, k16, r.range (0, 300));
    if (v.mix[0] < 100)
        v.off (0);
    v.osc (1, i % 2 == 0 ? kSaw : kSqr, k8, 800);
    v.freq2 = r.range (250, 700);
    // Shaped by the filter envelope rather than always, so isMoving never holds for this route.
    v.pedal = { srcOn, toOsc2, byFiltEnv, r.range (300, 600) };
    v.filter (r.draw ({ 350, 500 }, { 100, 250 }, { 200, 300 }, 400));
    v.fenv (r.draw (0, { 300, 500 }, { 0, 200 }, 300));
    v.venv (0, 500, 900, 250);
}

void reeseBass (Rng& r, Voice& v, int)
{
    v.osc (0, kSaw, k16, 650);
    v.osc (1, kSaw, k16, 650);
    v.osc (2, kSaw, k16, 600);
    // Osc 2 goes up and osc 3 down by separately drawn 0.10..0.25 semitones, always inside
    // isDetuned's 8..60.
    v.freq2 = r.range (10, 25);
    v.freq3 = -r.range (10, 25);
    v.filter (r.draw ({ 300, 450 }, { 100, 250 }, { 100, 200 }, 400));
    v.fenv (r.range (0, 50), 600, 600, 350);
    v.venv (0, 600, 950, 300);
}

void funkBass (Rng& r, Voice& v, int i)
{
    v.osc (0, i % 2 == 0 ? kPulse : kSqr, k16, 800);
    v.osc (1, kSaw, k8, r.range (200, 400));
    v.filter (r.draw ({ 150, 250 }, { 350, 550 }, { 400, 500 }, 400));
    v.fenv (0, r.range (200, 350), 0, 250);
    v.venv (0, 500, 800, 200);
    // Replaces the default wheel vibrato: the wheel now moves the filter, shaped by velocity.
    v.mw = { srcTri, toFilter, byVelocity, 300 };
}

void driveBass (Rng& r, Voice& v, int i)
{
    v.osc (0, kSaw, k16, r.range (900, 1000));
    v.osc (1, i % 2 == 0 ? kSqr : kSaw, k16, r.range (900, 1000));
    v.osc (2, kSaw, k32, r.range (700, 1000));
    v.freq2 = r.range (-8, 8);
    v.filter (r.draw ({ 280, 420 }, { 150, 300 }, { 200, 350 }, 400));
    v.fenv (0, 500, 400, 300);
    v.venv (0, 500, 950, 250);
    v.master = 650;   // the overdriven mixer is loud already
}

void glideBass (Rng& r, Voice& v, int i)
{
    v.osc (0, kSaw, k16, 750);
    v.osc (1, i % 2 == 0 ? kSqr : kSaw, k16, 600);
    v.filter (r.draw ({ 250, 400 }, { 150, 400 }, { 200, 350 }, 400));
    v.fenv (0, 500, 300, 300);
    v.venv (0, 500, 950, 250);
    v.glide = true;
    v.glideRate = r.range (350, 600);
    v.trigger = singleTrigger;
}

//==============================================================================
// Leads.
void classicLead (Rng& r, Voice& v, int i)
{
    v.osc (0, kSaw, k8, 650);
    v.osc (1, kSaw, k8, 650);
    v.osc (2, i % 2 == 0 ? kSaw : kSqr, i % 3 == 0 ? k8 : k16, 550);
    v.freq2 = r.range (4, 12);
    v.freq3 = -r.range (4, 12);
    v.filter (r.draw ({ 450, 650 }, { 100, 300 }, { 150, 300 }, { 500, 700 }));
    v.fenv (r.draw ({ 0, 50 }, { 350, 550 }, { 500, 700 }, { 300, 400 }));
    v.venv (0, 500, 950, 300);
    // glideRate is drawn whether or not glide came on, so the number of draws stays the same
    // either way.
    v.glide = r.chance (40);
    v.glideRate = r.range (200, 350);
    v.trigger = singleTrigger;
}

void syncLead (Rng& r, Voice& v, int i)
{
    v.sync = true;
    // osc() then off() leaves osc 1 a silent 8' saw, heard only as the sync source.
    v.osc (0, kSaw, k8, 0);
    v.off (0);
    v.osc (1, i % 2 == 0 ? kSaw : kSqr, i % 3 == 0 ? k4 : k8, 800);
    v.freq2 = r.range (200, 700);
    v.pedal = { srcOn, toOsc2, byFiltEnv, r.range (300, 700) };
    v.filter (r.draw ({ 500, 700 }, { 100, 250 }, { 100, 250 }, 600));
    v.fenv (r.draw (0, { 400, 600 }, { 300, 500 }, 350));
    v.venv (0, 500, 950, 300);
    v.trigger = singleTrigger;
}

void squareLead (Rng& r, Voice& v, int i)
{
    v.osc (0, i % 2 == 0 ? kSqr : kPulse, k8, 750);
    // Multiples of 3 lift osc 2 an octave to 4'.
    v.osc (1, kSqr, i % 3 == 0 ? k4 : k8, 500);
    v.freq2 = r.range (-8, 8);
    v.filter (r.draw ({ 400, 600 }, { 50, 200 }, { 100, 250 }, 600));
    v.fenv (0, 450, 600, 300);
    v.venv (r.range (0, 60), 500, 950, 300);
}

void fluteLead (Rng& r, Voice& v, int i)
{
    v.osc (0, kTri, i % 2 == 0 ? k8 : k4, 800);
    v.off (1);
    // Drawn before the filter, so the noise level comes first in this slot's sequence.
    v.noiseLevel (r.range (100, 200));
    v.filter (r.draw ({ 350, 500 }, { 0, 150 }, { 50, 150 }, 700));
    v.fenv (r.range (50, 150), 500, 700, 300);
    v.venv (r.draw ({ 100, 250 }, 500, 900, { 250, 350 }));
    v.mw.amount = 300;
    v.pedal = { srcTri, toPitch, byPressure, 150 };   // aftertouch adds vibrato
}

void screamLead (Rng& r, Voice& v, int)
{
    v.osc (0, kSaw, k8, 800);
    v.osc (1, kSaw, k8, 700);
    v.freq2 = r.range (-10, 10);
    // Resonance 700..900 earns Squelchy first. "Screaming" is skipped against "Scream Lead" by
    // stem but allowed with the other nouns.
    v.filter (r.draw ({ 500, 700 }, { 700, 900 }, { 200, 300 }, 700));
    v.fenv (r.range (0, 100), 500, 600, 350);
    v.venv (0, 500, 950, 300);
    v.mw = { srcTri, toFilter, always, 300 };
    v.trigger = singleTrigger;
}

void fifthLead (Rng& r, Voice& v, int)
{
    v.osc (0, kSaw, k8, 700);
    v.osc (1, kSaw, k8, 600);
    // 700 puts osc 2 seven semitones above osc 1; only osc 3's small detune is drawn.
    v.freq2 = 700;
    v.osc (2, kSaw, k16, 500);
    v.freq3 = r.range (-6, 6);
    v.filter (r.draw ({ 450, 600 }, { 100, 250 }, { 150, 300 }, 600));
    v.fenv (0, 500, 600, 350);
    v.venv (0, 500, 950, 300);
}

void portaLead (Rng& r, Voice& v, int i)
{
    v.osc (0, kSaw, k8, 700);
    v.osc (1, i % 2 == 0 ? kSaw : kSqr, k8, 600);
    v.freq2 = r.range (5, 15);
    v.filter (r.draw ({ 450, 650 }, { 150, 350 }, { 150, 300 }, 600));
    v.fenv (0, 500, 600, 350);
    v.venv (0, 500, 950, 350);
    v.glide = true;
    // Glide 450..700, slower than glideBass's 350..600.
    v.glideRate = r.range (450, 700);
    v.trigger = singleTrigger;
}

void fmLead (Rng& r, Voice& v, int i)
{
    v.fm = true;
    v.osc (0, i % 2 == 0 ? kTri : kSaw, k8, 800);
    v.off (1);
    v.oct[2] = i % 3 == 0 ? k4 : k8;
    // Osc 3 tuning may land anywhere on the semitone scale, which varies the fm sound most across
    // variants.
    v.freq3 = r.range (-700, 700);
    v.off (2);
    v.filter (r.draw ({ 450, 650 }, { 100, 250 }, { 100, 250 }, 600));
    v.fenv (0, 500, 600, 350);
    v.venv (0, 500, 950, 300);
}

void pwmLead (Rng& r, Voice& v, int)
{
    // Waves between square (660) and pulse (900): 750 and 800 on the level scale. The LFO moves
    // the wave through the pedal bus, always applied at 200..400, which isMoving counts.
    v.osc (0, kPulse - 150, k8, 700);
    v.osc (1, kPulse - 100, k8, 600);
    v.freq2 = r.range (4, 10);
    v.lfoRate = r.range (300, 450);
    v.pedal = { srcTri, toWave, always, r.range (200, 400) };
    v.filter (r.draw ({ 450, 600 }, { 100, 250 }, { 150, 250 }, 600));
    v.fenv (0, 500, 650, 350);
    v.venv (0, 500, 950, 300);
}

//==============================================================================
// Brass, strings, pads, organs.
void brass (Rng& r, Voice& v, int i)
{
    v.osc (0, kSaw, k8, 700);
    v.osc (1, kSaw, k8, 650);
    v.freq2 = r.range (6, 14);
    // Even variants add a third, lower saw.
    if (i % 2 == 0)
        v.osc (2, kSaw, k16, 450);
    v.filter (r.draw ({ 250, 400 }, { 50, 200 }, { 300, 450 }, 500));
    v.fenv (r.draw ({ 100, 300 }, { 450, 600 }, { 450, 650 }, { 300, 400 }));
    v.venv (r.draw ({ 30, 120 }, 500, 900, { 250, 350 }));
    v.pedal = { srcOn, toFilter, byVelocity, 200 };
}

void brassStab (Rng& r, Voice& v, int)
{
    // Runs brass as variant 0, so osc 3 is always present and brass's draws come first. The
    // envelopes drawn here then replace brass's.
    brass (r, v, 0);
    v.fenv (r.draw ({ 50, 150 }, { 350, 450 }, { 100, 250 }, 250));
    v.venv (r.draw (20, { 400, 500 }, { 100, 200 }, 250));
}

void strings (Rng& r, Voice& v, int i)
{
    // Variants 3, 7, 11 and so on drop oscillators 1 and 2 to 16'.
    const bool low = i % 4 == 3;
    v.osc (0, kSaw, low ? k16 : k8, 650);
    v.osc (1, kSaw, low ? k16 : k8, 650);
    v.osc (2, kSaw, k8, 550);
    v.freq2 = r.range (8, 18);
    v.freq3 = -r.range (8, 18);
    v.filter (r.draw ({ 500, 650 }, { 0, 100 }, { 0, 100 }, 400));
    v.spacing = r.range (-100, 100);
    // Filter envelope attack 400..600 is drawn separately, before the loudness envelope.
    v.fenv (r.range (400, 600), 600, 700, 500);
    v.venv (r.draw ({ 450, 650 }, 600, 900, { 500, 650 }));
    v.lfoRate = 550;
    v.pedal = { srcTri, toPitch, always, r.range (40, 80) };   // ensemble shimmer
    v.master = 700;
}

void soloString (Rng& r, Voice& v, int i)
{
    v.osc (0, kSaw, i % 2 == 0 ? k16 : k8, 800);
    v.off (1);
    v.filter (r.draw ({ 400, 550 }, { 100, 250 }, { 50, 150 }, 500));
    v.fenv (r.range (200, 350), 500, 700, 400);
    v.venv (r.draw ({ 250, 400 }, 500, 900, { 350, 450 }));
    // Pressure brings in pitch vibrato; the wheel amount is lowered to 200.
    v.pedal = { srcTri, toPitch, byPressure, 200 };
    v.mw.amount = 200;
    v.trigger = singleTrigger;
}

void pad (Rng& r, Voice& v, int i)
{
    v.osc (0, i % 2 == 0 ? kSaw : kPulse, k8, 650);
    v.osc (1, kSaw, i % 3 == 0 ? k4 : k8, 600);
    v.freq2 = r.range (6, 20);
    // Osc 3 set 3 to 6 semitones down feeds the filter through the pedal bus at 150..350. isMoving
    // holds once the amount reaches 200.
    v.osc3AsLfo (kTri, -r.range (300, 600));
    v.pedal = { srcOsc3, toFilter, always, r.range (150, 350) };
    v.filter (r.draw ({ 300, 500 }, { 200, 450 }, { 50, 150 }, 400));
    v.spacing = r.range (-150, 150);
    v.fenv (r.range (500, 700), 700, 700, 700);
    v.venv (r.draw ({ 500, 750 }, 700, 900, { 600, 800 }));
    v.master = 700;
}

void choir (Rng& r, Voice& v, int)
{
    v.osc (0, kTri, k8, 700);
    v.osc (1, kSaw, k8, 500);
    v.freq2 = r.range (6, 14);
    // hpLp and a positive spacing of 100..250 are set together with the band's two filter stages
    // apart.
    v.hpLp = true;
    v.spacing = r.range (100, 250);
    v.filter (r.draw ({ 400, 500 }, { 300, 450 }, { 0, 100 }, 500));
    v.venv (r.draw ({ 350, 500 }, 600, 900, { 450, 600 }));
    v.lfoRate = 480;
    v.pedal = { srcTri, toPitch, always, r.range (30, 70) };
    v.master = 700;
}

void organ (Rng& r, Voice& v, int i)
{
    v.osc (0, kSqr, k8, 700);
    v.osc (1, i % 2 == 0 ? kSqr : kTri, k4, 550);
    v.osc (2, kSqr, i % 3 == 0 ? k32 : k16, 600);
    v.freq2 = 0;
    v.freq3 = 0;
    v.filter (r.draw ({ 600, 800 }, { 0, 100 }, 0, 500));
    // Instant envelopes with full sustain make an on/off organ gate.
    v.fenv (0, 0, 1000, 50);
    v.venv (0, 0, 1000, r.range (50, 100));
    v.lfoRate = 600;
    // Pitch vibrato of 40 on half the chances; the chance is the slot's last draw.
    v.pedal = { srcTri, toPitch, always, r.chance (50) ? 40 : 0 };
}

//==============================================================================
// Keys, plucks, percussion.
void pluck (Rng& r, Voice& v, int i)
{
    v.osc (0, i % 2 == 0 ? kSaw : kSqr, k8, 750);
    v.osc (1, kSaw, i % 3 == 0 ? k4 : k8, 500);
    v.freq2 = r.range (-8, 8);
    // Sustain 0 on both envelopes: decay alone shapes the note.
    v.filter (r.draw ({ 300, 450 }, { 100, 300 }, { 300, 450 }, 600));
    v.fenv (r.draw (0, { 250, 400 }, 0, { 200, 300 }));
    v.venv (r.draw (0, { 450, 600 }, 0, { 300, 450 }));
}

void clav (Rng& r, Voice& v, int)
{
    v.osc (0, kPulse, k8, 800);
    v.off (1);
    v.hpLp = true;
    v.spacing = r.range (50, 150);
    // Envelope amount fixed at 300; only cutoff and resonance are drawn.
    v.filter (r.draw ({ 400, 550 }, { 250, 400 }, 300, 600));
    v.fenv (0, 300, 200, 150);
    v.venv (0, 450, 0, 150);
}

void epiano (Rng& r, Voice& v, int)
{
    v.osc (0, kTri, k8, 800);
    v.osc (1, kTri, k4, r.range (150, 300));   // a touch of tine overtone
    v.freq2 = r.range (-4, 4);
    v.filter (r.draw ({ 400, 500 }, { 0, 100 }, { 100, 200 }, 600));
    v.fenv (0, 600, 300, 450);
    // Decay 650..750 is above isPlucky's 600, so epianos never get the Plucky words.
    v.venv (r.draw (0, { 650, 750 }, { 100, 250 }, 450));
}

void bell (Rng& r, Voice& v, int i)
{
    // Bell is the only archetype with ownWords, so Crystal, Glass, Temple or Silver is tried
    // before the fm trait.
    v.fm = true;
    v.osc (0, kTri, i % 2 == 0 ? k8 : k4, 800);
    v.off (1);
    // Multiples of 3 put osc 3 at the k2 position, others at k4.
    v.oct[2] = i % 3 == 0 ? k2 : k4;
    v.freq3 = r.range (150, 650);
    v.off (2);
    v.filter (r.draw ({ 550, 750 }, { 0, 150 }, { 50, 150 }, 700));
    v.fenv (0, 750, 0, 750);
    v.venv (r.draw (0, { 700, 850 }, 0, { 700, 850 }));
}

void mallet (Rng& r, Voice& v, int i)
{
    v.osc (0, kTri, i % 2 == 0 ? k4 : k8, 850);
    v.off (1);
    v.filter (r.draw ({ 450, 600 }, { 100, 250 }, { 100, 200 }, 700));
    v.fenv (0, 350, 0, 300);
    // Decay 350..450 and sustain 0 with the gate off make every mallet Plucky while those names
    // last.
    v.venv (r.draw (0, { 350, 450 }, 0, { 300, 400 }));
}

void harpsichord (Rng& r, Voice& v, int)
{
    v.osc (0, kSaw, k8, 700);
    v.osc (1, kPulse, k4, 500);
    v.freq2 = r.range (-4, 4);
    v.filter (r.draw ({ 550, 700 }, { 50, 150 }, { 150, 250 }, 600));
    v.fenv (0, 500, 0, 400);
    // Decay 600 sits exactly on isPlucky's limit, which still counts.
    v.venv (0, 600, 0, 400);
}

void kick (Rng& r, Voice& v, int i)
{
    v.osc (0, kTri, i % 2 == 0 ? k32 : k16, 900);
    v.off (1);
    // The filter envelope bends pitch through a constant source, giving the drop of a kick.
    v.pedal = { srcOn, toPitch, byFiltEnv, r.range (400, 700) };
    // Cutoff, envelope amount and tracking are fixed; only resonance is drawn, with a bare range
    // call.
    v.filter (300, r.range (0, 150), 200, 300);
    v.fenv (0, r.range (200, 350), 0, 250);
    v.venv (r.draw (0, { 350, 450 }, 0, { 200, 300 }));
    v.master = 800;
}

void snare (Rng& r, Voice& v, int)
{
    v.osc (0, kTri, k8, 400);
    v.off (1);
    // Noise at 800 outweighs the triangle at 400.
    v.noiseLevel (800);
    v.filter (r.draw ({ 600, 750 }, { 0, 150 }, 200, 500));
    v.fenv (0, r.range (250, 350), 0, 250);
    v.venv (0, 350, 0, 300);
    v.master = 800;
}

void hiHat (Rng& r, Voice& v, int)
{
    // Both oscillators off leave noise as the only source.
    v.off (0);
    v.off (1);
    v.noiseLevel (900);
    v.hpLp = true;
    v.spacing = r.range (200, 300);
    // Key tracking 0 keeps the hat's filter the same on every key.
    v.filter (r.draw ({ 800, 950 }, { 100, 300 }, 0, 0));
    v.fenv (0, 300, 0, 250);
    v.venv (r.draw (0, { 150, 350 }, 0, { 150, 350 }));
    v.master = 800;
}

void tom (Rng& r, Voice& v, int i)
{
    v.osc (0, kTri, i % 2 == 0 ? k16 : k8, 900);
    v.off (1);
    v.noiseLevel (150);
    // Same pitch-drop route as kick, with a smaller amount of 250..400.
    v.pedal = { srcOn, toPitch, byFiltEnv, r.range (250, 400) };
    v.filter (400, 100, 200, 500);
    v.fenv (0, r.range (300, 400), 0, 300);
    v.venv (0, r.range (400, 500), 0, 350);
    v.master = 800;
}

void zap (Rng& r, Voice& v, int i)
{
    v.osc (0, i % 2 == 0 ? kSaw : kSqr, k8, 800);
    v.off (1);
    // Amount 800..1000 gives a larger pitch sweep than kick or tom.
    v.pedal = { srcOn, toPitch, byFiltEnv, r.range (800, 1000) };
    v.filter (r.draw ({ 500, 700 }, { 300, 600 }, 200, 500));
    v.fenv (0, r.range (200, 350), 0, 250);
    v.venv (0, 400, 0, 300);
}

void cowbell (Rng& r, Voice& v, int)
{
    v.osc (0, kSqr, k8, 700);
    v.osc (1, kSqr, k8, 700);
    // Osc 2 sits 5 to 6.5 semitones above osc 1.
    v.freq2 = r.range (500, 650);
    v.hpLp = true;
    v.spacing = 150;
    v.filter (r.draw ({ 550, 700 }, { 300, 500 }, 100, 600));
    v.fenv (0, 350, 0, 300);
    v.venv (0, r.range (330, 420), 0, 300);
    v.master = 780;
}

//==============================================================================
// Effects and drones.
void wind (Rng& r, Voice& v, int)
{
    v.off (0);
    v.off (1);
    v.noiseLevel (900);
    v.filter (r.draw ({ 300, 500 }, { 500, 800 }, 0, 300));
    v.lfoRate = r.range (100, 250);
    // The LFO sweeps the filter, always on at 200..400, which counts for isMoving.
    v.pedal = { srcTri, toFilter, always, r.range (200, 400) };
    v.venv (r.draw ({ 400, 600 }, 700, 900, { 600, 800 }));
}

void ocean (Rng& r, Voice& v, int)
{
    // Runs wind first, so wind's draws come first from the same generator. The filter, LFO rate
    // and pedal amount are then drawn again, while the pedal route stays wind's.
    wind (r, v, 0);
    v.filter (r.draw ({ 200, 350 }, { 100, 300 }, 0, 200));
    v.lfoRate = r.range (50, 150);
    v.pedal.amount = r.range (300, 500);
}

void siren (Rng& r, Voice& v, int i)
{
    v.osc (0, i % 2 == 0 ? kSaw : kSqr, k8, 750);
    v.off (1);
    v.filter (r.draw ({ 500, 700 }, { 100, 300 }, 100, 600));
    v.lfoRate = r.range (150, 350);
    // Multiples of 3 use the square LFO for a two-tone siren, others the triangle.
    v.pedal = { i % 3 == 0 ? srcSqr : srcTri, toPitch, always, r.range (400, 700) };
}

void laser (Rng& r, Voice& v, int i)
{
    // Multiples of 3 play at 4', others at 8'; even variants use saw, odd ones pulse.
    v.osc (0, i % 2 == 0 ? kSaw : kPulse, i % 3 == 0 ? k4 : k8, 800);
    v.off (1);
    v.pedal = { srcOn, toPitch, byFiltEnv, r.range (600, 1000) };
    v.filter (r.draw ({ 500, 700 }, { 500, 800 }, 250, 500));
    v.fenv (0, r.range (300, 500), 0, 300);
    v.venv (0, 500, 0, 400);
}

void bubbles (Rng& r, Voice& v, int i)
{
    v.osc (0, kTri, k8, 700);
    v.osc (1, kSaw, k8, 400);
    v.lfoRate = r.range (500, 700);
    // Sample-and-hold moves pitch on multiples of 3 and the filter otherwise. No envelope is set,
    // so the Voice defaults apply.
    v.pedal = { srcSH, i % 3 == 0 ? toPitch : toFilter, always, r.range (400, 600) };
    v.filter (r.draw ({ 350, 500 }, { 700, 850 }, 0, 500));
}

void drone (Rng& r, Voice& v, int i)
{
    // gateOn earns the Endless words and keeps isPlucky false.
    v.gateOn = true;
    v.osc (0, kSaw, i % 2 == 0 ? k32 : k16, 700);
    v.osc (1, kSaw, k16, 650);
    v.freq2 = r.range (5, 30);
    v.osc (2, kSqr, k16, 500);
    v.freq3 = 700;
    v.filter (r.draw ({ 200, 400 }, { 200, 500 }, 0, 300));
    v.lfoRate = r.range (50, 150);
    v.pedal = { srcTri, toFilter, always, r.range (150, 300) };
    v.master = 700;
}

void ufo (Rng& r, Voice& v, int)
{
    v.fm = true;
    v.osc (0, kTri, k4, 800);
    v.off (1);
    // Osc 3's rate is drawn from -200..300 and feeds pitch through the pedal bus.
    v.osc3AsLfo (kTri, r.range (-200, 300));
    v.pedal = { srcOsc3, toPitch, always, r.range (300, 600) };
    v.filter (r.draw ({ 500, 700 }, { 200, 400 }, 0, 500));
    v.venv (r.range (100, 300), 500, 900, 600);
}

void thunder (Rng& r, Voice& v, int)
{
    v.off (0);
    v.off (1);
    v.noiseLevel (1000);
    // Key tracking 0 and no oscillators: only filtered noise, the same on every key.
    v.filter (r.draw ({ 100, 250 }, { 100, 400 }, 200, 0));
    v.fenv (0, 700, 200, 850);
    v.venv (0, 800, 0, r.range (800, 950));
    v.master = 800;
}

void riser (Rng& r, Voice& v, int)
{
    v.osc (0, kSaw, k8, 650);
    v.osc (1, kSaw, k8, 650);
    v.freq2 = r.range (10, 25);
    v.noiseLevel (r.range (200, 400));
    v.filter (r.draw ({ 100, 200 }, { 400, 600 }, { 400, 500 }, 400));
    // Very slow attacks of 800..950 and 600..800 give a rising swell; both are drawn with range,
    // not draw.
    v.fenv (r.range (800, 950), 900, 1000, 700);
    v.venv (r.range (600, 800), 800, 1000, 700);
}

void chirp (Rng& r, Voice& v, int i)
{
    // Even variants use the k2 position, odd ones k1.
    v.osc (0, kTri, i % 2 == 0 ? k2 : k1, 800);
    v.off (1);
    v.pedal = { srcOn, toPitch, byFiltEnv, r.range (400, 700) };
    v.filter (800, 100, 100, 700);
    v.fenv (0, r.range (150, 300), 0, 150);
    v.venv (0, 300, 0, 250);
}

//==============================================================================
// Sequences and tempo-synced motion (the LFO follows the host's MIDI clock).
void synced (Voice& v, int i)
{
    // Turns on the MIDI-synced LFO with a division cycling by variant: i = 0..4 gives div8, div16,
    // div4, div8dot, div8t, and i = 5 starts again. nameFor then appends the matching tag, " 1/8"
    // for div8.
    static constexpr std::array<int, 5> divisions { div8, div16, div4, div8dot, div8t };
    v.lfoSync = lfoMidi;
    v.clockDiv = divisions[(size_t) i % divisions.size()];
}

void gatedPulse (Rng& r, Voice& v, int i)
{
    synced (v, i);
    v.osc (0, kSaw, k8, 700);
    v.osc (1, kSaw, k8, 650);
    v.freq2 = r.range (6, 14);
    // The square LFO chops the filter, always on at 300..500.
    v.pedal = { srcSqr, toFilter, always, r.range (300, 500) };
    v.filter (r.draw ({ 250, 400 }, { 150, 350 }, 0, 500));
    v.venv (0, 500, 1000, 200);
}

void wobble (Rng& r, Voice& v, int i)
{
    synced (v, i);
    v.osc (0, kSaw, k16, 800);
    v.osc (1, kSqr, k16, 650);
    v.freq2 = r.range (-10, 10);
    // A triangle LFO sweeps the filter at 400..600 against the high resonance drawn next.
    v.pedal = { srcTri, toFilter, always, r.range (400, 600) };
    v.filter (r.draw ({ 200, 300 }, { 400, 600 }, 0, 400));
    v.venv (0, 500, 1000, 200);
}

void randomFilter (Rng& r, Voice& v, int i)
{
    synced (v, i);
    v.osc (0, i % 2 == 0 ? kSaw : kPulse, k8, 750);
    v.osc (1, kSaw, k16, 500);
    // Sample-and-hold steps the filter in time with the synced LFO.
    v.pedal = { srcSH, toFilter, always, r.range (300, 500) };
    v.filter (r.draw ({ 300, 450 }, { 500, 700 }, 0, 500));
    v.venv (0, 500, 1000, 250);
}

void seqBass (Rng& r, Voice& v, int i)
{
    v.osc (0, i % 2 == 0 ? kSaw : kSqr, k16, 800);
    v.osc (1, kSaw, k16, 600);
    v.freq2 = r.range (-8, 8);
    v.filter (r.draw ({ 200, 320 }, { 200, 500 }, { 300, 450 }, 400));
    // Decay and release are drawn separately from the filter, in this order.
    v.fenv (0, r.range (200, 330), 0, 200);
    v.venv (0, r.range (350, 500), 0, 200);
}

void seqPluck (Rng& r, Voice& v, int i)
{
    // Multiples of 3 lift osc 1 to 4'; even variants use saw, odd ones pulse.
    v.osc (0, i % 2 == 0 ? kSaw : kPulse, i % 3 == 0 ? k4 : k8, 750);
    v.osc (1, kSqr, k8, 500);
    v.freq2 = r.range (-8, 8);
    v.filter (r.draw ({ 300, 450 }, { 250, 500 }, { 300, 450 }, 600));
    v.fenv (0, r.range (200, 320), 0, 200);
    v.venv (0, r.range (350, 480), 0, 250);
}

void trill (Rng& r, Voice& v, int i)
{
    synced (v, i);
    v.osc (0, kSqr, k8, 750);
    v.off (1);
    // The square LFO moves pitch by a small amount, giving a two-note trill at the synced
    // division.
    v.pedal = { srcSqr, toPitch, always, r.range (80, 160) };
    // Only the cutoff is drawn; resonance, envelope amount and tracking are fixed.
    v.filter (r.range (450, 600), 150, 150, 600);
}

void throb (Rng& r, Voice& v, int i)
{
    synced (v, i);
    v.osc (0, kSaw, k8, 650);
    v.osc (1, kTri, k16, 650);
    v.freq2 = r.range (5, 12);
    // The triangle LFO gently moves the filter at 150..250.
    v.pedal = { srcTri, toFilter, always, r.range (150, 250) };
    v.filter (r.draw ({ 350, 500 }, { 100, 300 }, 0, 500));
    v.venv (r.range (50, 200), 500, 950, 400);
    v.master = 700;
}

void sweepCycle (Rng& r, Voice& v, int i)
{
    v.osc (0, kSaw, k8, 700);
    v.osc (1, i % 2 == 0 ? kSqr : kSaw, k16, 600);
    // Osc 3 runs as a slow LFO, triangle on even variants and saw on odd ones, and drives the
    // filter through the pedal bus.
    v.osc3AsLfo (i % 2 == 0 ? kTri : kSaw, -r.range (100, 500));
    v.pedal = { srcOsc3, toFilter, always, r.range (250, 450) };
    v.filter (r.draw ({ 300, 450 }, { 350, 600 }, 50, 500));
    v.venv (0, 500, 1000, 250);
}

//==============================================================================
const Archetype aClassicBass { classicBass, { "Bass", "Saw Bass", "Low Saw", "Bottom", "Analog Bass", "Mono Bass" } };
// nameFor draws the first noun with range (0, count - 1), so each noun list needs at least one
// entry.
const Archetype aSubBass { subBass, { "Sub Bass", "Sub", "Low Sine", "Floor", "Rumble Bass" } };
const Archetype aPluckBass { pluckBass, { "Pluck Bass", "Pick Bass", "Snap Bass", "Stab Bass", "Thump Bass" } };
const Archetype aAcidBass { acidBass, { "Acid Line", "Acid Bass", "Squelch Bass", "Rubber Bass", "Acid Slide" } };
const Archetype aFmBass { fmBass, { "FM Bass", "Growl Bass", "Metal Bass", "Clang Bass", "Grit Bass" } };
const Archetype aSyncBass { syncBass, { "Sync Bass", "Tear Bass", "Rip Bass", "Sync Punch", "Sync Low" } };
const Archetype aReeseBass { reeseBass, { "Reese", "Detuned Bass", "Wide Bass", "Chorus Bass", "Unison Bass" } };
const Archetype aFunkBass { funkBass, { "Funk Bass", "Wah Bass", "Slap Bass", "Bounce Bass", "Quack Bass" } };
const Archetype aDriveBass { driveBass, { "Drive Bass", "Dirty Bass", "Fuzz Bass", "Hot Bass", "Overdrive Bass" } };
const Archetype aGlideBass { glideBass, { "Slide Bass", "Glide Bass", "Bend Bass", "Slur Bass", "Swoop Bass" } };

const Archetype aClassicLead { classicLead, { "Lead", "Solo Lead", "Big Lead", "Saw Lead", "Mono Lead", "Stage Lead" } };
const Archetype aSyncLead { syncLead, { "Sync Lead", "Sync Solo", "Sync Scream", "Hard Sync", "Sync Sweep" } };
const Archetype aSquareLead { squareLead, { "Square Lead", "Hollow Lead", "Pulse Lead", "Reed Lead", "Clarinet" } };
const Archetype aFluteLead { fluteLead, { "Flute", "Soft Lead", "Whistle", "Ocarina", "Recorder", "Pan Pipe" } };
const Archetype aScreamLead { screamLead, { "Scream Lead", "Whistle Lead", "Howl", "Shriek Lead", "Singing Lead" } };
const Archetype aFifthLead { fifthLead, { "Fifths Lead", "Power Lead", "Fifth Solo", "Quint Lead", "Open Fifths" } };
const Archetype aPortaLead { portaLead, { "Portamento", "Glide Lead", "Slide Lead", "Swoop Lead", "Bend Lead" } };
const Archetype aFmLead { fmLead, { "FM Lead", "Bell Lead", "Metal Lead", "Clang Lead", "Ring Lead" } };
const Archetype aPwmLead { pwmLead, { "PWM Lead", "Pulse Width", "Phasey Lead", "Chorus Lead", "Wide Pulse" } };

const Archetype aBrass { brass, { "Brass", "Synth Brass", "Horns", "Brass Section", "Trumpet", "Fanfare" } };
const Archetype aBrassStab { brassStab, { "Brass Stab", "Stab", "Horn Hit", "Blast", "Brass Punch" } };
const Archetype aStrings { strings, { "Strings", "String Ensemble", "Orchestra", "Violins", "String Machine", "Chamber" } };
const Archetype aSoloString { soloString, { "Cello", "Viola", "Solo Violin", "Fiddle", "Bowed Lead" } };
const Archetype aPad { pad, { "Pad", "Sweep Pad", "Dream Pad", "Cloud", "Haze", "Evolving Pad" } };
const Archetype aChoir { choir, { "Choir", "Vox", "Aah Pad", "Voices", "Chant" } };
const Archetype aOrgan { organ, { "Organ", "Drawbar", "Combo Organ", "Pipe Organ", "Reed Organ" } };

const Archetype aPluck { pluck, { "Pluck", "Pizzicato", "Harp", "Pick", "Koto" } };
const Archetype aClav { clav, { "Clav", "Funk Clav", "Funky Keys", "Pluck Keys", "Stringed Keys" } };
const Archetype aEpiano { epiano, { "E-Piano", "Electric Piano", "Tine Keys", "Soft Keys", "Bell Keys" } };
// The third list holds ownWords, tried before any trait.
const Archetype aBell { bell, { "Bell", "Chime", "Glocken", "Tubular Bell", "Gong" }, { "Crystal", "Glass", "Temple", "Silver" } };
const Archetype aMallet { mallet, { "Marimba", "Mallet", "Kalimba", "Xylophone", "Wood Block" } };
const Archetype aHarpsichord { harpsichord, { "Harpsichord", "Cembalo", "Baroque Keys", "Spinet" } };
const Archetype aKick { kick, { "Kick", "Bass Drum", "Boom", "Thump", "Kick Drum" } };
const Archetype aSnare { snare, { "Snare", "Snap", "Rimshot", "Clap", "Snare Drum" } };
const Archetype aHiHat { hiHat, { "Hi-Hat", "Hat", "Shaker", "Tick", "Sizzle" } };
const Archetype aTom { tom, { "Tom", "Floor Tom", "Syn Tom", "Disco Tom", "Tom Fill" } };
const Archetype aZap { zap, { "Zap", "Pew", "Laser Hit", "Blip", "Pitch Drop" } };
const Archetype aCowbell { cowbell, { "Cowbell", "Metal Hit", "Clank", "Anvil", "Agogo" } };

const Archetype aWind { wind, { "Wind", "Storm", "Breath", "Gust", "Howling Wind" } };
const Archetype aOcean { ocean, { "Ocean", "Surf", "Waves", "Tide", "Rain" } };
const Archetype aSiren { siren, { "Siren", "Alarm", "Warning", "Wail", "Klaxon" } };
const Archetype aLaser { laser, { "Laser", "Ray Gun", "Phaser", "Blaster", "Beam" } };
const Archetype aBubbles { bubbles, { "Bubbles", "Computer", "Random Bleep", "Data Stream", "Robot Talk" } };
const Archetype aDrone { drone, { "Drone", "Hum", "Monolith", "Om", "Abyss" } };
const Archetype aUfo { ufo, { "UFO", "Spaceship", "Alien", "Saucer", "Warble" } };
const Archetype aThunder { thunder, { "Thunder", "Explosion", "Rumble", "Avalanche", "Quake" } };
const Archetype aRiser { riser, { "Riser", "Uplifter", "Swell", "Build Up", "Takeoff" } };
const Archetype aChirp { chirp, { "Bird", "Chirp", "Tweet", "Cricket", "Peep" } };

const Archetype aGatedPulse { gatedPulse, { "Gate", "Chopper", "Stutter", "Pulse Seq", "Trance Gate" } };
const Archetype aWobble { wobble, { "Wobble", "Wub Bass", "Dub Wobble", "Wah Seq", "Yoyo" } };
const Archetype aRandomFilter { randomFilter, { "Random Seq", "S+H Seq", "Sample Hold", "Dice", "Chance" } };
const Archetype aSeqBass { seqBass, { "Seq Bass", "Arp Bass", "Pulse Bass", "Tick Bass", "Eighth Bass" } };
const Archetype aSeqPluck { seqPluck, { "Seq Pluck", "Arp Pluck", "Sequence", "Ostinato", "Step Pluck" } };
const Archetype aTrill { trill, { "Trill", "Hopper", "Bounce", "Flutter", "Skip" } };
const Archetype aThrob { throb, { "Throb", "Tremolo", "Heartbeat", "Pulse Pad", "Breathing" } };
const Archetype aSweepCycle { sweepCycle, { "Motion", "Cycler", "Phase Loop", "Sweep Seq", "Orbit" } };

// count variants of one archetype, given variant indices 0..count-1 and consecutive program
// numbers.
struct Part
{
    const Archetype* type;
    int count;
};

// Built once on first call. Bank A's counts add up to 127 because A-001 takes program 0; every
// other bank adds up to 128. Part order fixes program numbers, and with them seeds and naming
// order.
const std::array<std::vector<Part>, voy::kNumBanks>& bankPlans()
{
    // clang-format off
    static const std::array<std::vector<Part>, voy::kNumBanks> plans { {
        // A: a tour of everything; A-001 is the hand-made start-up sound.
        { { &aClassicLead, 8 }, { &aClassicBass, 8 }, { &aSyncLead, 5 }, { &aAcidBass, 5 }, { &aBrass, 6 },
          { &aStrings, 6 }, { &aPad, 6 }, { &aOrgan, 4 }, { &aPluck, 5 }, { &aEpiano, 4 }, { &aBell, 4 },
          { &aFluteLead, 4 }, { &aSquareLead, 4 }, { &aFunkBass, 4 }, { &aSubBass, 4 }, { &aFmBass, 4 },
          { &aReeseBass, 4 }, { &aPortaLead, 3 }, { &aKick, 3 }, { &aSnare, 3 }, { &aHiHat, 3 }, { &aZap, 3 },
          { &aWind, 3 }, { &aSiren, 3 }, { &aLaser, 3 }, { &aBubbles, 3 }, { &aDrone, 3 },
          { &aGatedPulse, 3 }, { &aWobble, 3 }, { &aRandomFilter, 3 }, { &aChoir, 3 } },
        // B: basses.
        { { &aClassicBass, 16 }, { &aSubBass, 12 }, { &aPluckBass, 14 }, { &aAcidBass, 14 }, { &aFmBass, 12 },
          { &aSyncBass, 12 }, { &aReeseBass, 12 }, { &aFunkBass, 12 }, { &aDriveBass, 12 }, { &aGlideBass, 12 } },
        // C: leads.
        { { &aClassicLead, 16 }, { &aSyncLead, 16 }, { &aSquareLead, 14 }, { &aFluteLead, 14 }, { &aScreamLead, 14 },
          { &aFifthLead, 12 }, { &aPortaLead, 14 }, { &aFmLead, 14 }, { &aPwmLead, 14 } },
        // D: strings, brass, pads, organs.
        { { &aStrings, 20 }, { &aSoloString, 16 }, { &aBrass, 20 }, { &aBrassStab, 12 }, { &aPad, 28 },
          { &aChoir, 16 }, { &aOrgan, 16 } },
        // E: keys, plucks, percussion.
        { { &aPluck, 16 }, { &aClav, 12 }, { &aEpiano, 14 }, { &aBell, 14 }, { &aMallet, 14 }, { &aHarpsichord, 10 },
          { &aKick, 10 }, { &aSnare, 10 }, { &aHiHat, 10 }, { &aTom, 8 }, { &aCowbell, 10 } },
        // F: effects and drones.
        { { &aWind, 12 }, { &aOcean, 10 }, { &aSiren, 12 }, { &aLaser, 14 }, { &aBubbles, 14 }, { &aDrone, 16 },
          { &aUfo, 12 }, { &aThunder, 10 }, { &aRiser, 14 }, { &aChirp, 14 } },
        // G: sequences and tempo-synced motion.
        { { &aGatedPulse, 18 }, { &aWobble, 16 }, { &aRandomFilter, 16 }, { &aSeqBass, 18 }, { &aSeqPluck, 18 },
          { &aTrill, 12 }, { &aThrob, 14 }, { &aSweepCycle, 16 } },
    } };
    // clang-format on
    return plans;
}

// A-001, the sound every new instance starts with: a fat, playable
// three-oscillator lead that sits well in a mix, with vibrato on the wheel.
Voice startupSound()
{
    // Built by hand with no generator, so it stays the same whatever the plans do. Fields it does
    // not set keep Voice's defaults, such as the wheel vibrato.
    Voice v;
    v.name = "Fat Classic Lead";
    v.osc (0, kSaw, k8, 700);
    v.osc (1, kSaw, k8, 650);
    v.freq2 = 7;
    v.osc (2, kSqr, k16, 450);
    v.freq3 = -4;
    v.filter (520, 150, 250, 550);
    v.fenv (0, 450, 550, 350);
    v.venv (0, 500, 950, 300);
    v.glideRate = 250;
    return v;
}

void addPreset (PresetLibrary& library, int bank, int program, const Voice& voice)
{
    // Renders the voice twice, once for the panel dump and once for the CC pairs. A second preset
    // at the same key replaces the first.
    VoyagerPreset preset;
    preset.name = voice.name;
    preset.dump = voy::makePanelDump (render (voice), 0);
    preset.cc = voy::ccPairsFromDump (render (voice));
    library.presets[PresetLibrary::key (bank, program)] = std::move (preset);
}
}

PresetLibrary makeLibrary()
{
    PresetLibrary library;
    // One set across all banks, so a name is never used twice in the library and later slots see
    // the names earlier ones took.
    std::set<juce::String> used;

    for (int bank = 0; bank < voy::kNumBanks; ++bank)
    {
        int program = 0;
        // A-001 goes in first and its name enters used before any generated name.
        if (bank == 0)
        {
            const auto first = startupSound();
            used.insert (first.name);
            addPreset (library, 0, program++, first);
        }

        for (auto& part : bankPlans()[(size_t) bank])
        {
            for (int variant = 0; variant < part.count; ++variant, ++program)
            {
                // Seed factor is bank × kNumPrograms + program + 1 times a fixed multiplier; the +
                // 1 keeps the factor at least 1, so no slot starts from state zero. A sound
                // depends only on its slot and archetype, but changing a count moves later parts
                // to new programs and new seeds.
                Rng rng { uint64_t { 0x7A2E3B1C } * (uint64_t) (bank * voy::kNumPrograms + program + 1) };
                Voice voice;
                part.type->shape (rng, voice, variant);
                // nameFor draws from the same generator right after shape, so its start indices
                // follow the shape's draws.
                voice.name = nameFor (rng, voice, *part.type, used);
                addPreset (library, bank, program, voice);
            }
        }

        if (program != voy::kNumPrograms)
            std::abort();   // a bank plan must fill exactly 128 programs
    }
    return library;
}

juce::String makeJson()
{
    // Builds the whole library again on each call, then writes it compactly.
    return makeLibrary().toJson (PresetLibrary::Spacing::compact);
}
}

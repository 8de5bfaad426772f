/*
 * Describes the synth's front-panel controls and converts their settings between three forms:
 * plain control values, MIDI CC data, and bits packed seven to a byte in a panel dump. controls()
 * lazily builds one shared table from kRows, and every other function looks up a Control there and
 * dispatches on its Kind. readValue and writeValue use contiguous bit fields for knobs, switches
 * and toggles, and editBits for EDIT settings, including the two split pole fields.
 * ccPairsFromDump and dumpWithCcPairs turn a whole dump into a CC list and back, and the message
 * functions wrap the dump in SysEx, parse replies and requests, and build bank and program
 * selects.
 */
#include "VoyagerModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace voy
{
namespace
{
// Position labels used only by front-panel rows (the shared EDIT lists live in the header).
constexpr std::array<const char*, 4> kLfoSyncLabels { "Off/Ext", "MIDI", "KB", "Env Gate" };
// Shared by the mod wheel and pedal source switches; having six entries makes ccData use
// kSixPositionData for them.
constexpr std::array<const char*, 6> kBusSourceLabels { "Tri", "Sqr", "Osc 3", "S+H", "On/Mod2", "Noise/PGM" };
constexpr std::array<const char*, 6> kBusDestLabels { "Pitch", "Osc 2", "Osc 3", "Filter", "Wave", "LFO/PGM" };
constexpr std::array<const char*, 4> kBusShapingLabels { "Filt Env", "Velocity", "Pressure", "On/PGM" };
constexpr std::array<const char*, 6> kOctaveLabels { "32'", "16'", "8'", "4'", "2'", "1'" };
constexpr std::array<const char*, 2> kOffOnLabels { "Off", "On" };
constexpr std::array<const char*, 2> kOsc3RangeLabels { "Lo", "Hi" };
constexpr std::array<const char*, 2> kFilterModeLabels { "Dual LP", "HP/LP" };
constexpr std::array<const char*, 2> kEnvGateLabels { "Keyboard", "On/Ext" };
// Four entries, so eKbMode's 2-bit field can hold every position.
constexpr std::array<const char*, 4> kKeyPriorityLabels { "Lowest key", "Highest key", "Last key", "1 key only" };
constexpr std::array<const char*, 2> kTriggerLabels { "Single trigger", "Multi trigger" };

// A pointer-and-count view, so kRows can stay constexpr; buildTable copies the strings into a
// StringArray.
struct Labels
{
    const char* const* items = nullptr;
    int count = 0;
};

// The count comes from the array size, so labels(kOffOnLabels) gives count 2.
template <size_t N>
constexpr Labels labels (const std::array<const char*, N>& list) { return { list.data(), (int) N }; }

// Raw form of a control-table row, same field order as Control.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    Widget widget;
    // bit is the first dump bit and bits the field width. cc and ccFine are CC numbers, or -1 for
    // none. onBit is the stored bit value that means "on" for a toggle, so a row with 0 is on
    // while its bit is clear. EDIT rows have 0 for x and y and no widget.
    int x, y, bit, bits, cc, ccFine, onBit;
    // Empty for knobs. Its count sets lastChoice, the upper clamp for switch and EDIT values.
    Labels choices;
    Display display;
    const char* help;
};

// The control table, in control-index order. Knobs first (0..27), then rotary
// switches (28..37), two-position switches (38..50) and EDIT-only settings (51..63).
// The knob bits skip 448..463 and are not in table order for envAmount; glide
// precedes release although its bit is higher.
// clang-format off
constexpr Row kRows[] = {
    { "lfoRate", "LFO Rate", Kind::Knob, Widget::Knob, 145, 427, 144, 16, 3, 35, 0, {}, Display::Level,
      "How fast the LFO wobbles, from slow sweeps to fast buzzing. The red LED blinks at this speed." },
    { "glideRate", "Glide Rate", Kind::Knob, Widget::Knob, 145, 1088, 160, 16, 5, 37, 0, {}, Display::Level,
      "How long notes take to slide into each other when GLIDE is on." },
    { "mwAmount", "Mod Wheel Bus Amount", Kind::Knob, Widget::Knob, 337, 1088, 176, 16, 6, 38, 0, {}, Display::Level,
      "How strongly the mod wheel bus moves its destination. Turn up to hear the modulation." },
    { "pAmount", "Pedal Bus Amount", Kind::Knob, Widget::Knob, 541, 1088, 192, 16, 8, 40, 0, {}, Display::Level,
      "How strongly the pedal/on bus moves its destination. With SHAPING on ON it works all the time." },
    { "osc2Freq", "Osc 2 Frequency", Kind::Knob, Widget::Knob, 931, 427, 208, 16, 10, 42, 0, {}, Display::Semitones,
      "Tunes oscillator 2 against oscillator 1, up to 7 semitones either way. A small offset gives a thicker sound." },
    { "osc3Freq", "Osc 3 Frequency", Kind::Knob, Widget::Knob, 1133, 427, 224, 16, 12, 44, 0, {}, Display::Semitones,
      "Tunes oscillator 3 against oscillator 1, up to 7 semitones either way. In LO range it sets the speed of oscillator 3 as a modulator." },
    { "osc1Wave", "Osc 1 Wave", Kind::Knob, Widget::Knob, 736, 860, 240, 16, 9, 41, 0, {}, Display::Level,
      "Shape of oscillator 1: triangle (soft), saw (bright), square (hollow) and narrow pulse (thin)." },
    { "osc2Wave", "Osc 2 Wave", Kind::Knob, Widget::Knob, 931, 860, 256, 16, 11, 43, 0, {}, Display::Level,
      "Shape of oscillator 2: triangle (soft), saw (bright), square (hollow) and narrow pulse (thin)." },
    { "osc3Wave", "Osc 3 Wave", Kind::Knob, Widget::Knob, 1133, 860, 272, 16, 13, 45, 0, {}, Display::Level,
      "Shape of oscillator 3: triangle (soft), saw (bright), square (hollow) and narrow pulse (thin)." },
    { "spacing", "Filter Spacing", Kind::Knob, Widget::Knob, 1662, 427, 288, 16, 20, 52, 0, {}, Display::Octaves,
      "In DUAL LP mode: how far apart the two filters are, which spreads the sound left and right. In HP/LP mode: where the low cut sits." },
    { "mixExt", "Mixer External", Kind::Knob, Widget::Knob, 1331, 212, 304, 16, 14, 46, 0, {}, Display::Level,
      "Level of whatever is plugged into EXT AUDIO IN. Above about 5 it starts to overdrive the filter, which can sound good." },
    { "mixOsc1", "Mixer Osc 1", Kind::Knob, Widget::Knob, 1331, 427, 320, 16, 15, 47, 0, {}, Display::Level,
      "Volume of oscillator 1 going into the filter." },
    { "mixOsc2", "Mixer Osc 2", Kind::Knob, Widget::Knob, 1331, 643, 336, 16, 16, 48, 0, {}, Display::Level,
      "Volume of oscillator 2 going into the filter." },
    { "mixOsc3", "Mixer Osc 3", Kind::Knob, Widget::Knob, 1331, 860, 352, 16, 17, 49, 0, {}, Display::Level,
      "Volume of oscillator 3 going into the filter." },
    { "mixNoise", "Mixer Noise", Kind::Knob, Widget::Knob, 1331, 1088, 368, 16, 18, 50, 0, {}, Display::Level,
      "Volume of the noise generator going into the filter." },
    { "cutoff", "Filter Cutoff", Kind::Knob, Widget::BigKnob, 1662, 206, 384, 16, 19, 51, 0, {}, Display::Level,
      "Brightness. Lower closes the filter and makes the sound darker; higher opens it." },
    { "resonance", "Filter Resonance", Kind::Knob, Widget::Knob, 1662, 643, 400, 16, 21, 53, 0, {}, Display::Level,
      "Boosts the frequencies right at the cutoff for a sharper, squelchier sound. Near 10 the filter starts to whistle on its own." },
    { "envAmount", "Env Amount to Filter", Kind::Knob, Widget::Knob, 1862, 1088, 416, 16, 27, 59, 0, {}, Display::Bipolar,
      "How much the filter envelope opens the filter on each note. Below zero it closes it instead." },
    { "kbAmount", "Filter KB Control", Kind::Knob, Widget::Knob, 1662, 860, 432, 16, 22, 54, 0, {}, Display::Level,
      "How much higher notes open the filter. At 0 every note has the same brightness." },
    { "fAttack", "Filter Env Attack", Kind::Knob, Widget::Knob, 1862, 212, 464, 16, 23, 55, 0, {}, Display::Level,
      "Filter envelope: how long the filter takes to open after a note starts." },
    { "fDecay", "Filter Env Decay", Kind::Knob, Widget::Knob, 1862, 427, 480, 16, 24, 56, 0, {}, Display::Level,
      "Filter envelope: how long it takes to fall back to the sustain level." },
    { "fSustain", "Filter Env Sustain", Kind::Knob, Widget::Knob, 1862, 643, 496, 16, 25, 57, 0, {}, Display::Level,
      "Filter envelope: how open the filter stays while you hold the note." },
    { "fRelease", "Filter Env Release", Kind::Knob, Widget::Knob, 1862, 860, 512, 16, 26, 58, 0, {}, Display::Level,
      "Filter envelope: how long it takes to close after you let go (RELEASE must be on)." },
    { "vAttack", "Volume Env Attack", Kind::Knob, Widget::Knob, 2053, 212, 528, 16, 28, 60, 0, {}, Display::Level,
      "Volume envelope: how quickly the note fades in." },
    { "vDecay", "Volume Env Decay", Kind::Knob, Widget::Knob, 2053, 427, 544, 16, 29, 61, 0, {}, Display::Level,
      "Volume envelope: how long it takes to fall to the sustain level." },
    { "vSustain", "Volume Env Sustain", Kind::Knob, Widget::Knob, 2053, 643, 560, 16, 30, 62, 0, {}, Display::Level,
      "Volume envelope: the level while you hold the note. With ENV. GATE on ON/EXT this is the level external audio passes at." },
    { "vRelease", "Volume Env Release", Kind::Knob, Widget::Knob, 2053, 860, 576, 16, 31, 63, 0, {}, Display::Level,
      "Volume envelope: how long the note rings after you let go (RELEASE must be on)." },
    { "masterVol", "Master Volume", Kind::Knob, Widget::BigKnob, 2254, 206, 592, 16, 7, 39, 0, {}, Display::Level,
      "The Voyager's main output level." },
    { "lfoSync", "LFO Sync", Kind::Switch, Widget::Switch4, 145, 643, 608, 2, 67, -1, 0, labels (kLfoSyncLabels), Display::Level,
      "What restarts the LFO: nothing (free running), MIDI clock from your DAW, each key press, or each envelope trigger." },
    { "mwSource", "MW Bus Source", Kind::Switch, Widget::Switch6, 337, 427, 610, 3, 68, -1, 0, labels (kBusSourceLabels), Display::Level,
      "What the mod wheel bus uses to modulate: LFO triangle or square, oscillator 3, sample and hold, a steady value, or noise / the EDIT page choice." },
    { "mwDest", "MW Bus Destination", Kind::Switch, Widget::Switch6, 337, 643, 613, 3, 69, -1, 0, labels (kBusDestLabels), Display::Level,
      "What the mod wheel bus modulates: pitch, oscillator 2 or 3 pitch, the filter, the wave shapes, or the LFO speed / the EDIT page choice." },
    { "mwShaping", "MW Bus Shaping", Kind::Switch, Widget::Switch4, 337, 860, 616, 2, 70, -1, 0, labels (kBusShapingLabels), Display::Level,
      "What scales the mod wheel bus: the filter envelope, how hard you play, aftertouch, or ON (always full)." },
    { "pSource", "Pedal Bus Source", Kind::Switch, Widget::Switch6, 541, 427, 618, 3, 71, -1, 0, labels (kBusSourceLabels), Display::Level,
      "What the pedal/on bus uses to modulate: LFO triangle or square, oscillator 3, sample and hold, a steady value, or noise / the EDIT page choice." },
    { "pDest", "Pedal Bus Destination", Kind::Switch, Widget::Switch6, 541, 643, 621, 3, 72, -1, 0, labels (kBusDestLabels), Display::Level,
      "What the pedal/on bus modulates: pitch, oscillator 2 or 3 pitch, the filter, the wave shapes, or the LFO speed / the EDIT page choice." },
    { "pShaping", "Pedal Bus Shaping", Kind::Switch, Widget::Switch4, 541, 860, 624, 2, 73, -1, 0, labels (kBusShapingLabels), Display::Level,
      "What scales the pedal/on bus: the filter envelope, how hard you play, aftertouch, or ON (always full)." },
    { "osc1Oct", "Osc 1 Octave", Kind::Switch, Widget::Switch6, 736, 643, 626, 3, 74, -1, 0, labels (kOctaveLabels), Display::Level,
      "Octave of oscillator 1. 32' is lowest, 1' is highest; 8' is normal pitch." },
    { "osc2Oct", "Osc 2 Octave", Kind::Switch, Widget::Switch6, 931, 643, 629, 3, 75, -1, 0, labels (kOctaveLabels), Display::Level,
      "Octave of oscillator 2. 32' is lowest, 1' is highest; 8' is normal pitch." },
    { "osc3Oct", "Osc 3 Octave", Kind::Switch, Widget::Switch6, 1133, 643, 632, 3, 76, -1, 0, labels (kOctaveLabels), Display::Level,
      "Octave of oscillator 3. 32' is lowest, 1' is highest; 8' is normal pitch." },
    { "sync", "Osc 1-2 Sync", Kind::Toggle, Widget::Rocker, 713, 1072, 635, 1, 77, -1, 0, labels (kOffOnLabels), Display::Level,
      "Locks oscillator 2 to oscillator 1. Sweeping oscillator 2's frequency then gives the classic tearing sync sound." },
    { "fm", "Osc 3-1 FM", Kind::Toggle, Widget::Rocker, 862, 1072, 636, 1, 78, -1, 0, labels (kOffOnLabels), Display::Level,
      "Lets oscillator 3 wobble the pitch of oscillator 1 for metallic, bell-like or growling tones." },
    { "osc3Kb", "Osc 3 KB Control", Kind::Toggle, Widget::Rocker, 1011, 1072, 637, 1, 79, -1, 1, labels (kOffOnLabels), Display::Level,
      "When on, oscillator 3 follows the notes you play. Turn it off to use oscillator 3 as a drone or a modulator." },
    { "osc3Range", "Osc 3 Freq Range", Kind::Toggle, Widget::Rocker, 1160, 1072, 638, 1, 80, -1, 1, labels (kOsc3RangeLabels), Display::Level,
      "LO slows oscillator 3 right down so it can act as a second LFO. HI is the normal pitch range." },
    { "extOn", "Mixer External On", Kind::Toggle, Widget::MixerRocker, 1492, 212, 640, 1, 81, -1, 0, labels (kOffOnLabels), Display::Level,
      "Switches the EXT AUDIO IN signal into the mixer." },
    { "osc1On", "Mixer Osc 1 On", Kind::Toggle, Widget::MixerRocker, 1492, 427, 641, 1, 82, -1, 0, labels (kOffOnLabels), Display::Level,
      "Switches oscillator 1 into the mixer." },
    { "osc2On", "Mixer Osc 2 On", Kind::Toggle, Widget::MixerRocker, 1492, 643, 642, 1, 83, -1, 0, labels (kOffOnLabels), Display::Level,
      "Switches oscillator 2 into the mixer." },
    { "osc3On", "Mixer Osc 3 On", Kind::Toggle, Widget::MixerRocker, 1492, 860, 643, 1, 84, -1, 0, labels (kOffOnLabels), Display::Level,
      "Switches oscillator 3 into the mixer." },
    { "noiseOn", "Mixer Noise On", Kind::Toggle, Widget::MixerRocker, 1492, 1088, 644, 1, 85, -1, 0, labels (kOffOnLabels), Display::Level,
      "Switches the noise generator into the mixer." },
    { "filterMode", "Filter Mode", Kind::Toggle, Widget::Rocker, 1664, 1088, 645, 1, 86, -1, 0, labels (kFilterModeLabels), Display::Level,
      "DUAL LP: two low-pass filters, one per output, spread apart with SPACING for stereo. HP/LP: a low cut followed by the normal filter." },
    { "envGate", "Envelope Gate", Kind::Toggle, Widget::Rocker, 2055, 1088, 646, 1, 87, -1, 0, labels (kEnvGateLabels), Display::Level,
      "KEYB: the envelopes play with each note. ON/EXT: the envelopes stay open, for processing external audio or drones." },
    { "glide", "Glide", Kind::Toggle, Widget::Rocker, 693, 411, 649, 1, 65, -1, 0, labels (kOffOnLabels), Display::Level,
      "Turns glide (notes sliding into each other) on and off. On the keyboard Voyager this is a left-hand switch." },
    { "release", "Release", Kind::Toggle, Widget::Rocker, 775, 411, 648, 1, 64, -1, 0, labels (kOffOnLabels), Display::Level,
      "When off, both envelopes stop as soon as you let go of a note. On the keyboard Voyager this is a left-hand switch." },
    { "eBendUp", "EDIT Bend Up Amount", Kind::Edit, Widget::None, 0, 0, 88, 4, -1, -1, 0, labels (kBend), Display::Level,
      "How far pitch bend moves the pitch upward." },
    { "eBendDown", "EDIT Bend Down Amount", Kind::Edit, Widget::None, 0, 0, 92, 4, -1, -1, 0, labels (kBend), Display::Level,
      "How far pitch bend moves the pitch downward." },
    { "eKbMode", "EDIT Key Priority", Kind::Edit, Widget::None, 0, 0, 864, 2, -1, -1, 0, labels (kKeyPriorityLabels), Display::Level,
      "Which note sounds when you hold more than one key." },
    { "eTrigger", "EDIT Trigger Mode", Kind::Edit, Widget::None, 0, 0, 868, 1, -1, -1, 0, labels (kTriggerLabels), Display::Level,
      "Whether overlapping notes restart the envelopes." },
    { "eFiltA", "EDIT Filter A Poles", Kind::Edit, Widget::None, 0, 0, -1, 2, -1, -1, 0, labels (kPoles), Display::Level,
      "Steepness of filter A (the left filter in DUAL LP, the low-pass in HP/LP). More poles cut harder." },
    { "eFiltB", "EDIT Filter B Poles", Kind::Edit, Widget::None, 0, 0, -1, 2, -1, -1, 0, labels (kPoles), Display::Level,
      "Steepness of filter B (the right filter in DUAL LP, the low cut in HP/LP). More poles cut harder." },
    { "eFGate", "EDIT Filter Env Gate", Kind::Edit, Widget::None, 0, 0, 944, 3, -1, -1, 0, labels (kGateSrc), Display::Level,
      "What starts the filter envelope." },
    { "eAGate", "EDIT Volume Env Gate", Kind::Edit, Widget::None, 0, 0, 947, 3, -1, -1, 0, labels (kGateSrc), Display::Level,
      "What starts the volume envelope." },
    { "eMwSrc", "EDIT PGM MW Source", Kind::Edit, Widget::None, 0, 0, 652, 3, -1, -1, 0, labels (kPgmSrc), Display::Level,
      "The source the mod wheel bus uses when its SOURCE knob is on NSE/PGM." },
    { "eMwDst", "EDIT PGM MW Dest", Kind::Edit, Widget::None, 0, 0, 655, 3, -1, -1, 0, labels (kPgmDst), Display::Level,
      "The destination the mod wheel bus uses when its DESTINATION knob is on LFO/PGM." },
    { "ePSrc", "EDIT PGM Pedal Source", Kind::Edit, Widget::None, 0, 0, 658, 3, -1, -1, 0, labels (kPgmSrc), Display::Level,
      "The source the pedal/on bus uses when its SOURCE knob is on NSE/PGM." },
    { "ePDst", "EDIT PGM Pedal Dest", Kind::Edit, Widget::None, 0, 0, 661, 3, -1, -1, 0, labels (kPgmDst), Display::Level,
      "The destination the pedal/on bus uses when its DESTINATION knob is on LFO/PGM." },
    { "eClockDiv", "EDIT LFO Clock Divider", Kind::Edit, Widget::None, 0, 0, 936, 7, -1, -1, 0, labels (kClockDiv), Display::Level,
      "How long one LFO cycle lasts when LFO SYNC is on MIDI (follows your DAW's tempo)." },
};
// clang-format on

static_assert (std::size (kRows) == (size_t) kNumControls);

// The two filter pole settings are not contiguous in the dump.
struct SplitField
{
    const char* id;
    std::array<int, 2> bits;   // value bit 0 first
};

// editBits checks these before the row's bit. The eFiltA and eFiltB rows have bit -1, so without
// an entry here they would have no bits. Example: eFiltA value 2 (binary 10) writes 0 to bit 669
// and 1 to bit 668.
constexpr SplitField kSplitFields[] = {
    { "eFiltA", { 669, 668 } },
    { "eFiltB", { 639, 670 } },
};

// Matched by id in isClockDiv, because this setting is stored as a count rather than a choice
// index.
constexpr const char* kClockDivId = "eClockDiv";
constexpr int kDefaultClockDivIndex = 4;   // "24 - eighth", for clock counts the table does not know

// Name slot k starts at bit 672 + 8k, so slot 2 starts at 688. Seven bits hold the character code,
// and setName uses the eighth as a marker.
constexpr int kNameFirstBit = 672;
constexpr int kNameSlotBits = 8;

// Outgoing data for the positions of a six-position switch: the last position
// skips 88 and sends 104.
constexpr std::array<int, 6> kSixPositionData { 8, 24, 40, 56, 72, 104 };

// Framing bytes of every SysEx message built or checked below.
constexpr uint8_t kSysExStart = 0xF0, kSysExEnd = 0xF7;
constexpr uint8_t kMoogId = 0x04, kVoyagerFamily = 0x01;
// Command byte, found at index 4 of a message.
constexpr uint8_t kPanelDumpCommand = 0x02, kDumpRequestCommand = 0x05;

// Copies each Row into a Control in the same order, so a position in the table is the control
// index that indexOf returns.
std::vector<Control> buildTable()
{
    std::vector<Control> table;
    table.reserve (std::size (kRows));

    for (const auto& r : kRows)
    {
        // Stays empty for knobs, whose Labels count is 0.
        juce::StringArray choices;
        for (int i = 0; i < r.choices.count; ++i)
            choices.add (r.choices.items[i]);

        table.push_back ({ r.id, r.name, r.kind, r.widget, r.x, r.y, r.bit, r.bits, r.cc, r.ccFine,
                           r.onBit, std::move (choices), r.display, r.help });
    }
    return table;
}

// Both the kind and the id must match, so a non-EDIT row with this id would not count as the clock
// divider.
bool isClockDiv (const Control& c) noexcept { return c.kind == Kind::Edit && c.id == kClockDivId; }

// Knobs have no choices and get 0; six labels give 5.
int lastChoice (const Control& c) noexcept { return std::max (0, c.choices.size() - 1); }

// Field of `count` bits starting at `start`, least significant bit first.
unsigned readField (const PanelDump& dump, int start, int count) noexcept
{
    // Example: start 610, count 3, with bits 610=1, 611=0, 612=1 gives 5.
    unsigned v = 0;
    for (int j = 0; j < count; ++j)
        if (getBit (dump, start + j))
            v |= 1u << j;
    return v;
}

// Only the low count bits are written. Value 9 (1001) with count 3 writes 1, 0, 0 and drops the
// top bit.
void writeField (PanelDump& dump, int start, int count, unsigned value) noexcept
{
    for (int j = 0; j < count; ++j)
        setBit (dump, start + j, ((value >> j) & 1u) != 0);
}

// Like readField, except list entry j supplies the dump bit for value bit j, so the bits may lie
// anywhere in the dump.
unsigned readBits (const PanelDump& dump, const BitList& list) noexcept
{
    unsigned v = 0;
    for (int j = 0; j < list.size(); ++j)
        if (getBit (dump, list[j]))
            v |= 1u << j;
    return v;
}

// Value bits above list.size() are dropped, as in writeField.
void writeBits (PanelDump& dump, const BitList& list, unsigned value) noexcept
{
    for (int j = 0; j < list.size(); ++j)
        setBit (dump, list[j], ((value >> j) & 1u) != 0);
}

// Linear search for the stored count. The first match wins, and an unknown count falls back to
// kDefaultClockDivIndex.
int clockDivIndex (unsigned count) noexcept
{
    for (size_t i = 0; i < kClockDivVals.size(); ++i)
        if ((unsigned) kClockDivVals[i] == count)
            return (int) i;
    return kDefaultClockDivIndex;
}
}   // namespace

// Control table ----------------------------------------------------------------

// any thread: the first call builds the table; later calls only read it
const std::vector<Control>& controls()
{
    // A function-local static is initialised once, and C++ makes that initialisation thread-safe,
    // so concurrent first calls still build only one table.
    static const std::vector<Control> table = buildTable();
    return table;
}

// Linear search by id; returns -1 for an unknown id.
int indexOf (juce::StringRef id)
{
    const auto& table = controls();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].id == id)
            return (int) i;
    return -1;
}

juce::String knobText (const Control& control, double normalised)
{
    // NaN and infinities show as 0. Other values are clamped to 0..1 before scaling.
    const double x = std::isfinite (normalised) ? std::clamp (normalised, 0.0, 1.0) : 0.0;
    char text[32] {};

    // clang-format off
    switch (control.display)
    {
        // Examples: 0.75 shows "+3.5 st"; at 0.5 the Octaves case shows "+0.00 oct"; at 0 the
        // Bipolar case shows "-5.0"; and 0.42 as a Level shows "4.2".
        case Display::Semitones: std::snprintf (text, sizeof (text), "%+.1f st", (2.0 * x - 1.0) * 7.0); break;
        case Display::Octaves:   std::snprintf (text, sizeof (text), "%+.2f oct", (2.0 * x - 1.0) * 3.0); break;
        case Display::Bipolar:   std::snprintf (text, sizeof (text), "%+.1f", (2.0 * x - 1.0) * 5.0); break;
        case Display::Level:
        default:                 std::snprintf (text, sizeof (text), "%.1f", x * 10.0); break;
    }
    // clang-format on
    return juce::String (text);
}

// Text for the help line. EDIT rows have cc -1 and get the no-CC sentence.
juce::String ccLine (const Control& control)
{
    if (control.cc < 0)
        return "Not on the front panel: sent to the Voyager as part of the whole sound (no CC).";
    if (control.ccFine < 0)
        return "MIDI CC " + juce::String (control.cc);
    return "MIDI CC " + juce::String (control.cc) + " (fine: CC " + juce::String (control.ccFine) + ")";
}

// audio thread: no locks, no allocation
int ccData (const Control& control, int value)
{
    // Turns a control value into the 7-bit data byte of its coarse CC; EDIT settings give -1, as
    // they have no CC.
    switch (control.kind)
    {
        case Kind::Knob:
            // Knob values are shifted down to their top seven bits; value 1000 sends 7, and the
            // fine CC sent from ccPairsFromDump carries the rest.
            return std::clamp (value, 0, kKnobMax) >> 7;

        case Kind::Switch:
        {
            // Four-position switches send 16, 48, 80 or 112, the middle of each 32-wide band that
            // valueFromCc reads back; six-position ones use the table.
            const int position = std::clamp (value, 0, lastChoice (control));
            if (control.choices.size() == (int) kSixPositionData.size())
                return kSixPositionData[(size_t) position];
            return std::min (127, position * 32 + 16);
        }

        case Kind::Toggle:
            // Any non-zero value counts as on.
            return value != 0 ? 127 : 0;

        case Kind::Edit:
        default:
            return -1;
    }
}

// Inverse of ccData for switches and toggles. Incoming data is clamped to 0..127 first.
int valueFromCc (const Control& control, int data)
{
    const int x = std::clamp (data, 0, 127);

    switch (control.kind)
    {
        case Kind::Toggle:
            return x > 63 ? 1 : 0;

        case Kind::Switch:
        {
            int position = 0;
            if (control.choices.size() == 4)
                position = x >> 5;
            else
                position = x < 64 ? (x >> 4) : (x < 96 ? 4 : 5);
            return std::min (position, lastChoice (control));
        }

        case Kind::Knob:
        case Kind::Edit:
        default:
            // A knob needs both its coarse and fine CCs, which dumpWithCcPairs combines itself.
            return -1;
    }
}

// Panel dump ---------------------------------------------------------------------

bool getBit (const PanelDump& dump, int bit)
{
    // Out-of-range bits read as 0, so a row with bit -1 reads as cleared.
    if (bit < 0 || bit >= kDumpBits)
        return false;
    // Each dump byte holds seven bits. Bit n is bit n % 7 of byte n / 7, so bit 610 is bit 1 of
    // byte 87.
    return ((dump[(size_t) (bit / 7)] >> (bit % 7)) & 1) != 0;
}

void setBit (PanelDump& dump, int bit, bool on)
{
    if (bit < 0 || bit >= kDumpBits)
        return;

    auto& byte = dump[(size_t) (bit / 7)];
    const auto mask = (uint8_t) (1u << (bit % 7));
    // The & 0x7F clears a top bit left in a byte loaded from elsewhere, so the byte stays a valid
    // SysEx data byte.
    byte = (uint8_t) ((on ? (byte | mask) : (byte & ~mask)) & 0x7F);
}

// Lists the dump bits of an EDIT setting, lowest value bit first. A split field wins over the
// row's bit, and a row with bit -1 and no split entry gets an empty list, which reads as 0.
BitList editBits (const Control& control)
{
    BitList list;

    for (const auto& split : kSplitFields)
    {
        if (control.id == split.id)
        {
            for (int b : split.bits)
                list.at[(size_t) list.count++] = b;
            return list;
        }
    }

    if (control.bit < 0)
        return list;

    // The width is clamped to the list's capacity, so an oversized bits value cannot overrun it.
    list.count = std::clamp (control.bits, 0, (int) list.at.size());
    for (int j = 0; j < list.count; ++j)
        list.at[(size_t) j] = control.bit + j;
    return list;
}

int readValue (const PanelDump& dump, const Control& control)
{
    switch (control.kind)
    {
        case Kind::Knob:
            // Knobs fill a 16-bit field; dropping the low two bits gives the control value.
            return (int) (readField (dump, control.bit, 16) >> 2);

        case Kind::Switch:
        {
            // Switch fields are stored inverted: position 0 is all ones.
            const int raw = (int) readField (dump, control.bit, control.bits);
            // Example: a 3-bit field holding 5 is position 7 - 5 = 2. A raw 0 would give 7, which
            // the clamp cuts to the last choice.
            return std::clamp ((1 << control.bits) - 1 - raw, 0, lastChoice (control));
        }

        case Kind::Toggle:
            // With onBit 0 the control reads as on while its bit is clear.
            return getBit (dump, control.bit) == (control.onBit != 0) ? 1 : 0;

        case Kind::Edit:
        default:
        {
            const unsigned number = readBits (dump, editBits (control));
            // The clock divider stores a count, turned into a choice index here.
            if (isClockDiv (control))
                return clockDivIndex (number);
            // A stored number past the last label is clamped, for example a 4-bit bend field
            // holding more values than kBend has.
            return (int) std::min (number, (unsigned) lastChoice (control));
        }
    }
}

void writeValue (PanelDump& dump, const Control& control, int value)
{
    switch (control.kind)
    {
        case Kind::Knob:
        {
            const auto v = (unsigned) std::clamp (value, 0, kKnobMax);
            // An unchanged value keeps the synth's own two low bits.
            if ((readField (dump, control.bit, 16) >> 2) == v)
                return;
            // The value fills bits 2..15 and its top two bits are repeated in the low two. For
            // example, 16383 writes 0xFFFF and 8192 writes 32770.
            writeField (dump, control.bit, 16, (v << 2) | (v >> 12));
            return;
        }

        case Kind::Switch:
        {
            const int position = std::clamp (value, 0, lastChoice (control));
            // Inverse of readValue: position 2 in a 3-bit field is stored as 5.
            writeField (dump, control.bit, control.bits, (unsigned) ((1 << control.bits) - 1 - position));
            return;
        }

        case Kind::Toggle:
            // On writes the onBit value and off writes its opposite.
            setBit (dump, control.bit, value != 0 ? control.onBit != 0 : control.onBit == 0);
            return;

        case Kind::Edit:
        default:
        {
            const int index = std::clamp (value, 0, lastChoice (control));
            // The clock divider stores the count for the chosen index from kClockDivVals. Every
            // other EDIT setting stores the index itself.
            const int number = isClockDiv (control)
                                 ? kClockDivVals[(size_t) std::clamp (index, 0, (int) kClockDivVals.size() - 1)]
                                 : index;
            writeBits (dump, editBits (control), (unsigned) number);
            return;
        }
    }
}

// Reads seven bits from each slot. Control codes and 127 become spaces, so the result is always
// printable.
std::array<char, kNameLength> nameChars (const PanelDump& dump)
{
    std::array<char, kNameLength> slots {};
    for (int k = 0; k < kNameLength; ++k)
    {
        const auto code = readField (dump, kNameFirstBit + kNameSlotBits * k, 7);
        slots[(size_t) k] = (code < 32 || code == 127) ? ' ' : (char) code;
    }
    return slots;
}

juce::String getName (const PanelDump& dump)
{
    // One byte more than the name, for the terminator.
    char text[kNameLength + 1] {};
    const auto slots = nameChars (dump);
    std::copy (slots.begin(), slots.end(), text);

    int length = kNameLength;
    // Trailing spaces, including the padding written by setName, are dropped; a blank name gives
    // an empty string.
    while (length > 0 && text[length - 1] == ' ')
        --length;
    text[length] = 0;
    return juce::String (text);
}

// Works on the UTF-8 bytes. Any byte outside 32..126, so every byte of a non-ASCII character,
// becomes a space. Shorter names are padded with spaces, and longer ones are cut at kNameLength.
void setName (PanelDump& dump, const juce::String& name)
{
    const char* bytes = name.toRawUTF8();
    const auto available = (int) std::strlen (bytes);

    for (int k = 0; k < kNameLength; ++k)
    {
        auto code = k < available ? (unsigned) (uint8_t) bytes[k] : 32u;
        if (code < 32 || code > 126)
            code = 32;

        const int slot = kNameFirstBit + kNameSlotBits * k;
        writeField (dump, slot, 7, code);
        // The synth marks the last slot of each half of the name.
        setBit (dump, slot + 7, k == 11 || k == 23);
    }
}

// Builds a flat list of CC number and data pairs in table order. Each knob gives a coarse and a
// fine pair, each switch and toggle one pair, and EDIT settings none.
std::vector<int> ccPairsFromDump (const PanelDump& dump)
{
    std::vector<int> pairs;
    pairs.reserve ((size_t) kCcPairsSize);

    for (const auto& c : controls())
    {
        switch (c.kind)
        {
            case Kind::Knob:
            {
                const auto raw = (int) readField (dump, c.bit, 16);
                // Example: raw 32770 gives coarse 64 (raw >> 9, the top seven bits) and fine 0
                // (the next seven bits, from raw >> 2).
                pairs.insert (pairs.end(), { c.cc, raw >> 9, c.ccFine, (raw >> 2) & 127 });
                break;
            }
            case Kind::Switch:
            case Kind::Toggle:
                // Going through readValue undoes the inverted switch storage and onBit before
                // ccData encodes the value.
                pairs.insert (pairs.end(), { c.cc, ccData (c, readValue (dump, c)) });
                break;
            case Kind::Edit:
            default:
                break;
        }
    }
    return pairs;
}

// Works on a copy of base and returns it. Pairs are applied in list order, a trailing odd number
// is ignored, and numbers no control uses are skipped.
PanelDump dumpWithCcPairs (PanelDump base, const std::vector<int>& cc)
{
    std::array<int, 128> controlForCc;
    controlForCc.fill (-1);
    const auto& table = controls();
    for (int i = 0; i < kNumControls; ++i)
    {
        const auto& c = table[(size_t) i];
        // Coarse and fine numbers both map to the same control index. If two controls shared a
        // number, the later one in the table would win.
        if (c.cc >= 0 && c.cc < 128)
            controlForCc[(size_t) c.cc] = i;
        if (c.ccFine >= 0 && c.ccFine < 128)
            controlForCc[(size_t) c.ccFine] = i;
    }

    for (size_t k = 0; k + 1 < cc.size(); k += 2)
    {
        const int number = cc[k];
        if (number < 0 || number > 127 || controlForCc[(size_t) number] < 0)
            continue;
        const auto& c = table[(size_t) controlForCc[(size_t) number]];
        const int x = std::clamp (cc[k + 1], 0, 127);
        // The current value lets one CC of a knob pair change its half and keep the other.
        const int now = readValue (base, c);
        // clang-format off
        switch (c.kind)
        {
            // Coarse data replaces bits 7..13 of the value and fine data bits 0..6. From 8192,
            // fine 5 gives 8197.
            case Kind::Knob:   writeValue (base, c, number == c.cc ? (x << 7) | (now & 127) : (now & ~127) | x); break;
            // The data is decoded into a switch position before the inverted write.
            case Kind::Switch: writeValue (base, c, valueFromCc (c, x)); break;
            case Kind::Toggle: writeValue (base, c, x > 63 ? 1 : 0); break;
            case Kind::Edit:
            default:           break;
        }
        // clang-format on
    }
    return base;
}

// Messages -----------------------------------------------------------------------

std::vector<uint8_t> makePanelDump (const PanelDump& dump, int deviceId)
{
    // The device id keeps only seven bits, so any int is sent as a data byte.
    std::vector<uint8_t> message;
    message.reserve ((size_t) kDumpMessageSize);
    message.insert (message.end(), { kSysExStart, kMoogId, kVoyagerFamily, (uint8_t) (deviceId & 0x7F), kPanelDumpCommand });

    // A dump from a file or a project may hold bytes above 127; inside SysEx the
    // synth would take such a byte as a status byte and drop the rest of the sound.
    for (auto b : dump)
        message.push_back ((uint8_t) (b & 0x7F));

    message.push_back (kSysExEnd);
    return message;
}

std::vector<uint8_t> makeDumpRequest (int deviceId)
{
    // The same six bytes requestDeviceId recognises.
    return { kSysExStart, kMoogId, kVoyagerFamily, (uint8_t) (deviceId & 0x7F), kDumpRequestCommand, kSysExEnd };
}

bool isPanelDumpReply (const uint8_t* data, size_t size) noexcept
{
    // The size is checked before any byte is read. The device id at index 3 is not checked, so a
    // reply from any id matches.
    return data != nullptr && size == (size_t) kDumpMessageSize
        && data[0] == kSysExStart && data[1] == kMoogId && data[2] == kVoyagerFamily
        && data[4] == kPanelDumpCommand && data[kDumpMessageSize - 1] == kSysExEnd;
}

bool isPanelDumpReply (const juce::MidiMessage& message) noexcept
{
    return message.isSysEx() && isPanelDumpReply (message.getRawData(), (size_t) message.getRawDataSize());
}

int replyDeviceId (const uint8_t* data, size_t size) noexcept
{
    // The device id of a valid reply, or -1.
    return isPanelDumpReply (data, size) ? (int) data[3] : -1;
}

int requestDeviceId (const uint8_t* data, size_t size) noexcept
{
    // Accepts only the exact bytes makeDumpRequest builds, and a device id byte of 127 or less.
    if (size != (size_t) kDumpRequestSize || data[0] != 0xF0 || data[1] != 0x04 || data[2] != 0x01 || data[3] > 0x7F
        || data[4] != 0x05 || data[5] != 0xF7)
        return -1;
    return (int) data[3];
}

// out is written only when the message checks out; on false it is left as it was.
bool dumpFromReply (const uint8_t* data, size_t size, PanelDump& out) noexcept
{
    if (! isPanelDumpReply (data, size))
        return false;
    // A stored message (a library file) may hold a byte above 127; the sound
    // keeps data bytes only, as every dump sent must.
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = (uint8_t) (data[(size_t) kDumpHeaderSize + k] & 0x7F);
    return true;
}

bool dumpFromReply (const std::vector<uint8_t>& message, PanelDump& out) noexcept
{
    return dumpFromReply (message.data(), message.size(), out);
}

bool dumpFromReply (const juce::MidiMessage& message, PanelDump& out) noexcept
{
    return message.isSysEx() && dumpFromReply (message.getRawData(), (size_t) message.getRawDataSize(), out);
}

std::array<juce::MidiMessage, 3> makeProgramSelect (int channel, int bank, int program)
{
    // Channel is 0-based here; out-of-range values are clamped to 0..15.
    const int midiChannel = std::clamp (channel, 0, 15) + 1;   // JUCE counts channels from 1
    // Bank select CC 0 is always 0 and CC 32 carries the bank. Both are sent before the program
    // change, and bank and program are clamped to the counts from the header.
    return { juce::MidiMessage::controllerEvent (midiChannel, 0, 0),
             juce::MidiMessage::controllerEvent (midiChannel, 32, std::clamp (bank, 0, kNumBanks - 1)),
             juce::MidiMessage::programChange (midiChannel, std::clamp (program, 0, kNumPrograms - 1)) };
}
}   // namespace voy

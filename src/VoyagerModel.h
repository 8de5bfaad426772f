#pragma once
// The synth model: the Voyager's 64 controls, their value encodings, the bit
// layout of the 143-byte panel dump and every SysEx message built or accepted.
// Pure data and free functions over immutable tables; safe on every thread.

#include <JuceHeader.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The 143 data bytes of one Voyager panel dump (one sound), read as a stream of
// 1001 bits, seven per byte. Bits the plug-in does not interpret stay as received.
using PanelDump = std::array<uint8_t, 143>;

namespace voy
{
using ::PanelDump;

// Sizes everybody needs ------------------------------------------------------
// clang-format off
inline constexpr int kDumpSize = 143;           // data bytes of a panel dump
inline constexpr int kDumpMessageSize = 149;    // F0 04 01 dd 02, 143 bytes, F7
inline constexpr int kDumpHeaderSize = 5;       // bytes before the data in the message
inline constexpr int kDumpRequestSize = 6;      // F0 04 01 dd 05 F7
inline constexpr int kDumpBits = 1001;          // bits 0 .. 1000 of the stream
inline constexpr int kNameLength = 24;          // character slots of the sound name

inline constexpr int kNumControls = 64;
inline constexpr int kNumKnobs = 28;            // rows 0 .. 27
inline constexpr int kNumSwitches = 10;         // rows 28 .. 37
inline constexpr int kNumToggles = 13;          // rows 38 .. 50
inline constexpr int kNumEdits = 13;            // rows 51 .. 63
inline constexpr int kFirstSwitch = kNumKnobs;
inline constexpr int kFirstToggle = kFirstSwitch + kNumSwitches;
inline constexpr int kFirstEdit = kFirstToggle + kNumToggles;
inline constexpr int kKnobMax = 16383;          // 14-bit knob value

inline constexpr int kNumCcPairs = 2 * kNumKnobs + kNumSwitches + kNumToggles;   // 79
inline constexpr int kCcPairsSize = 2 * kNumCcPairs;                              // 158

inline constexpr int kNumBanks = 7;             // A .. G
inline constexpr int kNumPrograms = 128;        // per bank

// clang-format on
static_assert (kNumControls == kFirstEdit + kNumEdits);
static_assert (kDumpBits == kDumpSize * 7);

// Kinds, widgets and value texts ---------------------------------------------
enum class Kind
{
    Knob = 0,
    Switch = 1,
    Toggle = 2,
    Edit = 3
};

enum class Widget
{
    Knob = 0,
    BigKnob = 1,
    Switch4 = 2,
    Switch6 = 3,
    Rocker = 4,
    MixerRocker = 5,
    None = 6
};

enum class Display
{
    Level = 0,
    Semitones = 1,
    Octaves = 2,
    Bipolar = 3
};

// Label lists shared by several EDIT settings (index 0 first).
inline constexpr std::array<const char*, 11> kBend {
    "Off", "+/- 2 semitones", "+/- minor 3rd", "+/- major 3rd", "+/- 4th", "+/- 5th",
    "+/- 1 octave", "+/- 1 oct + 5th", "+/- 2 octaves", "+/- 2 oct + 5th", "Pre-value (user)"
};

inline constexpr std::array<const char*, 8> kPgmSrc {
    "Noise", "Filter envelope", "Volume envelope", "Smoothed S+H",
    "Oscillator 1", "Oscillator 2", "Touch X", "Touch Y"
};

inline constexpr std::array<const char*, 8> kPgmDst {
    "LFO rate", "Filter resonance", "Filter spacing", "Pan",
    "Osc 1 level", "Osc 2 level", "Osc 3 level", "Noise level"
};

inline constexpr std::array<const char*, 8> kGateSrc {
    "Env gate input / switch", "Touch gate", "S+H gate (LFO)", "MIDI clock",
    "Keyboard gate", "Gate always ON", "Gate always OFF", "(value 7)"
};

inline constexpr std::array<const char*, 4> kPoles {
    "1 pole (6 dB/oct)", "2 poles (12 dB/oct)", "3 poles (18 dB/oct)", "4 poles (24 dB/oct)"
};

inline constexpr std::array<const char*, 7> kClockDiv {
    "96 - half note", "72 - dotted quarter", "48 - quarter", "36 - dotted eighth",
    "24 - eighth", "16 - eighth triplet", "12 - sixteenth"
};

// The clock count the panel dump stores for each kClockDiv label.
inline constexpr std::array<int, 7> kClockDivVals { 96, 72, 48, 36, 24, 16, 12 };

// One row of the control table; built once, never changed.
struct Control
{
    // clang-format off
    juce::String id;            // unique, case-sensitive; also the host parameter ID
    juce::String name;          // display name
    Kind kind;
    Widget widget;
    int x, y;                   // centre on the front-panel artwork; 0, 0 for EDIT settings
    int bit;                    // first bit in the dump's stream; -1 when not contiguous
    int bits;                   // number of bits in the dump
    int cc;                     // controller (coarse half of a knob); -1 none
    int ccFine;                 // fine half of a knob; -1 none
    int onBit;                  // Toggle: dump bit value meaning "on"; 0 otherwise
    juce::StringArray choices;  // position labels, position 0 first; empty for knobs
    Display display;            // knob value text format; Level for other rows
    juce::String help;          // tooltip / EDIT page help
    // clang-format on
};

// Fixed-capacity list of dump bit indices (value bit 0 first); no allocation.
struct BitList
{
    std::array<int, 16> at {};
    int count = 0;

    int size() const noexcept { return count; }
    int operator[] (int i) const noexcept { return at[(size_t) i]; }
    const int* begin() const noexcept { return at.data(); }
    const int* end() const noexcept { return at.data() + count; }
};

// Control table ----------------------------------------------------------------

// The 64 rows in control-index order. Built on the first call (thread-safe);
// later calls return the same list without allocating or locking.
const std::vector<Control>& controls();

// Control index of an identifier (exact, case-sensitive), or -1.
int indexOf (juce::StringRef id);

// Value text of a knob at its normalised value 0..1.
juce::String knobText (const Control& control, double normalised);

// One-line description of the control's controllers (tooltips, EDIT page).
juce::String ccLine (const Control& control);

// Controller data byte (0..127) that sends a Switch or Toggle value. For a knob
// the coarse half (value >> 7); for an EDIT setting, which has no controller, -1.
// audio thread safe: no locks, no allocation.
int ccData (const Control& control, int value);

// Switch or Toggle value that an incoming controller data byte stands for.
// -1 for knobs (the halves are combined by the caller) and EDIT settings.
int valueFromCc (const Control& control, int data);

// Panel dump ---------------------------------------------------------------------

// Bit i of the stream: bit (i mod 7) of byte (i div 7); 0 outside 0..1000.
bool getBit (const PanelDump& dump, int bit);

// Sets or clears bit i in place (the byte stays a data byte); ignored outside 0..1000.
void setBit (PanelDump& dump, int bit, bool on);

// Where a control lives in the stream, value bit 0 first.
BitList editBits (const Control& control);

// The control's value decoded from the dump (clamped to its domain).
int readValue (const PanelDump& dump, const Control& control);

// Rewrites only the control's own bits; the value is clamped to its domain.
void writeValue (PanelDump& dump, const Control& control, int value);

// The sound name: 24 slots, control codes shown as spaces, trailing spaces removed.
juce::String getName (const PanelDump& dump);

// The name's 24 slots as getName shows them, spaces kept; forms no string, so a
// caller polling for a new name can compare these instead.
std::array<char, kNameLength> nameChars (const PanelDump& dump);

// Writes the text's UTF-8 bytes, padded or cut to 24, non-printable bytes as spaces.
void setName (PanelDump& dump, const juce::String& name);

// Controller numbers and data bytes, alternating, that put the synth's panel
// controls at the dump's values: 158 numbers (79 pairs) in table order.
std::vector<int> ccPairsFromDump (const PanelDump& dump);

// The base sound with the panel controls a controller list names set to its
// values (the inverse of ccPairsFromDump); EDIT settings and the name stay the
// base's. Controllers outside 0..127 and an odd last number are skipped.
PanelDump dumpWithCcPairs (PanelDump base, const std::vector<int>& cc);

// Messages -----------------------------------------------------------------------

// The 149-byte panel dump message F0 04 01 dd 02 <143 bytes> F7. Data bytes are
// masked to 7 bits: a stored byte above 127 would be read by the synth as status.
std::vector<uint8_t> makePanelDump (const PanelDump& dump, int deviceId);

// The 6-byte panel dump request F0 04 01 dd 05 F7.
std::vector<uint8_t> makeDumpRequest (int deviceId);

// True when the bytes are a panel dump reply: exactly 149 bytes, F0 04 01 xx 02 .. F7
// (any device ID).
bool isPanelDumpReply (const uint8_t* data, size_t size) noexcept;
bool isPanelDumpReply (const juce::MidiMessage& message) noexcept;

// The device ID byte of a panel dump reply (the answering synth's own ID), or
// -1 when the bytes are not a reply; a dump request, however it was echoed,
// is never a reply.
int replyDeviceId (const uint8_t* data, size_t size) noexcept;

// The device ID of a panel dump request (as makeDumpRequest builds it), or -1
// when the bytes are not one: a request coming back in is an echo.
int requestDeviceId (const uint8_t* data, size_t size) noexcept;

// Copies bytes 5..147 of a panel dump reply into out, each masked to 7 bits;
// false (out untouched) when the bytes are not a reply.
bool dumpFromReply (const uint8_t* data, size_t size, PanelDump& out) noexcept;
bool dumpFromReply (const juce::MidiMessage& message, PanelDump& out) noexcept;
bool dumpFromReply (const std::vector<uint8_t>& message, PanelDump& out) noexcept;

// Bank select 0 (CC 0), bank select fine = bank (CC 32), program change: the
// selection sent before a bank-scan request. Channel 0..15, bank 0..6 and
// program 0..127 are clamped into range.
std::array<juce::MidiMessage, 3> makeProgramSelect (int channel, int bank, int program);
}

// The synth model: control table, value encodings, panel dump layout, messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include "CountingHooks.h"
#include "VoyagerModel.h"

namespace hooks = tarnwick::test::hooks;

namespace
{
using voy::Kind;

// Looks a control up by id through indexOf. An unknown id records a test failure and falls back to
// row 0, so the returned reference still points into the table.
const voy::Control& ctl (const char* id)
{
    const int i = voy::indexOf (id);
    EXPECT_GE (i, 0) << id;
    return voy::controls()[(size_t) std::max (i, 0)];
}

// Fills every dump byte from a seeded generator, masked to the low seven bits so each byte holds
// only stream bits. The same seed always gives the same dump, so failures repeat.
PanelDump randomDump (unsigned seed)
{
    std::mt19937 rng (seed);
    PanelDump d {};
    for (auto& b : d)
        b = (uint8_t) (rng() & 0x7F);
    return d;
}

// Values worth trying for a control. For knobs these are the edges of the 14-bit range, the points
// where upper bits change (127/128, 4095/4096, 8191/8192, 12288) and every 97th value from 5 up to
// kKnobMax. For any other kind they are every index into its choices.
std::vector<int> domainOf (const voy::Control& c)
{
    if (c.kind == Kind::Knob)
    {
        std::vector<int> v { 0, 1, 2, 3, 127, 128, 4095, 4096, 8191, 8192, 12288, 16382, 16383 };
        for (int x = 5; x < voy::kKnobMax; x += 97)
            v.push_back (x);
        return v;
    }
    std::vector<int> v;
    for (int x = 0; x < c.choices.size(); ++x)
        v.push_back (x);
    return v;
}

// Copies the editBits list into a vector so it can be compared with == and indexed. The order is
// kept, and for the edit fields checked below the first entry is the least significant bit.
std::vector<int> fieldBits (const voy::Control& c)
{
    const auto list = voy::editBits (c);
    return { list.begin(), list.end() };
}
}   // namespace

// Control table ------------------------------------------------------------------

TEST (ControlTable, RowsKindsAndControllerRules)
{
    // Rows come in blocks of one kind by index: 28 knobs (0 to 27), 10 switches (28 to 37), 13
    // toggles (38 to 50), then edit fields to the end.
    const auto& cs = voy::controls();
    ASSERT_EQ (cs.size(), (size_t) voy::kNumControls);

    std::set<juce::String> ids;
    std::set<int> ccs;
    for (size_t i = 0; i < cs.size(); ++i)
    {
        const auto& c = cs[i];
        SCOPED_TRACE (c.id.toStdString());
        EXPECT_TRUE (ids.insert (c.id).second) << "duplicate id";
        EXPECT_FALSE (c.help.isEmpty());

        // clang-format off
        const Kind expected = i < 28 ? Kind::Knob : i < 38 ? Kind::Switch : i < 51 ? Kind::Toggle : Kind::Edit;
        // clang-format on
        EXPECT_EQ (c.kind, expected);

        switch (c.kind)
        {
            case Kind::Knob:
                // Each knob takes 16 dump bits and pairs its coarse controller with a fine one 32
                // higher, the usual MIDI 14-bit split.
                EXPECT_EQ (c.bits, 16);
                EXPECT_EQ (c.ccFine, c.cc + 32);
                EXPECT_TRUE (c.choices.isEmpty());
                EXPECT_TRUE (c.widget == voy::Widget::Knob || c.widget == voy::Widget::BigKnob);
                break;
            case Kind::Switch:
                EXPECT_EQ (c.ccFine, -1);
                // A switch's widget and bit width follow from its choice count. Six positions need
                // three bits and a six-way widget; every other count here gets two bits and a
                // four-way widget.
                EXPECT_EQ (c.widget, c.choices.size() == 6 ? voy::Widget::Switch6 : voy::Widget::Switch4);
                EXPECT_EQ (c.bits, c.choices.size() == 6 ? 3 : 2);
                break;
            case Kind::Toggle:
                EXPECT_EQ (c.bits, 1);
                EXPECT_EQ (c.ccFine, -1);
                EXPECT_EQ (c.choices.size(), 2);
                break;
            case Kind::Edit:
                EXPECT_EQ (c.cc, -1);
                EXPECT_EQ (c.ccFine, -1);
                EXPECT_EQ (c.widget, voy::Widget::None);
                // Edit fields have no controller and no panel position; they exist only inside the
                // whole-sound dump.
                EXPECT_TRUE (c.id.startsWith ("e") && c.name.startsWith ("EDIT "));
                EXPECT_EQ (c.x, 0);
                EXPECT_EQ (c.y, 0);
                break;
        }
        if (c.kind != Kind::Toggle)
        {
            EXPECT_EQ (c.onBit, 0);
        }
        if (c.kind != Kind::Knob)
        {
            EXPECT_EQ (c.display, voy::Display::Level);
        }
        // Coarse and fine numbers go into one set, so a fine controller that collides with another
        // knob's coarse one also fails.
        for (int cc : { c.cc, c.ccFine })
        {
            if (cc >= 0)
            {
                EXPECT_TRUE (ccs.insert (cc).second) << "controller " << cc << " used twice";
            }
        }
    }

    // These controller numbers must stay unused by every control, and all used numbers stay below
    // 88.
    for (int free : { 0, 1, 2, 4, 32, 33, 34, 36, 66 })
        EXPECT_EQ (ccs.count (free), 0u) << free;
    EXPECT_LT (*ccs.rbegin(), 88);
}

TEST (ControlTable, SelectedRows)
{
    // Expected columns for one row; choices is a count of labels. eFiltA has bit -1, yet its field
    // is still found through editBits, as PanelDumpBits checks.
    struct Case
    {
        const char* id;
        int index, cc, ccFine, bit, bits, onBit, x, y, choices;
        voy::Widget widget;
        voy::Display display;
    };
    using W = voy::Widget;
    using D = voy::Display;
    // clang-format off
    const Case cases[] = {
        { "lfoRate",    0,  3,  35, 144, 16, 0,  145,  427, 0, W::Knob,        D::Level },
        { "osc2Freq",   4, 10,  42, 208, 16, 0,  931,  427, 0, W::Knob,        D::Semitones },
        { "spacing",    9, 20,  52, 288, 16, 0, 1662,  427, 0, W::Knob,        D::Octaves },
        { "cutoff",    15, 19,  51, 384, 16, 0, 1662,  206, 0, W::BigKnob,     D::Level },
        { "envAmount", 17, 27,  59, 416, 16, 0, 1862, 1088, 0, W::Knob,        D::Bipolar },
        { "fAttack",   19, 23,  55, 464, 16, 0, 1862,  212, 0, W::Knob,        D::Level },
        { "masterVol", 27,  7,  39, 592, 16, 0, 2254,  206, 0, W::BigKnob,     D::Level },
        { "lfoSync",   28, 67,  -1, 608,  2, 0,  145,  643, 4, W::Switch4,     D::Level },
        { "osc3Oct",   37, 76,  -1, 632,  3, 0, 1133,  643, 6, W::Switch6,     D::Level },
        { "osc3Kb",    40, 79,  -1, 637,  1, 1, 1011, 1072, 2, W::Rocker,      D::Level },
        { "noiseOn",   46, 85,  -1, 644,  1, 0, 1492, 1088, 2, W::MixerRocker, D::Level },
        { "glide",     49, 65,  -1, 649,  1, 0,  693,  411, 2, W::Rocker,      D::Level },
        { "release",   50, 64,  -1, 648,  1, 0,  775,  411, 2, W::Rocker,      D::Level },
        { "eBendUp",   51, -1,  -1,  88,  4, 0,    0,    0, 11, W::None,       D::Level },
        { "eFiltA",    55, -1,  -1,  -1,  2, 0,    0,    0, 4, W::None,        D::Level },
        { "eClockDiv", 63, -1,  -1, 936,  7, 0,    0,    0, 7, W::None,        D::Level },
    };
    // clang-format on
    for (const auto& k : cases)
    {
        // Knob fields are 16 bits apart from 144: lfoRate at index 0, and osc2Freq at 4 gives 144
        // + 4 * 16 = 208. From fAttack on they sit 16 further: 144 + 19 * 16 would be 448, but
        // fAttack starts at 464, leaving the gap that DumpFieldsDoNotOverlap checks.
        SCOPED_TRACE (k.id);
        ASSERT_EQ (voy::indexOf (k.id), k.index);
        const auto& c = voy::controls()[(size_t) k.index];
        EXPECT_EQ (c.cc, k.cc);
        EXPECT_EQ (c.ccFine, k.ccFine);
        EXPECT_EQ (c.bit, k.bit);
        EXPECT_EQ (c.bits, k.bits);
        EXPECT_EQ (c.onBit, k.onBit);
        EXPECT_EQ (c.x, k.x);
        EXPECT_EQ (c.y, k.y);
        EXPECT_EQ (c.choices.size(), k.choices);
        EXPECT_EQ (c.widget, k.widget);
        EXPECT_EQ (c.display, k.display);
    }

    // Texts are the system's own; a few samples of each sort.
    EXPECT_EQ (ctl ("mwAmount").name, "Mod Wheel Bus Amount");
    EXPECT_EQ (ctl ("eFGate").name, "EDIT Filter Env Gate");
    EXPECT_EQ (ctl ("masterVol").help, "The Voyager's main output level.");
    EXPECT_EQ (ctl ("mwSource").choices.joinIntoString ("|"), "Tri|Sqr|Osc 3|S+H|On/Mod2|Noise/PGM");
    EXPECT_EQ (ctl ("osc1Oct").choices.joinIntoString ("|"), "32'|16'|8'|4'|2'|1'");
    EXPECT_EQ (ctl ("osc3Range").choices.joinIntoString ("|"), "Lo|Hi");
    EXPECT_EQ (ctl ("eKbMode").choices.joinIntoString ("|"), "Lowest key|Highest key|Last key|1 key only");
    // Edit choice lists are indexed directly. Positions without a name of their own are labelled
    // "(value n)", as in eAGate.
    EXPECT_EQ (ctl ("eBendDown").choices[10], "Pre-value (user)");
    EXPECT_EQ (ctl ("eAGate").choices[7], "(value 7)");
    EXPECT_EQ (ctl ("eClockDiv").choices[4], "24 - eighth");
}

// No two controls and not the name share a dump bit; the knob fields leave
// 448..463 free.
TEST (ControlTable, DumpFieldsDoNotOverlap)
{
    // The name's 24 slots of 8 bits (672 to 863) are claimed first, so any control field that
    // lands in the name fails the same insert check.
    std::set<int> used;
    for (int b = 672; b <= 863; ++b)
        used.insert (b);

    for (const auto& c : voy::controls())
        for (int b : fieldBits (c))
        {
            // Every field bit must lie within the stream's bits 0 to 1000.
            EXPECT_TRUE (b >= 0 && b <= 1000) << c.id << " " << b;
            EXPECT_TRUE (used.insert (b).second) << c.id << " reuses bit " << b;
        }

    for (int b = 448; b <= 463; ++b)
        EXPECT_EQ (used.count (b), 0u);
}

TEST (ControlTable, IndexOf)
{
    struct Case
    {
        const char* id;
        int expected;
    };
    // Lookup is exact: a change of case, an empty id and a trailing space all give -1.
    for (const auto& k : { Case { "cutoff", 15 }, Case { "Cutoff", -1 }, Case { "", -1 },
                           Case { "eClockDiv", 63 }, Case { "cutoff ", -1 } })
        EXPECT_EQ (voy::indexOf (k.id), k.expected) << k.id;

    // Every row's own id maps back to its own index.
    for (size_t i = 0; i < voy::controls().size(); ++i)
        EXPECT_EQ (voy::indexOf (voy::controls()[i].id), (int) i);
}

TEST (ControlTable, KnobText)
{
    // The knob position x runs from 0 to 1 and maps onto each display's range. osc2Freq at 0, 0.5
    // and 1 gives -7, 0 and +7 semitones, and spacing at 0.75 gives -3 + 0.75 * 6 = +1.50 octaves.
    // Positions outside 0..1 are held to the nearest end, and NaN reads as 0.
    struct Case
    {
        const char* id;
        double x;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        { "osc2Freq", 0.5, "+0.0 st" },   { "osc2Freq", 0.0, "-7.0 st" }, { "osc3Freq", 1.0, "+7.0 st" },
        { "cutoff", 1.0, "10.0" },        { "cutoff", 0.0, "0.0" },       { "cutoff", 0.5, "5.0" },
        { "spacing", 0.0, "-3.00 oct" },  { "spacing", 0.75, "+1.50 oct" },
        { "envAmount", 0.0, "-5.0" },     { "envAmount", 1.0, "+5.0" },
        { "cutoff", 1.5, "10.0" },        { "cutoff", -2.0, "0.0" },      { "cutoff", std::nan (""), "0.0" },
    };
    // clang-format on
    for (const auto& k : cases)
        EXPECT_EQ (voy::knobText (ctl (k.id), k.x), k.expected) << k.id << " " << k.x;
}

TEST (ControlTable, CcLine)
{
    // Three forms: edit fields with no controller, single-controller rows, and knobs that also
    // name their fine controller.
    EXPECT_EQ (voy::ccLine (ctl ("eKbMode")),
               "Not on the front panel: sent to the Voyager as part of the whole sound (no CC).");
    EXPECT_EQ (voy::ccLine (ctl ("lfoSync")), "MIDI CC 67");
    EXPECT_EQ (voy::ccLine (ctl ("cutoff")), "MIDI CC 19 (fine: CC 51)");
}

TEST (ControlTable, ControllerEncoding)
{
    // Six-position mwSource sends 8 for 0, 72 for 4 and 104 for 5. Four-position lfoSync sends 16
    // + 32 * n (3 gives 112). Positions outside the choices are clamped first (9 gives 5, -3 gives
    // 0). Toggles send 0 or 127, knobs send the coarse half value >> 7 (8192 gives 64), and edit
    // fields give -1.
    struct Out
    {
        const char* id;
        int value, data;
    };
    // clang-format off
    const Out outgoing[] = {
        { "mwSource", 0, 8 },   { "mwSource", 4, 72 },  { "mwSource", 5, 104 }, { "osc1Oct", 5, 104 },
        { "lfoSync", 0, 16 },   { "lfoSync", 3, 112 },  { "mwShaping", 1, 48 },
        { "mwSource", 9, 104 }, { "lfoSync", -3, 16 },  // out of range is clamped
        { "sync", 1, 127 },     { "sync", 0, 0 },       { "osc3Kb", 1, 127 },
        { "cutoff", 16383, 127 }, { "cutoff", 8192, 64 }, { "eBendUp", 3, -1 },
    };
    // clang-format on
    for (const auto& k : outgoing)
        EXPECT_EQ (voy::ccData (ctl (k.id), k.value), k.data) << k.id << " " << k.value;

    // mwSource reads 0..15 as 0, 16 as 1, 63 as 3, 64..95 as 4 and 96..127 as 5. lfoSync splits at
    // multiples of 32 and toggles split at 64. Data outside 0..127 is held to the nearest end (300
    // gives 3, -5 gives 0), and knobs and edit fields give -1.
    struct In
    {
        const char* id;
        int data, value;
    };
    // clang-format off
    const In incoming[] = {
        { "mwSource", 0, 0 },  { "mwSource", 15, 0 }, { "mwSource", 16, 1 }, { "mwSource", 63, 3 },
        { "mwSource", 64, 4 }, { "mwSource", 90, 4 }, { "mwSource", 95, 4 }, { "mwSource", 96, 5 },
        { "mwSource", 127, 5 },
        { "lfoSync", 31, 0 },  { "lfoSync", 32, 1 },  { "lfoSync", 127, 3 }, { "lfoSync", 300, 3 },
        { "sync", 63, 0 },     { "sync", 64, 1 },     { "sync", -5, 0 },
        { "cutoff", 64, -1 },  { "eTrigger", 127, -1 },
    };
    // clang-format on
    for (const auto& k : incoming)
        EXPECT_EQ (voy::valueFromCc (ctl (k.id), k.data), k.value) << k.id << " " << k.data;

    // Every position survives the trip out and back.
    for (const auto& c : voy::controls())
    {
        // Only switches and toggles go out as one data byte that decodes back. Knobs lose their
        // fine half here, and edit fields have no controller.
        if (c.kind != Kind::Switch && c.kind != Kind::Toggle)
            continue;
        for (int v : domainOf (c))
        {
            EXPECT_EQ (voy::valueFromCc (c, voy::ccData (c, v)), v) << c.id;
        }
    }

    // Knob halves: coarse = value >> 7 on cc, fine = value & 127 on ccFine.
    EXPECT_EQ (voy::ccData (ctl ("cutoff"), 16383), 127);
    // Coarse 64 times 128, plus the fine part 8192 & 127 = 0, rebuilds 8192.
    EXPECT_EQ (voy::ccData (ctl ("cutoff"), 8192) * 128 + (8192 & 127), 8192);
}

// Bits ---------------------------------------------------------------------------

TEST (PanelDumpBits, GetAndSetBit)
{
    // Bits are packed seven to a byte, bit b in byte b / 7 at position b % 7. Bits 0 and 6 give
    // 0x41 in byte 0, and bit 7 is bit 0 of byte 1. Bit 1000 is byte 142, position 6, so 0x40.
    PanelDump d {};
    voy::setBit (d, 0, true);
    voy::setBit (d, 6, true);
    voy::setBit (d, 7, true);
    voy::setBit (d, 1000, true);
    EXPECT_EQ (d[0], 0x41);
    EXPECT_EQ (d[1], 0x01);
    EXPECT_EQ (d[142], 0x40);
    EXPECT_TRUE (voy::getBit (d, 1000));

    const auto before = d;
    // Indexes outside 0 to 1000 are ignored on write, read as false, and leave every byte
    // unchanged.
    for (int outside : { -1, 1001, 5000 })
    {
        voy::setBit (d, outside, true);
        EXPECT_FALSE (voy::getBit (d, outside));
    }
    EXPECT_EQ (d, before);

    // Bit 7 of a byte is not part of the stream; writing clears it.
    PanelDump high {};
    high[3] = 0xFF;
    // Bit 21 is byte 3, position 0, since 21 / 7 = 3.
    EXPECT_TRUE (voy::getBit (high, 21));
    voy::setBit (high, 21, false);
    EXPECT_EQ (high[3], 0x7E);
}

TEST (PanelDumpBits, EditBits)
{
    // Edit field bits can be scattered and out of order. The list runs least significant first, so
    // writing 2 (binary 10) clears 669 and sets 668, overwriting the stale 1 in 669.
    EXPECT_EQ (fieldBits (ctl ("eFiltA")), (std::vector<int> { 669, 668 }));
    EXPECT_EQ (fieldBits (ctl ("eFiltB")), (std::vector<int> { 639, 670 }));
    EXPECT_EQ (fieldBits (ctl ("eMwDst")), (std::vector<int> { 655, 656, 657 }));
    EXPECT_EQ (fieldBits (ctl ("lfoRate")).size(), 16u);

    PanelDump d {};
    voy::setBit (d, 669, true);
    voy::writeValue (d, ctl ("eFiltA"), 2);
    EXPECT_FALSE (voy::getBit (d, 669));
    EXPECT_TRUE (voy::getBit (d, 668));
    EXPECT_EQ (voy::readValue (d, ctl ("eFiltA")), 2);
}

// Values -------------------------------------------------------------------------

TEST (PanelDumpValues, ZeroDump)
{
    const PanelDump zero {};
    // In an all-zero dump every switch reads its last choice, because positions are stored
    // inverted. Toggles read on when their onBit is 0 and off otherwise. eClockDiv reads position
    // 4 from a stored 0.
    for (const auto& c : voy::controls())
    {
        SCOPED_TRACE (c.id.toStdString());
        const int v = voy::readValue (zero, c);
        // clang-format off
        switch (c.kind)
        {
            case Kind::Knob:   EXPECT_EQ (v, 0); break;
            case Kind::Switch: EXPECT_EQ (v, c.choices.size() - 1); break;
            case Kind::Toggle: EXPECT_EQ (v, c.onBit == 0 ? 1 : 0); break;
            case Kind::Edit:   EXPECT_EQ (v, c.id == "eClockDiv" ? 4 : 0); break;
        }
        // clang-format on
    }
    EXPECT_EQ (voy::readValue (zero, ctl ("osc3Kb")), 0);
    EXPECT_EQ (voy::readValue (zero, ctl ("osc3Range")), 0);
    EXPECT_EQ (voy::getName (zero), "");
}

TEST (PanelDumpValues, KnobEncoding)
{
    const auto& cutoff = ctl ("cutoff");
    auto field = [&] (const PanelDump& d) {
        // Reassembles the 16 stored bits of cutoff, least significant first.
        int raw = 0;
        for (int j = 0; j < 16; ++j)
            raw |= voy::getBit (d, cutoff.bit + j) << j;
        return raw;
    };

    struct Case
    {
        int value, stored;
    };
    // Each stored word is the 14-bit value shifted left two places, with its top two value bits in
    // the low two. So 8192 gives 32768 | 2 = 32770, 4096 gives 16384 | 1 = 16385, and 16383 gives
    // 65535. Values outside 0..16383 are clamped first, so 20000 gives 65535 and -4 gives 0. The
    // random background shows that no old field bits survive a write.
    for (const auto& k : { Case { 16383, 65535 }, Case { 8192, 32770 }, Case { 0, 0 }, Case { 4096, 16385 },
                           Case { 20000, 65535 }, Case { -4, 0 } })
    {
        PanelDump d = randomDump (7);
        voy::writeValue (d, cutoff, k.value);
        EXPECT_EQ (field (d), k.stored) << k.value;
        EXPECT_EQ (voy::readValue (d, cutoff), std::clamp (k.value, 0, 16383));
    }

    // An unchanged value keeps the synth's own low bits.
    PanelDump d {};
    voy::setBit (d, cutoff.bit, true);           // low bits 01
    voy::setBit (d, cutoff.bit + 2 + 5, true);   // value 32
    // The stored value already equals 32, so writing 32 keeps the low bits 01, where the rule
    // above would put 32 >> 12 = 0.
    voy::writeValue (d, cutoff, 32);
    EXPECT_EQ (field (d), (32 << 2) | 1);
}

TEST (PanelDumpValues, StoredValuesOutsideTheLabelsAreClamped)
{
    struct Case
    {
        const char* id;
        int number, expected;
    };
    // clang-format off
    const Case cases[] = {
        { "eBendUp", 13, 10 },   { "eBendDown", 15, 10 }, { "eBendUp", 10, 10 },
        { "eClockDiv", 96, 0 },  { "eClockDiv", 12, 6 },  { "eClockDiv", 0, 4 }, { "eClockDiv", 127, 4 },
    };
    // clang-format on
    for (const auto& k : cases)
    {
        // Sets the field to a raw number without writeValue, to reach stored values writeValue
        // never makes. eBendUp 13 lies beyond its 11 labels and reads 10. For eClockDiv, raw 96
        // reads 0 and 12 reads 6, while 0 and 127 both read 4.
        PanelDump d {};
        const auto bits = fieldBits (ctl (k.id));
        for (size_t j = 0; j < bits.size(); ++j)
            voy::setBit (d, bits[j], ((k.number >> j) & 1) != 0);
        EXPECT_EQ (voy::readValue (d, ctl (k.id)), k.expected) << k.id << " " << k.number;
    }

    // Writing past the last label stores the last label.
    PanelDump d {};
    voy::writeValue (d, ctl ("eBendUp"), 14);
    EXPECT_EQ (voy::readValue (d, ctl ("eBendUp")), 10);
    // Negative writes go to the first label, so mwSource -1 reads back as 0.
    voy::writeValue (d, ctl ("mwSource"), -1);
    EXPECT_EQ (voy::readValue (d, ctl ("mwSource")), 0);
    voy::writeValue (d, ctl ("eClockDiv"), 9);
    EXPECT_EQ (voy::readValue (d, ctl ("eClockDiv")), 6);
}

TEST (PanelDumpValues, SwitchAndToggleStorage)
{
    // Expected bits are listed in fieldBits order. Switches store the field's largest raw value
    // minus the position: lfoSync 0 is 3 (both bits), and mwSource 1 in three bits is 7 - 1 = 6.
    // Toggles store on as their onBit. eClockDiv 2 stores 48, bits 4 and 5 of its field from 936.
    struct Case
    {
        const char* id;
        int value;
        std::vector<int> bitsSet;
    };
    // clang-format off
    const Case cases[] = {
        { "lfoSync", 0, { 608, 609 } },       // inverted: position 0 is all ones
        { "lfoSync", 3, {} },
        { "mwSource", 1, { 611, 612 } },      // raw 6
        { "sync", 1, {} },                    // on means bit 0
        { "sync", 0, { 635 } },
        { "osc3Kb", 1, { 637 } },             // on means bit 1
        { "eClockDiv", 2, { 940, 941 } },     // stores 48
    };
    // clang-format on
    for (const auto& k : cases)
    {
        PanelDump d {};
        const auto& c = ctl (k.id);
        voy::writeValue (d, c, k.value);
        std::vector<int> set;
        for (int b : fieldBits (c))
            if (voy::getBit (d, b))
                set.push_back (b);
        EXPECT_EQ (set, k.bitsSet) << k.id << " " << k.value;
    }
}

// Every value of every control survives write and read, and no bit outside the
// control's own field changes.
TEST (PanelDumpValues, RoundTripLeavesOtherBitsAlone)
{
    // Two seeds, plus a different seed for each value, vary the background so every field is
    // written over many stale bit patterns.
    for (unsigned seed : { 1u, 2u })
    {
        for (const auto& c : voy::controls())
        {
            const auto own = fieldBits (c);
            const std::set<int> ownSet (own.begin(), own.end());
            for (int v : domainOf (c))
            {
                const PanelDump before = randomDump (seed * 1000 + (unsigned) v);
                PanelDump d = before;
                voy::writeValue (d, c, v);
                ASSERT_EQ (voy::readValue (d, c), v) << c.id << " " << v;
                // Every bit outside the control's own field must match the background, even when
                // the field is scattered.
                for (int b = 0; b < voy::kDumpBits; ++b)
                {
                    if (ownSet.count (b) == 0)
                    {
                        ASSERT_EQ (voy::getBit (d, b), voy::getBit (before, b)) << c.id << " " << v << " bit " << b;
                    }
                }
                // Every byte must also keep bit 7 clear after a write.
                for (auto byte : d)
                    ASSERT_LT (byte, 128);
            }
        }
    }
}

// Name ---------------------------------------------------------------------------

TEST (PanelDumpName, WriteAndRead)
{
    // Names sit in 24 slots of 8 bits from bit 672. The low 7 bits of each slot hold a character
    // code, and unused slots are padded with spaces. The eighth bit is a marker, which after
    // setName is set only in slots 11 and 23.
    PanelDump d = randomDump (3);
    voy::setName (d, "Bass");
    EXPECT_EQ (voy::getName (d), "Bass");
    for (int k = 0; k < 24; ++k)
    {
        int code = 0;
        for (int j = 0; j < 7; ++j)
            code |= voy::getBit (d, 672 + 8 * k + j) << j;
        EXPECT_EQ (code, k < 4 ? (int) "Bass"[k] : ' ') << k;
        EXPECT_EQ (voy::getBit (d, 679 + 8 * k), k == 11 || k == 23) << k;
    }

    // Reading drops trailing spaces only, so an all-space name reads empty. Writing cuts to 24
    // characters and turns a tab, and each byte of a non-ASCII letter, into a space; '~' is kept.
    struct Case
    {
        juce::String written, read;
    };
    // clang-format off
    const Case cases[] = {
        { "", "" },
        { juce::String::repeatedString (" ", 24), "" },
        { "  Lead  Pad", "  Lead  Pad" },                                  // inner and leading spaces stay
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWX" },      // cut to 24
        { "a\tb~", "a b~" },
        { juce::String::fromUTF8 ("Caf\xc3\xa9 X"), "Caf   X" },           // each byte of a non-ASCII letter
    };
    // clang-format on
    for (const auto& k : cases)
    {
        voy::setName (d, k.written);
        EXPECT_EQ (voy::getName (d), k.read) << k.written;
    }
}

TEST (PanelDumpName, ControlCodesAndMarkers)
{
    // Reading shows code 127 as a space and ignores marker bits. Code 1 ends the name at that
    // slot, so "Xyz" reads as "Xy".
    PanelDump d {};
    voy::setName (d, "Abc");
    for (int j = 0; j < 7; ++j)
        voy::setBit (d, 672 + 8 + j, true);   // slot 1 holds 127
    voy::setBit (d, 679, true);               // a marker bit is not part of the text
    EXPECT_EQ (voy::getName (d), "A c");

    voy::setName (d, "Xyz");
    for (int j = 0; j < 7; ++j)
        voy::setBit (d, 672 + 16 + j, j == 0);   // slot 2 holds code 1
    EXPECT_EQ (voy::getName (d), "Xy");
}

// Controller pairs ---------------------------------------------------------------

TEST (CcPairs, LayoutAndValues)
{
    // The list alternates controller numbers and data values. Each knob gives four entries (coarse
    // controller, coarse data, fine controller, fine data), each switch or toggle gives two, and
    // edit fields give none: 28 * 4 + 23 * 2 = 158.
    PanelDump d = randomDump (11);
    const auto pairs = voy::ccPairsFromDump (d);
    ASSERT_EQ (pairs.size(), 158u);

    size_t at = 0;
    for (const auto& c : voy::controls())
    {
        SCOPED_TRACE (c.id.toStdString());
        if (c.kind == Kind::Edit)
            continue;
        int raw = 0;
        // Knob data comes from the raw 16-bit word. raw >> 9 is the coarse seven bits of the
        // 14-bit value and (raw >> 2) & 127 the fine seven; the two low stored bits are dropped.
        for (int j = 0; c.kind == Kind::Knob && j < 16; ++j)
            raw |= voy::getBit (d, c.bit + j) << j;

        if (c.kind == Kind::Knob)
        {
            EXPECT_EQ (pairs[at++], c.cc);
            EXPECT_EQ (pairs[at++], raw >> 9);
            EXPECT_EQ (pairs[at++], c.ccFine);
            EXPECT_EQ (pairs[at++], (raw >> 2) & 127);
        }
        else
        {
            EXPECT_EQ (pairs[at++], c.cc);
            EXPECT_EQ (pairs[at++], voy::ccData (c, voy::readValue (d, c)));
        }
    }
    EXPECT_EQ (at, pairs.size());

    // Spot values: knobs at both ends and the middle, a switch and a toggle.
    PanelDump z {};
    // Knob entries fill the first 112 places, so non-knob row k starts at 112 + 2 * k. Place 2 *
    // 56 + 2 is row 1 (mwSource, controller 68, 5 giving 104). Place 2 * 66 is row 10, control 38
    // (sync, controller 77). The +5 and +9 places are the data of controls 40 and 42.
    voy::writeValue (z, ctl ("lfoRate"), 16383);
    voy::writeValue (z, ctl ("glideRate"), 8192);
    voy::writeValue (z, ctl ("mwSource"), 5);
    voy::writeValue (z, ctl ("sync"), 0);
    const auto p = voy::ccPairsFromDump (z);
    EXPECT_EQ (std::vector<int> (p.begin(), p.begin() + 8), (std::vector<int> { 3, 127, 35, 127, 5, 64, 37, 0 }));
    EXPECT_EQ (p[2 * 56 + 2], 68);
    EXPECT_EQ (p[2 * 56 + 3], 104);
    EXPECT_EQ (p[2 * 66], 77);
    EXPECT_EQ (p[2 * 66 + 1], 0);
    EXPECT_EQ (p[2 * 66 + 5], 0);     // osc3Kb off in a zero dump
    EXPECT_EQ (p[2 * 66 + 9], 127);   // extOn on in a zero dump
}

// Messages -----------------------------------------------------------------------

TEST (Messages, PanelDumpBytes)
{
    // A dump message is five header bytes, the 143 dump bytes and F7, 149 in all. The device ID
    // goes out as its low seven bits (130 & 127 = 2), followed by command byte 02.
    PanelDump d = randomDump (5);
    const auto m = voy::makePanelDump (d, 130);
    ASSERT_EQ (m.size(), 149u);
    EXPECT_EQ (std::vector<uint8_t> (m.begin(), m.begin() + 5), (std::vector<uint8_t> { 0xF0, 0x04, 0x01, 0x02, 0x02 }));
    EXPECT_EQ (m.back(), 0xF7);
    EXPECT_TRUE (std::equal (d.begin(), d.end(), m.begin() + 5));

    PanelDump back {};
    // Reading the message back yields the same dump bytes.
    ASSERT_TRUE (voy::dumpFromReply (m.data(), m.size(), back));
    EXPECT_EQ (back, d);
}

// A dump from a damaged file or project may hold bytes above 127; inside the
// message every data byte must stay below 128 or the synth ends the SysEx early.
TEST (Messages, PanelDumpMasksBytesAbove127)
{
    // Each dump byte is masked with 0x7F on the way in, so 0xF7 becomes 0x77, 0x80 becomes 0 and
    // 0xFF becomes 0x7F, each at message offset 5 plus its index.
    PanelDump d {};
    d[0] = 0xF7;
    d[70] = 0x80;
    d[142] = 0xFF;
    const auto m = voy::makePanelDump (d, 0);
    ASSERT_EQ (m.size(), 149u);
    for (size_t i = 1; i + 1 < m.size(); ++i)
        EXPECT_LT (m[i], 0x80) << i;
    EXPECT_EQ (m[5], 0x77);
    EXPECT_EQ (m[75], 0x00);
    EXPECT_EQ (m[147], 0x7F);
    EXPECT_TRUE (voy::isPanelDumpReply (m.data(), m.size()));
}

TEST (Messages, DumpRequestBytes)
{
    struct Case
    {
        int id;
        std::vector<uint8_t> bytes;
    };
    // A request is six bytes with command 05 where a dump has 02, and the same seven-bit device
    // ID.
    for (const auto& k : { Case { 0, { 0xF0, 0x04, 0x01, 0x00, 0x05, 0xF7 } },
                           Case { 5, { 0xF0, 0x04, 0x01, 0x05, 0x05, 0xF7 } },
                           Case { 130, { 0xF0, 0x04, 0x01, 0x02, 0x05, 0xF7 } } })
        EXPECT_EQ (voy::makeDumpRequest (k.id), k.bytes) << k.id;
}

TEST (Messages, RecognisesPanelDumpReplies)
{
    // A reply is accepted on a length of exactly 149 and on its fixed bytes: F0, 04, 01, command
    // 02 and the closing F7. The ID byte may hold any value.
    const auto good = voy::makePanelDump (randomDump (9), 5);

    struct Case
    {
        const char* what;
        std::function<void (std::vector<uint8_t>&)> change;
        bool accepted;
    };
    const Case cases[] = {
        { "reply with device ID 5", [] (auto&) {}, true },
        { "any device ID", [] (auto& m) { m[3] = 0x7F; }, true },
        { "148 bytes", [] (auto& m) { m.erase (m.begin() + 10); }, false },
        { "150 bytes", [] (auto& m) { m.insert (m.begin() + 10, 0); }, false },
        { "request command", [] (auto& m) { m[4] = 0x05; }, false },
        { "03 in byte 4", [] (auto& m) { m[4] = 0x03; }, false },
        { "other maker", [] (auto& m) { m[1] = 0x43; }, false },
        { "byte 2 not 01", [] (auto& m) { m[2] = 0x00; }, false },
        { "no F0", [] (auto& m) { m[0] = 0x00; }, false },
        { "no F7", [] (auto& m) { m[148] = 0x00; }, false },
        { "empty", [] (auto& m) { m.clear(); }, false },
    };
    for (const auto& k : cases)
    {
        auto m = good;
        k.change (m);
        EXPECT_EQ (voy::isPanelDumpReply (m.data(), m.size()), k.accepted) << k.what;
        // The ID byte of a reply is the answering synth's own ID.
        EXPECT_EQ (voy::replyDeviceId (m.data(), m.size()), k.accepted ? (int) m[3] : -1) << k.what;

        PanelDump out {};
        // A marker fill makes any write by a rejected call visible in the first byte.
        out.fill (0x11);
        EXPECT_EQ (voy::dumpFromReply (m.data(), m.size(), out), k.accepted) << k.what;
        if (! k.accepted)
        {
            EXPECT_EQ (out[0], 0x11) << "a rejected message leaves the dump alone";
        }
        // The MidiMessage overload is checked only for byte runs still framed by F0 and F7 as a
        // SysEx.
        if (m.size() >= 2 && m.front() == 0xF0 && m.back() == 0xF7)
        {
            EXPECT_EQ (voy::isPanelDumpReply (juce::MidiMessage (m.data(), (int) m.size())), k.accepted) << k.what;
        }
    }
    EXPECT_FALSE (voy::isPanelDumpReply (nullptr, 149));
    const auto request = voy::makeDumpRequest (5);   // as an interface that loops MIDI back returns it
    // A request echoed back must not be taken as a reply. requestDeviceId gives the ID only for
    // the full request of this maker, and -1 for a reply, a request cut short or another maker's
    // bytes.
    EXPECT_EQ (voy::replyDeviceId (request.data(), request.size()), -1);
    // ...and is known as the request it is: an echo, not an answer.
    EXPECT_EQ (voy::requestDeviceId (request.data(), request.size()), 5);
    EXPECT_EQ (voy::requestDeviceId (good.data(), good.size()), -1);
    const std::vector<uint8_t> cut (request.begin(), request.end() - 1), otherMaker { 0xF0, 0x05, 0x01, 5, 0x05, 0xF7 };
    EXPECT_EQ (voy::requestDeviceId (cut.data(), cut.size()), -1);
    EXPECT_EQ (voy::requestDeviceId (otherMaker.data(), otherMaker.size()), -1);
    // A plain controller message is not a reply either.
    EXPECT_FALSE (voy::isPanelDumpReply (juce::MidiMessage::controllerEvent (1, 19, 64)));

    // The same bytes as a MIDI message from the input port.
    PanelDump out {};
    ASSERT_TRUE (voy::dumpFromReply (juce::MidiMessage (good.data(), (int) good.size()), out));
    EXPECT_TRUE (std::equal (out.begin(), out.end(), good.begin() + 5));
}

TEST (Messages, ProgramSelect)
{
    // Channel is zero-based and held to 0..15, bank to 0..6 and program to 0..127, with negatives
    // going to 0. Each call yields bank select 0, bank select 32 carrying the bank, then the
    // program change, all on one channel.
    struct Case
    {
        int channel, bank, program;
        std::vector<uint8_t> bytes;
    };
    // clang-format off
    const Case cases[] = {
        { 3, 2, 99,   { 0xB3, 0x00, 0x00, 0xB3, 0x20, 0x02, 0xC3, 0x63 } },
        { 0, 0, 0,    { 0xB0, 0x00, 0x00, 0xB0, 0x20, 0x00, 0xC0, 0x00 } },
        { 20, 9, 200, { 0xBF, 0x00, 0x00, 0xBF, 0x20, 0x06, 0xCF, 0x7F } },
        { -1, -1, -1, { 0xB0, 0x00, 0x00, 0xB0, 0x20, 0x00, 0xC0, 0x00 } },
    };
    // clang-format on
    for (const auto& k : cases)
    {
        std::vector<uint8_t> bytes;
        for (const auto& m : voy::makeProgramSelect (k.channel, k.bank, k.program))
            bytes.insert (bytes.end(), m.getRawData(), m.getRawData() + m.getRawDataSize());
        EXPECT_EQ (bytes, k.bytes) << k.channel << " " << k.bank << " " << k.program;
    }
}

// Audio-thread use --------------------------------------------------------------

// The audio thread walks the table and encodes values every block: after the
// first call none of it may allocate.
TEST (AudioThread, TableReadsAndEncodingsDoNotAllocate)
{
    // Without the counting hooks no allocation would ever be counted, so the check below would
    // prove nothing.
    if (! TARNWICK_COUNTING_HOOKS)
        GTEST_SKIP() << "sanitizer build: the allocation hooks are the sanitizer's";
    // The table's address is kept to show that controls() returns the same table on every call.
    const auto* first = &voy::controls();
    PanelDump d = randomDump (13);

    hooks::counting = true;
    hooks::allocations = 0;
    long sum = 0;
    bool sameTable = true;
    // A hundred rounds run every per-block call on every row while counting is on.
    for (int round = 0; round < 100; ++round)
    {
        const auto& cs = voy::controls();
        sameTable = sameTable && &cs == first;
        for (const auto& c : cs)
        {
            sum += voy::ccData (c, round * 50) + c.cc + (int) c.kind;
            const int v = voy::readValue (d, c);
            voy::writeValue (d, c, v + 1);
            sum += voy::editBits (c).size() + voy::getBit (d, round);
        }
    }
    const long counted = hooks::allocations.load();
    hooks::counting = false;

    EXPECT_EQ (counted, 0);
    EXPECT_TRUE (sameTable);
    // The sum must be nonzero, so the loop's results are used.
    EXPECT_NE (sum, 0);

    // The counter itself works.
    hooks::counting = true;
    hooks::allocations = 0;
    // ccPairsFromDump is expected to allocate for its result. A nonzero count here shows the hooks
    // do see allocations, so the zero above means something.
    auto pairs = voy::ccPairsFromDump (d);
    const long byPairs = hooks::allocations.load();
    hooks::counting = false;
    EXPECT_GT (byPairs, 0);
}

// The step sequencer engine: steps on the host's grid, exact step times, the
// value mapping, and giving knobs back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "HostHarness.h"
#include "VoyagerSession.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

namespace
{
constexpr double earlyMs = 0.3;
constexpr double lateMs = 40.0;   // generous: a loaded 2-core machine; the measured figure is printed

int idx (const char* id) { return voy::indexOf (id); }

void setRow (VoyagerProcessor& p, int r, const char* target, int rate, std::initializer_list<float> steps, bool smooth = false)
{
    auto& row = ProcessorTestAccess::seqRows (p)[(size_t) r];
    row.target = target != nullptr ? idx (target) : -1;
    row.rate = rate;
    row.smooth = smooth;
    row.on = true;
    int k = 0;
    for (auto& s : row.steps)
        s = 0.0f;
    for (float s : steps)
        row.steps[(size_t) k++] = s;
}

// Knob values of the pairs (coarse then fine) a recording holds for one knob.
std::vector<int> pairValues (const std::vector<MidiRecorder::Entry>& entries, const char* id)
{
    const auto& c = voy::controls()[(size_t) idx (id)];
    std::vector<int> values;
    int coarse = -1;
    for (const auto& e : entries)
    {
        if (e.bytes.size() != 3 || (e.bytes[0] & 0xF0) != 0xB0)
            continue;
        if (e.bytes[1] == c.cc)
            coarse = e.bytes[2];
        else if (e.bytes[1] == c.ccFine && coarse >= 0)
        {
            values.push_back ((coarse << 7) | e.bytes[2]);
            coarse = -1;
        }
    }
    return values;
}
}

TEST (Sequencer, StepsFallOnTheHostGridAtTheirExactSample)
{
    // 120 bpm, 48 kHz, rate 2 (four steps per quarter): a boundary every 6000
    // samples. Blocks of 2500 put boundaries inside blocks (6000 = block 2 + 1000).
    HostHarness::Options o;
    o.blockSize = 2500;
    HostHarness h (o);
    auto& p = h.proc();
    setRow (p, 0, "cutoff", 2, { 0.10f, 0.20f, 0.30f, 0.40f, 0.50f, 0.60f, 0.70f, 0.80f, 0.90f });
    h.playHead.playing = true;
    h.playHead.bpm = 120.0;
    h.playHead.ppq = 0.0;

    const int steps = 8;
    h.runBlocks (steps * 6000 / 2500 + 1, true);
    ASSERT_TRUE (h.waitForWire ((size_t) steps * 2));
    const auto wire = h.wireEntries();

    const auto& cutoff = voy::controls()[(size_t) idx ("cutoff")];
    double worst = 0;
    int n = 0;
    for (const auto& e : wire)
    {
        if (e.bytes[1] != cutoff.cc || n >= steps)
            continue;
        const double sample = 6000.0 * n;
        const auto block = (size_t) (sample / 2500.0);
        const double offset = sample - h.blockStartSamples[block];
        const double due = h.blockBaseTimes[block] + offset * 1000.0 / 48000.0;
        if (n == 1)
        {
            EXPECT_EQ (offset, 1000.0);   // due at t0 + 1000/48 ms of its block
        }

        const float s = p.getSeqRows()[0].steps[(size_t) n].load();
        const int v = (int) std::nearbyint ((s - 0.04) / 0.96 * 16383.0);
        EXPECT_EQ (e.bytes[2], v >> 7) << "step " << n;
        EXPECT_GE (e.timeMs, due - earlyMs) << "step " << n;
        EXPECT_LE (e.timeMs, due + lateMs) << "step " << n;
        worst = std::max (worst, std::abs (e.timeMs - due));
        ++n;
    }
    EXPECT_EQ (n, steps);
    std::printf ("[ figures  ] worst step deviation on the wire: %.3f ms\n", worst);
}

TEST (Sequencer, StepValuesMapToTheKnobRangeAndRepeatsAreNotResent)
{
    struct Case
    {
        const char* what;
        std::initializer_list<float> steps;
        std::vector<int> sent;
    };
    // clang-format off
    const Case cases[] = {
        { "rest threshold and ends", { 0.04f, 0.05f, 1.0f, 0.0f }, { 171, 16383 } },
        { "same value twice",        { 0.52f, 0.52f, 0.7f, 0.7f }, { 8191, 11263 } },
        { "all rests",               { 0.0f, 0.02f, 0.04f, 0.0f }, {} },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        setRow (p, 0, "resonance", 3, c.steps);   // eight steps per quarter: 62.5 ms apart
        h.playHead.playing = true;
        h.runBlocks (4 * 3000 / 480, true);   // steps 0..3
        h.settle (40);
        EXPECT_EQ (pairValues (h.wireEntries(), "resonance"), c.sent) << c.what;

        // stopping gives the knob back once, unless nothing was played
        h.wire.clear();
        h.playHead.playing = false;
        h.runBlocks (3, false);
        h.settle (40);
        const auto back = pairValues (h.wireEntries(), "resonance");
        const auto expectedBack = c.sent.empty() ? std::vector<int> {} : std::vector<int> { p.quantized (idx ("resonance")) };
        EXPECT_EQ (back, expectedBack) << c.what;
    }
}

TEST (Sequencer, KnobsAreGivenBackOnceWhenTheRowStops)
{
    struct Case
    {
        const char* what;
        std::function<void (HostHarness&)> stop;
    };
    // clang-format off
    const Case cases[] = {
        { "transport stopped",   [] (HostHarness& h) { h.playHead.playing = false; } },
        { "no play head",        [] (HostHarness& h) { h.proc().setPlayHead (nullptr); } },
        { "no position",         [] (HostHarness& h) { h.playHead.hasPosition = false; } },
        { "position without ppq", [] (HostHarness& h) { h.playHead.hasPpq = false; } },
        { "rows switched off",   [] (HostHarness& h) { for (auto& r : ProcessorTestAccess::seqRows (h.proc())) r.on = false; } },
        { "targets removed",     [] (HostHarness& h) { for (auto& r : ProcessorTestAccess::seqRows (h.proc())) r.target = -1; } },
        { "non-knob targets",    [] (HostHarness& h) { ProcessorTestAccess::seqRows (h.proc())[0].target = idx ("lfoSync"); ProcessorTestAccess::seqRows (h.proc())[1].target = idx ("sync"); } },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        setRow (p, 0, "cutoff", 2, { 0.9f, 0.8f });
        setRow (p, 1, "resonance", 2, { 0.3f, 0.2f });
        setRow (p, 2, "mixOsc1", 2, {});   // all rests: never takes its knob
        h.playHead.playing = true;
        h.runBlocks (2, false);
        ASSERT_TRUE (h.waitForWire (4)) << c.what;
        EXPECT_GE (p.seqValue[(size_t) idx ("cutoff")].load(), 0) << c.what;
        EXPECT_GE (p.seqValue[(size_t) idx ("resonance")].load(), 0) << c.what;
        EXPECT_EQ (p.seqValue[(size_t) idx ("mixOsc1")].load(), -1) << c.what;
        h.settle (30);
        h.wire.clear();

        c.stop (h);
        h.runBlocks (3, false);
        h.waitForWire (4);   // on a loaded machine the paced link may take longer than the settle
        h.settle (40);
        const auto wire = h.wireEntries();
        EXPECT_EQ (pairValues (wire, "cutoff"), (std::vector<int> { p.quantized (idx ("cutoff")) })) << c.what;
        EXPECT_EQ (pairValues (wire, "resonance"), (std::vector<int> { p.quantized (idx ("resonance")) })) << c.what;
        EXPECT_TRUE (pairValues (wire, "mixOsc1").empty()) << c.what;
        EXPECT_EQ (controllersOf (wire).size(), 4u) << c.what;   // nothing else: no switch or toggle moves
        for (const char* id : { "cutoff", "resonance" })
            EXPECT_EQ (p.seqValue[(size_t) idx (id)].load(), -1) << c.what << " " << id;
        EXPECT_EQ (p.getSeqRows()[0].playStep.load(), -1) << c.what;
    }
}

TEST (Sequencer, ATargetChangeGivesTheOldKnobBackFirst)
{
    HostHarness h;
    auto& p = h.proc();
    setRow (p, 0, "cutoff", 2, { 0.9f, 0.9f, 0.9f, 0.9f });
    h.playHead.playing = true;
    h.runBlock();
    ASSERT_TRUE (h.waitForWire (2));
    h.settle (20);
    h.wire.clear();

    ProcessorTestAccess::seqRows (p)[0].target = idx ("resonance");
    h.runBlock();   // still inside step 0: the new target gets that step at the block start
    ASSERT_TRUE (h.waitForWire (4));
    h.settle (20);

    const auto& cutoff = voy::controls()[(size_t) idx ("cutoff")];
    const auto& resonance = voy::controls()[(size_t) idx ("resonance")];
    const auto cc = controllersOf (h.wireEntries());
    ASSERT_EQ (cc.size(), 4u);
    const int own = p.quantized (idx ("cutoff"));
    EXPECT_EQ (cc[0], (Bytes { 0xB0, (uint8_t) cutoff.cc, (uint8_t) (own >> 7) }));
    EXPECT_EQ (cc[1], (Bytes { 0xB0, (uint8_t) cutoff.ccFine, (uint8_t) (own & 127) }));
    EXPECT_EQ (cc[2][1], resonance.cc);
    EXPECT_EQ (cc[3][1], resonance.ccFine);
    EXPECT_EQ (p.seqValue[(size_t) idx ("cutoff")].load(), -1);
    EXPECT_GE (p.seqValue[(size_t) idx ("resonance")].load(), 0);
}

// The channel changes under a playing row (MASTER, a restored project): the
// knob is given back on the channel it was played on, the row goes on on the
// new one, and stopping gives it back there.
TEST (Sequencer, AChannelChangeGivesTheKnobBackWhereItWasPlayed)
{
    HostHarness h;
    auto& p = h.proc();
    ProcessorTestAccess::settings (p).channel = 0;
    setRow (p, 0, "cutoff", 2, { 0.9f, 0.9f, 0.9f, 0.9f });
    h.playHead.playing = true;
    h.runBlock();
    ASSERT_TRUE (h.waitForWire (2));
    h.settle (20);
    const int step = pairValues (h.wireEntries(), "cutoff").at (0);
    h.wire.clear();

    p.setChannel (3);
    h.runBlock();   // still inside step 0
    h.playHead.playing = false;
    h.runBlock();
    ASSERT_TRUE (h.waitForWire (6));
    h.settle (20);

    const auto& cutoff = voy::controls()[(size_t) idx ("cutoff")];
    const int own = p.quantized (idx ("cutoff"));
    const auto pair = [&] (uint8_t status, int v) {
        return std::vector<Bytes> { { status, (uint8_t) cutoff.cc, (uint8_t) (v >> 7) }, { status, (uint8_t) cutoff.ccFine, (uint8_t) (v & 127) } };
    };
    std::vector<Bytes> expected = pair (0xB0, own);
    for (const auto& m : pair (0xB3, step))
        expected.push_back (m);
    for (const auto& m : pair (0xB3, own))
        expected.push_back (m);
    EXPECT_EQ (controllersOf (h.wireEntries()), expected);
}

TEST (Sequencer, StepsCountFromSongPositionZero)
{
    struct Case
    {
        double startPpq;
        int firstStep;
    };
    const Case cases[] = {
        { 0.1, 0 },     // mid-step: played at the block start, not again in the next block
        { 4.3, 1 },     // bar 2: absolute step 17
        { -0.3, 14 },   // pre-roll: step -2
    };
    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        std::initializer_list<float> steps = { 0.05f, 0.10f, 0.15f, 0.20f, 0.25f, 0.30f, 0.35f, 0.40f,
                                               0.45f, 0.50f, 0.55f, 0.60f, 0.65f, 0.70f, 0.75f, 0.80f };
        setRow (p, 0, "cutoff", 2, steps);
        h.playHead.playing = true;
        h.playHead.ppq = c.startPpq;
        h.runBlock (juce::MidiBuffer(), 128);
        h.runBlock (juce::MidiBuffer(), 128);
        h.settle (40);

        EXPECT_EQ (p.getSeqRows()[0].playStep.load(), c.firstStep) << c.startPpq;
        const float s = p.getSeqRows()[0].steps[(size_t) c.firstStep].load();
        EXPECT_EQ (pairValues (h.wireEntries(), "cutoff"),
                   (std::vector<int> { (int) std::nearbyint ((s - 0.04) / 0.96 * 16383.0) }))
            << c.startPpq;
    }
}

TEST (Sequencer, SmoothRowsGlideOncePerBlockAndHoldOnRests)
{
    HostHarness h;
    auto& p = h.proc();
    setRow (p, 0, "cutoff", 2, { 0.2f, 0.6f, 0.0f }, true);
    h.playHead.playing = true;
    h.playHead.ppq = 0.125;   // halfway between step 0 and step 1
    h.runBlock (juce::MidiBuffer(), 64);
    h.settle (30);
    EXPECT_EQ (pairValues (h.wireEntries(), "cutoff"), (std::vector<int> { 6144 }));   // 0.4

    // inside step 1, whose next step is a rest: the value holds at step 1's own
    h.wire.clear();
    h.playHead.ppq = 0.30;
    h.runBlock (juce::MidiBuffer(), 64);
    h.runBlock (juce::MidiBuffer(), 64);
    h.settle (30);
    EXPECT_EQ (pairValues (h.wireEntries(), "cutoff"), (std::vector<int> { 9557 }));   // 0.6, sent once

    // a rest step holds the knob where it is: nothing is sent
    h.wire.clear();
    h.playHead.ppq = 0.55;
    h.runBlock (juce::MidiBuffer(), 64);
    h.settle (30);
    EXPECT_TRUE (pairValues (h.wireEntries(), "cutoff").empty());
}

// A host that reports a loop but lets its block run past the loop's end (the
// harness wraps the position only after such a block): the rest of that block
// is the loop's start, and no step from outside the loop ever plays.
TEST (Sequencer, ALoopPlaysOnlyItsOwnStepsAcrossUncutBlocks)
{
    struct Case
    {
        const char* what;
        double loopStart, loopEnd;
        std::vector<int> pass;   // step indices each pass plays, in order
    };
    // clang-format off
    const Case cases[] = {
        { "loop on step boundaries",      1.0,  2.0, { 4, 5, 6, 7 } },
        { "loop starting inside a step",  1.1,  2.0, { 5, 6, 7 } },      // step 4 starts before it
        { "loop ending inside a step",    1.0,  1.9, { 4, 5, 6, 7 } },
    };
    // clang-format on

    // Every step its own value: the wire tells which step played.
    std::vector<float> stepValues;
    std::map<int, int> stepOfValue;
    for (int k = 0; k < 16; ++k)
    {
        stepValues.push_back (0.1f + 0.05f * (float) k);
        stepOfValue[(int) std::lrint (((double) stepValues.back() - 0.04) / 0.96 * 16383.0)] = k;
    }

    for (const auto& c : cases)
    {
        HostHarness::Options o;
        o.blockSize = 2500;   // 6000 samples per step: blocks never end on the loop's end
        HostHarness h (o);
        auto& p = h.proc();
        auto& row = ProcessorTestAccess::seqRows (p)[0];
        row.target = idx ("cutoff");
        row.rate = 2;
        for (int k = 0; k < 16; ++k)
            row.steps[(size_t) k] = stepValues[(size_t) k];
        h.playHead.playing = true;
        h.playHead.looping = true;
        h.playHead.loopStart = c.loopStart;
        h.playHead.loopEnd = c.loopEnd;
        h.playHead.ppq = c.loopStart;

        const double loopSamples = (c.loopEnd - c.loopStart) * 24000.0;
        h.runBlocks ((int) std::ceil (3.0 * loopSamples / 2500.0) + 1, true);   // three passes and a little
        h.settle (60);

        std::vector<int> played;
        for (int v : pairValues (h.wireEntries(), "cutoff"))
            played.push_back (stepOfValue.count (v) != 0 ? stepOfValue[v] : -1);
        std::vector<int> expected;
        for (int pass = 0; pass < 3; ++pass)
            expected.insert (expected.end(), c.pass.begin(), c.pass.end());
        ASSERT_GE (played.size(), expected.size()) << c.what;
        EXPECT_EQ (std::vector<int> (played.begin(), played.begin() + (long) expected.size()), expected) << c.what;
        for (int k : played)
            EXPECT_TRUE (std::find (c.pass.begin(), c.pass.end(), k) != c.pass.end()) << c.what << ": step " << k;
    }
}

// The synth holds a row's passing step on the knob it plays: a sound read from
// the synth (READ, or a program picked on it) keeps that knob's own value and
// takes everything else.
TEST (Sequencer, ASoundReadWhileARowPlaysKeepsTheKnobsOwnValue)
{
    struct Case
    {
        const char* what;
        bool pickProgram;
    };
    const Case cases[] = { { "READ", false }, { "a program picked on the synth", true } };

    for (const auto& c : cases)
    {
        VoyagerSession s;
        auto& h = s.harness;
        auto& p = s.proc();
        const int cutoff = idx ("cutoff"), resonance = idx ("resonance");
        const auto& cutoffControl = voy::controls()[(size_t) cutoff];
        PanelDump program = s.synth.program (2, 5);
        voy::writeValue (program, voy::controls()[(size_t) resonance], 3000);
        s.synth.setProgram (2, 5, program);

        setRow (p, 0, "cutoff", 3, { 0.9f, 0.95f, 0.9f, 0.95f, 0.9f, 0.95f, 0.9f, 0.95f });
        ProcessorTestAccess::settings (p).channel = 0;
        ProcessorTestAccess::settings (p).noteDelayMs = 0.0f;
        h.playHead.playing = true;
        h.runBlocks (20);
        s.settle();
        const int own = p.quantized (cutoff);
        ASSERT_GE (p.seqValue[(size_t) cutoff].load(), 0) << c.what;
        ASSERT_NE (s.synth.value (cutoff), own) << c.what << ": the synth holds a step";

        if (c.pickProgram)
        {
            s.synth.pickPreset (2, 5);
            s.settle();   // the program change reaches the plug-in
        }
        else
            p.readFromVoyager();
        ASSERT_TRUE (s.runUntil ([&] { return p.status.startsWith ("Read from the Voyager"); }, 3000)) << c.what;

        // the dump is what the project saves
        PanelDump ownOnly {};
        voy::writeValue (ownOnly, cutoffControl, own);
        EXPECT_EQ (voy::readValue (p.getDump(), cutoffControl), voy::readValue (ownOnly, cutoffControl)) << c.what;
        EXPECT_EQ (p.quantized (cutoff), voy::readValue (ownOnly, cutoffControl)) << c.what;
        EXPECT_EQ (p.quantized (resonance), s.synth.value (resonance)) << c.what << ": the rest is the synth's";
        if (c.pickProgram)
            EXPECT_EQ (p.quantized (resonance), 3000) << c.what;

        // stopping puts the knob's own value back on the synth
        h.playHead.playing = false;
        h.runBlocks (3);   // due when the simulated clock's time comes in real time
        EXPECT_TRUE (pumpUntil ([&] { return s.synth.value (cutoff) == p.quantized (cutoff); }, 3000)) << c.what;
    }
}

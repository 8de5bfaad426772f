// Block processing: parameter changes as timed controllers, forwarding of the
// track's MIDI, note bookkeeping.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "HostHarness.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

namespace
{
// The link's thread releases timed entries up to 0.25 ms early and polls every
// millisecond; the machine may be loaded, so lateness gets a generous bound.
constexpr double earlyMs = 0.3;
constexpr double lateMs = 40.0;

int idx (const char* id) { return voy::indexOf (id); }
}

// With no input (a host that gives the instrument none) nothing of the
// host's buffer comes out; with one, the output is the Voyager's return
// (AudioReturnTests).
TEST (Block, ClearsTheAudioAndTheMidiBuffer)
{
    HostHarness h;
    juce::AudioProcessor::BusesLayout noInput;
    noInput.inputBuses.add (juce::AudioChannelSet::disabled());
    noInput.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (h.proc().setBusesLayout (noInput));
    juce::AudioBuffer<float> audio (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.5f, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 3);

    h.proc().processBlock (audio, midi);
    EXPECT_EQ (audio.getMagnitude (0, 64), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (Block, NotesKeepTheirSpacingBehindTheNoteDelayOnThePluginChannel)
{
    HostHarness h;
    auto& p = h.proc();
    ProcessorTestAccess::settings (p).noteDelayMs = 10.0f;
    ProcessorTestAccess::settings (p).channel = 2;

    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::noteOn (7, 60, (juce::uint8) 100), 0);   // the track's channel 7
    notes.addEvent (juce::MidiMessage::noteOff (7, 60), 480);
    const double t0 = h.runBlock (notes, 512);
    EXPECT_NEAR (t0 - h.clock.nowMs(), 10.0, 1e-9);

    ASSERT_TRUE (h.waitForWire (2));
    const auto got = h.wireEntries();
    EXPECT_EQ (got[0].bytes, (Bytes { 0x92, 60, 100 }));
    EXPECT_EQ (got[1].bytes, (Bytes { 0x82, 60, 0 }));

    const double due[] = { t0, t0 + 480.0 * 1000.0 / 48000.0 };   // t0 and t0 + 10 ms
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_GE (got[(size_t) k].timeMs, due[k] - earlyMs) << k;
        EXPECT_LE (got[(size_t) k].timeMs, due[k] + lateMs) << k;
    }
}

TEST (Block, ForwardsTheTracksMidiExceptSynthControls)
{
    HostHarness h;
    ProcessorTestAccess::settings (h.proc()).channel = 0;

    struct Case
    {
        juce::MidiMessage in;
        Bytes out;
    };   // empty out: not forwarded
    // clang-format off
    const Case cases[] = {
        { juce::MidiMessage::controllerEvent (5, 7, 100), {} },                   // master volume: only via its parameter
        { juce::MidiMessage::controllerEvent (5, 19, 10), {} },                   // cutoff coarse
        { juce::MidiMessage::controllerEvent (5, 51, 10), {} },                   // cutoff fine
        { juce::MidiMessage::controllerEvent (5, 88, 127), {} },                  // release, factory-set number
        { juce::MidiMessage::controllerEvent (5, 64, 127), { 0xB0, 64, 127 } },   // sustain always goes
        { juce::MidiMessage::controllerEvent (5, 1, 33), { 0xB0, 1, 33 } },       // mod wheel: no synth control
        { juce::MidiMessage::programChange (5, 9), { 0xC0, 9 } },
        { juce::MidiMessage::pitchWheel (5, 0x2000), { 0xE0, 0x00, 0x40 } },
        { juce::MidiMessage::midiClock(), { 0xF8 } },                             // system messages keep their bytes
        { juce::MidiMessage::createSysExMessage ("\x01\x02", 2), {} },
        { juce::MidiMessage::tempoMetaEvent (500000), {} },
    };
    // clang-format on

    juce::MidiBuffer midi;
    std::vector<Bytes> expected;
    int pos = 0;
    for (const auto& c : cases)
    {
        midi.addEvent (c.in, pos++);
        if (! c.out.empty())
            expected.push_back (c.out);
    }
    h.runBlock (midi);
    ASSERT_TRUE (h.waitForWire (expected.size()));
    h.settle (30);

    std::vector<Bytes> got;
    for (const auto& e : h.wireEntries())
        got.push_back (e.bytes);
    EXPECT_EQ (got, expected);
}

TEST (Block, HeldNotesFollowTheTrack)
{
    HostHarness h;
    auto& p = h.proc();
    auto held = [&] {
        std::vector<int> notes;
        for (int n = 0; n < 128; ++n)
            if (p.heldNotes[(size_t) n].load())
                notes.push_back (n);
        return notes;
    };

    struct Case
    {
        juce::MidiMessage msg;
        std::vector<int> heldAfter;
    };
    // clang-format off
    const Case steps[] = {
        { juce::MidiMessage::noteOn (3, 60, (juce::uint8) 90), { 60 } },
        { juce::MidiMessage::noteOn (3, 62, (juce::uint8) 90), { 60, 62 } },
        { juce::MidiMessage (0x92, 60, 0), { 62 } },                        // note on, velocity 0
        { juce::MidiMessage::noteOff (3, 62), {} },
        { juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90), { 40 } },
        { juce::MidiMessage::controllerEvent (1, 120, 0), {} },             // all sound off
        { juce::MidiMessage::noteOn (1, 41, (juce::uint8) 90), { 41 } },
        { juce::MidiMessage::controllerEvent (16, 123, 0), {} },            // all notes off, any channel
    };
    // clang-format on
    for (const auto& s : steps)
    {
        juce::MidiBuffer midi;
        midi.addEvent (s.msg, 0);
        h.runBlock (midi);
        EXPECT_EQ (held(), s.heldAfter) << s.msg.getDescription();
    }

    // all notes off from the track: destroying sends no note-off
    ASSERT_TRUE (h.waitForWire (8));
    h.settle (20);
    h.wire.clear();
    h.destroyProcessor();
    h.settle (30);
    EXPECT_EQ (h.wire.size(), 0u);
}

TEST (Block, AutomationGoesOutAsTimedPairsAtTheBlockBaseTime)
{
    struct Case
    {
        const char* what;
        bool playing;
    };
    const Case cases[] = { { "during playback", true }, { "transport stopped", false } };

    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        ProcessorTestAccess::settings (p).noteDelayMs = 20.0f;
        h.playHead.playing = c.playing;
        h.runBlocks (3, false);
        ASSERT_EQ (h.wire.size(), 0u) << c.what;

        const int cutoff = idx ("cutoff");
        const int v = p.quantized (cutoff) == 8193 ? 4097 : 8193;
        h.automate (cutoff, (float) v / 16383.0f);
        const double t0 = h.runBlock();
        EXPECT_EQ (p.sentValue[(size_t) cutoff].load(), v) << c.what;

        ASSERT_TRUE (h.waitForWire (2)) << c.what;
        h.settle (20);
        const auto got = h.wireEntries();
        ASSERT_EQ (got.size(), 2u) << c.what;
        EXPECT_EQ (got[0].bytes, (Bytes { 0xB0, 19, (uint8_t) (v >> 7) })) << c.what;
        EXPECT_EQ (got[1].bytes, (Bytes { 0xB0, 51, 1 })) << c.what;
        EXPECT_GE (got[0].timeMs, t0 - earlyMs) << c.what;
        EXPECT_LE (got[0].timeMs, t0 + lateMs) << c.what;

        // each switch kind goes out as its one data byte
        h.wire.clear();
        const bool wasLast = p.quantized (idx ("mwSource")) == 5;
        const bool kbOn = p.quantized (idx ("osc3Kb")) == 1;
        h.automate (idx ("mwSource"), wasLast ? 0.8f : 1.0f);   // position 4 -> 72, 5 -> 104
        h.automate (idx ("osc3Kb"), kbOn ? 0.0f : 1.0f);
        h.runBlock();
        ASSERT_TRUE (h.waitForWire (2)) << c.what;
        h.settle (20);
        const auto sw = controllersOf (h.wireEntries());
        ASSERT_EQ (sw.size(), 2u);
        EXPECT_EQ (sw[0], (Bytes { 0xB0, 68, (uint8_t) (wasLast ? 72 : 104) }));
        EXPECT_EQ (sw[1], (Bytes { 0xB0, 79, (uint8_t) (kbOn ? 0 : 127) }));
    }
}

TEST (Block, WithoutBlocksTheTimerSendsChangesAfter150ms)
{
    HostHarness h;
    auto& p = h.proc();
    h.runBlock();
    const int cutoff = idx ("cutoff");
    const int v = p.quantized (cutoff) == 16383 ? 0 : 16383;
    h.automate (cutoff, (float) v / 16383.0f);

    h.advance (150);   // exactly 150 ms since the last block: the audio thread may still come
    h.settle (30);
    EXPECT_EQ (h.wire.size(), 0u);

    h.advance (10);
    ASSERT_TRUE (h.waitForWire (2));
    h.settle (20);
    const uint8_t half = v == 0 ? 0 : 127;
    EXPECT_EQ (controllersOf (h.wireEntries()), (std::vector<Bytes> { { 0xB0, 19, half }, { 0xB0, 51, half } }));
    EXPECT_EQ (p.sentValue[(size_t) cutoff].load(), v);
}

//==============================================================================
namespace
{
juce::MidiBuffer midiOf (std::initializer_list<std::pair<juce::MidiMessage, int>> events)
{
    juce::MidiBuffer midi;
    for (const auto& [message, position] : events)
        midi.addEvent (message, position);
    return midi;
}

std::vector<Bytes> bytesOf (const std::vector<MidiRecorder::Entry>& entries)
{
    std::vector<Bytes> out;
    for (const auto& e : entries)
        out.push_back (e.bytes);
    return out;
}

// The value a knob holds last on the wire, from its coarse and fine controllers.
int lastKnobValueOnWire (const std::vector<MidiRecorder::Entry>& entries, const voy::Control& c)
{
    int coarse = -1, last = -1;
    for (const auto& cc : controllersOf (entries))
    {
        if (cc[1] == c.cc)
            coarse = cc[2];
        else if (cc[1] == c.ccFine && coarse >= 0)
            last = (coarse << 7) | cc[2];
    }
    return last;
}

// The settings file is the user's, shared with whatever ran before: these
// tests want channel 1 and no note delay.
void plainTiming (VoyagerProcessor& p)
{
    ProcessorTestAccess::settings (p).channel = 0;
    ProcessorTestAccess::settings (p).noteDelayMs = 0.0f;
}

// A row playing the knob at 8 steps per quarter note, each step its own value.
void sequenceKnob (VoyagerProcessor& p, int knob)
{
    plainTiming (p);
    auto& row = ProcessorTestAccess::seqRows (p)[0];
    row.target = knob;
    row.rate = 3;
    for (int k = 0; k < 16; ++k)
        row.steps[(size_t) k] = 0.2f + 0.05f * (float) k;
}
}

TEST (Block, ClosingWhileANoteWaitsForItsDelaySendsItsNoteOffAfterIt)
{
    HostHarness h;
    auto& p = h.proc();
    ProcessorTestAccess::settings (p).noteDelayMs = 80.0f;
    ProcessorTestAccess::settings (p).channel = 1;

    h.runBlock (midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 },
                          { juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 240 } }));
    h.destroyProcessor();   // both note-ons still wait for their due time
    ASSERT_TRUE (h.waitForWire (4));
    h.settle (30);

    const auto got = h.wireEntries();
    EXPECT_EQ (bytesOf (got), (std::vector<Bytes> { { 0x91, 60, 100 }, { 0x91, 64, 100 }, { 0x81, 60, 0 }, { 0x81, 64, 0 } }));
    for (size_t k = 1; k < got.size(); ++k)
        EXPECT_GE (got[k].timeMs, got[k - 1].timeMs) << k;
}

TEST (Block, BypassedBlocksEndWhatTheSynthHoldsAndForwardNothingElse)
{
    HostHarness h;
    auto& p = h.proc();
    const int cutoff = idx ("cutoff");
    sequenceKnob (p, cutoff);
    h.playHead.playing = true;

    // Playing: two keys and the pedal down, the row on the cutoff knob.
    h.runBlock (midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 },
                          { juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0 },
                          { juce::MidiMessage::controllerEvent (1, 64, 127), 10 } }));
    ASSERT_TRUE (h.waitForWire (5));
    ASSERT_GE (p.seqValue[(size_t) cutoff].load(), 0) << "the row holds the knob at a step value";
    h.settle (30);
    h.wire.clear();

    // The host bypasses the plug-in; the key and pedal are let go meanwhile.
    h.bypassed = true;
    const double t0 = h.runBlock (midiOf ({ { juce::MidiMessage::noteOff (1, 60), 0 },
                                            { juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 10 },
                                            { juce::MidiMessage::noteOff (1, 67), 20 },
                                            { juce::MidiMessage::noteOff (1, 72), 30 },   // never sent to the synth
                                            { juce::MidiMessage::pitchWheel (1, 0), 40 },
                                            { juce::MidiMessage::controllerEvent (1, 1, 90), 50 },
                                            { juce::MidiMessage::controllerEvent (1, 64, 0), 240 },
                                            { juce::MidiMessage::controllerEvent (1, 64, 0), 250 } }));   // the pedal is up already
    h.runBlocks (3);
    h.waitForWire (4);   // the link's thread may wake late on a busy machine
    h.settle (60);

    const auto got = h.wireEntries();
    const auto knobBack = p.quantized (cutoff);
    const auto& c = voy::controls()[(size_t) cutoff];
    EXPECT_EQ (bytesOf (got), (std::vector<Bytes> { { 0x80, 60, 0 },
                                                    { 0xB0, (uint8_t) c.cc, (uint8_t) (knobBack >> 7) },
                                                    { 0xB0, (uint8_t) c.ccFine, (uint8_t) (knobBack & 127) },
                                                    { 0xB0, 64, 0 } }));
    ASSERT_EQ (got.size(), 4u);
    EXPECT_GE (got[0].timeMs, t0 - earlyMs);
    EXPECT_GE (got[3].timeMs, t0 + 5.0 - earlyMs);   // sample 240: 5 ms into the block
    EXPECT_EQ (p.seqValue[(size_t) cutoff].load(), -1);
    EXPECT_FALSE (p.heldNotes[60].load());
    EXPECT_TRUE (p.heldNotes[64].load());

    // Unbypassed, the rest of the track goes out again.
    h.bypassed = false;
    h.wire.clear();
    h.playHead.playing = false;
    h.runBlock (midiOf ({ { juce::MidiMessage::noteOff (1, 64), 0 } }));
    ASSERT_TRUE (h.waitForWire (1));
    EXPECT_EQ (h.wireEntries()[0].bytes, (Bytes { 0x80, 64, 0 }));
}

TEST (Block, OneBufferSplitIntoSeveralCallsKeepsItsEventsInOrderAndSpacing)
{
    HostHarness h;
    auto& p = h.proc();
    plainTiming (p);
    ProcessorTestAccess::settings (p).noteDelayMs = 5.0f;

    // Four calls of 120 samples at one clock time: a key pressed late in one
    // call and let go at the start of the next.
    const juce::MidiBuffer parts[] = {
        midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100 } }),
        midiOf ({ { juce::MidiMessage::noteOff (1, 60), 0 } }),
        midiOf ({ { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0 } }),
        midiOf ({ { juce::MidiMessage::noteOff (1, 62), 0 } }),
    };
    h.syncClock();
    h.holdClock = true;
    const double start = h.clock.nowMs() + 5.0;
    for (const auto& part : parts)
        h.runBlock (part, 120);

    const double due[] = { start + 100.0 / 48.0, start + 2.5, start + 5.0, start + 7.5 };
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (h.blockBaseTimes[(size_t) k], start + 2.5 * k, 1e-9) << "call " << k;

    ASSERT_TRUE (h.waitForWire (4));
    h.settle (20);
    const auto got = h.wireEntries();
    EXPECT_EQ (bytesOf (got), (std::vector<Bytes> { { 0x90, 60, 100 }, { 0x80, 60, 0 }, { 0x90, 62, 100 }, { 0x80, 62, 0 } }));
    ASSERT_EQ (got.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_GE (got[(size_t) k].timeMs, due[k] - earlyMs) << k;
        EXPECT_LE (got[(size_t) k].timeMs, due[k] + lateMs) << k;
    }
}

TEST (Block, BlocksProcessedAheadNeverRunBackwardsNorDriftAway)
{
    HostHarness h;
    plainTiming (h.proc());
    h.syncClock();
    h.holdClock = true;
    const double now = h.clock.nowMs();

    // Ten quiet blocks at one clock time stay within a block of now.
    for (int k = 0; k < 10; ++k)
        h.runBlock();
    for (size_t k = 0; k < 10; ++k)
    {
        EXPECT_GE (h.blockBaseTimes[k], now) << k;
        EXPECT_LE (h.blockBaseTimes[k], now + 10.0) << k;
    }

    // Blocks whose notes end late: each block's events follow the previous one's.
    for (int k = 0; k < 6; ++k)
        h.runBlock (midiOf ({ { juce::MidiMessage::noteOn (1, 60 + k, (juce::uint8) 100), 0 },
                              { juce::MidiMessage::noteOff (1, 60 + k), 470 } }));
    ASSERT_TRUE (h.waitForWire (12));
    h.settle (30);
    std::vector<Bytes> expected;
    for (int k = 0; k < 6; ++k)
    {
        expected.push_back ({ 0x90, (uint8_t) (60 + k), 100 });
        expected.push_back ({ 0x80, (uint8_t) (60 + k), 0 });
    }
    EXPECT_EQ (bytesOf (h.wireEntries()), expected);
    for (size_t k = 11; k < h.blockBaseTimes.size(); ++k)
        EXPECT_GT (h.blockBaseTimes[k], h.blockBaseTimes[k - 1]) << k;
}

TEST (Block, StoppingRightAfterAStepGivesTheKnobBackLast)
{
    HostHarness h;
    auto& p = h.proc();
    const int cutoff = idx ("cutoff");
    sequenceKnob (p, cutoff);

    // The host's buffer: a step 400 samples into its first call, the transport
    // stopped in its second, both at one clock time.
    h.playHead.playing = true;
    h.playHead.ppq = 1.0 - 400.0 / 24000.0;   // 120 bpm: 24000 samples per quarter note
    h.syncClock();
    h.holdClock = true;
    h.runBlock ({}, 480);
    EXPECT_EQ (p.getSeqRows()[0].playStep.load(), 8);
    h.playHead.playing = false;
    h.runBlock ({}, 480);

    h.holdClock = false;
    ASSERT_TRUE (h.waitForWire (2));
    h.settle (80);
    EXPECT_EQ (lastKnobValueOnWire (h.wireEntries(), voy::controls()[(size_t) cutoff]), p.quantized (cutoff));
    EXPECT_EQ (p.seqValue[(size_t) cutoff].load(), -1);
}

TEST (Block, OfflineRenderingSendsNothingAndRealTimeCatchesUpOnce)
{
    HostHarness h;
    auto& p = h.proc();
    const int cutoff = idx ("cutoff"), resonance = idx ("resonance");
    sequenceKnob (p, cutoff);
    h.playHead.playing = true;

    // Playing in real time: a key held, the row on the cutoff.
    h.runBlock (midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }));
    ASSERT_TRUE (h.waitForWire (3));
    h.settle (30);
    h.wire.clear();

    // The host renders the song offline, far faster than real time.
    p.setNonRealtime (true);
    int last = 0;
    for (int k = 0; k < 400; ++k)
    {
        last = 1000 + 31 * k;
        h.automate (resonance, (float) last / 16383.0f);
        h.runBlock (midiOf ({ { juce::MidiMessage::noteOn (1, 40 + k % 40, (juce::uint8) 90), 0 },
                              { juce::MidiMessage::noteOff (1, 40 + k % 40), 200 },
                              { juce::MidiMessage::noteOff (1, 60), 300 } }));
    }
    h.advance (100);   // nor does the timer chase it while blocks come
    h.settle (50);
    EXPECT_EQ (h.wire.size(), 0u);

    // Back in real time, transport stopped: the held key and the knob are let
    // go, then what differs goes out once.
    p.setNonRealtime (false);
    h.playHead.playing = false;
    h.runBlock();
    h.runBlocks (3);
    ASSERT_TRUE (h.waitForWire (5));
    h.settle (60);
    const auto& c = voy::controls()[(size_t) cutoff];
    const auto& r = voy::controls()[(size_t) resonance];
    const int knobBack = p.quantized (cutoff);
    EXPECT_EQ (bytesOf (h.wireEntries()),
               (std::vector<Bytes> { { 0x80, 60, 0 },
                                     { 0xB0, (uint8_t) c.cc, (uint8_t) (knobBack >> 7) },
                                     { 0xB0, (uint8_t) c.ccFine, (uint8_t) (knobBack & 127) },
                                     { 0xB0, (uint8_t) r.cc, (uint8_t) (last >> 7) },
                                     { 0xB0, (uint8_t) r.ccFine, (uint8_t) (last & 127) } }));
    EXPECT_FALSE (p.heldNotes[60].load());
    EXPECT_EQ (p.sentValue[(size_t) resonance].load(), last);
}

//==============================================================================
namespace
{
// What the synth still holds down after hearing entries: "ch N note K" and
// "ch N pedal", in order of channel and note.
std::vector<std::string> downOnSynth (const std::vector<MidiRecorder::Entry>& entries)
{
    std::map<std::pair<int, int>, bool> down;   // (channel, note or -1 for the pedal)
    for (const auto& e : entries)
    {
        const auto& b = e.bytes;
        if (b.size() != 3)
            continue;
        const int type = b[0] & 0xF0, ch = (b[0] & 15) + 1;
        if (type == 0x90 || type == 0x80)
            down[{ ch, b[1] }] = type == 0x90 && b[2] > 0;
        else if (type == 0xB0 && b[1] == 64)
            down[{ ch, -1 }] = b[2] >= 64;
        else if (type == 0xB0 && (b[1] == 123 || b[1] == 120))
            for (auto& [key, isDown] : down)
                if (key.first == ch && key.second >= 0)
                    isDown = false;
    }
    std::vector<std::string> out;
    for (const auto& [key, isDown] : down)
        if (isDown)
            out.push_back ("ch " + std::to_string (key.first)
                           + (key.second < 0 ? std::string (" pedal") : " note " + std::to_string (key.second)));
    return out;
}
}

// Keys and the pedal go down on channel 2, the channel becomes 5 (MASTER or
// a restored project), then the plug-in lets go in one of its ways.
TEST (Block, EveryReleaseLetsGoOfNotesAndPedalOnTheChannelTheyWentDownOn)
{
    struct Case
    {
        const char* what;
        std::function<void (HostHarness&)> release;
        bool rowsGiveBack;   // the release also gives sequenced knobs their own value
    };
    auto blockOf = [] (std::initializer_list<juce::MidiMessage> messages) {
        juce::MidiBuffer midi;
        int pos = 0;
        for (const auto& m : messages)
            midi.addEvent (m, pos += 10);
        return midi;
    };
    const Case cases[] = {
        { "closing", [] (HostHarness& h) { h.destroyProcessor(); }, true },
        { "ALL NOTES OFF", [] (HostHarness& h) { h.proc().allNotesOff(); }, false },
        { "re-prepared for a new rate",
          [] (HostHarness& h) {
              h.proc().releaseResources();
              h.proc().prepareToPlay (96000.0, 256);
          },
          true },
        { "prepared again without a release", [] (HostHarness& h) { h.proc().prepareToPlay (44100.0, 1024); }, true },
        { "key and pedal up while bypassed",
          [&] (HostHarness& h) {
              h.bypassed = true;
              h.runBlock (blockOf ({ juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (1, 62),
                                     juce::MidiMessage::controllerEvent (1, 64, 0) }));
          },
          true },
        { "key and pedal up",
          [&] (HostHarness& h) {
              h.runBlock (blockOf ({ juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (1, 62),
                                     juce::MidiMessage::controllerEvent (1, 64, 0) }));
          },
          false },
        { "all notes off from the track, then closing",
          [&] (HostHarness& h) {
              h.runBlock (blockOf ({ juce::MidiMessage::allNotesOff (1) }));
              h.destroyProcessor();
          },
          true },
    };

    const int cutoff = idx ("cutoff");
    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        sequenceKnob (p, cutoff);
        ProcessorTestAccess::settings (p).channel = 1;
        h.playHead.playing = true;
        h.runBlock (blockOf ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
                               juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100),
                               juce::MidiMessage::controllerEvent (1, 64, 127) }));
        ProcessorTestAccess::settings (p).channel = 4;
        h.runBlock();
        ASSERT_TRUE (h.waitForWire (5)) << c.what;
        const int ownValue = p.quantized (cutoff);

        c.release (h);
        // until the paced queue is through (ALL NOTES OFF sends 131 messages)
        for (size_t seen = 0; seen != h.wire.size();)
        {
            seen = h.wire.size();
            h.settle (100);
        }
        const auto heard = h.wireEntries();
        EXPECT_EQ (downOnSynth (heard), std::vector<std::string> {}) << c.what;
        if (c.rowsGiveBack)
            EXPECT_EQ (lastKnobValueOnWire (heard, voy::controls()[(size_t) cutoff]), ownValue) << c.what;

        // nothing is let go twice, and nothing stays for the end
        h.wire.clear();
        h.destroyProcessor();
        h.settle (40);
        for (const auto& e : h.wireEntries())
            EXPECT_NE (e.bytes[0] & 0xF0, 0x80) << c.what << ": a second note-off";
    }
}

TEST (Block, NotesAndPedalEndOnTheirOwnChannelAfterAChannelChange)
{
    HostHarness h;
    auto& p = h.proc();
    plainTiming (p);
    h.runBlock (midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 },
                          { juce::MidiMessage::controllerEvent (1, 64, 127), 10 } }));
    ProcessorTestAccess::settings (p).channel = 2;
    h.runBlock (midiOf ({ { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 0 },
                          { juce::MidiMessage::noteOff (1, 60), 10 },
                          { juce::MidiMessage::controllerEvent (1, 64, 127), 20 },   // down again, now on 3
                          { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 80), 30 },
                          { juce::MidiMessage::noteOff (1, 62), 40 },
                          { juce::MidiMessage::controllerEvent (1, 64, 0), 50 } }));
    ASSERT_TRUE (h.waitForWire (9));
    h.settle (30);
    EXPECT_EQ (bytesOf (h.wireEntries()), (std::vector<Bytes> { { 0x90, 60, 100 },
                                                                { 0xB0, 64, 127 },
                                                                { 0x92, 62, 90 },
                                                                { 0x80, 60, 0 },   // where it began
                                                                { 0xB0, 64, 0 },   // lifted where it went down first
                                                                { 0xB2, 64, 127 },
                                                                { 0x92, 62, 80 },
                                                                { 0x82, 62, 0 },
                                                                { 0xB2, 64, 0 } }));
}

TEST (Block, AllNotesOffLiftsThePedalAndEndsNotesOfAnEarlierChannel)
{
    HostHarness h;
    auto& p = h.proc();
    plainTiming (p);
    h.runBlock (midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 },
                          { juce::MidiMessage::controllerEvent (1, 64, 127), 10 } }));
    ASSERT_TRUE (h.waitForWire (2));
    h.settle (20);
    h.wire.clear();
    ProcessorTestAccess::settings (p).channel = 3;

    p.allNotesOff();
    ASSERT_TRUE (h.waitForWire (3 + 128, 5000));
    h.settle (30);
    const auto got = bytesOf (h.wireEntries());
    ASSERT_EQ (got.size(), 3u + 128u);
    // Controller 64 is also the synth's Release switch: the plug-in's own
    // channel hears it only when the track pressed the pedal there.
    EXPECT_EQ (std::vector<Bytes> (got.begin(), got.begin() + 3),
               (std::vector<Bytes> { { 0xB0, 64, 0 }, { 0xB3, 123, 0 }, { 0x80, 60, 0 } }));
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ (got[(size_t) (3 + n)], (Bytes { 0x83, (uint8_t) n, 0 }));
}

// A device buffer every 10 ms, played in one call or split into four; one
// buffer's call comes late, the calls after it come on their slots again (the
// host catches up). Each buffer holds a note from its first sample to the
// middle of its last call.
TEST (Block, BlockTimesComeBackToRealTimeAfterALateCallAndKeepTheirSpacing)
{
    struct Case
    {
        const char* what;
        int calls;       // per buffer of 480 samples
        double lateMs;   // how late buffer 20 is
    };
    const Case cases[] = {
        { "one call per buffer, late by less than a block", 1, 7.0 },
        { "one call per buffer, late by more than a block", 1, 25.0 },
        { "split buffers, late by less than a block", 4, 5.0 },
        { "split buffers, late by several blocks", 4, 30.0 },
    };

    for (const auto& c : cases)
    {
        HostHarness h;
        plainTiming (h.proc());
        h.holdClock = true;
        const int len = 480 / c.calls;
        const double callMs = len / 48.0;
        const double start = juce::Time::getMillisecondCounterHiRes();
        double clock = start;
        std::vector<double> noteOffDue;

        for (int b = 0; b < 200; ++b)
        {
            // buffers due while the late one ran come at once after it, as a
            // host catches up: their calls keep only the order of their events
            const double due = start + 10.0 * b + (b == 20 ? c.lateMs : 0.0);
            const bool onItsSlot = due > clock;
            clock = juce::jmax (clock, due);
            h.clock.set (clock);
            for (int k = 0; k < c.calls; ++k)
            {
                juce::MidiBuffer midi;
                if (k == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                if (k == c.calls - 1)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 60), len / 2);
                const double t0 = h.runBlock (midi, len);
                if (k == 0 && ! noteOffDue.empty())
                    EXPECT_GE (t0, noteOffDue.back()) << c.what << ": buffer " << b << " runs backwards";
                if (k > 0 && onItsSlot)
                    EXPECT_NEAR (t0 - h.blockBaseTimes[h.blockBaseTimes.size() - 2], callMs, 1e-9)
                        << c.what << ": buffer " << b << " call " << k;
            }
            noteOffDue.push_back (h.blockBaseTimes.back() + (len / 2) / 48.0);
        }
        // back to real time: the last buffer starts at its own clock time
        const double lastBufferBase = h.blockBaseTimes[h.blockBaseTimes.size() - (size_t) c.calls];
        EXPECT_NEAR (lastBufferBase, clock, 0.05) << c.what;
    }
}

TEST (Block, BlockTimesDoNotDriftFromAFastDeviceClock)
{
    // 4096-sample buffers (85 ms) from a device whose clock runs 50 ppm fast,
    // for half an hour: the calls come a little sooner than their length.
    HostHarness::Options o;
    o.blockSize = 4096;
    HostHarness h (o);
    plainTiming (h.proc());
    h.holdClock = true;
    const double start = juce::Time::getMillisecondCounterHiRes();
    const double interval = 4096.0 / 48.0 * (1.0 - 50e-6);
    const int buffers = (int) (30.0 * 60000.0 / interval);
    double worst = 0;
    for (int b = 0; b < buffers; ++b)
    {
        h.clock.set (start + b * interval);
        const double t0 = h.runBlock ({}, 4096);
        worst = juce::jmax (worst, t0 - h.clock.nowMs());
    }
    EXPECT_LT (worst, 1.0);
}

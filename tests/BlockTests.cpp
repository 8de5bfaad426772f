// Block processing: parameter changes as timed controllers, forwarding of the
// track's MIDI, note bookkeeping.

#include <gtest/gtest.h>

#include "HostHarness.h"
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

TEST (Block, ClearsTheAudioAndTheMidiBuffer)
{
    HostHarness h;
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
    p.settings.noteDelayMs = 10.0f;
    p.settings.channel = 2;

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
    h.proc().settings.channel = 0;

    struct Case { juce::MidiMessage in; Bytes out; };   // empty out: not forwarded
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

    struct Case { juce::MidiMessage msg; std::vector<int> heldAfter; };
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
    struct Case { const char* what; bool playing; };
    const Case cases[] = { { "during playback", true }, { "transport stopped", false } };

    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        p.settings.noteDelayMs = 20.0f;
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

// processBlock on the audio thread allocates nothing and takes no lock while
// it forwards MIDI, sends automation and plays three sequencer rows; nor do
// bypassed blocks, offline blocks and the block that comes back from them.
//
// Only the calls the audio thread makes while the flag is up are counted, so
// the link's own thread and the test's setup are not.

#include <gtest/gtest.h>

#include <cmath>

#include "CountingHooks.h"
#include "HostHarness.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

using namespace tarnwick::test;
using hooks::allocations;
using hooks::counting;
using hooks::locks;

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocks)
{
#if ! TARNWICK_COUNTING_HOOKS
    GTEST_SKIP() << "sanitizer build: allocation and lock hooks are the sanitizer's";
#else
    // The hooks themselves must see traffic, or the figures below prove nothing.
    {
        juce::CriticalSection cs;
        counting = true;
        {
            juce::MemoryBlock block (1000);   // malloc inside the framework
            juce::String text ("long enough to need the heap: ");
            text << block.getSize();   // operator new inside the framework
            const juce::ScopedLock sl (cs);
        }
        counting = false;
        ASSERT_GE (allocations.exchange (0), 1);
        ASSERT_GE (locks.exchange (0), 1);
    }

    HostHarness h;
    auto& p = h.proc();
    const char* targets[] = { "cutoff", "resonance", "mixOsc2" };
    for (int r = 0; r < 3; ++r)
    {
        auto& row = ProcessorTestAccess::seqRows (p)[(size_t) r];
        row.target = voy::indexOf (targets[r]);
        row.rate = 3;
        row.smooth = r == 2;
        for (int k = 0; k < 16; ++k)
            row.steps[(size_t) k] = 0.1f + 0.05f * (float) k;
    }
    h.playHead.playing = true;
    h.playHead.bpm = 174.0;

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    auto fillMidi = [&] (int block) {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block % 2 ? 127 : 0), 10);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 20);   // skipped
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 4096 + block), 30);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + block % 12), 200);
    };
    auto automate = [&] (int block) {
        for (const char* id : { "lfoRate", "masterVol", "mwSource", "osc3Kb", "eBendUp" })
            p.params[(size_t) voy::indexOf (id)]->setValue ((float) ((block * 37) % 100) / 100.0f);
    };

    auto runBlocks = [&] (int count, bool count_) {
        for (int b = 0; b < count; ++b)
        {
            fillMidi (b);
            automate (b);
            counting = count_;
            p.processBlock (audio, midi);
            counting = false;
            h.playHead.ppq += 256.0 * h.playHead.bpm / (60.0 * 48000.0);
        }
    };

    runBlocks (20, false);   // warm up: the link's thread is awake and polling
    allocations = 0;
    locks = 0;
    runBlocks (300, true);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);

    // the blocks did real work; run faster than real time, their due times
    // queue up one after another, so the wire takes a while to see them
    EXPECT_TRUE (h.wire.waitForCount (101, 5000));
    EXPECT_GT (h.wire.size(), 100u);

    // With nothing to send for a while the link's thread sleeps until woken;
    // the block that wakes it takes no lock either, and its note goes out.
    ASSERT_TRUE (pumpUntil ([&] { return p.getLink().isSleeping(); }, 5000));
    const auto before = h.wire.size();
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100), 0);
    counting = true;
    p.processBlock (audio, midi);
    counting = false;
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    EXPECT_TRUE (h.wire.waitForCount (before + 1, 2000));
#endif
}

TEST (Realtime, BypassAndOfflineBlocksNeitherAllocateNorLock)
{
#if ! TARNWICK_COUNTING_HOOKS
    GTEST_SKIP() << "sanitizer build: allocation and lock hooks are the sanitizer's";
#else
    HostHarness h;
    auto& p = h.proc();
    auto& row = ProcessorTestAccess::seqRows (p)[0];
    row.target = voy::indexOf ("cutoff");
    row.rate = 3;
    for (int k = 0; k < 16; ++k)
        row.steps[(size_t) k] = 0.1f + 0.05f * (float) k;
    h.playHead.playing = true;

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    const int knob = voy::indexOf ("resonance");

    // Each round: a playing block holding keys and the pedal, bypassed blocks
    // letting go of them (and passing the synth's return), offline blocks,
    // then the block back in real time.
    allocations = 0;
    locks = 0;
    for (int round = 0; round < 40; ++round)
    {
        for (int phase = 0; phase < 4; ++phase)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + round % 12, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, phase == 0 ? 127 : 0), 10);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (round + 11) % 12), 20);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), phase == 1 ? 30 : 200);
            p.params[(size_t) knob]->setValue ((float) ((round * 37 + phase) % 100) / 100.0f);
            p.setNonRealtime (phase == 2);
            for (int c = 0; c < 2; ++c)   // the synth's return, passed on bypassed too
                juce::FloatVectorOperations::fill (audio.getWritePointer (c), 0.1f * (float) (phase + 1), 256);

            counting = true;
            if (phase == 1)
                p.processBlockBypassed (audio, midi);
            else
                p.processBlock (audio, midi);
            counting = false;
            h.playHead.ppq += 256.0 * h.playHead.bpm / (60.0 * 48000.0);
        }
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    EXPECT_TRUE (h.wire.waitForCount (50, 3000));
#endif
}

// The return passed through and metered, captured for a measurement, and the
// measurement's test notes: none of it allocates or locks on the audio thread,
// nor do bypassed and offline blocks that pass the return, end a sounding
// test note and stop the measurement.
TEST (Realtime, TheReturnAndAMeasurementNeitherAllocateNorLock)
{
#if ! TARNWICK_COUNTING_HOOKS
    GTEST_SKIP() << "sanitizer build: allocation and lock hooks are the sanitizer's";
#else
    enum class Host
    {
        playsOn,
        bypasses,
        rendersOffline
    };
    for (const auto host : { Host::playsOn, Host::bypasses, Host::rendersOffline })
    {
        SCOPED_TRACE ((int) host);
        HostHarness h;
        auto& p = h.proc();
        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        ASSERT_TRUE (p.startMeasure());

        allocations = 0;
        locks = 0;
        int64_t at = 0;
        bool interrupted = false;
        for (int b = 0; b < 2000 && p.roundTripMeasure().isRunning(); ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    audio.setSample (c, i, 0.3f * (float) std::sin (0.02 * (double) (at + i)));
            at += 256;
            // the host steps in 10 ms after the first test note went out, while it sounds
            const auto ons = p.roundTripMeasure().testNotePositions();
            interrupted = interrupted || (host != Host::playsOn && ! ons.empty() && at > ons.front() + 480);
            p.setNonRealtime (interrupted && host == Host::rendersOffline);
            counting = true;
            if (interrupted && host == Host::bypasses)
                p.processBlockBypassed (audio, midi);
            else
                p.processBlock (audio, midi);
            counting = false;
            h.advance (256.0 / 48.0);   // the message thread drains and judges, uncounted
        }
        p.setNonRealtime (false);
        EXPECT_FALSE (p.roundTripMeasure().testNotePositions().empty());   // the notes were played
        EXPECT_FALSE (p.roundTripMeasure().isRunning());
        if (host != Host::playsOn)
            EXPECT_EQ (p.roundTripMeasure().result().outcome,
                       host == Host::bypasses ? RoundTripMeasure::Outcome::bypassed : RoundTripMeasure::Outcome::offline);
        EXPECT_EQ (allocations.load(), 0);
        EXPECT_EQ (locks.load(), 0);
    }
#endif
}

// test-labels: concurrency
// An audio thread runs blocks while the message thread sets parameters from
// the screen, takes controllers from the synth and applies whole sounds.
// Nothing that came from the synth or a dump is ever sent back to it, and every
// screen change reaches it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HostHarness.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

using namespace tarnwick::test;

namespace
{
int idx (const char* id) { return voy::indexOf (id); }

// 128 samples at 48 kHz: blocks come at the audio's pace, as from a host.
// Faster than real time, each block's due times would queue up behind the
// last one's and the wire would lag ever further behind.
constexpr auto blockPeriod = std::chrono::microseconds (2667);

juce::MidiMessage dumpMessage (const PanelDump& d)
{
    const auto bytes = voy::makePanelDump (d, 0);
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}
}

TEST (Concurrency, NoValueFromTheSynthIsEchoedWhileBlocksRun)
{
    HostHarness h;
    auto& p = h.proc();
    ProcessorTestAccess::settings (p).recordHardware = true;

    // Controls the synth moves (never to be sent) and one the screen moves.
    const int fromSynth = idx ("resonance");
    const int fromScreen = idx ("cutoff");
    const auto& synthKnob = voy::controls()[(size_t) fromSynth];
    const auto& screenKnob = voy::controls()[(size_t) fromScreen];

    // A sound whose values differ from the screen's, applied now and then.
    PanelDump other = p.getDump();
    voy::writeValue (other, voy::controls()[(size_t) idx ("mixNoise")], 1111);
    voy::writeValue (other, voy::controls()[(size_t) idx ("eBendUp")], 7);
    voy::writeValue (other, voy::controls()[(size_t) idx ("osc1Oct")], 4);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        while (running.load())
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 80), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48), 64);
            p.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (blockPeriod);
        }
    });

    int lastScreen = -1;
    for (int round = 0; round < 150; ++round)
    {
        const int v = 1000 + 97 * round;
        p.setFromUi (fromScreen, v);
        lastScreen = v;

        const int hw = 2000 + 61 * round;
        h.fromSynth (juce::MidiMessage::controllerEvent (1, synthKnob.cc, hw >> 7));
        h.fromSynth (juce::MidiMessage::controllerEvent (1, synthKnob.ccFine, hw & 127));

        if (round % 25 == 0)
            h.fromSynth (dumpMessage (other));   // an unasked sound: applied, not sent back
        if (round % 10 == 0)
            h.tickAtRealTime();
    }

    for (int k = 0; k < 50; ++k)
        h.tickAtRealTime();
    ASSERT_TRUE (pumpUntil ([&] { return blocks.load() > 100; }, 5000));
    h.settle (200);
    running = false;
    audio.join();
    h.settle (100);

    int screenPairs = 0, last = -1, coarse = -1;
    for (const auto& cc : controllersOf (h.wireEntries()))
    {
        const int number = cc[1];
        EXPECT_NE (number, synthKnob.cc) << "a synth value came back";
        EXPECT_NE (number, synthKnob.ccFine) << "a synth value came back";
        EXPECT_NE (number, voy::controls()[(size_t) idx ("mixNoise")].cc) << "a dump value came back";
        EXPECT_NE (number, voy::controls()[(size_t) idx ("osc1Oct")].cc) << "a dump value came back";
        if (number == screenKnob.cc)
            coarse = cc[2];
        else if (number == screenKnob.ccFine && coarse >= 0)
        {
            last = (coarse << 7) | cc[2];
            ++screenPairs;
        }
    }
    EXPECT_GT (screenPairs, 0);
    EXPECT_EQ (last, lastScreen) << "the last screen value reached the synth";
    EXPECT_EQ (p.sentValue[(size_t) fromScreen].load(), lastScreen);
    EXPECT_TRUE (sysExOf (h.wireEntries()).empty()) << "no dump goes out: the sounds came from the synth";
}

TEST (Concurrency, AudioAndMessageThreadRacingForChangesAgreeOnTheLastValue)
{
    HostHarness h;
    auto& p = h.proc();
    const int knob = idx ("fDecay");
    const auto& c = voy::controls()[(size_t) knob];

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        while (running.load())
            p.processBlock (buffer, midi);
    });

    // The message thread is told no block ran for a while, so both threads
    // try to claim every change; the compare-and-exchange lets one send it.
    int value = 0;
    for (int k = 0; k < 200; ++k)
    {
        value = (k % 2) ? 3000 + k : 9000 + k;
        p.params[(size_t) knob]->setValue ((float) value / 16383.0f);
        p.lastBlockMs = 0.0;
        h.tickAtRealTime();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    running = false;
    audio.join();

    const auto lastOnWire = [&] {
        int last = -1, coarse = -1;
        for (const auto& cc : controllersOf (h.wireEntries()))
        {
            if (cc[1] == c.cc)
                coarse = cc[2];
            else if (cc[1] == c.ccFine && coarse >= 0)
                last = (coarse << 7) | cc[2];
        }
        return last;
    };
    // The paced wire may still be catching up (slowly, under a sanitizer).
    int last = -1;
    for (int waited = 0; waited < 10000 && (last = lastOnWire()) != value; waited += 100)
        h.settle (100);
    EXPECT_EQ (p.sentValue[(size_t) knob].load(), value);
    EXPECT_EQ (last, value);
}

TEST (Concurrency, ChannelAndNoteDelayChangeWhileBlocksRun)
{
    HostHarness h;
    auto& p = h.proc();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        while (running.load())
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 80), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 50), 64);
            p.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (blockPeriod);
        }
    });

    // The MASTER page's channel and delay boxes, turned while the track plays.
    for (int round = 0; round < 200; ++round)
    {
        ProcessorTestAccess::settings (p).channel = round % 16;
        ProcessorTestAccess::settings (p).noteDelayMs = (float) (round % 7) * 3.0f;
        if (round % 20 == 0)
            h.tickAtRealTime();
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    ProcessorTestAccess::settings (p).channel = 5;
    ProcessorTestAccess::settings (p).noteDelayMs = 0.0f;
    ASSERT_TRUE (pumpUntil ([&] { return blocks.load() > 50; }, 5000));
    const int before = blocks.load();
    ASSERT_TRUE (pumpUntil ([&] { return blocks.load() > before + 5; }, 5000));
    running = false;
    audio.join();
    h.settle (200);

    const auto got = h.wireEntries();
    ASSERT_GE (got.size(), 2u);
    EXPECT_EQ (got[got.size() - 2].bytes, (std::vector<uint8_t> { 0x95, 50, 80 })) << "the last channel chosen";
    EXPECT_EQ (got.back().bytes, (std::vector<uint8_t> { 0x85, 50, 0 }));
}

// Keeping parameters, dump and synth in step: each change reaches the other
// places once and never comes back to where it started.

#include <gtest/gtest.h>

#include <mutex>

#include "HostHarness.h"
#include "TestSupport.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

namespace
{
int idx (const char* id) { return voy::indexOf (id); }

juce::MidiMessage dumpMessage (const PanelDump& d, int deviceId = 0)
{
    const auto bytes = voy::makePanelDump (d, deviceId);
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}

PanelDump randomDump (int seed)
{
    juce::Random r (seed);
    PanelDump d {};
    for (auto& b : d)
        b = (uint8_t) r.nextInt (128);
    return d;
}

// Plays the synth's part for whole sounds: answers a dump request with its
// sound and takes a received dump as its new sound.
struct DumpAnsweringSynth
{
    explicit DumpAnsweringSynth (HostHarness& harness, PanelDump initial) : h (harness), sound (initial)
    {
        h.onSynthReceives = [this] (const juce::MidiMessage& m)
        {
            const auto* d = m.getRawData();
            const int n = m.getRawDataSize();
            if (n == 6 && d[0] == 0xF0 && d[1] == 0x04 && d[4] == 0x05)
            {
                std::lock_guard<std::mutex> g (lock);
                h.midi.sendToInput (HostHarness::inId, dumpMessage (sound));
            }
            else if (n == 149 && d[0] == 0xF0 && d[4] == 0x02)
            {
                std::lock_guard<std::mutex> g (lock);
                std::copy (d + 5, d + 148, sound.begin());
            }
        };
    }
    ~DumpAnsweringSynth() { h.onSynthReceives = nullptr; }

    PanelDump current() { std::lock_guard<std::mutex> g (lock); return sound; }

    HostHarness& h;
    std::mutex lock;
    PanelDump sound;
};
}

TEST (Sync, AKnobMovedOnScreenPutsExactlyOnePairOnTheWire)
{
    struct Case { const char* what; bool blocksRunning; };
    const Case cases[] = { { "audio running", true }, { "no audio", false } };
    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        const int cutoff = idx ("cutoff");
        if (c.blocksRunning)
            h.runBlock();

        p.params[(size_t) cutoff]->beginChangeGesture();
        p.setFromUi (cutoff, 9000);
        p.params[(size_t) cutoff]->endChangeGesture();
        EXPECT_EQ (p.lcdParam, cutoff);
        EXPECT_TRUE (p.soundChosen);

        for (int k = 0; k < 5; ++k)
        {
            if (c.blocksRunning)
                h.runBlock();
            h.tick();
        }
        ASSERT_TRUE (h.waitForWire (2)) << c.what;
        h.settle (40);
        EXPECT_EQ (controllersOf (h.wireEntries()), (std::vector<Bytes> { { 0xB0, 19, 70 }, { 0xB0, 51, 40 } })) << c.what;
        EXPECT_EQ (h.wire.size(), 2u) << c.what;
        EXPECT_EQ (p.sentValue[(size_t) cutoff].load(), 9000);
    }
}

TEST (Sync, AKnobTurnedOnTheSynthMovesTheParameterAndIsNotEchoed)
{
    HostHarness h;
    auto& p = h.proc();
    const int cutoff = idx ("cutoff");
    h.runBlock();

    h.fromSynth (juce::MidiMessage::controllerEvent (1, 19, 80));
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 51, 5));
    const int v = (80 << 7) | 5;
    EXPECT_EQ (p.quantized (cutoff), v);
    EXPECT_EQ (p.sentValue[(size_t) cutoff].load(), v);
    EXPECT_EQ (voy::readValue (p.dump, voy::controls()[(size_t) cutoff]), v);
    EXPECT_EQ (p.dumpValue[(size_t) cutoff], v);
    EXPECT_EQ (p.lcdParam, cutoff);

    for (int k = 0; k < 20; ++k)
    {
        h.runBlock();
        h.tick();
    }
    h.advance (300);
    h.settle (40);
    EXPECT_EQ (h.wire.size(), 0u);
}

TEST (Sync, ControllersFromTheSynthAreDecoded)
{
    struct Case { int channel; int cc; int data; const char* id; int expected; };   // expected -1: unchanged
    const Case cases[] = {
        { 1, 53, 9, "resonance", 9 },          // fine before any coarse: coarse part 0
        { 1, 77, 64, "sync", 1 },
        { 1, 77, 63, "sync", 0 },
        { 1, 67, 100, "lfoSync", 3 },          // four positions: data >> 5
        { 1, 68, 90, "mwSource", 4 },          // six positions: 64..95
        { 1, 68, 96, "mwSource", 5 },
        { 1, 68, 20, "mwSource", 1 },
        { 2, 77, 127, "sync", -1 },            // another channel
    };
    HostHarness h;
    auto& p = h.proc();
    p.settings.recordHardware = false;
    for (const auto& c : cases)
    {
        const int before = p.quantized (idx (c.id));
        h.fromSynth (juce::MidiMessage::controllerEvent (c.channel, c.cc, c.data));
        EXPECT_EQ (p.quantized (idx (c.id)), c.expected < 0 ? before : c.expected) << c.cc << "=" << c.data;
    }

    // a coarse byte keeps the fine bits the knob has
    p.setParamQ (idx ("cutoff"), (5 << 7) | 100, false);
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 19, 3));
    EXPECT_EQ (p.quantized (idx ("cutoff")), (3 << 7) | 100);

    // bank select fine sets the library bank, limited to G
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 32, 9));
    EXPECT_EQ (p.bank, 6);
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 32, 2));
    EXPECT_EQ (p.bank, 2);
}

TEST (Sync, HardwareTurnsBecomeOneHostGestureEnding400msAfterTheLastController)
{
    HostHarness h;
    auto& p = h.proc();
    ASSERT_TRUE (p.settings.recordHardware);
    const int cutoff = idx ("cutoff");

    double last = 0;
    for (int k = 0; k < 100; ++k)   // two seconds, a coarse/fine pair every 20 ms
    {
        const int v = 4000 + 50 * k;
        h.fromSynth (juce::MidiMessage::controllerEvent (1, 19, v >> 7));
        h.fromSynth (juce::MidiMessage::controllerEvent (1, 51, v & 127));
        last = h.clock.nowMs();
        h.advance (20);
    }
    EXPECT_EQ (h.host->count (HostListener::Event::End, cutoff), 0) << "still turning";
    h.advance (600);

    EXPECT_EQ (h.host->count (HostListener::Event::Begin, cutoff), 1);
    ASSERT_EQ (h.host->count (HostListener::Event::End, cutoff), 1);
    const auto end = std::find_if (h.host->events.begin(), h.host->events.end(),
                                   [] (const HostListener::Event& e) { return e.kind == HostListener::Event::End; });
    EXPECT_GE (end->timeMs - last, 400.0);
    EXPECT_LE (end->timeMs - last, 410.0);
    EXPECT_EQ (p.quantized (cutoff), 4000 + 50 * 99);
    EXPECT_EQ (h.wire.size(), 0u);
}

TEST (Sync, WithoutRecordingTheParameterChangesSilently)
{
    HostHarness h;
    auto& p = h.proc();
    p.settings.recordHardware = false;
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 77, p.quantized (idx ("sync")) ? 0 : 127));
    h.advance (500);
    EXPECT_TRUE (h.host->events.empty());
}

TEST (Sync, TwoEditChangesWithin60msSendOneDump)
{
    struct Case { bool autoSendEdits; size_t dumps; };
    for (const auto& c : { Case { true, 1 }, Case { false, 0 } })
    {
        HostHarness h;
        auto& p = h.proc();
        p.settings.autoSendEdits = c.autoSendEdits;
        const int bendUp = idx ("eBendUp"), kbMode = idx ("eKbMode");
        const int bend = p.quantized (bendUp) == 3 ? 4 : 3;
        const int mode = p.quantized (kbMode) == 2 ? 1 : 2;

        p.setFromUi (bendUp, bend);
        const double first = h.clock.nowMs();
        h.advance (30);
        p.setFromUi (kbMode, mode);
        h.advance (30);
        h.settle (20);
        EXPECT_EQ (h.wire.size(), 0u) << "nothing within 60 ms";

        h.advance (200);
        h.settle (100);
        const auto dumps = sysExOf (h.wireEntries());
        ASSERT_EQ (dumps.size(), c.dumps);
        EXPECT_EQ (controllersOf (h.wireEntries()).size(), 0u) << "EDIT settings have no controller";
        EXPECT_FALSE (p.editsDirty.load());
        EXPECT_EQ (voy::readValue (p.dump, voy::controls()[(size_t) bendUp]), bend);
        EXPECT_EQ (voy::readValue (p.dump, voy::controls()[(size_t) kbMode]), mode);
        if (c.dumps == 1)
        {
            ASSERT_EQ (dumps[0].size(), 149u);
            EXPECT_EQ (dumps[0], voy::makePanelDump (p.dump, p.settings.deviceId));
        }
        juce::ignoreUnused (first);
    }
}

TEST (Sync, ProgramChangeFromTheSynthFollowsWhenAsked)
{
    for (const bool follow : { true, false })
    {
        HostHarness h;
        auto& p = h.proc();
        p.settings.followPC = follow;
        h.fromSynth (juce::MidiMessage::programChange (1, 12));
        EXPECT_EQ (p.program, 12);
        h.advance (290);
        h.settle (20);
        EXPECT_EQ (h.wire.size(), 0u);
        h.advance (20);
        h.settle (40);
        const auto sysex = sysExOf (h.wireEntries());
        if (follow)
        {
            ASSERT_EQ (sysex.size(), 1u);
            EXPECT_EQ (sysex[0], voy::makeDumpRequest (p.settings.deviceId));
            EXPECT_GT (p.readDeadline, 0.0);
        }
        else
        {
            EXPECT_TRUE (sysex.empty());
        }
    }
}

TEST (Sync, AnArrivingDumpIsAppliedOnlyWhenItIsNotALinkCheckAnswer)
{
    struct Case { const char* what; bool readPending; bool linkRequestSent; bool applied; };
    const Case cases[] = {
        { "answer to a read", true, true, true },
        { "link check answer", false, true, false },
        { "unasked dump", false, false, true },
    };
    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        const auto before = p.dump;
        auto incoming = randomDump (7);
        voy::setName (incoming, "Wobble Bass");
        p.readDeadline = c.readPending ? h.clock.nowMs() + 2000 : 0;
        p.linkSentAt = c.linkRequestSent ? h.clock.nowMs() - 100 : 0;
        p.linkAwaiting = c.linkRequestSent;

        h.fromSynth (dumpMessage (incoming, 5));   // any device ID is accepted
        EXPECT_FALSE (p.linkAwaiting) << c.what;
        EXPECT_EQ (p.dump, c.applied ? incoming : before) << c.what;
        if (c.applied)
        {
            EXPECT_EQ (p.status, juce::String ("Read from the Voyager: Wobble Bass")) << c.what;
            EXPECT_EQ (p.readDeadline, 0.0);
            EXPECT_TRUE (p.soundChosen);
            for (int i = 0; i < 64; ++i)
                EXPECT_EQ (p.quantized (i), voy::readValue (incoming, voy::controls()[(size_t) i])) << c.what << " " << i;
        }
        h.runBlocks (3, false);
        h.advance (100);
        h.settle (30);
        EXPECT_EQ (h.wire.size(), 0u) << c.what << ": a received sound is not sent back";
    }
}

TEST (Sync, MalformedSysExChangesNothing)
{
    HostHarness h;
    auto& p = h.proc();
    const auto before = p.dump;
    p.readDeadline = h.clock.nowMs() + 2000;
    auto good = voy::makePanelDump (randomDump (3), 0);

    std::vector<uint8_t> shortened (good.begin() + 1, good.end());   // 148 bytes
    shortened.front() = 0xF0;
    auto wrongType = good;
    wrongType[4] = 0x03;
    for (const auto& bytes : { shortened, wrongType })
    {
        h.fromSynth (juce::MidiMessage (bytes.data(), (int) bytes.size()));
        EXPECT_EQ (p.dump, before);
        EXPECT_GT (p.readDeadline, 0.0);
    }
}

TEST (Sync, ReadThenSendAllLeavesSynthAndPluginWithTheSameBytes)
{
    HostHarness h;
    auto& p = h.proc();
    const auto synthSound = randomDump (42);   // every bit set at random, also the ones no control uses
    DumpAnsweringSynth synth (h, synthSound);

    p.readFromVoyager();
    EXPECT_EQ (p.status, juce::String ("Asking the Voyager for its current sound..."));
    ASSERT_TRUE (pumpUntil ([&] { return p.dump == synthSound; }, 3000));
    EXPECT_EQ (p.readDeadline, 0.0);

    h.wire.clear();
    p.sendAll();
    h.advance (260);   // the controllers follow 250 ms after the dump
    EXPECT_EQ (p.status, juce::String ("Sent the whole panel to the Voyager"));
    ASSERT_TRUE (h.waitForWire (1 + 56 + 10 + 13, 5000));
    h.settle (50);

    EXPECT_EQ (synth.current(), synthSound);
    EXPECT_EQ (p.dump, synthSound);
    const auto entries = h.wireEntries();
    EXPECT_EQ (sysExOf (entries).size(), 1u);
    EXPECT_EQ (controllersOf (entries).size(), 79u);   // every controller, forced
    EXPECT_EQ (entries.front().bytes[0], 0xF0) << "the dump goes first";
}

TEST (Sync, SendAllAndReadNeedAnOutput)
{
    HostHarness::Options o;
    o.openPorts = false;
    HostHarness h (o);
    auto& p = h.proc();
    for (auto op : { &VoyagerProcessor::sendAll, &VoyagerProcessor::readFromVoyager })
    {
        p.status = {};
        (p.*op)();
        EXPECT_EQ (p.status, juce::String ("No MIDI output chosen - press MASTER to pick the Voyager's port"));
        EXPECT_NEAR (p.statusUntil - h.clock.nowMs(), 8000.0, 1e-6);
    }
    EXPECT_EQ (p.readDeadline, 0.0);
    h.advance (300);
    EXPECT_TRUE (p.deferred.empty());
}

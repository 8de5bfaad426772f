// test-labels: concurrency
// The simulated Voyager played through the MIDI link: what the plug-in side
// sends changes the synth's sound, the synth answers requests, and each fault
// silences the direction it should.

#include <gtest/gtest.h>
#include <functional>

#include "MidiLink.h"
#include "MidiRecorder.h"
#include "SimulatedVoyager.h"
#include "TestSupport.h"
#include "VirtualMidi.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

namespace
{
// High-resolution millisecond clock; Heard stamps each arrival with it, and the timing test
// measures the answer delay from it.
double now() { return juce::Time::getMillisecondCounterHiRes(); }

// Collects every message the link passes on from the synth, as bytes, with its arrival time; got
// and at grow together, so the same index gives a message and its time.
struct Heard : MidiLink::Listener
{
    std::vector<Bytes> got;
    std::vector<double> at;
    void midiFromVoyager (const juce::MidiMessage& m) override
    {
        got.push_back (bytesOf (m));
        at.push_back (now());
    }
};

// Looks a control up by its id through its index in the controls table; the index is cast to
// size_t for the vector lookup.
const voy::Control& control (const char* id) { return voy::controls()[(size_t) voy::indexOf (id)]; }

class SimTest : public ::testing::Test
{
protected:
    // The link writes to the port the synth reads ("to-voyager") and reads the port the synth
    // writes ("from-voyager"); the listener is set before the input opens, so anything arriving at
    // once reaches heard.
    SimTest()
    {
        link = std::make_unique<MidiLink> (ports);
        link->listener = &heard;
        link->openOutput ("to-voyager", "");
        link->openInput ("from-voyager", "");
    }

    // The link points at heard and uses ports, so it must close before them; link is declared last
    // and would go first anyway, and the reset makes that order explicit.
    ~SimTest() override { link.reset(); }

    // Sends a dump request for the given device ID; the fault test shows a synth set to ID 5 does
    // not answer ID 0.
    void request (int deviceId = 0) { link->sendSysEx (voy::makeDumpRequest (deviceId)); }

    // Runs the message loop until heard holds at least count messages; false means the timeout
    // passed first.
    bool waitHeard (size_t count, int timeoutMs = 2000)
    {
        return pumpUntil ([&] { return heard.got.size() >= count; }, timeoutMs);
    }

    VirtualMidi ports;
    // Declared after ports because its initializer uses ports; member order is construction order.
    SimulatedVoyager synth { ports, "to-voyager", "from-voyager" };
    Heard heard;
    std::unique_ptr<MidiLink> link;
};
}

TEST_F (SimTest, ControllersSetItsSound)
{
    struct Case
    {
        const char* id;
        int value;
    };
    // clang-format off
    const Case cases[] = {
        { "cutoff", 12345 }, { "cutoff", 0 }, { "masterVol", 16383 },
        { "mwSource", 5 }, { "lfoSync", 3 }, { "osc3Range", 1 }, { "sync", 0 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // Knobs go out as a 14-bit value on the coarse and fine controllers (cc and ccFine);
        // switches go out as one controller whose data byte ccData derives from the value.
        const auto& row = control (c.id);
        if (row.kind == voy::Kind::Knob)
            link->sendPair (0, row.cc, row.ccFine, c.value, true);
        else
            link->sendCc (0, row.cc, voy::ccData (row, c.value), true);
    }
    // The link merges the second cutoff pair into the first when that still
    // waits, so 8 or 10 messages arrive depending on timing: wait for the final
    // state rather than for an exact count.
    const auto arrived = [&] {
        // True only once the last value sent for each control has landed; cutoff's final value is
        // 0, not 12345.
        return synth.value (voy::indexOf ("cutoff")) == 0 && synth.value (voy::indexOf ("masterVol")) == 16383
            && synth.value (voy::indexOf ("mwSource")) == 5 && synth.value (voy::indexOf ("lfoSync")) == 3
            && synth.value (voy::indexOf ("osc3Range")) == 1 && synth.value (voy::indexOf ("sync")) == 0;
    };
    // Waits first for the smallest number of messages that can arrive, then for the final state,
    // which covers both the merged and the unmerged case.
    ASSERT_TRUE (synth.waitForReceived (8, 3000));
    pumpUntil (arrived, 3000);
    // Later values of one control replace earlier ones; check the last of each.
    EXPECT_EQ (synth.value (voy::indexOf ("cutoff")), 0);
    EXPECT_EQ (synth.value (voy::indexOf ("masterVol")), 16383);
    EXPECT_EQ (synth.value (voy::indexOf ("mwSource")), 5);
    EXPECT_EQ (synth.value (voy::indexOf ("lfoSync")), 3);
    EXPECT_EQ (synth.value (voy::indexOf ("osc3Range")), 1);
    EXPECT_EQ (synth.value (voy::indexOf ("sync")), 0);

    // The release switch also answers to controller 88.
    link->sendCc (0, 88, 127, true);
    // Controller 88 at 127 must switch Release on, so its value becomes 1.
    ASSERT_TRUE (pumpUntil ([&] { return synth.value (voy::indexOf ("release")) == 1; }, 2000));
}

TEST_F (SimTest, PanelDumpReplacesSoundAndRequestReturnsIt)
{
    // A stored program of the synth, then renamed, so the sent sound differs from the one the
    // synth starts with.
    auto sound = SimulatedVoyager::makeProgram (3, 77);
    voy::setName (sound, "Sent Sound");
    link->sendSysEx (voy::makePanelDump (sound, 0));
    request();
    // The dump answer is the only message expected back, so it is heard.got[0]; it must equal the
    // sent dump byte for byte.
    ASSERT_TRUE (waitHeard (1));
    EXPECT_EQ (heard.got[0], voy::makePanelDump (sound, 0));
    EXPECT_EQ (synth.sound(), sound);
    EXPECT_EQ (synth.dumpsAnswered(), 1);
}

TEST_F (SimTest, ProgramSelectionSwitchesToStoredProgram)
{
    // makeProgramSelect returns the bank-select and program-change messages in sending order; each
    // goes out raw.
    for (const auto& m : voy::makeProgramSelect (0, 4, 9))
        link->sendRaw (m);
    request();
    ASSERT_TRUE (waitHeard (1));
    EXPECT_EQ (heard.got[0], voy::makePanelDump (SimulatedVoyager::makeProgram (4, 9), 0));
    EXPECT_EQ (synth.currentBank(), 4);
    EXPECT_EQ (synth.currentProgram(), 9);
    // The stored program's name shows the synth took the stored program, not only its bank and
    // program numbers.
    EXPECT_EQ (voy::getName (synth.sound()), "E-010");
}

TEST_F (SimTest, PlayerMovesReachTheLink)
{
    const auto& cutoff = control ("cutoff");
    // 8192 + 5 = 8197 splits into coarse 8197 >> 7 = 64 and fine 8197 & 127 = 5, the first two
    // expected messages.
    synth.turnKnob (voy::indexOf ("cutoff"), 8192 + 5);
    // Picking bank 1, program 2 sends controller 0 = 0 and controller 32 = 1 for the bank, then
    // program change 2.
    synth.pickPreset (1, 2);
    ASSERT_TRUE (waitHeard (5));
    // clang-format off
    const std::vector<Bytes> expected {
        { 0xB0, (uint8_t) cutoff.cc, 64 }, { 0xB0, (uint8_t) cutoff.ccFine, 5 },
        { 0xB0, 0, 0 }, { 0xB0, 32, 1 }, { 0xC0, 2 },
    };
    // clang-format on
    EXPECT_EQ (heard.got, expected);
    // The synth's own sound also becomes that stored program.
    EXPECT_EQ (synth.sound(), SimulatedVoyager::makeProgram (1, 2));
}

TEST_F (SimTest, FaultsSilenceTheRightDirection)
{
    struct Case
    {
        const char* fault;
        // Puts the synth into the fault before anything is sent.
        std::function<void (SimulatedVoyager&)> apply;
        bool hears;         // the request reaches its MIDI IN
        bool answers;       // a dump comes back
        bool knobArrives;   // a knob turned on the synth reaches the link
    };
    const Case cases[] = {
        { "none", [] (auto&) {}, true, true, true },
        { "MIDI IN cable out", [] (auto& s) { s.setMidiInCable (false); }, false, false, true },
        { "MIDI OUT cable out", [] (auto& s) { s.setMidiOutCable (false); }, true, false, false },
        { "powered off", [] (auto& s) { s.setPowered (false); }, false, false, false },
        { "SysEx receive off", [] (auto& s) { s.setSysExReceive (false); }, true, false, true },
        { "another device ID", [] (auto& s) { s.setDeviceId (5); }, true, false, true },
    };
    // Each case builds its own ports, synth and link, so a fault from one case cannot leak into
    // the next or into the fixture.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        VirtualMidi ownPorts;
        SimulatedVoyager sim (ownPorts, "to-voyager", "from-voyager");
        Heard got;
        MidiLink l (ownPorts);
        l.listener = &got;
        ASSERT_TRUE (l.openOutput ("to-voyager", "") && l.openInput ("from-voyager", ""));
        c.apply (sim);

        // The request tests the link-to-synth direction, the knob turn the synth-to-link
        // direction; both are made in every case.
        l.sendSysEx (voy::makeDumpRequest (0));
        sim.turnKnob (voy::indexOf ("resonance"), 100);
        // Lets both messages travel, waits until the synth has nothing left to send, then pumps
        // once more so its last output reaches the listener.
        pumpMessages (150);
        ASSERT_TRUE (sim.waitUntilQuiet (2000));
        pumpMessages (20);

        EXPECT_EQ (sim.received().size(), c.hears ? 1u : 0u);
        // A panel dump is the only 149-byte message here, so counting that length counts dumps.
        const auto dumps = std::count_if (got.got.begin(), got.got.end(), [] (const Bytes& b) { return b.size() == 149; });
        EXPECT_EQ (dumps, c.answers ? 1 : 0);
        // Whatever is not a dump is the knob turn, which arrives as two messages, coarse then
        // fine.
        EXPECT_EQ (got.got.size() - (size_t) dumps, c.knobArrives ? 2u : 0u);
    }
}

TEST_F (SimTest, AnotherChannelIsIgnoredAndShowsAsForeign)
{
    // The synth now listens on another channel than the link's 0, so the link's controllers reach
    // it but must not change its sound.
    synth.setChannel (2);
    const auto before = synth.value (voy::indexOf ("cutoff"));
    // Masking with 16383 keeps the new value in the 14-bit range: a start of 16000 gives 17000 &
    // 16383 = 616.
    link->sendPair (0, 19, 51, (before + 1000) & 16383, true);
    // Both messages do reach the synth; the check below shows they were ignored.
    ASSERT_TRUE (synth.waitForReceived (2, 2000));
    EXPECT_EQ (synth.value (voy::indexOf ("cutoff")), before);

    // A knob turned on the synth goes out on its own channel; the link records that channel in
    // foreignChannel, which reads 3 for synth channel 2.
    synth.turnKnob (voy::indexOf ("cutoff"), 42);
    ASSERT_TRUE (waitHeard (2));
    EXPECT_EQ (link->foreignChannel.load(), 3);
}

TEST_F (SimTest, AnswerDelayAndWireSpeed)
{
    struct Case
    {
        double delayMs;
        bool wire;
        double minMs;
    };
    // With wire speed on each byte costs 0.32 ms: 6 request bytes in and 149 dump bytes out add
    // 49.6 ms, so the third case needs at least 149.6 ms.
    const Case cases[] = {
        { 0, false, 0 },
        { 300, false, 300 },
        { 100, true, 100 + 0.32 * (6 + 149) },   // request in, then the dump out
    };
    for (const auto& c : cases)
    {
        // The fixture's synth keeps these settings between cases, so each case sets both.
        synth.setAnswerDelayMs (c.delayMs);
        synth.setWireSpeed (c.wire);
        // Cleared so heard.at[0] is this case's answer, not an earlier one.
        heard.got.clear();
        heard.at.clear();
        const auto sent = now();
        request();
        ASSERT_TRUE (waitHeard (1, 3000));
        const auto took = heard.at[0] - sent;
        EXPECT_GE (took, c.minMs) << c.delayMs;
        // The upper bound allows 200 ms of scheduling slack over the minimum.
        EXPECT_LT (took, c.minMs + 200.0) << c.delayMs;
    }
}

TEST_F (SimTest, HeldNotesGetTheirNoteOffsWhenTheLinkCloses)
{
    // The dump goes first so the note-offs still wait in the queue when the link closes.
    link->sendSysEx (voy::makePanelDump (synth.sound(), 0));   // the queue is busy for ~58 ms
    for (int note : { 40, 52, 64, 76 })
        link->sendRaw (juce::MidiMessage (0x80, note, 0));
    // Destroying the link must still deliver the queued note-offs: received() is read right after
    // without pumping, so they must already be at the synth.
    link.reset();

    const auto got = synth.received();
    // The dump plus the four note-offs, with the dump first.
    ASSERT_EQ (got.size(), 5u);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ (got[i].bytes[0], 0x80);
}

// Controller 64 is the Voyager's Release switch: however the switch goes off,
// the pedal on the synth's channel is up, and a dump that turns it on puts the
// pedal down; a pedal on another channel only answers to its own controller.
TEST_F (SimTest, TheReleaseSwitchIsThePedalOnItsOwnChannel)
{
    using Down = std::set<std::pair<int, int>>;
    const int release = voy::indexOf ("release");
    // The synth's current sound with only the Release field changed.
    auto soundWith = [&] (int releaseOn) {
        auto d = synth.sound();
        voy::writeValue (d, control ("release"), releaseOn);
        return d;
    };
    auto withRelease = [&] (int on) { return voy::makePanelDump (soundWith (on), 0); };
    // Stores bank 2, program 3 with Release off, for the case that selects that program.
    synth.setProgram (2, 3, soundWith (0));
    struct Case
    {
        const char* how;
        std::function<void()> releaseOff;
    };
    const Case cases[] = {
        { "turned off on the panel", [&] { synth.turnKnob (release, 0); } },
        { "a dump with Release off", [&] { link->sendSysEx (withRelease (0)); } },
        { "a program with Release off",
          [&] {
              for (const auto& m : voy::makeProgramSelect (0, 2, 3))
                  link->sendRaw (m);
          } },
        { "controller 88", [&] { link->sendCc (0, 88, 0, true); } },
    };
    for (const auto& c : cases)
    {
        // Pedal down on the synth's channel 0 and on channel 5, before every case, so each case
        // starts with both down.
        link->sendCc (0, 64, 127, true);
        link->sendCc (5, 64, 127, true);
        ASSERT_TRUE (pumpUntil ([&] { return synth.downOnAnyChannel() == Down { { 0, -1 }, { 5, -1 } }; }, 2000)) << c.how;
        c.releaseOff();
        // Only channel 0's pedal follows the Release switch; channel 5's stays down.
        EXPECT_TRUE (pumpUntil ([&] { return synth.downOnAnyChannel() == Down { { 5, -1 } }; }, 2000)) << c.how;
    }
    // A dump with Release on must put channel 0's pedal down again.
    link->sendSysEx (withRelease (1));
    EXPECT_TRUE (pumpUntil ([&] { return synth.downOnAnyChannel() == Down { { 0, -1 }, { 5, -1 } }; }, 2000));
}

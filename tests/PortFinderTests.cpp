// test-labels: concurrency
// FIND VOYAGER end to end: a processor in the host harness, several virtual
// interfaces, the simulated Voyager behind one pair of them. The timer runs in
// simulated time; after every tick the synth's answers are delivered.

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "PluginProcessor.h"
#include "SimulatedVoyager.h"
#include "TestSupport.h"
#include "TickRig.h"
#include "ProcessorTestAccess.h"

#include <chrono>
#include <memory>
#include <thread>

namespace
{
using namespace tarnwick::test;
using Msg = VoyagerProcessor::Msg;
using State = PortFinder::State;

constexpr int kPorts = 6;

juce::String outId (int k) { return "usb-out-" + juce::String (k); }
juce::String inId (int k) { return "usb-in-" + juce::String (k); }
juce::String portName (int k) { return "USB MIDI " + juce::String (k); }

bool isDumpRequest (const std::vector<uint8_t>& b)
{
    return b.size() == 6 && b == voy::makeDumpRequest (b[3]);
}

// Six interfaces with an output and an input each, plus the harness's own
// pair; none chosen unless the options say so.
struct Rig : TickRig
{
    explicit Rig (bool openPorts = false)
    {
        clearTestHome();
        HostHarness::Options o;
        o.openPorts = openPorts;
        h = std::make_unique<HostHarness> (o);
        for (int k = 0; k < kPorts; ++k)
        {
            h->midi.addOutput (outId (k), portName (k));
            h->midi.addInput (inId (k), portName (k));
            h->midi.connectOutput (outId (k), [this, k] (const juce::MidiMessage& m) {
                const std::lock_guard l (heardLock);
                heard[(size_t) k].push_back ({ m.getRawData(), m.getRawData() + m.getRawDataSize() });
            });
        }
    }

    ~Rig() override
    {
        synth.reset();
        for (int k = 0; k < kPorts; ++k)
            h->midi.disconnectOutput (outId (k));
    }

    VoyagerProcessor& proc() { return h->proc(); }

    // The synth's MIDI IN on output a, its MIDI OUT into input b.
    SimulatedVoyager& cable (const juce::String& out, const juce::String& in)
    {
        synth = std::make_unique<SimulatedVoyager> (h->midi, out, in);
        return *synth;
    }

    // The synth's answers come that long after a request, in the rig's simulated time.
    void answerAfter (double ms)
    {
        synth->useClock (h->clock);
        synth->setAnswerDelayMs (ms);
    }

    // An interface whose output comes straight back in on an input.
    void loopBack (int out, int in)
    {
        h->midi.connectOutput (outId (out), [this, in] (const juce::MidiMessage& m) { h->midi.sendToInput (inId (in), m); });
    }

    void tick() override
    {
        h->clock.advance (10.0);
        proc().timerCallback();
        if (synth != nullptr)
            synth->waitUntilQuiet (2000);
        h->midi.waitUntilDelivered (2000);
        pumpMessages (1);
    }

    State state() { return proc().portSearchProgress().state; }
    bool searchEnded()
    {
        const auto s = state();
        return s != State::probingConfiguredId && s != State::probingOtherIds;
    }

    std::vector<std::vector<uint8_t>> heardOn (int k)
    {
        const std::lock_guard l (heardLock);
        return heard[(size_t) k];
    }

    std::unique_ptr<HostHarness> h;
    std::unique_ptr<SimulatedVoyager> synth;
    std::mutex heardLock;
    std::array<std::vector<std::vector<uint8_t>>, kPorts> heard;
};

juce::String withAll (Msg m, const juce::StringArray& details = {}) { return VoyagerProcessor::statusText (m, details); }
}   // namespace

//==============================================================================
TEST (PortFinderTests, FindsTheVoyagerInEverySetUpOrSaysWhatToCheck)
{
    struct Case
    {
        const char* what;
        int synthOut, synthIn;   // the interfaces its cables go to; -1: none
        std::function<void (Rig&)> before, during;
        bool found;
        int deviceId;
        juce::String message;   // not found: the status
    };
    auto none = [] (Rig&) {};
    // clang-format off
    const Case cases[] = {
        { "same interface both ways", 2, 2, none, none, true, 0, {} },
        { "crossed interfaces", 1, 4, none, none, true, 0, {} },
        { "another device ID", 3, 3, [] (Rig& r) { r.synth->setDeviceId (7); }, none, true, 7, {} },
        { "a loop-back port before the synth", 5, 1, [] (Rig& r) { r.loopBack (0, 1); r.loopBack (1, 0); }, none, true, 0, {} },
        { "ports that refuse to open", 4, 4,
          [] (Rig& r) { r.h->midi.setRefusesOpen (outId (1), true); r.h->midi.setRefusesOpen (inId (0), true); },
          none, true, 0, {} },
        { "ports that vanish mid-search", 5, 3, none,
          [] (Rig& r) { r.h->midi.removeOutput (outId (4)); r.h->midi.removeInput (inId (0)); }, true, 0, {} },
        { "the synth powered off", 2, 2, [] (Rig& r) { r.synth->setPowered (false); }, none, false, 0,
          withAll (Msg::notFoundSilent) },
        { "SysEx receive off while a knob is turned", 2, 2, [] (Rig& r) { r.synth->setSysExReceive (false); },
          [] (Rig& r) { r.synth->turnKnob (voy::indexOf ("cutoff"), 4000); }, false, 0,
          withAll (Msg::notFoundHeard, { portName (2) }) },
        { "only the cable from its MIDI OUT", 3, 3, [] (Rig& r) { r.synth->setMidiInCable (false); },
          [] (Rig& r) { r.synth->turnKnob (voy::indexOf ("cutoff"), 9000); }, false, 0,
          withAll (Msg::notFoundHeard, { portName (3) }) },
        { "only the cable into its MIDI IN", 3, 3, [] (Rig& r) { r.synth->setMidiOutCable (false); }, none, false, 0,
          withAll (Msg::notFoundSilent) },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig r;
        r.cable (outId (c.synthOut), inId (c.synthIn));
        c.before (r);

        ASSERT_TRUE (r.proc().startPortSearch());
        r.runFor (30);
        c.during (r);
        ASSERT_TRUE (r.runUntil ([&] { return r.searchEnded(); }, 10000));

        auto& p = r.proc();
        if (! c.found)
        {
            EXPECT_EQ (r.state(), State::failed);
            EXPECT_EQ (p.status, c.message);
            EXPECT_FALSE (p.hasOutput());
            EXPECT_TRUE (p.getSettings().outPort.isEmpty());
            continue;
        }

        ASSERT_EQ (r.state(), State::waitingForChannel);
        p.skipChannelStep();   // what was found is taken when the channel step ends
        EXPECT_EQ (p.getSettings().outPort, outId (c.synthOut));
        EXPECT_EQ (p.getSettings().outName, portName (c.synthOut));
        EXPECT_EQ (p.getSettings().inPort, inId (c.synthIn));
        EXPECT_EQ (p.getSettings().deviceId, c.deviceId);
        EXPECT_TRUE (p.hasOutput() && p.hasInput());
        EXPECT_EQ (p.status, "Found the Voyager: out " + portName (c.synthOut) + ", in " + portName (c.synthIn)
                                 + ", SysEx ID " + juce::String (c.deviceId + 1));
        // The user's own choice: in the settings file for every new instance.
        const auto props = openProps();
        EXPECT_EQ (props->getValue ("outPort"), outId (c.synthOut));
        EXPECT_EQ (props->getValue ("inPort"), inId (c.synthIn));
        EXPECT_EQ (props->getIntValue ("deviceId"), c.deviceId);

        // What the probed ports were sent: dump requests, nothing else.
        for (int k = 0; k < kPorts; ++k)
        {
            if (k != c.synthOut)
            {
                for (const auto& m : r.heardOn (k))
                    EXPECT_TRUE (isDumpRequest (m)) << k;
            }
        }
        // The finder's own ports are all closed but the input it listens to for the channel.
        for (int k = 0; k < kPorts; ++k)
            EXPECT_EQ (r.h->midi.openOutputCount (outId (k)), k == c.synthOut ? 1 : 0) << k;
    }
}

TEST (PortFinderTests, TheConfiguredIdIsTriedOnEveryOutputBeforeAnyOther)
{
    Rig r;
    r.cable (outId (5), inId (5)).setDeviceId (2);
    ProcessorTestAccess::settings (r.proc()).deviceId = 9;
    r.proc().startPortSearch();
    ASSERT_TRUE (r.runUntil ([&] { return r.searchEnded(); }, 10000));
    ASSERT_EQ (r.state(), State::waitingForChannel);
    r.proc().skipChannelStep();
    EXPECT_EQ (r.proc().getSettings().deviceId, 2);

    // Output 0 got ID 9 alone first, then every other ID of the page's range once.
    const auto first = r.heardOn (0);
    ASSERT_EQ (first.size(), (size_t) PortFinder::kNumDeviceIds);
    EXPECT_EQ (first[0], voy::makeDumpRequest (9));
    for (size_t i = 1; i < first.size(); ++i)
        EXPECT_NE (first[i][3], 9) << i;

    // The synth heard ID 9 before it heard ID 2 (its answer), then one more ID 2 to confirm it.
    std::vector<int> ids;
    for (const auto& m : r.synth->received())
        ids.push_back (m.bytes[3]);
    ASSERT_FALSE (ids.empty());
    EXPECT_EQ (ids.front(), 9);
    EXPECT_EQ (ids.back(), 2);
    EXPECT_EQ (r.synth->dumpsAnswered(), 2);
}

TEST (PortFinderTests, CancelLeavesTheOldChoiceUntouched)
{
    Rig r (true);
    auto& p = r.proc();
    r.cable (outId (3), inId (3));
    const auto before = openProps()->getAllProperties();

    ASSERT_TRUE (p.startPortSearch());
    r.runFor (100);
    p.cancelPortSearch();
    EXPECT_EQ (r.state(), State::cancelled);
    EXPECT_EQ (p.status, withAll (Msg::searchCancelled));
    r.runFor (2000);

    EXPECT_EQ (p.getSettings().outPort, HostHarness::outId);
    EXPECT_EQ (p.getSettings().inPort, HostHarness::inId);
    EXPECT_EQ (p.getSettings().deviceId, 0);
    EXPECT_TRUE (p.hasOutput() && p.hasInput());
    EXPECT_EQ (openProps()->getAllProperties(), before);
    // Only the link holds a port now.
    for (int k = 0; k < kPorts; ++k)
    {
        EXPECT_EQ (r.h->midi.openOutputCount (outId (k)), 0) << k;
        EXPECT_EQ (r.h->midi.openInputCount (inId (k)), 0) << k;
    }
    EXPECT_EQ (r.h->midi.openInputCount (HostHarness::inId), 1);
}

TEST (PortFinderTests, ChannelStepTakesTheChannelOfAKnobMovedOnTheVoyager)
{
    Rig r;
    auto& p = r.proc();
    r.cable (outId (1), inId (2)).setChannel (5);
    p.startPortSearch();
    ASSERT_TRUE (r.runUntil ([&] { return r.state() == State::waitingForChannel; }, 10000));
    r.runFor (2000);   // the user takes a while
    EXPECT_EQ (r.state(), State::waitingForChannel);

    r.synth->turnKnob (voy::indexOf ("resonance"), 3000);
    ASSERT_TRUE (r.runUntil ([&] { return r.state() == State::done; }, 1000));
    EXPECT_EQ (p.getSettings().channel, 5);
    EXPECT_EQ (p.getLink().channel.load(), 6);
    EXPECT_EQ (p.status, withAll (Msg::channelTaken, { "6" }));
    EXPECT_EQ (openProps()->getIntValue ("channel"), 5);
    EXPECT_EQ (r.h->midi.openInputCount (inId (2)), 1);   // the link's; the finder's is closed
    EXPECT_EQ (p.portSearchProgress().channel, 5);
}

TEST (PortFinderTests, ChannelStepWithoutAKnobMoveOrSkippedKeepsTheChannel)
{
    for (const bool skip : { false, true })
    {
        SCOPED_TRACE (skip ? "skipped" : "timed out");
        Rig r;
        auto& p = r.proc();
        ProcessorTestAccess::settings (p).channel = 3;
        r.cable (outId (0), inId (0)).setChannel (9);
        p.startPortSearch();
        ASSERT_TRUE (r.runUntil ([&] { return r.state() == State::waitingForChannel; }, 10000));
        if (skip)
        {
            p.skipChannelStep();
            EXPECT_EQ (r.state(), State::done);
        }
        else
        {
            EXPECT_FALSE (r.runUntil ([&] { return r.state() == State::done; }, 29000));
            ASSERT_TRUE (r.runUntil ([&] { return r.state() == State::done; }, 2000));
            EXPECT_EQ (p.status, withAll (Msg::channelNotMoved));
        }
        // A knob moved after the step changes nothing.
        r.synth->turnKnob (voy::indexOf ("cutoff"), 100);
        r.runFor (100);
        EXPECT_EQ (p.getSettings().channel, 3);
        EXPECT_EQ (p.portSearchProgress().channel, -1);
        EXPECT_EQ (r.h->midi.openInputCount (inId (0)), 1);
    }
}

TEST (PortFinderTests, ARestoredSoundIsSentNotReplacedAfterFinding)
{
    // A project's sound, restored before the synth is found.
    juce::MemoryBlock project;
    PanelDump restored;
    {
        clearTestHome();
        HostHarness other;
        restored = SimulatedVoyager::makeProgram (4, 77);
        other.proc().applyDump (restored, true);
        other.proc().getStateInformation (project);
    }

    Rig r (true);
    auto& p = r.proc();
    p.setStateInformation (project.getData(), (int) project.getSize());
    // The synth talks into the link's current input: its answers to the search
    // reach the link too and must not become the plug-in's sound.
    auto& synth = r.cable (outId (2), HostHarness::inId);
    ASSERT_NE (synth.sound(), restored);

    p.startPortSearch();
    ASSERT_TRUE (r.runUntil ([&] { return r.state() == State::waitingForChannel; }, 10000));
    EXPECT_EQ (p.getDump(), restored);
    p.skipChannelStep();
    EXPECT_EQ (p.getSettings().inPort, HostHarness::inId);

    ASSERT_TRUE (r.runUntil ([&] { return synth.sound() == restored; }, 3000));
    r.runFor (500);
    EXPECT_EQ (p.getDump(), restored);
    EXPECT_EQ (synth.dumpsAnswered(), 2);   // the probe and its confirmation; no read
}

TEST (PortFinderTests, WhileProbingTheLinkCheckPausesAndNormalTrafficStaysOnTheChosenOutput)
{
    Rig r (true);
    auto& p = r.proc();
    ProcessorTestAccess::settings (p).linkCheck = true;
    ProcessorTestAccess::linkCheck (p).interval = 300;
    r.cable (outId (4), inId (4));

    p.startPortSearch();
    bool everAwaiting = false;
    for (int n = 0; n < 100 && ! r.searchEnded(); ++n)
    {
        juce::MidiBuffer notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 60 + n % 12, (juce::uint8) 100), 0);
        // Host blocks and the timer in real time, so every note is due at once.
        r.h->runBlock (notes);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        r.h->tickAtRealTime();
        r.synth->waitUntilQuiet (2000);
        r.h->midi.waitUntilDelivered (2000);
        everAwaiting = everAwaiting || p.linkSupervision().isAwaiting();
    }
    ASSERT_TRUE (r.runUntil ([&] { return r.searchEnded(); }, 10000));
    EXPECT_FALSE (everAwaiting);
    EXPECT_FALSE (p.linkSupervision().isLost());

    // Notes went to the output chosen then; the probed ports only had requests.
    r.h->settle (100);
    int notesOnChosen = 0;
    for (const auto& e : r.h->wireEntries())
        notesOnChosen += (e.bytes[0] & 0xF0) == 0x90 ? 1 : 0;
    EXPECT_GT (notesOnChosen, 0);
    for (int k = 0; k < kPorts; ++k)
    {
        if (k != 4)
        {
            for (const auto& m : r.heardOn (k))
                EXPECT_TRUE (isDumpRequest (m)) << k;
        }
    }
    for (const auto& m : r.synth->received())
        EXPECT_TRUE (isDumpRequest (m.bytes)) << juce::String::toHexString (m.bytes.data(), (int) m.bytes.size());

    // After finding, the link check runs again, now to the synth.
    p.skipChannelStep();
    // (Its answer may come within the same tick, so the request is what is watched.)
    const double takenAt = p.now();
    ASSERT_TRUE (r.runUntil ([&] { return p.linkSupervision().sentAt() > takenAt; }, 2000));
    EXPECT_EQ (p.outputPortState().id, outId (4));
}

TEST (PortFinderTests, NoPortsAtAllSaysSoAndAScanKeepsTheSearchOff)
{
    clearTestHome();
    ManualClock clock;
    VirtualMidi empty;
    VoyagerProcessor bare (clock, empty);
    bare.stopTimer();
    ASSERT_TRUE (bare.startPortSearch());
    clock.advance (10);
    bare.timerCallback();
    EXPECT_EQ (bare.portSearchProgress().state, State::failed);
    EXPECT_EQ (bare.status, withAll (Msg::noPortsToSearch));

    ProcessorTestAccess::pretendScan (bare);
    EXPECT_FALSE (bare.startPortSearch());
    EXPECT_EQ (bare.status, withAll (Msg::searchNeedsScanStopped));
    EXPECT_EQ (bare.portSearchProgress().state, State::failed);
}

//==============================================================================
// CANCEL means cancel: whenever it is pressed, the ports, the ID, the channel,
// the settings file and the sound are as they were before FIND VOYAGER.
TEST (PortFinderTests, CancelAtAnyStageLeavesPortsIdChannelAndSoundAsTheyWere)
{
    struct Case
    {
        const char* what;
        double answerDelayMs;
        std::function<bool (Rig&)> cancelNow;
    };
    // clang-format off
    const Case cases[] = {
        { "while the outputs are asked", 0, [] (Rig& r) { return r.synth->received().empty() == false || r.state() != State::probingConfiguredId; } },
        { "while the synth's answer is on its way", 400, [] (Rig& r) { return r.synth->dumpsAnswered() == 1; } },
        { "during the channel step", 0, [] (Rig& r) { return r.state() == State::waitingForChannel; } },
        { "late in the channel step", 0, [waited = 0.0] (Rig& r) mutable {
              waited += r.state() == State::waitingForChannel ? 10.0 : 0.0;
              return waited > 20000.0; } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig r (true);
        auto& p = r.proc();
        // The synth talks into the link's own input: every answer it gives reaches the link too.
        auto& synth = r.cable (outId (3), HostHarness::inId);
        synth.setChannel (5);
        r.answerAfter (c.answerDelayMs);
        const auto fileBefore = openProps()->getAllProperties();
        const auto soundBefore = p.getDump();
        ASSERT_NE (synth.sound(), soundBefore);

        ASSERT_TRUE (p.startPortSearch());
        auto cancelNow = c.cancelNow;
        ASSERT_TRUE (r.runUntil ([&] { return cancelNow (r); }, 30000));
        p.cancelPortSearch();
        EXPECT_EQ (r.state(), State::cancelled);
        r.runFor (4000);   // late answers, the read that would follow new ports, the channel wait

        EXPECT_EQ (p.status, withAll (Msg::searchCancelled));
        const auto& s = p.getSettings();
        EXPECT_EQ (s.outPort, HostHarness::outId);
        EXPECT_EQ (s.inPort, HostHarness::inId);
        EXPECT_EQ (s.deviceId, 0);
        EXPECT_EQ (s.channel.load(), 0);
        EXPECT_EQ (p.getLink().channel.load(), 1);
        EXPECT_EQ (p.outputPortState().id, HostHarness::outId);
        EXPECT_TRUE (p.hasInput());
        EXPECT_EQ (openProps()->getAllProperties(), fileBefore);
        EXPECT_EQ (p.getDump(), soundBefore);
        EXPECT_FALSE (p.canUndoSound());
        for (int k = 0; k < kPorts; ++k)
        {
            EXPECT_EQ (r.h->midi.openOutputCount (outId (k)), 0) << k;
            EXPECT_EQ (r.h->midi.openInputCount (inId (k)), 0) << k;
        }
        // Nothing of the synth's became the sound, and it was sent nothing but requests.
        for (const auto& m : synth.received())
            EXPECT_TRUE (isDumpRequest (m.bytes));
    }
}

// The musician turns a knob to teach the channel: the screen shows it, the
// synth and the screen hold the same sound, and undo takes the move back on both.
TEST (PortFinderTests, TheKnobTurnedToTeachTheChannelReachesTheScreen)
{
    for (const bool chosen : { false, true })
    {
        SCOPED_TRACE (chosen ? "a sound chosen before (sent to the synth)" : "a new instance (reads the synth)");
        Rig r (true);
        auto& p = r.proc();
        ProcessorTestAccess::soundChosen (p) = chosen;
        auto& synth = r.cable (outId (2), inId (2));
        synth.setChannel (5);
        const int cutoff = voy::indexOf ("cutoff");

        p.startPortSearch();
        ASSERT_TRUE (r.runUntil ([&] { return r.state() == State::waitingForChannel; }, 10000));
        synth.turnKnob (cutoff, 12345);
        ASSERT_TRUE (r.runUntil ([&] { return r.state() == State::done; }, 1000));
        EXPECT_EQ (p.getSettings().channel.load(), 5);
        r.runFor (5000);   // the read, or the synth asked and the whole sound sent, on connecting

        EXPECT_EQ (p.quantized (cutoff), 12345);
        EXPECT_EQ (synth.value (cutoff), 12345);
        EXPECT_EQ (p.getDump(), synth.sound());

        // Undo on the screen: the synth follows, the two stay in step. The
        // sound the newly found synth held before is no step of the user's.
        ASSERT_TRUE (p.undoSound());
        EXPECT_NE (p.quantized (cutoff), 12345);
        // The link paces in real time: the whole sound's controllers may still be on their way.
        EXPECT_TRUE (r.runUntil ([&] {
            r.h->settle (20);
            return synth.value (cutoff) == p.quantized (cutoff);
        },
                                 3000));
    }
}

// A program picked on the synth while FIND VOYAGER probes, or READ pressed
// then: the synth's answer would pass for the search's, so the read waits for
// the probing's end; the screen gets the synth's sound and nothing says the
// synth did not answer.
TEST (PortFinderTests, AReadAskedWhileTheSearchProbesWaitsForItsEnd)
{
    for (const bool followsPc : { true, false })
    {
        SCOPED_TRACE (followsPc ? "a program picked on the synth" : "READ pressed after a program picked on the synth");
        Rig r;
        auto& p = r.proc();
        auto& synth = r.cable (outId (3), inId (3));
        p.setOutputPort (outId (3), portName (3));
        p.setInputPort (inId (3), portName (3));
        r.runFor (3000);   // the start-up read
        ASSERT_EQ (p.getDump(), synth.sound());
        ProcessorTestAccess::settings (p).followPC = followsPc;

        PanelDump program = synth.program (2, 7);
        voy::setName (program, "Picked Meanwhile");
        voy::writeValue (program, voy::controls()[(size_t) voy::indexOf ("cutoff")], 4321);
        synth.setProgram (2, 7, program);

        bool saidNoAnswer = false;
        const auto watching = [&] (const std::function<bool()>& done) {
            return [&, done] {
                saidNoAnswer = saidNoAnswer || p.status == withAll (Msg::noAnswer);
                return done();
            };
        };
        ASSERT_TRUE (p.startPortSearch());
        r.runFor (20);
        ASSERT_TRUE (r.state() == State::probingConfiguredId || r.state() == State::probingOtherIds);
        synth.pickPreset (2, 7);
        r.runFor (20);
        if (! followsPc)
            p.readFromVoyager();
        ASSERT_TRUE (r.runUntil (watching ([&] { return r.state() == State::waitingForChannel; }), 10000));
        p.skipChannelStep();
        r.runUntil (watching ([] { return false; }), 5000);

        EXPECT_EQ (voy::getName (p.getDump()), "Picked Meanwhile");
        EXPECT_EQ (p.quantized (voy::indexOf ("cutoff")), 4321);
        EXPECT_FALSE (saidNoAnswer);
        EXPECT_EQ (synth.value (voy::indexOf ("cutoff")), 4321);
    }
}

// The plug-in closes during the search, with the synth's answers on their
// way: every port the search opened is closed, and nothing it found is kept.
TEST (PortFinderTests, ClosingDuringTheSearchClosesItsPortsAndKeepsNothing)
{
    struct Case
    {
        const char* what;
        double answerDelayMs;
        State closeIn;
    };
    const Case cases[] = {
        { "while the outputs are asked", 0, State::probingConfiguredId },
        { "while the synth's answer is on its way", 600, State::probingConfiguredId },
        { "during the channel step", 0, State::waitingForChannel },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig r (true);
        auto& synth = r.cable (outId (3), inId (3));
        r.answerAfter (c.answerDelayMs);
        const auto fileBefore = openProps()->getAllProperties();
        ASSERT_TRUE (r.proc().startPortSearch());
        ASSERT_TRUE (r.runUntil ([&] { return r.state() == c.closeIn && ! synth.received().empty(); }, 10000));

        r.h->destroyProcessor();
        synth.turnKnob (voy::indexOf ("cutoff"), 2222);
        r.h->clock.advance (2000.0);
        synth.waitUntilQuiet (2000);
        r.h->midi.waitUntilDelivered (2000);
        pumpMessages (20);

        for (int k = 0; k < kPorts; ++k)
        {
            EXPECT_EQ (r.h->midi.openOutputCount (outId (k)), 0) << k;
            EXPECT_EQ (r.h->midi.openInputCount (inId (k)), 0) << k;
        }
        EXPECT_EQ (openProps()->getAllProperties(), fileBefore);
    }
}

// A synth that takes its time answers the first round after the next outputs
// were asked; each confirmation waits as long, so its answer is never
// credited to another output.
TEST (PortFinderTests, ASlowSynthIsCreditedToItsOwnOutput)
{
    for (const double delay : { 120.0, 500.0, 900.0 })
    {
        SCOPED_TRACE (delay);
        Rig r;
        auto& p = r.proc();
        r.cable (outId (3), inId (1));
        r.answerAfter (delay);
        p.startPortSearch();
        ASSERT_TRUE (r.runUntil ([&] { return r.searchEnded(); }, 20000));
        ASSERT_EQ (r.state(), State::waitingForChannel);
        p.skipChannelStep();
        EXPECT_EQ (p.getSettings().outPort, outId (3));
        EXPECT_EQ (p.getSettings().inPort, inId (1));
        EXPECT_EQ (openProps()->getValue ("outPort"), outId (3));
    }
}

// The link's output is a loop-back ("Midi Through"): whatever the plug-in
// sends there comes straight back in. Its own panel dumps are echoes, never
// the Voyager's answer, whenever they are sent during the search.
TEST (PortFinderTests, ThePluginsOwnDumpEchoedByALoopBackIsNeverTakenForTheVoyager)
{
    struct Case
    {
        const char* what;
        std::vector<double> dumpsAtMs;   // after the search started
    };
    std::vector<double> allAlong;
    for (double t = 0; t < 6000; t += 150)
        allAlong.push_back (t);
    const Case cases[] = {
        { "one as the search starts", { 0 } },
        { "one while the answers are judged", { 420 } },
        { "dumps all along", allAlong },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig r (true);
        auto& p = r.proc();
        r.loopBack (0, 0);
        p.setOutputPort (outId (0), portName (0));
        ASSERT_EQ (p.outputPortState().id, outId (0));
        r.cable (outId (4), inId (4));

        p.startPortSearch();
        double t = 0;
        size_t next = 0;
        ASSERT_TRUE (r.runUntil ([&] {
            for (; next < c.dumpsAtMs.size() && c.dumpsAtMs[next] <= t; ++next)
                p.sendPanelDump();
            t += 10;
            return r.searchEnded();
        },
                                 20000));
        ASSERT_EQ (r.state(), State::waitingForChannel);
        const auto& f = p.portSearchProgress().found;
        EXPECT_EQ (f.outId, outId (4));
        EXPECT_EQ (f.inId, inId (4));
    }
}

// The user picks a port by hand while the search waits for the knob: that
// choice is the user's answer, and a knob moved afterwards takes nothing over it.
TEST (PortFinderTests, APortPickedByHandDuringTheSearchWins)
{
    for (const bool inChannelStep : { false, true })
    {
        SCOPED_TRACE (inChannelStep ? "during the channel step" : "while asking");
        Rig r (true);
        auto& p = r.proc();
        auto& synth = r.cable (outId (2), inId (2));
        synth.setChannel (7);
        p.startPortSearch();
        ASSERT_TRUE (r.runUntil ([&] { return inChannelStep ? r.state() == State::waitingForChannel : true; }, 10000));
        r.runFor (20);
        p.setOutputPort (outId (5), portName (5));
        EXPECT_EQ (r.state(), State::cancelled);
        synth.turnKnob (voy::indexOf ("cutoff"), 4321);
        r.runFor (3000);

        const auto& s = p.getSettings();
        EXPECT_EQ (s.outPort, outId (5));
        EXPECT_EQ (s.inPort, HostHarness::inId);
        EXPECT_EQ (s.channel.load(), 0);
        EXPECT_EQ (openProps()->getValue ("outPort"), outId (5));
        EXPECT_EQ (openProps()->getValue ("inPort"), HostHarness::inId);
    }
}

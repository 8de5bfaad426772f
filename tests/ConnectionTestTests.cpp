// TEST CONNECTION with the simulated Voyager on the processor's ports: it asks
// without touching the sound on screen, measures the round trip on the
// processor's clock and names the cable or setting at fault.

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"
#include "TickRig.h"
#include "VoyagerSession.h"

namespace
{
using namespace tarnwick::test;
using Msg = VoyagerProcessor::Msg;

juce::String text (Msg m, const juce::StringArray& details = {}) { return VoyagerProcessor::statusText (m, details); }

// A session whose synth answers in the processor's simulated time; every tick
// lets through what the synth says by then.
struct TestRig : TickRig
{
    TestRig()
    {
        clearTestHome();
        s = std::make_unique<VoyagerSession>();
        s->synth.useClock (s->harness.clock);
    }

    VoyagerProcessor& proc() { return s->proc(); }
    SimulatedVoyager& synth() { return s->synth; }

    void tick() override
    {
        s->harness.clock.advance (10.0);
        proc().timerCallback();
        s->settle();
    }

    std::unique_ptr<VoyagerSession> s;
};
}   // namespace

TEST (ConnectionTestTests, SaysWhatItFoundAndNeverTouchesTheSound)
{
    struct Case
    {
        const char* what;
        std::function<void (SimulatedVoyager&)> setUp;
        bool turnKnob;   // the user turns a knob on the synth during the test
        juce::String expected;
        bool knobShows = false;   // that knob reaches the screen, as any move on the synth
    };
    auto none = [] (SimulatedVoyager&) {};
    // clang-format off
    const Case cases[] = {
        { "both cables fine", [] (SimulatedVoyager& v) { v.setAnswerDelayMs (40); }, false,
          text (Msg::testAnswered, { "40", "1", "1" }) },
        { "both fine, answering at once", none, false, text (Msg::testAnswered, { "0", "1", "1" }) },
        { "a slow answer", [] (SimulatedVoyager& v) { v.setAnswerDelayMs (1800); }, false,
          text (Msg::testSlow, { "1800", "1", "1", "1500" }) },
        { "an answer later than the first round waits", [] (SimulatedVoyager& v) { v.setAnswerDelayMs (3000); }, false,
          text (Msg::testSlow, { "3000", "1", "1", "1500" }) },
        { "the synth on another ID", [] (SimulatedVoyager& v) { v.setDeviceId (4); }, false,
          text (Msg::testOtherId, { "5", "1", "5", "1" }) },
        { "the synth on another channel", [] (SimulatedVoyager& v) { v.setChannel (2); v.setAnswerDelayMs (300); }, true,
          text (Msg::testOtherChannel, { "300", "1", "3", "1", "3" }) },
        { "the cable into its MIDI IN out", [] (SimulatedVoyager& v) { v.setMidiInCable (false); }, false,
          text (Msg::testNothing) },
        { "the cable into its MIDI IN out, a knob turned", [] (SimulatedVoyager& v) { v.setMidiInCable (false); }, true,
          text (Msg::testOnlyFromSynth), true },
        { "the cable from its MIDI OUT out, a knob turned", [] (SimulatedVoyager& v) { v.setMidiOutCable (false); }, true,
          text (Msg::testNothing) },
        { "switched off", [] (SimulatedVoyager& v) { v.setPowered (false); }, false, text (Msg::testNothing) },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestRig r;
        auto& p = r.proc();
        ProcessorTestAccess::soundChosen (p) = true;
        auto& synth = r.synth();
        c.setUp (synth);
        const auto before = p.getDump();
        ASSERT_NE (synth.sound(), before);

        p.testConnection();
        EXPECT_EQ (p.status, text (Msg::testAsking, { "1" }));
        r.s->settle();   // the request reaches the synth at the test's start
        r.runFor (100);
        if (c.turnKnob)
            synth.turnKnob (voy::indexOf ("resonance"), 9000);
        ASSERT_TRUE (r.runUntil ([&] { return ! p.connectionTest().isRunning(); }, 6000));
        EXPECT_EQ (p.status, c.expected);

        // Checked, never applied: the sound on screen and the undo history
        // stay as they were, also when a late answer comes in afterwards.
        r.runFor (4000);
        EXPECT_EQ (p.status, c.expected);
        auto expected = before;
        if (c.knobShows)
            voy::writeValue (expected, voy::controls()[(size_t) voy::indexOf ("resonance")], 9000);
        EXPECT_EQ (p.getDump(), expected);
        EXPECT_EQ (p.canUndoSound(), c.knobShows);
        EXPECT_EQ (p.readDeadline, 0.0);
        // The synth was asked, nothing more: its sound is its own.
        for (const auto& m : synth.received())
            EXPECT_GE (voy::requestDeviceId (m.bytes.data(), m.bytes.size()), 0);
    }
}

TEST (ConnectionTestTests, FirstRequestIsTheConfiguredIdAloneThenEveryOtherIdOnce)
{
    TestRig r;
    auto& p = r.proc();
    p.setDeviceId (9);
    r.synth().setDeviceId (2);
    p.testConnection();
    r.s->settle();
    ASSERT_TRUE (r.runUntil ([&] { return ! p.connectionTest().isRunning(); }, 6000));

    std::vector<int> ids;
    for (const auto& m : r.synth().received())
        ids.push_back (voy::requestDeviceId (m.bytes.data(), m.bytes.size()));
    ASSERT_EQ (ids.size(), (size_t) ConnectionTest::kNumDeviceIds);
    EXPECT_EQ (ids.front(), 9);
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_NE (ids[i], 9) << i;
    EXPECT_EQ (p.status, text (Msg::testOtherId, { "3", "10", "3", "10" }));
    EXPECT_EQ (p.getSettings().deviceId, 9);   // the user decides
}

// A musician's session: test, then READ, then a knob on the synth, then undo.
TEST (ConnectionTestTests, AfterATestReadAndTheSynthsKnobsWorkAsBefore)
{
    TestRig r;
    auto& p = r.proc();
    auto& synth = r.synth();
    ProcessorTestAccess::soundChosen (p) = true;
    synth.setAnswerDelayMs (40);

    p.testConnection();
    r.s->settle();
    ASSERT_TRUE (r.runUntil ([&] { return ! p.connectionTest().isRunning(); }, 6000));
    EXPECT_EQ (p.status, text (Msg::testAnswered, { "40", "1", "1" }));
    EXPECT_FALSE (p.canUndoSound());

    p.readFromVoyager();
    ASSERT_TRUE (r.runUntil ([&] { return p.getDump() == synth.sound(); }, 3000));
    EXPECT_TRUE (p.status.startsWith ("Read from the Voyager"));

    const int cutoff = voy::indexOf ("cutoff");
    synth.turnKnob (cutoff, 777);
    ASSERT_TRUE (r.runUntil ([&] { return p.quantized (cutoff) == 777; }, 1000));
    r.runFor (1500);
    ASSERT_TRUE (p.undoSound());
    r.runFor (500);
    EXPECT_EQ (synth.value (cutoff), p.quantized (cutoff));
    EXPECT_NE (p.quantized (cutoff), 777);
}

TEST (ConnectionTestTests, WithoutPortsOrWhileTheSearchRunsItSaysWhy)
{
    TestRig r;
    auto& p = r.proc();
    p.setInputPort ({}, {});
    p.testConnection();
    EXPECT_EQ (p.status, text (Msg::testNeedsInput));
    p.setOutputPort ({}, {});
    p.testConnection();
    EXPECT_EQ (p.status, text (Msg::noOutput));
    EXPECT_FALSE (p.connectionTest().isRunning());

    TestRig searching;
    ASSERT_TRUE (searching.proc().startPortSearch());
    searching.proc().testConnection();
    EXPECT_EQ (searching.proc().status, text (Msg::testWaits));
    EXPECT_FALSE (searching.proc().connectionTest().isRunning());
}

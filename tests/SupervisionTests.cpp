// Link supervision with a simulated Voyager: the start-up exchange, cables
// pulled and put back, ports that vanish and return, and the words the user
// reads about each of them. Time runs on the processor's simulated clock.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "HostHarness.h"
#include "TestSupport.h"
#include "VoyagerSession.h"
#include "ProcessorTestAccess.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

namespace
{
// Looks a control up by its id through voy::indexOf, so the processor and the simulated synth are
// addressed by the same position.
int idx (const char* id) { return voy::indexOf (id); }

// A panel dump is recognised by three checks: 149 bytes, a SysEx start byte, and 0x02 in byte 4. A
// dump request, or a dump whose byte 4 differs, fails at least one of them.
bool isDump (const Bytes& b) { return b.size() == 149 && b[0] == 0xF0 && b[4] == 0x02; }
// Only a request made for device ID 0 matches, so a request sent with any other device ID is not
// counted.
bool isRequest (const Bytes& b) { return b == voy::makeDumpRequest (0); }

// Counts the messages the predicate accepts, for example how many requests or dumps the synth
// heard in a stretch of time.
size_t count (const std::vector<Bytes>& messages, bool (*what) (const Bytes&))
{
    return (size_t) std::count_if (messages.begin(), messages.end(), what);
}

// Turns skipStartup off so that the processor's own start-up step runs on the simulated clock; the
// link check is off unless asked for.
HostHarness::Options beforeStartUp (bool linkCheck = false)
{
    auto o = VoyagerSession::defaultOptions();
    o.skipStartup = false;
    o.linkCheck = linkCheck;
    return o;
}

// Keeps the default start-up setting and only turns link supervision on.
HostHarness::Options checkingTheLink()
{
    auto o = VoyagerSession::defaultOptions();
    o.linkCheck = true;
    return o;
}

// The status is compared for exact equality, so this text must match the processor's wording
// character for character.
constexpr const char* linkLostText =
    "The Voyager stopped answering. Turn one of its knobs: if the screen follows, the cable into the "
    "Voyager's MIDI IN is out. If nothing moves, check the cable from its MIDI OUT.";

// Clearing the test home before and after each test keeps anything one test leaves there from
// reaching the next.
class Supervision : public ::testing::Test
{
protected:
    void SetUp() override { clearTestHome(); }
    void TearDown() override { clearTestHome(); }
};
}

// The processor should ask for the synth's sound once, 1500 ms after it is built, and afterwards
// check the link every 3 s without replacing the sound it read.
TEST_F (Supervision, TheStartUpStepReadsTheSynth1500msAfterConstruction)
{
    VoyagerSession s (beforeStartUp (true));
    auto& p = s.proc();
    s.synth.setSound (SimulatedVoyager::makeProgram (3, 7));

    // At 1490 ms the start-up step is 10 ms away, so nothing has been sent yet and started is
    // still false.
    s.runFor (1490);
    EXPECT_TRUE (s.synthHeard().empty());
    EXPECT_FALSE (p.started);

    // one tick by hand, to see the message before the answer lands
    s.harness.clock.advance (20);
    p.timerCallback();
    EXPECT_TRUE (p.started);
    EXPECT_EQ (p.status, "Reading the Voyager's current sound...");
    s.settle();
    ASSERT_EQ (s.synthHeard().size(), 1u);
    EXPECT_TRUE (isRequest (s.synthHeard()[0]));
    EXPECT_EQ (p.status, "Read from the Voyager: D-008");
    EXPECT_EQ (p.getDump(), SimulatedVoyager::makeProgram (3, 7));

    // then the link is checked every 3 s and the sound stays
    s.synth.clearReceived();
    s.runFor (6500);
    EXPECT_EQ (count (s.synthHeard(), isRequest), 2u);
    EXPECT_EQ (p.getDump(), SimulatedVoyager::makeProgram (3, 7));
    EXPECT_EQ (p.warning(), "");
}

// A project restored before start-up takes the place of the start-up read: no request goes out,
// and AUTO-SEND alone decides whether the restored sound is sent.
TEST_F (Supervision, AProjectRestoredBeforeStartUpIsSentInsteadOfReadingTheSynth)
{
    struct Case
    {
        bool autoSend;
        bool sent;
        const char* status;
    };
    const Case cases[] = {
        { true, true, "Sent the whole panel to the Voyager" },
        { false, false, "AUTO-SEND is off - press SEND ALL to put this sound on the Voyager" },
    };
    for (const auto& c : cases)
    {
        // The loop runs both cases inside one test, so the fixture's clearing has to be repeated
        // here for each case.
        clearTestHome();
        VoyagerSession s (beforeStartUp());
        auto& p = s.proc();
        ProcessorTestAccess::settings (p).autoSend = c.autoSend;

        auto project = SimulatedVoyager::makeProgram (5, 5);
        // Builds a state blob in the shape setStateInformation reads: a VoyagerRME element with
        // the dump in base64, wrapped by copyXmlToBinary.
        juce::XmlElement xml ("VoyagerRME");
        xml.setAttribute ("dump", juce::MemoryBlock (project.data(), project.size()).toBase64Encoding());
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        // The restore lands at 500 ms, well before the start-up step at 1500 ms.
        s.runFor (500);
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (p.restoredBeforeStart);

        s.runFor (1300);   // past the start-up step and the controllers 250 ms after the dump
        const auto heard = s.synthHeard();
        // Streaming autoSend into each check shows which case failed.
        EXPECT_EQ (count (heard, isRequest), 0u) << c.autoSend;
        EXPECT_EQ (count (heard, isDump), c.sent ? 1u : 0u) << c.autoSend;
        EXPECT_EQ (p.status, c.status);
        if (c.sent)
        {
            const auto dump = std::find_if (heard.begin(), heard.end(), isDump);
            ASSERT_NE (dump, heard.end());
            // The dump that goes out must be exactly the restored project, built for device ID 0.
            EXPECT_EQ (*dump, voy::makePanelDump (project, 0));
        }
    }
}

// For each cable in turn, the test covers pulling it, detecting the loss, finding the cable with a
// knob turn, and the recovery with the sound sent back 500 ms after it.
TEST_F (Supervision, ALostLinkIsFoundAndExplainedForEitherCable)
{
    struct Case
    {
        const char* cable;
        // Unplugs (false) or replugs (true) the one cable this case is about.
        std::function<void (SimulatedVoyager&, bool)> plug;
        // A knob turn reaches the plug-in only while the synth's MIDI OUT is still connected,
        // which is the case where its MIDI IN cable is the one pulled.
        bool knobArrives;
        const char* warningAfterKnob;
    };
    const Case cases[] = {
        { "synth's MIDI OUT", [] (SimulatedVoyager& v, bool in) { v.setMidiOutCable (in); }, false,
          "NO ANSWER - TURN A KNOB ON THE VOYAGER TO FIND WHICH CABLE" },
        { "synth's MIDI IN", [] (SimulatedVoyager& v, bool in) { v.setMidiInCable (in); }, true,
          "CABLE OUT: INTERFACE MIDI OUT > VOYAGER MIDI IN" },
    };
    for (const auto& c : cases)
    {
        clearTestHome();
        VoyagerSession s (checkingTheLink());
        auto& p = s.proc();
        // The sound counts as chosen for the whole case. The closing checks expect it to go back
        // to the synth once the link returns.
        ProcessorTestAccess::soundChosen (p) = true;
        // Waits until the synth has answered one request and nothing is pending, so the cable is
        // pulled with no request in flight.
        ASSERT_TRUE (s.runUntil ([&] { return s.synth.dumpsAnswered() == 1 && ! p.linkSupervision().isAwaiting(); }, 200)) << c.cable;

        c.plug (s.synth, false);
        // The checks run every 3 s, so the next request goes out within 3100 ms and supervision is
        // left awaiting its answer.
        ASSERT_TRUE (s.runUntil ([&] { return p.linkSupervision().isAwaiting(); }, 3100)) << c.cable;
        const double asked = s.harness.clock.nowMs();
        // The loss should be declared 3500 ms after that request, the sum of the three waits noted
        // below, within 10 ms.
        ASSERT_TRUE (s.runUntil ([&] { return p.linkSupervision().isLost(); }, 5000)) << c.cable;
        // two answers missed: 1.5 s, 0.5 s, 1.5 s
        EXPECT_NEAR (s.harness.clock.nowMs() - asked, 3500.0, 10.0) << c.cable;
        EXPECT_EQ (p.status, linkLostText);
        EXPECT_EQ (p.warning(), "NO ANSWER - TURN A KNOB ON THE VOYAGER TO FIND WHICH CABLE");

        // Cutoff is turned on the synth. With only its MIDI IN cable out, the controller still
        // arrives and the missing cable is named. With its MIDI OUT out, nothing arrives and the
        // general warning stays.
        s.synth.turnKnob (idx ("cutoff"), 5000);
        s.tick();
        s.settle();
        EXPECT_EQ (p.linkSupervision().cableFound(), c.knobArrives) << c.cable;
        EXPECT_EQ (p.warning(), c.warningAfterKnob) << c.cable;
        if (c.knobArrives)
        {
            EXPECT_EQ (p.status, "Found it: the cable into the Voyager's MIDI IN is unplugged");
        }

        // back in: the next answer ends it, and the sound goes back 500 ms later
        c.plug (s.synth, true);
        ASSERT_TRUE (s.runUntil ([&] { return ! p.linkSupervision().isLost(); }, 2500)) << c.cable;
        EXPECT_EQ (p.status, "The Voyager is answering again");
        EXPECT_EQ (p.warning(), "");
        s.synth.clearReceived();
        // The dump is expected in a 20 ms window around 500 ms after recovery: none at 490 ms, one
        // by 510 ms.
        s.runFor (490);
        EXPECT_EQ (count (s.synthHeard(), isDump), 0u) << c.cable;
        s.runFor (20);
        EXPECT_EQ (count (s.synthHeard(), isDump), 1u) << c.cable;
    }
}

// Turning the check off while the link is lost must clear the lost state and the warning in one
// tick, and stop every further message to the synth.
TEST_F (Supervision, SwitchingTheCheckOffSendsNothingAndForgetsALostLink)
{
    VoyagerSession s (checkingTheLink());
    auto& p = s.proc();
    // A synth that is switched off answers nothing, so the loss is reached within 4000 ms.
    s.synth.setPowered (false);
    ASSERT_TRUE (s.runUntil ([&] { return p.linkSupervision().isLost(); }, 4000));

    ProcessorTestAccess::settings (p).linkCheck = false;
    s.tick();
    EXPECT_FALSE (p.linkSupervision().isLost());
    EXPECT_EQ (p.warning(), "");

    // sentCount is the link's running total. An unchanged total after 10 s means no request or
    // anything else went out.
    const int sent = p.getLink().sentCount.load();
    s.runFor (10000);
    EXPECT_EQ (p.getLink().sentCount.load(), sent);
}

// Both cases share one harness, and the output case runs first and reconnects the output before
// the input case removes its port.
TEST_F (Supervision, AVanishedPortIsReopenedWithin2sOfItsReturn)
{
    HostHarness h;
    auto& p = h.proc();
    ProcessorTestAccess::soundChosen (p) = true;

    struct Case
    {
        bool output;
        const char* warning;
    };
    // The warning names the port by its shown name, in capitals.
    for (const auto& c : { Case { true, "OUTPUT NOT CONNECTED: VIRTUAL OUT 1" },
                           Case { false, "INPUT NOT CONNECTED: VIRTUAL IN 1" } })
    {
        auto isOpen = [&] { return c.output ? p.hasOutput() : p.hasInput(); };
        if (c.output)
            h.midi.removeOutput (HostHarness::outId);
        else
            h.midi.removeInput (HostHarness::inId);
        // The 201-tick bound stops the loop if the port is never seen as gone.
        for (int k = 0; k < 201 && isOpen(); ++k)
            h.tick();
        EXPECT_FALSE (isOpen()) << c.warning;
        EXPECT_EQ (p.warning(), c.warning);

        const double back = h.clock.nowMs();
        if (c.output)
        {
            // The sink is connected again so that messages reach h.wire. The input needs no such
            // step.
            h.midi.addOutput (HostHarness::outId, HostHarness::outName);
            h.midi.connectOutput (HostHarness::outId, h.wire.sink());
        }
        else
        {
            h.midi.addInput (HostHarness::inId, HostHarness::inName);
        }
        for (int k = 0; k < 201 && ! isOpen(); ++k)
            h.tick();
        EXPECT_TRUE (isOpen()) << c.warning;
        // The port must be open again within 2 s of its return, allowing 10 ms for tick
        // granularity.
        EXPECT_LE (h.clock.nowMs() - back, 2010.0);
        EXPECT_EQ (p.warning(), "");
        // Only the output case goes on to the read and the send-back that follow the reconnection.
        if (! c.output)
            continue;

        // 1.5 s after the output came back the synth is asked what it holds;
        // nothing answers here, so the chosen sound goes out when the time is up
        EXPECT_EQ (p.status, "Output reconnected: Virtual Out 1");
        h.wire.clear();
        // 1490 ms is just short of the 1.5 s mark, so the wire must still be empty. The next 20 ms
        // crosses it.
        h.advance (1490);
        h.settle (60);
        EXPECT_TRUE (sysExOf (h.wireEntries()).empty());
        h.advance (20);
        ASSERT_TRUE (h.waitForWire (1));
        EXPECT_EQ (sysExOf (h.wireEntries()).at (0), voy::makeDumpRequest (0));
        h.wire.clear();
        // No synth is on the wire, so the request goes unanswered. 2500 ms later the processor's
        // own dump, for device ID 0, is the next SysEx on the wire.
        h.advance (2500);
        ASSERT_TRUE (h.waitForWire (1));
        EXPECT_EQ (sysExOf (h.wireEntries()).at (0), voy::makePanelDump (p.getDump(), 0));
    }
}

// Keys go down on channel 3, the plug-in's channel goes back to 1, the output
// vanishes and the keys come up, after the plug-in noticed or just before:
// their note-offs are lost, and when the output is back nothing is left down
// on any channel.
TEST_F (Supervision, NotesReleasedWhileTheOutputWasGoneEndWhereTheyBeganWhenItComesBack)
{
    using Down = std::set<std::pair<int, int>>;
    // Both keys are written on channel 1 at sample 10. The held notes are expected on the
    // processor's channel setting, not on channel 1.
    auto keys = [] (bool down) {
        juce::MidiBuffer midi;
        for (const int n : { 60, 64 })
            midi.addEvent (down ? juce::MidiMessage::noteOn (1, n, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, n), 10);
        return midi;
    };
    // false releases the keys after the processor has seen the output gone; true releases them
    // right after removal, before it notices.
    for (const bool beforeNoticed : { false, true })
    {
        clearTestHome();
        VoyagerSession s;
        auto& p = s.proc();
        auto& h = s.harness;
        ProcessorTestAccess::soundChosen (p) = true;
        ProcessorTestAccess::settings (p).channel = 2;
        h.runBlock (keys (true));
        s.runFor (50);
        // With the channel setting at 2, the synth holds notes 60 and 64 under channel index 2.
        ASSERT_EQ (s.synth.downOnAnyChannel(), (Down { { 2, 60 }, { 2, 64 } }));
        // The setting changes while the keys are still down, so a note-off sent on the new channel
        // would miss them.
        ProcessorTestAccess::settings (p).channel = 0;

        h.midi.removeOutput (HostHarness::outId);
        if (beforeNoticed)
            h.runBlock (keys (false));
        ASSERT_TRUE (s.runUntil ([&] { return ! p.hasOutput(); }, 2100)) << beforeNoticed;
        if (! beforeNoticed)
            h.runBlock (keys (false));
        s.runFor (100);

        h.midi.addOutput (HostHarness::outId, HostHarness::outName);
        // The simulated synth has to be attached to the port that was added again before anything
        // can reach it.
        s.synth.reconnectPorts();
        ASSERT_TRUE (s.runUntil ([&] { return p.hasOutput(); }, 2100)) << beforeNoticed;
        s.runFor (100);
        s.settle();
        EXPECT_EQ (s.synth.downOnAnyChannel(), Down {}) << beforeNoticed;
    }
}

TEST_F (Supervision, TheSynthOnAnotherChannelIsNamed)
{
    VoyagerSession s;
    auto& p = s.proc();
    // The warning names setChannel(2) as CH 3, so the number shown is one above the synth's
    // channel index.
    s.synth.setChannel (2);
    s.synth.setDeviceId (5);   // and deaf to our requests

    s.synth.turnKnob (idx ("cutoff"), 3000);
    s.settle();
    // A controller on a channel other than the processor's must not move the parameter.
    EXPECT_NE (p.quantized (idx ("cutoff")), 3000);   // not our channel

    p.readFromVoyager();
    // 2510 ms after READ the request has gone unanswered; the status then lists what to check and
    // the warning names the channel that was heard.
    s.runFor (2510);
    EXPECT_EQ (p.status, "No answer from the Voyager - check the MIDI ports, SysEx ID and SysEx enable (MASTER)");
    EXPECT_EQ (p.warning(), "VOYAGER IS SENDING ON CH 3 - SET MIDI CHANNEL 3 IN MASTER");

    // choosing the input again starts afresh
    p.setInputPort (HostHarness::inId, HostHarness::inName);
    EXPECT_EQ (p.warning(), "");
}

// Each case builds a new harness and breaks one thing, or a pair of things, and checks which
// single warning is shown. An empty string means no warning.
TEST_F (Supervision, TheWarningNamesTheFirstProblem)
{
    struct Case
    {
        const char* what;
        std::function<void (VoyagerProcessor&)> setUp;
        const char* expected;
    };
    const Case cases[] = {
        { "all well", [] (VoyagerProcessor&) {}, "" },
        { "no output chosen", [] (VoyagerProcessor& p) { ProcessorTestAccess::settings (p).outPort = ProcessorTestAccess::settings (p).outName = ""; },
          "PICK THE PORT TO THE VOYAGER'S MIDI IN - PRESS MASTER" },
        { "output gone, no name", [] (VoyagerProcessor& p) { ProcessorTestAccess::link (p).closeOutput(); ProcessorTestAccess::settings (p).outName = ""; },
          "OUTPUT NOT CONNECTED: VIRT-OUT-1" },
        { "no input chosen", [] (VoyagerProcessor& p) { ProcessorTestAccess::settings (p).inPort = ProcessorTestAccess::settings (p).inName = ""; },
          "PICK THE VOYAGER'S MIDI OUT IN MASTER" },
        { "input gone", [] (VoyagerProcessor& p) { ProcessorTestAccess::link (p).closeInput(); },
          "INPUT NOT CONNECTED: VIRTUAL IN 1" },
        { "nothing arriving", [] (VoyagerProcessor& p) { ProcessorTestAccess::setReadUnanswered (p, true); },
          "NOTHING ARRIVING FROM THE VOYAGER - CHECK CABLES, SYSEX ID, SYSEX ON" },
        { "foreign channel", [] (VoyagerProcessor& p) { ProcessorTestAccess::setReadUnanswered (p, true); ProcessorTestAccess::link (p).foreignChannel = 12; },
          "VOYAGER IS SENDING ON CH 12 - SET MIDI CHANNEL 12 IN MASTER" },
        { "foreign channel, read answered", [] (VoyagerProcessor& p) { ProcessorTestAccess::link (p).foreignChannel = 12; }, "" },
        { "our channel seen", [] (VoyagerProcessor& p) { ProcessorTestAccess::setReadUnanswered (p, true); ProcessorTestAccess::link (p).foreignChannel = 1; ProcessorTestAccess::setLink (p, true); },
          "NO ANSWER - TURN A KNOB ON THE VOYAGER TO FIND WHICH CABLE" },
        { "cable found", [] (VoyagerProcessor& p) { ProcessorTestAccess::setLink (p, true, true); },
          "CABLE OUT: INTERFACE MIDI OUT > VOYAGER MIDI IN" },
    };
    for (const auto& c : cases)
    {
        HostHarness h;
        c.setUp (h.proc());
        EXPECT_EQ (h.proc().warning(), c.expected) << c.what;
    }
}

// The link is gone both ways for a while: the musician turns cutoff on the
// synth (unheard) and resonance on the screen (never arrives). When the link
// returns, the plug-in's sound goes back on the synth, the synth's version is
// one undo step away, and the status says so. A synth that still holds what
// it was sent gets the plain message and no extra step.
TEST_F (Supervision, ASoundChangedOnTheSynthWhileUnreachableIsOneUndoAway)
{
    struct Case
    {
        const char* how;
        bool byPorts;   // the MIDI interface unplugged (else both cables)
        bool knobTurned;
    };
    const Case cases[] = {
        { "cables out and in again", false, true },
        { "interface unplugged and back", true, true },
        { "cables out, nothing changed on the synth", false, false },
    };
    // resonance is edited on the screen during the outage, and cutoff is turned on the synth.
    const int cutoff = idx ("cutoff"), resonance = idx ("resonance");

    for (const auto& c : cases)
    {
        clearTestHome();
        VoyagerSession s (checkingTheLink());
        auto& p = s.proc();
        auto& h = s.harness;
        ProcessorTestAccess::soundChosen (p) = true;
        // After SEND ALL, 600 ms is past the dump and its controllers 250 ms later, so the synth
        // holds the plug-in's sound.
        p.sendAll();
        s.runFor (600);
        ASSERT_EQ (s.synth.sound(), p.getDump()) << c.how;
        const int ownCutoff = p.quantized (cutoff), oldResonance = p.quantized (resonance);
        // Each new value is picked far from the current one so that it always differs: a cutoff of
        // 9000 becomes 1000, one of 3000 becomes 15000.
        const int turned = ownCutoff > 8000 ? 1000 : 15000;
        const int edited = oldResonance > 8000 ? 2000 : 14000;

        if (c.byPorts)
        {
            h.midi.removeOutput (HostHarness::outId);
            h.midi.removeInput (HostHarness::inId);
            ASSERT_TRUE (s.runUntil ([&] { return ! p.hasOutput() && ! p.hasInput(); }, 2100)) << c.how;
        }
        else
        {
            s.synth.setMidiInCable (false);
            s.synth.setMidiOutCable (false);
            ASSERT_TRUE (s.runUntil ([&] { return p.linkSupervision().isLost(); }, 8000)) << c.how;
        }
        if (c.knobTurned)
        {
            s.synth.turnKnob (cutoff, turned);
            p.setFromUi (resonance, edited);
            ASSERT_TRUE (s.synth.waitUntilQuiet (2000)) << c.how;   // said while nothing listened
        }
        s.runFor (1000);
        // Kept so that the undo checks can compare against the sound the synth held while
        // unreachable.
        const auto synthMeanwhile = s.synth.sound();
        const bool couldUndo = p.canUndoSound();
        const size_t stepsBefore = ProcessorTestAccess::history (p).undoSteps();

        if (c.byPorts)
        {
            h.midi.addOutput (HostHarness::outId, HostHarness::outName);
            h.midi.addInput (HostHarness::inId, HostHarness::inName);
            s.synth.reconnectPorts();
        }
        else
        {
            s.synth.setMidiInCable (true);
            s.synth.setMidiOutCable (true);
        }
        // A changed synth expects the status for a sound sent over a synth change; an unchanged
        // one expects the plain send-all text.
        const juce::String expectedStatus = c.knobTurned ? VoyagerProcessor::statusText (VoyagerProcessor::Msg::sentOverSynthChange)
                                                         : VoyagerProcessor::statusText (VoyagerProcessor::Msg::sentAll);
        ASSERT_TRUE (s.runUntil ([&] { return p.status == expectedStatus; }, 12000)) << c.how << ": " << p.status;
        s.settle();

        // the plug-in's sound is on the synth, with the screen's edit and its own cutoff
        EXPECT_EQ (p.quantized (cutoff), ownCutoff) << c.how;
        EXPECT_EQ (s.synth.value (cutoff), ownCutoff) << c.how;
        EXPECT_EQ (s.synth.value (resonance), p.quantized (resonance)) << c.how;
        // When the synth changed, exactly two undo steps are added; otherwise none, and whether an
        // undo is possible stays as it was.
        EXPECT_EQ (ProcessorTestAccess::history (p).undoSteps(), stepsBefore + (c.knobTurned ? 2u : 0u)) << c.how;
        if (! c.knobTurned)
        {
            EXPECT_EQ (p.canUndoSound(), couldUndo) << c.how;
            continue;
        }

        // one undo: the synth's version, on the synth and on the screen; redo: back
        const int editedNow = p.quantized (resonance);
        ASSERT_TRUE (p.undoSound()) << c.how;
        s.runFor (300);
        s.settle();
        // After one undo, cutoff is the value read from the synth's sound during the outage, and
        // resonance is back to its value before the screen edit.
        EXPECT_EQ (p.quantized (cutoff), voy::readValue (synthMeanwhile, voy::controls()[(size_t) cutoff])) << c.how;
        EXPECT_EQ (p.quantized (resonance), oldResonance) << c.how;
        EXPECT_EQ (s.synth.value (cutoff), p.quantized (cutoff)) << c.how;
        // Redo brings back both the plug-in's own cutoff and the screen's resonance edit.
        ASSERT_TRUE (p.redoSound()) << c.how;
        s.runFor (300);
        EXPECT_EQ (p.quantized (cutoff), ownCutoff) << c.how;
        EXPECT_EQ (p.quantized (resonance), editedNow) << c.how;
    }
}

// READ pressed while the link is lost: when the synth answers, its sound is the
// one the musician asked for, not a change to keep apart.
TEST_F (Supervision, AReadAnsweredAsTheLinkReturnsTakesTheSynthsSoundWithoutAnExtraStep)
{
    // READ is pressed as the cables go back, so the answer is the sound asked for and must be
    // taken without an extra undo step for a synth-side change.
    VoyagerSession s (checkingTheLink());
    auto& p = s.proc();
    ProcessorTestAccess::soundChosen (p) = true;
    p.sendAll();
    s.runFor (600);
    s.synth.setMidiInCable (false);
    s.synth.setMidiOutCable (false);
    ASSERT_TRUE (s.runUntil ([&] { return p.linkSupervision().isLost(); }, 8000));
    const int cutoff = idx ("cutoff");
    // The synth's cutoff is moved far from the plug-in's, so the synth's sound differs from the
    // plug-in's by the time it answers.
    s.synth.turnKnob (cutoff, p.quantized (cutoff) > 8000 ? 1000 : 15000);
    s.runFor (500);
    const size_t stepsBefore = ProcessorTestAccess::history (p).undoSteps();

    s.synth.setMidiInCable (true);
    s.synth.setMidiOutCable (true);
    p.readFromVoyager();
    ASSERT_TRUE (s.runUntil ([&] { return p.status == VoyagerProcessor::statusText (VoyagerProcessor::Msg::sentAll); }, 5000))
        << p.status;
    EXPECT_EQ (p.getDump(), s.synth.sound());
    EXPECT_LE (ProcessorTestAccess::history (p).undoSteps(), stepsBefore + 1);   // the read itself
}

// Keeping parameters, dump and synth in step: each change reaches the other
// places once and never comes back to where it started.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HostHarness.h"
#include "TestSupport.h"
#include "VoyagerSession.h"
#include "ProcessorTestAccess.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

namespace
{
// Looks a control up by its id through voy::indexOf.
int idx (const char* id) { return voy::indexOf (id); }

// Wraps a panel dump as a MidiMessage so that it can be fed in as if the synth had sent it.
juce::MidiMessage dumpMessage (const PanelDump& d, int deviceId = 0)
{
    const auto bytes = voy::makePanelDump (d, deviceId);
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}

// Seeding juce::Random makes each seed give the same dump on every run. Each byte is kept in
// 0..127, the range of a SysEx data byte.
PanelDump randomDump (int seed)
{
    juce::Random r (seed);
    PanelDump d {};
    for (auto& b : d)
        b = (uint8_t) r.nextInt (128);
    return d;
}
}

// A screen move must put one coarse/fine controller pair on the wire, whether blocks are running
// or only the timer is.
TEST (Sync, AKnobMovedOnScreenPutsExactlyOnePairOnTheWire)
{
    struct Case
    {
        const char* what;
        bool blocksRunning;
    };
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
        EXPECT_EQ (p.touchedControl(), cutoff);
        EXPECT_TRUE (p.soundIsChosen());

        // Five rounds give both sending paths a chance to fire; the pair must still appear only
        // once.
        for (int k = 0; k < 5; ++k)
        {
            if (c.blocksRunning)
                h.runBlock();
            h.tick();
        }
        ASSERT_TRUE (h.waitForWire (2)) << c.what;
        h.settle (40);
        // 9000 splits into coarse 9000 >> 7 = 70 on CC 19 and fine 9000 & 127 = 40 on CC 51, both
        // on channel 1.
        EXPECT_EQ (controllersOf (h.wireEntries()), (std::vector<Bytes> { { 0xB0, 19, 70 }, { 0xB0, 51, 40 } })) << c.what;
        EXPECT_EQ (h.wire.size(), 2u) << c.what;
        // sentValue holds 9000, the value the synth was last given.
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
    // Coarse 80 and fine 5 give 80 * 128 + 5 = 10245.
    const int v = (80 << 7) | 5;
    EXPECT_EQ (p.quantized (cutoff), v);
    // The parameter, sentValue, the dump and dumpValue all take the synth's value; the test then
    // expects nothing to be sent back.
    EXPECT_EQ (p.sentValue[(size_t) cutoff].load(), v);
    EXPECT_EQ (voy::readValue (p.getDump(), voy::controls()[(size_t) cutoff]), v);
    EXPECT_EQ (p.dumpValue[(size_t) cutoff], v);
    EXPECT_EQ (p.touchedControl(), cutoff);

    // Twenty blocks and ticks plus 300 ms give every sending path its chance; the wire must stay
    // empty.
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
    struct Case
    {
        int channel;
        int cc;
        int data;
        const char* id;
        int expected;
    };   // expected -1: unchanged
    // clang-format off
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
    // clang-format on
    HostHarness h;
    auto& p = h.proc();
    // Recording is off so that these controllers only move parameters and open no host gestures.
    ProcessorTestAccess::settings (p).recordHardware = false;
    for (const auto& c : cases)
    {
        // Kept for the case that expects no change.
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
    // 9 is held to 6, while 2 passes unchanged.
    EXPECT_EQ (p.bank, 6);
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 32, 2));
    EXPECT_EQ (p.bank, 2);
}

// A hardware turn held for two seconds should show the host one gesture, which ends only once 400
// ms have passed with no controller.
TEST (Sync, HardwareTurnsBecomeOneHostGestureEnding400msAfterTheLastController)
{
    HostHarness h;
    auto& p = h.proc();
    ASSERT_TRUE (p.getSettings().recordHardware);
    const int cutoff = idx ("cutoff");

    double last = 0;
    for (int k = 0; k < 100; ++k)   // two seconds, a coarse/fine pair every 20 ms
    {
        // The values climb by 50 from 4000 to 8950; each one is sent as coarse v >> 7 and fine v &
        // 127.
        const int v = 4000 + 50 * k;
        h.fromSynth (juce::MidiMessage::controllerEvent (1, 19, v >> 7));
        h.fromSynth (juce::MidiMessage::controllerEvent (1, 51, v & 127));
        last = h.clock.nowMs();
        h.advance (20);
    }
    EXPECT_EQ (h.host->count (HostListener::Event::End, cutoff), 0) << "still turning";
    // 600 ms after the last pair is well past the 400 ms in which the gesture should end.
    h.advance (600);

    EXPECT_EQ (h.host->count (HostListener::Event::Begin, cutoff), 1);
    ASSERT_EQ (h.host->count (HostListener::Event::End, cutoff), 1);
    const auto end = std::find_if (h.host->events.begin(), h.host->events.end(),
                                   [] (const HostListener::Event& e) { return e.kind == HostListener::Event::End; });
    // The end must fall 400 to 410 ms after the last controller, allowing one tick of slack.
    EXPECT_GE (end->timeMs - last, 400.0);
    EXPECT_LE (end->timeMs - last, 410.0);
    EXPECT_EQ (p.quantized (cutoff), 4000 + 50 * 99);
    EXPECT_EQ (h.wire.size(), 0u);
}

TEST (Sync, WithoutRecordingTheParameterChangesSilently)
{
    HostHarness h;
    auto& p = h.proc();
    ProcessorTestAccess::settings (p).recordHardware = false;
    // Sync is sent as the opposite of its current state, 0 or 127, so the parameter really changes
    // while the host sees no event.
    h.fromSynth (juce::MidiMessage::controllerEvent (1, 77, p.quantized (idx ("sync")) ? 0 : 127));
    h.advance (500);
    EXPECT_TRUE (h.host->events.empty());
}

// EDIT settings go out only inside a dump. Two changes 30 ms apart give a single dump, and nothing
// is sent without auto-send, yet neither case is left marked.
TEST (Sync, TwoEditChangesWithin60msSendOneDump)
{
    struct Case
    {
        bool autoSendEdits;
        size_t dumps;
    };
    for (const auto& c : { Case { true, 1 }, Case { false, 0 } })
    {
        HostHarness h;
        auto& p = h.proc();
        ProcessorTestAccess::settings (p).autoSendEdits = c.autoSendEdits;
        const int bendUp = idx ("eBendUp"), kbMode = idx ("eKbMode");
        // The new values are picked to differ from the current ones, so each setFromUi is a real
        // change.
        const int bend = p.quantized (bendUp) == 3 ? 4 : 3;
        const int mode = p.quantized (kbMode) == 2 ? 1 : 2;

        p.setFromUi (bendUp, bend);
        const double first = h.clock.nowMs();
        h.advance (30);
        p.setFromUi (kbMode, mode);
        h.advance (30);
        h.settle (20);
        // 60 ms after the first change nothing has been sent.
        EXPECT_EQ (h.wire.size(), 0u) << "nothing within 60 ms";

        h.advance (200);
        h.settle (100);
        const auto dumps = sysExOf (h.wireEntries());
        ASSERT_EQ (dumps.size(), c.dumps);
        EXPECT_EQ (controllersOf (h.wireEntries()).size(), 0u) << "EDIT settings have no controller";
        EXPECT_FALSE (p.editsAreDirty());
        EXPECT_EQ (voy::readValue (p.getDump(), voy::controls()[(size_t) bendUp]), bend);
        EXPECT_EQ (voy::readValue (p.getDump(), voy::controls()[(size_t) kbMode]), mode);
        if (c.dumps == 1)
        {
            ASSERT_EQ (dumps[0].size(), 149u);
            // The dump carries both changes and is built for the current device ID.
            EXPECT_EQ (dumps[0], voy::makePanelDump (p.getDump(), p.getSettings().deviceId));
        }
        juce::ignoreUnused (first);
    }
}

// A program change from the synth always updates the program number; only with followPC is the
// sound then asked for, between 290 and 310 ms later.
TEST (Sync, ProgramChangeFromTheSynthFollowsWhenAsked)
{
    for (const bool follow : { true, false })
    {
        HostHarness h;
        auto& p = h.proc();
        ProcessorTestAccess::settings (p).followPC = follow;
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
            EXPECT_EQ (sysex[0], voy::makeDumpRequest (p.getSettings().deviceId));
            // A set readDeadline shows that a read is now pending.
            EXPECT_GT (p.readDeadline, 0.0);
        }
        else
        {
            EXPECT_TRUE (sysex.empty());
        }
    }
}

// A dump from the synth is taken unless it answers the processor's own link check. In every case
// the awaited check ends, and nothing is sent back.
TEST (Sync, AnArrivingDumpIsAppliedOnlyWhenItIsNotALinkCheckAnswer)
{
    struct Case
    {
        const char* what;
        bool readPending;
        bool linkRequestSent;
        bool applied;
    };
    const Case cases[] = {
        { "answer to a read", true, true, true },
        { "link check answer", false, true, false },
        { "unasked dump", false, false, true },
    };
    for (const auto& c : cases)
    {
        HostHarness h;
        auto& p = h.proc();
        const auto before = p.getDump();
        auto incoming = randomDump (7);
        voy::setName (incoming, "Wobble Bass");
        // A readDeadline of 0 means no read is pending; otherwise it is 2 s ahead.
        p.readDeadline = c.readPending ? h.clock.nowMs() + 2000 : 0;
        // A link request, when set, went out 100 ms before the dump arrives.
        ProcessorTestAccess::setLinkRequest (p, c.linkRequestSent, c.linkRequestSent ? h.clock.nowMs() - 100 : 0);

        h.fromSynth (dumpMessage (incoming, 5));   // any device ID is accepted
        EXPECT_FALSE (p.linkSupervision().isAwaiting()) << c.what;
        EXPECT_EQ (p.getDump(), c.applied ? incoming : before) << c.what;
        if (c.applied)
        {
            EXPECT_EQ (p.status, juce::String ("Read from the Voyager: Wobble Bass")) << c.what;
            EXPECT_EQ (p.readDeadline, 0.0);
            EXPECT_TRUE (p.soundIsChosen());
            // Each of the first 64 controls must read as its value in the incoming dump.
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
    const auto before = p.getDump();
    p.readDeadline = h.clock.nowMs() + 2000;
    auto good = voy::makePanelDump (randomDump (3), 0);

    // Dropping the first byte and writing the SysEx start back at the front leaves a well-started
    // message of 148 bytes.
    std::vector<uint8_t> shortened (good.begin() + 1, good.end());   // 148 bytes
    shortened.front() = 0xF0;
    auto wrongType = good;
    // Byte 4 is the byte isDump checks in the supervision tests, changed here to a different
    // value.
    wrongType[4] = 0x03;
    for (const auto& bytes : { shortened, wrongType })
    {
        h.fromSynth (juce::MidiMessage (bytes.data(), (int) bytes.size()));
        EXPECT_EQ (p.getDump(), before);
        // A rejected message must leave the pending read in place.
        EXPECT_GT (p.readDeadline, 0.0);
    }
}

// The random dump sets every bit, including bits no control uses. The test checks they survive
// READ and SEND ALL and that the dump reaches the synth before any controller.
TEST (Sync, ReadThenSendAllLeavesSynthAndPluginWithTheSameBytes)
{
    VoyagerSession session;
    auto& p = session.proc();
    const auto synthSound = randomDump (42);   // every bit at random, also the ones no control uses
    session.synth.setSound (synthSound);

    p.readFromVoyager();
    EXPECT_EQ (p.status, juce::String ("Asking the Voyager for its current sound..."));
    // The read should be answered within 3000 ms, and the deadline cleared once it is.
    ASSERT_TRUE (session.runUntil ([&] { return p.getDump() == synthSound; }, 3000));
    EXPECT_EQ (p.readDeadline, 0.0);

    session.synth.clearReceived();
    session.synth.setSound (PanelDump {});   // forgets it: only SEND ALL can bring it back
    p.sendAll();
    session.settle();
    EXPECT_EQ (session.synth.sound(), synthSound) << "the dump carries every bit, modelled or not";
    EXPECT_EQ (p.getDump(), synthSound);

    session.runFor (300);   // the controllers follow 250 ms after the dump
    session.settle();
    EXPECT_EQ (p.status, juce::String ("Sent the whole panel to the Voyager"));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (session.synth.value (i), p.quantized (i)) << voy::controls()[(size_t) i].id;

    const auto heard = session.synthHeard();
    ASSERT_FALSE (heard.empty());
    EXPECT_EQ (heard.front(), voy::makePanelDump (synthSound, p.getSettings().deviceId)) << "the dump goes first";
    size_t controllers = 0;
    // Counts the channel messages with a controller status byte, on any channel.
    for (const auto& m : heard)
        controllers += (m.size() == 3 && (m[0] & 0xF0) == 0xB0) ? 1u : 0u;
    EXPECT_EQ (controllers, 79u) << "every controller, forced";
}

// With no ports open, SEND ALL and READ only set a status shown for 8000 ms. Neither starts a read
// or leaves work queued.
TEST (Sync, SendAllAndReadNeedAnOutput)
{
    HostHarness::Options o;
    o.openPorts = false;
    HostHarness h (o);
    auto& p = h.proc();
    // Pointers to member functions run both actions through the same checks.
    for (auto op : { &VoyagerProcessor::sendAll, &VoyagerProcessor::readFromVoyager })
    {
        // Clearing the status first makes each action have to set it again.
        p.status = {};
        (p.*op)();
        EXPECT_EQ (p.status, juce::String ("No MIDI output chosen - press MASTER to pick the Voyager's port"));
        EXPECT_NEAR (p.statusUntil - h.clock.nowMs(), 8000.0, 1e-6);
    }
    EXPECT_EQ (p.readDeadline, 0.0);
    h.advance (300);
    EXPECT_TRUE (p.deferred.empty());
}

//==============================================================================
// The synth is known to hold what it last said, not what the plug-in last sent.

namespace
{
// The three ways the synth's cutoff changes without the plug-in sending it.
enum class SynthMove
{
    knob,
    read,
    programChangeRead
};
// The three ways the plug-in's cutoff is set back to its earlier value.
enum class SetBack
{
    screen,
    automation,
    hostUndo
};

// The synth changes cutoff by itself and the plug-in follows.
void synthChangesCutoff (VoyagerSession& s, SynthMove move, int value)
{
    const int cutoff = idx ("cutoff");
    // A copy of the synth's sound with the new cutoff, used by the read and program paths; the
    // knob path sends only controllers.
    auto sound = s.synth.sound();
    voy::writeValue (sound, voy::controls()[(size_t) cutoff], value);
    switch (move)
    {
        case SynthMove::knob:
            s.synth.turnKnob (cutoff, value);
            s.settle();
            break;
        case SynthMove::read:
            s.synth.setSound (sound);
            // No settle here; the caller waits until the plug-in's cutoff shows the new value.
            s.proc().readFromVoyager();
            break;
        case SynthMove::programChangeRead:
            // Storing the sound as program 0/3 and then picking it makes the synth announce a
            // program change, which the caller expects the plug-in to follow.
            s.synth.setProgram (0, 3, sound);
            s.synth.pickPreset (0, 3);
            s.settle();
            break;
    }
}

void setCutoffBack (VoyagerSession& s, SetBack how, int value)
{
    const int cutoff = idx ("cutoff");
    // 16383 is the 14-bit maximum, so 9000 becomes about 0.5494.
    const float normalised = (float) value / 16383.0f;
    switch (how)
    {
        case SetBack::screen:
            s.proc().setFromUi (cutoff, value);
            break;
        case SetBack::automation:   // the host's audio thread runs
        {
            s.harness.automate (cutoff, normalised);
            const double due = s.harness.runBlock();
            // runBlock returns a time on the real high-resolution counter, so settling goes on
            // until 20 ms past it in real time.
            while (juce::Time::getMillisecondCounterHiRes() < due + 20.0)
                s.harness.settle (10);
            break;
        }
        case SetBack::hostUndo:   // no audio running: the timer sends
            // With no audio running, only the timer can send this change.
            s.proc().params[(size_t) cutoff]->setValueNotifyingHost (normalised);
            break;
    }
}
}

// The plug-in should treat the synth as holding what it last reported. After the synth moves
// cutoff to 5000, setting it back to 9000 must reach the synth once, by every path.
TEST (Sync, AControlSetBackAfterTheSynthChangedItselfReachesTheSynthOnce)
{
    struct Case
    {
        const char* what;
        SynthMove move;
        SetBack back;
    };
    const Case cases[] = {
        { "knob on the synth, then the screen", SynthMove::knob, SetBack::screen },
        { "knob on the synth, then host undo", SynthMove::knob, SetBack::hostUndo },
        { "READ, then automation", SynthMove::read, SetBack::automation },
        { "READ, then the screen", SynthMove::read, SetBack::screen },
        { "program-change read, then host undo", SynthMove::programChangeRead, SetBack::hostUndo },
        { "program-change read, then automation", SynthMove::programChangeRead, SetBack::automation },
    };
    const int cutoff = idx ("cutoff");
    const auto& c = voy::controls()[(size_t) cutoff];
    constexpr int plugins = 9000, synths = 5000;

    for (const auto& k : cases)
    {
        VoyagerSession s;
        auto& p = s.proc();
        p.setFromUi (cutoff, plugins);
        s.runFor (30);
        ASSERT_EQ (s.synth.value (cutoff), plugins) << k.what;

        synthChangesCutoff (s, k.move, synths);
        ASSERT_TRUE (s.runUntil ([&] { return p.quantized (cutoff) == synths; }, 1000)) << k.what;
        // sentValue follows the synth to 5000, so going back to 9000 counts as a change to send.
        EXPECT_EQ (p.sentValue[(size_t) cutoff].load(), synths) << k.what;
        s.runFor (100);
        // Clearing here leaves only what the set-back sends in synthHeard.
        s.synth.clearReceived();

        setCutoffBack (s, k.back, plugins);
        s.runFor (200);
        // 9000 goes out as coarse 70 and fine 40, each exactly once.
        EXPECT_EQ (s.synthHeard(), (std::vector<Bytes> { { 0xB0, (uint8_t) c.cc, plugins >> 7 },
                                                         { 0xB0, (uint8_t) c.ccFine, plugins & 127 } }))
            << k.what;
        EXPECT_EQ (s.synth.value (cutoff), p.quantized (cutoff)) << k.what;
    }
}

//==============================================================================
// A restore is the newest sound: a read asked for before it has no say.

TEST (Sync, ARestoredProjectIsNotReplacedByTheAnswerToAnEarlierRead)
{
    enum class Pending
    {
        programChange,
        programChangeAsked,
        portsCameUp,
        read
    };
    struct Case
    {
        const char* what;
        Pending pending;
    };
    const Case cases[] = {
        { "program change on the synth, read still to ask", Pending::programChange },
        { "program change on the synth, answer on its way", Pending::programChangeAsked },
        { "ports came up, read still to ask", Pending::portsCameUp },
        { "READ, answer on its way", Pending::read },
    };
    for (const auto& c : cases)
    {
        VoyagerSession s;
        auto& p = s.proc();
        // followPC is on only in the program-change cases, so picking the preset starts a read in
        // those cases alone.
        const bool followsPc = c.pending == Pending::programChange || c.pending == Pending::programChangeAsked;
        const bool asked = c.pending == Pending::programChangeAsked || c.pending == Pending::read;
        ProcessorTestAccess::settings (p).followPC = followsPc;
        s.synth.setProgram (2, 7, randomDump (11));
        s.synth.pickPreset (2, 7);
        s.settle();

        // An asked read's answer is held back, to arrive after the restore.
        s.synth.setSysExReceive (! asked);
        if (c.pending == Pending::portsCameUp)
            p.portsBecameReady (VoyagerProcessor::PortsReady::cameBack);
        if (c.pending == Pending::read)
            p.readFromVoyager();
        if (asked)
            ASSERT_TRUE (s.runUntil ([&] { return p.readDeadline > 0 && s.synth.received().size() > 0; }, 400)) << c.what;
        s.runFor (50);
        // SysEx is received again so that the restore's dump reaches the synth.
        s.synth.setSysExReceive (true);

        const auto project = randomDump (12);
        juce::XmlElement xml ("VoyagerRME");
        xml.setAttribute ("dump", juce::MemoryBlock (project.data(), project.size()).toBase64Encoding());
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        p.setStateInformation (state.getData(), (int) state.getSize());
        if (asked)
            s.harness.fromSynth (dumpMessage (s.synth.sound()));   // the late answer

        s.runFor (1000);
        s.settle();
        EXPECT_EQ (p.getDump(), project) << c.what;
        std::vector<Bytes> dumps;
        for (const auto& m : s.synthHeard())
            if (m.size() == 149)
                dumps.push_back (m);
        // The only 149-byte message the synth hears must be the project's dump, built for device
        // ID 0.
        EXPECT_EQ (dumps, std::vector<Bytes> { voy::makePanelDump (project, 0) }) << c.what << ": the restore sends the project's sound";
        for (int i = 0; i < VoyagerProcessor::numControls; ++i)
            EXPECT_EQ (s.synth.value (i), p.quantized (i)) << c.what << " " << voy::controls()[(size_t) i].id;
        // No status may say the synth's sound was read.
        EXPECT_FALSE (p.status.startsWith ("Read from the Voyager")) << c.what;
    }
}

//==============================================================================
// An EDIT setting goes out only inside a dump; none may fall between two sends.

TEST (Sync, AnEditChangeJustBeforeTheControllersOfSendAllFollowsInADump)
{
    VoyagerSession s;
    auto& p = s.proc();
    const int bendUp = idx ("eBendUp");
    const int bend = p.quantized (bendUp) == 3 ? 4 : 3;

    p.sendAll();
    s.runFor (240);
    // The host's audio ran a moment ago: neither the screen nor the timer
    // sends; the next block would, but the controllers come first.
    p.lastBlockMs = s.harness.clock.nowMs();
    p.setFromUi (bendUp, bend);
    s.runFor (20);
    ASSERT_EQ (p.status, juce::String ("Sent the whole panel to the Voyager"));

    // The 400 ms without a block leaves the timer to send the marked change as a dump.
    s.runFor (400);   // the host's audio has stopped: the timer sends
    s.settle();
    EXPECT_EQ (s.synth.value (bendUp), bend);
    EXPECT_EQ (s.synth.sound(), p.getDump());
}

// RENAME and SEND TO VOYAGER each send at most one dump, holding the marked EDIT change. Only
// RENAME depends on auto-send, and in every case the mark is cleared.
TEST (Sync, RenameAndSendToVoyagerSendOneDumpWithEverythingInIt)
{
    struct Case
    {
        const char* what;
        bool rename;
        bool autoSendEdits;
        size_t dumps;
    };
    const Case cases[] = {
        { "RENAME", true, true, 1 },
        { "RENAME without auto-send", true, false, 0 },
        { "SEND TO VOYAGER", false, true, 1 },
        { "SEND TO VOYAGER without auto-send", false, false, 1 },
    };
    for (const auto& c : cases)
    {
        VoyagerSession s;
        auto& p = s.proc();
        ProcessorTestAccess::settings (p).autoSendEdits = c.autoSendEdits;
        const int kbMode = idx ("eKbMode");
        const int mode = p.quantized (kbMode) == 2 ? 1 : 2;
        p.setFromUi (kbMode, mode);   // marked, not yet sent
        ASSERT_TRUE (p.editsAreDirty()) << c.what;

        if (c.rename)
            p.renameSound ("Night Lead");
        else
            EXPECT_TRUE (p.sendPanelDump()) << c.what;
        s.runFor (300);
        s.settle();

        size_t dumps = 0;
        for (const auto& m : s.synthHeard())
            dumps += m.size() == 149 ? 1u : 0u;
        // Counts messages of dump size: one dump, or none, for each case.
        EXPECT_EQ (dumps, c.dumps) << c.what << ": the change goes out once";
        EXPECT_FALSE (p.editsAreDirty()) << c.what;
        if (c.rename)
        {
            EXPECT_EQ (voy::getName (p.getDump()), "Night Lead") << c.what;
            EXPECT_TRUE (p.soundIsChosen()) << c.what;
        }
        if (c.dumps > 0)
        {
            EXPECT_EQ (s.synth.sound(), p.getDump()) << c.what;
            EXPECT_EQ (s.synth.value (kbMode), mode) << c.what;
        }
    }
}

// The audio thread claims an automated EDIT setting while the message thread
// folds and sends the dump: the value is either in that dump or still marked.
TEST (Sync, AnEditChangeClaimedWhileTheDumpIsFoldedIsNotLost)
{
    HostHarness h;
    auto& p = h.proc();
    const int bendUp = idx ("eBendUp");
    const auto& c = voy::controls()[(size_t) bendUp];
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    for (int round = 0; round < 300; ++round)
    {
        // The values cycle 1 to 9, so most rounds move the setting away from the last one.
        const int value = 1 + round % 9;
        // convertTo0to1 maps the setting to its parameter's normalised range, as a host's
        // automation would send it.
        const float normalised = p.params[(size_t) bendUp]->convertTo0to1 ((float) value);
        std::atomic<bool> go { false };
        std::thread audio ([&] {
            // A spin on go starts the automation as close as possible to sendAll.
            while (! go.load()) {}
            p.params[(size_t) bendUp]->setValue (normalised);   // host automation
            p.processBlock (buffer, midi);
        });
        go = true;
        p.sendAll();
        audio.join();

        // sentValue matching the value shows that the audio side claimed the change.
        const bool claimed = p.sentValue[(size_t) bendUp].load() == value;
        if (claimed && ! p.editsAreDirty())
            ASSERT_EQ (voy::readValue (p.getDump(), c), value) << "round " << round << ": claimed, not sent, not marked";
        // Clearing the queued work drops SEND ALL's controllers before the 200 ms advance.
        p.deferred.clear();   // no controllers: they would only slow the rounds
        h.advance (200);      // whatever is marked goes out before the next round
    }
}

//==============================================================================
// A program picked on the synth is the newest sound: nothing the plug-in still
// had to send for the sound before may land on it.

TEST (Sync, AProgramPickedOnTheSynthIsNotOverwrittenByWhatWasStillToGo)
{
    // Three kinds of send still queued when a program is picked on the synth. None of them may
    // overwrite the picked sound.
    enum class Pending
    {
        editDump,       // an EDIT change's dump, due 60 ms after it
        sendAllKnobs,   // SEND ALL's controllers, due 250 ms after its dump
        sendBack        // the ports came back to a changed synth: the sound goes back 500 ms after its answer
    };
    struct Case
    {
        const char* what;
        Pending pending;
    };
    const Case cases[] = {
        { "EDIT change on the screen, then the pick", Pending::editDump },
        { "SEND ALL, then the pick", Pending::sendAllKnobs },
        { "ports came back, then the pick", Pending::sendBack },
    };
    const int bendUp = idx ("eBendUp"), cutoff = idx ("cutoff");
    for (const auto& c : cases)
    {
        VoyagerSession s;
        auto& p = s.proc();
        // The sound is stored as program 1/2 now but picked only after the pending send is set up.
        const auto picked = randomDump (31);
        s.synth.setProgram (1, 2, picked);
        // Moving cutoff first makes the plug-in's sound differ from the program that will be
        // picked.
        p.setFromUi (cutoff, 9000);
        s.runFor (100);

        switch (c.pending)
        {
            case Pending::editDump:
                p.setFromUi (bendUp, p.quantized (bendUp) == 3 ? 4 : 3);
                s.runFor (20);
                break;
            case Pending::sendAllKnobs:
                p.sendAll();
                s.runFor (100);
                break;
            case Pending::sendBack:
                s.synth.setSound (randomDump (32));
                p.portsBecameReady (VoyagerProcessor::PortsReady::cameBack);
                // Waits until the send-back is queued, then 20 ms more, so that it is still due
                // when the pick arrives.
                ASSERT_TRUE (s.runUntil ([&] { return ! p.deferred.empty(); }, 1000)) << c.what;
                s.runFor (20);
                break;
        }
        s.synth.clearReceived();
        s.synth.pickPreset (1, 2);
        s.settle();
        // 1500 ms is past every pending time: 60 ms, 250 ms, and 500 ms after the answer.
        s.runFor (1500);
        s.settle();

        for (const auto& m : s.synthHeard())
            EXPECT_NE (m.size(), 149u) << c.what << ": a whole sound went over the pick";
        // Each control must hold the picked program's value on both the synth and the plug-in.
        for (int i = 0; i < VoyagerProcessor::numControls; ++i)
        {
            const auto& control = voy::controls()[(size_t) i];
            EXPECT_EQ (s.synth.value (i), voy::readValue (picked, control)) << c.what << " " << control.id;
            EXPECT_EQ (p.quantized (i), voy::readValue (picked, control)) << c.what << " " << control.id;
        }
    }
}

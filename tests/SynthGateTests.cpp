// The one gate to the synth: every source of a sound change is kept back
// while a bank scan, a port search or an offline render holds the synth,
// passes while the plug-in is only bypassed, and once the hold lifts the
// synth holds exactly the sound the plug-in shows. Notes always pass.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "HostHarness.h"
#include "ProcessorTestAccess.h"
#include "SoundExplorer.h"
#include "TestSupport.h"
#include "VoyagerSession.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;
using Hold = SynthGate::Hold;
using Kind = SynthGate::Kind;
using Fate = SynthGate::Fate;

namespace
{
int idx (const char* id) { return voy::indexOf (id); }
const voy::Control& control (const char* id) { return voy::controls()[(size_t) idx (id)]; }

// The controls two sounds differ in, or "other bits".
std::string differing (const PanelDump& a, const PanelDump& b)
{
    std::string out;
    for (const auto& c : voy::controls())
        if (voy::readValue (a, c) != voy::readValue (b, c))
            out += c.id.toStdString() + " " + std::to_string (voy::readValue (a, c)) + "/"
                 + std::to_string (voy::readValue (b, c)) + " ";
    return out.empty() && a != b ? "other bits" : out;
}

bool isPanelDump (const Bytes& m) { return m.size() == voy::makePanelDump (PanelDump {}, 0).size(); }
bool isBankSelect (const Bytes& m) { return (m[0] & 0xF0) == 0xB0 && (m[1] == 0 || m[1] == 32); }

// Of what the synth heard: the messages that change its sound, apart from a
// scan's own program selects.
struct Heard
{
    int controllers = 0, dumps = 0, notes = 0;
};

Heard sortOut (const std::vector<Bytes>& heard)
{
    Heard h;
    for (const auto& m : heard)
    {
        if ((m[0] & 0xF0) == 0xB0 && ! isBankSelect (m) && m[1] < 120)   // not ALL NOTES OFF and its kin
            ++h.controllers;
        else if (m[0] == 0xF0 && isPanelDump (m))
            ++h.dumps;
        else if ((m[0] & 0xE0) == 0x80)
            ++h.notes;
    }
    return h;
}

HostHarness::Options simulatedTime()
{
    auto o = VoyagerSession::defaultOptions();
    o.simulatedTime = true;
    return o;
}

// A session whose synth holds the plug-in's sound, with sound B set up in
// the other slot (a knob and an EDIT setting apart, so it needs a dump), a
// project saved with sound B, and one undo step to take back. Host blocks and
// the timer run every 10 ms of simulated time, as in a host: the link sends a
// block's timed messages when they fall due.
struct Rig
{
    VoyagerSession session { simulatedTime() };
    HostHarness& h = session.harness;
    VoyagerProcessor& p = session.proc();
    juce::MemoryBlock projectB;

    Rig()
    {
        clearTestHome();
        session.synth.setSound (p.getDump());
        p.switchAbSlot();
        p.setFromUi (idx ("cutoff"), 3000);
        p.setFromUi (idx ("eBendUp"), 5);
        run (300);
        p.getStateInformation (projectB);
        p.switchAbSlot();
        p.setFromUi (idx ("resonance"), 7000);
        run (400);
        p.syncDumpFromParams();
        EXPECT_EQ (differing (session.synth.sound(), p.getDump()), "") << "set up";
        session.synth.clearReceived();
    }

    void screen (const char* id, int value)
    {
        auto* param = p.params[(size_t) idx (id)];
        param->beginChangeGesture();
        p.setFromUi (idx (id), value);
        param->endChangeGesture();
    }

    void run (double ms)
    {
        for (double t = 0; t < ms; t += 10.0)
        {
            h.runBlock();
            session.tick();
        }
        session.settle();
    }

    // The devices vanish and come back while the plug-in shows a sound the
    // synth never got; RESCAN finds each change at once.
    void reconnect()
    {
        h.midi.removeOutput (HostHarness::outId);
        h.midi.removeInput (HostHarness::inId);
        p.rescanPorts();
        screen ("cutoff", 777);
        h.midi.addOutput (HostHarness::outId, HostHarness::outName);
        h.midi.addInput (HostHarness::inId, HostHarness::inName);
        session.synth.reconnectPorts();
        p.rescanPorts();
    }

    void begin (Hold hold)
    {
        switch (hold)
        {
            case Hold::scan: p.startScan ({ 0 }); break;
            case Hold::offline: p.setNonRealtime (true); break;
            case Hold::bypass: h.bypassed = true; break;
            case Hold::portSearch:
                // a synth that does not answer: the search probes every device ID
                // of every output, long enough for a reconnect to play out
                session.synth.setSysExReceive (false);
                for (int k = 0; k < 8; ++k)
                    h.midi.addOutput ("other-out-" + juce::String (k), "Other Out " + juce::String (k));
                p.startPortSearch();
                break;
            case Hold::closing:
            default: break;
        }
        run (20);
        ASSERT_TRUE (p.synthGate().isHeld (hold));
        session.synth.clearReceived();
    }

    void end (Hold hold)
    {
        switch (hold)
        {
            case Hold::scan: p.stopScan(); break;
            case Hold::offline: p.setNonRealtime (false); break;
            case Hold::bypass: h.bypassed = false; break;
            case Hold::portSearch:
                session.synth.setSysExReceive (true);
                p.cancelPortSearch();
                break;
            case Hold::closing:
            default: break;
        }
        run (20);
        EXPECT_FALSE (p.synthGate().isHeld (hold));
    }
};

struct Source
{
    const char* name;
    std::function<void (Rig&)> act;
    bool userAction;           // undo, A/B and EXPLORE wait for a scan instead of changing the sound
    bool step = false;         // a sequencer row plays; the sound itself stays
    double playsOutMs = 700;   // until what it sends later (a deferred SEND ALL) is due
};

const std::vector<Source>& sources()
{
    static const std::vector<Source> list {
        { "screen knob", [] (Rig& r) { r.screen ("cutoff", 12345); }, false },
        { "automation", [] (Rig& r) { r.h.automate (idx ("resonance"), 0.9f); }, false },
        { "EDIT setting", [] (Rig& r) { r.screen ("eBendDown", 3); }, false },
        { "A/B switch", [] (Rig& r) { r.p.switchAbSlot(); }, true },
        { "EXPLORE", [] (Rig& r) {
             explore::Locks locks {};
             locks[(size_t) explore::Section::Output] = true;
             r.p.syncDumpFromParams();
             r.p.applyExplored (explore::randomise (r.p.getDump(), locks, 7), "Randomised");
         },
          true },
        { "undo", [] (Rig& r) { r.p.undoSound(); }, true },
        { "sequencer step", [] (Rig& r) {
             auto& row = ProcessorTestAccess::seqRows (r.p)[0];
             for (int k = 0; k < 16; ++k)
                 row.steps[(size_t) k] = 0.2f + 0.05f * (float) k;
             row.rate = 3;
             row.target = idx ("cutoff");
             r.h.playHead.playing = true;
         },
          false, true },
        { "restore", [] (Rig& r) { r.p.setStateInformation (r.projectB.getData(), (int) r.projectB.getSize()); }, false },
        // the plug-in asks the synth 1.5 s after the ports return, and sends half a second after the answer
        { "reconnect", [] (Rig& r) { r.reconnect(); }, false, false, 2500 },
    };
    return list;
}
}

//==============================================================================
TEST (SynthGate, EachHoldKeepsBackWhatItMustAndOwesTheWholeSoundOnce)
{
    // clang-format off
    struct Case { Hold hold; std::array<Fate, SynthGate::kNumKinds> fates; };
    const Case cases[] = {
        //                        controller     step           wholeSound     program
        { Hold::scan,         { { Fate::owed,    Fate::dropped, Fate::owed,    Fate::owed    } } },
        { Hold::portSearch,   { { Fate::passes,  Fate::passes,  Fate::owed,    Fate::passes  } } },
        { Hold::offline,      { { Fate::owed,    Fate::dropped, Fate::owed,    Fate::owed    } } },
        { Hold::bypass,       { { Fate::passes,  Fate::dropped, Fate::passes,  Fate::passes  } } },
        { Hold::closing,      { { Fate::dropped, Fate::dropped, Fate::dropped, Fate::dropped } } },
    };
    // clang-format on
    MidiLink link;   // no port open: what passes goes nowhere
    for (const auto& c : cases)
    {
        for (int k = 0; k < SynthGate::kNumKinds; ++k)
        {
            const auto kind = (Kind) k;
            SynthGate gate (link);
            EXPECT_EQ (SynthGate::fateOf (c.hold, kind), c.fates[(size_t) k]) << (int) c.hold << " " << k;
            gate.hold (c.hold);
            EXPECT_EQ (gate.passes (kind), c.fates[(size_t) k] == Fate::passes) << (int) c.hold << " " << k;
            EXPECT_EQ (link.holdSoundChanges.load(), c.hold == Hold::scan) << "the link drops waiting changes only for a scan";
            if (! gate.passes (kind))
                gate.held (kind);
            EXPECT_FALSE (gate.takeOwed()) << "nothing is owed while the hold lasts";
            gate.release (c.hold);
            EXPECT_FALSE (link.holdSoundChanges.load());
            EXPECT_EQ (gate.takeOwed(), c.fates[(size_t) k] == Fate::owed) << (int) c.hold << " " << k;
            EXPECT_FALSE (gate.takeOwed()) << "owed once";
        }
    }

    // Two holds: the sound is owed until the last lifts; bypass delays nothing.
    SynthGate gate (link);
    gate.hold (Hold::scan);
    gate.hold (Hold::portSearch);
    EXPECT_FALSE (gate.sendSound (voy::makePanelDump (PanelDump {}, 0)));
    gate.release (Hold::scan);
    EXPECT_FALSE (gate.takeOwed());
    gate.hold (Hold::bypass);
    gate.release (Hold::portSearch);
    EXPECT_TRUE (gate.takeOwed());
}

TEST (SynthGate, EverySourceWaitsForEachHoldAndTheSynthEndsWithTheScreensSound)
{
    // What the synth hears of a source during the hold: nothing that changes
    // its sound, no whole sound, or all of it.
    enum class During
    {
        nothing,
        noDump,
        everything
    };
    struct Case
    {
        Hold hold;
        During during, steps;
    };
    const Case cases[] = { { Hold::scan, During::nothing, During::nothing },
                           { Hold::portSearch, During::noDump, During::everything },
                           { Hold::offline, During::nothing, During::nothing },
                           { Hold::bypass, During::everything, During::nothing } };

    for (const auto& c : cases)
    {
        for (const auto& source : sources())
        {
            const auto what = std::string (source.name) + " during hold " + std::to_string ((int) c.hold);
            Rig r;
            const auto before = r.p.getDump();
            r.begin (c.hold);
            source.act (r);
            r.run (source.playsOutMs);
            EXPECT_TRUE (r.p.synthGate().isHeld (c.hold)) << what << ": the hold lasted";
            const auto heard = sortOut (r.session.synthHeard());
            switch (source.step ? c.steps : c.during)
            {
                case During::nothing:
                    EXPECT_EQ (heard.controllers, 0) << what;
                    EXPECT_EQ (heard.dumps, 0) << what;
                    break;
                case During::noDump:
                    EXPECT_EQ (heard.dumps, 0) << what;
                    break;
                case During::everything:
                    EXPECT_GT (heard.controllers + heard.dumps, 0) << what;
                    break;
            }
            if ((c.hold == Hold::scan && source.userAction) || source.step)
                EXPECT_EQ (r.p.getDump(), before) << what << ": unchanged";
            else
                EXPECT_NE (r.p.getDump(), before) << what;

            r.h.playHead.playing = false;   // the rows let go of their knobs
            r.session.synth.clearReceived();
            r.end (c.hold);
            r.run (1000);
            r.p.syncDumpFromParams();
            EXPECT_EQ (differing (r.session.synth.sound(), r.p.getDump()), "") << what << ": after the hold";
            // The whole sound owed goes out once; a scan puts it back itself.
            // (Open: an EDIT setting made during a scan goes out with a dump
            // of its own as well, just before the scan's.)
            const int dumpsAfter = sortOut (r.session.synthHeard()).dumps;
            if (c.hold == Hold::scan)
                EXPECT_GE (dumpsAfter, 1) << what << ": after the hold";
            if (! (c.hold == Hold::scan && std::string (source.name) == "EDIT setting"))
                EXPECT_LE (dumpsAfter, 1) << what << ": after the hold";
        }
    }
}

TEST (SynthGate, ClosingRightAfterEachSourceSendsNoSoundChangeButGivesRowKnobsBack)
{
    for (const auto& source : sources())
    {
        Rig r;
        source.act (r);
        r.run (100);   // what went out at once is out; deferred sends still wait
        const int ownCutoff = r.p.quantized (idx ("cutoff"));
        r.session.synth.clearReceived();
        r.h.destroyProcessor();
        r.session.synth.waitUntilQuiet (2000);
        const auto heard = sortOut (r.session.synthHeard());
        EXPECT_EQ (heard.dumps, 0) << source.name;
        if (source.step)
            EXPECT_EQ (r.session.synth.value (idx ("cutoff")), ownCutoff) << source.name << ": the row's knob back";
        else
            EXPECT_EQ (heard.controllers, 0) << source.name;
    }
}

TEST (SynthGate, TheTracksNotesPassAScanAndAPortSearch)
{
    for (const auto hold : { Hold::scan, Hold::portSearch })
    {
        Rig r;
        r.begin (hold);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
        r.h.runBlock (midi);
        r.run (100);
        EXPECT_EQ (sortOut (r.session.synthHeard()).notes, 2) << (int) hold;
        r.end (hold);
    }
}

TEST (SynthGate, DuringAPortSearchNoWholeSoundGoesOutSoALoopBackCannotPassForTheSynth)
{
    // Output 0 comes straight back in on input 1 (a "Midi Through" port) and
    // is the output chosen now; the synth is on output 2 and input 2.
    clearTestHome();
    HostHarness::Options o;
    o.openPorts = false;
    HostHarness h (o);
    auto& p = h.proc();
    const auto outId = [] (int k) { return "usb-out-" + juce::String (k); };
    const auto inId = [] (int k) { return "usb-in-" + juce::String (k); };
    for (int k = 0; k < 3; ++k)
    {
        h.midi.addOutput (outId (k), "USB MIDI " + juce::String (k));
        h.midi.addInput (inId (k), "USB MIDI " + juce::String (k));
    }
    std::mutex loopLock;
    std::vector<Bytes> looped;
    h.midi.connectOutput (outId (0), [&] (const juce::MidiMessage& m) {
        {
            const std::lock_guard l (loopLock);
            looped.push_back ({ m.getRawData(), m.getRawData() + m.getRawDataSize() });
        }
        h.midi.sendToInput (inId (1), m);
    });
    SimulatedVoyager synth (h.midi, outId (2), inId (2));
    ProcessorTestAccess::link (p).openOutput (outId (0), "USB MIDI 0");

    const auto tick = [&] {
        h.advance (10.0);
        synth.waitUntilQuiet (2000);
        h.midi.waitUntilDelivered (2000);
        pumpMessages (1);
    };
    const auto probing = [&] { return p.portSearchProgress().state == PortFinder::State::probingConfiguredId
                                   || p.portSearchProgress().state == PortFinder::State::probingOtherIds; };

    // Sound B differs by an EDIT setting: switching sends a whole sound.
    p.switchAbSlot();
    p.setFromUi (idx ("eBendUp"), 7);
    for (int k = 0; k < 50; ++k)
        tick();
    p.switchAbSlot();
    for (int k = 0; k < 50; ++k)
        tick();

    h.settle (100);
    {
        const std::lock_guard l (loopLock);
        looped.clear();
    }
    ASSERT_TRUE (p.startPortSearch());
    struct Step
    {
        int atTick;
        std::function<void()> act;
    };
    const Step steps[] = {
        { 1, [&] { p.switchAbSlot(); } },
        { 3, [&] { p.switchAbSlot(); } },
        { 5, [&] { h.automate (idx ("eBendDown"), 1.0f); h.runBlock(); } },
    };
    bool dumpWhileProbing = false;
    for (int k = 0; k < 1000 && probing(); ++k)
    {
        for (const auto& s : steps)
            if (s.atTick == k)
                s.act();
        tick();
        const std::lock_guard l (loopLock);
        for (const auto& m : looped)
            dumpWhileProbing = dumpWhileProbing || isPanelDump (m);
    }
    ASSERT_FALSE (probing());
    EXPECT_FALSE (dumpWhileProbing);
    // The ports are taken when the channel step ends.
    p.skipChannelStep();
    for (int k = 0; k < 5; ++k)
        tick();
    EXPECT_EQ (p.getSettings().outPort, outId (2));
    EXPECT_EQ (p.getSettings().inPort, inId (2));

    // Once found, the synth gets the sound as the screen has it.
    for (int k = 0; k < 300; ++k)
        tick();
    h.settle (100);
    synth.waitUntilQuiet (2000);
    p.syncDumpFromParams();
    EXPECT_EQ (synth.sound(), p.getDump());
}

// Loading presets onto the synth and reading whole banks from it: the exact
// traffic, the master volume that never changes, one host gesture per changed
// control, and a scan that keeps what it found whatever happens.

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "TestSupport.h"
#include "ProcessorTestAccess.h"
#include "VoyagerSession.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

namespace
{
// Tests for loading presets from the library onto the synth, stepping between them and scanning
// whole banks back from it. Each test builds either a HostHarness, which drives the processor on
// its own and records what it puts on the wire, or a VoyagerSession, which pairs the processor
// with a simulated Voyager that answers program changes and dump requests. The helpers build
// presets from panel data, snapshot every quantized control value and pick dump messages out of
// recorded traffic. The fixture clears the test home before and after each test, so a library file
// or backup written by one test is never read by the next.
int idx (const char* id) { return voy::indexOf (id); }
const voy::Control& ctl (const char* id) { return voy::controls()[(size_t) idx (id)]; }

// The dump is written with device ID 0 and the controller pairs come from the same panel data, so
// both halves of the preset describe one sound.
VoyagerPreset presetOf (const PanelDump& d, const juce::String& name)
{
    return { name, voy::makePanelDump (d, 0), voy::ccPairsFromDump (d) };
}

// The snapshot is indexed by control number, so two snapshots can be compared element by element
// to find the changed controls.
std::vector<int> valuesOf (VoyagerProcessor& p)
{
    std::vector<int> v;
    for (int i = 0; i < VoyagerProcessor::numControls; ++i)
        v.push_back (p.quantized (i));
    return v;
}

// Every changed control reached the host as one complete gesture; unchanged ones not at all.
void expectOneGesturePerChange (const HostListener& host, const std::vector<int>& before, const std::vector<int>& after)
{
    for (int i = 0; i < VoyagerProcessor::numControls; ++i)
    {
        // A control counts as changed only when its quantized value differs, so a control that
        // receives its old value again must produce no Begin and no End at all.
        const int expected = before[(size_t) i] != after[(size_t) i] ? 1 : 0;
        EXPECT_EQ (host.count (HostListener::Event::Begin, i), expected) << voy::controls()[(size_t) i].id;
        EXPECT_EQ (host.count (HostListener::Event::End, i), expected) << voy::controls()[(size_t) i].id;
    }
}

// A message is taken as a dump only when it is exactly 149 bytes long, starts with the SysEx byte
// 0xF0 and has 0x02 at index 4; shorter SysEx, such as requests, is not counted.
bool isDumpMessage (const Bytes& b) { return b.size() == 149 && b[0] == 0xF0 && b[4] == 0x02; }

size_t countDumps (const std::vector<Bytes>& messages)
{
    return (size_t) std::count_if (messages.begin(), messages.end(), isDumpMessage);
}

Bytes lastDumpHeard (VoyagerSession& s)
{
    const auto heard = s.synthHeard();
    // The search runs from the back so the most recent dump wins; with none heard, the empty Bytes
    // compares unequal to any real dump.
    const auto last = std::find_if (heard.rbegin(), heard.rend(), isDumpMessage);
    return last != heard.rend() ? *last : Bytes {};
}

class Presets : public ::testing::Test
{
protected:
    void SetUp() override { clearTestHome(); }
    void TearDown() override { clearTestHome(); }
};
}

// Master volume is pinned at 3000, both as the parameter and as the value already sent, while the
// stored preset carries 16000; loading must keep 3000.
TEST_F (Presets, AValidPresetIsSentWholeAndKeepsTheMasterVolume)
{
    HostHarness h;
    auto& p = h.proc();
    const int vol = idx ("masterVol");
    p.setParamQ (vol, 3000, false);
    p.sentValue[(size_t) vol] = 3000;

    // Bank 1, program 4 is the library key B-005: the bank becomes a letter and the program is
    // shown one-based.
    auto d = SimulatedVoyager::makeProgram (1, 4);
    voy::writeValue (d, ctl ("masterVol"), 16000);
    voy::writeValue (d, ctl ("eBendUp"), 4);
    ProcessorTestAccess::library (p).presets["B-005"] = presetOf (d, "Warm Bass");
    const auto before = valuesOf (p);
    // Clearing the listener leaves only the gestures caused by loadPreset to be counted.
    h.host->clear();

    p.loadPreset (1, 4);

    auto expected = d;
    // The expected panel is the stored one with only master volume put back, so eBendUp's 4 from
    // the dump is expected to arrive.
    voy::writeValue (expected, ctl ("masterVol"), 3000);
    EXPECT_EQ (p.getDump(), expected);
    EXPECT_EQ (p.bank, 1);
    EXPECT_EQ (p.program, 4);
    EXPECT_TRUE (p.soundIsChosen());
    EXPECT_EQ (p.status, "B-005  Warm Bass");
    expectOneGesturePerChange (*h.host, before, valuesOf (p));

    // the dump at once, the controllers 250 ms later
    ASSERT_TRUE (h.waitForWire (1));
    // Advancing 240 ms and then settling shows that only the single dump entry is on the wire
    // before the controllers are due.
    h.advance (240);
    h.settle (100);
    auto wire = h.wireEntries();
    ASSERT_EQ (wire.size(), 1u);
    EXPECT_EQ (wire[0].bytes, voy::makePanelDump (expected, 0));

    h.advance (20);
    // After 20 ms more the wire holds the dump plus 79 controller entries; master volume's pair
    // must carry 3000 as coarse 3000 >> 7 = 23 and fine 3000 & 127 = 56.
    ASSERT_TRUE (h.waitForWire (1 + 79));
    const auto cc = controllersOf (h.wireEntries());
    const auto& mv = ctl ("masterVol");
    EXPECT_NE (std::find (cc.begin(), cc.end(), Bytes { 0xB0, (uint8_t) mv.cc, (uint8_t) (3000 >> 7) }), cc.end());
    EXPECT_NE (std::find (cc.begin(), cc.end(), Bytes { 0xB0, (uint8_t) mv.ccFine, (uint8_t) (3000 & 127) }), cc.end());
}

TEST_F (Presets, AKnobsOnlyPresetSetsWhatItHasAndSendsTheWholeSound)
{
    HostHarness h;
    auto& p = h.proc();
    const int vol = idx ("masterVol");
    // 0x1FFF = 8191 sets coarse 63 and fine 127, so the later result (100 << 7) | 27 = 12827
    // proves both halves were replaced by the preset's pairs.
    p.setParamQ (idx ("cutoff"), 0x1FFF, false);   // fine bits to be replaced
    // The dump is brought in line with the parameters first, so the final readValue check shows
    // the knob values were written into the dump.
    p.syncDumpFromParams();
    const int editBefore = p.quantized (idx ("eBendUp"));
    const int volBefore = p.quantized (vol);

    struct Case
    {
        const char* id;
        int data;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        { "lfoSync", 100, 3 },      // four positions: data >> 5
        { "mwSource", 90, 4 },      // six positions: 64..95
        { "pSource", -3, 0 },       // below range
        { "osc3Range", 64, 1 },
        { "sync", 63, 0 },
        { "resonance", 200, 127 << 7 },   // data limited to 127; the fine bits stay 0
    };
    // clang-format on
    std::vector<int> cc { ctl ("cutoff").cc, 100, ctl ("cutoff").ccFine, 27 };
    // The controller list is flat: number, data, number, data, read two at a time.
    for (const auto& c : cases)
        cc.insert (cc.end(), { ctl (c.id).cc, c.data });
    // Read in twos, the tail gives (-5, 99), (200, 5), (88, 127), (masterVol, 0) and a lone cutoff
    // number; master volume's 0 must not land, and the lone number must not disturb cutoff's
    // 12827.
    cc.insert (cc.end(), { -5, 99, 200, 5, 88, 127, ctl ("masterVol").cc, 0, ctl ("cutoff").cc });   // odd: last ignored
    // An empty dump marks the preset as knobs only; bank 2, program 9 is the key C-010.
    ProcessorTestAccess::library (p).presets["C-010"] = { "Knobs", {}, cc };
    // Resonance and release start at 0, so their moves to 127 << 7 = 16256 and to 1 show up as
    // gestures.
    p.setParamQ (idx ("resonance"), 0, false);
    p.setParamQ (idx ("release"), 0, false);
    const auto before = valuesOf (p);
    h.host->clear();

    p.loadPreset (2, 9);

    EXPECT_EQ (p.quantized (idx ("cutoff")), (100 << 7) | 27);
    for (const auto& c : cases)
        EXPECT_EQ (p.quantized (idx (c.id)), c.expected) << c.id;
    EXPECT_EQ (p.quantized (idx ("release")), 1);   // controller 88
    EXPECT_EQ (p.quantized (vol), volBefore);
    EXPECT_EQ (p.quantized (idx ("eBendUp")), editBefore);
    EXPECT_EQ (p.status, "C-010  Knobs  (knobs only - rescan for EDIT settings)");
    expectOneGesturePerChange (*h.host, before, valuesOf (p));

    // 10 ms later the whole current sound goes out
    h.settle (60);
    EXPECT_TRUE (sysExOf (h.wireEntries()).empty());
    h.advance (10);
    h.settle (200);
    const auto sysex = sysExOf (h.wireEntries());
    ASSERT_EQ (sysex.size(), 1u);
    EXPECT_EQ (sysex[0], voy::makePanelDump (p.getDump(), 0));
    // Cutoff inside the dump becomes 12827, while eBendUp and the other EDIT settings already in
    // the dump stay as they were.
    EXPECT_EQ (voy::readValue (p.getDump(), ctl ("cutoff")), (100 << 7) | 27);
}

TEST_F (Presets, APresetThatIsNotThereChangesNothing)
{
    HostHarness h;
    auto& p = h.proc();
    p.bank = 3;
    p.program = 7;
    const auto before = valuesOf (p);

    p.loadPreset (2, 9);
    EXPECT_EQ (p.status, "C-010 is not in the library - scan this bank first");
    // The message is kept for 8000 ms past the clock's current time, and the value is compared
    // exactly.
    EXPECT_EQ (p.statusUntil, h.clock.nowMs() + 8000.0);
    EXPECT_EQ (p.bank, 3);
    EXPECT_EQ (p.program, 7);
    EXPECT_FALSE (p.soundIsChosen());
    EXPECT_EQ (valuesOf (p), before);

    // nor does any preset while a scan runs
    ProcessorTestAccess::library (p).presets["C-010"] = presetOf (SimulatedVoyager::makeProgram (2, 9), "C-010");
    // While the processor believes a scan is running, even a preset that exists is refused, and
    // nothing is put on the wire after the scan ends.
    ProcessorTestAccess::pretendScan (p);
    p.loadPreset (2, 9);
    EXPECT_EQ (p.program, 7);
    ProcessorTestAccess::endPretendScan (p);
    h.settle (60);
    EXPECT_EQ (h.wire.size(), 0u);
}

TEST_F (Presets, SteppingFindsTheNextPresetAndWraps)
{
    struct Case
    {
        int bank, program, delta;
        const char* expected;
    };
    // Worked cases: from G-128 (6, 127), +1 wraps to A-003; from A-003 (0, 2), -1 wraps to G-128;
    // program -1 means no sound is chosen and steps to either end; from C-010, +1 skips every
    // empty key up to G-128.
    const Case cases[] = {
        { 6, 127, +1, "A-003" },
        { 0, 2, -1, "G-128" },
        { 0, -1, +1, "A-003" },
        { 0, -1, -1, "G-128" },
        { 2, 9, +1, "G-128" },
        { 6, 127, -1, "C-010" },
    };
    HostHarness h;
    auto& p = h.proc();
    // Only three keys exist, so stepping must jump over the gaps between them.
    for (const auto* key : { "A-003", "C-010", "G-128" })
        ProcessorTestAccess::library (p).presets[key] = presetOf (SimulatedVoyager::makeProgram (0, 0), key);

    for (const auto& c : cases)
    {
        p.bank = c.bank;
        p.program = c.program;
        p.stepPreset (c.delta);
        EXPECT_EQ (PresetLibrary::key (p.bank, p.program), c.expected) << c.bank << "/" << c.program << " " << c.delta;
        EXPECT_TRUE (p.status.startsWith (c.expected));
    }
}

TEST_F (Presets, SteppingThroughAnEmptyLibrarySendsNothing)
{
    HostHarness h;
    auto& p = h.proc();
    // With nothing to step to, the program stays at -1 in both directions and the settle below
    // finds the wire empty.
    for (const int delta : { +1, -1 })
    {
        p.stepPreset (delta);
        EXPECT_EQ (p.status, "The library is empty - press the display to open PRESETS");
        EXPECT_EQ (p.program, -1);
    }
    h.settle (60);
    EXPECT_EQ (h.wire.size(), 0u);
}

//==============================================================================
TEST_F (Presets, AScanReadsEveryProgramOfTheBankAndPutsTheSoundBack)
{
    VoyagerSession s;
    auto& p = s.proc();
    p.startScan ({ 1 });
    ASSERT_TRUE (p.isScanning());
    EXPECT_EQ (p.scanProgress(), "Scanning B-001  (1/128)");

    // The first tick selects B-001 with MIDI bank select, controller 0 value 0 and controller 32
    // value 1, followed by program change 0.
    s.tick();
    const auto heard = s.synthHeard();
    ASSERT_EQ (heard.size(), 3u);
    EXPECT_EQ (heard[0], (Bytes { 0xB0, 0x00, 0x00 }));
    EXPECT_EQ (heard[1], (Bytes { 0xB0, 0x20, 0x01 }));
    EXPECT_EQ (heard[2], (Bytes { 0xC0, 0x00 }));

    // The wait allows 1000 ms per program across all 128.
    ASSERT_TRUE (s.runUntil ([&] { return ! p.isScanning(); }, 128 * 1000.0));
    EXPECT_EQ (p.status, "Scan complete - 128 presets saved");
    ASSERT_EQ (p.getLibrary().presets.size(), 128u);
    for (int n = 0; n < 128; ++n)
    {
        const auto* preset = p.getLibrary().get (1, n);
        ASSERT_NE (preset, nullptr) << n;
        EXPECT_EQ (preset->name, PresetLibrary::key (1, n));
        // Each stored dump uses device ID 0 and matches the simulated synth's program for that
        // slot.
        EXPECT_EQ (preset->dump, voy::makePanelDump (s.synth.program (1, n), 0)) << n;
        EXPECT_EQ (preset->cc, voy::ccPairsFromDump (s.synth.program (1, n))) << n;
    }
    // A fresh library read from the default file finds all 128 entries, so the scan wrote them to
    // disk.
    PresetLibrary onDisk;
    EXPECT_EQ (onDisk.readFile (PresetLibrary::defaultFile()), 128);

    // the sound from before the scan goes back to the synth 300 ms later
    s.synth.clearReceived();
    // The sound from before the scan must not arrive by 290 ms and must have arrived by 310 ms,
    // after which the synth's sound equals the processor's dump.
    s.runFor (290);
    EXPECT_EQ (countDumps (s.synthHeard()), 0u);
    s.runFor (20);
    EXPECT_EQ (countDumps (s.synthHeard()), 1u);
    EXPECT_EQ (s.synth.sound(), p.getDump());
}

TEST_F (Presets, AScanGivesUpOnlyOnEarlyMissesOfAnUnknownBank)
{
    struct Case
    {
        bool bankKnown;
        const char* status;
    };
    // With an unknown bank the scan gives up after 5 misses and saves nothing; with B-050 already
    // known it tries all 128, reports each one missed and keeps the one preset it had.
    const Case cases[] = {
        { false, "The Voyager isn't answering - check MIDI ports, SysEx ID and that SysEx is enabled on the synth" },
        { true, "Scan complete - 1 presets saved, 128 didn't answer" },
    };
    for (const auto& c : cases)
    {
        // The fixture clears the test home once per test, so each case clears it again to start
        // from an empty library.
        clearTestHome();
        VoyagerSession s;
        auto& p = s.proc();
        s.synth.setSysExReceive (false);   // it hears the program changes but never answers
        if (c.bankKnown)
            ProcessorTestAccess::library (p).presets["B-050"] = presetOf (SimulatedVoyager::makeProgram (1, 49), "B-050");

        p.startScan ({ 1 });
        // The wait allows 3100 ms per program so that every timeout of the known-bank case can run
        // out.
        ASSERT_TRUE (s.runUntil ([&] { return ! p.isScanning(); }, 128 * 3100.0)) << c.bankKnown;
        EXPECT_EQ (p.status, c.status);
        EXPECT_EQ (p.bankScan().missed(), c.bankKnown ? 128 : 5);
        EXPECT_EQ (p.getLibrary().presets.size(), c.bankKnown ? 1u : 0u);

        // either way the synth's panel gets the plug-in's sound back
        EXPECT_NE (s.synth.currentProgram(), -1);
        s.runFor (600);
        for (const auto* id : { "cutoff", "resonance" })
            EXPECT_EQ (s.synth.value (idx (id)), p.quantized (idx (id))) << id << " " << c.bankKnown;
    }
}

TEST_F (Presets, ADumpThatArrivesAfterItsTimeOutIsIgnored)
{
    VoyagerSession s;
    auto& p = s.proc();
    s.synth.setSysExReceive (false);   // requests go unanswered
    p.startScan ({ 0 });
    // The wait stops once the first request has timed out and the scan is about to ask for the
    // next program.
    ASSERT_TRUE (s.runUntil ([&] { return p.bankScan().missed() == 1 && p.bankScan().state() == BankScan::State::askForDump; }, 4000));

    const auto late = voy::makePanelDump (SimulatedVoyager::makeProgram (0, 0), 0);
    // A dump for A-001 arriving now must not be stored, and the scan stays at position 1 waiting
    // to ask for A-002.
    s.harness.fromSynth (juce::MidiMessage (late.data(), (int) late.size()));
    EXPECT_TRUE (p.getLibrary().presets.empty());
    EXPECT_EQ (p.bankScan().position(), 1u);
    EXPECT_EQ (p.bankScan().state(), BankScan::State::askForDump);
    EXPECT_EQ (p.scanProgress(), "Scanning A-002  (2/128)");
}

TEST_F (Presets, FinishedBanksAreSavedAndStoppingKeepsThem)
{
    VoyagerSession s;
    auto& p = s.proc();
    p.startScan ({ 0, 1 });
    // Position 128 while in askForDump means bank A is finished and B-001 has not yet been asked
    // for.
    ASSERT_TRUE (s.runUntil ([&] { return p.bankScan().position() == 128 && p.bankScan().state() == BankScan::State::askForDump; }, 128 * 1000.0));

    PresetLibrary onDisk;
    EXPECT_EQ (onDisk.readFile (PresetLibrary::defaultFile()), 128);   // bank A, before B-001 was asked for

    p.stopScan();
    EXPECT_FALSE (p.isScanning());
    EXPECT_EQ (p.status, "Scan stopped - 128 presets in the library");
    EXPECT_EQ (p.scanProgress(), "");

    s.synth.clearReceived();
    // Stopping restores the user's sound on the same timing as a finished scan: none at 290 ms,
    // one dump by 310 ms.
    s.runFor (290);
    EXPECT_EQ (countDumps (s.synthHeard()), 0u);
    s.runFor (20);
    EXPECT_EQ (countDumps (s.synthHeard()), 1u);
}

TEST_F (Presets, AScanNeedsBothPorts)
{
    HostHarness::Options o;
    o.openPorts = false;
    HostHarness h (o);
    auto& p = h.proc();
    // Only the output port is set, so the scan must be refused before any traffic or file write.
    p.setOutputPort (HostHarness::outId, HostHarness::outName);
    ProcessorTestAccess::library (p).presets["A-001"] = presetOf (SimulatedVoyager::makeProgram (0, 0), "A-001");

    p.startScan ({ 0 });
    EXPECT_FALSE (p.isScanning());
    EXPECT_EQ (p.status, "Scanning needs both MIDI ports - press MASTER");
    EXPECT_EQ (p.getLibrary().presets.size(), 1u);
    // The one preset stays in memory only; a refused scan writes no library file.
    EXPECT_FALSE (PresetLibrary::defaultFile().exists());
}

//==============================================================================

// While a scan runs the synth's sound belongs to the scan; afterwards it is
// the plug-in's again.

TEST_F (Presets, TheAnswerToAStoppedScanIsNotTakenForTheUsersSound)
{
    VoyagerSession s;
    auto& p = s.proc();
    const auto before = p.getDump();
    const bool chosenBefore = p.soundIsChosen();

    // Dump requests go unheard until the scan is waiting; answering is then switched back on and
    // the answer is injected by hand after STOP.
    s.synth.setSysExReceive (false);   // its answer is held back, to come after STOP
    p.startScan ({ 3 });
    ASSERT_TRUE (s.runUntil ([&] { return p.bankScan().state() == BankScan::State::awaitingDump; }, 1000));
    s.synth.setSysExReceive (true);
    p.stopScan();
    s.runFor (100);
    // The injected message is program (3, 0) as a panel dump of kDumpMessageSize bytes, standing
    // for the late answer.
    s.harness.fromSynth (juce::MidiMessage (voy::makePanelDump (s.synth.program (3, 0), 0).data(), voy::kDumpMessageSize));
    s.runFor (1000);
    s.settle();

    EXPECT_EQ (p.getDump(), before) << "the scanned program did not become the sound";
    EXPECT_EQ (p.soundIsChosen(), chosenBefore);
    EXPECT_FALSE (p.status.startsWith ("Read from the Voyager")) << p.status;
    // The last dump the synth heard must be the plug-in's own, and every control on the synth must
    // match the processor.
    EXPECT_EQ (lastDumpHeard (s), voy::makePanelDump (before, 0)) << "the synth has the plug-in's sound back";
    for (int i = 0; i < VoyagerProcessor::numControls; ++i)
        EXPECT_EQ (s.synth.value (i), p.quantized (i)) << voy::controls()[(size_t) i].id;
    EXPECT_TRUE (p.getLibrary().presets.empty());
}

// An answer given up on that never came must not count against a later one:
// the stopped scan's answer is dropped, the READ after it is the sound.
TEST_F (Presets, AnAnswerThatNeverCameDoesNotSwallowALaterRead)
{
    VoyagerSession s;
    auto& p = s.proc();
    // Scans bank D, waits until a dump request is outstanding, then stops.
    auto stopWhileAsking = [&] {
        p.startScan ({ 3 });
        ASSERT_TRUE (s.runUntil ([&] { return p.bankScan().state() == BankScan::State::awaitingDump; }, 2000));
        p.stopScan();
    };

    s.synth.setSysExReceive (false);   // the first stopped scan's request is never heard
    stopWhileAsking();
    // 10000 ms pass before the second scan, so the first scan's unanswered request lies well in
    // the past.
    s.runFor (10000);
    stopWhileAsking();   // the second one's answer comes after STOP
    s.synth.setSysExReceive (true);
    s.harness.fromSynth (juce::MidiMessage (voy::makePanelDump (s.synth.program (3, 0), 0).data(), voy::kDumpMessageSize));
    s.runFor (50);

    // Picking a different program on the synth gives the READ a sound that differs from the
    // processor's current dump, which the ASSERT_NE confirms.
    s.synth.pickPreset (5, 2);   // before anything else asks the synth
    ASSERT_NE (p.getDump(), s.synth.sound());
    p.readFromVoyager();
    s.runFor (300);
    s.settle();
    EXPECT_EQ (p.getDump(), s.synth.sound());
    EXPECT_TRUE (p.status.startsWith ("Read from the Voyager")) << p.status;
}

TEST_F (Presets, NothingReachesTheSynthDuringAScanButNotesAndItAllFollowsAfterwards)
{
    VoyagerSession s;
    auto& h = s.harness;
    auto& p = s.proc();
    const int cutoff = idx ("cutoff"), bendUp = idx ("eBendUp"), resonance = idx ("resonance");

    // a sequencer row playing resonance
    auto& row = ProcessorTestAccess::seqRows (p)[0];
    // The row drives resonance at 0.9 on every step with the transport playing, so it would send
    // resonance changes during the scan if they were let through.
    row.target = resonance;
    for (auto& step : row.steps)
        step = 0.9f;
    h.playHead.playing = true;

    h.syncClock();   // the blocks below run at the real time; the scan keeps step
    p.startScan ({ 0 });
    s.tick();   // A-001 selected; the dump request follows 400 ms later
    ASSERT_EQ (p.bankScan().state(), BankScan::State::askForDump);
    // Clearing here leaves only what reaches the synth after A-001 was selected.
    s.synth.clearReceived();

    // the project restored mid-scan
    const auto project = SimulatedVoyager::makeProgram (6, 99);
    juce::XmlElement xml ("VoyagerRME");
    // The project state is packed the way copyXmlToBinary writes it, with the dump held as a
    // base64 attribute.
    xml.setAttribute ("dump", juce::MemoryBlock (project.data(), project.size()).toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    p.setStateInformation (state.getData(), (int) state.getSize());

    // automation, an EDIT change, SEND ALL, and the track's note and program change
    h.automate (cutoff, 0.25f);
    // Choosing 6 when the value is already 5, and 5 otherwise, makes sure the EDIT change is a
    // real change.
    const int bend = p.quantized (bendUp) == 5 ? 6 : 5;
    p.setFromUi (bendUp, bend);
    p.sendAll();
    juce::MidiBuffer track;
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    track.addEvent (juce::MidiMessage::programChange (1, 42), 10);
    h.runBlock (track);
    h.settle (60);
    s.runFor (100);

    // Only the note passes, beside the scan's own requests should the block's clock have run ahead.
    std::vector<Bytes> heard;
    // The scan's own dump requests are filtered out; of everything else only the note-on may reach
    // the synth, and the program change to 42 must be held back.
    for (const auto& m : s.synthHeard())
        if (m != voy::makeDumpRequest (0))
            heard.push_back (m);
    EXPECT_EQ (heard, (std::vector<Bytes> { { 0x90, 60, 100 } }));
    h.playHead.playing = false;

    // Waiting for position 1 means A-001 has been stored.
    ASSERT_TRUE (s.runUntil ([&] { return p.bankScan().position() >= 1; }, 3000));
    const auto* first = p.getLibrary().get (0, 0);
    ASSERT_NE (first, nullptr);
    // The stored dump must be the synth's program, not the restored project or the held edits.
    EXPECT_EQ (first->dump, voy::makePanelDump (s.synth.program (0, 0), 0)) << "the stored program is the synth's own";

    p.stopScan();
    h.runBlock();   // the transport has stopped: the row gives resonance back
    h.settle (60);
    s.runFor (700);
    s.settle();
    // The automation value is expected as 0.25 * 16383 = 4095.75, rounded half-even to 4096.
    EXPECT_EQ (p.quantized (cutoff), roundHalfEven (0.25 * 16383.0));
    EXPECT_EQ (p.quantized (bendUp), bend);
    // After the stop, the dump the synth last heard must carry the restored project together with
    // the automation and the EDIT change held during the scan.
    EXPECT_EQ (lastDumpHeard (s), voy::makePanelDump (p.getDump(), 0)) << "the plug-in's sound, with every held change, is back on the synth";
    for (int i = 0; i < VoyagerProcessor::numControls; ++i)
        EXPECT_EQ (s.synth.value (i), p.quantized (i)) << voy::controls()[(size_t) i].id;
}

TEST_F (Presets, AScanKeepsAnUnreadableLibraryFileBeforeItsFirstWrite)
{
    const auto file = PresetLibrary::defaultFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // The library text is cut off mid-string, so it cannot be read and the library starts empty.
    const std::string damaged = "{\"A-001\": {\"name\": \"what a rescue could still find";
    ASSERT_TRUE (file.replaceWithData (damaged.data(), damaged.size()));

    VoyagerSession s;
    auto& p = s.proc();
    ASSERT_TRUE (p.getLibrary().presets.empty());
    p.startScan ({ 0 });
    ASSERT_TRUE (p.isScanning());
    // Exactly one backup exists once the scan has started, before anything is written, and the
    // status gives its full path.
    const auto backups = PresetLibrary::backupsOf (file);
    ASSERT_EQ (backups.size(), 1);
    EXPECT_EQ (p.status, "The library file as it was before the scan is kept as " + backups[0].getFullPathName());

    ASSERT_TRUE (s.runUntil ([&] { return ! p.isScanning(); }, 128 * 1000.0));
    PresetLibrary onDisk;
    EXPECT_EQ (onDisk.readFile (file), 128);
    juce::MemoryBlock kept;
    ASSERT_TRUE (backups[0].loadFileAsData (kept));
    // The backup keeps the damaged bytes exactly, and after the scan has written the file there is
    // still only one backup.
    EXPECT_EQ (std::string ((const char*) kept.getData(), kept.getSize()), damaged);
    EXPECT_EQ (PresetLibrary::backupsOf (file).size(), 1);
}

TEST_F (Presets, ReadingABankAgainKeepsTheTagsOfSoundsThatCameBackUnchanged)
{
    VoyagerSession s;
    auto& p = s.proc();
    auto& library = ProcessorTestAccess::library (p);
    // A-001 holds the synth's own sound (stored under another device ID),
    // A-002 a sound the synth no longer has there.
    auto same = presetOf (s.synth.program (0, 0), "A-001");
    // A-001 holds the same panel written under device ID 5, so it must still count as unchanged
    // and keep its favourite flag and category.
    same.dump = voy::makePanelDump (s.synth.program (0, 0), 5);
    same.favourite = true;
    same.category = SoundCategory::bass;
    auto changed = presetOf (s.synth.program (0, 1), "A-002");
    // Flipping one bit at index 20 makes A-002 differ from the synth's program, so the rescan must
    // drop its tags and store the synth's dump.
    changed.dump[20] ^= 0x01;
    changed.favourite = true;
    changed.category = SoundCategory::lead;
    library.presets["A-001"] = same;
    library.presets["A-002"] = changed;

    p.startScan ({ 0 });
    ASSERT_TRUE (s.runUntil ([&] { return ! p.isScanning(); }, 128 * 1000.0));

    PresetLibrary disk;
    ASSERT_EQ (disk.readFile (PresetLibrary::defaultFile()), 128);
    // The same checks run on the in-memory library and on a copy read back from disk, so the file
    // must agree with memory.
    for (const PresetLibrary* l : { &p.getLibrary(), static_cast<const PresetLibrary*> (&disk) })
    {
        EXPECT_TRUE (l->get (0, 0)->favourite);
        EXPECT_EQ (l->get (0, 0)->category, SoundCategory::bass);
        EXPECT_FALSE (l->get (0, 1)->favourite);
        EXPECT_FALSE (l->get (0, 1)->category.has_value());
        EXPECT_EQ (l->get (0, 1)->dump, voy::makePanelDump (s.synth.program (0, 1), 0));
    }
}

// Undo and redo of the sound, and the A/B slots: each change of the user's is
// one step, putting a sound back sends the synth the fewest messages that do
// it, and the synth ends with exactly the sound the plug-in shows.

#include <gtest/gtest.h>

#include "HostHarness.h"
#include "ProcessorTestAccess.h"
#include "SoundHistory.h"
#include "TestSupport.h"
#include "VoyagerSession.h"

using namespace tarnwick::test;
using Bytes = std::vector<uint8_t>;

namespace
{
int idx (const char* id) { return voy::indexOf (id); }
const voy::Control& control (int i) { return voy::controls()[(size_t) i]; }

// Seeded random bytes in 0..127; the same seed gives the same dump, so randomDump (77) can be
// built twice and compared.
PanelDump randomDump (int seed)
{
    juce::Random r (seed);
    PanelDump d {};
    for (auto& b : d)
        b = (uint8_t) r.nextInt (128);
    return d;
}

// Takes the dump by value and returns the changed copy, so with calls nest without touching their
// argument.
PanelDump with (PanelDump d, const char* id, int value)
{
    voy::writeValue (d, control (idx (id)), value);
    return d;
}

// What the synth must hear to go from `from` to `to`: the differing
// controllers in table order; or, when a dump is needed, the dump followed by
// the knobs it changed.
std::vector<Bytes> fewestMessages (const PanelDump& from, const PanelDump& to)
{
    std::vector<Bytes> out;
    bool needsDump = false;
    // Start from `from` and set every non-EDIT control to its value in `to`; if that still differs
    // from `to`, no controllers reach it (EDIT settings, the name or bits no control uses) and a
    // dump is needed.
    PanelDump reachable = from;
    for (int i = 0; i < voy::kNumControls; ++i)
        if (control (i).kind != voy::Kind::Edit)
            voy::writeValue (reachable, control (i), voy::readValue (to, control (i)));
    needsDump = reachable != to;
    if (needsDump)
        out.push_back (voy::makePanelDump (to, 0));

    // Controls are visited in table order, which is the order the expected messages must come in.
    for (int i = 0; i < voy::kNumControls; ++i)
    {
        const auto& c = control (i);
        const int v = voy::readValue (to, c);
        if (v == voy::readValue (from, c) || c.kind == voy::Kind::Edit)
            continue;
        if (c.kind == voy::Kind::Knob)
        {
            // after a dump, a knob whose field holds the synth's own low bits is left to the dump
            PanelDump probe = to;
            // Writing v ^ 1 and then v back rebuilds the knob's field from the 14-bit value alone;
            // if that changes the bytes, the field held bits the value does not carry, and sending
            // the knob after the dump would lose them.
            voy::writeValue (probe, c, v ^ 1);
            voy::writeValue (probe, c, v);
            if (needsDump && probe != to)
                continue;
            // Coarse then fine: for v = 9000, 9000 >> 7 = 70 and 9000 & 127 = 40.
            out.push_back ({ 0xB0, (uint8_t) c.cc, (uint8_t) (v >> 7) });
            out.push_back ({ 0xB0, (uint8_t) c.ccFine, (uint8_t) (v & 127) });
        }
        else if (! needsDump)
        {
            out.push_back ({ 0xB0, (uint8_t) c.cc, (uint8_t) voy::ccData (c, v) });
        }
    }
    return out;
}

// A session whose synth already holds the plug-in's sound.
struct InStep
{
    VoyagerSession session;
    VoyagerProcessor& p = session.proc();

    // The synth starts holding exactly the plug-in's sound and with an empty log, so later checks
    // see only what each step sends.
    InStep()
    {
        session.synth.setSound (p.getDump());
        session.synth.clearReceived();
    }

    // A screen gesture as the knob and switch views make it.
    void fromScreen (int index, std::initializer_list<int> values)
    {
        // Begin, one value per tick, end: the gesture the views make, so the history can treat the
        // whole drag as one step.
        p.params[(size_t) index]->beginChangeGesture();
        for (int v : values)
        {
            p.setFromUi (index, v);
            session.tick();
        }
        p.params[(size_t) index]->endChangeGesture();
        // Gives what the gesture queued 400 ms of session time to go out before the next action.
        session.runFor (400);
    }

    // Undo or redo, then checks what the synth heard and that it holds the sound.
    void expectStep (bool undo, const PanelDump& expected, const std::string& what)
    {
        // Settling first makes `before` the sound the synth already holds, the start of the
        // fewest-messages comparison.
        session.settle();
        const PanelDump before = p.getDump();
        session.synth.clearReceived();
        // Fails when there is nothing to undo or redo.
        ASSERT_TRUE (undo ? p.undoSound() : p.redoSound()) << what;
        session.runFor (300);   // knobs follow a dump 250 ms later
        session.settle();
        EXPECT_EQ (p.getDump(), expected) << what;
        EXPECT_EQ (session.synth.sound(), expected) << what;
        // What the synth heard must equal exactly the fewest messages from the sound before to the
        // one after, in the same order.
        EXPECT_EQ (session.synthHeard(), fewestMessages (before, expected)) << what;
        // Each parameter's quantized value must match its field in the expected dump, so the
        // parameters follow the undo too.
        for (int i = 0; i < voy::kNumControls; ++i)
            EXPECT_EQ (p.quantized (i), voy::readValue (expected, control (i))) << what << " " << control (i).id;
    }
};
}

//==============================================================================
TEST (SoundDiff, SaysWhetherADumpIsNeededAndWhichKnobsFollowIt)
{
    const PanelDump base = with (with ({}, "cutoff", 4000), "osc1Wave", 100);
    auto renamed = base;
    voy::setName (renamed, "Other");
    auto unmodelled = base;
    unmodelled[0] ^= 0x01;   // a bit no control uses
    // resonance changed and an EDIT setting too, the knob's low bits the synth's own (as read from it)
    auto readBack = with (with (base, "eBendUp", 3), "resonance", 77);
    const auto& res = control (idx ("resonance"));
    for (int bit = res.bit; bit < res.bit + 16; ++bit)
    {
        auto flipped = readBack;
        voy::setBit (flipped, bit, ! voy::getBit (flipped, bit));
        if (voy::readValue (flipped, res) == 77)   // a bit below the value's 14
            readBack = flipped;
    }

    struct Case
    {
        const char* what;
        PanelDump to;
        bool dump;
        std::vector<const char*> differ;
        std::vector<const char*> knobsAfter;
    };
    // clang-format off
    const Case cases[] = {
        { "same sound", base, false, {}, {} },
        { "a knob", with (base, "cutoff", 9000), false, { "cutoff" }, {} },
        { "a knob and a switch", with (with (base, "cutoff", 1), "lfoSync", 2), false, { "cutoff", "lfoSync" }, {} },
        { "an EDIT setting", with (base, "eBendUp", 3), true, { "eBendUp" }, {} },
        { "an EDIT setting and a knob", with (with (base, "eBendUp", 3), "resonance", 77), true,
          { "resonance", "eBendUp" }, { "resonance" } },
        { "a knob read from the synth with an EDIT setting", readBack, true, { "resonance", "eBendUp" }, {} },
        { "the name", renamed, true, {}, {} },
        { "an unmodelled bit", unmodelled, true, {}, {} },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // diff.controls is a bitmask by control index; the expected masks are built the same way,
        // so each index used here must be below 64.
        const auto diff = diffSounds (base, c.to);
        uint64_t differ = 0, knobs = 0;
        for (auto* id : c.differ)
            differ |= uint64_t { 1 } << idx (id);
        for (auto* id : c.knobsAfter)
            knobs |= uint64_t { 1 } << idx (id);
        EXPECT_EQ (diff.needsDump, c.dump) << c.what;
        EXPECT_EQ (diff.controls, differ) << c.what;
        EXPECT_EQ (diff.knobsAfterDump(), knobs) << c.what;
    }
}

// 150 changes all stay undoable, so kMaxSteps is at least 150; the 500 further commits show the
// count stops at kMaxSteps.
TEST (SoundHistory, KeepsAtLeastAHundredStepsAndANewChangeEndsRedo)
{
    SoundHistory h;
    h.reset (PanelDump {}, 0);
    for (int k = 1; k <= 150; ++k)
        EXPECT_TRUE (h.commit (with ({}, "cutoff", k), 0));
    // Committing the sound already current makes no step and returns false.
    EXPECT_FALSE (h.commit (with ({}, "cutoff", 150), 0)) << "no change, no step";
    EXPECT_EQ (h.undoSteps(), 150u);

    // 149 undos walk back from cutoff 150 to cutoff 1, one step each; the redo then returns cutoff
    // 2.
    for (int k = 149; k >= 1; --k)
        EXPECT_EQ (h.undo (h.current(), 0), with ({}, "cutoff", k));
    EXPECT_EQ (h.redo (h.current(), 0), with ({}, "cutoff", 2));

    // an unrecorded change becomes a step of its own; redo then has nothing
    const auto moved = with ({}, "resonance", 5);
    // The sound passed in differs from the history's current one, so it is recorded as a step of
    // its own and the redo chain ends.
    EXPECT_FALSE (h.redo (moved, 0).has_value());
    // Undo from the unrecorded change goes back to cutoff 2, the step before it.
    EXPECT_EQ (h.undo (h.current(), 0), with ({}, "cutoff", 2));

    for (int k = 0; k < 500; ++k)
        h.commit (with ({}, "cutoff", 1000 + k), 0);
    // 500 more commits go past the limit, and the count stays at kMaxSteps.
    EXPECT_EQ (h.undoSteps(), SoundHistory::kMaxSteps);
}

//==============================================================================
TEST (SoundHistory, EveryKindOfChangeUndoesAndRedoesOnTheSynthWithTheFewestMessages)
{
    InStep s;
    auto& p = s.p;
    std::vector<std::pair<std::string, PanelDump>> sounds { { "start", p.getDump() } };
    const auto record = [&] (const std::string& what) {
        s.session.settle();
        s.session.runFor (800);   // a hardware gesture ends 400 ms after its last controller
        sounds.emplace_back (what, p.getDump());
        // Each recorded change must differ from the sound before it, or its undo would be a step
        // that changes nothing.
        EXPECT_NE (sounds[sounds.size() - 2].second, p.getDump()) << what << " changed nothing";
    };

    s.fromScreen (idx ("cutoff"), { 3000, 5000, 7000 });
    record ("knob drag");
    s.fromScreen (idx ("lfoSync"), { 2 });
    record ("switch");
    s.fromScreen (idx ("eBendUp"), { 4 });
    record ("EDIT setting");
    // Two turns on the synth within one hardware gesture make one step, so one sound is recorded.
    s.session.synth.turnKnob (idx ("resonance"), 9000);
    s.session.synth.turnKnob (idx ("resonance"), 9100);
    record ("hardware move");
    // The name is changed in the dump directly, and markSoundEdit registers it as a user change.
    voy::setName (ProcessorTestAccess::dump (p), "Undo Me");
    p.markSoundEdit();
    record ("rename");

    // A preset whose dump is random bytes from seed 5, stored at bank 0, slot 5 of the library.
    ProcessorTestAccess::library (p).presets[PresetLibrary::key (0, 5)] = { "Lead", voy::makePanelDump (randomDump (5), 0), {} };
    p.loadPreset (0, 5);
    s.session.runFor (300);
    record ("preset load");

    s.session.synth.setSound (randomDump (77));
    p.readFromVoyager();
    // READ replaces the plug-in's sound with the synth's; the wait ends once the plug-in holds the
    // whole dump.
    ASSERT_TRUE (s.session.runUntil ([&] { return p.getDump() == randomDump (77); }, 3000));
    record ("READ");

    ASSERT_EQ (s.p.canUndoSound(), true);
    // Walks back from the last sound to "start", each undo landing on the sound recorded before
    // it; the redo loop then walks forward again.
    for (size_t k = sounds.size() - 1; k > 0; --k)
        s.expectStep (true, sounds[k - 1].second, "undo " + sounds[k].first);
    EXPECT_FALSE (p.undoSound()) << "nothing before the first sound";

    for (size_t k = 1; k < sounds.size(); ++k)
        s.expectStep (false, sounds[k].second, "redo " + sounds[k].first);
    EXPECT_FALSE (p.redoSound());
}

TEST (SoundHistory, AKnobDragIsOneStepAndTheHostRecordsTheUndo)
{
    InStep s;
    auto& p = s.p;
    const int cutoff = idx ("cutoff");
    const auto start = p.getDump();
    s.fromScreen (cutoff, { 1000, 2000, 3000, 4000 });
    // Cleared so the counts below see only the host events the undo causes.
    s.session.harness.host->clear();

    s.expectStep (true, start, "drag undone in one step");
    // The undo reaches the host as one begin and one end for cutoff, one gesture the host can
    // record.
    EXPECT_EQ (s.session.harness.host->count (HostListener::Event::Begin, cutoff), 1);
    EXPECT_EQ (s.session.harness.host->count (HostListener::Event::End, cutoff), 1);
    // The four values of the drag were one step, so nothing is left to undo.
    EXPECT_FALSE (p.canUndoSound());
}

TEST (SoundHistory, HostAutomationAndARestoreAreNoStepsAndARestoreClearsTheHistory)
{
    InStep s;
    auto& p = s.p;
    const auto start = p.getDump();
    s.fromScreen (idx ("cutoff"), { 6000 });
    const auto afterDrag = p.getDump();

    // Host automation changes resonance without making a step of its own.
    s.session.harness.automate (idx ("resonance"), 0.25f);
    s.session.runFor (400);
    EXPECT_TRUE (p.undoSound());
    s.session.runFor (400);
    // The one available undo goes back to the sound before the drag, automation included.
    EXPECT_EQ (p.getDump(), start) << "undo takes the whole sound back";
    EXPECT_FALSE (p.undoSound()) << "the automation made no step";
    EXPECT_TRUE (p.redoSound());
    s.session.runFor (400);
    // Only cutoff is compared after the redo, the control the drag changed.
    EXPECT_EQ (voy::readValue (p.getDump(), control (idx ("cutoff"))), voy::readValue (afterDrag, control (idx ("cutoff"))));

    juce::MemoryBlock state;
    p.getStateInformation (state);
    s.fromScreen (idx ("cutoff"), { 100 });
    EXPECT_TRUE (p.canUndoSound());
    // Restoring saved state starts a new history: neither undo nor redo is left afterwards.
    p.setStateInformation (state.getData(), (int) state.getSize());
    s.session.runFor (400);
    EXPECT_FALSE (p.canUndoSound());
    EXPECT_FALSE (p.canRedoSound());
}

//==============================================================================
TEST (AbCompare, SwitchingSendsTheOtherSoundWithTheFewestMessages)
{
    InStep s;
    auto& p = s.p;
    const auto a = p.getDump();
    s.session.synth.clearReceived();

    // B is filled with a copy of A, so switching to it needs no messages.
    p.switchAbSlot();   // B starts as a copy of A
    s.session.runFor (300);
    s.session.settle();
    EXPECT_EQ (p.activeAbSlot(), 1);
    EXPECT_TRUE (s.session.synthHeard().empty());

    s.fromScreen (idx ("cutoff"), { 2222 });
    s.fromScreen (idx ("eBendUp"), { 5 });
    s.session.settle();
    const auto b = p.getDump();

    struct Case
    {
        const char* what;
        const PanelDump& from;
        const PanelDump& to;
        int active;
    };
    // Each case names the sound it leaves and the sound it reaches; the references point at a and
    // b.
    const Case cases[] = { { "to A", b, a, 0 }, { "back to B", a, b, 1 }, { "to A again", b, a, 0 } };
    for (const auto& c : cases)
    {
        s.session.synth.clearReceived();
        p.switchAbSlot();
        s.session.runFor (300);
        s.session.settle();
        EXPECT_EQ (p.activeAbSlot(), c.active) << c.what;
        EXPECT_EQ (p.getDump(), c.to) << c.what;
        EXPECT_EQ (s.session.synth.sound(), c.to) << c.what;
        EXPECT_EQ (s.session.synthHeard(), fewestMessages (c.from, c.to)) << c.what;
    }

    // a switch is an undo step too
    s.session.runFor (400);
    // The switch back to A made a step, so undo returns to b.
    s.expectStep (true, b, "undo the switch");

    // COPY B->A while B is active changes nothing on the synth
    s.session.synth.clearReceived();
    p.copyAb (false);
    s.session.runFor (300);
    s.session.settle();
    EXPECT_TRUE (s.session.synthHeard().empty());
    // After the copy the two slots hold the same sound.
    EXPECT_EQ (p.abState().slot[0], p.abState().slot[1]);
}

TEST (AbCompare, TheSlotsTravelWithTheProjectAndOldProjectsStillRead)
{
    // Cleared before and after so files from other tests do not change what the harness starts
    // with.
    clearTestHome();
    PanelDump a, b;
    juce::MemoryBlock state;
    {
        HostHarness h;
        auto& p = h.proc();
        a = p.getDump();
        p.switchAbSlot();
        p.setFromUi (idx ("cutoff"), 1234);
        h.advance (400);
        // b is B's sound after the edit, and B is the active slot when the state is saved.
        b = p.getDump();
        p.getStateInformation (state);
    }
    {
        HostHarness h;
        auto& p = h.proc();
        p.setStateInformation (state.getData(), (int) state.getSize());
        // The restore brings back the active slot, its sound and A's sound in slot 0.
        EXPECT_EQ (p.activeAbSlot(), 1);
        EXPECT_EQ (p.getDump(), b);
        EXPECT_EQ (p.abState().slot[0], a);
        p.switchAbSlot();
        EXPECT_EQ (p.getDump(), a);
    }
    {
        // a project saved before the slots existed: the sound restores, the slots start empty
        auto xml = xmlFromState (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        // Removing the AbSlots element gives state without the slots, which must still restore the
        // sound.
        xml->deleteAllChildElementsWithTagName ("AbSlots");
        juce::MemoryBlock old;
        juce::AudioProcessor::copyXmlToBinary (*xml, old);
        HostHarness h;
        auto& p = h.proc();
        p.setStateInformation (old.getData(), (int) old.getSize());
        EXPECT_EQ (p.getDump(), b);
        // Without slots the restore starts on A, and B is not filled.
        EXPECT_EQ (p.activeAbSlot(), 0);
        EXPECT_FALSE (p.abState().filled[1]);
    }
    clearTestHome();
}

TEST (AbCompare, UndoAndRedoOverSwitchesLeaveBothSoundsInTheirSlots)
{
    InStep s;
    auto& p = s.p;
    const auto a = p.getDump();
    p.switchAbSlot();
    s.fromScreen (idx ("cutoff"), { 2222 });
    s.fromScreen (idx ("eBendUp"), { 5 });
    s.session.settle();
    const auto b = p.getDump();
    p.switchAbSlot();   // to A
    s.session.runFor (400);
    ASSERT_EQ (p.getDump(), a);

    // Each step: undo or redo, or a click on the slot button not lit.
    struct Step
    {
        const char* what;
        std::function<bool()> act;
        const PanelDump& sound;
        int lit;
    };
    // Each step names the sound expected afterwards and the slot lit; undo and redo switch the lit
    // slot as well as the sound.
    const Step steps[] = {
        { "undo the switch to A", [&] { return p.undoSound(); }, b, 1 },
        { "click A", [&] { p.switchAbSlot(); return true; }, a, 0 },
        { "click B", [&] { p.switchAbSlot(); return true; }, b, 1 },
        { "undo the click on B", [&] { return p.undoSound(); }, a, 0 },
        { "undo the click on A", [&] { return p.undoSound(); }, b, 1 },
        { "redo it", [&] { return p.redoSound(); }, a, 0 },
        { "click B after the redo", [&] { p.switchAbSlot(); return true; }, b, 1 },
        { "click A", [&] { p.switchAbSlot(); return true; }, a, 0 },
    };
    for (const auto& step : steps)
    {
        // A step whose undo or redo finds nothing to do fails here.
        ASSERT_TRUE (step.act()) << step.what;
        s.session.runFor (400);
        s.session.settle();
        EXPECT_EQ (p.activeAbSlot(), step.lit) << step.what;
        EXPECT_EQ (p.getDump(), step.sound) << step.what;
        // The synth must hold the same sound as the plug-in after every step.
        EXPECT_EQ (s.session.synth.sound(), step.sound) << step.what;
    }
}

TEST (AbCompare, QuickSwitchesLeaveTheSynthWithTheScreensSoundByteForByte)
{
    // Sound A is read from the synth (its knobs keep the synth's own low
    // bits); sound B is edited on the screen and differs by an EDIT setting,
    // so each switch sends a dump and B's knobs follow it 250 ms later.
    struct Case
    {
        const char* what;
        std::vector<double> gapsMs;   // between switches
    };
    const Case cases[] = {
        { "to B and straight back", { 100 } },
        { "three quick ones", { 100, 100 } },
        { "quick, slow, quick", { 100, 300, 50 } },
        { "at the follow-up's moment", { 250, 250, 250 } },
    };
    for (const auto& c : cases)
    {
        InStep s;
        auto& p = s.p;
        // A random sound on the synth, then read, so A's knob fields keep bits that writeValue
        // would not write.
        s.session.synth.setSound (randomDump (1234));
        p.readFromVoyager();
        ASSERT_TRUE (s.session.runUntil ([&] { return p.getDump() == s.session.synth.sound(); }, 3000)) << c.what;
        s.session.runFor (500);
        const auto a = p.getDump();
        p.switchAbSlot();
        s.fromScreen (idx ("cutoff"), { 2222 });
        s.fromScreen (idx ("resonance"), { 9999 });
        // Adding 1 modulo 4 gives eBendUp a value different from A's, so every switch between the
        // slots needs a dump.
        s.fromScreen (idx ("eBendUp"), { (voy::readValue (a, control (idx ("eBendUp"))) + 1) % 4 });
        s.session.runFor (400);
        p.switchAbSlot();   // to A
        s.session.runFor (400);
        ASSERT_EQ (s.session.synth.sound(), a) << c.what;

        // One switch per gap and one more after: { 100 } switches to B, waits 100 ms, then
        // switches back to A.
        for (const double gap : c.gapsMs)
        {
            p.switchAbSlot();
            s.session.runFor (gap);
        }
        p.switchAbSlot();
        s.session.runFor (600);
        s.session.settle();
        // Brings the plug-in's dump up to date from its parameters before the byte-for-byte
        // comparison with the synth.
        p.syncDumpFromParams();
        EXPECT_EQ (s.session.synth.sound(), p.getDump()) << c.what;
    }
}

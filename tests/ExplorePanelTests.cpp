// test-labels: gui
// The sound's buttons and keys in the editor: UNDO/REDO and A/B on the status
// line, Ctrl/Cmd+Z and its redo keys, and the EXPLORE panel.

#include <gtest/gtest.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

#include <memory>

namespace
{
// Shorthand so tests can name a control by its id; the returned int is used both as an index into
// proc->params and into voy::controls().
int idx (const char* id) { return voy::indexOf (id); }

// Each test gets a fresh processor driven by a ManualClock and an editor built on it, so time
// moves only when a test calls run().
struct SoundUi : ::testing::Test
{
    void SetUp() override
    {
        // Runs before the processor is built, so whatever it clears is gone before construction.
        tarnwick::test::clearTestHome();
        proc = std::make_unique<VoyagerProcessor> (clock);
        // With its own timer stopped, the processor's timerCallback runs only from run(), which
        // keeps every test step deterministic.
        proc->stopTimer();
        ProcessorTestAccess::settings (*proc).outName = "Voyager Out";
        editor = std::make_unique<VoyagerEditor> (*proc);
    }

    void TearDown() override
    {
        // The editor is built on a reference to *proc, so it goes first and the processor is
        // destroyed after it.
        editor.reset();
        proc.reset();
    }

    // The processor's timer over ms of its clock, then one editor poll.
    void run (double ms)
    {
        // Steps of 10 ms: run(20) makes two timer calls and run(400) makes forty; run(5) still
        // makes one and moves the clock a full 10 ms, since t starts at 0.
        for (double t = 0; t < ms; t += 10.0)
        {
            clock.advance (10.0);
            proc->timerCallback();
        }
        // The editor is reset mid-test in the window-closed test, so the poll is skipped when
        // there is none.
        if (editor != nullptr)
            editor->tick (clock.nowMs());
    }

    // A knob drag on the screen, as the knob views make it.
    void drag (int index, int value)
    {
        // The gesture brackets the change as the knob views do; the tests then expect each drag to
        // be exactly one undo step.
        proc->params[(size_t) index]->beginChangeGesture();
        proc->setFromUi (index, value);
        proc->params[(size_t) index]->endChangeGesture();
        // The 400 ms lets the timer finish handling the gesture before the test reads the history
        // or the dump.
        run (400);
    }

    // Declared before proc, so it is built first and destroyed last; the processor holds it from
    // construction to destruction.
    ManualClock clock;
    std::unique_ptr<VoyagerProcessor> proc;
    std::unique_ptr<VoyagerEditor> editor;
};
}

// Both buttons start disabled. After one drag, undo is enabled; one undo restores the starting
// cutoff, disables undo and enables redo, and redo brings back 4321.
TEST_F (SoundUi, UndoRedoButtonsFollowTheHistory)
{
    auto& bar = *editor->status;
    const int cutoff = idx ("cutoff");
    const int start = proc->quantized (cutoff);
    run (20);
    EXPECT_FALSE (bar.undoButton.isEnabled());
    EXPECT_FALSE (bar.redoButton.isEnabled());

    drag (cutoff, 4321);
    EXPECT_TRUE (bar.undoButton.isEnabled());
    bar.undoButton.triggerClick();
    // Lets the message loop handle whatever the click posts, then run(20) lets the processor act
    // on it and the editor poll the new state.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    run (20);
    EXPECT_EQ (proc->quantized (cutoff), start);
    EXPECT_FALSE (bar.undoButton.isEnabled());
    EXPECT_TRUE (bar.redoButton.isEnabled());

    bar.redoButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    run (20);
    EXPECT_EQ (proc->quantized (cutoff), 4321);
}

// A and B each keep their own sound. Cutoff 1000 is set on A and 9000 on B; going back to A gives
// 1000, and going to B gives 9000 again.
TEST_F (SoundUi, AAndBSwitchTheSoundAndLightTheActiveSlot)
{
    auto& bar = *editor->status;
    const int cutoff = idx ("cutoff");
    drag (cutoff, 1000);
    EXPECT_TRUE (bar.aButton.getToggleState());

    bar.bButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    drag (cutoff, 9000);
    EXPECT_TRUE (bar.bButton.getToggleState());
    EXPECT_FALSE (bar.aButton.getToggleState());

    bar.aButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    run (20);
    EXPECT_EQ (proc->quantized (cutoff), 1000);
    bar.aButton.triggerClick();   // the active slot: nothing happens
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Slot 0 is A: clicking the lit button left it active.
    EXPECT_EQ (proc->activeAbSlot(), 0);
    bar.bButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (proc->quantized (cutoff), 9000);
}

// Two drags make two undo steps (start→2000→3000). The rows run in order, each on the state the
// previous one left.
TEST_F (SoundUi, UndoKeysActAndOtherKeysGoToTheHost)
{
    const int cutoff = idx ("cutoff");
    const int start = proc->quantized (cutoff);
    drag (cutoff, 2000);
    drag (cutoff, 3000);

    const auto cmd = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    struct Case
    {
        juce::KeyPress key;
        bool used;
        int after;
    };
    // Trace: Cmd+Z 3000→2000, Cmd+Z 2000→start, Cmd+Shift+Z back to 2000, Cmd+Y to 3000; a plain z
    // and Cmd+S are not used (keyPressed returns false) and leave 3000.
    const Case cases[] = {
        { juce::KeyPress ('z', cmd, 0), true, 2000 },
        { juce::KeyPress ('z', cmd, 0), true, start },
        { juce::KeyPress ('z', cmd | shift, 0), true, 2000 },
        { juce::KeyPress ('y', cmd, 0), true, 3000 },
        { juce::KeyPress ('z', 0, 0), false, 3000 },
        { juce::KeyPress ('s', cmd, 0), false, 3000 },
    };
    for (const auto& c : cases)
    {
        // The key's description is added to the failure message to tell which row failed.
        EXPECT_EQ (editor->keyPressed (c.key), c.used) << c.key.getTextDescription();
        run (20);
        EXPECT_EQ (proc->quantized (cutoff), c.after) << c.key.getTextDescription();
    }
}

// EXPLORE and the sequencer share the space under the panel: opening one closes the other, and
// closing EXPLORE returns the canvas to its closed height.
TEST_F (SoundUi, ExploreOpensUnderThePanelInPlaceOfTheSequencer)
{
    auto& bar = *editor->status;
    bar.seqButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // ASSERT stops here, since the rest only means something if the sequencer really was open.
    ASSERT_TRUE (editor->seqOpen);

    bar.exploreButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (editor->exploreOpen);
    EXPECT_FALSE (editor->seqOpen);
    EXPECT_TRUE (editor->explorePanel->isVisible());
    EXPECT_EQ (editor->canvasHeight(), VoyagerEditor::kOpenHeight);

    bar.exploreButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (editor->exploreOpen);
    EXPECT_EQ (editor->canvasHeight(), VoyagerEditor::kClosedHeight);
}

// Each action is checked as one undo step: two undos walk back from the AGAIN result to the MUTATE
// result, then to the start.
TEST_F (SoundUi, MutateAgainAndRandomiseAreOneUndoStepEachAndSayWhatHappened)
{
    auto& panel = *editor->explorePanel;
    run (20);
    const auto start = proc->getDump();

    panel.mutateButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    run (400);
    const auto mutated = proc->getDump();
    EXPECT_NE (mutated, start);
    EXPECT_TRUE (proc->status.startsWith ("Mutated")) << proc->status;

    panel.againButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    run (400);
    EXPECT_NE (proc->getDump(), mutated) << "two results in a row differ";

    // The start state is back before the locks are set, so the later RANDOMISE can be checked
    // against it.
    EXPECT_TRUE (proc->undoSound());
    run (400);
    EXPECT_EQ (proc->getDump(), mutated);
    EXPECT_TRUE (proc->undoSound());
    run (400);
    EXPECT_EQ (proc->getDump(), start);

    // every section locked: RANDOMISE is disabled
    for (int s = 0; s < explore::kNumSections; ++s)
        if (panel.lockButtons[(size_t) s].isEnabled() && ! panel.lockButtons[(size_t) s].getToggleState())
            panel.lockButtons[(size_t) s].triggerClick();
    // The loop clicks only locks that are enabled and still off, so every enabled lock ends up on;
    // disabled ones are left as they are.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (panel.randomiseButton.isEnabled());
    // Filters was switched on by the loop, so this click turns it off and leaves Filters as the
    // one section RANDOMISE may change.
    panel.lockButtons[(size_t) explore::Section::Filters].triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (panel.randomiseButton.isEnabled());
    panel.randomiseButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    run (400);
    // Only controls outside Filters are compared, since Filters was free to change.
    for (int i = 0; i < voy::kNumControls; ++i)
    {
        const auto& c = voy::controls()[(size_t) i];
        if (explore::sectionOf (i) != explore::Section::Filters)
        {
            EXPECT_EQ (voy::readValue (proc->getDump(), c), voy::readValue (start, c)) << c.id;
        }
    }
}

// Two library presets differ only in name and cutoff, so the 0.5 position can be checked by its
// numbers.
TEST_F (SoundUi, MorphBetweenTwoLibraryPresetsEndsAtEachOfThem)
{
    PanelDump first {}, second {};
    voy::setName (first, "First");
    voy::writeValue (first, voy::controls()[(size_t) idx ("cutoff")], 1000);
    voy::setName (second, "Second");
    voy::writeValue (second, voy::controls()[(size_t) idx ("cutoff")], 15000);
    // Cleared first so the morph boxes list only these two presets after the "Sound A" and "Sound
    // B" entries.
    ProcessorTestAccess::library (*proc).presets.clear();
    ProcessorTestAccess::library (*proc).presets[PresetLibrary::key (0, 0)] = { "First", voy::makePanelDump (first, 0), {} };
    ProcessorTestAccess::library (*proc).presets[PresetLibrary::key (0, 1)] = { "Second", voy::makePanelDump (second, 0), {} };
    auto& panel = *editor->explorePanel;
    // The boxes are filled from the library on refresh, so this must come after the presets are
    // written.
    panel.refresh();

    panel.morphFrom.setSelectedItemIndex (2, juce::dontSendNotification);   // after "Sound A" and "Sound B"
    panel.morphTo.setSelectedItemIndex (3, juce::dontSendNotification);
    panel.morphSlider.setValue (1.0, juce::sendNotificationSync);
    run (400);
    EXPECT_EQ (proc->getDump(), second);
    panel.morphSlider.setValue (0.0, juce::sendNotificationSync);
    run (400);
    EXPECT_EQ (proc->getDump(), first);
    panel.morphSlider.setValue (0.5, juce::sendNotificationSync);
    run (400);
    // Halfway between 1000 and 15000 is (1000 + 15000) / 2 = 8000.
    EXPECT_EQ (proc->quantized (idx ("cutoff")), 8000);
    EXPECT_EQ (voy::getName (proc->getDump()), "Second");

    // The last morph step went from 0.0 (First) to 0.5, so one undo lands on First.
    EXPECT_TRUE (proc->undoSound());
    run (400);
    EXPECT_EQ (proc->getDump(), first) << "each morph is one undo step";
}

// Both ends are the A and B sounds taken when the morph began; moving the slider changes the sound
// but not the ends, and only a change made another way resets the start end.
TEST_F (SoundUi, MorphEndsStayTheSoundsTheMorphBeganWithUntilTheSoundChangesAnotherWay)
{
    auto& panel = *editor->explorePanel;
    const auto a = proc->getDump();
    proc->switchAbSlot();
    drag (idx ("cutoff"), 15000);
    drag (idx ("resonance"), 12000);
    const auto b = proc->getDump();
    proc->switchAbSlot();   // A active: its end is the sound as it is
    run (400);
    ASSERT_EQ (proc->getDump(), a);
    panel.refresh();
    // Selecting by ID with a sync notification acts as a user choice would; IDs 1 and 2 are the
    // sound entries.
    panel.morphFrom.setSelectedId (1, juce::sendNotificationSync);   // Sound A
    panel.morphTo.setSelectedId (2, juce::sendNotificationSync);     // Sound B

    // Key steps and a drag, each a morph of its own.
    struct Step
    {
        const char* what;
        double position;
        bool drag;
    };
    const Step steps[] = { { "key step to 50 %", 0.5, false }, { "key step back to 0 %", 0.0, false }, { "drag to 100 %", 1.0, true }, { "drag to 0 %", 0.0, true }, { "key step to 30 %", 0.3, false }, { "drag to 0 %", 0.0, true } };
    for (const auto& s : steps)
    {
        // onDragStart and onDragEnd are called by hand, since setValue alone does not fire them.
        if (s.drag)
            panel.morphSlider.onDragStart();
        panel.morphSlider.setValue (s.position, juce::sendNotificationSync);
        if (s.drag)
            panel.morphSlider.onDragEnd();
        run (400);
        // Every position is measured from the same a and b, whichever move came before.
        EXPECT_EQ (proc->getDump(), explore::morph (a, b, s.position)) << s.what;
    }
    EXPECT_EQ (proc->getDump(), a) << "0 % is still sound A";

    // A change made another way: the next morph starts from the sound as it is now.
    drag (idx ("cutoff"), 4000);
    const auto edited = proc->getDump();
    panel.refresh();
    // After the knob drag the sound is no morph result, so refresh puts the slider back at 0.
    EXPECT_EQ (panel.morphSlider.getValue(), 0.0);
    panel.morphSlider.setValue (0.5, juce::sendNotificationSync);
    run (400);
    // The start end is now edited, not a.
    EXPECT_EQ (proc->getDump(), explore::morph (edited, b, 0.5));
}

// Another change during a morph drag stands: the rest of the drag morphs
// nothing over it, and the next knob move is an undo step as always.
TEST_F (SoundUi, AMorphDragOvertakenByARestoreOrAutomationLeavesThatSound)
{
    // Each case changes the sound in the middle of a morph drag, by a state restore or by
    // automating resonance.
    struct Case
    {
        const char* what;
        std::function<void (VoyagerProcessor&, const juce::MemoryBlock&)> during;
    };
    const Case cases[] = {
        { "a project restored", [] (VoyagerProcessor& p, const juce::MemoryBlock& saved) { p.setStateInformation (saved.getData(), (int) saved.getSize()); } },
        { "host automation", [] (VoyagerProcessor& p, const juce::MemoryBlock&) { p.params[(size_t) idx ("resonance")]->setValueNotifyingHost (0.9f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from a new processor and editor; the framework's own TearDown after the
        // body then destroys the last case's pair.
        TearDown();
        SetUp();
        drag (idx ("cutoff"), 2000);
        // Taken when A has cutoff 2000 and before B is edited, so the restore case puts back a
        // state from before the morph began.
        juce::MemoryBlock saved;
        proc->getStateInformation (saved);
        proc->switchAbSlot();
        drag (idx ("cutoff"), 15000);
        proc->switchAbSlot();
        run (400);
        auto& panel = *editor->explorePanel;
        panel.refresh();

        panel.morphSlider.onDragStart();
        panel.morphSlider.setValue (0.4, juce::sendNotificationSync);
        run (100);
        c.during (*proc, saved);
        run (100);
        // Called before the dump is read, so theirs is the sound the other change left, in both
        // cases.
        proc->syncDumpFromParams();
        const auto theirs = proc->getDump();
        panel.morphSlider.setValue (0.8, juce::sendNotificationSync);
        panel.morphSlider.onDragEnd();
        run (400);
        // The slider moved to 0.8 and the drag ended, yet the sound is unchanged from theirs.
        EXPECT_EQ (proc->getDump(), theirs);

        drag (idx ("mixOsc1"), 3000);
        // The mixOsc1 drag is its own undo step, so one undo returns theirs.
        ASSERT_TRUE (proc->undoSound());
        run (20);
        EXPECT_EQ (proc->getDump(), theirs);
    }
}

// The window closes during a morph drag (the host closes it, a project
// loads): the drag ends there, and later moves are undo steps as always.
TEST_F (SoundUi, AWindowClosedDuringAMorphDragLeavesTheHistoryWorking)
{
    proc->switchAbSlot();
    drag (idx ("cutoff"), 15000);
    proc->switchAbSlot();
    run (400);
    auto& panel = *editor->explorePanel;
    panel.refresh();
    panel.morphSlider.onDragStart();
    panel.morphSlider.setValue (0.5, juce::sendNotificationSync);
    run (100);
    // The editor goes away with the drag begun and never ended; run() then skips the editor poll.
    editor.reset();
    run (400);
    proc->syncDumpFromParams();
    const auto morphed = proc->getDump();

    drag (idx ("resonance"), 100);
    ASSERT_TRUE (proc->undoSound());
    run (20);
    EXPECT_EQ (proc->getDump(), morphed);
    // A second undo still succeeds, so the unfinished morph was recorded as its own step.
    ASSERT_TRUE (proc->undoSound()) << "the morph itself is a step";
}

TEST_F (SoundUi, AfterUndoOrRedoOfAMorphTheSliderShowsWhereTheSoundIs)
{
    auto& panel = *editor->explorePanel;
    proc->switchAbSlot();
    drag (idx ("cutoff"), 15000);
    proc->switchAbSlot();
    run (400);
    panel.refresh();
    panel.morphSlider.setValue (0.3, juce::sendNotificationSync);
    run (400);
    panel.morphSlider.setValue (0.8, juce::sendNotificationSync);
    run (400);

    struct Step
    {
        const char* what;
        bool undo;
        double shown;
    };
    // Two morph steps (0.3, then 0.8): undoing and redoing them should show 0.3, 0.0, 0.3, then
    // 0.8.
    const Step steps[] = { { "undo the second", true, 0.3 }, { "undo the first", true, 0.0 }, { "redo the first", false, 0.3 }, { "redo the second", false, 0.8 } };
    for (const auto& s : steps)
    {
        ASSERT_TRUE (s.undo ? proc->undoSound() : proc->redoSound()) << s.what;
        run (400);
        panel.refresh();
        EXPECT_DOUBLE_EQ (panel.morphSlider.getValue(), s.shown) << s.what;
    }

    // A sound the morph did not make: the slider goes back to its start.
    drag (idx ("resonance"), 100);
    panel.refresh();
    EXPECT_EQ (panel.morphSlider.getValue(), 0.0);
}

TEST_F (SoundUi, TheMorphTargetBoxFollowsTheLibrarysRearrangement)
{
    // Builds a preset that differs from an empty dump only in name and cutoff.
    auto presetOf = [] (const char* name, int cutoff) {
        PanelDump d {};
        voy::setName (d, name);
        voy::writeValue (d, voy::controls()[(size_t) idx ("cutoff")], cutoff);
        return VoyagerPreset { name, voy::makePanelDump (d, 0), {} };
    };
    auto& library = ProcessorTestAccess::library (*proc);
    library.presets.clear();
    library.presets["A-001"] = presetOf ("First", 1000);
    library.presets["A-003"] = presetOf ("Third", 9000);
    auto& panel = *editor->explorePanel;
    panel.refresh();
    // Box entries read as the key, two spaces, then the name.
    panel.morphTo.setText ("A-003  Third", juce::sendNotificationSync);
    ASSERT_EQ (panel.morphTo.getText(), "A-003  Third");

    using Slot = VoyagerProcessor::Slot;
    struct Step
    {
        const char* what;
        std::function<bool()> change;
        juce::String shown;
    };
    // From the expectations, Slot {0, 2} shows as A-003 and {0, 9} as A-010. The box follows the
    // preset, not the slot: it stays on Third when First takes its old slot, takes the new name,
    // and falls back to "Sound B" once the preset is deleted.
    const Step steps[] = {
        { "moved", [&] { return proc->movePreset (Slot { 0, 2 }, Slot { 0, 9 }); }, "A-010  Third" },
        { "another preset moved into its old slot", [&] { return proc->movePreset (Slot { 0, 0 }, Slot { 0, 2 }); }, "A-010  Third" },
        { "renamed", [&] { return proc->renamePreset (Slot { 0, 9 }, "Tenth"); }, "A-010  Tenth" },
        { "deleted", [&] { return proc->deletePreset (Slot { 0, 9 }); }, "Sound B" },
    };
    for (const auto& s : steps)
    {
        // ASSERT, since every row acts on the library the previous row left.
        ASSERT_TRUE (s.change()) << s.what;
        panel.refresh();
        EXPECT_EQ (panel.morphTo.getText(), s.shown) << s.what;
    }

    // The morph goes where the box says.
    panel.morphTo.setText ("A-003  First", juce::sendNotificationSync);
    // The second row moved First into A-003, so the box now names First there.
    panel.morphSlider.setValue (1.0, juce::sendNotificationSync);
    run (400);
    // 1000 is First's cutoff, not the 9000 Third had when it held A-003.
    EXPECT_EQ (proc->quantized (idx ("cutoff")), 1000);
}

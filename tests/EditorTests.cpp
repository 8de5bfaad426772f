// test-labels: gui
// The editor window: size and settings, pages, fit-to-screen, the sequencer
// toggle and target picker, the lamps, and the front panel artwork's tables.

#include <gtest/gtest.h>

#include "CountingHooks.h"
#include "FaceArt.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"
#include "TextProbe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

using tarnwick::test::hooks::allocations;
using tarnwick::test::hooks::counting;

using PageId = VoyagerEditor::PageId;

namespace
{
void storeWidth (int w)
{
    auto props = uiProps();
    props->setValue ("uiWidth", w);
    props->saveIfNeeded();
}

int storedWidth()
{
    return uiProps()->getIntValue ("uiWidth", -1);
}

// A processor that already has a port chosen, so the editor opens on the panel.
struct EditorFixture : ::testing::Test
{
    void SetUp() override
    {
        tarnwick::test::clearTestHome();
        proc = std::make_unique<VoyagerProcessor> (clock);
        ProcessorTestAccess::settings (*proc).outName = "Voyager Out";
    }

    void TearDown() override
    {
        editor.reset();
        proc.reset();
    }

    VoyagerEditor& open()
    {
        editor = std::make_unique<VoyagerEditor> (*proc);
        return *editor;
    }

    // The colour of one face pixel, in face units, as the user sees it
    // (children and lamps included).
    juce::Colour facePixel (int x, int y)
    {
        const auto image = editor->face.createComponentSnapshot ({ x, y, 1, 1 }, false, 1.0f);
        return image.getPixelAt (0, 0);
    }

    juce::MouseEvent pressOn (juce::Component& c)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), centre,
                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0,
                 &c, &c, now, centre, now, 1, false };
    }

    void click (juce::Component& c)
    {
        const auto e = pressOn (c);
        c.mouseDown (e);
        c.mouseUp (e);
    }

    // The area of the screen the window may use.
    juce::Rectangle<int> screenArea() const
    {
        const auto* d = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editor->getScreenBounds());
        return d != nullptr ? d->userArea : juce::Rectangle<int>();
    }

    ManualClock clock;
    std::unique_ptr<VoyagerProcessor> proc;
    std::unique_ptr<VoyagerEditor> editor;
};

const juce::Colour kLampOff { 0xff3a1510 };

// Snapshots round colours by a unit or two.
bool near (juce::Colour a, juce::Colour b)
{
    const auto close = [] (int x, int y) { return std::abs (x - y) <= 3; };
    return close (a.getRed(), b.getRed()) && close (a.getGreen(), b.getGreen()) && close (a.getBlue(), b.getBlue());
}
}   // namespace

//==============================================================================
TEST_F (EditorFixture, StoredWidthIsClampedAndSetsTheHeight)
{
    struct Case
    {
        int stored;   // -1 = no stored value
        int w, h;
    };
    const Case cases[] = { { 100, 606, 323 }, { 5000, 3639, 1938 }, { -1, 1456, 775 }, { 900, 900, 479 } };

    for (const auto& c : cases)
    {
        tarnwick::test::clearTestHome();
        if (c.stored >= 0)
            storeWidth (c.stored);
        auto& e = open();
        EXPECT_EQ (e.getWidth(), c.w) << c.stored;
        EXPECT_EQ (e.getHeight(), c.h) << c.stored;
        EXPECT_FLOAT_EQ (e.content.getTransform().mat00, (float) c.w / 2426.0f);
        editor.reset();
    }
}

TEST_F (EditorFixture, ForeignSettingsFileGivesDefaultWidthAndSurvives)
{
    const auto file = uiProps()->getFile();
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText ("not a settings file"));

    auto& e = open();
    EXPECT_EQ (e.getWidth(), VoyagerEditor::kDefaultWidth);
    e.setSize (900, 479);
    editor.reset();

    EXPECT_EQ (file.loadFileAsString(), "not a settings file");
}

TEST_F (EditorFixture, ClosingStoresTheWidth)
{
    auto& e = open();
    e.setSize (1500, juce::roundToInt (1500 * 1292 / 2426.0));
    editor.reset();
    EXPECT_EQ (storedWidth(), 1500);
}

TEST_F (EditorFixture, SeqTogglesTheCanvasHeight)
{
    storeWidth (1213);   // fits the test screen with SEQ open
    auto& e = open();
    e.toggleSeq();
    EXPECT_TRUE (e.seqOpen);
    EXPECT_TRUE (e.seq->isVisible());
    EXPECT_TRUE (e.status->seqButton.getToggleState());
    EXPECT_EQ (e.getWidth(), 1213);
    EXPECT_EQ (e.getHeight(), 946);
    EXPECT_EQ (e.content.getHeight(), 1892);

    e.toggleSeq();
    EXPECT_FALSE (e.seq->isVisible());
    EXPECT_EQ (e.getWidth(), 1213);
    EXPECT_EQ (e.getHeight(), 646);
    EXPECT_EQ (e.content.getHeight(), 1292);
}

TEST_F (EditorFixture, FitThenBackRestoresTheWidthAndClosingWhileFittedStoresIt)
{
    storeWidth (900);
    auto& e = open();
    e.toggleFit();
    ASSERT_TRUE (e.fitted) << "needs a display (run under xvfb-run)";
    EXPECT_EQ (e.status->fitButton.getButtonText(), "BACK");
    EXPECT_NE (e.getWidth(), 900);
    EXPECT_NEAR ((double) e.getHeight() / e.getWidth(), 1292.0 / 2426.0, 0.01);

    e.toggleFit();
    EXPECT_FALSE (e.fitted);
    EXPECT_EQ (e.status->fitButton.getButtonText(), "FIT");
    EXPECT_EQ (e.getWidth(), 900);
    EXPECT_EQ (e.getHeight(), 479);

    e.toggleFit();
    ASSERT_TRUE (e.fitted);
    editor.reset();
    EXPECT_EQ (storedWidth(), 900);
}

// BACK after SEQ while fitted returns to the size from before FIT: the
// fitted width with the taller canvas would reach below the screen.
TEST_F (EditorFixture, SeqWhileFittedStaysFittedAndBackReturnsToTheSizeBeforeFit)
{
    storeWidth (900);
    auto& e = open();
    e.toggleFit();
    ASSERT_TRUE (e.fitted);

    e.toggleSeq();
    EXPECT_TRUE (e.fitted);
    EXPECT_NEAR ((double) e.getHeight() / e.getWidth(), 1892.0 / 2426.0, 0.01);
    EXPECT_LE (e.getHeight(), screenArea().getHeight());

    e.toggleFit();
    EXPECT_FALSE (e.fitted);
    EXPECT_EQ (e.getWidth(), 900);
    EXPECT_EQ (e.getHeight(), juce::roundToInt (900 * 1892 / 2426.0));
}

// Opening the sequencer makes the canvas 1.46 times taller: the window
// narrows when it would reach past the screen, and gets its width back when
// the panel closes.
TEST_F (EditorFixture, TheWindowNeverGrowsBeyondTheScreen)
{
    enum Action
    {
        Seq,
        Fit
    };
    struct Case
    {
        int stored;
        std::vector<Action> actions;
        int finalWidth;
    };
    const Case cases[] = {
        { 1800, { Seq }, -1 },
        { 1800, { Seq, Seq }, 1800 },
        { 1213, { Seq }, 1213 },   // fits already: unchanged
        { 1800, { Seq, Fit, Fit, Seq }, 1800 },
        { 1800, { Fit, Seq, Fit }, -1 },
        { 1800, { Fit, Seq, Fit, Seq }, 1800 },
    };
    for (const auto& c : cases)
    {
        tarnwick::test::clearTestHome();
        storeWidth (c.stored);
        auto& e = open();
        const auto area = screenArea();
        ASSERT_FALSE (area.isEmpty()) << "needs a display (run under xvfb-run)";
        ASSERT_LT (area.getHeight(), juce::roundToInt (1800 * 1892 / 2426.0)) << "the screen must be smaller than 1800 wide with SEQ";

        juce::String trace (c.stored);
        for (auto a : c.actions)
        {
            trace << (a == Seq ? " SEQ" : " FIT");
            if (a == Seq)
                e.toggleSeq();
            else
                e.toggleFit();
            EXPECT_LE (e.getHeight(), area.getHeight()) << trace;
            EXPECT_LE (e.getWidth(), area.getWidth()) << trace;
            EXPECT_NEAR ((double) e.getHeight() / e.getWidth(), (double) e.canvasHeight() / 2426.0, 0.01) << trace;
            EXPECT_EQ (e.content.getHeight(), e.canvasHeight()) << trace;
        }
        if (c.finalWidth > 0)
        {
            EXPECT_EQ (e.getWidth(), c.finalWidth) << trace;
        }
        editor.reset();
    }
}

//==============================================================================
TEST_F (EditorFixture, NoPortsChosenOpensOnMaster)
{
    ProcessorTestAccess::settings (*proc) = {};
    auto& e = open();
    e.tick (clock.nowMs());

    EXPECT_EQ (e.page, PageId::Master);
    EXPECT_TRUE (e.masterPage->isVisible());
    EXPECT_FALSE (e.editPage->isVisible());
    EXPECT_TRUE (e.lcd.topBarText().startsWith ("MASTER"));
    const auto lampAt = [] (int row) { return juce::roundToInt (ui::panelButtons()[(size_t) row].x); };
    EXPECT_TRUE (near (facePixel (lampAt (0), 92), kLampOff));   // PANEL
    EXPECT_TRUE (near (facePixel (lampAt (2), 92), ui::kLed));   // MASTER
}

TEST_F (EditorFixture, PanelButtonsAndDisplayToggleThePages)
{
    enum Action
    {
        PanelBtn = 0,
        EditBtn = 1,
        MasterBtn = 2,
        PresetsBtn = 3,
        Display = 10
    };
    struct Case
    {
        std::vector<int> actions;
        PageId expected;
    };
    const Case cases[] = {
        { { EditBtn }, PageId::Edit },
        { { EditBtn, EditBtn }, PageId::Panel },
        { { EditBtn, MasterBtn }, PageId::Master },
        { { Display }, PageId::Presets },
        { { Display, Display }, PageId::Panel },
        { { MasterBtn, PanelBtn }, PageId::Panel },
        { { Display, EditBtn }, PageId::Edit },
        { { PresetsBtn }, PageId::Presets },
        { { PresetsBtn, PresetsBtn }, PageId::Panel },
        { { MasterBtn, PresetsBtn }, PageId::Presets },
        { { PresetsBtn, Display }, PageId::Panel },
    };

    auto& e = open();
    for (const auto& c : cases)
    {
        e.showPage (PageId::Panel);
        for (int a : c.actions)
        {
            if (a == Display)
                e.lcd.onClick();
            else
                e.buttons[a]->onClick();
        }
        EXPECT_EQ (e.page, c.expected);
        EXPECT_EQ (e.editPage->isVisible(), c.expected == PageId::Edit);
        EXPECT_EQ (e.masterPage->isVisible(), c.expected == PageId::Master);
        EXPECT_EQ (e.presetPage->isVisible(), c.expected == PageId::Presets);
    }
}

TEST_F (EditorFixture, PageDoneReturnsToThePanelAndPresetsShowTheCurrentBank)
{
    auto& e = open();
    proc->bank = 4;
    e.showPage (PageId::Presets);
    EXPECT_EQ (e.presetPage->grid.bank, 4);
    EXPECT_EQ (e.lcd.pageLabel, "PRESETS");

    e.presetPage->doneButton.triggerClick();
    tarnwick::test::pumpMessages (50);
    EXPECT_EQ (e.page, PageId::Panel);
    EXPECT_TRUE (e.lcd.pageLabel.isEmpty());
}

//==============================================================================
TEST_F (EditorFixture, LampsFollowThePage)
{
    struct Case
    {
        PageId page;
        bool panelLit, editLit, masterLit, lfoDrawn, presetsLit = false;
    };
    const Case cases[] = {
        { PageId::Panel, true, false, false, true },
        { PageId::Edit, false, true, false, false },
        { PageId::Master, false, false, true, false },
        { PageId::Presets, false, false, false, false, true },
    };
    // Each page button's lamp is drawn over the button.
    const auto lampAt = [] (int row) { return juce::roundToInt (ui::panelButtons()[(size_t) row].x); };

    auto& e = open();
    for (const auto& c : cases)
    {
        e.showPage (c.page);
        e.midiLed = true;
        e.lfoLed = true;
        EXPECT_EQ (near (facePixel (lampAt (0), 92), ui::kLed), c.panelLit);
        EXPECT_EQ (near (facePixel (lampAt (1), 92), ui::kLed), c.editLit);
        EXPECT_EQ (near (facePixel (lampAt (2), 92), ui::kLed), c.masterLit);
        EXPECT_EQ (near (facePixel (lampAt (3), 92), ui::kLed), c.presetsLit);
        EXPECT_TRUE (near (facePixel (773, 92), ui::kLed)) << "the MIDI lamp shows on every page";
        EXPECT_EQ (near (facePixel (205, 339), ui::kLed), c.lfoDrawn);
    }
}

TEST_F (EditorFixture, MidiLampLightsFor90msAfterTraffic)
{
    auto& e = open();
    const double t0 = clock.nowMs();
    e.tick (t0);
    EXPECT_FALSE (e.midiLed);

    ProcessorTestAccess::link (*proc).receivedCount.fetch_add (1);
    e.tick (t0 + 33);
    EXPECT_TRUE (e.midiLed);
    e.tick (t0 + 33 + 89);
    EXPECT_TRUE (e.midiLed);
    e.tick (t0 + 33 + 91);
    EXPECT_FALSE (e.midiLed);
}

TEST_F (EditorFixture, LfoLampBlinksAtTheRateAndStaysLitAbove15Hz)
{
    struct Case
    {
        float rate;                  // normalised
        std::vector<double> times;   // ms after the start
        std::vector<bool> lit;
    };
    const Case cases[] = {
        { 0.0f, { 1000, 2400, 2600, 4900, 5100 }, { true, true, false, false, true } },   // 0.2 Hz
        { 0.79f, { 33, 66, 99, 132, 165, 1000 }, { true, true, true, true, true, true } },
    };

    auto& e = open();
    const int lfoRate = voy::indexOf ("lfoRate");
    for (const auto& c : cases)
    {
        proc->params[(size_t) lfoRate]->setValueNotifyingHost (c.rate);
        e.lfoPhase = 0;
        e.lastTick = 0;
        for (size_t i = 0; i < c.times.size(); ++i)
        {
            e.tick (c.times[i]);
            EXPECT_EQ (e.lfoLed, c.lit[i]) << c.rate << " at " << c.times[i];
        }
    }
}

// Records what the canvas is asked to repaint, in canvas units: every
// repaint of a view, the display, the status line or a lamp region passes
// through the canvas.
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add ({ 0, 0, 1 << 20, 1 << 20 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    juce::RectangleList<int> areas;
};

TEST_F (EditorFixture, AnIdleTickRepaintsNothingAndAChangeOnlyItsOwnArea)
{
    auto& e = open();
    const auto lfoRate = (size_t) voy::indexOf ("lfoRate");
    proc->params[lfoRate]->setValueNotifyingHost (0.0f);   // a slow LFO lamp: no blink within the test
    const double t = clock.nowMs();
    e.tick (t);
    e.tick (t);

    auto* recorder = new RepaintRecorder();
    e.content.setCachedComponentImage (recorder);
    recorder->areas.clear();   // installing it repaints the canvas once

    e.tick (t);
    EXPECT_TRUE (recorder->areas.isEmpty()) << "an idle tick repaints nothing";

    struct Case
    {
        const char* what;
        std::function<void()> change;
        juce::Rectangle<int> allowed;   // canvas units
    };
    const auto resonance = (size_t) voy::indexOf ("resonance");
    const auto& res = voy::controls()[resonance];
    // clang-format off
    const Case cases[] = {
        { "knob", [&] { proc->params[resonance]->setValueNotifyingHost (0.9f); },
          { res.x - 69, res.y - 69, 138, 138 } },
        { "midi lamp", [&] { ProcessorTestAccess::link (*proc).sentCount.fetch_add (1); }, VoyagerEditor::midiLampRegion() },
        { "display", [&] { proc->program = 4; }, e.lcd.getBounds() },
        { "status line", [&] { ProcessorTestAccess::settings (*proc).channel = 9; }, e.status->getBounds() },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        recorder->areas.clear();
        c.change();
        e.tick (t);
        EXPECT_FALSE (recorder->areas.isEmpty()) << c.what;
        EXPECT_TRUE (c.allowed.contains (recorder->areas.getBounds())) << c.what;
    }
    e.content.setCachedComponentImage (nullptr);
}

// Once the first ticks have shown everything, a tick that finds nothing
// changed only compares: it forms no text, allocates nothing, repaints nothing.
TEST_F (EditorFixture, IdleTicksAllocateNothing)
{
#if ! TARNWICK_COUNTING_HOOKS
    GTEST_SKIP() << "sanitizer build: the allocation hooks are the sanitizer's";
#endif
    auto& e = open();
    const double t = clock.nowMs();
    // Every kind of display input in play: a touched knob over the name, a
    // live status message, a warning (the chosen output is not there), a
    // reply some seconds old and a sequencer row with a target.
    proc->touchControl (voy::indexOf ("cutoff"));
    proc->status = "Sent the whole panel to the Voyager";
    proc->statusUntil = t + 4000.0;
    proc->lastReplyMs = t - 2500.0;
    ProcessorTestAccess::seqRows (*proc)[0].target = voy::indexOf ("cutoff");
    ASSERT_TRUE (proc->warning().isNotEmpty());

    auto* recorder = new RepaintRecorder();
    e.content.setCachedComponentImage (recorder);

    struct Case
    {
        const char* what;
        PageId page;
        bool seqOpen;
    };
    const Case cases[] = {
        { "panel", PageId::Panel, false },
        { "EDIT", PageId::Edit, false },
        { "MASTER", PageId::Master, false },
        { "PRESETS", PageId::Presets, false },
        { "sequencer", PageId::Panel, true },
    };
    for (const auto& c : cases)
    {
        e.showPage (c.page);
        if (e.seqOpen != c.seqOpen)
            e.toggleSeq();
        e.tick (t);
        e.tick (t);
        recorder->areas.clear();

        allocations = 0;
        counting = true;
        for (int i = 0; i < 1000; ++i)
        {
            e.tick (t);
            e.presetPage->timerCallback();
        }
        counting = false;
        EXPECT_EQ (allocations.load(), 0) << c.what;
        EXPECT_TRUE (recorder->areas.isEmpty()) << c.what;
    }
    e.toggleSeq();
    e.tick (t);

    // The same inputs at a later time: the touched knob and then the message
    // give way, each once.
    e.tick (t + 1500.0);
    EXPECT_EQ (e.lcd.lines.upper, juce::String (voy::getName (proc->getDump())).substring (0, 12).trimEnd());
    EXPECT_EQ (e.lcd.lines.bottom, "Sent the whole panel to the Voyager");
    e.tick (t + 4000.0);
    EXPECT_EQ (e.lcd.lines.bottom, proc->warning());
    e.content.setCachedComponentImage (nullptr);
}

//==============================================================================
struct PickFixture : EditorFixture
{
    ui::ControlView& viewOf (const char* id)
    {
        const int index = voy::indexOf (id);
        for (auto* v : editor->views)
            if (v->index == index)
                return *v;
        throw std::runtime_error ("no view");
    }
};

TEST_F (PickFixture, ArmedRowTakesTheClickedKnobAndTheKnobDoesNotMove)
{
    auto& e = open();
    e.toggleSeq();
    e.seq->rows[1]->targetButton.onClick (false);
    ASSERT_EQ (e.seq->armedRow, 1);

    auto& cutoff = viewOf ("cutoff");
    const float before = cutoff.param().getValue();
    click (cutoff);

    EXPECT_EQ (proc->getSeqRows()[1].target.load(), voy::indexOf ("cutoff"));
    EXPECT_EQ (e.seq->armedRow, -1);
    EXPECT_FALSE (e.seq->rows[1]->targetButton.isArmed);
    EXPECT_EQ (cutoff.param().getValue(), before);
}

TEST_F (PickFixture, SwitchOrRockerClickDoesNotEndPicking)
{
    auto& e = open();
    e.toggleSeq();
    e.seq->rows[0]->targetButton.onClick (false);
    ASSERT_EQ (e.seq->armedRow, 0);

    click (viewOf ("mwSource"));
    click (viewOf ("sync"));
    EXPECT_EQ (e.seq->armedRow, 0);
    EXPECT_EQ (proc->getSeqRows()[0].target.load(), -1);
}

TEST_F (PickFixture, WithoutAnArmedRowOrWithSeqClosedKnobsTurnNormally)
{
    auto& e = open();
    EXPECT_FALSE (e.pickTarget (voy::indexOf ("cutoff")));
    e.toggleSeq();
    EXPECT_FALSE (e.pickTarget (voy::indexOf ("cutoff")));
}

TEST_F (PickFixture, ClosingSeqDisarmsWithoutAssigning)
{
    auto& e = open();
    e.toggleSeq();
    e.seq->rows[2]->targetButton.onClick (false);
    ASSERT_EQ (e.seq->armedRow, 2);
    e.toggleSeq();
    EXPECT_EQ (e.seq->armedRow, -1);
    EXPECT_EQ (proc->getSeqRows()[2].target.load(), -1);
}

TEST_F (EditorFixture, SeqTagsAndPickingRingsAreDrawnOnlyWithSeqOpen)
{
    const int cutoff = voy::indexOf ("cutoff");
    const auto& c = voy::controls()[(size_t) cutoff];
    // Inside the big knob's tag box, away from its text.
    const auto tag = ui::seqBadgeBox (c).toNearestInt();
    const int tx = tag.getX() + 4, ty = tag.getY() + 4;

    auto& e = open();
    ProcessorTestAccess::seqRows (*proc)[0].target = cutoff;
    EXPECT_FALSE (near (facePixel (tx, ty), ui::kBlue)) << "no tags while the sequencer is closed";
    e.toggleSeq();

    // Rows aimed at one knob stack their tags; the last row's is on top.
    struct Case
    {
        std::array<int, 3> targets;
        std::array<bool, 3> on;
        juce::Colour expected;
    };
    const Case cases[] = {
        { { cutoff, -1, -1 }, { true, true, true }, ui::kBlue },
        { { cutoff, -1, -1 }, { false, true, true }, ui::kLine },
        { { cutoff, cutoff, cutoff }, { true, true, false }, ui::kLine },
        { { cutoff, cutoff, cutoff }, { false, false, true }, ui::kBlue },
        { { cutoff, cutoff, 999 }, { false, true, true }, ui::kBlue },   // a target out of the table is skipped
    };
    for (const auto& k : cases)
    {
        for (size_t r = 0; r < 3; ++r)
        {
            ProcessorTestAccess::seqRows (*proc)[r].target = k.targets[r];
            ProcessorTestAccess::seqRows (*proc)[r].on = k.on[r];
        }
        EXPECT_TRUE (near (facePixel (tx, ty), k.expected)) << k.targets[2] << " " << k.on[2];
    }

    // Picking rings every knob, the big ones at radius 66, and no switch.
    const auto& lfo = voy::controls()[(size_t) voy::indexOf ("lfoRate")];
    const auto& sync = voy::controls()[(size_t) voy::indexOf ("lfoSync")];
    const auto lfoBefore = facePixel (lfo.x - 55, lfo.y);
    const auto cutoffBefore = facePixel (c.x - 66, c.y);
    const auto syncBefore = facePixel (sync.x - 55, sync.y);
    e.seq->armedRow = 0;
    EXPECT_FALSE (near (facePixel (lfo.x - 55, lfo.y), lfoBefore));
    EXPECT_FALSE (near (facePixel (c.x - 66, c.y), cutoffBefore));
    EXPECT_TRUE (near (facePixel (sync.x - 55, sync.y), syncBefore));
}

// The open editor follows a sound chosen anywhere else: the PRESETS grid
// moves its mark (and its bank) and repaints the cells it leaves and takes.
TEST_F (PickFixture, PresetsGridFollowsTheSoundChosenElsewhere)
{
    auto knobs = [] (const char* name) { return VoyagerPreset { name, {}, { 19, 64 } }; };
    ProcessorTestAccess::library (*proc).presets.clear();
    ProcessorTestAccess::library (*proc).presets[PresetLibrary::key (0, 127)] = knobs ("Last A");
    ProcessorTestAccess::library (*proc).presets[PresetLibrary::key (1, 0)] = knobs ("First B");
    ProcessorTestAccess::library (*proc).presets[PresetLibrary::key (1, 2)] = knobs ("Third B");
    ProcessorTestAccess::settings (*proc).channel = 0;

    auto& e = open();
    proc->loadPreset (1, 2);
    juce::MemoryBlock projectAtB3;
    proc->getStateInformation (projectAtB3);
    proc->loadPreset (0, 127);
    e.showPage (PageId::Presets);
    const double t = clock.nowMs();
    e.tick (t);
    ASSERT_EQ (e.presetPage->grid.bank, 0);

    auto* recorder = new RepaintRecorder();
    e.content.setCachedComponentImage (recorder);
    auto& grid = e.presetPage->grid;
    auto repainted = [&] (int p) { return recorder->areas.intersects (e.content.getLocalArea (&grid, grid.cellBox (p))); };

    struct Case
    {
        const char* what;
        std::function<void()> act;
        int bank, program;
    };
    const Case cases[] = {
        { "+1 on the panel", [&] { click (*e.buttons[7]); }, 1, 0 },
        { "a program change on the synth", [&] { proc->midiFromVoyager (juce::MidiMessage::programChange (1, 2)); }, 1, 2 },
        { "-1 on the panel", [&] { click (*e.buttons[6]); click (*e.buttons[6]); }, 0, 127 },
        { "the host restores the project", [&] { proc->setStateInformation (projectAtB3.getData(), (int) projectAtB3.getSize()); }, 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int before = proc->program;
        recorder->areas.clear();
        c.act();
        ASSERT_EQ (proc->bank, c.bank);
        ASSERT_EQ (proc->program, c.program);
        e.tick (t);
        EXPECT_EQ (grid.bank, c.bank);
        for (int b = 0; b < 7; ++b)
            EXPECT_EQ (e.presetPage->bankButtons[b]->getToggleState(), b == c.bank) << b;
        EXPECT_TRUE (repainted (before)) << "the old mark goes";
        EXPECT_TRUE (repainted (c.program)) << "the new mark shows";
    }
    e.content.setCachedComponentImage (nullptr);
}

// A host undo or project recall with SEQ open moves the rows' targets: the
// knob tags on the face follow at the next tick.
TEST_F (PickFixture, HostRestoreWithSeqOpenMovesTheKnobTags)
{
    auto& e = open();
    e.toggleSeq();
    auto tagBox = [] (const char* id) {
        return ui::seqBadgeBox (voy::controls()[(size_t) voy::indexOf (id)]).toNearestInt();
    };

    // Row 1 plays cutoff in the saved project; then the musician moves it to resonance.
    click (e.seq->rows[0]->targetButton);
    click (viewOf ("cutoff"));
    juce::MemoryBlock project;
    proc->getStateInformation (project);
    click (e.seq->rows[0]->targetButton);
    click (viewOf ("resonance"));
    ASSERT_EQ (proc->getSeqRows()[0].target.load(), voy::indexOf ("resonance"));
    const double t = clock.nowMs();
    e.tick (t);

    auto* recorder = new RepaintRecorder();
    e.content.setCachedComponentImage (recorder);
    recorder->areas.clear();
    proc->setStateInformation (project.getData(), (int) project.getSize());
    e.tick (t);

    EXPECT_EQ (proc->getSeqRows()[0].target.load(), voy::indexOf ("cutoff"));
    EXPECT_TRUE (recorder->areas.containsRectangle (tagBox ("cutoff"))) << "the tag shows on the restored knob";
    EXPECT_TRUE (recorder->areas.containsRectangle (tagBox ("resonance"))) << "and leaves the other";
    EXPECT_EQ (e.seq->rows[0]->lcd.text, "FILTER CUTOFF");
    e.content.setCachedComponentImage (nullptr);
}

// What a page action reports reaches the status line in full, and MASTER's
// readout shows it only while it is live.
TEST_F (EditorFixture, PageResultsShowInFullInTheStatusLineAndMasterOnlyWhileLive)
{
    auto& e = open();
    // clang-format off
    const auto missing = tarnwick::test::testHome().getChildFile ("a folder with a long name")
                             .getChildFile ("another folder with a long name").getChildFile ("my presets.json");
    // clang-format on
    const auto message = "file not found: " + missing.getFullPathName();
    ASSERT_GT (message.length(), 80) << "longer than the display's news line holds";

    e.showPage (PageId::Presets);
    e.presetPage->loadLibraryFrom (missing);
    const double t = clock.nowMs();
    e.tick (t);
    EXPECT_EQ (e.status->statusText, message);
    EXPECT_EQ (e.lcd.lines.bottom, message);

    e.showPage (PageId::Master);
    e.tick (t + 7000.0);
    EXPECT_TRUE (e.masterPage->statusLabel.getText().endsWith ("\n\n" + message));

    clock.advance (8000.0);
    e.tick (clock.nowMs());
    EXPECT_FALSE (e.masterPage->statusLabel.getText().contains (message));
    EXPECT_TRUE (e.masterPage->statusLabel.getText().endsWith ("No reply from the Voyager yet"));
    EXPECT_EQ (e.status->statusText, proc->warning());
}

// A library of three presets, each its own sound.
struct SoundFixture : EditorFixture
{
    void SetUp() override
    {
        EditorFixture::SetUp();
        auto& lib = ProcessorTestAccess::library (*proc);
        lib.presets.clear();
        const char* names[] = { "Fat Classic Lead", "Soft Pad", "Last One" };
        const juce::String keys[] = { "A-001", "A-002", "A-128" };
        for (int i = 0; i < 3; ++i)
        {
            PanelDump d = proc->getDump();
            voy::setName (d, names[i]);
            voy::writeValue (d, voy::controls()[(size_t) cutoff], 1000 + 3000 * i);
            lib.presets[keys[i]] = { names[i], voy::makePanelDump (d, 0), {} };
        }
        ASSERT_TRUE (proc->saveLibrary());
    }

    // Time passes on the processor's clock and its timer runs: changes settle into undo steps.
    void settle (int ms = 500)
    {
        for (int i = 0; i < ms / 10; ++i)
        {
            clock.advance (10.0);
            proc->timerCallback();
        }
    }

    juce::String label() { return editor->lcd.topBarText(); }

    const int cutoff = voy::indexOf ("cutoff");
};

TEST_F (SoundFixture, TheSlotLabelFollowsThePresetWhenItMovesAndTheSoundWhenItIsUndone)
{
    auto& e = open();
    const auto shown = [&] {
        e.tick (clock.nowMs());
        return e.lcd.lines.top;
    };
    EXPECT_EQ (shown(), "PANEL  --");

    // A-128 loaded over a sound from nowhere, then undone: no slot is claimed.
    proc->loadPreset (0, 127);
    settle();
    EXPECT_EQ (shown(), "PANEL  A-128");
    ASSERT_TRUE (proc->undoSound());
    EXPECT_EQ (shown(), "PANEL  --");
    ASSERT_TRUE (proc->redoSound());
    EXPECT_EQ (shown(), "PANEL  A-128");

    // The preset moves in the library: the label goes with it, on every page.
    proc->loadPreset (0, 0);
    settle();
    ASSERT_TRUE (proc->movePreset ({ 0, 0 }, { 0, 3 }));
    settle();
    EXPECT_EQ (shown(), "PANEL  A-004");
    e.showPage (PageId::Presets);
    EXPECT_EQ (e.lcd.topBarText(), "PRESETS   A-004");
    // Swapped back by the library's undo, and by a drag onto a full slot.
    ASSERT_TRUE (proc->undoLibraryChange());
    settle();
    EXPECT_EQ (shown(), "PANEL  A-001");
    ASSERT_TRUE (proc->movePreset ({ 0, 1 }, { 0, 0 }));
    settle();
    EXPECT_EQ (shown(), "PANEL  A-002");

    // Load another, then undo: the label goes back with the sound, to where its preset is now.
    proc->loadPreset (0, 127);
    settle();
    ASSERT_TRUE (proc->undoSound());
    EXPECT_EQ (voy::getName (proc->getDump()).trimEnd(), "Fat Classic Lead");
    EXPECT_EQ (shown(), "PANEL  A-002");

    // Deleted from the library, the sound comes from no slot.
    ASSERT_TRUE (proc->deletePreset ({ 0, 1 }));
    settle();
    EXPECT_EQ (shown(), "PANEL  --");
}

TEST_F (SoundFixture, AnEditedSoundIsMarkedUntilStoredOrReloaded)
{
    auto& e = open();
    const auto marked = [&] {
        e.tick (clock.nowMs());
        const bool display = (e.lcd.lines.upper + e.lcd.lines.lower).endsWith (" *");
        const bool statusLine = e.status->captionText == "EDITED *";
        EXPECT_EQ (display, statusLine);
        return display && statusLine;
    };
    proc->loadPreset (0, 1);
    settle();
    EXPECT_FALSE (marked());
    EXPECT_EQ (e.status->captionText, "");

    struct Case
    {
        const char* edit;
        std::function<void()> change;
        const char* clear;
        std::function<void()> undo;
    };
    const Case cases[] = {
        { "a knob on the screen", [&] { proc->setFromUi (cutoff, 9000); },
          "loading the preset again", [&] { proc->loadPreset (0, 1); } },
        { "a rename", [&] { proc->renameSound ("Soft Pad 2"); proc->markSoundEdit(); },
          "storing it", [&] { proc->storeSound ({ 1, 0 }); } },
        { "a knob on the synth", [&] { proc->applyHardwareValue (cutoff, 200); },
          "the sound's undo", [&] { proc->undoSound(); } },
    };
    for (const auto& c : cases)
    {
        c.change();
        settle (2000);   // the display shows the turned knob for a moment, then the name
        EXPECT_TRUE (marked()) << c.edit;
        c.undo();
        settle();
        EXPECT_FALSE (marked()) << c.clear;
    }
    // The output level is no part of a preset: turning it marks nothing.
    proc->setFromUi (voy::indexOf ("masterVol"), 3);
    settle();
    EXPECT_FALSE (marked());
}

TEST_F (SoundFixture, EachUndoSaysWhoseHistoryItTakesBack)
{
    auto& e = open();
    e.showPage (PageId::Presets);
    auto& page = *e.presetPage;
    proc->loadPreset (0, 1);
    settle();

    // A store into the library, then a knob turned: two histories, one change each.
    ASSERT_TRUE (proc->storeSound ({ 2, 5 }));
    proc->setFromUi (cutoff, 12000);
    settle();

    // The library's UNDO takes back the store and leaves the sound.
    page.undoButton.onClick();
    EXPECT_EQ (proc->getLibrary().get (2, 5), nullptr);
    EXPECT_EQ (proc->quantized (cutoff), 12000);
    EXPECT_TRUE (proc->status.startsWith ("Library")) << proc->status;

    // The status line's UNDO takes back the knob and leaves the library.
    ASSERT_TRUE (page.redoButton.isEnabled());
    e.status->undoButton.onClick();
    EXPECT_NE (proc->quantized (cutoff), 12000);
    EXPECT_TRUE (proc->status.startsWith ("Sound undo")) << proc->status;
    EXPECT_TRUE (page.redoButton.isEnabled()) << "the library's redo is still there";

    // Each pair says which history is its: words beside it, tooltips and titles.
    struct Case
    {
        juce::Button* button;
        const char* word;
    };
    const Case cases[] = {
        { &page.undoButton, "LIBRARY" },
        { &page.redoButton, "LIBRARY" },
        { &e.status->undoButton, "SOUND" },
        { &e.status->redoButton, "SOUND" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (c.button->getTooltip().startsWith (c.word)) << c.button->getTooltip();
    EXPECT_EQ (page.undoButton.getTitle(), "LIBRARY UNDO");
    EXPECT_EQ (page.historyCaption.getText(), "LIBRARY");
    EXPECT_TRUE (page.historyCaption.isVisible());
    EXPECT_EQ (page.historyCaption.getBounds().getCentreX(),
               page.undoButton.getBounds().getUnion (page.redoButton.getBounds()).getCentreX());
    EXPECT_LT (e.status->captionBox().getRight(), e.status->undoButton.getX()) << "the edited mark sits by the sound's UNDO";
}

//==============================================================================
TEST (FaceArt, LegendsTable)
{
    const auto& l = ui::legends();
    EXPECT_EQ (l.size(), 44u);
    EXPECT_EQ (l.at ("envAmount").caption, juce::String::fromUTF8 ("AMOUNT \xe2\x86\x92 FILTER"));
    EXPECT_EQ (l.at ("osc2Freq").mid, "0");
    EXPECT_TRUE (l.at ("mixOsc1").caption.isEmpty());
    EXPECT_EQ (l.count ("filterMode"), 0u);
    for (const auto& [id, legend] : l)
        EXPECT_GE (voy::indexOf (id), 0) << id;
}

TEST (FaceArt, PositionLabelsAreShortened)
{
    struct Case
    {
        const char* id;
        const char* choice;
        const char* label;
    };
    // clang-format off
    const Case cases[] = {
        { "lfoSync", "Off/Ext", "OFF" },       { "lfoSync", "Env Gate", "ENV" },
        { "lfoSync", "MIDI", "MIDI" },         { "other", "Off/Ext", "OFF/EXT" },
        { "other", "Env Gate", "ENV GATE" },   { "mwSource", "Noise/PGM", "NSE/PGM" },
        { "mwDest", "Osc 2", "OSC2" },         { "mwSource", "Osc 3", "OSC3" },
        { "mwShaping", "Filt Env", "F.ENV" },  { "pShaping", "Velocity", "VEL" },
        { "pShaping", "Pressure", "PRES" },    { "osc1Oct", "32'", "32'" },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (ui::positionLabel (c.id, c.choice), c.label) << c.id << " " << c.choice;
}

TEST (FaceArt, SideLabelsWithASlashSplitWhenTooWide)
{
    // Six positions at -135, -81, -27, 27, 81, 135 degrees around (500, 500):
    // 0 and 5 are bottom positions, 1 and 4 side positions, 2 and 3 upper ones.
    struct Case
    {
        int position;
        const char* label;
        int lines;
        const char* first;
        int justification;
    };
    const Case cases[] = {
        { 4, "ON/MOD2", 2, "ON/", juce::Justification::centredLeft },
        { 1, "LFO/PGM", 2, "LFO/", juce::Justification::centredRight },
        { 4, "A/B", 1, "A/B", juce::Justification::centredLeft },
        { 4, "NO SLASH BUT VERY WIDE", 1, "NO SLASH BUT VERY WIDE", juce::Justification::centredLeft },
        { 5, "NSE/PGM", 1, "NSE/PGM", juce::Justification::centred },
        { 2, "LFO/PGM", 1, "LFO/PGM", juce::Justification::centred },
    };
    for (const auto& c : cases)
    {
        const auto p = ui::placePositionLabel (500, 500, c.position, 6, c.label);
        EXPECT_EQ (p.lines, c.lines) << c.label;
        EXPECT_EQ (p.text[0], c.first) << c.label;
        EXPECT_EQ (p.justification.getFlags(), c.justification) << c.label;
        if (p.lines == 2)
        {
            EXPECT_FLOAT_EQ (p.box[1].getY() - p.box[0].getY(), 19.0f);
            EXPECT_EQ (p.text[0] + p.text[1], c.label);
        }
    }
}

// A knob's SEQ badge keeps the same room from the rule on its right as the
// tags do, on every knob (the filter's and the oscillators' sit next to one).
TEST (FaceArt, SeqBadgesKeepClearOfTheRules)
{
    const auto rules = ui::panelRules();
    int knobs = 0;
    for (const auto& c : voy::controls())
    {
        if (c.kind != voy::Kind::Knob || c.x <= 0)
            continue;
        ++knobs;
        const auto badge = ui::seqBadgeBox (c);
        const auto room = badge.expanded (ui::kSeqBadgeClearance - 0.5f, 0);
        for (const auto& rule : rules)
            EXPECT_FALSE (room.intersects (rule)) << c.id << ": " << badge.toString() << " by the rule " << rule.toString();
        EXPECT_LE (badge.getRight() + ui::kSeqBadgeClearance, ui::kPanelRight) << c.id;
        EXPECT_LT (badge.getBottom(), (float) c.y - ui::knobRingRadius (c) + 20) << c.id << ": over the knob's top";
    }
    EXPECT_EQ (knobs, 28);
}

TEST (FaceArt, PanelButtonTable)
{
    const auto& b = ui::panelButtons();
    const char* labels[] = { "PANEL", "EDIT", "MASTER", "PRESETS", "ENTER", "CURSOR", "-1", "+1" };
    const float xs[] = { 130, 215, 300, 385, 468, 560, 681, 773 };
    ASSERT_EQ (b.size(), std::size (labels));
    for (size_t i = 0; i < b.size(); ++i)
    {
        EXPECT_STREQ (b[i].label, labels[i]);
        EXPECT_FLOAT_EQ (b[i].x, xs[i]);
        EXPECT_TRUE (juce::String (b[i].tooltip).startsWith (labels[i]));
    }
    // The 76-unit buttons stand apart, in the strip, left of the display.
    std::vector<float> sorted (std::begin (xs), std::end (xs));
    std::sort (sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_GE (sorted[i] - sorted[i - 1], 76.0f + 6.0f);
    EXPECT_GE (sorted.front() - 38.0f, 59.0f);
    EXPECT_LE (sorted.back() + 38.0f, 861.0f);
}

//==============================================================================
// Readable at the default size

namespace
{
// Text a musician cannot read at the window's size: glyphs under 10 px high,
// or squeezed to less than 80 % of their width. One line per place.
juce::StringArray unreadableText (juce::Component& c, float scale)
{
    std::map<std::pair<int, int>, juce::String> places;
    for (const auto& glyph : tarnwick::test::drawnGlyphs (c, scale))
        if (glyph.heightPx < 9.95f || glyph.squeeze < ui::kMinSqueeze - 0.001f)
        {
            const auto where = std::make_pair (glyph.at.x / 40, glyph.at.y / 20);
            if (places.count (where) == 0)
                places[where] = "at " + glyph.at.toString() + ": " + juce::String (glyph.heightPx, 1) + " px, "
                              + juce::String (juce::roundToInt (glyph.squeeze * 100)) + " % wide";
        }
    juce::StringArray lines;
    for (const auto& [where, line] : places)
        lines.add (line);
    return lines;
}

// Long names with a star and a tag (guessed and confirmed): the grid's hardest cells.
void fillWithLongTaggedNames (VoyagerProcessor& proc)
{
    auto& library = ProcessorTestAccess::library (proc).presets;
    library.clear();
    for (int p = 0; p < 128; p += 3)
    {
        VoyagerPreset preset { "Resonant Sweeping Percussion " + juce::String (p), {}, { 19, 64 } };
        preset.favourite = p % 2 == 0;
        preset.category = p % 9 == 0 ? std::optional<SoundCategory> (SoundCategory::percussion) : std::nullopt;
        library[PresetLibrary::key (0, p)] = preset;
    }
}
}   // namespace

TEST_F (EditorFixture, TheDisplayThePresetGridAndThePagesTextsAreReadableAtTheDefaultSize)
{
    fillWithLongTaggedNames (*proc);
    auto& e = open();
    ASSERT_EQ (e.getWidth(), VoyagerEditor::kDefaultWidth);
    const float scale = (float) e.getWidth() / VoyagerEditor::kCanvasWidth;

    // the display with a long hidden setting's name and a status longer than its strip
    proc->touchControl (voy::indexOf ("eBendDown"));
    proc->setStatus ("MIDI input port vanished: reconnect the interface's cable or choose another port", 5000);
    e.tick (clock.nowMs());
    const auto display = unreadableText (e.lcd, scale);
    EXPECT_TRUE (display.isEmpty()) << "display:\n"
                                    << display.joinIntoString ("\n");

    e.showPage (PageId::Presets);
    e.tick (clock.nowMs());
    const auto grid = unreadableText (e.presetPage->grid, scale);
    EXPECT_TRUE (grid.isEmpty()) << "preset grid:\n"
                                 << grid.joinIntoString ("\n");
}

TEST_F (EditorFixture, EveryTextOnEveryPageIsReadableAtTheDefaultSize)
{
    fillWithLongTaggedNames (*proc);
    auto& e = open();
    const float scale = (float) e.getWidth() / VoyagerEditor::kCanvasWidth;
    struct Case
    {
        const char* what;
        PageId page;
        juce::Component* shown;   // what is on screen: the whole window, or the page over the panel
    };
    const Case cases[] {
        { "front panel", PageId::Panel, &e },
        { "EDIT", PageId::Edit, e.editPage.get() },
        { "MASTER", PageId::Master, e.masterPage.get() },
        { "PRESETS", PageId::Presets, e.presetPage.get() },
    };
    for (const auto& c : cases)
    {
        e.showPage (c.page);
        e.tick (clock.nowMs());
        const auto bad = unreadableText (*c.shown, c.shown == &e ? 1.0f : scale);
        EXPECT_TRUE (bad.isEmpty()) << c.what << ": " << bad.size() << " places\n"
                                    << bad.joinIntoString ("\n");
    }

    // The panels below the face, measured at the default width whatever room
    // the screen leaves the window: a row aimed at a knob on the panel's right
    // edge, resting steps (SKIP) and long target names.
    e.showPage (PageId::Panel);
    auto& rows = ProcessorTestAccess::seqRows (*proc);
    rows[0].target = voy::indexOf ("masterVol");
    rows[1].target = voy::indexOf ("osc3Freq");
    rows[2].target = voy::indexOf ("envAmount");
    e.toggleSeq();
    e.tick (clock.nowMs());
    for (auto* shown : { (juce::Component*) e.seq.get(), (juce::Component*) &e.face })
    {
        const auto bad = unreadableText (*shown, scale);
        EXPECT_TRUE (bad.isEmpty()) << "SEQ open: " << bad.size() << " places\n"
                                    << bad.joinIntoString ("\n");
    }
    e.toggleSeq();
    e.toggleExplore();
    e.tick (clock.nowMs());
    const auto bad = unreadableText (*e.explorePanel, scale);
    EXPECT_TRUE (bad.isEmpty()) << "EXPLORE open: " << bad.size() << " places\n"
                                << bad.joinIntoString ("\n");
}

// No printed text on the face runs into another or into a rule between
// sections: the legends grew to stay readable, in the same room.
TEST_F (EditorFixture, PanelTextsStayClearOfEachOtherAndOfTheRules)
{
    auto& e = open();
    const auto glyphs = tarnwick::test::drawnGlyphs (e.face);
    ASSERT_GT (glyphs.size(), 500u);

    // A run: the glyphs of one line of text, drawn one after another on one baseline.
    std::vector<int> run (glyphs.size());
    for (size_t i = 1; i < glyphs.size(); ++i)
        run[i] = run[i - 1] + (glyphs[i].at.y == glyphs[i - 1].at.y && glyphs[i].at.x >= glyphs[i - 1].at.x ? 0 : 1);

    const auto rules = ui::panelRules();
    int crossings = 0;
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        const auto ink = glyphs[i].box.reduced (0.5f);
        if (ink.isEmpty())
            continue;
        for (const auto& rule : rules)
            if (ink.intersects (rule) && ++crossings <= 10)
                ADD_FAILURE() << "a glyph at " << glyphs[i].at.toString() << " crosses the rule " << rule.toString();
        for (size_t j = i + 1; j < glyphs.size(); ++j)
            if (run[j] != run[i] && ink.intersects (glyphs[j].box.reduced (0.5f)) && ++crossings <= 10)
                ADD_FAILURE() << "texts at " << glyphs[i].at.toString() << " and " << glyphs[j].at.toString() << " run into each other";
    }
    EXPECT_EQ (crossings, 0);
}

TEST_F (EditorFixture, FocusRingsOnKnobsCoverNoLabel)
{
    auto& e = open();
    const auto glyphs = tarnwick::test::drawnGlyphs (e.face);
    ASSERT_FALSE (glyphs.empty());
    int knobs = 0;
    for (auto* view : e.views)
    {
        if (view->control->kind != voy::Kind::Knob)
            continue;
        ++knobs;
        const auto ring = view->focusArea() + view->getPosition().toFloat();
        const auto centre = ring.getCentre();
        const float outer = ring.getWidth() / 2, inner = outer - ui::kFocusStroke * 1.5f;
        for (const auto& glyph : glyphs)
        {
            if (glyph.box.isEmpty())
                continue;
            const auto nearest = glyph.box.getConstrainedPoint (centre).getDistanceFrom (centre);
            float farthest = 0;
            for (auto corner : { glyph.box.getTopLeft(), glyph.box.getTopRight(), glyph.box.getBottomLeft(),
                                 glyph.box.getBottomRight() })
                farthest = std::max (farthest, corner.getDistanceFrom (centre));
            EXPECT_FALSE (nearest < outer && farthest > inner)
                << view->control->id << ": the ring crosses the text at " << glyph.box.toString();
        }
    }
    EXPECT_GT (knobs, 20);
}

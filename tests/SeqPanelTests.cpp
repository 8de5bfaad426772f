// test-labels: gui
// The step sequencer panel: drawing steps with the mouse, target arming,
// rates, toggles, and the host being told after every write.

#include <gtest/gtest.h>

#include "Clock.h"
#include "PluginProcessor.h"
#include "ProcessorTestAccess.h"
#include "Sequencer.h"
#include "TestSupport.h"

namespace
{
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {},
                          int clicks = 1, bool dragged = false)
{
    const auto t = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, t, pos, t, clicks, dragged);
}

const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

// Counts the host notifications that mark the project as changed.
struct HostWatch : juce::AudioProcessorListener
{
    explicit HostWatch (juce::AudioProcessor& p) : proc (p) { proc.addListener (this); }
    ~HostWatch() override { proc.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.nonParameterStateChanged)
            ++stateChanges;
    }
    juce::AudioProcessor& proc;
    int stateChanges = 0;
};

// Runs before the processor is built, so it never sees an earlier test's files.
struct CleanHome
{
    CleanHome() { tarnwick::test::clearTestHome(); }
};

class SeqPanelTest : public ::testing::Test, protected CleanHome
{
protected:
    ManualClock clock;
    VoyagerProcessor proc { clock };
    ui::SeqPanel panel { proc };
    int changes = 0;

    void watchChanges()
    {
        panel.onChange = [this] { ++changes; };
    }
    ui::StepStrip& strip (int r) { return *panel.rows[r]->strip; }
    float step (int r, int i) { return proc.getSeqRows()[(size_t) r].steps[(size_t) i].load(); }
    // x in the middle of column i of a strip 1360 wide.
    static float columnX (int i) { return 85.0f * (float) i + 42.0f; }
    void clickTarget (int r, juce::ModifierKeys mods = {})
    {
        auto& b = panel.rows[r]->targetButton;
        b.mouseDown (mouseAt (b, { 10, 10 }, mods));
        b.mouseUp (mouseAt (b, { 10, 10 }, mods));
    }
};
}   // namespace

// Drawing: a drag covers every column it passed over with one flat value.
TEST_F (SeqPanelTest, DragFillsEveryColumnPassedOverWithTheSameValue)
{
    struct Case
    {
        int from, to;
        float y;
        float expected;
    };
    const Case cases[] = {
        { 3, 10, 90.0f, 0.5f },   // one fast move to the right
        { 10, 3, 34.0f, 1.0f },   // and back to the left
        { 5, 5, 146.0f, 0.0f },   // a press at the bottom is a skip
    };
    for (const auto& c : cases)
    {
        for (int i = 0; i < 16; ++i)
            ProcessorTestAccess::seqRows (proc)[0].steps[(size_t) i] = 0.3f;
        auto& s = strip (0);
        s.mouseDown (mouseAt (s, { columnX (c.from), c.y }));
        s.mouseDrag (mouseAt (s, { columnX (c.to), c.y }, {}, 1, true));
        for (int i = 0; i < 16; ++i)
        {
            const bool covered = i >= std::min (c.from, c.to) && i <= std::max (c.from, c.to);
            EXPECT_FLOAT_EQ (step (0, i), covered ? c.expected : 0.3f)
                << "drag " << c.from << " -> " << c.to << ", column " << i;
        }
    }
}

TEST_F (SeqPanelTest, ValueFollowsHeightWithASkipZoneAtTheBottom)
{
    struct Case
    {
        float y;
        float expected;
    };
    // clang-format off
    const Case cases[] = {
        { 140.5f, 0.0f },    // under 0.05: skip
        { 140.4f, 0.05f },   // the smallest value that plays
        { 90.0f, 0.5f },
        { 10.0f, 1.0f },     // above the track
        { 300.0f, 0.0f },    // below the strip
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_NEAR (ui::StepStrip::valueAt (c.y), c.expected, 1.0e-4f) << "y " << c.y;

    struct Column
    {
        float x;
        int expected;
    };
    const Column columns[] = { { -50.0f, 0 }, { 0.0f, 0 }, { 84.9f, 0 }, { 85.0f, 1 }, { 1359.0f, 15 }, { 2000.0f, 15 } };
    for (const auto& c : columns)
        EXPECT_EQ (strip (0).stepAt (c.x), c.expected) << "x " << c.x;
}

TEST_F (SeqPanelTest, DoubleClickSkipsTheStep)
{
    auto& s = strip (1);
    const auto at = juce::Point<float> (columnX (7), 40.0f);
    s.mouseDown (mouseAt (s, at));
    EXPECT_GT (step (1, 7), 0.9f);
    s.mouseDoubleClick (mouseAt (s, at, {}, 2));
    EXPECT_EQ (step (1, 7), 0.0f);
}

TEST_F (SeqPanelTest, EveryStoredStepTellsTheHost)
{
    HostWatch watch (proc);
    auto& s = strip (2);
    s.mouseDown (mouseAt (s, { columnX (3), 90.0f }));
    EXPECT_EQ (watch.stateChanges, 1);
    s.mouseDrag (mouseAt (s, { columnX (10), 90.0f }, {}, 1, true));
    // columns 3..10 filled, then the column under the pointer once more
    EXPECT_EQ (watch.stateChanges, 1 + 8 + 1);
}

//==============================================================================
// Target picking

TEST_F (SeqPanelTest, TargetClicksArmMoveAndDisarm)
{
    watchChanges();
    ProcessorTestAccess::seqRows (proc)[0].target = voy::indexOf ("cutoff");

    clickTarget (0);
    EXPECT_EQ (panel.armedRow, 0);
    EXPECT_TRUE (panel.rows[0]->targetButton.isArmed);
    EXPECT_TRUE (panel.blinkOn);
    EXPECT_EQ (panel.blinkAt, clock.nowMs());

    clickTarget (2);   // arming moves to the other row
    EXPECT_EQ (panel.armedRow, 2);
    EXPECT_FALSE (panel.rows[0]->targetButton.isArmed);
    EXPECT_TRUE (panel.rows[2]->targetButton.isArmed);

    clickTarget (2);   // the armed row again: disarmed, target untouched
    EXPECT_EQ (panel.armedRow, -1);
    EXPECT_FALSE (panel.rows[2]->targetButton.isArmed);
    EXPECT_EQ (proc.getSeqRows()[0].target.load(), voy::indexOf ("cutoff"));
    EXPECT_EQ (changes, 3);
}

TEST_F (SeqPanelTest, RightClickRemovesTheTargetAndDisarms)
{
    watchChanges();
    HostWatch watch (proc);
    ProcessorTestAccess::seqRows (proc)[1].target = voy::indexOf ("resonance");
    clickTarget (1);
    changes = 0;

    clickTarget (1, rightButton);
    EXPECT_EQ (proc.getSeqRows()[1].target.load(), -1);
    EXPECT_EQ (panel.armedRow, -1);
    EXPECT_EQ (watch.stateChanges, 1);
    EXPECT_EQ (changes, 2);   // once for the disarm, once for the removal

    // A row without a target still tells the host and the editor.
    changes = 0;
    clickTarget (2, rightButton);
    EXPECT_EQ (watch.stateChanges, 2);
    EXPECT_EQ (changes, 1);
}

TEST_F (SeqPanelTest, ReleaseOutsideTheButtonOnlyClearsThePressedLook)
{
    auto& b = panel.rows[0]->targetButton;
    b.mouseDown (mouseAt (b, { 10, 10 }));
    EXPECT_TRUE (b.isDown);
    b.mouseUp (mouseAt (b, { 500, 10 }));
    EXPECT_FALSE (b.isDown);
    EXPECT_EQ (panel.armedRow, -1);
}

TEST_F (SeqPanelTest, DisplayShowsTheTargetOrThePickingPrompt)
{
    panel.refresh();
    EXPECT_EQ (panel.rows[0]->lcd.text, "NO TARGET");

    ProcessorTestAccess::seqRows (proc)[0].target = voy::indexOf ("cutoff");
    panel.refresh();
    EXPECT_EQ (panel.rows[0]->lcd.text, "FILTER CUTOFF");
    EXPECT_EQ (panel.rows[0]->shownLamp, 1);

    clickTarget (0);
    panel.refresh();
    EXPECT_EQ (panel.rows[0]->lcd.text, "CLICK A KNOB");
    EXPECT_TRUE (panel.rows[0]->lcd.isArmed);
}

// The engine plays knobs only: a target that names anything else (old
// project data) is shown as no target, with the lamp dark.
TEST_F (SeqPanelTest, OnlyAKnobCountsAsATarget)
{
    struct Case
    {
        int target;
        const char* text;
        int lamp;
    };
    const Case cases[] = {
        { voy::indexOf ("cutoff"), "FILTER CUTOFF", 1 },
        { voy::indexOf ("mwSource"), "NO TARGET", 0 },
        { voy::indexOf ("sync"), "NO TARGET", 0 },
        { voy::indexOf ("eKbMode"), "NO TARGET", 0 },
        { 999, "NO TARGET", 0 },
        { -1, "NO TARGET", 0 },
        { voy::indexOf ("lfoRate"), "LFO RATE", 1 },
    };
    for (const auto& c : cases)
    {
        ProcessorTestAccess::seqRows (proc)[1].target = c.target;
        panel.refresh();
        EXPECT_EQ (panel.rows[1]->lcd.text, c.text) << c.target;
        EXPECT_EQ (panel.rows[1]->shownLamp, c.lamp) << c.target;
    }
}

// The face marks each row's knob; a host undo or a restored project changes
// the rows without a click, so the next refresh tells the editor.
TEST_F (SeqPanelTest, ARowChangedBehindThePanelTellsTheEditorOnce)
{
    panel.refresh();
    watchChanges();
    struct Case
    {
        int target;
        bool on;
        int changes;
    };
    // clang-format off
    const Case cases[] = {
        { voy::indexOf ("cutoff"), true, 1 },
        { voy::indexOf ("cutoff"), true, 1 },     // nothing new
        { voy::indexOf ("cutoff"), false, 2 },
        { voy::indexOf ("resonance"), false, 3 },
        { voy::indexOf ("mwSource"), false, 4 },  // not a knob: the mark goes
        { -1, true, 4 },                          // still no mark
    };
    // clang-format on
    for (const auto& c : cases)
    {
        ProcessorTestAccess::seqRows (proc)[2].target = c.target;
        ProcessorTestAccess::seqRows (proc)[2].on = c.on;
        panel.refresh();
        EXPECT_EQ (changes, c.changes) << c.target << " " << c.on;
    }
}

TEST_F (SeqPanelTest, ArmedLampBlinksOnTheFirstTickAfter350ms)
{
    clickTarget (1);
    panel.refresh();
    EXPECT_TRUE (panel.blinkOn);
    clock.advance (350.0);
    panel.refresh();
    EXPECT_TRUE (panel.blinkOn);
    clock.advance (1.0);
    panel.refresh();
    EXPECT_FALSE (panel.blinkOn);
    EXPECT_EQ (panel.rows[1]->shownLamp, 0);
}

//==============================================================================
// Rate, SMOOTH, ON/OFF

TEST_F (SeqPanelTest, ChosenRateIsStoredAndExplained)
{
    struct Case
    {
        int itemId;
        int rate;
        const char* tip;
    };
    const Case cases[] = {
        { 4, 3, "Step length: 1/32 notes. 16 steps = half a bar." },
        { 1, 0, "Step length: 1/4 notes. 16 steps = 4 bars." },
        { 3, 2, "Step length: 1/16 notes. 16 steps = 1 bar." },
    };
    HostWatch watch (proc);
    int notifications = 0;
    for (const auto& c : cases)
    {
        auto& box = panel.rows[0]->rateBox;
        box.setSelectedId (c.itemId, juce::sendNotificationSync);
        EXPECT_EQ (proc.getSeqRows()[0].rate.load(), c.rate);
        EXPECT_EQ (watch.stateChanges, ++notifications);
        panel.refresh();
        EXPECT_EQ (box.getTooltip(), c.tip);
        EXPECT_EQ (box.getSelectedId(), c.itemId);
    }
}

TEST_F (SeqPanelTest, SmoothDoesNotCallOnChangeButOnOffDoes)
{
    watchChanges();
    HostWatch watch (proc);
    auto& row = *panel.rows[0];

    row.smoothToggle.mouseDown (mouseAt (row.smoothToggle, { 5, 5 }));
    EXPECT_TRUE (proc.getSeqRows()[0].smooth.load());
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (watch.stateChanges, 1);

    struct Case
    {
        float y;
        bool on;
    };
    const Case clicks[] = { { 60.0f, false }, { 10.0f, true }, { 10.0f, true } };   // the chosen half still stores
    for (const auto& c : clicks)
        row.onOffList.mouseDown (mouseAt (row.onOffList, { 20.0f, c.y }));
    EXPECT_TRUE (proc.getSeqRows()[0].on.load());
    EXPECT_EQ (changes, 3);
    EXPECT_EQ (watch.stateChanges, 4);
}

// test-labels: gui
// Panel controls: fonts, drawing helpers, the control views driven by
// synthesized mouse events, the display text and the status line.

#include <gtest/gtest.h>

#include "Accessibility.h"
#include "Controls.h"
#include "PluginProcessor.h"
#include "TestSupport.h"
#include "VirtualMidi.h"
#include "ProcessorTestAccess.h"

namespace
{
//==============================================================================
// Helpers

// A mouse event as the framework would deliver it to c: positions in c's own
// coordinates.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                          juce::ModifierKeys mods = {}, bool dragged = false)
{
    // Both the event time and the mouse-down time are the current time, and the click count is 1,
    // so every synthesized event reads as a fresh single press. The tests hand it straight to the
    // view's handler, so no hit test or desktop dispatch picks the target.
    const auto t = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, t, downPos, t, 1, dragged);
}

// A purely vertical, discrete wheel step: neither smooth nor inertial, so the views see exactly
// one notch of deltaY. The reversed flag is carried through, and the knob and switch tests expect
// it to flip the direction.
juce::MouseWheelDetails wheelOf (float deltaY, bool reversed = false)
{
    juce::MouseWheelDetails w {};
    w.deltaX = 0.0f;
    w.deltaY = deltaY;
    w.isReversed = reversed;
    w.isSmooth = false;
    w.isInertial = false;
    return w;
}

// Counts host gesture begins and ends on one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor, so it must not outlive the
    // parameter. Each test case builds a fresh one after its setup, so both counts start at zero
    // for the action under test.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // Only gesture edges are counted; value changes pass through untouched. A begin with no
    // matching end, or the reverse, shows up as unequal counts.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0;
};

juce::Image blankImage (int w, int h)
{
    // The last constructor argument clears the image, leaving every pixel fully transparent. Any
    // pixel with alpha above zero was therefore painted by the code under test.
    juce::Image img (juce::Image::ARGB, w, h, true);
    return img;
}

int countPixels (const juce::Image& img, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& match)
{
    int n = 0;
    // Clipping to the image first keeps areas that reach past an edge from reading pixels outside
    // it. An area wholly outside the image counts zero.
    area = area.getIntersection (img.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (match (img.getPixelAt (x, y)))
                ++n;
    return n;
}

// A warm band: red above 190, green strictly between 110 and 190, blue below 110. Grey, white and
// pure red all fall outside it, so it picks out the orange text and lamps only.
bool isOrange (juce::Colour c) { return c.getRed() > 190 && c.getGreen() > 110 && c.getGreen() < 190 && c.getBlue() < 110; }

// Each colour channel may differ by up to the tolerance, but alpha must match exactly. With the
// default of 2, for example, red 200 against 202 still passes.
bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && a.getAlpha() == b.getAlpha();
}

int idx (const char* id)
{
    // EXPECT_GE records a failure for an unknown id but lets the test run on, and the index from
    // indexOf is returned unchanged.
    const int i = voy::indexOf (id);
    EXPECT_GE (i, 0) << id;
    return i;
}

//==============================================================================
// A real processor on a manual clock, with a parent component that carries the
// window scale.

class ControlsTest : public ::testing::Test
{
protected:
    // Runs before each test in this fixture, so saved settings from one test do not reach the
    // next.
    void SetUp() override { tarnwick::test::clearTestHome(); }

    // Reads the parameter's normalised value in 0..1, the scale on which the knob tests state
    // their expectations.
    double normalised (int index) const { return proc.params[(size_t) index]->getValue(); }
    // Notifies the host of the new value without opening a gesture. A GestureCounter created
    // afterwards therefore sees nothing from the test's setup.
    void setNormalised (int index, float v) { proc.params[(size_t) index]->setValueNotifyingHost (v); }
    // Sets the control by its quantized integer value, the scale used by switches, rockers and the
    // display.
    void setValue (int index, int value) { proc.setParamQ (index, value, false); }

    // Both ports present and open, as with a cabled synth.
    void connectPorts()
    {
        // Registers a virtual output and input, then chooses both on the processor by id and name.
        midi.addOutput ("out-1", "Voyager Out");
        midi.addInput ("in-1", "Voyager In");
        proc.setOutputPort ("out-1", "Voyager Out");
        proc.setInputPort ("in-1", "Voyager In");
        // A failed ASSERT inside a void helper returns only from the helper; the calling test
        // keeps running.
        ASSERT_TRUE (proc.hasOutput() && proc.hasInput());
    }

    ManualClock clock;
    tarnwick::test::VirtualMidi midi;
    // Members are built in declaration order, so the clock and the virtual MIDI exist before the
    // processor that is constructed with them.
    VoyagerProcessor proc { clock, midi };
};

//==============================================================================
// Fonts

TEST (Fonts, HeightsKerningAndTypefaces)
{
    struct Case
    {
        const char* name;
        juce::Font font;
        float height;
        float kerning;
        juce::Typeface::Ptr typeface;
    };
    // Some fonts scale the requested size. For example, face fonts at 30 come out 25.8 high (0.86
    // of the request), and mono at 20 comes out 19 (0.95).
    const Case cases[] = {
        { "title", ui::titleFont (27.0f), 27.0f, -0.01f, ui::tfDisplay() },
        { "face regular", ui::faceFont (30.0f, false), 25.8f, 0.01f, ui::tfInterMed() },
        { "face bold", ui::faceFont (30.0f, true), 25.8f, 0.01f, ui::tfInterSemi() },
        { "label", ui::labelFont (16.5f), 16.5f, 0.12f, ui::tfInterSemi() },
        { "mono", ui::monoFont (20.0f), 19.0f, 0.05f, ui::tfInterMed() },
        { "lcd", ui::lcdFont (31.0f), 31.0f, 0.0f, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (c.font.getHeight(), c.height, 1e-4f);
        EXPECT_NEAR (c.font.getExtraKerningFactor(), c.kerning, 1e-6f);
        // The LCD case gives no typeface to compare, so only its height and kerning are checked
        // here. Its typeface is checked separately below.
        if (c.typeface != nullptr)
        {
            EXPECT_EQ (c.font.getTypefacePtr().get(), c.typeface.get());
        }
    }
}

TEST (Fonts, TypefacesAreEmbeddedAndMadeOnce)
{
    ASSERT_NE (ui::tfInterMed(), nullptr);
    // Repeated calls return the same pointer, so each typeface is created once and cached rather
    // than rebuilt per call.
    EXPECT_EQ (ui::tfInterMed().get(), ui::tfInterMed().get());
    EXPECT_NE (ui::tfInterMed().get(), ui::tfInterSemi().get());
    // LCD fonts of different sizes share a single typeface object.
    EXPECT_EQ (ui::lcdFont (10.0f).getTypefacePtr().get(), ui::lcdFont (20.0f).getTypefacePtr().get());
    EXPECT_TRUE (ui::tfDisplay()->getName().containsIgnoreCase ("Inter Display"));
    EXPECT_TRUE (ui::lcdFont (10.0f).getTypefacePtr()->getName().containsIgnoreCase ("Plex Mono"));
}

//==============================================================================
// Drawing helpers

TEST (Drawing, ArcSkipsEqualAnglesAndIgnoresOrder)
{
    // Each render uses a fresh transparent 100 by 100 image and draws a 5-unit-thick arc of radius
    // 40 around the centre.
    auto render = [] (float from, float to) {
        auto img = blankImage (100, 100);
        juce::Graphics g (img);
        ui::arc (g, { 50.0f, 50.0f }, 40.0f, from, to, 5.0f, ui::kBlueText);
        return img;
    };
    // clang-format off
    auto painted = [] (const juce::Image& img)
    { return countPixels (img, img.getBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }); };
    // clang-format on

    EXPECT_EQ (painted (render (30.0f, 30.0f)), 0);
    // A span of half a thousandth of a degree also paints nothing, so near-equal angles are
    // treated as equal, not just identical ones.
    EXPECT_EQ (painted (render (30.0f, 30.0005f)), 0);

    // Swapped start and end angles must give a pixel-for-pixel identical image, so the order of
    // the two angles never matters.
    const auto forward = render (-135.0f, 45.0f), backward = render (45.0f, -135.0f);
    EXPECT_GT (painted (forward), 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ (forward.getPixelAt (x, y), backward.getPixelAt (x, y)) << x << "," << y;

    // 0 degrees is twelve o'clock: an arc from -10 to 10 degrees paints the top only.
    const auto top = render (-10.0f, 10.0f);
    EXPECT_GT (painted (top), 0);
    // With the centre at y 50 and radius 40, an arc within 10 degrees of twelve o'clock stays near
    // y 10. Even with half the 5-unit stroke added it stays above y 20, so everything from y 20
    // down must be empty.
    EXPECT_EQ (countPixels (top, { 0, 20, 100, 80 }, [] (juce::Colour c) { return c.getAlpha() > 0; }), 0);
}

TEST (Drawing, ToggleBoxesFollowStateAccentAndDim)
{
    struct Case
    {
        bool topOn;
        bool dim;
        juce::Colour upperFill;
        juce::Colour lowerFill;
    };
    // An RGB image is cleared to black, so an unlit box, which is only outlined, reads black at
    // its centre.
    const juce::Colour unlit = juce::Colours::black;   // the outlined box stays empty inside
    const Case cases[] = {
        { true, false, ui::kRed, unlit },
        { true, true, ui::kDim, unlit },
        { false, false, unlit, ui::kRed },
        { false, true, unlit, ui::kDim },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.topOn ? "top on" : "bottom on") + (c.dim ? ", dim" : ""));
        // The image is 124 by 80, so the box centres sample at 0.28 × 80 ≈ 22 and 0.72 × 80 ≈ 58.
        juce::Image img (juce::Image::RGB, 124, 80, true);
        {
            juce::Graphics g (img);
            ui::drawToggle (g, { 0.0f, 0.0f, 124.0f, 80.0f }, "ON", "OFF", c.topOn, ui::kRed, c.dim);
        }
        // Box centres: (x + 12, 0.28 h) and (x + 12, 0.72 h).
        EXPECT_TRUE (sameColour (img.getPixelAt (12, 22), c.upperFill)) << img.getPixelAt (12, 22).toString();
        EXPECT_TRUE (sameColour (img.getPixelAt (12, 58), c.lowerFill)) << img.getPixelAt (12, 58).toString();
        // The lit row's text is white even when dimmed; the unlit one is grey.
        const auto litRow = c.topOn ? juce::Rectangle<int> (32, 10, 80, 26) : juce::Rectangle<int> (32, 45, 80, 26);
        // More than ten near-white pixels count as white text. This holds in the dimmed cases too.
        EXPECT_GT (countPixels (img, litRow, [] (juce::Colour p) { return p.getBrightness() > 0.85f; }), 10);
    }
}

TEST (Drawing, StateNames)
{
    // stateName uppercases the label and shortens "Keyboard" to "KEYB"; other labels are only
    // uppercased.
    EXPECT_EQ (ui::stateName ("Keyboard"), "KEYB");
    EXPECT_EQ (ui::stateName ("On/Ext"), "ON/EXT");
    EXPECT_EQ (ui::stateName ("Dual LP"), "DUAL LP");
}

//==============================================================================
// Knob

TEST_F (ControlsTest, KnobDragIsMeasuredOnScreenAtAnyScale)
{
    struct Case
    {
        const char* name;
        float scale;
        float start;
        juce::Point<float> screenMove;
        bool shift;
        double expected;
    };
    // 220 screen units of travel cover the full range, and 1200 with shift, whatever the window
    // scale. For example, 110 to the right at quarter size gives 0.5. In the cancel case, right
    // adds and down subtracts, so +90 and −90 leave the knob at 0.5.
    const Case cases[] = {
        { "220 up, full size", 1.0f, 0.0f, { 0.0f, -220.0f }, false, 1.0 },
        { "220 up, half size", 0.5f, 0.0f, { 0.0f, -220.0f }, false, 1.0 },
        { "220 up, 1.5x", 1.5f, 0.0f, { 0.0f, -220.0f }, false, 1.0 },
        { "110 right, quarter size", 0.25f, 0.0f, { 110.0f, 0.0f }, false, 0.5 },
        { "shift: fine", 1.0f, 0.0f, { 0.0f, -220.0f }, true, 220.0 / 1200.0 },
        { "shift at half size", 0.5f, 0.0f, { 0.0f, -220.0f }, true, 220.0 / 1200.0 },
        { "right and down cancel", 0.5f, 0.5f, { 90.0f, 90.0f }, false, 0.5 },
        { "clamped at the top", 1.0f, 0.8f, { 0.0f, -500.0f }, false, 1.0 },
        { "clamped at the bottom", 1.0f, 0.2f, { 0.0f, 500.0f }, false, 0.0 },
    };
    const int cutoff = idx ("cutoff");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Component window;
        // The scale sits on the parent. The knob, as a child, is drawn at scale times its own
        // bounds, which is what "on screen" means here.
        window.setTransform (juce::AffineTransform::scale (c.scale));
        ui::KnobView knob (proc, cutoff);
        knob.setBounds (100, 100, 167, 167);
        window.addChildComponent (knob);
        setNormalised (cutoff, c.start);
        GestureCounter gestures (*proc.params[(size_t) cutoff]);

        const juce::Point<float> down (83.0f, 83.0f);
        const juce::ModifierKeys mods (c.shift ? juce::ModifierKeys::shiftModifier : 0);
        // Dividing by the scale turns screen travel into the knob's local units. At half size, for
        // example, 220 screen units up become 440 local units, which the knob must map back to a
        // full sweep.
        const auto to = down + c.screenMove / c.scale;   // local units shrink as the window grows
        knob.mouseDown (mouseAt (knob, down, down, mods));
        // The extra drag halfway along gives the knob more than one step to add up. The end result
        // must match a single straight move.
        knob.mouseDrag (mouseAt (knob, (down + to) / 2.0f, down, mods, true));
        knob.mouseDrag (mouseAt (knob, to, down, mods, true));
        knob.mouseUp (mouseAt (knob, to, down, mods, true));

        // The tolerance is one step of the 14-bit range, since values are carried in 16383 steps.
        EXPECT_NEAR (normalised (cutoff), c.expected, 1.0 / 16383.0);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        // A drag marks the knob as the touched control until a time past the current clock. The
        // display later reads this to show the control's name.
        EXPECT_EQ (proc.touchedControl(), cutoff);
        EXPECT_GT (proc.touchedUntil(), clock.nowMs());
    }
}

// Shift pressed or let go in the middle of a drag changes the speed from that
// point on: the knob never jumps, so no jump reaches the synth.
TEST_F (ControlsTest, ShiftInTheMiddleOfADragNeverMakesTheKnobJump)
{
    struct Move
    {
        float up;
        bool shift;
        double expected;
    };
    // Case one, traced from 0.5: 44 up unshifted gives 0.5 + 44/220 = 0.7. Pressing shift at 44
    // keeps 0.7. At 164 with shift, 120 more units give 120/1200 = 0.1, so 0.8. Releasing shift
    // there keeps 0.8, and 22 more unshifted units give 0.9. In the third case, 200 up clamps at
    // 1.0, and coming back 120 units with shift gives 0.9. The clamped surplus is not stored.
    struct Case
    {
        const char* name;
        bool shiftAtDown;
        std::vector<Move> moves;
    };
    // clang-format off
    const Case cases[] = {
        { "shift pressed, then let go", false,
          { { 44.0f, false, 0.7 }, { 44.0f, true, 0.7 }, { 164.0f, true, 0.8 }, { 164.0f, false, 0.8 },
            { 186.0f, false, 0.9 } } },
        { "held from the start, then let go", true,
          { { 120.0f, true, 0.6 }, { 120.0f, false, 0.6 }, { 142.0f, false, 0.7 } } },
        { "pressed beyond the top", false,
          { { 200.0f, false, 1.0 }, { 200.0f, true, 1.0 }, { 80.0f, true, 0.9 } } },
    };
    // clang-format on
    const int cutoff = idx ("cutoff");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ui::KnobView knob (proc, cutoff);
        knob.setBounds (0, 0, 167, 167);
        setNormalised (cutoff, 0.5f);

        const juce::Point<float> down (83.0f, 83.0f);
        const auto shiftMods = [] (bool shift) { return juce::ModifierKeys (shift ? juce::ModifierKeys::shiftModifier : 0); };
        knob.mouseDown (mouseAt (knob, down, down, shiftMods (c.shiftAtDown)));
        for (const auto& m : c.moves)
        {
            // Screen y grows downward, so moving up subtracts from y.
            const auto at = down - juce::Point<float> (0.0f, m.up);
            knob.mouseDrag (mouseAt (knob, at, down, shiftMods (m.shift), true));
            // 1.5 steps of tolerance, since each shift change restarts the arithmetic from the
            // current value.
            EXPECT_NEAR (normalised (cutoff), m.expected, 1.5 / 16383.0) << m.up << (m.shift ? " with shift" : "");
        }
        // The release ends the drag. Because the knob is destroyed at the end of each iteration,
        // no state carries into the next case.
        knob.mouseUp (mouseAt (knob, down, down));
    }
}

TEST_F (ControlsTest, KnobWheelStepsAndDirection)
{
    struct Case
    {
        const char* name;
        float start;
        float deltaY;
        bool shift;
        bool reversed;
        double expected;
    };
    // One notch moves 0.05, with shift 0.01, and a reversed wheel inverts the sign. For example,
    // 0.98 + 0.05 clamps to 1.0.
    const Case cases[] = {
        { "up", 0.5f, 1.0f, false, false, 0.55 },
        { "up with shift", 0.5f, 1.0f, true, false, 0.51 },
        { "reversed wheel", 0.5f, 1.0f, false, true, 0.45 },
        { "down", 0.5f, -1.0f, false, false, 0.45 },
        { "clamped", 0.98f, 1.0f, false, false, 1.0 },
    };
    const int index = idx ("resonance");
    // One knob serves every case, with only the parameter reset in between. Each wheel step must
    // therefore open and close exactly one gesture of its own.
    ui::KnobView knob (proc, index);
    knob.setSize (138, 138);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setNormalised (index, c.start);
        GestureCounter gestures (*proc.params[(size_t) index]);
        const juce::ModifierKeys mods (c.shift ? juce::ModifierKeys::shiftModifier : 0);
        knob.mouseWheelMove (mouseAt (knob, { 69.0f, 69.0f }, { 69.0f, 69.0f }, mods), wheelOf (c.deltaY, c.reversed));
        EXPECT_NEAR (normalised (index), c.expected, 1.0 / 16383.0);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        // After a wheel move, the displayed value already matches the processor, without waiting
        // for a poll.
        EXPECT_EQ (knob.shown, proc.quantized (index));
    }
}

TEST_F (ControlsTest, KnobHitTestIsRound)
{
    ui::KnobView knob (proc, idx ("cutoff"));
    knob.setSize (138, 138);
    // A 138-unit knob has its centre at (69, 69), and the hit radius is 0.42 of the size.
    EXPECT_TRUE (knob.hitTest (69, 69));
    EXPECT_TRUE (knob.hitTest (69, 69 - 57));   // 57 < 0.42 * 138 = 57.96
    EXPECT_FALSE (knob.hitTest (69, 69 - 58));
    EXPECT_FALSE (knob.hitTest (3, 3));   // corners fall through to the panel
}

TEST_F (ControlsTest, KnobClickTakenByThePickHookMovesNothing)
{
    const int index = idx ("lfoRate");
    ui::KnobView knob (proc, index);
    knob.setSize (138, 138);
    setNormalised (index, 0.25f);
    int picked = -1;
    // A hook that returns true takes the whole press. The drag and release that follow must
    // neither move the value nor open a gesture.
    knob.onPick = [&] (int i) { picked = i; return true; };
    GestureCounter gestures (*proc.params[(size_t) index]);

    const juce::Point<float> down (69.0f, 69.0f), to (69.0f, 0.0f);
    knob.mouseDown (mouseAt (knob, down, down));
    knob.mouseDrag (mouseAt (knob, to, down, {}, true));
    knob.mouseUp (mouseAt (knob, to, down, {}, true));

    EXPECT_EQ (picked, index);
    EXPECT_NEAR (normalised (index), 0.25, 1e-6);
    EXPECT_EQ (gestures.begins + gestures.ends, 0);
    EXPECT_FALSE (knob.consumed);

    // A hook that declines leaves the knob working as usual.
    knob.onPick = [] (int) { return false; };
    knob.mouseDown (mouseAt (knob, down, down));
    knob.mouseDrag (mouseAt (knob, to, down, {}, true));
    knob.mouseUp (mouseAt (knob, to, down, {}, true));
    // Once the hook declines, the same 69-unit upward drag moves the knob by 69/220 ≈ 0.314, from
    // 0.25 to about 0.564.
    EXPECT_NEAR (normalised (index), 0.25 + 69.0 / 220.0, 1.0 / 16383.0);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
}

TEST_F (ControlsTest, PollFollowsValueAndSequencer)
{
    const int index = idx ("cutoff");
    ui::KnobView knob (proc, index);
    // The knob shows the processor's quantized value once it has polled.
    setValue (index, 8192);
    knob.poll();
    EXPECT_EQ (knob.shown, 8192);

    // The sequencer takes the knob at the same value: still a visible change.
    proc.seqValue[(size_t) index] = 8192;
    knob.poll();
    // While the sequencer holds the control, shown is 100000 plus the sequencer's value. This
    // makes it differ from the plain value even when both are 8192, so poll sees a change.
    EXPECT_EQ (knob.shown, 100000 + 8192);
    // A value of −1 clears the sequencer's hold, and the next poll shows the processor's value
    // again.
    proc.seqValue[(size_t) index] = -1;
    knob.poll();
    EXPECT_EQ (knob.shown, 8192);
}

//==============================================================================
// Tooltips

TEST_F (ControlsTest, TooltipsCarryHelpValueAndControllers)
{
    const int lfoSync = idx ("lfoSync");
    setValue (lfoSync, 1);
    ui::SwitchView sw (proc, lfoSync);
    const auto& c = voy::controls()[(size_t) lfoSync];
    // Four parts in a fixed order: the help text, the current value, the usage hint, then the
    // controller. "lfoSync" is expected to be CC 67.
    EXPECT_EQ (sw.getTooltip(), juce::String (c.help) + "\nNow: " + proc.params[(size_t) lfoSync]->getCurrentValueAsText()
                                    + "  (click a position or drag)\nMIDI CC 67");

    const int cutoff = idx ("cutoff");
    ui::KnobView knob (proc, cutoff);
    // A knob's tooltip has no "Now:" line but ends with its coarse and fine controller numbers.
    EXPECT_FALSE (knob.getTooltip().contains ("Now:"));
    EXPECT_TRUE (knob.getTooltip().endsWith ("\nMIDI CC 19 (fine: CC 51)"));

    // A toggle's "Now:" line follows its value after a poll.
    const int range = idx ("osc3Range");
    setValue (range, 0);
    ui::RockerView rocker (proc, range);
    // The rocker's tooltip text is refreshed by poll, so each value change is followed by a poll
    // before it is read.
    rocker.poll();
    EXPECT_TRUE (rocker.getTooltip().contains ("\nNow: Lo\n"));
    setValue (range, 1);
    rocker.poll();
    EXPECT_TRUE (rocker.getTooltip().contains ("\nNow: Hi\n"));
}

//==============================================================================
// Switch

TEST_F (ControlsTest, SwitchClicksPickPositionOrStepRound)
{
    struct Case
    {
        const char* name;
        const char* id;
        int start;
        juce::Point<float> offset;
        int expected;
    };
    // The positions lie at angles around the centre. A click away from the middle picks the
    // nearest one: straight up is equally far from positions 2 and 3, and the tie goes to 2, while
    // 3 units to the right already gives 3. A click near the middle steps to the next position and
    // wraps from the last to the first.
    const Case cases[] = {
        { "straight up: tie goes low", "mwSource", 0, { 0.0f, -30.0f }, 2 },
        { "at the last position's angle", "mwSource", 0, { 40.0f, 40.0f }, 5 },
        { "at the first position's angle", "mwSource", 3, { -40.0f, 40.0f }, 0 },
        { "slightly right of up", "mwSource", 0, { 3.0f, -30.0f }, 3 },
        { "middle steps round", "mwSource", 2, { 5.0f, 5.0f }, 3 },
        { "middle wraps to first", "mwSource", 5, { 0.0f, 10.0f }, 0 },
        { "four positions: upper right", "lfoSync", 0, { 30.0f, -20.0f }, 2 },
        { "four positions: middle wraps", "lfoSync", 3, { 0.0f, 0.0f }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int index = idx (c.id);
        ui::SwitchView sw (proc, index);
        sw.setSize (138, 138);
        setValue (index, c.start);
        GestureCounter gestures (*proc.params[(size_t) index]);
        // Offsets are taken from (69, 69), the centre of the 138-unit switch.
        const auto at = juce::Point<float> (69.0f, 69.0f) + c.offset;
        sw.mouseDown (mouseAt (sw, at, at));
        // A press and release at the same point is a click: one gesture, and the switch becomes
        // the touched control.
        sw.mouseUp (mouseAt (sw, at, at));
        EXPECT_EQ (proc.quantized (index), c.expected);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
        EXPECT_EQ (proc.touchedControl(), index);
    }
}

TEST_F (ControlsTest, SwitchDragNeedsMoreThanFiveUnits)
{
    struct Case
    {
        juce::Point<float> move;
        bool dragged;
        int expected;
    };
    // About 50 units per position; moves right and up add, moves down subtract, and the result
    // clamps at 0 and 5. The diagonal (5, −5) is about 7.1 units long yet still counts as a click,
    // so the length of the move alone does not decide.
    const Case cases[] = {
        { { 4.0f, 0.0f }, false, 1 },
        { { 5.0f, -5.0f }, false, 1 },
        { { 50.0f, 0.0f }, true, 2 },
        { { 0.0f, -50.0f }, true, 2 },
        { { 100.0f, 0.0f }, true, 3 },
        { { 0.0f, 50.0f }, true, 0 },
        { { 400.0f, 0.0f }, true, 5 },   // clamped to the last position
        { { -400.0f, 0.0f }, true, 0 },
    };
    const int index = idx ("osc1Oct");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.move.toString());
        ui::SwitchView sw (proc, index);
        sw.setSize (138, 138);
        // The processor is shared across cases, so each case starts again from position 1.
        setValue (index, 1);
        const juce::Point<float> down (69.0f, 20.0f);
        sw.mouseDown (mouseAt (sw, down, down));
        sw.mouseDrag (mouseAt (sw, down + c.move, down, {}, true));
        EXPECT_EQ (sw.dragged, c.dragged);
        // Until the move counts as a drag, the value stays at 1.
        EXPECT_EQ (proc.quantized (index), c.dragged ? c.expected : 1);
        sw.mouseUp (mouseAt (sw, down + c.move, down, {}, true));
        if (c.dragged)
        {
            EXPECT_EQ (proc.quantized (index), c.expected);   // a drag's release picks nothing more
        }
    }
}

TEST_F (ControlsTest, SwitchWheelAccumulatesThenStepsOne)
{
    const int index = idx ("mwDest");
    ui::SwitchView sw (proc, index);
    sw.setSize (138, 138);
    setValue (index, 2);
    GestureCounter gestures (*proc.params[(size_t) index]);
    // clang-format off
    auto wheel = [&] (float d, bool reversed = false)
    { sw.mouseWheelMove (mouseAt (sw, { 69.0f, 69.0f }, { 69.0f, 69.0f }), wheelOf (d, reversed)); };
    // clang-format on

    wheel (0.1f);
    EXPECT_EQ (proc.quantized (index), 2);
    EXPECT_EQ (gestures.begins, 0);
    wheel (0.03f);
    EXPECT_EQ (proc.quantized (index), 3);
    EXPECT_EQ (sw.wheelAccum, 0.0f);
    // The step size does not grow with the wheel amount: one call steps at most one position.
    wheel (5.0f);   // however far: one position
    EXPECT_EQ (proc.quantized (index), 4);
    wheel (0.2f, true);   // reversed wheel turns it back
    EXPECT_EQ (proc.quantized (index), 3);
    wheel (-0.5f);
    EXPECT_EQ (proc.quantized (index), 2);
    // Four steps, four gestures. The first 0.1 moved nothing and opened none.
    EXPECT_EQ (gestures.begins, 4);
    EXPECT_EQ (gestures.ends, 4);

    setValue (index, 5);
    wheel (1.0f);   // at the end: nothing beyond the last position
    EXPECT_EQ (proc.quantized (index), 5);
}

TEST_F (ControlsTest, SwitchHitTest)
{
    ui::SwitchView sw (proc, idx ("lfoSync"));
    sw.setSize (138, 138);
    // For a 138-unit switch the hit radius is 63 units from the centre: 63 is inside and 64 is
    // outside.
    EXPECT_TRUE (sw.hitTest (69 + 63, 69));
    EXPECT_FALSE (sw.hitTest (69 + 64, 69));
    EXPECT_FALSE (sw.hitTest (2, 2));
}

//==============================================================================
// Rocker

TEST_F (ControlsTest, RockerRowsLampAndDimming)
{
    struct Case
    {
        const char* id;
        int value;
        const char* upper;
        const char* lower;
        bool upperLit;
        bool dim;
        juce::Colour accent;
    };
    // The lit row depends on each control's wording, not on the value alone. For "sync", value 0
    // lights the lower "OFF" row and dims the rocker. For "osc3Kb", value 1 lights the lower "ON"
    // row. "osc1On" uses the blue accent instead of red.
    const Case cases[] = {
        { "osc3Range", 0, "LO", "HI", true, false, ui::kRed },
        { "osc3Range", 1, "LO", "HI", false, false, ui::kRed },
        { "sync", 0, "ON", "OFF", false, true, ui::kRed },
        { "sync", 1, "ON", "OFF", true, false, ui::kRed },
        { "osc3Kb", 1, "OFF", "ON", false, false, ui::kRed },
        { "envGate", 0, "ON/EXT", "KEYB", false, false, ui::kRed },
        { "filterMode", 0, "HP/LP", "DUAL LP", false, false, ui::kRed },
        { "osc1On", 0, "ON", "OFF", false, true, ui::kSwBlue },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        const int index = idx (c.id);
        setValue (index, c.value);
        ui::RockerView r (proc, index);
        r.setSize (124, 80);
        EXPECT_EQ (r.upperText(), c.upper);
        EXPECT_EQ (r.lowerText(), c.lower);
        EXPECT_EQ (r.upperLit(), c.upperLit);
        EXPECT_EQ (r.dimmed(), c.dim);
        EXPECT_EQ (r.accent(), c.accent);

        // What is drawn: the lit box in the accent, or in kDim when dimmed.
        juce::Image img (juce::Image::RGB, 124, 80, true);
        {
            juce::Graphics g (img);
            r.paint (g);
        }
        // The same box centres as the drawToggle test: row y 22 for the upper box, y 58 for the
        // lower.
        const auto litBox = img.getPixelAt (12, c.upperLit ? 22 : 58);
        EXPECT_TRUE (sameColour (litBox, c.dim ? ui::kDim : c.accent)) << litBox.toString();
    }
}

TEST_F (ControlsTest, RockerClickToggles)
{
    const int index = idx ("glide");
    ui::RockerView r (proc, index);
    r.setSize (84, 80);
    setValue (index, 0);
    GestureCounter gestures (*proc.params[(size_t) index]);
    for (int expected : { 1, 0, 1 })
    {
        // The value flips on the press itself, with no release needed, and shown follows at once.
        // Each press is one gesture.
        r.mouseDown (mouseAt (r, { 40.0f, 70.0f }, { 40.0f, 70.0f }));
        EXPECT_EQ (proc.quantized (index), expected);
        EXPECT_EQ (r.shown, expected);
    }
    EXPECT_EQ (gestures.begins, 3);
    EXPECT_EQ (gestures.ends, 3);
}

//==============================================================================
// Panel button

TEST (PanelButton, RunsOnlyWhenReleasedInside)
{
    struct Case
    {
        juce::Point<float> release;
        bool runs;
    };
    // clang-format off
    const Case cases[] = {
        { { 38.0f, 38.0f }, true }, { { 0.0f, 0.0f }, true }, { { 75.5f, 75.5f }, true },
        { { 76.0f, 38.0f }, false }, { { 38.0f, -1.0f }, false }, { { 200.0f, 300.0f }, false },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.release.toString());
        int clicks = 0;
        ui::PanelButton b ("tip", [&] { ++clicks; });
        b.setSize (76, 76);
        EXPECT_EQ (b.getTooltip(), "tip");
        b.mouseDown (mouseAt (b, { 38.0f, 38.0f }, { 38.0f, 38.0f }));
        EXPECT_TRUE (b.pressed);
        b.mouseUp (mouseAt (b, c.release, { 38.0f, 38.0f }, {}, true));
        // pressed clears on every release, inside or outside.
        EXPECT_FALSE (b.pressed);
        EXPECT_EQ (clicks, c.runs ? 1 : 0);
    }

    ui::PanelButton empty ("no action", {});
    empty.setSize (76, 76);
    empty.mouseDown (mouseAt (empty, { 1.0f, 1.0f }, { 1.0f, 1.0f }));
    // An empty callback must be tolerated on release.
    empty.mouseUp (mouseAt (empty, { 1.0f, 1.0f }, { 1.0f, 1.0f }));   // no callback: nothing happens
}

//==============================================================================
// Display

// Twelve characters a line; a word that the twelfth character would cut goes
// to the second line whole when it fits there. The dump keeps the name as is.
TEST_F (ControlsTest, DisplaySplitsTheNameAtTwelveButNotInsideAWord)
{
    struct Case
    {
        const char* name;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        { "Round Low Saw", "Round Low", "Saw" },
        { "Fat Bass Lead Synth", "Fat Bass", "Lead Synth" },
        { "Big  Fat Brassy Pad", "Big  Fat", "Brassy Pad" },              // the blank before the word goes, not the one inside
        { "Round Low Sawtooth Lead", "Round Low Sa", "wtooth Lead" },     // the rest would not fit: at twelve
        { "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKL", "MNOPQRSTUVWX" },   // no blank at all
        { " ABCDEFGHIJKLMNO", " ABCDEFGHIJK", "LMNO" },                   // only a leading blank: at twelve
        { "Twelve Chars Bell", "Twelve Chars", " Bell" },                 // 13th is a space: kept
        { "Eleven Char Bell", "Eleven Char", "Bell" },                    // 12th is a space: no word is cut
        { "AB  CD      EF", "AB  CD", "EF" },
        { "Bass", "Bass", "" },
        { "Exactly12chr", "Exactly12chr", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Writes the name straight into the processor's dump. With no control touched, textFor
        // shows the name.
        voy::setName (ProcessorTestAccess::dump (proc), c.name);
        const auto text = ui::LcdView::textFor (proc, clock.nowMs());
        EXPECT_EQ (text.upper, c.upper);
        EXPECT_EQ (text.lower, c.lower);
        // The stored name is compared after its trailing blanks are trimmed. The dump keeps the
        // original spacing, not the display's split.
        EXPECT_EQ (juce::String (voy::getName (proc.getDump())).trimEnd(), c.name);
    }
}

TEST_F (ControlsTest, DisplayProgramLineAndPageLabel)
{
    ui::LcdView lcd (proc);
    proc.program = -1;
    EXPECT_TRUE (lcd.show (ui::LcdView::textFor (proc, clock.nowMs())));
    // With no program (−1), the top line shows "--" in place of a program number.
    EXPECT_EQ (lcd.lines.top, "PANEL  --");
    lcd.pageLabel = "EDIT";
    // The page label takes the place of "PANEL", padded so the program field keeps its column:
    // "PANEL" plus two blanks and "EDIT" plus three are both seven characters.
    EXPECT_EQ (lcd.topBarText(), "EDIT   --");

    proc.bank = 1;
    proc.program = 4;
    EXPECT_TRUE (lcd.show (ui::LcdView::textFor (proc, clock.nowMs())));
    // Bank 1 and program 4 read "B-005": the bank as a letter counted from A, and the program
    // 1-based in three digits.
    EXPECT_EQ (lcd.lines.top, "PANEL  B-005");
    EXPECT_EQ (lcd.topBarText(), "EDIT   B-005");
    lcd.pageLabel = {};
    EXPECT_EQ (lcd.topBarText(), "PANEL  B-005");

    EXPECT_FALSE (lcd.show (ui::LcdView::textFor (proc, clock.nowMs())));   // unchanged: no repaint
}

TEST_F (ControlsTest, DisplayShowsTheTouchedControlForItsTime)
{
    voy::setName (ProcessorTestAccess::dump (proc), "Sound Name");
    struct Case
    {
        const char* id;
        int value;
        const char* upper;
    };
    const Case cases[] = {
        { "cutoff", 16383, "FILTER CUTOFF" },
        { "envAmount", 8192, "ENV AMOUNT TO FILTER" },   // the whole name: the line fits it when drawn
        { "osc3Range", 1, "OSC 3 FREQ RANGE" },
        { "mwSource", 2, "MW BUS SOURCE" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const int index = idx (c.id);
        setValue (index, c.value);
        proc.touchControl (index);
        const auto& control = voy::controls()[(size_t) index];
        auto* param = proc.params[(size_t) index];
        // Knob values are shown as knobText of the normalised value; the other controls show the
        // parameter's own value text.
        const auto expectedValue = control.kind == voy::Kind::Knob
                                     ? juce::String (voy::knobText (control, param->getValue()))
                                     : param->getCurrentValueAsText();

        // The touched control's name and value stand for 1500 ms. At 1499 ms they still show; at
        // 1500 the sound's name returns with an empty lower line.
        auto text = ui::LcdView::textFor (proc, clock.nowMs() + 1499.0);
        EXPECT_EQ (text.upper, c.upper);
        EXPECT_EQ (text.lower, expectedValue);

        text = ui::LcdView::textFor (proc, clock.nowMs() + 1500.0);
        EXPECT_EQ (text.upper, "Sound Name");
        EXPECT_EQ (text.lower, "");
    }

    // A control index that is not in the table shows the name, never a crash.
    proc.touchControl (VoyagerProcessor::numControls);
    EXPECT_EQ (ui::LcdView::textFor (proc, clock.nowMs()).upper, "Sound Name");
}

TEST_F (ControlsTest, DisplayShowsEveryControlsNameInWholeWordsThatFitTheLine)
{
    // The display at the default window size once said "EDIT BEND UP AMOUN".
    ui::LcdView lcd (proc);
    lcd.setSize (336, 169);
    const auto big = ui::lcdFont (31.0f);
    for (int i = 0; i < VoyagerProcessor::numControls; ++i)
    {
        // Each control in turn becomes the touched one, and its name is laid out as drawn at this
        // size.
        proc.touchControl (i);
        lcd.show (ui::LcdView::textFor (proc, clock.nowMs()));
        const auto name = juce::String (voy::controls()[(size_t) i].name).toUpperCase();
        const auto shown = lcd.upperShown();
        // The display either shows the whole uppercased name or drops a leading "EDIT " from it.
        EXPECT_TRUE (shown == name || "EDIT " + shown == name) << name << " shown as " << shown;
        // Even at the tightest squeeze the shown text fits the 336-unit display minus 16 units of
        // margin, that is 320 units.
        EXPECT_LE (big.getStringWidthFloat (shown) * ui::kMinSqueeze, 336.0f - 16.0f) << shown;
    }
}

TEST (FitAtWord, LongTextIsCutAfterAWholeWord)
{
    const auto font = ui::lcdFont (20.0f);
    // the room a text needs, the framework's layout margin included
    const auto width = [&] (const char* text) { return font.getStringWidthFloat (text) * ui::kMinSqueeze / 0.9f + 0.5f; };
    // The horizontal ellipsis character, which fitAtWord appends after a cut.
    const juce::String dots = juce::String::charToString ((juce::juce_wchar) 0x2026);
    struct Case
    {
        const char* text;
        float width;
        juce::String shown;
    };
    // A cut always falls after a whole word, and punctuation attached to the cut point goes too:
    // "vanished: re" becomes "vanished" plus the ellipsis. Text that fits is returned as it is. So
    // is a single word with no place to cut, and so is the empty string.
    const Case cases[] {
        { "Sent the whole panel", width ("Sent the whole panel"), "Sent the whole panel" },
        { "Sent the whole panel", width ("Sent the whole pan"), "Sent the whole" + dots },
        { "MIDI input vanished: reconnect it", width ("MIDI input vanished: re"), "MIDI input vanished" + dots },
        { "Overlongsingleword", width ("Overlong"), "Overlongsingleword" },   // no word to cut at: left to the framework
        { "", 10.0f, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::fitAtWord (c.text, font, c.width), c.shown) << c.text;
}

TEST_F (ControlsTest, DisplayNewsLinePrecedence)
{
    connectPorts();
    const double now = clock.nowMs();
    auto news = [&] (double t) { return ui::LcdView::textFor (proc, t).bottom; };
    ASSERT_TRUE (proc.warning().isEmpty());
    // With no warning, status or scan, the bottom line invites a click.
    EXPECT_EQ (news (now), "click here for PRESETS");

    // A lost link makes the processor report a warning, which outranks the invitation.
    ProcessorTestAccess::setLink (proc, true);   // a warning now stands
    const auto warning = proc.warning();
    ASSERT_TRUE (warning.isNotEmpty());
    EXPECT_EQ (news (now), warning);

    proc.status = "Sent to the Voyager";
    proc.statusUntil = now + 4000.0;
    EXPECT_EQ (news (now), "Sent to the Voyager");
    // At exactly statusUntil the status counts as expired, and the warning returns.
    EXPECT_EQ (news (now + 4000.0), warning);   // expired

    ProcessorTestAccess::pretendScan (proc, { { 0, 0 }, { 0, 1 } });
    // Scan progress outranks even a live status.
    EXPECT_EQ (news (now), proc.scanProgress());
    // Ending the pretend scan keeps it from reaching later checks.
    ProcessorTestAccess::endPretendScan (proc);
}

TEST_F (ControlsTest, DisplayClickCountsWhereverReleased)
{
    ui::LcdView lcd (proc);
    lcd.setSize (336, 169);
    int clicks = 0;
    lcd.onClick = [&] { ++clicks; };
    for (auto release : { juce::Point<float> (100.0f, 80.0f), juce::Point<float> (900.0f, -300.0f) })
        lcd.mouseUp (mouseAt (lcd, release, { 100.0f, 80.0f }, {}, true));
    EXPECT_EQ (clicks, 2);
}

//==============================================================================
// Status bar

TEST (StatusBarText, PortTexts)
{
    struct Case
    {
        bool open;
        const char* openName;
        const char* chosenName;
        const char* chosenId;
        const char* expected;
    };
    // An open port shows its live name and ignores the saved one. With no id, the port is "not
    // chosen". A chosen but closed port shows its saved name, or its id when no name was saved,
    // followed by "(not connected)".
    const Case cases[] = {
        { true, "Voyager Out", "Old Name", "id-7", "Voyager Out" },
        { false, "", "", "", "not chosen" },
        { false, "", "Voyager Out", "id-7", "Voyager Out (not connected)" },
        { false, "", "", "id-7", "id-7 (not connected)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::StatusBar::portText (c.open, c.openName, c.chosenName, c.chosenId), c.expected) << c.expected;
}

TEST (StatusBarText, LampCodesAndColours)
{
    struct Case
    {
        bool lost, found, outOpen, inOpen;
        int outLamp, inLamp;
    };
    // Code 0 means a closed port, and it wins over everything. Code 1 means open and linked. After
    // a lost link with answers still arriving, out shows 2 and in shows 1. With no answers, both
    // show 3.
    const Case cases[] = {
        { false, false, true, true, 1, 1 },
        { false, false, false, true, 0, 1 },
        { false, true, true, false, 1, 0 },
        { true, true, true, true, 2, 1 },   // answers still arrive: the cable into the synth
        { true, false, true, true, 3, 3 },
        { true, true, false, false, 0, 0 },
        { true, false, false, true, 0, 3 },
    };
    for (const auto& c : cases)
    {
        const auto [out, in] = ui::StatusBar::lampCodes (c.lost, c.found, c.outOpen, c.inOpen);
        EXPECT_EQ (out, c.outLamp);
        EXPECT_EQ (in, c.inLamp);
    }
    EXPECT_EQ (ui::StatusBar::lampColour (0), juce::Colour (0xff5a646e));
    EXPECT_EQ (ui::StatusBar::lampColour (1), juce::Colour (0xff46d26e));
    EXPECT_EQ (ui::StatusBar::lampColour (2), ui::kRed);
    EXPECT_EQ (ui::StatusBar::lampColour (3), juce::Colour (0xffffa040));
    // Code 7 gets the same colour as code 3.
    EXPECT_EQ (ui::StatusBar::lampColour (7), juce::Colour (0xffffa040));
}

TEST_F (ControlsTest, StatusBarReadsSettingsAndLink)
{
    ui::StatusBar bar (proc);
    bar.setBounds (0, 1228, 2426, 64);
    // In a 2426 by 64 bar each button is 160 by 44, at y 10, which centres it in 64. FIT ends 30
    // units from the right edge (2236 = 2426 − 30 − 160), and SEQ sits 20 units left of it (2056 =
    // 2236 − 20 − 160).
    EXPECT_EQ (bar.fitButton.getBounds(), juce::Rectangle<int> (2236, 10, 160, 44));
    EXPECT_EQ (bar.seqButton.getBounds(), juce::Rectangle<int> (2056, 10, 160, 44));

    struct Case
    {
        const char* outPort;
        const char* outName;
        const char* inPort;
        const char* inName;
        int channel;
        const char* outText;
        const char* inText;
        const char* chText;
    };
    const Case cases[] = {
        { "", "", "", "", 0, "not chosen", "not chosen", "1" },
        { "out-id", "", "in-id", "Voyager In", 15, "out-id (not connected)", "Voyager In (not connected)", "16" },
        { "out-id", "Voyager Out", "", "", 9, "Voyager Out (not connected)", "not chosen", "10" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.outText);
        ProcessorTestAccess::settings (proc).outPort = c.outPort;
        ProcessorTestAccess::settings (proc).outName = c.outName;
        ProcessorTestAccess::settings (proc).inPort = c.inPort;
        ProcessorTestAccess::settings (proc).inName = c.inName;
        // The channel is stored 0-based and shown 1-based: 15 reads "16", and 0 reads "1".
        ProcessorTestAccess::settings (proc).channel = c.channel;
        bar.refresh();
        EXPECT_EQ (bar.outText, c.outText);
        EXPECT_EQ (bar.inText, c.inText);
        EXPECT_EQ (bar.chText, c.chText);
        EXPECT_EQ (bar.outLamp, 0);
        EXPECT_EQ (bar.inLamp, 0);
        // With no port open, both lamps stay at 0 and nothing is counted as sending.
        EXPECT_EQ (bar.sending, 0);
    }

    // While the link is lost, closed ports still show grey.
    ProcessorTestAccess::setLink (proc, true, true);
    bar.refresh();
    EXPECT_EQ (bar.outLamp, 0);
    EXPECT_EQ (bar.inLamp, 0);
    ProcessorTestAccess::setLink (proc, false);

    ProcessorTestAccess::pretendScan (proc, { { 2, 0 } });
    bar.refresh();
    // The bar takes scan progress over the warning, just as the display does.
    EXPECT_EQ (bar.statusText, proc.scanProgress());
    ProcessorTestAccess::endPretendScan (proc);
    bar.refresh();
    EXPECT_EQ (bar.statusText, proc.warning());
}

// What a page action reports is read in the status line, in full, while it
// is live; then the standing warning comes back.
TEST_F (ControlsTest, StatusBarShowsTheLiveMessageInFull)
{
    ui::StatusBar bar (proc);
    bar.setSize (2426, 64);
    const double now = clock.nowMs();
    ASSERT_TRUE (proc.warning().isNotEmpty());   // no port chosen

    const auto message = "that file has no Voyager presets made by this editor (Moog .syx files can't be "
                         "loaded here): "
                       + juce::String::repeatedString ("/a/long/folder", 6) + "/library.json";
    // A message set for 8000 ms. The bar shows it while it is live, flagging it as a message
    // rather than a warning.
    proc.setStatus (message, 8000.0);
    bar.refresh (now);
    EXPECT_EQ (bar.statusText, message);
    EXPECT_TRUE (bar.statusIsMessage);

    // Drawn in light text on two lines, clear of the buttons.
    juce::Image img (juce::Image::RGB, 2426, 64, true);
    {
        juce::Graphics g (img);
        bar.paint (g);
    }
    // clang-format off
    auto light = [&] (juce::Rectangle<int> area)
    { return countPixels (img, area, [] (juce::Colour c) { return c.getBrightness() > 0.8f && c.getSaturation() < 0.2f; }); };
    // clang-format on
    const int textX = 900;   // past the port and channel items
    // Text starts at x 900. Both the upper row (y 4–32) and the lower row (y 32–60) must carry
    // light, unsaturated text, so the long message wraps onto two lines.
    EXPECT_GT (light ({ textX, 4, 2026 - textX, 28 }), 200);
    EXPECT_GT (light ({ textX, 32, 2026 - textX, 28 }), 200);
    // The last 400 units, from x 2026 to 2426, are left to the buttons.
    EXPECT_EQ (light ({ 2026, 0, 400, 64 }), 0);

    bar.refresh (now + 7999.0);
    EXPECT_EQ (bar.statusText, message);
    // At exactly 8000 ms the message has expired, and the warning returns.
    bar.refresh (now + 8000.0);
    EXPECT_EQ (bar.statusText, proc.warning());
    EXPECT_FALSE (bar.statusIsMessage);

    // A scan's progress still comes first.
    proc.setStatus ("Saved", 8000.0);
    ProcessorTestAccess::pretendScan (proc, { { 2, 0 } });
    // Scan progress outranks even a message that is still live.
    bar.refresh (now);
    EXPECT_EQ (bar.statusText, proc.scanProgress());
    ProcessorTestAccess::endPretendScan (proc);
}

TEST_F (ControlsTest, StatusBarLampsWithOpenPorts)
{
    connectPorts();
    ui::StatusBar bar (proc);
    bar.setSize (2426, 64);
    struct Case
    {
        bool linkLost;
        bool cableFound;
        int outLamp;
        int inLamp;
    };
    const Case cases[] = {
        { false, false, 1, 1 },
        { true, true, 2, 1 },   // the synth still talks: the cable into it is at fault
        { true, false, 3, 3 },
        { false, true, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.linkLost ? "lost" : "linked") + (c.cableFound ? ", answers arrive" : ""));
        // The ports are open here, so the lamps follow the link state instead of staying at 0.
        ProcessorTestAccess::setLink (proc, c.linkLost, c.cableFound);
        bar.refresh();
        EXPECT_EQ (bar.outText, "Voyager Out");
        EXPECT_EQ (bar.inText, "Voyager In");
        EXPECT_EQ (bar.outLamp, c.outLamp);
        EXPECT_EQ (bar.inLamp, c.inLamp);
        EXPECT_EQ (bar.statusText, proc.warning());
    }
}

TEST_F (ControlsTest, StatusBarButtons)
{
    ui::StatusBar bar (proc);
    bar.setSize (2426, 64);
    EXPECT_EQ (bar.fitButton.getButtonText(), "FIT");
    EXPECT_EQ (bar.seqButton.getButtonText(), "SEQ");
    bar.setFitted (true);
    EXPECT_EQ (bar.fitButton.getButtonText(), "BACK");
    bar.setFitted (false);
    EXPECT_EQ (bar.fitButton.getButtonText(), "FIT");

    int fits = 0, seqs = 0;
    // triggerClick delivers its click through the message loop, hence the pumping. With no
    // callbacks set, that click must do nothing and must not be counted later.
    bar.fitButton.triggerClick();   // no callbacks set yet: nothing happens
    tarnwick::test::pumpMessages (20);
    bar.onFit = [&] { ++fits; };
    bar.onSeq = [&] { ++seqs; };
    bar.fitButton.triggerClick();
    bar.seqButton.triggerClick();
    // Both clicks arrive asynchronously, so the test waits for them with a time limit.
    EXPECT_TRUE (tarnwick::test::pumpUntil ([&] { return fits == 1 && seqs == 1; }, 2000));
}

TEST_F (ControlsTest, StatusBarSendingAndWarningStayLeftOfTheButtons)
{
    // The texts are set directly, with no refresh, so what is painted comes only from these
    // fields. The port names are long enough to push the items far to the right.
    auto render = [&] (int width, int sending, const juce::String& status) {
        ui::StatusBar bar (proc);
        bar.setSize (width, 64);
        bar.outText = juce::String::repeatedString ("Very Long Port Name ", 10);
        bar.inText = bar.outText;
        bar.chText = "16";
        bar.sending = sending;
        bar.statusText = status;
        juce::Image img (juce::Image::RGB, width, 64, true);
        juce::Graphics g (img);
        bar.paint (g);
        return img;
    };
    const auto longWarning = juce::String::repeatedString ("A long warning about the cable ", 12);
    auto orange = [] (const juce::Image& img, juce::Rectangle<int> area) { return countPixels (img, area, isOrange); };

    // "SENDING n" only while something waits.
    EXPECT_EQ (orange (render (2426, 0, {}), { 0, 0, 2426, 64 }), 0);
    // A sending count above zero draws orange text; at zero none appears.
    EXPECT_GT (orange (render (2426, 3, {}), { 0, 0, 2426, 64 }), 50);

    // A long warning is squeezed or cut before the buttons' 400 units.
    const auto wide = render (2426, 0, longWarning);
    EXPECT_GT (orange (wide, { 0, 0, 2026, 64 }), 200);
    // The warning is squeezed or cut to stay left of x 2026.
    EXPECT_EQ (orange (wide, { 2026, 0, 400, 64 }), 0);

    // When the items already reach past that room, the warning is left out.
    const auto narrowWith = render (1500, 3, longWarning), narrowWithout = render (1500, 3, {});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 1500; ++x)
            ASSERT_EQ (narrowWith.getPixelAt (x, y), narrowWithout.getPixelAt (x, y)) << x << "," << y;
}
}   // namespace

TEST (FocusOutline, StandsOutOnEveryColourOfThePalette)
{
    // One of the two rings contrasts at least 3:1 with whatever is under it,
    // and the two with each other.
    for (auto ground : { ui::kPanel, ui::kPanelDark, ui::kBlue, ui::kBlueText, ui::kLcdBg, ui::kLcdBar, ui::kLcdText,
                         ui::kLed, ui::kRed, ui::kSwBlue, ui::kInk, ui::kLine, ui::kDim, ui::kWhite })
        EXPECT_GE (std::max (ui::contrastRatio (ui::kFocusLight, ground), ui::contrastRatio (ui::kFocusDark, ground)), 3.0)
            << ground.toString();
    // The two rings also contrast with each other, so at least one of them stands out on any of
    // these grounds.
    EXPECT_GE (ui::contrastRatio (ui::kFocusLight, ui::kFocusDark), 3.0);

    // the measure itself: black on white is 21:1, a colour on itself 1:1
    EXPECT_NEAR (ui::contrastRatio (juce::Colours::black, juce::Colours::white), 21.0, 0.01);
    // On this measure, a colour against itself gives the minimum of 1, and black on white gives
    // the maximum of 21.
    EXPECT_NEAR (ui::contrastRatio (ui::kBlue, ui::kBlue), 1.0, 0.001);
}

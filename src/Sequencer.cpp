// The step sequencer panel. Everything here runs on the message thread; the
// row fields it writes are atomics that the audio thread reads every block.

#include "Sequencer.h"

#include "Controls.h"
#include "PluginProcessor.h"
#include "VoyagerModel.h"

namespace ui
{
namespace
{
// Each row has this many steps. StepStrip's 0.0625 column factor and the 16-wide arrays in the
// header assume the same count.
constexpr int kSteps = 16;
// Track geometry in strip pixels, measured downward. A stored value v is drawn with its top at
// kTrackBottom - kTrackHeight * v, so 0.5 lands at y 90.
constexpr float kTrackTop = 34.0f;       // value 1
constexpr float kTrackBottom = 146.0f;   // value 0
constexpr float kTrackHeight = kTrackBottom - kTrackTop;
constexpr float kTrackWidth = 54.0f;
// Drawing and the keys store 0 or at least 0.05, while paint treats anything up to 0.04 as a rest.
// Values loaded from elsewhere in that gap still read as skipped.
constexpr float kSkipBelow = 0.05f;   // drawn values under this store a skip
constexpr float kRestAtOrBelow = 0.04f;
constexpr double kBlinkMs = 350.0;

const juce::Colour kLampOff { 0xff3a1510u };
const juce::Colour kBezel { 0xff121416u };

// Draws one round lamp of diameter d. A lit lamp first gets a translucent halo 1.8 times as wide,
// so d = 16 gives a halo of 28.8 px around the 16 px dot.
void drawLamp (juce::Graphics& g, juce::Point<float> centre, float d, bool lit)
{
    if (lit)
    {
        const float glow = d * 1.8f;
        g.setColour (kLed.withAlpha ((juce::uint8) 0x38));
        g.fillEllipse (centre.x - glow / 2, centre.y - glow / 2, glow, glow);
        g.setColour (kLed);
    }
    else
    {
        g.setColour (kLampOff);
    }
    g.fillEllipse (centre.x - d / 2, centre.y - d / 2, d, d);
}

juce::String twoDigits (int n)
{
    // Pads with zeros to at least two characters: 3 gives "03" and 12 gives "12".
    return juce::String (n).paddedLeft ('0', 2);
}
}   // namespace

void notifyHost (VoyagerProcessor& p)
{
    // Reports a non-parameter state change rather than a parameter edit, since the sequencer rows
    // are not host parameters.
    p.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

bool isPlayableTarget (int controlIndex)
{
    // The bounds are checked before indexing, so -1 or an index past the table's end is rejected
    // without touching the table.
    const auto& table = voy::controls();
    return controlIndex >= 0 && controlIndex < (int) table.size()
        && table[(size_t) controlIndex].kind == voy::Kind::Knob;
}

//==============================================================================
TargetButton::TargetButton()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void TargetButton::mouseEnter (const juce::MouseEvent&)
{
    isOver = true;
    repaint();
}
void TargetButton::mouseExit (const juce::MouseEvent&)
{
    isOver = false;
    repaint();
}
void TargetButton::mouseDown (const juce::MouseEvent&)
{
    isDown = true;
    repaint();
}

void TargetButton::mouseUp (const juce::MouseEvent& e)
{
    isDown = false;
    repaint();
    // The click only counts if the release lands inside the button, so pressing and dragging off
    // cancels it. A right or popup-menu click passes true, which the panel treats as removing the
    // target.
    if (getLocalBounds().contains (e.getPosition()) && onClick)
        onClick (e.mods.isPopupMenu());
}

void TargetButton::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds();
    // clang-format off
    g.setColour (isArmed ? kBlue : isDown ? kLine : kPanelDark);
    g.fillRect (r);
    g.setColour (isArmed ? kBlue : isOver ? kBlueText : kLine);
    // clang-format on
    g.drawRect (r, 2);
    g.setColour (isArmed ? kInk : kWhite);
    g.setFont (labelFont (17.0f));
    g.drawText ("TARGET", r, juce::Justification::centred, true);
}

//==============================================================================
void TargetLcd::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (kBezel);
    g.setColour (isArmed ? kBlue : kLcdBg);
    // The screen is inset 5 px inside the bezel. jmax keeps the sizes at zero rather than negative
    // when the component is smaller than 10 px.
    g.fillRect (5, 5, juce::jmax (0, w - 10), juce::jmax (0, h - 10));
    g.setColour (kLcdText);
    const auto font = lcdFont (22.0f);
    // The text area is inset a further 6 px on each side beyond the screen, so words do not touch
    // the screen's edge.
    const auto area = juce::Rectangle<int> (11, 5, juce::jmax (0, w - 22), juce::jmax (0, h - 10));
    g.setFont (font);
    g.drawFittedText (fitAtWord (text, font, (float) area.getWidth()), area, juce::Justification::centred, 1, kMinSqueeze);
}

//==============================================================================
StepStrip::StepStrip (VoyagerProcessor& p, int r) : processor (&p), row (r)
{
    // Neither drawing nor the keys ever store -1, so the first refreshStrip sees every step as
    // changed and repaints.
    shownSteps.fill (-1.0f);
    setTitle ("Sequencer row " + juce::String (r + 1) + " steps");
    // The steps are its own elements for screen readers; a click on the
    // strip leaves the keyboard where it was.
    setFocusContainerType (FocusContainerType::focusContainer);
    setMouseClickGrabsKeyboardFocus (false);
    // Each cell's title is built from the strip's title, so the strip's title must be set before
    // the cells are made.
    for (int i = 0; i < kSteps; ++i)
    {
        cells[(size_t) i] = std::make_unique<StepCell> (*this, i);
        addAndMakeVisible (*cells[(size_t) i]);
    }
}

int StepStrip::stepAt (float x) const
{
    // The column width is getWidth()/16. At the panel's 1360 px each column is 85 px: x 200 gives
    // step 2, and x 1400 gives 16, which is clamped to 15.
    const float cw = (float) getWidth() * 0.0625f;
    // The int cast truncates toward zero, so x just left of the strip still gives step 0. A
    // zero-width strip maps everything to step 0.
    const int s = cw > 0.0f ? (int) (x / cw) : 0;
    return juce::jlimit (0, kSteps - 1, s);
}

float StepStrip::valueAt (float y)
{
    // Examples: y 34 gives 1, y 90 gives 0.5, and y 142 gives about 0.036, which is under
    // kSkipBelow and so stores 0. Points above the track clamp to 1, and points below it go
    // negative and store 0.
    const float v = (kTrackBottom - y) / kTrackHeight;
    return v < kSkipBelow ? 0.0f : juce::jmin (v, 1.0f);
}

void StepStrip::store (int step, float value)
{
    processor->setSeqStep (row, step, value);
}

void StepStrip::mouseDown (const juce::MouseEvent& e)
{
    // Remembers the column so the next drag event can fill any columns it jumps over.
    dragStep = stepAt (e.position.x);
    store (dragStep, valueAt (e.position.y));
    repaint();
}

void StepStrip::mouseDrag (const juce::MouseEvent& e)
{
    const int s = stepAt (e.position.x);
    const float v = valueAt (e.position.y);
    // A fast drag skips columns between two events: fill them flat, not as a slope.
    if (dragStep >= 0 && s != dragStep)
        for (int i = juce::jmin (dragStep, s); i <= juce::jmax (dragStep, s); ++i)
            store (i, v);
    dragStep = s;
    store (s, v);
    repaint();
}

void StepStrip::mouseDoubleClick (const juce::MouseEvent& e)
{
    store (stepAt (e.position.x), 0.0f);
    repaint();
}

void StepStrip::paint (juce::Graphics& g)
{
    // The play position and step values are read fresh from the processor's row on every paint.
    // The cached shown values only decide when to repaint.
    const auto& r = processor->getSeqRows()[(size_t) row];
    const int playStep = r.playStep.load (std::memory_order_relaxed);
    const float cw = (float) getWidth() / kSteps;

    for (int i = 0; i < kSteps; ++i)
    {
        // Divider lines fall before steps 5, 9 and 13, grouping the 16 steps in fours.
        if (i == 4 || i == 8 || i == 12)
        {
            g.setColour (kLine);
            g.fillRect (cw * (float) i - 1.0f, 0.0f, 2.0f, 150.0f);
        }

        const float cx = cw * (float) i + cw / 2.0f;
        const bool playing = i == playStep;
        drawLamp (g, { cx, 14.0f }, 12.0f, playing);

        // Wide enough for a readable SKIP inside the outline.
        const juce::Rectangle<float> track (cx - kTrackWidth / 2, kTrackTop, kTrackWidth, kTrackHeight);
        g.setColour (kPanelDark);
        g.fillRect (track);

        const float v = r.steps[(size_t) i].load (std::memory_order_relaxed);
        // The negated comparison also treats NaN as a rest.
        if (! (v > kRestAtOrBelow))   // a rest, including anything at or below 0.04 from a project
        {
            g.setColour (kLine);
            g.drawRect (track, 2.0f);
            g.setColour (kDim);
            g.setFont (labelFont (17.0f));
            g.drawText ("SKIP", track.withTop (120.0f).withHeight (24.0f), juce::Justification::centred, true);
            continue;
        }

        // Values above 1 are drawn at full height. With v 0.5 the fill runs from y 90 down to the
        // track bottom, and a 10 px bar is centred on y 90.
        const float top = kTrackBottom - kTrackHeight * juce::jmin (v, 1.0f);
        const auto c = playing ? kBlue : kBlueText;
        g.setColour (c.withAlpha ((juce::uint8) 0x47));
        g.fillRect (track.withTop (top));
        g.setColour (c);
        g.fillRect (track.withY (top - 5.0f).withHeight (10.0f));
    }
}

//==============================================================================
FlatToggle::FlatToggle()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void FlatToggle::mouseDown (const juce::MouseEvent&)
{
    // The view stores through setState, then reads back through getState. It repaints only if the
    // stored state really differs from what it last drew.
    setState (! getState());
    const int s = getState() ? 1 : 0;
    if (s != shownState)
    {
        shownState = s;
        repaint();
    }
}

void FlatToggle::paint (juce::Graphics& g)
{
    const bool s = getState();
    const juce::Rectangle<float> box (2.0f, (float) (getHeight() / 2 - 10), 20.0f, 20.0f);
    if (s)
    {
        g.setColour (kBlueText);
        g.fillRect (box);
    }
    else
    {
        g.setColour (kLine);
        g.drawRect (box, 2.0f);
    }
    g.setColour (s ? kWhite : kDim);
    g.setFont (labelFont (17.0f));
    g.drawText (text, juce::Rectangle<int> (32, 0, juce::jmax (0, getWidth() - 32), getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
OnOffList::OnOffList()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void OnOffList::mouseDown (const juce::MouseEvent& e)
{
    // Upper half ON, lower half OFF; a click on the chosen half still stores.
    setState (e.y < getHeight() / 2);
    const int s = getState() ? 1 : 0;
    if (s != shownState)
    {
        shownState = s;
        repaint();
    }
}

void OnOffList::paint (juce::Graphics& g)
{
    drawToggle (g, getLocalBounds().toFloat(), "ON", "OFF", getState(), kRed, false);
}

//==============================================================================
SeqPanel::SeqPanel (VoyagerProcessor& p) : processor (p)
{
    for (int r = 0; r < VoyagerProcessor::numSeqRows; ++r)
        buildRow (r);
    setSize (kWidth, kHeight);
    // refresh() loads the processor's current targets, rates, toggles and steps into the new views
    // before the editor's timer first calls it.
    resized();
    refresh();
}

void SeqPanel::buildRow (int r)
{
    // The OwnedArray owns each RowUi. Lambdas below capture the raw row pointer and the
    // processor's row by reference, so both must outlive these views.
    auto* row = rows.add (new RowUi());
    const auto& seqRow = processor.getSeqRows()[(size_t) r];

    row->targetButton.setTooltip ("Click, then click a knob on the panel: this row will play that knob.\n"
                                  "Click again to cancel. Right-click to remove the target.");
    row->targetButton.onClick = [this, r] (bool popupClick) { targetClicked (r, popupClick); };

    row->strip = std::make_unique<StepStrip> (processor, r);
    row->strip->setTooltip ("Drag a slider up or down, or drag across several to draw. All the way down skips "
                            "the step (the knob keeps its value). Top is the knob's maximum. Double-click a step "
                            "to skip it.");

    for (int i = 0; i < (int) kRateNames.size(); ++i)
        row->rateBox.addItem (juce::String (kRateNames[(size_t) i]) + " NOTES", i + 1);
    row->rateBox.onChange = [this, r] { rateChosen (r); };

    row->smoothToggle.text = "SMOOTH";
    row->smoothToggle.setTooltip ("SMOOTH: glide from each step to the next instead of jumping.");
    row->smoothToggle.getState = [&seqRow] { return seqRow.smooth.load(); };
    row->smoothToggle.setState = [this, r] (bool s) { processor.setSeqSmooth (r, s); };

    row->onOffList.setTooltip ("Switches this row on or off. When off (or when the host stops) the knob goes back "
                               "to where you set it.");
    row->onOffList.getState = [&seqRow] { return seqRow.on.load(); };
    // Turning a row on or off also notifies the panel's owner, because the face's mark for the row
    // depends on that state.
    row->onOffList.setState = [this, r] (bool on) {
        processor.setSeqOn (r, on);
        if (onChange)
            onChange();
    };

    const auto rowName = "Sequencer row " + juce::String (r + 1);
    row->targetButton.setTitle (rowName + " target");
    // The row's display is read out as the TARGET button's value, not on its own.
    row->targetButton.stateText = [row] { return row->lcd.text; };
    row->lcd.setAccessible (false);
    row->rateBox.setTitle (rowName + " rate");
    row->smoothToggle.setTitle (rowName + " smooth");
    row->onOffList.setTitle (rowName + " on");

    // Tab reads a row left to right, whatever the heights of its parts.
    int order = 10 * r;
    // Row r's parts get focus orders 10r+1 to 10r+6. For example, row 1 uses 11 to 16, so rows
    // never interleave.
    for (juce::Component* c : { (juce::Component*) &row->targetButton, (juce::Component*) &row->lcd,
                                (juce::Component*) row->strip.get(), (juce::Component*) &row->rateBox,
                                (juce::Component*) &row->smoothToggle, (juce::Component*) &row->onOffList })
        c->setExplicitFocusOrder (++order);

    addAndMakeVisible (row->targetButton);
    addAndMakeVisible (row->lcd);
    addAndMakeVisible (*row->strip);
    addAndMakeVisible (row->rateBox);
    addAndMakeVisible (row->smoothToggle);
    addAndMakeVisible (row->onOffList);
}

void SeqPanel::resized()
{
    for (int r = 0; r < rows.size(); ++r)
    {
        auto& row = *rows[r];
        // Rows are 160 px apart. For row 0, y0 is 224, so the strip spans y 108 to 258 and x 600
        // to 1960, giving the 85 px columns that paint's step numbers use.
        const int y0 = 224 + 160 * r;
        row.targetButton.setBounds (200, y0 - 64, 110, 60);
        row.lcd.setBounds (326, y0 - 70, 250, 72);
        row.strip->setBounds (600, y0 - 116, 1360, 150);
        row.rateBox.setBounds (1995, y0 - 56, 170, 48);
        row.smoothToggle.setBounds (1995, y0, 170, 30);
        row.onOffList.setBounds (2190, y0 - 66, 120, 70);
    }
}

void SeqPanel::changed()
{
    // The owner hears first. The whole panel then repaints so the lamps, which are drawn by the
    // panel and not by the buttons, pick up the new arming.
    if (onChange)
        onChange();
    repaint();
}

void SeqPanel::disarm()
{
    // message thread
    armedRow = -1;
    // Resets the blink phase and clock so the next arming starts from a lit lamp.
    blinkOn = true;
    blinkAt = processor.now();
    for (auto* row : rows)
    {
        row->targetButton.isArmed = false;
        row->targetButton.repaint();
    }
    changed();
}

void SeqPanel::targetClicked (int r, bool popupClick)
{
    // message thread
    if (popupClick)
    {
        // Removes the target. If this row was waiting for a knob, it stops waiting as well.
        processor.setSeqTarget (r, -1);
        if (armedRow == r)
            disarm();
        if (onChange)
            onChange();
        return;
    }

    // Clicking the armed row again disarms it, while clicking another row moves the arming there.
    // For example, with row 0 armed, clicking row 1 leaves only row 1 armed.
    armedRow = armedRow == r ? -1 : r;
    blinkOn = true;
    blinkAt = processor.now();
    for (int i = 0; i < rows.size(); ++i)
    {
        rows[i]->targetButton.isArmed = i == armedRow;
        rows[i]->targetButton.repaint();
    }
    changed();
}

void SeqPanel::rateChosen (int r)
{
    // message thread: no selection counts as the first rate.
    const int rate = juce::jlimit (0, 3, rows[r]->rateBox.getSelectedItemIndex());
    processor.setSeqRate (r, rate);
    // Forces the next refreshRate to reselect and rewrite the tooltip even if the stored rate is
    // unchanged.
    rows[r]->shownRate = -1;
}

bool SeqPanel::lampLit (int r) const
{
    // An armed row's lamp follows the blink. Any other row's lamp is lit only while its target is
    // a knob.
    return armedRow == r ? blinkOn : isPlayableTarget (processor.getSeqRows()[(size_t) r].target.load());
}

void SeqPanel::refresh()
{
    // message thread: repaints only what changed since the last tick.
    const double now = processor.now();
    // The blink flips at most once per refresh, when more than kBlinkMs has passed on
    // processor.now(). Its actual period therefore also depends on how often the timer ticks.
    if (armedRow >= 0 && now - blinkAt > kBlinkMs)
    {
        blinkOn = ! blinkOn;
        blinkAt = now;
    }
    for (int r = 0; r < rows.size(); ++r)
        refreshRow (r);
}

void SeqPanel::refreshRow (int r)
{
    auto& row = *rows[r];
    const auto& seqRow = processor.getSeqRows()[(size_t) r];

    refreshStrip (*row.strip, r);

    // Works for both FlatToggle and OnOffList, which share getState and shownState. A host undo or
    // project load that changes the stored flag is shown without a click.
    auto follow = [] (auto& view) {
        const int s = view.getState() ? 1 : 0;
        if (s != view.shownState)
        {
            view.shownState = s;
            view.repaint();
        }
    };
    follow (row.smoothToggle);
    follow (row.onOffList);

    const int target = seqRow.target.load();
    refreshRate (row, seqRow.rate.load());
    refreshDisplay (row, armedRow == r, target);
    refreshTag (row, target, seqRow.on.load());

    const int lit = lampLit (r) ? 1 : 0;
    if (lit != row.shownLamp)
    {
        row.shownLamp = lit;
        // This rectangle covers the lamp that paint draws at (214, 146 + 160r) with diameter 16.
        // Only that area repaints, not the whole panel.
        repaint (juce::Rectangle<int> (194, 118 + 160 * r, 40, 40).getIntersection (getLocalBounds()));
    }
}

void SeqPanel::refreshStrip (StepStrip& strip, int r)
{
    const auto& seqRow = processor.getSeqRows()[(size_t) r];
    bool changedNow = false;
    const int playStep = seqRow.playStep.load (std::memory_order_relaxed);
    // A moved play position repaints the whole strip, since both the old and new columns change
    // colour.
    if (playStep != strip.shownPlayStep)
    {
        strip.shownPlayStep = playStep;
        changedNow = true;
    }
    for (size_t i = 0; i < (size_t) kSteps; ++i)
    {
        const float v = seqRow.steps[i].load (std::memory_order_relaxed);
        if (! (v == strip.shownSteps[i]))   // NaN counts as changed
        {
            strip.shownSteps[i] = v;
            changedNow = true;
        }
    }
    if (changedNow)
        strip.repaint();
}

void SeqPanel::refreshRate (RowUi& row, int rateValue)
{
    // Clamped to the four entries of kRateNames and kRateLengths. For example, rate 2 selects ID 3
    // with the tooltip "Step length: 1/16 notes. 16 steps = 1 bar."
    const int rate = juce::jlimit (0, 3, rateValue);
    if (rate == row.shownRate)
        return;
    row.shownRate = rate;
    row.rateBox.setSelectedId (rate + 1, juce::dontSendNotification);
    row.rateBox.setTooltip ("Step length: " + juce::String (kRateNames[(size_t) rate]) + " notes. 16 steps = "
                            + juce::String (kRateLengths[(size_t) rate]) + ".");
}

void SeqPanel::refreshDisplay (RowUi& row, bool armed, int target)
{
    // The text is formed only when what it is formed from changes.
    if (target == row.shownTarget && armed == row.shownArmed)
        return;
    row.shownTarget = target;
    row.shownArmed = armed;

    juce::String text;
    if (armed)
        text = "CLICK A KNOB";
    else if (! isPlayableTarget (target))
        text = "NO TARGET";
    else
        text = voy::controls()[(size_t) target].name.toUpperCase();

    // A change between two non-playable targets, such as -1 and a switch index, yields the same
    // "NO TARGET" text. This check then skips the repaint.
    if (text == row.lcd.text && armed == row.lcd.isArmed)
        return;
    row.lcd.text = text;
    row.lcd.isArmed = armed;
    row.lcd.repaint();
}

void SeqPanel::refreshTag (RowUi& row, int target, bool on)
{
    // The face marks each row's knob. A host undo or a restored project moves
    // targets without a click here, so the face is told on any change.
    const int tag = isPlayableTarget (target) ? target * 2 + (on ? 1 : 0) : -1;
    if (tag == row.shownTag)
        return;
    row.shownTag = tag;
    if (onChange)
        onChange();
}

void SeqPanel::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (kPanel);
    g.setColour (kBlueText);
    g.fillRect (0, 0, w, 2);

    g.setColour (kBlue);
    // The title band leaves 59 px at each side. At kWidth 2426 it is 2308 px wide.
    g.fillRect (59, 18, w - 118, 36);
    g.setColour (kInk);
    g.setFont (titleFont (26.0f));
    g.drawText ("Step sequencer", juce::Rectangle<int> (73, 19, juce::jmax (0, w - 146), 36), juce::Justification::centredLeft, true);
    g.setFont (labelFont (17.0f));
    g.drawText ("SYNCED TO HOST TEMPO   /   RUNS WHILE THE HOST PLAYS", juce::Rectangle<int> (119, 19, juce::jmax (0, w - 238), 36),
                juce::Justification::centredRight, true);
    g.setFont (monoFont (kLegendSize));
    g.drawText ("08", juce::Rectangle<int> (71, 19, juce::jmax (0, w - 142), 36), juce::Justification::centredRight, true);

    g.setColour (kBlueText);
    g.setFont (monoFont (kLegendSize));
    for (int i = 0; i < kSteps; ++i)
        g.drawText (twoDigits (i + 1), juce::Rectangle<int> (600 + 85 * i, 70, 85, 26), juce::Justification::centred, true);

    for (int r = 0; r < rows.size(); ++r)
    {
        const int dy = 160 * r;
        if (r >= 1)
        {
            g.setColour (kLine);
            // Separators go only between rows, above rows 2 and later.
            g.fillRect (59, 102 + dy, w - 118, 2);
        }
        g.setColour (kWhite);
        g.setFont (titleFont (30.0f));
        g.drawText (twoDigits (r + 1), juce::Rectangle<int> (60, 114 + dy, 80, 36), juce::Justification::centredLeft, true);
        g.setColour (kBlueText);
        g.setFont (labelFont (17.0f));
        // The label sits at y 144 to 166 of the row, just above the rate box, which starts at y
        // 168 of the same row.
        g.drawText ("RATE", juce::Rectangle<int> (1995, 144 + dy, 170, 22), juce::Justification::centredLeft, true);
        drawLamp (g, { 206.0f + 8.0f, 130.0f + (float) dy + 8.0f }, 16.0f, lampLit (r));
    }
}

//==============================================================================
// Keyboard and screen readers

namespace
{
// One focus-outline drawing for every drawn part of the panel.
void outlineIfFocused (juce::Component& c, juce::Graphics& g)
{
    // Passing false asks only whether this component holds focus, not any of its children.
    if (c.hasKeyboardFocus (false))
        drawFocusOutline (g, c.getLocalBounds().toFloat(), false);
}

juce::AccessibilityActions pressAction (std::function<void()> action)
{
    juce::AccessibilityActions actions;
    actions.addAction (juce::AccessibilityActionType::press, std::move (action));
    return actions;
}

juce::String onOffText (bool on) { return on ? "ON" : "OFF"; }
}   // namespace

// message thread
bool TargetButton::keyPressed (const juce::KeyPress& key)
{
    const auto kind = keyStepFor (key).kind;
    // Unhandled keys return false so they travel on to the parent, and so does every key when no
    // handler is set. Clear removes the target through the same path as a right-click.
    if ((kind != KeyStep::Kind::Press && kind != KeyStep::Kind::Clear) || onClick == nullptr)
        return false;
    onClick (kind == KeyStep::Kind::Clear);
    return true;
}

void TargetButton::focusGained (FocusChangeType) { repaint(); }
void TargetButton::focusLost (FocusChangeType) { repaint(); }
void TargetButton::paintOverChildren (juce::Graphics& g) { outlineIfFocused (*this, g); }

std::unique_ptr<juce::AccessibilityHandler> TargetButton::createAccessibilityHandler()
{
    juce::AccessibilityHandler::Interfaces interfaces;
    // The value interface is added only if stateText is already set when the handler is made.
    // Otherwise the button is exposed without a readable value.
    if (stateText)
        interfaces = textValue ([this] { return stateText(); });
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::button,
                                             pressAction ([this] { if (onClick) onClick (false); }),
                                             std::move (interfaces));
}

//==============================================================================
StepCell::StepCell (StepStrip& s, int i) : strip (s), step (i)
{
    setTitle (strip.getTitle().upToLastOccurrenceOf (" steps", false, false) + ", step " + juce::String (i + 1));
    // Cells ignore the mouse so clicks and drags fall through to the strip beneath, which does all
    // the drawing by pointer.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

float StepCell::value() const
{
    return strip.processor->getSeqRows()[(size_t) strip.row].steps[(size_t) step].load (std::memory_order_relaxed);
}

juce::String StepCell::valueText() const
{
    const float v = value();
    if (! (v > kRestAtOrBelow))
        return "SKIP";
    // Example: 0.734 reads "73 %", a value over 1 reads "100 %", and 0.04 or NaN reads "SKIP".
    return juce::String (juce::roundToInt (juce::jmin (v, 1.0f) * 100.0f)) + " %";
}

// message thread
void StepCell::setValue (float v)
{
    // Screen readers may send any double. Clamping first means 1.2 stores 1 and 0.03 becomes a
    // rest.
    v = juce::jlimit (0.0f, 1.0f, v);
    strip.setStep (step, v < kSkipBelow ? 0.0f : v);
    notifyValueChanged (*this);
}

float StepCell::steppedBy (const KeyStep& k) const
{
    const float current = value();
    // A rest counts as 0, so a step up starts from the bottom even if the stored value is a small
    // positive number below 0.04.
    const float from = current > kRestAtOrBelow ? juce::jmin (current, 1.0f) : 0.0f;
    const float next = from + (float) k.fraction();
    // Up from a rest starts at the lowest playing height; down past it rests.
    if (next < kSkipBelow)
        return k.steps > 0 ? kSkipBelow : 0.0f;
    // No upper clamp here, because setValue applies it.
    return next;
}

// message thread
bool StepCell::keyPressed (const juce::KeyPress& key)
{
    const auto k = keyStepFor (key);
    // clang-format off
    switch (k.kind)
    {
        case KeyStep::Kind::None:
        case KeyStep::Kind::Press:   return false;
        case KeyStep::Kind::Clear:   setValue (0.0f); return true;
        case KeyStep::Kind::ToStart: strip.focusStep (0); return true;
        case KeyStep::Kind::ToEnd:   strip.focusStep (kSteps - 1); return true;
        case KeyStep::Kind::By:      break;
    }
    // clang-format on
    if (k.horizontal)
        strip.focusStep (step + (k.steps > 0 ? 1 : -1));
    else
        setValue (steppedBy (k));
    return true;
}

void StepCell::focusGained (FocusChangeType)
{
    // Records the step so the strip's currentStop sends Tab back to it later.
    strip.selectedStep = step;
    repaint();
}

void StepCell::focusLost (FocusChangeType) { repaint(); }
void StepCell::paint (juce::Graphics& g) { outlineIfFocused (*this, g); }

std::unique_ptr<juce::AccessibilityHandler> StepCell::createAccessibilityHandler()
{
    SteppedValue::Access access;
    access.get = [this] { return (double) value(); };
    access.set = [this] (double v) { setValue ((float) v); };
    access.text = [this] { return valueText(); };
    access.maximum = 1.0;
    access.interval = 0.01;
    juce::AccessibilityActions actions;
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::slider, std::move (actions),
                                             steppedValue (std::move (access)));
}

juce::Component* StepStrip::currentStop()
{
    // Clamped so a stray selectedStep can never index outside the cells.
    return cells[(size_t) juce::jlimit (0, kSteps - 1, selectedStep)].get();
}

// message thread
void StepStrip::focusStep (int step)
{
    cells[(size_t) juce::jlimit (0, kSteps - 1, step)]->grabKeyboardFocus();
}

// message thread
void StepStrip::setStep (int step, float value)
{
    store (step, value);
    repaint();
}

void StepStrip::resized()
{
    const float cw = (float) getWidth() / kSteps;
    for (int i = 0; i < kSteps; ++i)
        cells[(size_t) i]->setBounds (juce::roundToInt (cw * (float) i), 0,
                                      juce::roundToInt (cw * (float) (i + 1)) - juce::roundToInt (cw * (float) i),
                                      getHeight());
}

std::unique_ptr<juce::AccessibilityHandler> StepStrip::createAccessibilityHandler()
{
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::group, juce::AccessibilityActions(),
                                             juce::AccessibilityHandler::Interfaces());
}

//==============================================================================
// message thread
void FlatToggle::flip()
{
    setState (! getState());
    // Unlike mouseDown, flip always repaints and tells screen readers the value changed.
    shownState = getState() ? 1 : 0;
    repaint();
    notifyValueChanged (*this);
}

bool FlatToggle::keyPressed (const juce::KeyPress& key)
{
    if (keyStepFor (key).kind != KeyStep::Kind::Press)
        return false;
    flip();
    return true;
}

void FlatToggle::focusGained (FocusChangeType) { repaint(); }
void FlatToggle::focusLost (FocusChangeType) { repaint(); }
void FlatToggle::paintOverChildren (juce::Graphics& g) { outlineIfFocused (*this, g); }

std::unique_ptr<juce::AccessibilityHandler> FlatToggle::createAccessibilityHandler()
{
    auto actions = pressAction ([this] { flip(); });
    actions.addAction (juce::AccessibilityActionType::toggle, [this] { flip(); });
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::toggleButton, std::move (actions),
                                             textValue ([this] { return onOffText (getState()); }),
                                             [this] { return getState(); });
}

//==============================================================================
// message thread
void OnOffList::choose (bool on)
{
    setState (on);
    shownState = getState() ? 1 : 0;
    repaint();
    notifyValueChanged (*this);
}

bool OnOffList::keyPressed (const juce::KeyPress& key)
{
    const auto k = keyStepFor (key);
    if (k.kind == KeyStep::Kind::Press)
        choose (! getState());
    else if (k.kind == KeyStep::Kind::By && ! k.horizontal)
        choose (k.steps > 0);   // ON is the upper row
    else
        return false;
    return true;
}

void OnOffList::focusGained (FocusChangeType) { repaint(); }
void OnOffList::focusLost (FocusChangeType) { repaint(); }
void OnOffList::paintOverChildren (juce::Graphics& g) { outlineIfFocused (*this, g); }

std::unique_ptr<juce::AccessibilityHandler> OnOffList::createAccessibilityHandler()
{
    // Press and toggle both flip the state, so assistive tools offering either action behave the
    // same.
    auto actions = pressAction ([this] { choose (! getState()); });
    actions.addAction (juce::AccessibilityActionType::toggle, [this] { choose (! getState()); });
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::toggleButton, std::move (actions),
                                             textValue ([this] { return onOffText (getState()); }),
                                             [this] { return getState(); });
}
}   // namespace ui

/*
 * Draws and drives the panel's own controls: knobs, multi-position switches, rockers, plain
 * buttons, the LCD and the status line, with the shared fonts and drawing helpers. Each control
 * view reads its value from the processor by index, writes through setFromUi inside a begin/end
 * change gesture, and redraws through poll only when the value it shows changes. LcdView and
 * StatusBar gather a small Inputs record each tick and form their texts only when it differs from
 * the last one. Keys reach changeTo through keyStepFor, and every view gives screen readers a
 * ControlHandler with a stepped or text value.
 */
#include "Controls.h"

#include <algorithm>
#include <cmath>
#include <tuple>

// The font files are compiled in by the build; a tree without them still
// builds and draws with the framework's default typeface.
#if __has_include(<BinaryData.h>)
 #include <BinaryData.h>
 // Set by whether the font resource header can be found at build time; embeddedTypeface reads it.
 #define TARNWICK_HAS_BINARY_DATA 1
#else
 #define TARNWICK_HAS_BINARY_DATA 0
#endif

namespace ui
{
namespace
{
// Degrees to radians, pi / 180.
constexpr float kDegToRad = 0.017453292f;

// nullptr when the build carries no font data or the named resource is missing or empty.
juce::Typeface::Ptr embeddedTypeface ([[maybe_unused]] const char* resourceName)
{
#if TARNWICK_HAS_BINARY_DATA
    int size = 0;
    if (auto* data = BinaryData::getNamedResource (resourceName, size); data != nullptr && size > 0)
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
#endif
    return nullptr;
}

// A point at the given distance from the centre along an angle measured from
// twelve o'clock, clockwise.
juce::Point<float> polar (juce::Point<float> centre, float radius, float degrees)
{
    const auto a = degrees * kDegToRad;
    // Angles run clockwise from twelve o'clock and screen y grows downward: 0 degrees gives (x, y
    // - r), 90 degrees gives (x + r, y).
    return { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
}

juce::Rectangle<int> roundedRect (float x, float y, float w, float h)
{
    // Negative sizes become zero, so a layout squeezed below its margins yields an empty box
    // instead of an inverted one.
    return { juce::roundToInt (x), juce::roundToInt (y),
             juce::roundToInt (std::max (0.0f, w)), juce::roundToInt (std::max (0.0f, h)) };
}

const voy::Control& controlAt (int index)
{
    // The index is not checked here; callers pass indices inside the processor's control list.
    return voy::controls()[(size_t) index];
}

bool isKnob (const voy::Control& c) { return c.kind == voy::Kind::Knob; }
}   // namespace

//==============================================================================
// Typefaces and fonts

juce::Typeface::Ptr tfDisplay()
{
    // Loaded once, on first use, and shared by every font made from it afterwards.
    static const juce::Typeface::Ptr tf = embeddedTypeface ("InterDisplaySemiBold_ttf");
    return tf;
}

juce::Typeface::Ptr tfInterSemi()
{
    static const juce::Typeface::Ptr tf = embeddedTypeface ("InterSemiBold_ttf");
    return tf;
}

juce::Typeface::Ptr tfInterMed()
{
    static const juce::Typeface::Ptr tf = embeddedTypeface ("InterMedium_ttf");
    return tf;
}

// clang-format off
juce::Font titleFont (float size)            { return makeFont (tfDisplay(), size, -0.01f); }
// The face and mono fonts are drawn smaller than the size asked for, at 0.86 and 0.95 of it.
juce::Font faceFont (float size, bool bold)  { return makeFont (bold ? tfInterSemi() : tfInterMed(), 0.86f * size, 0.01f); }
juce::Font labelFont (float size)            { return makeFont (tfInterSemi(), size, 0.12f); }
juce::Font monoFont (float size)             { return makeFont (tfInterMed(), 0.95f * size, 0.05f); }
// clang-format on

juce::Font lcdFont (float size)
{
    static const juce::Typeface::Ptr tf = embeddedTypeface ("IBMPlexMonoMedium_ttf");
    return makeFont (tf, size);
}

float knobRingRadius (const voy::Control& c)
{
    return c.widget == voy::Widget::BigKnob ? 66.0f : 55.0f;
}

juce::String fitAtWord (const juce::String& text, const juce::Font& font, float width)
{
    // The framework lays glyphs out a little wider than it measures a
    // string: a margin keeps its own ellipsis from cutting the text again.
    const auto fits = [&] (const juce::String& t) { return font.getStringWidthFloat (t) * kMinSqueeze <= width * 0.9f; };
    // The test scales the measured width by kMinSqueeze and allows only 90 % of the room, the
    // margin the comment above describes.
    if (fits (text))
        return text;
    const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    auto words = juce::StringArray::fromTokens (text, " ", "");
    words.removeEmptyStrings();
    // Words are dropped from the end one at a time until the shortened text plus an ellipsis fits.
    // E.g. "SENT TO SYNTH: BASS" loses "BASS", then the colon, giving "SENT TO SYNTH…" if that
    // fits.
    while (words.size() > 1)
    {
        words.remove (words.size() - 1);
        auto shorter = words.joinIntoString (" ");
        // no dangling punctuation before the ellipsis
        while (shorter.isNotEmpty() && juce::String (":,;-").containsChar (shorter.getLastCharacter()))
            shorter = shorter.dropLastCharacters (1).trimEnd();
        if (shorter.isNotEmpty() && fits (shorter + ellipsis))
            return shorter + ellipsis;
    }
    // One word longer than the room: the framework's own ellipsis is all that is left.
    return text;
}

//==============================================================================
// Drawing helpers

// message thread
void arc (juce::Graphics& g, juce::Point<float> centre, float radius,
          float fromDeg, float toDeg, float thickness, juce::Colour colour)
{
    // A zero-length arc is skipped; a Path with no sweep would stroke nothing useful.
    if (std::abs (toDeg - fromDeg) < 0.001f)
        return;

    juce::Path p;
    // Sorting the two angles lets callers pass them in either order, as KnobView does when the
    // value lies left of its zero.
    p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f,
                     std::min (fromDeg, toDeg) * kDegToRad,
                     std::max (fromDeg, toDeg) * kDegToRad, true);
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                           juce::PathStrokeType::butt));
}

// message thread
void drawToggle (juce::Graphics& g, juce::Rectangle<float> r,
                 const juce::String& top, const juce::String& bottom,
                 bool topOn, juce::Colour accent, bool dim)
{
    // Each row is a 20-pixel square, filled in the accent when lit, outlined in the line colour
    // when not, followed by its label.
    auto row = [&] (float y, const juce::String& text, bool lit) {
        const juce::Rectangle<float> box (r.getX() + 2.0f, y - 10.0f, 20.0f, 20.0f);
        if (lit)
        {
            g.setColour (dim ? kDim : accent);
            g.fillRect (box);
            g.setColour (kWhite);
        }
        else
        {
            g.setColour (kLine);
            g.drawRect (box, 2.0f);
            g.setColour (kDim);
        }
        g.setFont (labelFont (17.0f));
        const juce::Rectangle<float> textArea (r.getX() + 32.0f, y - 13.0f,
                                               r.getRight() - (r.getX() + 22.0f) - 6.0f, 26.0f);
        g.drawText (text, textArea, juce::Justification::centredLeft, true);
    };

    // The two rows sit at 28 % and 72 % of the height; exactly one of them is lit.
    row (r.getY() + 0.28f * r.getHeight(), top, topOn);
    row (r.getY() + 0.72f * r.getHeight(), bottom, ! topOn);
}

juce::String stateName (const juce::String& choice)
{
    const auto upper = choice.toUpperCase();
    // Upper-cased for the panel print; "KEYBOARD" alone is shortened to fit the rocker's label.
    return upper == "KEYBOARD" ? juce::String ("KEYB") : upper;
}

juce::String valueText (const voy::Control& c, const juce::RangedAudioParameter& param)
{
    // Knobs show their value formatted from the normalised parameter value; every other kind uses
    // the parameter's own choice text.
    return isKnob (c) ? juce::String (voy::knobText (c, param.getValue())) : param.getCurrentValueAsText();
}

//==============================================================================
// ControlView

ControlView::ControlView (VoyagerProcessor& processor, int controlIndex)
    : proc (processor), index (controlIndex), control (&controlAt (controlIndex))
{
    updateTip();
    setTitle (control->name);
    // Reachable by Tab and screen readers, but a click leaves the keyboard
    // where it was: the host's keys (Space for transport) stay the host's.
    setWantsKeyboardFocus (true);
    // Focus reaches the control only through Tab or a screen reader, which is why the focus
    // outline follows only those.
    setMouseClickGrabsKeyboardFocus (false);
}

juce::RangedAudioParameter& ControlView::param() const
{
    return *proc.params[(size_t) index];
}

// message thread
void ControlView::updateTip()
{
    juce::String tip (control->help);
    // Switches and toggles carry their current position in the tooltip; poll rebuilds it for them
    // when the value changes.
    if (control->kind == voy::Kind::Switch || control->kind == voy::Kind::Toggle)
    {
        tip << "\nNow: " << param().getCurrentValueAsText();
        if (control->kind == voy::Kind::Switch)
            tip << "  (click a position or drag)";
    }
    tip << "\n"
        << juce::String (voy::ccLine (*control));
    setTooltip (tip);
}

int ControlView::currentShown() const
{
    if (isKnob (*control))
    {
        // A running sequencer row owns the knob: shown apart from the same plain
        // value so the knob also redraws when the row takes it or lets it go.
        const int sv = proc.seqValue[(size_t) index].load (std::memory_order_relaxed);
        // The 100000 offset keeps a sequencer value apart from an equal plain value: a sequencer
        // value of 5000 reports 105000, not 5000.
        if (sv >= 0)
            return 100000 + sv;
    }
    return proc.quantized (index);
}

// message thread
void ControlView::poll()
{
    const int v = currentShown();
    // Nothing changed since the last poll: no repaint, no new tooltip and no screen-reader notice.
    if (v == shown)
        return;
    shown = v;
    repaint();
    // A knob's tooltip holds no current value, so only the other kinds rebuild it.
    if (! isKnob (*control))
        updateTip();
    notifyValueChanged (*this);
}

void ControlView::touchDisplay()
{
    proc.touchControl (index);
}

//==============================================================================
// KnobView

KnobView::KnobView (VoyagerProcessor& processor, int controlIndex)
    : ControlView (processor, controlIndex)
{
}

// message thread
void KnobView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const juce::Point<float> c (w / 2.0f, (float) getHeight() / 2.0f);
    // The drawing is laid out in a 138-unit design scaled to the width; big knobs use 167 units
    // enlarged by 1.21.
    const float s = control->widget == voy::Widget::BigKnob ? w / 167.0f * 1.21f : w / 138.0f;

    const int sv = proc.seqValue[(size_t) index].load (std::memory_order_relaxed);
    // A running sequencer row's value (0 to 16383) wins over the parameter's own normalised value.
    const float t = sv >= 0 ? (float) sv / 16383.0f : param().getValue();
    // Maps 0..1 onto -135..135 degrees: 0.5 points straight up, 1 points to 135; values above 1
    // are held at 135.
    const float a = t < 0.0f ? -135.0f : -135.0f + 270.0f * std::min (t, 1.0f);
    // Bipolar knobs fill the arc from twelve o'clock to the pointer: at 0.25 the pointer is at
    // -67.5 and the arc runs from there to 0. Level knobs fill from -135.
    const bool centreZero = control->display != voy::Display::Level;

    arc (g, c, 47.0f * s, -135.0f, 135.0f, 5.0f * s, juce::Colour (0xff2c3238));
    arc (g, c, 47.0f * s, centreZero ? 0.0f : -135.0f, a, 5.0f * s, kBlueText);

    const float body = 36.0f * s;
    g.setColour (kPanelDark);
    g.fillEllipse (c.x - body, c.y - body, 2.0f * body, 2.0f * body);
    g.setColour (kLine);
    g.drawEllipse (c.x - body, c.y - body, 2.0f * body, 2.0f * body, 2.0f * s);

    g.setColour (kBlue);
    g.drawLine (juce::Line<float> (polar (c, 0.3f * body, a), polar (c, 0.92f * body, a)), 5.0f * s);

    // The extra ring marks a knob the sequencer currently drives.
    if (sv >= 0)
    {
        const float inset = 0.06f * w;
        const auto ring = getLocalBounds().toFloat().reduced (inset);
        g.setColour (kBlue);
        g.drawEllipse (ring.getX(), ring.getY(), std::max (0.0f, ring.getWidth()),
                       std::max (0.0f, ring.getHeight()), 2.0f);
    }
}

bool KnobView::hitTest (int x, int y)
{
    // Only the round knob takes clicks; the square's corners belong to the panel.
    const int cx = getWidth() / 2, cy = getHeight() / 2;
    // The hit circle is 0.42 of the width across the centre, so corner clicks fall through to the
    // panel.
    return std::hypot ((float) (x - cx), (float) (y - cy)) < 0.42f * (float) getWidth();
}

juce::Point<float> KnobView::screenPos (const juce::MouseEvent& e)
{
    // Screen coordinates keep the drag distance independent of the window's scale.
    return localPointToGlobal (e.getEventRelativeTo (this).position);
}

void KnobView::setNormalised (float v)
{
    // Held to 0..1 and sent as a whole number from 0 to 16383.
    proc.setFromUi (index, juce::roundToInt (juce::jlimit (0.0f, 1.0f, v) * 16383.0f));
}

// message thread
void KnobView::mouseDown (const juce::MouseEvent& e)
{
    if (onPick)
    {
        // When onPick claims the click, no gesture is begun, and consumed keeps mouseDrag and
        // mouseUp from acting on it.
        consumed = onPick (index);
        if (consumed)
            return;
    }
    startValue = param().getValue();
    startPos = screenPos (e);
    fine = e.mods.isShiftDown();
    // Paired with the endChangeGesture in mouseUp for every press onPick did not claim.
    param().beginChangeGesture();
    touchDisplay();
}

float KnobView::dragValue (juce::Point<float> p) const
{
    // Moving up or right both raise the value: 220 pixels span the full range, 1200 with Shift, so
    // 110 pixels up add 0.5.
    const float delta = (startPos.y - p.y) + (p.x - startPos.x);
    return juce::jlimit (0.0f, 1.0f, startValue + delta / (fine ? 1200.0f : 220.0f));
}

// message thread
void KnobView::mouseDrag (const juce::MouseEvent& e)
{
    if (consumed)
        return;
    const auto p = screenPos (e);
    if (e.mods.isShiftDown() != fine)
    {
        // The new speed counts from here: measured from the mouse-down point
        // it would make the knob jump, and the jump would reach the synth.
        startValue = dragValue (p);
        startPos = p;
        fine = e.mods.isShiftDown();
    }
    setNormalised (dragValue (p));
    poll();
}

// message thread
void KnobView::mouseUp (const juce::MouseEvent&)
{
    if (! consumed)
        param().endChangeGesture();
    consumed = false;
}

// message thread
void KnobView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Each wheel event moves 5 % of the range, or 1 % with Shift, and is its own gesture.
    const float step = e.mods.isShiftDown() ? 0.01f : 0.05f;
    float d = (wheel.deltaX + wheel.deltaY) * step;
    if (wheel.isReversed)
        d = -d;
    const float v = param().getValue() + d;
    param().beginChangeGesture();
    setNormalised (v);
    param().endChangeGesture();
    poll();
}

//==============================================================================
// SwitchView

SwitchView::SwitchView (VoyagerProcessor& processor, int controlIndex)
    : ControlView (processor, controlIndex)
{
}

int SwitchView::numPositions() const
{
    return (int) control->choices.size();
}

float SwitchView::positionAngle (int i) const
{
    const int n = numPositions();
    // Positions are spread evenly over -135..135 degrees: three positions sit at -135, 0 and 135;
    // a single one points up.
    return n < 2 ? 0.0f : (float) i * 270.0f / (float) (n - 1) - 135.0f;
}

int SwitchView::nearestPosition (float degrees) const
{
    int best = 0;
    float bestDistance = std::numeric_limits<float>::max();
    for (int i = 0; i < numPositions(); ++i)
    {
        const float d = std::abs (degrees - positionAngle (i));
        // With a tie the earlier, lower position is kept because the comparison is strict.
        if (d < bestDistance)   // strictly nearer: a tie keeps the lower position
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// message thread
void SwitchView::paint (juce::Graphics& g)
{
    const int n = numPositions();
    const float o = (float) getWidth() / 138.0f;
    const juce::Point<float> c ((float) getWidth() / 2.0f, (float) getHeight() / 2.0f);
    // The processor's value is held inside the positions that exist, so a stray value still draws
    // a pointer.
    const int p = juce::jlimit (0, std::max (0, n - 1), proc.quantized (index));

    for (int i = 0; i < n; ++i)
    {
        const auto centre = polar (c, 44.0f * o, positionAngle (i));
        const float d = (i == p ? 12.0f : 7.0f) * o;
        g.setColour (i == p ? kBlueText : kLine);
        g.fillEllipse (centre.x - d / 2.0f, centre.y - d / 2.0f, d, d);
    }

    const float body = 36.0f * o;
    g.setColour (kPanelDark);
    g.fillEllipse (c.x - body, c.y - body, 2.0f * body, 2.0f * body);
    g.setColour (kLine);
    g.drawEllipse (c.x - body, c.y - body, 2.0f * body, 2.0f * body, 2.0f * o);

    const float a = positionAngle (p);
    g.setColour (kBlue);
    g.drawLine (juce::Line<float> (polar (c, 0.3f * body, a), polar (c, 0.92f * body, a)), 5.0f * o);
}

bool SwitchView::hitTest (int x, int y)
{
    const int cx = getWidth() / 2, cy = getHeight() / 2;
    // The hit radius is a fixed 64 pixels, not scaled with the width as the knob's is.
    return std::hypot ((float) (x - cx), (float) (y - cy)) < 64.0f;
}

// message thread
void SwitchView::setPos (int pos)
{
    pos = juce::jlimit (0, std::max (0, numPositions() - 1), pos);
    // Unchanged positions send nothing, so a drag that stays put reaches neither the host nor the
    // synth.
    if (pos == proc.quantized (index))
        return;
    proc.setFromUi (index, pos);
    poll();
}

// message thread
void SwitchView::mouseDown (const juce::MouseEvent&)
{
    // The position at the press: drags count from it and a centre click steps on from it.
    startPos = proc.quantized (index);
    dragged = false;
    param().beginChangeGesture();
    touchDisplay();
}

// message thread
void SwitchView::mouseDrag (const juce::MouseEvent& e)
{
    const auto offset = e.getOffsetFromDragStart();
    if (std::abs (offset.x) <= 5 && std::abs (offset.y) <= 5)
        return;   // a shaky click is not a drag
    dragged = true;
    // Right and up both count forward, 45 pixels per position: 100 pixels up gives +2.22, rounded
    // to +2.
    setPos (startPos + juce::roundToInt ((float) (offset.x - offset.y) / 45.0f));
}

// message thread
void SwitchView::mouseUp (const juce::MouseEvent& e)
{
    if (! dragged)
    {
        const int n = std::max (1, numPositions());
        const auto q = e.getEventRelativeTo (this).position;
        const juce::Point<float> c ((float) getWidth() / 2.0f, (float) getHeight() / 2.0f);
        // A click within 18 pixels of the centre steps to the next position, wrapping to 0;
        // elsewhere the nearest position to the click's angle is taken, e.g. straight right is 90
        // degrees.
        if (q.getDistanceFrom (c) < 18.0f)
            setPos ((startPos + 1) % n);
        else
            setPos (nearestPosition (std::atan2 (q.x - c.x, c.y - q.y) / kDegToRad));
    }
    // The gesture opened in mouseDown is closed whether or not the position moved.
    param().endChangeGesture();
}

// message thread
void SwitchView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const float d = wheel.deltaX + wheel.deltaY;
    wheelAccum += wheel.isReversed ? -d : d;
    // Small wheel deltas add up until they pass 0.12; then one position moves and the rest of the
    // sum is dropped.
    if (std::abs (wheelAccum) < 0.12f)
        return;
    const int current = proc.quantized (index);
    param().beginChangeGesture();
    setPos (wheelAccum > 0.0f ? current + 1 : current - 1);
    param().endChangeGesture();
    wheelAccum = 0.0f;
}

//==============================================================================
// RockerView

RockerView::RockerView (VoyagerProcessor& processor, int controlIndex)
    : ControlView (processor, controlIndex)
{
}

namespace
{
juce::String choiceText (const voy::Control& c, int i)
{
    // An index past the choices gives an empty label instead of reading outside the list.
    return i < (int) c.choices.size() ? stateName (c.choices[i]) : juce::String();
}
}   // namespace

// The control's onBit decides which label sits on top: the hardware prints the
// "on" state of its dump bit uppermost.
juce::String RockerView::upperText() const { return choiceText (*control, control->onBit == 0 ? 1 : 0); }
juce::String RockerView::lowerText() const { return choiceText (*control, control->onBit == 0 ? 0 : 1); }

bool RockerView::upperLit() const
{
    const int v = proc.quantized (index);
    // Lit when the value equals the state printed on top, which the onBit choice above places
    // there.
    return control->onBit == 0 ? v == 1 : v == 0;
}

bool RockerView::dimmed() const
{
    // Only an Off/On rocker standing at Off is drawn dimmed.
    return proc.quantized (index) == 0 && control->choices.size() == 2
        && control->choices[0] == "Off" && control->choices[1] == "On";
}

juce::Colour RockerView::accent() const
{
    return control->widget == voy::Widget::MixerRocker ? kSwBlue : kRed;
}

// message thread
void RockerView::paint (juce::Graphics& g)
{
    drawToggle (g, getLocalBounds().toFloat(), upperText(), lowerText(), upperLit(), accent(), dimmed());
}

// message thread
void RockerView::mouseDown (const juce::MouseEvent&)
{
    param().beginChangeGesture();
    // The rocker flips on the press itself, as one complete gesture, with no drag or release
    // handling.
    proc.setFromUi (index, proc.quantized (index) == 0 ? 1 : 0);
    param().endChangeGesture();
    poll();
}

//==============================================================================
// PanelButton

PanelButton::PanelButton (const juce::String& tooltip, std::function<void()> clickAction)
    : onClick (std::move (clickAction))
{
    setTooltip (tooltip);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void PanelButton::paint (juce::Graphics& g)
{
    g.fillAll (pressed ? kLine : kPanelDark);
    if (hovered || pressed)
    {
        g.setColour (kInk);
        g.drawRect (getLocalBounds().toFloat(), 3.0f);
    }
}

void PanelButton::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

// message thread
void PanelButton::mouseUp (const juce::MouseEvent& e)
{
    pressed = false;
    repaint();
    // A press dragged off the button and released elsewhere is a change of mind.
    const auto p = e.getEventRelativeTo (this).position;
    // Only a release inside the bounds clicks; PanelButton takes no drag state, so this check is
    // all that decides.
    const bool inside = p.x >= 0.0f && p.y >= 0.0f && p.x < (float) getWidth() && p.y < (float) getHeight();
    if (inside && onClick)
        onClick();
}

void PanelButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void PanelButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

//==============================================================================
// LcdView

LcdView::LcdView (VoyagerProcessor& processor) : proc (processor)
{
    setTitle ("Display");
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

std::pair<juce::String, juce::String> LcdView::splitName (const juce::String& name)
{
    // Each of the display's two name lines holds 12 characters.
    constexpr int kLineLength = 12;
    // Only trailing blanks go: a blank at the start of the second half is part
    // of the name as the synth shows it.
    std::pair<juce::String, juce::String> lines { name.substring (0, kLineLength).trimEnd(),
                                                  name.substring (kLineLength).trimEnd() };
    // A cut falls inside a word when the characters on both sides of position 12 are not blanks.
    const bool wordCut = name.length() > kLineLength && name[kLineLength - 1] != ' ' && name[kLineLength] != ' ';
    if (! wordCut)
        return lines;

    // A word cut in two reads badly: the line breaks at the blank before it,
    // when the rest still fits the second line and the first keeps some text.
    const int blank = name.substring (0, kLineLength).lastIndexOfChar (' ');
    const auto before = name.substring (0, std::max (0, blank)).trimEnd();
    const auto rest = name.substring (blank + 1).trimEnd();
    // E.g. "FAT BASS LEAD 2": the cut splits "LEAD", the last blank before it is at 8, so the
    // lines become "FAT BASS" and "LEAD 2". A name with no blank in its first 12 keeps the plain
    // cut.
    if (blank > 0 && before.isNotEmpty() && rest.length() <= kLineLength)
        lines = { before, rest };
    return lines;
}

// message thread
VoyagerProcessor::Lcd LcdView::textFor (VoyagerProcessor& p, double now, bool edited)
{
    VoyagerProcessor::Lcd text;
    // No program selected shows "--" in place of the bank and program key.
    text.top = "PANEL  " + (p.program < 0 ? juce::String ("--") : juce::String (PresetLibrary::key (p.bank, p.program)));

    std::tie (text.upper, text.lower) = splitName (voy::getName (p.getDump()));
    // An edited sound is marked after its name until it is stored or loaded again.
    if (edited)
        (text.lower.isEmpty() ? text.upper : text.lower) << " *";

    const int touched = p.touchedControl();
    // A control touched within its display time replaces the name with its own name and value.
    if (touched >= 0 && touched < VoyagerProcessor::numControls && p.touchedUntil() > now)
    {
        const auto& c = controlAt (touched);
        auto* param = p.params[(size_t) touched];
        text.upper = juce::String (c.name).toUpperCase();   // fitted to the line when drawn
        if (param != nullptr)
            text.lower = valueText (c, *param);
    }

    // The bottom line shows, in order of precedence: a scan's progress, a live status message, a
    // standing warning, otherwise the prompt.
    if (p.isScanning())
        text.bottom = p.scanProgress();
    else if (p.statusUntil > now)
        text.bottom = p.status;
    else if (const auto w = p.warning(); w.isNotEmpty())
        text.bottom = w;
    else
        text.bottom = "click here for PRESETS";
    return text;
}

// message thread
bool LcdView::show (const VoyagerProcessor::Lcd& text)
{
    // Identical text asks for no repaint; update relies on the return value.
    if (text == lines)
        return false;
    lines = text;
    repaint();
    return true;
}

bool LcdView::Inputs::operator== (const Inputs& o) const
{
    return bank == o.bank && program == o.program && name == o.name && edited == o.edited && touched == o.touched
        && touchedValue == o.touchedValue && statusLive == o.statusLive && status == o.status && scan == o.scan
        && warning == o.warning;
}

// message thread: reads only numbers, flags and shared strings
LcdView::Inputs LcdView::inputsAt (double now, bool edited) const
{
    Inputs in;
    in.bank = proc.bank;
    in.program = proc.program;
    // The raw name characters are compared, so a tick with nothing new formats no text.
    in.name = voy::nameChars (proc.getDump());
    in.edited = edited;

    const int touched = proc.touchedControl();
    if (touched >= 0 && touched < VoyagerProcessor::numControls && proc.touchedUntil() > now)
    {
        in.touched = touched;
        if (auto* param = proc.params[(size_t) touched])
            in.touchedValue = param->getValue();
    }

    in.statusLive = proc.statusUntil > now;
    in.status = proc.status;
    in.scan = proc.scanInputs();
    in.warning = proc.warningInputs();
    return in;
}

// message thread
bool LcdView::update (double now, bool edited)
{
    auto in = inputsAt (now, edited);
    // Same inputs as when the text was last formed: nothing is formed, spoken or drawn.
    if (formedFrom.has_value() && *formedFrom == in)
        return false;
    // A new message on the news line (a preset loaded, a send, a problem) is spoken.
    if (in.statusLive && ! (formedFrom.has_value() && formedFrom->statusLive && formedFrom->status == in.status))
        announce (in.status);
    formedFrom = std::move (in);
    return show (textFor (proc, now, edited));
}

juce::String LcdView::topBarText() const
{
    if (pageLabel.isEmpty())
        return lines.top;
    // A page label takes the place of the first word: with label "P", "PANEL  X" becomes "P   X".
    // Without a double blank the rest is empty.
    return pageLabel + "   " + lines.top.fromFirstOccurrenceOf ("  ", false, false);
}

// message thread
void LcdView::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (kLcdBg);

    // Each bar takes up to 34 pixels, giving way on a display shorter than both.
    const int tb = std::min (h, 34);
    const int bb = std::min (h - tb, 34);
    const juce::Rectangle<int> topBar (6, 4, std::max (0, w - 12), std::max (0, tb - 8));
    const juce::Rectangle<int> bottomBar (6, h - bb + 4, std::max (0, w - 12), std::max (0, bb - 8));
    g.setColour (kLcdBar);
    g.fillRect (topBar);
    g.fillRect (bottomBar);

    // Every line is cut at a word when it does not fit: a long status says
    // the rest in full on the status line.
    const auto drawLine = [&g] (const juce::String& text, const juce::Font& font, juce::Rectangle<int> area) {
        g.setFont (font);
        g.drawFittedText (fitAtWord (text, font, (float) area.getWidth()), area, juce::Justification::centred, 1,
                          kMinSqueeze);
    };
    g.setColour (juce::Colour (0xffc8d6f5));
    drawLine (topBarText(), lcdFont (21.0f), topBar);
    drawLine (lines.bottom, lcdFont (20.0f), bottomBar);

    // The middle holds the two big lines, each half of what the bars leave minus a 12-pixel
    // margin.
    const float y0 = (float) tb + 6.0f;
    const float mh = (float) std::max (0, h - tb - bb - 12);
    const float mw = (float) std::max (0, w - 16);
    const auto big = lcdFont (31.0f);
    g.setColour (kLcdText);
    drawLine (upperShown(), big, roundedRect (8.0f, y0, mw, mh / 2.0f));
    drawLine (lines.lower, big, roundedRect (8.0f, y0 + mh / 2.0f, mw, mh - mh / 2.0f));
}

juce::String LcdView::upperShown() const
{
    const auto big = lcdFont (31.0f);
    const float width = (float) std::max (0, getWidth() - 16);
    // The EDIT prefix is dropped first, then the line is cut at a word if it still does not fit.
    return fitAtWord (shortLabel (lines.upper, big, width), big, width);
}

juce::String LcdView::shortLabel (const juce::String& text, const juce::Font& font, float width)
{
    // The hidden settings' names begin with EDIT; the word goes first when
    // the name is too long for the line.
    const auto fits = [&] (const juce::String& t) { return font.getStringWidthFloat (t) * kMinSqueeze <= width; };
    // This test uses the full width without fitAtWord's 90 % margin, so a name may lose EDIT here
    // and still be cut again afterwards.
    if (! fits (text) && text.startsWith ("EDIT "))
        return text.substring (5);
    return text;
}

// message thread
void LcdView::mouseUp (const juce::MouseEvent&)
{
    // Wherever the press ends: it began on the display, so it counts.
    if (onClick)
        onClick();
}

//==============================================================================
// StatusBar

namespace
{
const juce::Colour kOrange { 0xffffa040u };

// Lamp colour by code: grey (port not open), green, red, orange.
const std::array<juce::Colour, 4>& lampPalette()
{
    // Indexed by the codes lampCodes returns: 0 grey, 1 green, 2 red, 3 orange.
    static const std::array<juce::Colour, 4> colours { juce::Colour (0xff5a646eu), juce::Colour (0xff46d26eu),
                                                       kRed, kOrange };
    return colours;
}
}   // namespace

StatusBar::StatusBar (VoyagerProcessor& processor) : proc (processor)
{
    setTitle ("Status line");
    fitButton.setTooltip ("Make the window fill the screen. Press again to go back to the previous size.");
    seqButton.setTooltip ("Open or close the step sequencer under the panel.");
    fitButton.onClick = [this] { if (onFit) onFit(); };
    seqButton.onClick = [this] { if (onSeq) onSeq(); };
    addAndMakeVisible (fitButton);
    addAndMakeVisible (seqButton);
    addAndMakeVisible (returnMeter);
    addSoundButtons();
}

void StatusBar::addSoundButtons()
{
    undoButton.setTooltip ("SOUND UNDO: take back the last change to the sound (Ctrl/Cmd+Z). "
                           "The library has its own UNDO on the PRESETS page.");
    redoButton.setTooltip ("SOUND REDO: bring back the sound change taken back last (Shift+Ctrl/Cmd+Z or Ctrl+Y).");
    aButton.setTooltip ("Compare: sound A. Click the other slot to switch; the synth follows.");
    bButton.setTooltip ("Compare: sound B. Click the other slot to switch; the synth follows.");
    exploreButton.setTooltip ("Open or close EXPLORE: mutate, randomise with locks, morph.");
    undoButton.onClick = [this] { proc.undoSound(); refreshSoundButtons(); };
    redoButton.onClick = [this] { proc.redoSound(); refreshSoundButtons(); };
    // A click on the slot already active only refreshes the buttons; otherwise the processor
    // switches slots.
    aButton.onClick = [this] { if (proc.activeAbSlot() != 0) proc.switchAbSlot(); refreshSoundButtons(); };
    bButton.onClick = [this] { if (proc.activeAbSlot() != 1) proc.switchAbSlot(); refreshSoundButtons(); };
    exploreButton.onClick = [this] { if (onExplore) onExplore(); };
    for (auto* b : { &undoButton, &redoButton, &aButton, &bButton, &exploreButton })
        addAndMakeVisible (b);
}

juce::String StatusBar::soundCaption (bool edited)
{
    return edited ? "EDITED *" : "";
}

juce::Rectangle<int> StatusBar::captionBox() const
{
    // The caption sits in a 130-pixel box ending 10 pixels left of the return meter.
    return { returnMeter.getX() - 140, 0, 130, getHeight() };
}

void StatusBar::refreshSoundButtons()
{
    undoButton.setEnabled (proc.canUndoSound());
    redoButton.setEnabled (proc.canRedoSound());
    aButton.setToggleState (proc.activeAbSlot() == 0, juce::dontSendNotification);
    bButton.setToggleState (proc.activeAbSlot() == 1, juce::dontSendNotification);
}

juce::String StatusBar::portText (bool open, const juce::String& openName,
                                  const juce::String& chosenName, const juce::String& chosenId)
{
    if (open)
        return openName;
    const auto& n = chosenName.isNotEmpty() ? chosenName : chosenId;
    // A closed port is named by its chosen name, else its id; with neither it reads "not chosen".
    return n.isNotEmpty() ? n + " (not connected)" : juce::String ("not chosen");
}

std::pair<int, int> StatusBar::lampCodes (bool linkLost, bool cableFound, bool outOpen, bool inOpen)
{
    if (! linkLost)
        return { outOpen ? 1 : 0, inOpen ? 1 : 0 };
    // Answers still arriving while the synth ignores us point at the cable
    // into the synth: that side goes red, the working input stays green.
    return { ! outOpen ? 0 : (cableFound ? 2 : 3),
             ! inOpen ? 0 : (cableFound ? 1 : 3) };
}

juce::Colour StatusBar::lampColour (int code)
{
    const auto& colours = lampPalette();
    // Out-of-range codes are held to the palette's ends.
    return colours[(size_t) juce::jlimit (0, (int) colours.size() - 1, code)];
}

bool StatusBar::Inputs::operator== (const Inputs& o) const
{
    return outOpen == o.outOpen && inOpen == o.inOpen && openOutName == o.openOutName
        && openInName == o.openInName && scan == o.scan && warning == o.warning && statusLive == o.statusLive
        && status == o.status;
}

// message thread
void StatusBar::refresh (double now, bool edited)
{
    refreshSoundButtons();
    returnMeter.refresh();
    Inputs in;
    {
        // The port and its name are read together; the copy shares the name's text.
        const auto out = proc.outputPortState();
        in.outOpen = out.open;
        in.openOutName = out.name;
    }
    in.inOpen = proc.getLink().isInputOpen();
    in.openInName = proc.getLink().inName;
    in.scan = proc.scanInputs();
    in.warning = proc.warningInputs();
    in.statusLive = proc.statusUntil > now;
    in.status = proc.status;
    const int newSending = proc.getLink().queuedCount.load (std::memory_order_relaxed);
    // Compared as a flag: an idle tick forms no text.
    if (edited != soundEdited)
    {
        soundEdited = edited;
        captionText = soundCaption (edited);
        repaint (captionBox());
    }

    // The sending count is kept outside Inputs, so it alone can ask for a repaint without forming
    // new texts.
    const bool inputsChanged = ! formedFrom.has_value() || ! (*formedFrom == in);
    bool changed = newSending != sending;
    sending = newSending;
    if (inputsChanged)
    {
        // form comes first in the expression so it always runs, even when the sending count
        // already changed.
        changed = form (in) || changed;
        formedFrom = std::move (in);
    }
    if (changed)
        repaint();
}

bool StatusBar::form (const Inputs& in)
{
    const auto& s = in.warning;
    const auto newOut = portText (in.outOpen, in.openOutName, s.outName, s.outPort);
    const auto newIn = portText (in.inOpen, in.openInName, s.inName, s.inPort);
    const auto newCh = juce::String (s.channel + 1);
    // The outcome of what the user just did wins over a standing warning while
    // it is live: the display's news line has no room for it in full.
    const bool message = ! in.scan.scanning && in.statusLive;
    const auto warningText = proc.warning();
    // clang-format off
    const auto newStatus = in.scan.scanning ? proc.scanProgress() : message ? in.status : warningText;
    // clang-format on
    const auto [newOutLamp, newInLamp] = lampCodes (s.linkLost, s.cableFound, in.outOpen, in.inOpen);
    // Called on every form, so a changed warning is spoken even when the drawn texts stay the
    // same.
    announceWarning (in, warningText);   // the display already speaks the live message

    // Nothing the line draws changed: no repaint.
    if (newOut == outText && newIn == inText && newCh == chText && newStatus == statusText
        && message == statusIsMessage && newOutLamp == outLamp && newInLamp == inLamp)
        return false;

    outText = newOut;
    inText = newIn;
    chText = newCh;
    statusText = newStatus;
    statusIsMessage = message;
    outLamp = newOutLamp;
    inLamp = newInLamp;
    return true;
}

void StatusBar::setFitted (bool fitted)
{
    const juce::String text (fitted ? "BACK" : "FIT");
    if (fitButton.getButtonText() != text)
        fitButton.setButtonText (text);
}

void StatusBar::resized()
{
    const int w = getWidth(), h = getHeight();
    // All buttons hang from the right edge at fixed offsets; the meter sits left of the undo
    // button.
    fitButton.setBounds (w - 190, 10, 160, h - 20);
    seqButton.setBounds (w - 370, 10, 160, h - 20);
    exploreButton.setBounds (w - 570, 10, 180, h - 20);
    bButton.setBounds (w - 650, 10, 64, h - 20);
    aButton.setBounds (w - 724, 10, 64, h - 20);
    redoButton.setBounds (w - 854, 10, 110, h - 20);
    undoButton.setBounds (w - 974, 10, 110, h - 20);
    returnMeter.setBounds (w - 1044, 10, 60, h - 20);
}

float StatusBar::drawItem (juce::Graphics& g, float x, const juce::String& label,
                           const juce::String& value, int lamp, float maxW) const
{
    const float h = (float) getHeight();
    const auto labelF = faceFont (24.0f, true);
    g.setColour (kBlueText);
    g.setFont (labelF);
    g.drawText (label, juce::Rectangle<float> (x, 0.0f, 80.0f, h), juce::Justification::centredLeft, true);
    // The lamp and value start 14 pixels after the label's measured width.
    x += textWidth (labelF, label) + 14.0f;

    if (lamp >= 0)
    {
        g.setColour (lampColour (lamp));
        g.fillEllipse (x, h / 2.0f - 8.0f, 16.0f, 16.0f);
        x += 26.0f;
    }

    const auto valueF = faceFont (24.0f, false);
    g.setColour (juce::Colour (0xffe6eef4u));
    g.setFont (valueF);
    g.drawFittedText (value, roundedRect (x, 0.0f, maxW, h), juce::Justification::centredLeft, 1, 0.8f);
    // The next item starts 50 pixels after the value, whose width counts at most maxW.
    return x + std::min (textWidth (valueF, value), maxW) + 50.0f;
}

// message thread
void StatusBar::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (juce::Colour (0xff0e1114u));
    g.setColour (kBlueText);
    g.fillRect (0.0f, 0.0f, w, 2.0f);

    // A live message keeps its room next to the sound buttons: long port
    // names give way while it shows.
    const float portW = statusIsMessage && statusText.isNotEmpty() ? 260.0f : 420.0f;
    float x = 40.0f;
    x = drawItem (g, x, "OUT", outText, outLamp, portW);
    x = drawItem (g, x, "IN", inText, inLamp, portW);
    x = drawItem (g, x, "CH", chText, -1, 60.0f);

    if (sending >= 1)
    {
        g.setColour (kOrange);
        g.setFont (faceFont (24.0f, true));
        g.drawText ("SENDING " + juce::String (sending), juce::Rectangle<float> (x, 0.0f, 220.0f, h),
                    juce::Justification::centredLeft, true);
        x += 240.0f;
    }

    // The right-hand units belong to the buttons. A message too long for one
    // line takes two, so it is read in full.
    if (soundEdited)
    {
        g.setColour (kWhite);
        g.setFont (faceFont (22.0f, true));
        g.drawText (captionText, captionBox(), juce::Justification::centredRight, true);
    }

    // The status text ends 10 pixels before the caption when it shows, otherwise before the meter.
    const float right = (float) (soundEdited ? captionBox().getX() : returnMeter.getX()) - 10.0f;
    if (statusText.isNotEmpty() && x < right)
    {
        g.setColour (statusIsMessage ? kWhite : kOrange);
        g.setFont (faceFont (23.0f, true));
        g.drawFittedText (statusText, roundedRect (x, 0.0f, right - x, h),
                          juce::Justification::centredLeft, 2, kMinSqueeze);
    }
}

//==============================================================================
// Keyboard and screen readers

int ControlView::maxValue() const
{
    // Knobs range to voy::kKnobMax, switches and toggles to their last choice; no choices gives 0.
    return isKnob (*control) ? voy::kKnobMax : std::max (0, (int) control->choices.size() - 1);
}

// message thread
bool ControlView::changeTo (int value)
{
    // Held to the control's range; an unchanged value sends nothing and returns false, which press
    // and keyPressed do not rely on.
    value = juce::jlimit (0, maxValue(), value);
    if (value == proc.quantized (index))
        return false;
    param().beginChangeGesture();
    proc.setFromUi (index, value);
    param().endChangeGesture();
    poll();
    return true;
}

// message thread
bool ControlView::press()
{
    const int v = proc.quantized (index);
    // clang-format off
    switch (control->kind)
    {
        // Switches step to the next position and wrap to the first; toggles flip. Knobs and edits
        // do nothing here.
        case voy::Kind::Switch: changeTo ((v + 1) % std::max (1, maxValue() + 1)); return true;
        case voy::Kind::Toggle: changeTo (v == 0 ? 1 : 0); return true;
        case voy::Kind::Knob:
        case voy::Kind::Edit:   break;
    }
    // clang-format on
    return false;
}

int ControlView::valueForKey (const KeyStep& step) const
{
    const int current = proc.quantized (index);
    const int top = maxValue();
    // clang-format off
    switch (step.kind)
    {
        case KeyStep::Kind::By:
            // A knob moves by a fraction of its top: with a top of 1000, an arrow moves 10,
            // Shift+arrow 1, a page key 100.
            if (isKnob (*control))
                return juce::roundToInt ((double) current + step.fraction() * top);
            // A switch moves a position per arrow; a page key goes to the end.
            return current + (step.steps > 0 ? 1 : -1) * (std::abs (step.steps) > 1 ? top : 1);
        case KeyStep::Kind::ToStart: return 0;
        case KeyStep::Kind::ToEnd:   return top;
        case KeyStep::Kind::None:
        case KeyStep::Kind::Press:
        case KeyStep::Kind::Clear:   break;
    }
    // clang-format on
    return current;
}

// message thread
bool ControlView::keyPressed (const juce::KeyPress& key)
{
    const auto step = keyStepFor (key);
    switch (step.kind)
    {
        case KeyStep::Kind::None:
        case KeyStep::Kind::Clear:
            return false;   // the host's, or the editor's
        case KeyStep::Kind::Press:
            return press();
        case KeyStep::Kind::By:
        case KeyStep::Kind::ToStart:
        case KeyStep::Kind::ToEnd:
            break;
    }
    // Used even at the end of the range: the arrow was meant for this control.
    changeTo (valueForKey (step));
    return true;
}

void ControlView::focusGained (FocusChangeType) { repaint(); }
void ControlView::focusLost (FocusChangeType) { repaint(); }

// message thread
void ControlView::paintOverChildren (juce::Graphics& g)
{
    // Toggles get a square outline; knobs and switches a round one.
    if (hasKeyboardFocus (false))
        drawFocusOutline (g, focusArea(), control->kind != voy::Kind::Toggle);
}

juce::Rectangle<float> ControlView::focusArea() const
{
    // A knob's ring lies on the outer half of its value arc (radius 47 and 5
    // wide in the knob's scale, as KnobView draws it), inside the range
    // labels around it.
    if (! isKnob (*control))
        return getLocalBounds().toFloat();
    const float w = (float) getWidth();
    const float s = control->widget == voy::Widget::BigKnob ? w / 167.0f * 1.21f : w / 138.0f;
    // With width 138 the scale is 1 and the ring's radius is 47 + 4.5, a 103-pixel square around
    // the centre.
    const float r = 47.0f * s + kFocusStroke * 1.5f;
    return juce::Rectangle<float> (2 * r, 2 * r).withCentre (getLocalBounds().toFloat().getCentre());
}

std::unique_ptr<juce::AccessibilityHandler> ControlView::createAccessibilityHandler()
{
    SteppedValue::Access access;
    // The screen reader works in the same whole-number units as the keys, with 1 % of the range
    // per step for knobs.
    access.get = [this] { return (double) proc.quantized (index); };
    access.set = [this] (double v) { changeTo (juce::roundToInt (v)); };
    access.text = [this] { return valueText (*control, param()); };
    access.maximum = maxValue();
    access.interval = isKnob (*control) ? maxValue() * 0.01 : 1.0;

    juce::AccessibilityActions actions;
    std::function<bool()> checked;
    auto role = juce::AccessibilityRole::slider;
    // Switches and toggles can be pressed; toggles also toggle and report checked when their value
    // is 1.
    if (! isKnob (*control))
        actions.addAction (juce::AccessibilityActionType::press, [this] { press(); });
    if (control->kind == voy::Kind::Toggle)
    {
        role = juce::AccessibilityRole::toggleButton;
        actions.addAction (juce::AccessibilityActionType::toggle, [this] { press(); });
        checked = [this] { return proc.quantized (index) == 1; };
    }
    return std::make_unique<ControlHandler> (*this, role, std::move (actions),
                                             steppedValue (std::move (access)), std::move (checked));
}

// message thread
bool KnobView::press()
{
    // A knob's press only picks it, and counts as handled only when onPick claims it.
    return onPick != nullptr && onPick (index);
}

// message thread
bool PanelButton::keyPressed (const juce::KeyPress& key)
{
    // Only the press keys click; every other key goes to the host or the editor.
    if (keyStepFor (key).kind != KeyStep::Kind::Press || onClick == nullptr)
        return false;
    onClick();
    return true;
}

void PanelButton::focusGained (FocusChangeType) { repaint(); }
void PanelButton::focusLost (FocusChangeType) { repaint(); }

void PanelButton::paintOverChildren (juce::Graphics& g)
{
    if (hasKeyboardFocus (false))
        drawFocusOutline (g, getLocalBounds().toFloat(), false);
}

std::unique_ptr<juce::AccessibilityHandler> PanelButton::createAccessibilityHandler()
{
    juce::AccessibilityActions actions;
    actions.addAction (juce::AccessibilityActionType::press, [this] { if (onClick) onClick(); });
    juce::AccessibilityHandler::Interfaces interfaces;
    // A button with stateText also speaks that text as its value.
    if (stateText)
        interfaces = textValue ([this] { return stateText(); });
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::button, std::move (actions),
                                             std::move (interfaces));
}

juce::String LcdView::spokenText() const
{
    juce::String text (topBarText());
    // Spoken as sentences: top bar, then both name lines joined, then the bottom line; empty parts
    // are left out.
    const auto middle = (lines.upper + " " + lines.lower).trim();
    if (middle.isNotEmpty())
        text << ". " << middle;
    if (lines.bottom.isNotEmpty())
        text << ". " << lines.bottom;
    return text;
}

// message thread
bool LcdView::keyPressed (const juce::KeyPress& key)
{
    if (keyStepFor (key).kind != KeyStep::Kind::Press || onClick == nullptr)
        return false;
    onClick();
    return true;
}

void LcdView::focusGained (FocusChangeType) { repaint(); }
void LcdView::focusLost (FocusChangeType) { repaint(); }

void LcdView::paintOverChildren (juce::Graphics& g)
{
    if (hasKeyboardFocus (false))
        drawFocusOutline (g, getLocalBounds().toFloat(), false);
}

std::unique_ptr<juce::AccessibilityHandler> LcdView::createAccessibilityHandler()
{
    juce::AccessibilityActions actions;
    actions.addAction (juce::AccessibilityActionType::press, [this] { if (onClick) onClick(); });
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::button, std::move (actions),
                                             textValue ([this] { return spokenText(); }));
}

juce::String StatusBar::spokenText() const
{
    juce::String text;
    // The status line is read as the panel prints it, with the sending count, the status and the
    // edited mark when present.
    text << "OUT " << outText << ", IN " << inText << ", CH " << chText;
    if (sending >= 1)
        text << ", SENDING " << sending;
    if (statusText.isNotEmpty())
        text << ". " << statusText;
    if (soundEdited)
        text << ". Sound edited";
    return text;
}

std::unique_ptr<juce::AccessibilityHandler> StatusBar::createAccessibilityHandler()
{
    return std::make_unique<ControlHandler> (*this, juce::AccessibilityRole::label, juce::AccessibilityActions(),
                                             textValue ([this] { return spokenText(); }));
}

// message thread
void StatusBar::announceWarning (const Inputs& in, const juce::String& warningText)
{
    // During a scan the last spoken warning stays as it was, so one that changed meanwhile is
    // spoken once the scan ends.
    if (in.scan.scanning)
        return;   // the line shows the scan's progress, not a warning
    // What the line showed when the window opened is not news.
    if (spokenWarning.has_value() && *spokenWarning != warningText)
        announce (warningText.isNotEmpty() ? warningText : juce::String ("Warning cleared"));
    spokenWarning = warningText;
}
}   // namespace ui

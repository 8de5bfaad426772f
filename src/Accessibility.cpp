/*
 * Supplies the panel's keyboard and screen-reader support. A fixed reading order names the panel's
 * stops under section headings. A focus traverser orders visible, enabled components by explicit
 * order, then always-on-top status, then position, and reduces a roving focus group to its current
 * stop. Key presses map to value steps, and a value interface runs on caller-supplied getter,
 * setter and text functions. A handler adds help from the nearest enclosing tooltip and an
 * optional checked state. The rest computes colour contrast, draws the focus ring, and sends
 * announcements to a replaceable sink or to the platform.
 */
#include "Accessibility.h"

#include "Controls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace ui
{
//==============================================================================
// Reading order

const std::vector<FocusStop>& panelFocusOrder()
{
    using K = FocusStop::Kind;
    // Built once on first call; the returned reference stays valid for the program's life. Entries
    // of one section are consecutive, with the section name repeated on each.
    static const std::vector<FocusStop> table {
        { "Panel buttons", K::Button, "PANEL" },
        { "Panel buttons", K::Button, "EDIT" },
        { "Panel buttons", K::Button, "MASTER" },
        { "Panel buttons", K::Button, "PRESETS" },
        { "Panel buttons", K::Button, "ENTER" },
        { "Panel buttons", K::Button, "CURSOR" },
        { "Panel buttons", K::Button, "-1" },
        { "Panel buttons", K::Button, "+1" },
        { "Display", K::Display, "display" },

        { "LFO", K::Control, "lfoRate" },
        { "LFO", K::Control, "lfoSync" },
        { "LFO", K::Control, "glideRate" },

        { "Modulation busses", K::Control, "mwSource" },
        { "Modulation busses", K::Control, "pSource" },
        { "Modulation busses", K::Control, "mwDest" },
        { "Modulation busses", K::Control, "pDest" },
        { "Modulation busses", K::Control, "mwShaping" },
        { "Modulation busses", K::Control, "pShaping" },
        { "Modulation busses", K::Control, "mwAmount" },
        { "Modulation busses", K::Control, "pAmount" },

        { "Oscillators", K::Control, "glide" },
        { "Oscillators", K::Control, "release" },
        { "Oscillators", K::Control, "osc2Freq" },
        { "Oscillators", K::Control, "osc3Freq" },
        { "Oscillators", K::Control, "osc1Oct" },
        { "Oscillators", K::Control, "osc2Oct" },
        { "Oscillators", K::Control, "osc3Oct" },
        { "Oscillators", K::Control, "osc1Wave" },
        { "Oscillators", K::Control, "osc2Wave" },
        { "Oscillators", K::Control, "osc3Wave" },
        { "Oscillators", K::Control, "sync" },
        { "Oscillators", K::Control, "fm" },
        { "Oscillators", K::Control, "osc3Kb" },
        { "Oscillators", K::Control, "osc3Range" },

        { "Mixer", K::Control, "mixExt" },
        { "Mixer", K::Control, "extOn" },
        { "Mixer", K::Control, "mixOsc1" },
        { "Mixer", K::Control, "osc1On" },
        { "Mixer", K::Control, "mixOsc2" },
        { "Mixer", K::Control, "osc2On" },
        { "Mixer", K::Control, "mixOsc3" },
        { "Mixer", K::Control, "osc3On" },
        { "Mixer", K::Control, "mixNoise" },
        { "Mixer", K::Control, "noiseOn" },

        { "Filters", K::Control, "cutoff" },
        { "Filters", K::Control, "spacing" },
        { "Filters", K::Control, "resonance" },
        { "Filters", K::Control, "kbAmount" },
        { "Filters", K::Control, "filterMode" },

        { "Envelopes", K::Control, "fAttack" },
        { "Envelopes", K::Control, "vAttack" },
        { "Envelopes", K::Control, "fDecay" },
        { "Envelopes", K::Control, "vDecay" },
        { "Envelopes", K::Control, "fSustain" },
        { "Envelopes", K::Control, "vSustain" },
        { "Envelopes", K::Control, "fRelease" },
        { "Envelopes", K::Control, "vRelease" },
        { "Envelopes", K::Control, "envAmount" },
        { "Envelopes", K::Control, "envGate" },

        { "Output", K::Control, "masterVol" },
    };
    return table;
}

//==============================================================================
// OrderedTraverser

OrderedTraverser::OrderedTraverser (StopList stopList) : stops (std::move (stopList)) {}

void OrderedTraverser::collect (juce::Component& parent, bool keyboard, std::vector<juce::Component*>& out)
{
    std::vector<juce::Component*> children;
    for (auto* c : parent.getChildren())
        if (c->isVisible() && c->isEnabled())
            children.push_back (c);

    const auto orderOf = [] (const juce::Component* c) {
        const int explicitOrder = c->getExplicitFocusOrder();
        // Tuples compare field by field. Components with a positive explicit order come first,
        // ascending; unset ones get int max so they follow. Next come always-on-top components,
        // then lower y, then lower x. For example, two unordered children at (x 50, y 10) and (x
        // 0, y 20) come in that order.
        return std::make_tuple (explicitOrder > 0 ? explicitOrder : std::numeric_limits<int>::max(),
                                c->isAlwaysOnTop() ? 0 : 1, c->getY(), c->getX());
    };
    // The stable sort keeps the children's own order when all four keys are equal.
    std::stable_sort (children.begin(), children.end(),
                      [&] (const juce::Component* a, const juce::Component* b) { return orderOf (a) < orderOf (b); });

    for (auto* c : children)
    {
        if (keyboard)
        {
            if (auto* group = dynamic_cast<RovingFocusGroup*> (c))
            {
                if (auto* stop = group->currentStop())
                    out.push_back (stop);
                // A group adds only its current stop and its subtree is not walked, so Tab enters
                // the group once.
                continue;
            }
            if (c->getWantsKeyboardFocus())
                out.push_back (c);
            // A keyboard focus container's children are left out of this list, since they form
            // their own focus scope.
            if (! c->isKeyboardFocusContainer())
                collect (*c, keyboard, out);
        }
        else
        {
            // The non-keyboard walk lists every visible, enabled component, whether or not it
            // wants keyboard focus.
            out.push_back (c);
            if (! c->isFocusContainer())
                collect (*c, keyboard, out);
        }
    }
}

std::vector<juce::Component*> OrderedTraverser::getAllComponents (juce::Component* parent)
{
    auto all = stops();
    if (parent != nullptr)
        all.erase (std::remove_if (all.begin(), all.end(),
                                   [parent] (juce::Component* c) { return c == parent || ! parent->isParentOf (c); }),
                   all.end());
    return all;
}

juce::Component* OrderedTraverser::getDefaultComponent (juce::Component* parent)
{
    const auto all = getAllComponents (parent);
    return all.empty() ? nullptr : all.front();
}

juce::Component* OrderedTraverser::step (juce::Component* current, int delta)
{
    const auto all = stops();
    const auto it = std::find (all.begin(), all.end(), current);
    if (it == all.end())
        return nullptr;
    // There is no wrap-around. With 3 stops and current at index 2, a delta of 1 gives 3, which is
    // out of range and yields nullptr. A current component not in the list also yields nullptr.
    const auto i = (it - all.begin()) + delta;
    return i >= 0 && i < (decltype (i)) all.size() ? all[(size_t) i] : nullptr;
}

juce::Component* OrderedTraverser::getNextComponent (juce::Component* current) { return step (current, 1); }
juce::Component* OrderedTraverser::getPreviousComponent (juce::Component* current) { return step (current, -1); }

//==============================================================================
// Keys

KeyStep keyStepFor (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Any Command, Ctrl or Alt chord gives an empty step.
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown())
        return {};

    using K = KeyStep::Kind;
    const int code = key.getKeyCode();
    const bool shift = mods.isShiftDown();

    struct Arrow
    {
        int code;
        int steps;
        bool horizontal;
    };
    // clang-format off
    static const Arrow arrows[] = {
        { juce::KeyPress::upKey, 1, false },     { juce::KeyPress::downKey, -1, false },
        { juce::KeyPress::rightKey, 1, true },   { juce::KeyPress::leftKey, -1, true },
        { juce::KeyPress::pageUpKey, 10, false }, { juce::KeyPress::pageDownKey, -10, false },
    };
    // clang-format on
    for (const auto& a : arrows)
        if (code == a.code)
            return { K::By, a.steps, shift && std::abs (a.steps) == 1, a.horizontal };

    // Shift with any non-arrow key gives no step.
    if (shift)
        return {};
    if (code == juce::KeyPress::homeKey)
        return { K::ToStart };
    if (code == juce::KeyPress::endKey)
        return { K::ToEnd };
    if (code == juce::KeyPress::spaceKey || code == juce::KeyPress::returnKey)
        return { K::Press };
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        return { K::Clear };
    return {};
}

//==============================================================================
// SteppedValue

SteppedValue::SteppedValue (Access a) : access (std::move (a)) {}

bool SteppedValue::isReadOnly() const { return ! access.set; }
double SteppedValue::getCurrentValue() const { return access.get ? access.get() : 0.0; }
juce::String SteppedValue::getCurrentValueAsString() const { return access.text ? access.text() : juce::String(); }

void SteppedValue::setValue (double newValue)
{
    if (! access.set)
        return;
    // Clamps only when the range is valid, so 200 on a range of 0 to 127 becomes 127. When maximum
    // is not above minimum, the value passes through unchanged.
    if (access.maximum > access.minimum)
        newValue = juce::jlimit (access.minimum, access.maximum, newValue);
    access.set (newValue);
}

void SteppedValue::setValueAsString (const juce::String& newValue)
{
    // Only numbers in the value's own units: a text is no position to guess at.
    const auto trimmed = newValue.trim();
    // Text like "+3" is accepted, while "5 dB" is rejected for its space and letters.
    if (trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789.-+"))
        setValue (trimmed.getDoubleValue());
}

juce::AccessibilityValueInterface::AccessibleValueRange SteppedValue::getRange() const
{
    // An empty range tells the platform that no bounds are known.
    if (access.maximum <= access.minimum)
        return {};
    return { { access.minimum, access.maximum }, access.interval };
}

std::unique_ptr<juce::AccessibilityValueInterface> steppedValue (SteppedValue::Access access)
{
    return std::make_unique<SteppedValue> (std::move (access));
}

std::unique_ptr<juce::AccessibilityValueInterface> textValue (std::function<juce::String()> text)
{
    // With only a text function, the value is read-only and its numeric value reads as 0.
    SteppedValue::Access a;
    a.text = std::move (text);
    return std::make_unique<SteppedValue> (std::move (a));
}

//==============================================================================
// ControlHandler

ControlHandler::ControlHandler (juce::Component& c, juce::AccessibilityRole roleIn, juce::AccessibilityActions actionsIn,
                                Interfaces interfacesIn, std::function<bool()> isChecked)
    : juce::AccessibilityHandler (c, roleIn, std::move (actionsIn), std::move (interfacesIn)),
      checked (std::move (isChecked))
{
}

juce::String ControlHandler::getHelp() const
{
    // A part without a tooltip of its own (a sequencer step) is explained by
    // the control it belongs to.
    for (auto* c = &getComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* tip = dynamic_cast<juce::TooltipClient*> (const_cast<juce::Component*> (c)))
            return tip->getTooltip();
    return juce::AccessibilityHandler::getHelp();
}

juce::AccessibleState ControlHandler::getCurrentState() const
{
    auto state = juce::AccessibilityHandler::getCurrentState();
    if (checked)
    {
        // A control is checkable only when an isChecked function was supplied; otherwise its state
        // is the base handler's unchanged.
        state = state.withCheckable();
        if (checked())
            state = state.withChecked();
    }
    return state;
}

void notifyValueChanged (juce::Component& c)
{
    // Only a control someone is on: asking any other for its handler would
    // build handlers nobody listens to.
    if (c.hasKeyboardFocus (false))
        if (auto* handler = c.getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

//==============================================================================
// Focus outline

double contrastRatio (juce::Colour a, juce::Colour b)
{
    // The relative luminance of sRGB colours, as screen-reading guidelines define it.
    const auto luminance = [] (juce::Colour c) {
        const auto channel = [] (juce::uint8 v) {
            const double x = v / 255.0;
            // Undoes the sRGB curve per channel: values up to 0.03928 are scaled linearly, and
            // larger ones raised to the power 2.4.
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };
    const double la = luminance (a), lb = luminance (b);
    // Ranges from 1 for equal colours to 21 for black on white. White's luminance of 1 gives 1.05
    // / 0.05 = 21.
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

void drawFocusOutline (juce::Graphics& g, juce::Rectangle<float> area, bool round)
{
    // Two rings, light outside and dark inside: on any ground one of them stands out.
    const auto outer = area.reduced (kFocusStroke * 0.5f);
    // The inner ring is centred 0.75 stroke inside the outer path and is half a stroke thick. It
    // therefore spans 0.5 to 1.0 stroke inside the outer path, meeting the outer ring's inner edge
    // without a gap.
    const auto inner = outer.reduced (kFocusStroke * 0.75f);
    const auto ring = [&] (juce::Rectangle<float> r, float thickness) {
        if (round)
            g.drawEllipse (r, thickness);
        else
            g.drawRect (r, thickness);
    };
    g.setColour (kFocusLight);
    ring (outer, kFocusStroke);
    g.setColour (kFocusDark);
    ring (inner, kFocusStroke * 0.5f);
}

//==============================================================================
// Announcements

namespace
{
std::function<void (const juce::String&)>& sink()
{
    // A function-local static, created on first use, so it exists before any announcement
    // regardless of initialisation order.
    static std::function<void (const juce::String&)> s;
    return s;
}
}   // namespace

void announce (const juce::String& text)
{
    // Empty text is never announced.
    if (text.isEmpty())
        return;
    // A set sink takes the place of the platform announcement entirely.
    if (auto& s = sink())
        s (text);
    else
        juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

void setAnnouncementSink (std::function<void (const juce::String&)> s)
{
    // Passing an empty function restores the platform announcement path.
    sink() = std::move (s);
}
}   // namespace ui

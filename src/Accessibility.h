#pragma once
// Keyboard and screen-reader access shared by the drawn controls: the panel's
// reading order, the traverser that walks it, what a key asks of a control,
// the value interface and handler base the custom widgets build on, the focus
// outline and spoken announcements. Each widget's own handler, keys and
// outline live in the widget's file. Everything here runs on the message thread.

#include <JuceHeader.h>

#include <functional>
#include <vector>

namespace ui
{
//==============================================================================
// Reading order of the front panel: the push buttons and the display, then
// the sections by their printed numbers, each read in rows from the top,
// every row left to right.

struct FocusStop
{
    enum class Kind
    {
        Button,
        Display,
        Control
    };

    const char* section;
    Kind kind;
    const char* name;   // the button's label, "display", or the control's id
};

const std::vector<FocusStop>& panelFocusOrder();

//==============================================================================
// A group that Tab enters at one child only (its current stop); the arrow keys
// move between its children. The sequencer's step strips are such groups.
class RovingFocusGroup
{
public:
    virtual ~RovingFocusGroup() = default;
    virtual juce::Component* currentStop() = 0;
};

// Walks a fixed list of stops. The list comes from its owner each time it is
// asked, so it always follows what is visible now.
class OrderedTraverser : public juce::ComponentTraverser
{
public:
    using StopList = std::function<std::vector<juce::Component*>()>;

    explicit OrderedTraverser (StopList stops);

    juce::Component* getDefaultComponent (juce::Component* parent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;

    // The stops inside a subtree in the framework's own order (explicit focus
    // order, then top to bottom, then left to right), not entering nested
    // focus containers. keyboard: only what takes keyboard focus, a roving
    // group by its current stop.
    static void collect (juce::Component& parent, bool keyboard, std::vector<juce::Component*>& out);

private:
    juce::Component* step (juce::Component* current, int delta);
    StopList stops;
};

//==============================================================================
// What a key asks of a focused control. Keys with Ctrl, Cmd or Alt ask
// nothing: they belong to the host and to the editor's workflows (undo).

struct KeyStep
{
    enum class Kind
    {
        None,
        By,
        ToStart,
        ToEnd,
        Press,
        Clear
    };

    Kind kind = Kind::None;
    int steps = 0;             // By: +1/-1 per arrow, +10/-10 per page key
    bool fine = false;         // By: Shift held with an arrow
    bool horizontal = false;   // By: Left or Right

    // The fraction of a control's range one key moves: 1 %, 0.1 % with Shift,
    // 10 % per page key.
    double fraction() const { return steps * (fine ? 0.001 : 0.01); }
};

KeyStep keyStepFor (const juce::KeyPress& key);

//==============================================================================
// A value a screen reader reads and sets, in the control's own units; every
// set goes through the widget's change path.
class SteppedValue : public juce::AccessibilityValueInterface
{
public:
    struct Access
    {
        std::function<double()> get;
        std::function<void (double)> set;   // empty: read only
        std::function<juce::String()> text;
        double minimum = 0.0, maximum = 0.0;   // maximum <= minimum: no range
        double interval = 0.0;
    };

    explicit SteppedValue (Access access);

    bool isReadOnly() const override;
    double getCurrentValue() const override;
    juce::String getCurrentValueAsString() const override;
    void setValue (double newValue) override;
    void setValueAsString (const juce::String& newValue) override;
    AccessibleValueRange getRange() const override;

private:
    Access access;
};

// A stepped value as the handler's value interface.
std::unique_ptr<juce::AccessibilityValueInterface> steppedValue (SteppedValue::Access access);

// A read-only value that is only text.
std::unique_ptr<juce::AccessibilityValueInterface> textValue (std::function<juce::String()> text);

// The handler every drawn control uses: the title is the component's title,
// the help its tooltip; checked (when given) makes it a checkable element.
class ControlHandler : public juce::AccessibilityHandler
{
public:
    ControlHandler (juce::Component& component, juce::AccessibilityRole roleIn,
                    juce::AccessibilityActions actionsIn, Interfaces interfacesIn,
                    std::function<bool()> isChecked = {});

    juce::String getHelp() const override;
    juce::AccessibleState getCurrentState() const override;

private:
    std::function<bool()> checked;
};

// Tells the screen reader that the value of c changed, when c has a handler.
void notifyValueChanged (juce::Component& c);

//==============================================================================
// The outline a control shows while it has the keyboard focus. The drawn
// controls do not take the focus on a click, so it only ever follows keyboard
// or screen-reader navigation.
// It is drawn inside area, 1.5 kFocusStroke wide: a light ring with a dark
// one inside it, so it stands out on the light-blue buttons as on the dark panel.
void drawFocusOutline (juce::Graphics& g, juce::Rectangle<float> area, bool round);
inline const juce::Colour kFocusLight { 0xffffd060u };
inline const juce::Colour kFocusDark { 0xff0d1418u };
inline constexpr float kFocusStroke = 3.0f;

// The contrast ratio of two colours (1 to 21), as screen-reading guidelines
// measure it: 3 or more for outlines and large text.
double contrastRatio (juce::Colour a, juce::Colour b);

//==============================================================================
// Spoken news: a preset loaded, a warning raised or cleared. Tests replace
// the sink to hear what would be said.
void announce (const juce::String& text);
void setAnnouncementSink (std::function<void (const juce::String&)> sink);
}   // namespace ui

#pragma once
// Panel controls: the palette, the fonts and two drawing helpers shared by
// every drawn part of the interface; the knob, switch and rocker views and the
// panel push buttons; the panel display and the status line.
// Everything here runs on the message thread.

#include <JuceHeader.h>
#include <functional>
#include <optional>
#include <utility>

#include "Accessibility.h"
#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "ReturnMeter.h"
#include "VoyagerModel.h"

namespace ui
{
//==============================================================================
// Palette

// clang-format off
inline const juce::Colour kPanel     { 0xff20252bu }; // front panel background
inline const juce::Colour kPanelDark { 0xff15191du }; // knob/switch bodies, idle buttons, page background
inline const juce::Colour kBlue      { 0xff8fd8f2u }; // section blocks, tags, pointers, highlight rings
inline const juce::Colour kBlueText  { 0xff4fb6e8u }; // value arcs, scale legends, rules, labels on dark
inline const juce::Colour kLcdBg     { 0xffa5b1beu }; // display background
inline const juce::Colour kLcdBar    { 0xff28345au }; // display's top and bottom bars
inline const juce::Colour kLcdText   { 0xff141a2cu }; // display's large text
inline const juce::Colour kLed       { 0xffff3a22u }; // a lit lamp
inline const juce::Colour kRed       { 0xffe2261eu }; // red rockers and on/off lists; red status lamp
inline const juce::Colour kSwBlue    { 0xff3060ecu }; // blue (mixer) rockers
inline const juce::Colour kInk       { 0xff0d1418u }; // near-black text on light fills
inline const juce::Colour kLine      { 0xff3a4048u }; // idle outlines, unselected marks
inline const juce::Colour kDim       { 0xff6b7884u }; // dimmed text and fills
inline const juce::Colour kWhite     { 0xffe6eef4u }; // text on dark ground
// clang-format on

//==============================================================================
// Typefaces: parsed once from the embedded font files, kept for the program's
// life. Null only when the build carries no font files (the framework's
// default typeface is used then).

juce::Typeface::Ptr tfDisplay();     // Inter Display SemiBold
juce::Typeface::Ptr tfInterSemi();   // Inter SemiBold
juce::Typeface::Ptr tfInterMed();    // Inter Medium

// Font functions. Heights are the framework's font heights.
juce::Font titleFont (float size);             // Inter Display SemiBold, size, kerning -0.01
juce::Font faceFont (float size, bool bold);   // Inter SemiBold/Medium, 0.86 size, kerning +0.01
juce::Font labelFont (float size);             // Inter SemiBold, size, kerning +0.12
juce::Font monoFont (float size);              // Inter Medium (proportional), 0.95 size, kerning +0.05
juce::Font lcdFont (float size);               // IBM Plex Mono Medium, size

// Readable at the default window size (0.6 of the design units): no font is
// lower than kMinTextHeight design units (10 px there) and no text is
// squeezed below kMinSqueeze of its width.
inline constexpr float kMinTextHeight = 16.7f;
inline constexpr float kMinSqueeze = 0.8f;
// The panel's printed legends (scale marks, switch positions, section
// numbers) in monoFont: the smallest size that keeps them readable.
inline constexpr float kLegendSize = 18.0f;

// The text as it fits width at the font (squeezed no further than
// kMinSqueeze): whole, or cut after the last word that fits and ended with
// an ellipsis; never cut inside a word unless its first word alone is too long.
juce::String fitAtWord (const juce::String& text, const juce::Font& font, float width);

// Radius of the ring around a knob (the sequencer's picking ring, the focus
// ring), in face units: the big knobs are larger.
float knobRingRadius (const voy::Control& c);

//==============================================================================
// Drawing helpers

// Strokes a circular arc; angles in degrees, 0 at twelve o'clock, clockwise.
// Draws nothing when the two angles (nearly) coincide.
void arc (juce::Graphics& g, juce::Point<float> centre, float radius,
          float fromDeg, float toDeg, float thickness, juce::Colour colour);

// The two-row face of a two-position switch: top row lit when topOn, else the
// bottom row. dim draws the lit box in kDim instead of the accent.
void drawToggle (juce::Graphics& g, juce::Rectangle<float> r,
                 const juce::String& top, const juce::String& bottom,
                 bool topOn, juce::Colour accent, bool dim);

// A switch position's label as printed on a rocker: upper case, "KEYB" for
// "KEYBOARD".
juce::String stateName (const juce::String& choice);

// What the display shows as a control's value.
juce::String valueText (const voy::Control& control, const juce::RangedAudioParameter& param);

//==============================================================================
// Control views: one per panel control, placed by the editor over the face.
// Values go to the processor only through setFromUi inside host gestures.

class ControlView : public juce::Component,
                    public juce::SettableTooltipClient
{
public:
    ControlView (VoyagerProcessor& processor, int controlIndex);

    // message thread: help text, "Now:" line for switches and toggles, CC line.
    void updateTip();

    // message thread: repaints when the shown value changed; the editor calls
    // it on every tick, the views after each change they make.
    void poll();

    // The value the view shows now: the control value, or 100000 + the
    // sequencer's value while a sequencer row plays this knob.
    int currentShown() const;

    juce::RangedAudioParameter& param() const;

    VoyagerProcessor& proc;
    const int index;
    const voy::Control* control;
    int shown = -1;

    //==== Keyboard and screen readers (message thread) ======================
    // The highest control value: 16383 for a knob, the last position otherwise.
    int maxValue() const;
    // The change path of keys and screen readers: clamps to the control's
    // values and, for a real change only, sets it inside one host gesture.
    // True when the value changed.
    bool changeTo (int value);
    // Space or Return: a switch moves on a position (round from the last), a
    // rocker flips. True when the press was used.
    virtual bool press();

    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;
    // Where the focus outline is drawn: round knobs get a ring around the knob only.
    juce::Rectangle<float> focusArea() const;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

protected:
    // Marks this control as the one the display shows, for 1.5 s.
    void touchDisplay();
    // The value a key asks for; the current value when it asks nothing.
    int valueForKey (const KeyStep& step) const;
};

class KnobView : public ControlView
{
public:
    KnobView (VoyagerProcessor& processor, int controlIndex);

    void paint (juce::Graphics&) override;
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    // Set by the editor: gets the control index at mouse-down; true takes the
    // click (it only picked a sequencer target) and the knob does not move.
    std::function<bool (int)> onPick;

    // Space or Return picks the knob for an armed sequencer row, as a click does.
    bool press() override;

    float startValue = 0.0f;
    juce::Point<float> startPos;   // screen coordinates
    bool consumed = false;
    bool fine = false;   // shift was held at the last drag step

private:
    juce::Point<float> screenPos (const juce::MouseEvent&);
    // The value the drag gives at p, measured from the anchor.
    float dragValue (juce::Point<float> p) const;
    void setNormalised (float v);
};

class SwitchView : public ControlView
{
public:
    SwitchView (VoyagerProcessor& processor, int controlIndex);

    void paint (juce::Graphics&) override;
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    // Clamps to the positions and sends only a real change.
    void setPos (int pos);

    int numPositions() const;
    // Angle of position i in degrees, 0 up, clockwise, -135 .. 135.
    float positionAngle (int i) const;
    // The position nearest to the angle; the lower one wins a tie.
    int nearestPosition (float degrees) const;

    int startPos = 0;
    bool dragged = false;
    float wheelAccum = 0.0f;
};

class RockerView : public ControlView
{
public:
    RockerView (VoyagerProcessor& processor, int controlIndex);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The two row texts, upper first, in the order the control's onBit gives.
    juce::String upperText() const;
    juce::String lowerText() const;
    bool upperLit() const;
    bool dimmed() const;
    juce::Colour accent() const;
};

// A panel push button (PANEL, EDIT, ENTER, ...). Its label is painted by the
// face under it.
class PanelButton : public juce::Component,
                    public juce::SettableTooltipClient
{
public:
    PanelButton (const juce::String& tooltip, std::function<void()> onClick);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    std::function<void()> onClick;
    bool pressed = false;
    bool hovered = false;

    // Keyboard and screen readers: Space or Return clicks. stateText (set by
    // the editor) is what the panel shows about the button: its lamp or the
    // program it steps from.
    std::function<juce::String()> stateText;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

//==============================================================================
// The panel display: program line, two large lines, news line.

class LcdView : public juce::Component,
                public juce::SettableTooltipClient
{
public:
    explicit LcdView (VoyagerProcessor& processor);

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // message thread: the four lines the display should show at time now
    // (milliseconds of the high-resolution counter).
    // edited: whether the sound differs from its preset (asked of the
    // processor when not given).
    static VoyagerProcessor::Lcd textFor (VoyagerProcessor& processor, double now, bool edited);
    static VoyagerProcessor::Lcd textFor (VoyagerProcessor& processor, double now)
    {
        return textFor (processor, now, processor.soundIsEdited());
    }

    // The sound name on the two large lines, 12 characters each; a word that
    // would be cut at the twelfth character moves to the second line whole
    // when it fits there. On screen only: the dump keeps the name as it is.
    static std::pair<juce::String, juce::String> splitName (const juce::String& name);
    // A touched control's name for a line width wide: without its leading
    // "EDIT " when the whole name does not fit (fitAtWord does the rest).
    static juce::String shortLabel (const juce::String& text, const juce::Font& font, float width);
    // The upper line as drawn at the display's width.
    juce::String upperShown() const;

    // Stores the lines and repaints when any differs; returns true then.
    bool show (const VoyagerProcessor::Lcd& text);

    // message thread: the editor's tick. Forms the lines (textFor) and shows
    // them only when something they are formed from changed; otherwise it
    // only compares. Returns true when it repainted.
    // edited: the tick's one answer of the processor's soundIsEdited().
    bool update (double now, bool edited);
    bool update (double now) { return update (now, proc.soundIsEdited()); }

    // The upper bar's text: with a page label, the label + three spaces + the
    // program key; otherwise the program line itself.
    juce::String topBarText() const;

    std::function<void()> onClick;
    VoyagerProcessor& proc;
    VoyagerProcessor::Lcd lines;
    juce::String pageLabel;

    // Keyboard and screen readers: the four lines as one text; Space or
    // Return clicks.
    juce::String spokenText() const;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    // Everything textFor reads at one instant, with the times already
    // compared against that instant.
    struct Inputs
    {
        int bank = 0, program = -1;
        std::array<char, voy::kNameLength> name {};
        bool edited = false;         // the sound differs from the preset it came from
        int touched = -1;            // the control shown instead of the name; -1 = none
        float touchedValue = 0.0f;   // its parameter's normalised value
        bool statusLive = false;
        juce::String status;
        VoyagerProcessor::ScanInputs scan;
        VoyagerProcessor::WarningInputs warning;

        bool operator== (const Inputs& o) const;
    };
    Inputs inputsAt (double now, bool edited) const;

    std::optional<Inputs> formedFrom;   // the inputs of the lines shown; none before the first update
};

//==============================================================================
// The status line along the bottom of the front panel.

class StatusBar : public juce::Component
{
public:
    explicit StatusBar (VoyagerProcessor& processor);

    // message thread: re-reads the processor and the link at time now
    // (milliseconds of the processor's clock); repaints on change.
    // edited: the tick's one answer of the processor's soundIsEdited().
    void refresh (double now, bool edited);
    void refresh (double now) { refresh (now, proc.soundIsEdited()); }
    void refresh() { refresh (proc.now()); }
    // FIT reads "BACK" while the window is fitted to the screen.
    void setFitted (bool fitted);
    // message thread: UNDO/REDO enabled as the history allows, the active A/B slot lit.
    void refreshSoundButtons();

    void resized() override;
    void paint (juce::Graphics&) override;

    // "Name" when open, else the chosen name (or identifier) + " (not
    // connected)", or "not chosen" when nothing was chosen.
    static juce::String portText (bool open, const juce::String& openName,
                                  const juce::String& chosenName, const juce::String& chosenId);

    // Lamp codes for (output, input): 0 grey, 1 green, 2 red, 3 orange.
    static std::pair<int, int> lampCodes (bool linkLost, bool cableFound, bool outOpen, bool inOpen);
    static juce::Colour lampColour (int code);
    void addSoundButtons();

    std::function<void()> onFit;
    std::function<void()> onSeq;

    // Screen readers: the line's texts in reading order.
    juce::String spokenText() const;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void()> onExplore;
    // "EDITED *" beside the sound's UNDO while the sound differs from the
    // preset it came from; nothing otherwise, so the status keeps its room.
    static juce::String soundCaption (bool edited);
    bool soundEdited = false;   // what the caption shows
    juce::String captionText { soundCaption (false) };
    juce::Rectangle<int> captionBox() const;
    VoyagerProcessor& proc;
    juce::TextButton fitButton { "FIT" };
    juce::TextButton seqButton { "SEQ" };
    // The sound's undo and A/B compare; they call the processor's operations.
    juce::TextButton undoButton { "UNDO" }, redoButton { "REDO" };
    juce::TextButton aButton { "A" }, bButton { "B" };
    juce::TextButton exploreButton { "EXPLORE" };
    ReturnMeter returnMeter { proc.audioReturnPath() };
    juce::String outText, inText, chText, statusText;
    bool statusIsMessage = false;   // statusText is the live status message, not a warning or the scan
    int outLamp = 0, inLamp = 0;
    int sending = 0;

private:
    // Everything the texts and lamps are formed from; "sending" is a number
    // and is compared as it is.
    struct Inputs
    {
        bool outOpen = false, inOpen = false;
        juce::String openOutName, openInName;
        VoyagerProcessor::ScanInputs scan;
        VoyagerProcessor::WarningInputs warning;   // also the chosen ports, the channel and the link state
        bool statusLive = false;
        juce::String status;

        bool operator== (const Inputs& o) const;
    };
    // Forms the texts and lamps from the inputs; true when any shown value changed.
    bool form (const Inputs& in);

    std::optional<Inputs> formedFrom;            // none before the first refresh
    std::optional<juce::String> spokenWarning;   // the warning last announced; none before the first

    // Announces a warning raised, changed or cleared.
    void announceWarning (const Inputs& in, const juce::String& warningText);

    // Draws one "LABEL [lamp] value" item from x on; returns the next x.
    float drawItem (juce::Graphics& g, float x, const juce::String& label,
                    const juce::String& value, int lamp, float maxW) const;
};
}   // namespace ui

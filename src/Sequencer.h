#pragma once
// The step sequencer panel under the front panel: three rows, each playing
// one knob. The panel keeps no sequencer data: every view reads and writes
// the processor's rows directly and tells the host after every write.

#include <JuceHeader.h>

#include <array>
#include <functional>
#include <memory>

#include "Accessibility.h"

class VoyagerProcessor;

namespace ui
{
// Index = a row's rate.
inline constexpr std::array<const char*, 4> kRateNames { "1/4", "1/8", "1/16", "1/32" };
// What sixteen steps last at each rate.
inline constexpr std::array<const char*, 4> kRateLengths { "4 bars", "2 bars", "1 bar", "half a bar" };

// Marks the project as changed: the rows are saved with it.
void notifyHost (VoyagerProcessor&);

// Whether a row's target is one the sequencer plays: a knob of the control
// table. Anything else (-1, or a switch named by old project data) is no target.
bool isPlayableTarget (int controlIndex);

class TargetButton : public juce::Component, public juce::SettableTooltipClient
{
public:
    TargetButton();
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (bool popupClick)> onClick;
    bool isDown = false, isOver = false, isArmed = false;

    // Keyboard and screen readers: Space or Return arms, Delete removes the
    // target. stateText (set by the panel) is what the row's display shows.
    std::function<juce::String()> stateText;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

class TargetLcd : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    juce::String text;
    bool isArmed = false;
};

class StepStrip;

// One step of a strip for the keyboard and screen readers: it takes no
// clicks (the strip does) and draws only its focus outline. Up and Down set
// its value, Left and Right (Home, End) move to another step, Delete makes it
// a rest.
class StepCell : public juce::Component
{
public:
    StepCell (StepStrip&, int step);

    float value() const;
    // "SKIP" for a rest, else the height in percent of the knob's range.
    juce::String valueText() const;
    // The keys' and screen readers' change path: below the rest threshold a
    // value becomes a rest.
    void setValue (float v);

    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    StepStrip& strip;
    const int step;

private:
    float steppedBy (const KeyStep& k) const;
};

class StepStrip : public juce::Component, public juce::SettableTooltipClient, public RovingFocusGroup
{
public:
    StepStrip (VoyagerProcessor&, int row);
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Column and stored value of a point in strip coordinates.
    int stepAt (float x) const;
    static float valueAt (float y);

    VoyagerProcessor* processor = nullptr;
    int row = 0;
    int shownPlayStep = -2;
    std::array<float, 16> shownSteps;
    int dragStep = -1;

    // Keyboard and screen readers: Tab enters at the step last visited.
    std::array<std::unique_ptr<StepCell>, 16> cells;
    int selectedStep = 0;
    juce::Component* currentStop() override;
    void focusStep (int step);
    // Stores one step as a drag does and repaints.
    void setStep (int step, float value);
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void store (int step, float value);
};

class FlatToggle : public juce::Component, public juce::SettableTooltipClient
{
public:
    FlatToggle();
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::String text;
    std::function<bool()> getState;
    std::function<void (bool)> setState;
    int shownState = -1;

    // Keyboard and screen readers: Space or Return flips it.
    void flip();
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

class OnOffList : public juce::Component, public juce::SettableTooltipClient
{
public:
    OnOffList();
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<bool()> getState;
    std::function<void (bool)> setState;
    int shownState = -1;

    // Keyboard and screen readers: Space or Return flips it, Up and Down pick ON and OFF.
    void choose (bool on);
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void paintOverChildren (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

class SeqPanel : public juce::Component
{
public:
    struct RowUi
    {
        TargetButton targetButton;
        TargetLcd lcd;
        std::unique_ptr<StepStrip> strip;
        juce::ComboBox rateBox;
        FlatToggle smoothToggle;
        OnOffList onOffList;
        int shownTarget = -2;   // target the display was last formed for; -2 = none yet
        int shownTag = -2;      // the face's mark for this row when last told: knob * 2 + on, -1 none
        bool shownArmed = false;
        int shownLamp = -1;
        int shownRate = -1;
    };

    explicit SeqPanel (VoyagerProcessor&);

    // message thread: called by the editor's timer while the panel is open.
    void refresh();
    void paint (juce::Graphics&) override;
    void resized() override;

    // No row armed any more; also used by the editor's knob picker.
    void disarm();

    static constexpr int kWidth = 2426;
    static constexpr int kHeight = 600;

    std::function<void()> onChange;
    VoyagerProcessor& processor;
    juce::OwnedArray<RowUi> rows;
    int armedRow = -1;
    bool blinkOn = false;
    double blinkAt = 0;

private:
    void buildRow (int r);
    void targetClicked (int r, bool popupClick);
    void rateChosen (int r);
    void changed();
    bool lampLit (int r) const;
    void refreshRow (int r);
    void refreshStrip (StepStrip&, int r);
    void refreshRate (RowUi&, int rate);
    void refreshDisplay (RowUi&, bool armed, int target);
    void refreshTag (RowUi&, int target, bool on);
};
}   // namespace ui

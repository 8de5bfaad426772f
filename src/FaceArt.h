#pragma once
// The drawn front panel: the static artwork behind the control views
// (section blocks, button strip, tags, badges, rules, captions, scale legends,
// switch position labels) and the tables it is drawn from. All coordinates
// are design units of the face (2426 x 1228).

#include <JuceHeader.h>

#include <array>
#include <map>
#include <vector>

#include "VoyagerModel.h"

namespace ui
{
// The printed texts around one control; an empty text is absent.
struct Legend
{
    juce::String caption, lo, mid, hi;
};

// Control id -> legend, for the 44 controls that carry printed texts.
const std::map<juce::String, Legend>& legends();

// One panel push button: its centre x on the face and its label.
struct PanelButtonRow
{
    float x;
    const char* label;
    const char* tooltip;
    float labelSize = 17.0f;   // PRESETS, not on the hardware, is drawn readable at the default window size
};

// The eight panel push buttons, in the order the editor builds them:
// PANEL, EDIT, MASTER, PRESETS, ENTER, CURSOR, -1, +1.
const std::array<PanelButtonRow, 8>& panelButtons();

// A section block: light-blue band with a title on the left and an optional
// subtitle on the right.
void block (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& title,
            const juce::String& subtitle, float titleSize);

// message thread: the whole static artwork of the face.
void drawFaceStatic (juce::Graphics& g);

// A switch position's printed label: the choice upper-cased and shortened so
// that it fits beside the switch.
juce::String positionLabel (const juce::String& controlId, const juce::String& choice);

// Where one switch position label goes: one or two lines, each a rectangle
// and its justification.
struct PlacedLabel
{
    int lines = 1;
    std::array<juce::String, 2> text;
    std::array<juce::Rectangle<float>, 2> box;
    juce::Justification justification = juce::Justification::centred;
};

// The panel's rules (the lines between sections), in face units.
std::vector<juce::Rectangle<float>> panelRules();

// The right edge of the panel's sections, in face units.
inline constexpr float kPanelRight = 2367.0f;

// Where a knob's "SEQ n" badge goes while a sequencer row plays it: over the
// knob's upper right, moved left to keep clear of the rule or panel edge on
// its right.
juce::Rectangle<float> seqBadgeBox (const voy::Control& knob);
inline constexpr float kSeqBadgeClearance = 8.0f;

// Places position i of n of a switch centred at (x, y); the label's width is
// measured in the position-label font.
PlacedLabel placePositionLabel (float x, float y, int i, int n, const juce::String& label);
}   // namespace ui

/*
 * Draws the status line's meter for the audio return. Each refresh takes the return's peak, turns
 * it into dBFS and lets the bar fall back by at most 1 dB per call, while the lamp follows the
 * return's clip flag until a click clears it. The tooltip is rebuilt and the meter repainted only
 * on a visible change.
 */
#include "ReturnMeter.h"

#include "Controls.h"

namespace ui
{
namespace
{
const juce::Colour kHot { 0xffffa040u };   // the status line's orange: near full scale
}

ReturnMeter::ReturnMeter (AudioReturn& audioReturn) : ret (audioReturn)
{
    setTitle ("Voyager return level");
    setTooltip (levelText (levelDb));
}

juce::String ReturnMeter::levelText (float db)
{
    return db <= kFloorDb ? juce::String ("Voyager return: silent")
                          : "Voyager return: " + juce::String (db, 1) + " dBFS" + " (click to clear the clip lamp)";
}

void ReturnMeter::refresh()
{
    // message thread; the editor's tick
    const float peak = ret.takePeak();
    // A zero peak gives the floor, and jmax holds anything quieter at -60, so levelDb never goes
    // below kFloorDb.
    const float db = juce::jmax (kFloorDb, juce::Decibels::gainToDecibels (peak, kFloorDb));
    // falls back about 20 dB a second at the editor's rate
    const float shown = juce::jmax (db, levelDb - 1.0f);
    const bool clipped = ret.clipped();
    // A move under 0.05 dB with the lamp unchanged skips the tooltip and the repaint.
    if (std::abs (shown - levelDb) < 0.05f && clipped == clip)
        return;
    levelDb = shown;
    clip = clipped;
    setTooltip (levelText (levelDb));
    repaint();
}

void ReturnMeter::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (2.0f, (float) getHeight() * 0.3f);
    const float lampW = area.getHeight();
    auto bar = area.withTrimmedRight (lampW + 8.0f);
    g.setColour (kPanelDark);
    g.fillRoundedRectangle (bar, 3.0f);
    // Maps -60..0 dBFS onto 0..1: -18 dB gives 42 / 60 = 0.7 of the bar's width, and jlimit caps
    // anything over full scale.
    const float fraction = (levelDb - kFloorDb) / -kFloorDb;
    g.setColour (levelDb > -6.0f ? kHot : kBlueText);
    g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * juce::jlimit (0.0f, 1.0f, fraction)), 3.0f);
    g.setColour (kLine);
    g.drawRoundedRectangle (bar, 3.0f, 1.5f);

    g.setColour (clip ? kLed : kLine);
    g.fillEllipse (area.getRight() - lampW, area.getY(), lampW, lampW);
}

void ReturnMeter::mouseUp (const juce::MouseEvent&)
{
    ret.clearClip();
    // Refreshes at once so the lamp goes out without waiting for the next tick.
    refresh();
}
}

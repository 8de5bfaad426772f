#pragma once
// The status line's level meter for the Voyager's audio return: a bar from
// -60 to 0 dBFS that falls back slowly, and a clip lamp that stays lit until
// clicked. The level in dBFS shows on hover.

#include <JuceHeader.h>

#include "AudioReturn.h"

namespace ui
{
class ReturnMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ReturnMeter (AudioReturn& audioReturn);

    // message thread: takes the return's peak since the last call; repaints on a change.
    void refresh();

    float shownDb() const noexcept { return levelDb; }
    bool clipShown() const noexcept { return clip; }
    // "-18.3 dBFS", or "silent" below the meter's floor.
    static juce::String levelText (float db);

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;   // puts the clip lamp out

    static constexpr float kFloorDb = -60.0f;

private:
    AudioReturn& ret;
    float levelDb = kFloorDb;
    bool clip = false;
};
}

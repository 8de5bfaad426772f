#pragma once
// The EXPLORE panel under the front panel (opened from the status line, as
// SEQ opens the sequencer): MUTATE with an amount, RANDOMISE with section
// locks, MORPH between two sounds, and AGAIN to repeat the last action. It
// only asks the processor through its operations and polls it.

#include <JuceHeader.h>

#include "PluginProcessor.h"
#include "SoundExplorer.h"

namespace ui
{
class ExplorePanel : public juce::Component
{
public:
    static constexpr int kWidth = 2426;
    static constexpr int kHeight = 600;

    explicit ExplorePanel (VoyagerProcessor&);

    // message thread: called by the editor's timer while the panel is open.
    void refresh();
    void paint (juce::Graphics&) override;
    void resized() override;

    void mutate();
    void randomise();
    void again();

    enum class Action
    {
        None,
        Mutate,
        Randomise
    };

    VoyagerProcessor& proc;
    juce::TextButton mutateButton { "MUTATE" }, randomiseButton { "RANDOMISE" }, againButton { "AGAIN" };
    juce::Slider amountSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    std::array<juce::TextButton, explore::kNumSections> lockButtons;
    juce::ComboBox morphFrom, morphTo;
    juce::Slider morphSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    explore::Locks locks {};
    Action last = Action::None;

private:
    void fillMorphChoices();
    std::optional<PanelDump> soundOf (const juce::ComboBox& box) const;
    void morphStarted();
    void morphMoved();
    void morphEnded();
    uint32_t nextSeed();

    uint32_t seed;
    int shownLibrarySize = -1;
    PanelDump morphA {}, morphB {};
    bool morphing = false;
};
}

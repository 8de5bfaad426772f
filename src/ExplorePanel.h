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
    // A window closed during a morph drag ends the drag: the sound's history
    // would otherwise wait for its end for ever.
    ~ExplorePanel() override;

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
    // The choice's slot ("A", "B") or preset key, which a rearranged library keeps.
    juce::String choiceOf (const juce::ComboBox& box) const;
    void choose (juce::ComboBox& box, const juce::String& choice, const std::vector<uint8_t>& sound, int fallbackId);
    std::vector<uint8_t> presetDumpOf (const juce::String& choice) const;
    std::optional<PanelDump> soundOf (const juce::ComboBox& box) const;
    void showMorphPosition();
    void morphStarted();
    void morphMoved();
    void morphEnded();
    uint32_t nextSeed();

    uint32_t seed;
    uint64_t shownLibraryChange = ~uint64_t { 0 };
    std::vector<juce::String> presetKeys;   // of the preset choices, in id order
    int shownLibrarySize = -1;
    // The chosen presets' sounds as last shown: a preset moved in the library is found again by them.
    std::vector<uint8_t> fromSound, toSound;
    explore::MorphEnds morphEnds;
    bool morphing = false;
    PanelDump dragSound {};   // the sound the drag left last: another change ends the drag
    bool overtaken = false;   // the rest of such a drag, until the mouse goes up, morphs nothing
};
}

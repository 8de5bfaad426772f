#pragma once
// The demo's second window, the synth's side: what a person standing at the
// Voyager can do (turn a knob, pick a preset, pull a cable, switch it off,
// set another channel), MUTE for what the computer's speakers play of it,
// and a keyboard that plays the track's notes into Tarnwick.

#include <JuceHeader.h>
#include <vector>

#include "DemoRig.h"

namespace tarnwick::demo
{
class SynthPanel final : public juce::Component, private juce::Timer, private juce::MidiKeyboardState::Listener
{
public:
    explicit SynthPanel (DemoRig& rig);
    ~SynthPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // For tests: the MUTE toggle and the line under it about the audio device.
    juce::ToggleButton& muteToggle() noexcept { return mute; }
    juce::String audioText() const { return audioLabel.getText(); }

private:
    void addLabel (juce::Label& label, const juce::String& text, float height);
    void addToggle (juce::ToggleButton& button, const juce::String& text, std::function<void (bool)> action);
    int chosenControl() const;
    void controlChosen();
    void timerCallback() override;
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;

    DemoRig& rig;
    juce::Label title, knobLabel, presetLabel, setupLabel, soundLabel, audioLabel, stateText;
    juce::ComboBox controlBox, bankBox, channelBox;
    juce::Slider valueSlider, programSlider;
    juce::TextButton pickButton { "Pick" };
    juce::ToggleButton midiInCable, midiOutCable, power, sysexReceive, mute;
    juce::MidiKeyboardState keyState;
    juce::MidiKeyboardComponent keyboard { keyState, juce::MidiKeyboardComponent::horizontalKeyboard };
    std::vector<int> controlIndices;
    juce::String shownText;
};
}

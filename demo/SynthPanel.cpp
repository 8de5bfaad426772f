/*
 * Builds the synth-side window, where each control acts on the rig's simulated synth or its sound
 * at once, and each key on the keyboard reaches the rig through the key state's listener
 * callbacks. Nothing flows back by notification: a 100 ms timer reads the synth's value for the
 * chosen control, its program and sound name, its message and dump counts, and the processor's
 * warning, and redraws only what changed. controlIndices, filled once in the constructor, maps the
 * control box's item ids to positions in voy::controls().
 */
#include "SynthPanel.h"

#include "Controls.h"

namespace tarnwick::demo
{
namespace
{
// A negative program means none is selected, shown as "none" rather than passed to the library's
// key.
juce::String programKey (int bank, int program)
{
    return program < 0 ? juce::String ("none") : PresetLibrary::key (bank, program);
}

// Knobs span the 14-bit range 0 to 16383; a switch spans 0 to its last choice, at least 1, so
// three choices give 0 to 2.
int maxValueOf (const voy::Control& c)
{
    return c.kind == voy::Kind::Knob ? 16383 : juce::jmax (1, c.choices.size() - 1);
}
}

SynthPanel::SynthPanel (DemoRig& r) : rig (r)
{
    // message thread
    addLabel (title, "Simulated Voyager", 20.0f);
    addLabel (knobLabel, "Turn a knob on the synth", 14.0f);
    addLabel (presetLabel, "Pick a preset on the synth", 14.0f);
    addLabel (setupLabel, "Cables and set-up", 14.0f);
    addLabel (soundLabel, "Its sound, and the track's notes", 14.0f);
    for (auto* text : { &stateText, &audioLabel })
    {
        addAndMakeVisible (*text);
        text->setFont (ui::faceFont (15.0f, false));
        text->setJustificationType (juce::Justification::topLeft);
    }

    for (const auto& c : voy::controls())
        if (c.cc >= 0)
        {
            // Only controls with a CC are offered; item id k, counted from 1, maps to
            // controlIndices[k - 1], the control's position in voy::controls().
            controlIndices.push_back ((int) (&c - voy::controls().data()));
            controlBox.addItem (c.name, (int) controlIndices.size());
        }
    controlBox.onChange = [this] { controlChosen(); };
    addAndMakeVisible (controlBox);

    valueSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    valueSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 22);
    // The timer and controlChosen set this slider without notification, so only a user's move
    // turns the synth's knob.
    valueSlider.onValueChange = [this] {
        if (const int index = chosenControl(); index >= 0)
            rig.synth().turnKnob (index, (int) valueSlider.getValue());
    };
    addAndMakeVisible (valueSlider);

    for (int b = 0; b < voy::kNumBanks; ++b)
        bankBox.addItem (juce::String ("Bank ") + (char) ('A' + b), b + 1);
    bankBox.setSelectedId (1, juce::dontSendNotification);
    addAndMakeVisible (bankBox);
    programSlider.setRange (1, voy::kNumPrograms, 1);
    programSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 22);
    addAndMakeVisible (programSlider);
    // Both the bank id and the program slider count from 1; the synth takes both from 0, so Bank
    // B, program 5 becomes (1, 4).
    pickButton.onClick = [this] { rig.synth().pickPreset (bankBox.getSelectedId() - 1, (int) programSlider.getValue() - 1); };
    addAndMakeVisible (pickButton);

    // Each toggle starts ticked without calling its action, so the synth is not told anything
    // until a click.
    addToggle (midiInCable, "MIDI IN cable plugged in", [this] (bool on) { rig.synth().setMidiInCable (on); });
    addToggle (midiOutCable, "MIDI OUT cable plugged in", [this] (bool on) { rig.synth().setMidiOutCable (on); });
    addToggle (power, "Power on", [this] (bool on) { rig.synth().setPowered (on); });
    addToggle (sysexReceive, "SysEx receive on", [this] (bool on) { rig.synth().setSysExReceive (on); });

    for (int ch = 1; ch <= 16; ++ch)
        channelBox.addItem ("MIDI channel " + juce::String (ch), ch);
    // Item ids 1 to 16 stand for channels 0 to 15, starting on the processor's own channel without
    // telling the synth.
    channelBox.setSelectedId (rig.proc().getSettings().channel + 1, juce::dontSendNotification);
    channelBox.onChange = [this] { rig.synth().setChannel (channelBox.getSelectedId() - 1); };
    addAndMakeVisible (channelBox);

    // The speakers only: Tarnwick's return, and so MEASURE, keep the sound.
    addToggle (mute, "MUTE", [this] (bool on) { rig.sound().setMuted (on); });
    // addToggle ticked MUTE like every toggle; this puts it back to the sound's real state.
    mute.setToggleState (rig.sound().isMuted(), juce::dontSendNotification);
    audioLabel.setText (rig.audioDeviceText(), juce::dontSendNotification);

    keyState.addListener (this);
    keyboard.setAvailableRange (36, 96);
    keyboard.setLowestVisibleKey (48);
    keyboard.setKeyWidth (22.0f);
    addAndMakeVisible (keyboard);

    // Selecting with notification runs controlChosen, which gives the value slider its first range
    // and value.
    controlBox.setSelectedId (1);
    setSize (460, 640);
    startTimer (100);
}

SynthPanel::~SynthPanel()
{
    // Stops the key state calling this panel once it is being destroyed.
    keyState.removeListener (this);
}

void SynthPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff23211f));
}

void SynthPanel::resized()
{
    auto r = getLocalBounds().reduced (14);
    title.setBounds (r.removeFromTop (30));
    r.removeFromTop (6);
    knobLabel.setBounds (r.removeFromTop (22));
    controlBox.setBounds (r.removeFromTop (26));
    r.removeFromTop (4);
    valueSlider.setBounds (r.removeFromTop (26));
    r.removeFromTop (12);
    presetLabel.setBounds (r.removeFromTop (22));
    auto row = r.removeFromTop (26);
    bankBox.setBounds (row.removeFromLeft (100));
    pickButton.setBounds (row.removeFromRight (100));
    programSlider.setBounds (row.reduced (6, 0));
    r.removeFromTop (12);
    setupLabel.setBounds (r.removeFromTop (22));
    auto toggles = r.removeFromTop (52);
    auto left = toggles.removeFromLeft (toggles.getWidth() / 2);
    midiInCable.setBounds (left.removeFromTop (26));
    midiOutCable.setBounds (left);
    power.setBounds (toggles.removeFromTop (26));
    sysexReceive.setBounds (toggles);
    r.removeFromTop (4);
    channelBox.setBounds (r.removeFromTop (26).withWidth (180));
    r.removeFromTop (12);
    soundLabel.setBounds (r.removeFromTop (22));
    auto soundRow = r.removeFromTop (40);
    mute.setBounds (soundRow.removeFromLeft (100).removeFromTop (26));
    audioLabel.setBounds (soundRow);
    r.removeFromTop (4);
    keyboard.setBounds (r.removeFromTop (60));
    r.removeFromTop (12);
    stateText.setBounds (r);
}

void SynthPanel::addLabel (juce::Label& label, const juce::String& text, float height)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (ui::titleFont (height));
    addAndMakeVisible (label);
}

void SynthPanel::addToggle (juce::ToggleButton& button, const juce::String& text, std::function<void (bool)> action)
{
    button.setButtonText (text);
    button.setToggleState (true, juce::dontSendNotification);
    // The button holds this lambda, so the reference to it stays valid for as long as the lambda
    // can run.
    button.onClick = [&button, action] { action (button.getToggleState()); };
    addAndMakeVisible (button);
}

int SynthPanel::chosenControl() const
{
    const int item = controlBox.getSelectedId();
    // Id 0 means nothing is selected, which becomes -1 for callers to skip.
    return item > 0 ? controlIndices[(size_t) item - 1] : -1;
}

void SynthPanel::controlChosen()
{
    const int index = chosenControl();
    if (index < 0)
        return;
    // The range is set before the value so the synth's value is not clamped to the previous
    // control's range.
    valueSlider.setRange (0, maxValueOf (voy::controls()[(size_t) index]), 1);
    valueSlider.setValue (rig.synth().value (index), juce::dontSendNotification);
}

void SynthPanel::handleNoteOn (juce::MidiKeyboardState*, int, int note, float velocity)
{
    // message thread (the keyboard's clicks and keys)
    rig.playKey (note, juce::jlimit (1, 127, juce::roundToInt (velocity * 127.0f)));
}

void SynthPanel::handleNoteOff (juce::MidiKeyboardState*, int, int note, float)
{
    rig.playKey (note, 0);
}

void SynthPanel::timerCallback()
{
    // message thread: the synth's panel follows what the editor sends it
    auto& synth = rig.synth();
    // Skipped while the user drags, so the synth's value does not pull the thumb away from the
    // mouse.
    if (const int index = chosenControl(); index >= 0 && valueSlider.getThumbBeingDragged() < 0)
        valueSlider.setValue (synth.value (index), juce::dontSendNotification);

    const auto sound = synth.sound();
    juce::String text;
    text << "On the synth: program " << programKey (synth.currentBank(), synth.currentProgram()) << ", sound \""
         << voy::getName (sound).trim() << "\"\n"
         << "Messages heard: " << (int) synth.received().size() << ", panel dumps answered: " << synth.dumpsAnswered()
         << "\n\n"
         << "Plug-in: " << (rig.proc().warning().isEmpty() ? juce::String ("no warning") : rig.proc().warning());
    // Setting the label only on a change avoids a repaint every 100 ms.
    if (text != shownText)
        stateText.setText (shownText = text, juce::dontSendNotification);
    audioLabel.setText (rig.audioDeviceText(), juce::dontSendNotification);
}
}

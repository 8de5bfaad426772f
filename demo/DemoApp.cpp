// Tarnwick Demo: the full editor on a simulated Voyager, for musicians without
// the hardware. One window holds the plug-in's editor; a second plays the
// synth's side: turn a knob on the synth, pick a preset there, pull a cable,
// switch it off, or set it to another channel.
//
//   TarnwickDemo                      runs until closed
//   TarnwickDemo --screenshot a.png   renders both windows after a few seconds and quits
//
// Its settings and library live in a folder of its own (demoFolder()); the
// user's are never read for writing nor changed.

#include <JuceHeader.h>

#include "DemoRig.h"
#include "Controls.h"
#include "PluginEditor.h"
#include "UserFolder.h"

#include <iostream>

namespace tarnwick::demo
{
namespace
{
juce::String programKey (int bank, int program)
{
    return program < 0 ? juce::String ("none") : PresetLibrary::key (bank, program);
}

int maxValueOf (const voy::Control& c)
{
    return c.kind == voy::Kind::Knob ? 16383 : juce::jmax (1, c.choices.size() - 1);
}
}

//==============================================================================
// The synth's side: what a person standing at the Voyager can do.
class SynthPanel final : public juce::Component, private juce::Timer
{
public:
    explicit SynthPanel (DemoRig& r) : rig (r)
    {
        // message thread
        addLabel (title, "Simulated Voyager", 20.0f);
        addLabel (knobLabel, "Turn a knob on the synth", 14.0f);
        addLabel (presetLabel, "Pick a preset on the synth", 14.0f);
        addLabel (setupLabel, "Cables and set-up", 14.0f);
        addAndMakeVisible (stateText);
        stateText.setFont (ui::faceFont (15.0f, false));
        stateText.setJustificationType (juce::Justification::topLeft);

        for (const auto& c : voy::controls())
            if (c.cc >= 0)
            {
                controlIndices.push_back ((int) (&c - voy::controls().data()));
                controlBox.addItem (c.name, (int) controlIndices.size());
            }
        controlBox.onChange = [this] { controlChosen(); };
        addAndMakeVisible (controlBox);

        valueSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        valueSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 22);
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
        pickButton.onClick = [this] {
            rig.synth().pickPreset (bankBox.getSelectedId() - 1, (int) programSlider.getValue() - 1);
        };
        addAndMakeVisible (pickButton);

        addToggle (midiInCable, "MIDI IN cable plugged in", [this] (bool on) { rig.synth().setMidiInCable (on); });
        addToggle (midiOutCable, "MIDI OUT cable plugged in", [this] (bool on) { rig.synth().setMidiOutCable (on); });
        addToggle (power, "Power on", [this] (bool on) { rig.synth().setPowered (on); });
        addToggle (sysexReceive, "SysEx receive on", [this] (bool on) { rig.synth().setSysExReceive (on); });

        for (int ch = 1; ch <= 16; ++ch)
            channelBox.addItem ("MIDI channel " + juce::String (ch), ch);
        channelBox.setSelectedId (rig.proc().getSettings().channel + 1, juce::dontSendNotification);
        channelBox.onChange = [this] { rig.synth().setChannel (channelBox.getSelectedId() - 1); };
        addAndMakeVisible (channelBox);

        controlBox.setSelectedId (1);
        setSize (460, 470);
        startTimer (100);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff23211f));
    }

    void resized() override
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
        stateText.setBounds (r);
    }

private:
    void addLabel (juce::Label& label, const juce::String& text, float height)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (ui::titleFont (height));
        addAndMakeVisible (label);
    }

    void addToggle (juce::ToggleButton& button, const juce::String& text, std::function<void (bool)> action)
    {
        button.setButtonText (text);
        button.setToggleState (true, juce::dontSendNotification);
        button.onClick = [&button, action] { action (button.getToggleState()); };
        addAndMakeVisible (button);
    }

    int chosenControl() const
    {
        const int item = controlBox.getSelectedId();
        return item > 0 ? controlIndices[(size_t) item - 1] : -1;
    }

    void controlChosen()
    {
        const int index = chosenControl();
        if (index < 0)
            return;
        valueSlider.setRange (0, maxValueOf (voy::controls()[(size_t) index]), 1);
        valueSlider.setValue (rig.synth().value (index), juce::dontSendNotification);
    }

    void timerCallback() override
    {
        // message thread: the synth's panel follows what the editor sends it
        auto& synth = rig.synth();
        if (const int index = chosenControl(); index >= 0 && valueSlider.getThumbBeingDragged() < 0)
            valueSlider.setValue (synth.value (index), juce::dontSendNotification);

        const auto sound = synth.sound();
        juce::String text;
        text << "On the synth: program " << programKey (synth.currentBank(), synth.currentProgram())
             << ", sound \"" << voy::getName (sound).trim() << "\"\n"
             << "Messages heard: " << (int) synth.received().size()
             << ", panel dumps answered: " << synth.dumpsAnswered() << "\n\n"
             << "Plug-in: " << (rig.proc().warning().isEmpty() ? juce::String ("no warning") : rig.proc().warning());
        if (text != shownText)
            stateText.setText (shownText = text, juce::dontSendNotification);
    }

    DemoRig& rig;
    juce::Label title, knobLabel, presetLabel, setupLabel, stateText;
    juce::ComboBox controlBox, bankBox, channelBox;
    juce::Slider valueSlider, programSlider;
    juce::TextButton pickButton { "Pick" };
    juce::ToggleButton midiInCable, midiOutCable, power, sysexReceive;
    std::vector<int> controlIndices;
    juce::String shownText;
};

//==============================================================================
class DemoWindow final : public juce::DocumentWindow
{
public:
    DemoWindow (const juce::String& name, juce::Component* content, int x, int y)
        : juce::DocumentWindow (name, juce::Colours::black, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (false);
        setContentOwned (content, true);
        setTopLeftPosition (x, y);
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }
};

//==============================================================================
class DemoApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tarnwick Demo"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    // A second demo must be able to say that one runs (JUCE would end it
    // silently): the folder claim decides instead.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        userFolder::redirect (demoFolder());
        claim = std::make_unique<FolderClaim> (demoFolder());
        if (! claim->isOwn())
        {
            const auto text = claim->holder() > 0 ? claim->alreadyRunningText()
                                                  : "Tarnwick Demo cannot use its folder " + demoFolder().getFullPathName();
            std::cerr << text << std::endl;
            setApplicationReturnValue (1);
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Tarnwick Demo", text, "OK", nullptr,
                                                    juce::ModalCallbackFunction::create ([] (int) { quit(); }));
            return;
        }

        rig = std::make_unique<DemoRig>();
        editorWindow = std::make_unique<DemoWindow> ("Tarnwick", rig->proc().createEditorIfNeeded(), 20, 40);
        synthWindow = std::make_unique<DemoWindow> ("Simulated Voyager", new SynthPanel (*rig),
                                                    editorWindow->getRight() + 20, 40);

        const auto args = juce::StringArray::fromTokens (commandLine, true);
        if (const int at = args.indexOf ("--screenshot"); at >= 0)
            screenshotAfterStartUp (juce::File::getCurrentWorkingDirectory()
                                        .getChildFile (args[at + 1].unquoted().isEmpty() ? "demo.png" : args[at + 1].unquoted()));
    }

    void shutdown() override
    {
        // the editor goes before its processor, as in a host
        synthWindow.reset();
        editorWindow.reset();
        rig.reset();
        claim.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    void screenshotAfterStartUp (const juce::File& file)
    {
        // after the start-up read (1.5 s) has been answered and shown
        juce::Timer::callAfterDelay (3000, [this, file] {
            const auto a = editorWindow->createComponentSnapshot (editorWindow->getLocalBounds());
            const auto b = synthWindow->createComponentSnapshot (synthWindow->getLocalBounds());
            juce::Image both (juce::Image::RGB, a.getWidth() + 20 + b.getWidth(),
                              juce::jmax (a.getHeight(), b.getHeight()), true);
            {
                juce::Graphics g (both);
                g.fillAll (juce::Colour (0xff101010));
                g.drawImageAt (a, 0, 0);
                g.drawImageAt (b, a.getWidth() + 20, 0);
            }
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            if (! out.openedOk() || ! png.writeImageToStream (both, out))
                setApplicationReturnValue (1);
            quit();
        });
    }

    std::unique_ptr<FolderClaim> claim;
    std::unique_ptr<DemoRig> rig;
    std::unique_ptr<DemoWindow> editorWindow, synthWindow;
};
}

// The plug-in's shared code is built with the standalone wrapper switched on,
// which refuses START_JUCE_APPLICATION; the app's entry point is spelled out.
JUCE_CREATE_APPLICATION_DEFINE (tarnwick::demo::DemoApp)
JUCE_MAIN_FUNCTION_DEFINITION

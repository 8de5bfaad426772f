// Tarnwick Demo: the full editor on a simulated Voyager, for musicians without
// the hardware. One window holds the plug-in's editor; a second plays the
// synth's side: turn a knob on the synth, pick a preset there, pull a cable,
// switch it off, or set it to another channel. The synth's voice plays through
// the computer's audio device (MUTE on its window) and comes back on
// Tarnwick's input through a simulated audio interface.
//
//   TarnwickDemo                      runs until closed
//   TarnwickDemo --screenshot a.png [--page panel|edit|master|presets] [--measure]
//                                     renders both windows after start-up and
//                                     quits; --measure first clicks MEASURE and
//                                     waits for its figure. No audio device is
//                                     opened, so screenshots are quiet and alike.
//
// Its settings and library live in a folder of its own (demoFolder()); the
// user's are never read for writing nor changed.

#include <JuceHeader.h>

#include "DemoRig.h"
#include "PluginEditor.h"
#include "SynthPanel.h"
#include "UserFolder.h"

#include <iostream>

namespace tarnwick::demo
{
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

        const auto args = juce::StringArray::fromTokens (commandLine, true);
        const int shot = args.indexOf ("--screenshot");
        rig = std::make_unique<DemoRig> (true, shot >= 0 ? nullptr : std::make_unique<juce::AudioDeviceManager>());
        auto* editor = rig->proc().createEditorIfNeeded();
        editorWindow = std::make_unique<DemoWindow> ("Tarnwick", editor, 20, 40);
        synthWindow = std::make_unique<DemoWindow> ("Simulated Voyager", new SynthPanel (*rig),
                                                    editorWindow->getRight() + 20, 40);

        if (shot >= 0)
        {
            if (const int at = args.indexOf ("--page"); at >= 0)
                if (auto* voyagerEditor = dynamic_cast<VoyagerEditor*> (editor))
                    voyagerEditor->showPage (pageNamed (args[at + 1]));
            const auto name = args[shot + 1].unquoted();
            screenshotAfterStartUp (juce::File::getCurrentWorkingDirectory().getChildFile (
                                        name.isEmpty() || name.startsWith ("--") ? "demo.png" : name),
                                    args.contains ("--measure"));
        }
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
    static VoyagerEditor::PageId pageNamed (const juce::String& name)
    {
        // clang-format off
        const std::pair<const char*, VoyagerEditor::PageId> pages[] = {
            { "edit", VoyagerEditor::PageId::Edit }, { "master", VoyagerEditor::PageId::Master },
            { "presets", VoyagerEditor::PageId::Presets } };
        // clang-format on
        for (const auto& [n, id] : pages)
            if (name.equalsIgnoreCase (n))
                return id;
        return VoyagerEditor::PageId::Panel;
    }

    void screenshotAfterStartUp (const juce::File& file, bool measure)
    {
        // after the start-up read (1.5 s) has been answered and shown
        juce::Timer::callAfterDelay (3000, [this, file, measure] {
            if (! measure)
                return takeScreenshot (file);
            // the same operation as the MEASURE button; the shot once the figure shows
            if (! rig->proc().startMeasure())
                return takeScreenshot (file);
            waitForMeasure (file, 0, 1);
        });
    }

    void waitForMeasure (const juce::File& file, int waitedMs, int attempts)
    {
        juce::Timer::callAfterDelay (250, [this, file, waitedMs, attempts] {
            auto& proc = rig->proc();
            if (proc.roundTripMeasure().isRunning() && waitedMs < 20000)
                return waitForMeasure (file, waitedMs + 250, attempts);
            // A busy machine can delay a test note enough to spoil one run;
            // a musician would click again.
            using Outcome = RoundTripMeasure::Outcome;
            const auto outcome = proc.roundTripMeasure().result().outcome;
            if ((outcome == Outcome::spread || outcome == Outcome::notFollowing) && attempts < 3 && proc.startMeasure())
                return waitForMeasure (file, 0, attempts + 1);
            juce::Timer::callAfterDelay (500, [this, file] { takeScreenshot (file); });
        });
    }

    void takeScreenshot (const juce::File& file)
    {
        // message thread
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

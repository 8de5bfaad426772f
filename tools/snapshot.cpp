// Draws the editor off-screen and writes it as a PNG, for checking the artwork
// and for the screenshots in docs/. Run it under Xvfb on a machine without a
// display (the framework asks the windowing system for its screens).
//
//   snapshot --out FILE.png [--width 1456] [--page panel|edit|master|presets]
//            [--seq | --explore] [--library FILE.json --sound A-001] [--knob ID=0..1]...
//            [--target ROW=ID]... [--arm ROW] [--no-ports]
//
// --library and --sound load one preset of a library file as the current
// sound; --knob moves a control to a normalised value (repeatable); --target
// aims a sequencer row (1..3) at a knob and --arm leaves a row waiting for a
// knob click (both open the sequencer); --no-ports
// leaves the ports unchosen, so the editor opens on the MASTER page.

#include <JuceHeader.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PresetLibrary.h"
#include "VoyagerModel.h"

#include <iostream>
#include <memory>

namespace
{
struct Options
{
    juce::File out;
    int width = VoyagerEditor::kDefaultWidth;
    juce::String page;   // empty: the page the editor opens on
    bool seq = false;
    bool explore = false;   // the EXPLORE panel under the front panel
    juce::File library;
    juce::String sound;
    juce::StringArray knobs;
    juce::StringArray targets;
    int arm = 0;   // 1..3, 0 none
    bool ports = true;
};

int usage (const juce::String& problem)
{
    std::cerr << problem << "\n"
              << "usage: snapshot --out FILE.png [--width W] [--page panel|edit|master|presets] [--seq | --explore]\n"
              << "                [--library FILE.json --sound A-001] [--knob ID=VALUE]... [--no-ports]\n";
    return 2;
}

bool parse (const juce::StringArray& args, Options& o, juce::String& problem)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const auto next = [&]() -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };
        if (a == "--out")
            o.out = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--width")
            o.width = next().getIntValue();
        else if (a == "--page")
            o.page = next().toLowerCase();
        else if (a == "--seq")
            o.seq = true;
        else if (a == "--explore")
            o.explore = true;
        else if (a == "--library")
            o.library = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--sound")
            o.sound = next().toUpperCase();
        else if (a == "--knob")
            o.knobs.add (next());
        else if (a == "--target")
            o.targets.add (next());
        else if (a == "--arm")
            o.arm = next().getIntValue();
        else if (a == "--no-ports")
            o.ports = false;
        else
        {
            problem = "unknown argument: " + a;
            return false;
        }
    }
    if (o.out == juce::File())
        problem = "--out is required";
    else if (o.sound.isNotEmpty() && ! o.library.existsAsFile())
        problem = "--sound needs --library with an existing file";
    else if (o.page.isNotEmpty() && ! juce::StringArray { "panel", "edit", "master", "presets" }.contains (o.page))
        problem = "unknown page: " + o.page;
    return problem.isEmpty();
}

// Loads the preset named by its key ("A-001") as the current sound.
bool loadSound (VoyagerProcessor& proc, const Options& o, juce::String& problem)
{
    if (o.sound.isEmpty())
        return true;
    PresetLibrary fresh;
    if (fresh.readFile (o.library) < 1)
    {
        problem = "no presets in " + o.library.getFullPathName() + ": " + fresh.lastError;
        return false;
    }
    // into the snapshot's own home, as loading a library on the PRESETS page does
    if (! proc.replaceLibrary (std::move (fresh)).saved)
    {
        problem = "could not take in " + o.library.getFullPathName();
        return false;
    }
    const int bank = o.sound[0] - 'A';
    const int program = o.sound.fromFirstOccurrenceOf ("-", false, false).getIntValue() - 1;
    if (proc.getLibrary().get (bank, program) == nullptr)
    {
        problem = "no preset " + o.sound + " in the library";
        return false;
    }
    proc.loadPreset (bank, program);
    return true;
}

bool moveKnobs (VoyagerProcessor& proc, const Options& o, juce::String& problem)
{
    for (const auto& k : o.knobs)
    {
        const int index = voy::indexOf (k.upToFirstOccurrenceOf ("=", false, false));
        if (index < 0 || ! k.containsChar ('='))
        {
            problem = "unknown control in --knob " + k;
            return false;
        }
        const auto v = juce::jlimit (0.0f, 1.0f, k.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        proc.params[(size_t) index]->setValueNotifyingHost (v);
        proc.touchControl (index);   // the display shows the control just moved, as after a real turn
    }
    return true;
}

VoyagerEditor::PageId pageOf (const juce::String& name)
{
    if (name == "edit")
        return VoyagerEditor::PageId::Edit;
    if (name == "master")
        return VoyagerEditor::PageId::Master;
    if (name == "presets")
        return VoyagerEditor::PageId::Presets;
    return VoyagerEditor::PageId::Panel;
}

int draw (const Options& o);

int run (const Options& o)
{
    // The snapshot must not touch the user's settings: the editor stores its
    // width there when it closes.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("tarnwick-snapshot", {}, false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    const int result = draw (o);
    home.deleteRecursively();
    return result;
}

int draw (const Options& o)
{
    VoyagerProcessor proc;
    if (o.ports)
        proc.setOutputPort ({}, "Voyager MIDI IN");   // a chosen (absent) port: the editor opens on the panel

    juce::String problem;
    if (! loadSound (proc, o, problem) || ! moveKnobs (proc, o, problem))
        return usage (problem);

    {
        auto props = uiProps();
        props->setValue ("uiWidth", o.width);
        props->saveIfNeeded();
    }

    for (const auto& t : o.targets)
    {
        const int row = t.upToFirstOccurrenceOf ("=", false, false).getIntValue() - 1;
        const int index = voy::indexOf (t.fromFirstOccurrenceOf ("=", false, false));
        if (row < 0 || row > 2 || index < 0)
            return usage ("bad --target " + t);
        proc.setSeqTarget (row, index);
    }

    auto editor = std::make_unique<VoyagerEditor> (proc);
    if (o.seq || o.arm > 0 || ! o.targets.isEmpty())
        editor->toggleSeq();
    else if (o.explore)
        editor->toggleExplore();
    if (o.arm >= 1 && o.arm <= 3)
        editor->seq->rows[o.arm - 1]->targetButton.onClick (false);
    if (o.page.isNotEmpty())
        editor->showPage (pageOf (o.page));
    editor->tick (proc.now());

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    o.out.deleteFile();
    juce::FileOutputStream stream (o.out);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << o.out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << o.out.getFullPathName() << " " << image.getWidth() << " x " << image.getHeight() << "\n";
    editor.reset();
    return 0;
}
}   // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options o;
    juce::String problem;
    if (! parse (args, o, problem))
        return usage (problem);

    juce::ScopedJuceInitialiser_GUI gui;
    const int result = run (o);
    juce::DeletedAtShutdown::deleteAll();
    return result;
}

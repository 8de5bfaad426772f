#pragma once
// The demo's wiring, without any window: a simulated Voyager on two virtual
// ports, a processor cabled to it through the virtual device layer, and a
// thread that plays the host's audio callback (48 kHz, 128 samples, no play
// head) so timed messages flow as in a real host. The app adds the windows;
// a test can build this alone.

#include <JuceHeader.h>
#include <memory>
#include <vector>

#include "PluginProcessor.h"
#include "SimulatedVoyager.h"
#include "VirtualMidi.h"

namespace tarnwick::demo
{
// Keeps the user's own settings and library as they were before the demo ran:
// the demo must point the processor at its virtual ports (which saves them)
// and a bank scan of the simulated synth writes into the library. A copy of
// each file is kept beside it while the demo runs, so even a demo that died
// halfway is mended by the next start.
class UserFilesGuard
{
public:
    explicit UserFilesGuard (std::vector<juce::File> files);
    ~UserFilesGuard();   // puts every file back as it was

    static juce::File backupOf (const juce::File& file);
    static juce::File absentMarkOf (const juce::File& file);   // there was no such file

private:
    struct Kept
    {
        juce::File file;
        bool existed = false;
        juce::MemoryBlock data;
    };
    std::vector<Kept> kept;
};

class DemoRig
{
public:
    // The virtual interface's two ports, named as a user would see them: the
    // computer's output is cabled to the synth's MIDI IN, and back.
    static constexpr const char* outId = "demo-to-voyager";
    static constexpr const char* outName = "Voyager MIDI IN";
    static constexpr const char* inId = "demo-from-voyager";
    static constexpr const char* inName = "Voyager MIDI OUT";

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 128;

    // message thread. guardUserFiles: keep the user's settings and library
    // file as they were (the app); tests run in a private home anyway.
    explicit DemoRig (bool guardUserFiles = true, bool runAudio = true);
    ~DemoRig();

    VoyagerProcessor& proc() { return *processor; }
    tarnwick::test::SimulatedVoyager& synth() { return *simulated; }
    tarnwick::test::VirtualMidi& ports() { return midi; }

    // The factory set as the synth's stored programs, A-001 as its sound;
    // the number of programs stored.
    int seedFactorySet();

private:
    class AudioThread;

    tarnwick::test::VirtualMidi midi;
    std::unique_ptr<UserFilesGuard> guard;
    std::unique_ptr<tarnwick::test::SimulatedVoyager> simulated;
    std::unique_ptr<VoyagerProcessor> processor;
    std::unique_ptr<AudioThread> audio;
};
}

#pragma once
// The demo's wiring, without any window: a simulated Voyager on two virtual
// ports, a processor cabled to it through the virtual device layer, and a
// thread that plays the host's audio callback (48 kHz, 128 samples, no play
// head) so timed messages flow as in a real host. The synth's voice comes back
// on the processor's input through a simulated audio interface, and plays
// through the computer's audio device when there is one. The app adds the
// windows; a test can build this alone.

#include <JuceHeader.h>
#include <memory>
#include <vector>

#include "DemoSound.h"
#include "PluginProcessor.h"
#include "SimulatedVoyager.h"
#include "VirtualMidi.h"

namespace tarnwick::demo
{
// The demo's own folder for its settings and preset library, beside the
// user's and never theirs: what the demo saves (its virtual ports, a scan of
// the simulated synth) stays there from one run to the next.
juce::File demoFolder();

// One demo at a time in a folder: the running demo's process id sits in a
// file there. A demo that was killed or crashed leaves the file behind, but
// its process is gone, so the next demo takes the folder over.
class FolderClaim
{
public:
    explicit FolderClaim (const juce::File& folder, int ownProcess = currentProcess());
    ~FolderClaim();   // gives the folder up when it was ours

    bool isOwn() const noexcept { return own; }
    int holder() const noexcept { return other; }   // the running demo's process, when not own
    // What a second demo tells the user.
    juce::String alreadyRunningText() const;

    static juce::File fileIn (const juce::File& folder);
    static int currentProcess();
    static bool isRunning (int process);

private:
    juce::File file;
    int self = 0;
    bool own = false;
    int other = 0;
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

    // message thread. The app points the settings and library at
    // demoFolder() first (userFolder::redirect). With speakers, the synth's
    // voice plays through their default output device, if they find one.
    explicit DemoRig (bool runAudio = true, std::unique_ptr<juce::AudioDeviceManager> speakers = {});
    ~DemoRig();

    VoyagerProcessor& proc() { return *processor; }
    tarnwick::test::SimulatedVoyager& synth() { return *simulated; }
    tarnwick::test::VirtualMidi& ports() { return midi; }
    DemoSound& sound() { return *voice; }

    // Whether the synth is heard through an audio device, and what the
    // synth's window says about it.
    bool hasAudioDevice() const;
    juce::String audioDeviceText() const;

    // message thread: a key on the demo's keyboard, as the track's notes
    // reach the plug-in in a host (velocity 0: released). Played in the next
    // block; dropped when the host thread is far behind.
    void playKey (int note, int velocity);

    // The host's audio callback once, for a test without the audio thread:
    // the return rendered into the input, the keys played, the processor's
    // block. Returns the processor's output.
    const juce::AudioBuffer<float>& playBlock();

    // The factory set as the synth's stored programs, A-001 as its sound;
    // the number of programs stored.
    int seedFactorySet();

private:
    class AudioThread;
    struct HostBlock;

    void openSpeakers();

    tarnwick::test::VirtualMidi midi;
    std::unique_ptr<DemoSound> voice;
    std::unique_ptr<tarnwick::test::SimulatedVoyager> simulated;
    std::unique_ptr<VoyagerProcessor> processor;
    std::unique_ptr<HostBlock> host;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<juce::AudioDeviceManager> devices;
    juce::String deviceProblem;
};
}

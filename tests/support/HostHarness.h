#pragma once
// Plays the host around a real VoyagerProcessor: a fake play head, audio
// blocks at a sample rate and block size, host MIDI and automation, and the
// processor's 10 ms timer run in simulated time. The processor talks to the
// synth through in-process virtual ports; everything the synth receives is
// recorded with its arrival time.
//
// Time: the processor reads a manual clock that starts at the real counter.
// tick()/advance() move it in 10 ms steps and run the timer by hand (the
// processor's own timer is stopped). runBlock() first brings the clock up to
// the real counter, so timed output is due in real time for the link's thread,
// and notes each block's base time so tests can compute exact due times.
// With Options::simulatedTime the clock is stepped instead: it is the only
// time there is, the link paces on it, and a block pumps the link (a
// VoyagerSession moves such a clock through the link's and the synth's times).

#include <JuceHeader.h>

#include <functional>
#include <memory>
#include <vector>

#include "Clock.h"
#include "MidiRecorder.h"
#include "PluginProcessor.h"
#include "VirtualMidi.h"

namespace tarnwick::test
{
class FakePlayHead final : public juce::AudioPlayHead
{
public:
    bool hasPosition = true;   // false: the host reports no position at all
    bool hasPpq = true;        // false: a position without a quarter-note count
    bool playing = false;
    double bpm = 120.0;
    double ppq = 0.0;
    // A loop the host reports; blocks are not cut at its end (as many hosts
    // do): the harness wraps the position after the block that crosses it.
    bool looping = false;
    double loopStart = 0.0, loopEnd = 0.0;

    juce::Optional<PositionInfo> getPosition() const override;
};

// Records host gestures and parameter changes as a host would see them.
class HostListener final : public juce::AudioProcessorListener
{
public:
    struct Event
    {
        enum Kind
        {
            Begin,
            End,
            Change
        } kind;
        int index;
        double timeMs;   // the processor's clock
        float value;     // Change: the new normalised value
    };

    explicit HostListener (const Clock& c) : clock (c) {}

    std::vector<Event> events;
    int count (Event::Kind kind, int index = -1) const;
    void clear() { events.clear(); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

private:
    const Clock& clock;
};

class HostHarness
{
public:
    static constexpr const char* outId = "virt-out-1";
    static constexpr const char* outName = "Virtual Out 1";
    static constexpr const char* inId = "virt-in-1";
    static constexpr const char* inName = "Virtual In 1";

    struct Options
    {
        double sampleRate = 48000.0;
        int blockSize = 480;
        bool openPorts = true;        // the settings file names the virtual ports, so construction opens them
        bool linkCheck = false;       // periodic link requests would mix into the recorded traffic
        bool skipStartup = true;      // mark the start-up step done (no read 1.5 s after construction)
        bool simulatedTime = false;   // a stepped clock (see above)
    };

    HostHarness();
    explicit HostHarness (Options options);
    ~HostHarness();

    VoyagerProcessor& proc() { return *processor; }
    // message thread: destroys the processor as a host does; the wire stays recorded.
    void destroyProcessor();

    ManualClock clock;
    VirtualMidi midi;
    MidiRecorder wire;   // what the synth receives (real arrival times)
    FakePlayHead playHead;
    std::unique_ptr<HostListener> host;
    Options options;

    // Called with every message the synth receives (after recording), on the
    // link's sending thread; e.g. a simulated synth.
    std::function<void (const juce::MidiMessage&)> onSynthReceives;

    //==== Audio ===========================================================
    // One block like a host; returns its base time t0 (the processor's, at
    // least clock + noteDelayMs). The play head moves on by the block when playing.
    double runBlock (const juce::MidiBuffer& hostMidi = {}, int numSamples = -1);
    // Puts the audio returned from the synth into a block's input channels
    // before it is processed (the block is silent otherwise); afterwards the
    // block holds the output (output()).
    std::function<void (juce::AudioBuffer<float>&)> fillInput;
    const juce::AudioBuffer<float>& output() const noexcept { return audio; }
    // Blocks run while set go through the host's bypass (processBlockBypassed).
    bool bypassed = false;
    // While set, blocks do not bring the clock up to the real counter: several
    // blocks then share one clock time, as when a host splits a device buffer
    // into several calls or processes ahead.
    bool holdClock = false;
    // count blocks; with paced true each starts at its real-time slot, as in a host.
    void runBlocks (int count, bool paced = true);
    std::vector<double> blockBaseTimes;      // t0 of every block run, in order
    std::vector<double> blockStartSamples;   // position of every block on the harness's sample line
    double samplesRun = 0;

    // Host automation of one parameter (the host sets the value; no gesture).
    void automate (int index, float normalised);

    //==== Message thread ==================================================
    // Runs the processor's timer once per 10 ms of simulated time, delivering
    // incoming MIDI in between.
    void advance (double ms);
    void tick() { advance (10.0); }
    // One timer run at the real time (the clock is brought up to the real
    // counter first): for tests where another thread runs blocks meanwhile.
    void tickAtRealTime();
    // Brings the clock up to the real counter (it never goes back); nothing
    // on a stepped clock.
    void syncClock();

    // A message from the synth: into the input port, delivered to the processor.
    void fromSynth (const juce::MidiMessage& message);

    // Waits (pumping the message loop) until the wire holds count messages.
    bool waitForWire (size_t count, int timeoutMs = 3000);
    // Lets the link's thread send what is due and queued (real time).
    void settle (int ms = 60);

    std::vector<MidiRecorder::Entry> wireEntries() const { return wire.entries(); }

private:
    std::unique_ptr<VoyagerProcessor> processor;
    juce::AudioBuffer<float> audio;
    void writeSettings();
};

// Controller entries (status Bn) of a recording, as [status, number, value].
std::vector<std::vector<uint8_t>> controllersOf (const std::vector<MidiRecorder::Entry>& entries);
// SysEx entries of a recording.
std::vector<std::vector<uint8_t>> sysExOf (const std::vector<MidiRecorder::Entry>& entries);
}

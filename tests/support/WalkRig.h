#pragma once
// A host around the processor with a simulated Voyager on its ports, for
// long scenario walks: the host behaviours a walk mixes (bypass, offline
// render, buffers split over several calls, closing the plug-in), ports that
// vanish and come back, and a guard that turns anything thrown out of a host
// callback into a recorded failure instead of ending the test run.
//
// Time: simulated by default. The clock is stepped: the link paces on it,
// the synth answers on it, and nothing waits in real time except the moments
// where real threads meet (a host's audio thread running beside the message
// thread). Each 10 ms timer tick first moves the clock through every moment
// in between at which the link sends or the synth answers.
//
// In real time (simulatedTime false) timer ticks may run ahead of the real
// counter; a block first waits until the real counter has caught up with the
// clock, so its timed output is due "now" for the link's thread as in a host.

#include <JuceHeader.h>

#include <functional>
#include <string>
#include <vector>

#include "VoyagerSession.h"

namespace tarnwick::test
{
class WalkRig
{
public:
    explicit WalkRig (bool simulatedTime = true);
    ~WalkRig();
    bool simulated() const { return session.simulated(); }

    VoyagerProcessor& proc() { return session.proc(); }
    SimulatedVoyager& synth() { return session.synth; }
    HostHarness& host() { return session.harness; }
    bool isOpen() const { return open; }

    //==== Host callbacks (run on the test's thread) ==========================
    // One processBlock (or processBlockBypassed) call of numSamples, at the
    // clock's time. In real time: with realtime true it waits for the real
    // counter to reach the clock first; either way the clock is then brought
    // up to the real counter. Any thread, one at a time.
    void runBlock (const juce::MidiBuffer& midi, int numSamples, bool bypassed, bool realtime);
    void setNonRealtime (bool offline);
    // The host prepares the plug-in again for a new rate and largest block,
    // after releasing its resources or (withRelease false) without.
    void prepare (double sampleRate, int maxBlock, bool withRelease);

    // message thread: one 10 ms timer tick, then waits while the link sends
    // and the synth answers (synthAnswers false: the synth's answers are left
    // in flight).
    void tick (bool synthAnswers = true);
    void runFor (double ms, bool synthAnswers = true);
    // Waits until the link has sent all it queued, every timed entry pushed
    // so far is due and sent, and the synth's answers arrived.
    void settle();
    // Time passes with no timer tick and no block (a host call comes late):
    // the link and the synth go on meanwhile.
    void wait (double ms);
    // Waits until the link has sent all it queued; the synth's answers keep
    // their own time.
    void sendQueued();

    // The host closes the plug-in; afterwards only the synth is left.
    void closeProcessor();

    //==== Ports ===============================================================
    void removeOutput();
    void removeInput();
    void restorePorts();   // devices back (as new devices) and cabled to the synth
    // A loop-back pair ("Midi Through"): what is sent on its output comes back on its input.
    void addLoopBack();
    static constexpr const char* thruOutId = "virt-thru-out";
    static constexpr const char* thruInId = "virt-thru-in";
    bool outputPresent = true, inputPresent = true;

    //==== Failures ============================================================
    // Runs a host call; an exception it lets out is recorded, not rethrown.
    void guarded (const char* what, const std::function<void()>& call);
    std::vector<std::string> escaped;

    double lastDueMs = 0;   // latest due time a block may have given its output

private:
    static HostHarness::Options options (bool simulatedTime);
    void settleSynth();

    VoyagerSession session;
    juce::AudioBuffer<float> audio { 2, 8192 };
    bool open = true;
};
}

#pragma once
// A processor in a host, cabled to a simulated Voyager: the host harness with
// the simulated synth on its two virtual ports. Scenario tests move the
// processor's clock in 10 ms timer ticks; after every tick that put something
// on the wire, real time is given to the link's thread and to the synth's
// answers, so the synth answers "at once" in simulated time while the link
// still paces in real time.
//
// In simulated time (HostHarness::Options::simulatedTime) nothing waits in
// real time: the clock moves only here, stopping at every moment the link
// sends or the synth answers, and the synth answers on the same clock.

#include <JuceHeader.h>

#include <functional>

#include "HostHarness.h"
#include "SimulatedVoyager.h"

namespace tarnwick::test
{
class VoyagerSession
{
public:
    static HostHarness::Options defaultOptions();

    explicit VoyagerSession (HostHarness::Options options = defaultOptions());

    VoyagerProcessor& proc() { return harness.proc(); }

    // message thread: one timer tick of 10 ms, then settle() when the link was busy.
    void tick();
    void runFor (double ms);
    // Ticks until the condition holds; false when maxMs of simulated time passed first.
    bool runUntil (const std::function<bool()>& condition, double maxMs);

    // Waits (real time, pumping the message loop) until the link has sent all it
    // queued and everything the synth said has reached the processor.
    void settle();

    //==== Simulated time only ================================================
    bool simulated() const { return harness.clock.isStepped(); }
    // What is due now happens: the link sends, the synth's answers reach the
    // processor; again until nothing more happens now.
    void runDue();
    // Moves the clock on to t through every moment in between at which the
    // link sends or the synth answers; the timer does not run.
    void passTo (double t);
    // Moves the clock on to the next such moment; false when nothing waits.
    bool passToNext();

    // The synth's messages as they reached its MIDI IN, as byte lists.
    std::vector<std::vector<uint8_t>> synthHeard() const;

    HostHarness harness;
    SimulatedVoyager synth;

private:
    int lastSentCount = 0;
    double nextMomentMs();
    void moveClock (double t);
};
}

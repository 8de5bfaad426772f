#pragma once
// Scenario rigs that run the processor's timer on simulated time: each tick
// moves the clock 10 ms, runs the timer and delivers whatever is due by then
// (the synth's answers, the link's sends); how, the rig's own tick says.

#include <functional>

namespace tarnwick::test
{
class TickRig
{
public:
    virtual ~TickRig() = default;

    // message thread: one tick of 10 ms
    virtual void tick() = 0;
    void runFor (double ms);
    // Ticks until the condition holds; false when maxMs of simulated time passed first.
    bool runUntil (const std::function<bool()>& condition, double maxMs);
};
}

// Message-thread time of one undo step and one A/B switch: the diff of the
// whole sound, the parameters moved in host gestures and the messages queued.
// Two cases each: only a knob differs (controllers only), and an EDIT setting
// differs too (a panel dump, then the knob).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "PrivateHome.h"
#include "PluginProcessor.h"
#include "VirtualMidi.h"

namespace
{
struct Instance
{
    ManualClock clock;
    tarnwick::test::VirtualMidi midi;
    std::unique_ptr<VoyagerProcessor> p = std::make_unique<VoyagerProcessor> (clock, midi);

    Instance() { p->stopTimer(); }

    // Lets deferred sends run and the history settle, outside the timing.
    void settle()
    {
        for (int k = 0; k < 50; ++k)
        {
            clock.advance (10.0);
            p->timerCallback();
        }
    }

    void change (bool withEdit, int step)
    {
        const int cutoff = voy::indexOf ("cutoff"), bend = voy::indexOf ("eBendUp");
        p->setFromUi (cutoff, 2000 + 3000 * (step & 1));
        if (withEdit)
            p->setFromUi (bend, 1 + (step & 1));
        settle();
    }
};

void undoStep (benchmark::State& state)
{
    const bool withEdit = state.range (0) != 0;
    Instance in;
    in.change (withEdit, 0);
    in.change (withEdit, 1);
    bool undo = true;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (undo ? in.p->undoSound() : in.p->redoSound());
        state.PauseTiming();
        undo = ! undo;
        in.settle();
        state.ResumeTiming();
    }
}

void abSwitch (benchmark::State& state)
{
    const bool withEdit = state.range (0) != 0;
    Instance in;
    in.change (withEdit, 0);
    in.p->switchAbSlot();
    in.settle();
    in.change (withEdit, 1);
    for (auto _ : state)
    {
        in.p->switchAbSlot();
        state.PauseTiming();
        in.settle();
        state.ResumeTiming();
    }
}
}

BENCHMARK (undoStep)->Name ("SoundHistory/undoStep")->ArgName ("withEdit")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (abSwitch)->Name ("SoundHistory/abSwitch")->ArgName ("withEdit")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv);
}

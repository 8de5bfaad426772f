// How long FIND VOYAGER takes, in wall-clock time: 16 outputs and 16 inputs
// on virtual ports, the simulated Voyager (at MIDI wire speed) behind one
// random output/input pair, some ports silent, one output looping back into
// an input, one output and one input refusing to open. The search is stepped
// every 10 ms, as the processor's timer does.
//
//   PortFinderBench [--benchmark_repetitions=N ...]
//
// "configuredId": the synth listens to the ID the plug-in has; "otherId": to
// another one, so the second round finds it. The time per iteration is from
// pressing the button to the synth's ports and ID being known; worst_ms is
// the slowest iteration.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

#include "PortFinder.h"
#include "SimulatedVoyager.h"
#include "VirtualMidi.h"

using tarnwick::test::SimulatedVoyager;
using tarnwick::test::VirtualMidi;

namespace
{
constexpr int kPorts = 16;

juce::String outId (int k) { return "bench-out-" + juce::String (k); }
juce::String inId (int k) { return "bench-in-" + juce::String (k); }

void find (benchmark::State& state, bool otherId)
{
    std::mt19937 random (1234);
    double worst = 0;
    int misses = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const int synthOut = (int) (random() % kPorts), synthIn = (int) (random() % kPorts);
        int loopOut = (synthOut + 3) % kPorts, refused = (synthOut + 7) % kPorts;

        VirtualMidi midi;
        for (int k = 0; k < kPorts; ++k)
        {
            midi.addOutput (outId (k), "Interface " + juce::String (k) + " MIDI OUT");
            midi.addInput (inId (k), "Interface " + juce::String (k) + " MIDI IN");
        }
        // Every other output is silent (nothing behind it); one loops back.
        // clang-format off
        midi.connectOutput (outId (loopOut), [&midi, synthIn] (const juce::MidiMessage& m)
                            { midi.sendToInput (inId ((synthIn + 5) % kPorts), m); });
        // clang-format on
        midi.setRefusesOpen (outId (refused), true);
        midi.setRefusesOpen (inId ((synthIn + 9) % kPorts), true);

        auto synth = std::make_unique<SimulatedVoyager> (midi, outId (synthOut), inId (synthIn));
        synth->setWireSpeed (true);
        synth->setDeviceId (otherId ? 11 : 0);

        PortFinder finder (midi, Clock::system());
        state.ResumeTiming();

        const double start = Clock::system().nowMs();
        finder.start (0, start);
        auto event = PortFinder::Event::none;
        while (event != PortFinder::Event::found && event != PortFinder::Event::failed)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            event = finder.step (Clock::system().nowMs());
        }
        const double took = Clock::system().nowMs() - start;

        state.PauseTiming();
        worst = std::max (worst, took);
        const auto& f = finder.found();
        if (event != PortFinder::Event::found || f.outId != outId (synthOut) || f.inId != inId (synthIn))
            ++misses;
        finder.cancel();
        midi.disconnectOutput (outId (loopOut));
        synth.reset();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
    state.counters["misses"] = misses;
}
}

// clang-format off
BENCHMARK_CAPTURE (find, configuredId, false)->Name ("PortFinder/configuredId")->Unit (benchmark::kMillisecond)
    ->UseRealTime()->Iterations (12);
BENCHMARK_CAPTURE (find, otherId, true)->Name ("PortFinder/otherId")->Unit (benchmark::kMillisecond)
    ->UseRealTime()->Iterations (12);
// clang-format on

BENCHMARK_MAIN();

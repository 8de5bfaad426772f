// How long a host waits for a new instance: constructing the processor parses
// the built-in factory set for the start-up sound and reads the user's library.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "PrivateHome.h"
#include "PluginProcessor.h"
#include "SimulatedVoyager.h"
#include "VirtualMidi.h"

namespace
{
void construct (benchmark::State& state)
{
    ManualClock clock;
    tarnwick::test::VirtualMidi midi;
    for (auto _ : state)
    {
        auto p = std::make_unique<VoyagerProcessor> (clock, midi);
        state.PauseTiming();
        p->stopTimer();
        p.reset();
        state.ResumeTiming();
    }
}

void withoutLibrary (benchmark::State& state)
{
    PresetLibrary::defaultFile().deleteFile();
    construct (state);
}

void writeFullLibrary (benchmark::State& state)
{
    PresetLibrary full;
    for (int b = 0; b < voy::kNumBanks; ++b)
        for (int n = 0; n < voy::kNumPrograms; ++n)
        {
            const auto d = tarnwick::test::SimulatedVoyager::makeProgram (b, n);
            full.presets[PresetLibrary::key (b, n)] = { voy::getName (d), voy::makePanelDump (d, 0), voy::ccPairsFromDump (d) };
        }
    if (! full.writeFile (PresetLibrary::defaultFile()))
        state.SkipWithError ("could not write the library");
}

void withFullLibrary (benchmark::State& state)
{
    writeFullLibrary (state);
    construct (state);
    PresetLibrary::defaultFile().deleteFile();
}
}

// A project's second and later instances: the library is read once per
// process, so they should take no longer than without one.
void withSharedFullLibrary (benchmark::State& state)
{
    writeFullLibrary (state);
    ManualClock clock;
    tarnwick::test::VirtualMidi midi;
    auto first = std::make_unique<VoyagerProcessor> (clock, midi);
    first->stopTimer();
    construct (state);
    first.reset();
    PresetLibrary::defaultFile().deleteFile();
}

BENCHMARK (withoutLibrary)->Name ("ProcessorConstruction/noLibrary")->Unit (benchmark::kMillisecond);
BENCHMARK (withFullLibrary)->Name ("ProcessorConstruction/fullLibrary")->Unit (benchmark::kMillisecond);
BENCHMARK (withSharedFullLibrary)->Name ("ProcessorConstruction/fullLibraryShared")->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv);
}

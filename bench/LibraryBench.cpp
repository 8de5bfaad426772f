// How long the library takes with a full set of 896 presets: parsing the
// embedded factory set (done at every processor construction) and writing
// plus verifying a library file (after every scan, import or factory load).

#include <benchmark/benchmark.h>

#include "PresetLibrary.h"

namespace
{
void readFactorySet (benchmark::State& state)
{
    const auto text = PresetLibrary::factoryJson();
    for (auto _ : state)
    {
        PresetLibrary library;
        benchmark::DoNotOptimize (library.readJson (text));
    }
}

// JUCE's parser alone, to see how much of readFactorySet is ours.
void parseOnly (benchmark::State& state)
{
    const auto text = PresetLibrary::factoryJson();
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::parse (text));
}

void serialiseFactorySet (benchmark::State& state)
{
    PresetLibrary library;
    library.readJson (PresetLibrary::factoryJson());
    for (auto _ : state)
        benchmark::DoNotOptimize (library.toJson (PresetLibrary::Spacing::singleLine));
}

void writeAndVerifyLibrary (benchmark::State& state)
{
    PresetLibrary library;
    library.readJson (PresetLibrary::factoryJson());
    const auto folder = juce::File::createTempFile ("tarnwick-bench");
    const auto file = folder.getChildFile ("voyager_presets.json");
    for (auto _ : state)
        if (! library.writeFile (file))
            state.SkipWithError ("write failed");
    folder.deleteRecursively();
}
}

BENCHMARK (readFactorySet)->Unit (benchmark::kMillisecond);
BENCHMARK (parseOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (serialiseFactorySet)->Unit (benchmark::kMillisecond);
BENCHMARK (writeAndVerifyLibrary)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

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

// JUCE's own JSON parser on the same text, for comparison: it builds a tree
// of vars that the library would then walk.
void juceParserOnly (benchmark::State& state)
{
    const auto text = PresetLibrary::factoryJson();
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::parse (text));
}

// A file of many keys that are no library keys, with one preset at the end:
// reading must stay linear in the number of keys.
void readManyKeys (benchmark::State& state)
{
    juce::String text ("{");
    for (int k = 0; k < state.range (0); ++k)
        text << "\"k" << k << "\": 0, ";
    text << "\"A-001\": {\"name\": \"x\", \"cc\": [19, 1]}}";
    for (auto _ : state)
    {
        PresetLibrary library;
        if (library.readJson (text) != 1)
            state.SkipWithError ("read failed");
    }
    state.SetComplexityN (state.range (0));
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
BENCHMARK (juceParserOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (readManyKeys)->RangeMultiplier (4)->Range (1 << 12, 1 << 16)->Unit (benchmark::kMillisecond)->Complexity();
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

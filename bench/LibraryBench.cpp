// How long the library takes with a full set of 896 presets: parsing the
// embedded factory set (done at every processor construction) and writing
// plus verifying a library file (after every scan, import or factory load),
// and the librarian's steps on a full library, each with its verified write:
// store, rename, move, delete, a favourite toggled, and importing a .syx file
// of 896 dumps; and guessing the category of every preset, as each FIND
// keystroke does.

#include <benchmark/benchmark.h>

#include "LibraryEditor.h"
#include "PresetLibrary.h"
#include "SharedLibrary.h"
#include "SoundCategory.h"
#include "SyxFile.h"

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

// A full library in its own file, edited through the shared library (the
// outside-change check and the verified write included), as the page does.
struct FullLibrary
{
    juce::File folder = juce::File::createTempFile ("tarnwick-bench");
    std::shared_ptr<SharedLibrary> shared = SharedLibrary::attach (folder.getChildFile ("voyager_presets.json"));

    FullLibrary()
    {
        shared->library.readJson (PresetLibrary::factoryJson());
        shared->save();
    }
    ~FullLibrary() { folder.deleteRecursively(); }
};

void check (benchmark::State& state, const LibraryEditor::Result& result)
{
    if (! result.ok)
        state.SkipWithError (result.text.toRawUTF8());
}

void storeIntoFullLibrary (benchmark::State& state)
{
    FullLibrary lib;
    PanelDump sound {};
    if (const auto* first = lib.shared->library.get (0, 0))
        voy::dumpFromReply (first->dump, sound);
    int n = 0;
    for (auto _ : state)
        check (state, lib.shared->editor.store ({ 3, n++ % 128 }, sound));
}

void renameInFullLibrary (benchmark::State& state)
{
    FullLibrary lib;
    int n = 0;
    for (auto _ : state)
        check (state, lib.shared->editor.rename ({ 2, 5 }, "Name " + juce::String (n++)));
}

void moveInFullLibrary (benchmark::State& state)
{
    FullLibrary lib;
    for (auto _ : state)
        check (state, lib.shared->editor.move ({ 0, 0 }, { 6, 127 }));   // a swap
}

void deleteAndUndoInFullLibrary (benchmark::State& state)
{
    FullLibrary lib;
    for (auto _ : state)
    {
        check (state, lib.shared->editor.remove ({ 1, 1 }));
        check (state, lib.shared->editor.undo());
    }
}

void toggleFavouriteInFullLibrary (benchmark::State& state)
{
    FullLibrary lib;
    bool on = false;
    for (auto _ : state)
        check (state, lib.shared->editor.setFavourite ({ 4, 17 }, on = ! on));
}

void guessEveryCategory (benchmark::State& state)
{
    PresetLibrary library;
    library.readJson (PresetLibrary::factoryJson());
    for (auto _ : state)
        for (auto& [key, preset] : library.presets)
            benchmark::DoNotOptimize (guessCategory (preset));
}

void importSyxOf896Dumps (benchmark::State& state)
{
    FullLibrary lib;
    std::vector<std::vector<uint8_t>> dumps;
    for (auto& [key, preset] : lib.shared->library.presets)
        dumps.push_back (preset.dump);
    const auto file = lib.folder.getChildFile ("all.syx");
    syx::writeFile (file, syx::build (dumps, 0));

    for (auto _ : state)
    {
        const auto reading = syx::readFile (file);
        check (state, lib.shared->editor.importPresets ({ 0, 0 }, syx::presetsFrom (reading.contents), true));
    }
}
}

BENCHMARK (storeIntoFullLibrary)->Unit (benchmark::kMillisecond);
BENCHMARK (renameInFullLibrary)->Unit (benchmark::kMillisecond);
BENCHMARK (moveInFullLibrary)->Unit (benchmark::kMillisecond);
BENCHMARK (deleteAndUndoInFullLibrary)->Unit (benchmark::kMillisecond);
BENCHMARK (toggleFavouriteInFullLibrary)->Unit (benchmark::kMillisecond);
BENCHMARK (importSyxOf896Dumps)->Unit (benchmark::kMillisecond);
BENCHMARK (guessEveryCategory)->Unit (benchmark::kMillisecond);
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

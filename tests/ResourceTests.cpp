// The resources compiled into the plug-in: the BinaryData table and lookups,
// the typefaces, and the factory set (its shape, its sounds, and that the
// generator still produces the committed file byte for byte).

#include <gtest/gtest.h>

#include "FactorySet.h"
#include "PresetLibrary.h"
#include "VoyagerModel.h"

#include <BinaryData.h>

#include <cstring>

namespace
{
struct Resource
{
    const char* name;
    const char* file;
    const char* data;
    int size;
};

const Resource resources[] {
    { "InterMedium_ttf", "Inter-Medium.ttf", BinaryData::InterMedium_ttf, BinaryData::InterMedium_ttfSize },
    { "InterSemiBold_ttf", "Inter-SemiBold.ttf", BinaryData::InterSemiBold_ttf, BinaryData::InterSemiBold_ttfSize },
    { "InterDisplayMedium_ttf", "InterDisplay-Medium.ttf", BinaryData::InterDisplayMedium_ttf, BinaryData::InterDisplayMedium_ttfSize },
    { "InterDisplaySemiBold_ttf", "InterDisplay-SemiBold.ttf", BinaryData::InterDisplaySemiBold_ttf, BinaryData::InterDisplaySemiBold_ttfSize },
    { "IBMPlexMonoMedium_ttf", "IBMPlexMono-Medium.ttf", BinaryData::IBMPlexMonoMedium_ttf, BinaryData::IBMPlexMonoMedium_ttfSize },
    { "factory_presets_json", "factory_presets.json", BinaryData::factory_presets_json, BinaryData::factory_presets_jsonSize },
};

PanelDump dumpOf (const VoyagerPreset& preset)
{
    PanelDump dump {};
    // Copies the 143 bytes from offset 5 up to offset 148 of the stored dump into a zeroed
    // PanelDump, so the voy readers see the panel values without the first five bytes of the
    // stored message.
    std::copy (preset.dump.begin() + 5, preset.dump.begin() + 148, dump.begin());
    return dump;
}

int valueOf (const PanelDump& dump, const char* id)
{
    // Looks the control up by id and reads its value from the dump; an unknown id goes through
    // voy::indexOf unchecked, so the ids below must exist.
    return voy::readValue (dump, voy::controls()[(size_t) voy::indexOf (id)]);
}

const PresetLibrary& factorySet()
{
    // Parsed once on first use in a function-local static and shared by every FactorySet test, so
    // the shipped JSON is read a single time per run.
    static const PresetLibrary library = [] {
        PresetLibrary l;
        l.readJson (PresetLibrary::factoryJson());
        return l;
    }();
    return library;
}
}

//==============================================================================
TEST (Resources, TableInItsFixedOrder)
{
    // The loop below walks exactly six entries of both BinaryData arrays, so the count is asserted
    // first to keep it from reading past a shorter table.
    ASSERT_EQ (BinaryData::namedResourceListSize, 6);
    for (int i = 0; i < 6; ++i)
    {
        const auto& r = resources[i];
        EXPECT_STREQ (BinaryData::namedResourceList[i], r.name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], r.file);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.name), r.file);

        // Starts at -1 so a lookup that never writes the size shows up as a mismatch instead of
        // passing by accident.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (r.name, size), r.data) << r.name;
        EXPECT_EQ (size, r.size) << r.name;
        EXPECT_GT (r.size, 0);
    }
}

TEST (Resources, LookupIsByTheNameHash)
{
    // h = 31 * h + byte over the name selects the resource: a different name
    // with the same hash finds the same bytes, and anything else finds none.
    const auto hash = [] (const char* name) {
        // Worked example: the names differ only in their last two bytes, 'o' 'n' against 'p' 'O';
        // 31*111+110 and 31*112+79 are both 3551, so the two hashes match.
        uint32_t h = 0;
        for (; *name != 0; ++name)
            h = 31 * h + (uint8_t) *name;
        return h;
    };
    // Without this collision the first case below would only show that an unknown name finds
    // nothing, not that the lookup goes by hash alone.
    ASSERT_EQ (hash ("factory_presets_jspO"), hash ("factory_presets_json"));

    struct Case
    {
        const char* name;
        const char* data;
        int size;
    };
    const Case cases[] {
        { "factory_presets_jspO", BinaryData::factory_presets_json, BinaryData::factory_presets_jsonSize },
        { "factory_presets.json", nullptr, 0 },
        { "Inter-Medium.ttf", nullptr, 0 },
        { "intermedium_ttf", nullptr, 0 },
        { "", nullptr, 0 },
    };
    // The original filename, a lower-case identifier and the empty string must all come back null
    // with size 0, so a lookup that misses has to reset the size as well as return null.
    for (auto& c : cases)
    {
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (c.name, size), c.data) << c.name;
        EXPECT_EQ (size, c.size) << c.name;
    }
    // The filename lookup takes identifier names only, so an original filename passed as the key
    // finds nothing.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("factory_presets.json"), nullptr);
}

TEST (Resources, TypefacesLoadFromMemory)
{
    struct Case
    {
        const char* data;
        int size;
        const char* family;
    };
    const Case cases[] {
        { BinaryData::InterMedium_ttf, BinaryData::InterMedium_ttfSize, "Inter" },
        { BinaryData::InterSemiBold_ttf, BinaryData::InterSemiBold_ttfSize, "Inter" },
        { BinaryData::InterDisplayMedium_ttf, BinaryData::InterDisplayMedium_ttfSize, "Inter Display" },
        { BinaryData::InterDisplaySemiBold_ttf, BinaryData::InterDisplaySemiBold_ttfSize, "Inter Display" },
        { BinaryData::IBMPlexMonoMedium_ttf, BinaryData::IBMPlexMonoMedium_ttfSize, "IBM Plex Mono" },
    };
    for (auto& c : cases)
    {
        EXPECT_EQ (std::memcmp (c.data, "\x00\x01\x00\x00", 4), 0) << c.family << ": a TrueType file";
        // Each face is built straight from the embedded bytes; the name is checked only by prefix,
        // so a style suffix after the family is allowed.
        const auto typeface = juce::Typeface::createSystemTypefaceFor (c.data, (size_t) c.size);
        ASSERT_NE (typeface, nullptr) << c.family;
        EXPECT_TRUE (typeface->getName().startsWith (c.family)) << typeface->getName();
    }
}

//==============================================================================
TEST (FactorySet, ShapeOfTheShippedFile)
{
    const auto text = PresetLibrary::factoryJson();
    // The decoded text must be exactly as long as the embedded bytes, so nothing is lost or added
    // when the JSON becomes a juce::String.
    EXPECT_EQ ((int) text.getNumBytesAsUTF8(), BinaryData::factory_presets_jsonSize);

    const auto& library = factorySet();
    ASSERT_EQ (library.presets.size(), 896u);

    // One line, no blanks between tokens: exactly the compact serialisation.
    EXPECT_EQ (text, library.toJson (PresetLibrary::Spacing::compact));

    // The walk steps one map entry per bank and program and compares each key, so it holds only if
    // the map iterates in bank-then-program order with no gaps or extras.
    auto next = library.presets.begin();
    for (int bank = 0; bank < voy::kNumBanks; ++bank)
        for (int program = 0; program < voy::kNumPrograms; ++program, ++next)
        {
            const auto key = PresetLibrary::key (bank, program);
            ASSERT_EQ (next->first, key);
            const auto& preset = next->second;

            ASSERT_TRUE (preset.hasValidDump()) << key;
            EXPECT_EQ (preset.dump[3], 0) << key << ": device ID";
            // The stored CC pairs must be the ones derived from the stored dump, so the two copies
            // of a sound can never disagree.
            EXPECT_EQ (preset.cc, voy::ccPairsFromDump (dumpOf (preset))) << key;
            EXPECT_EQ (preset.cc.size(), (size_t) voy::kCcPairsSize) << key;

            EXPECT_FALSE (preset.name.isEmpty()) << key;
            EXPECT_LE (preset.name.length(), voy::kNameLength) << key;
            EXPECT_TRUE (preset.name.containsOnly (" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                   "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"))
                << key;
            // The name in the preset record must match the name written in its own dump.
            EXPECT_EQ (voy::getName (dumpOf (preset)), preset.name) << key;
        }
}

TEST (FactorySet, EverySoundCanBeHeard)
{
    // Catches a design slip that would ship a silent program.
    for (auto& [key, preset] : factorySet().presets)
    {
        const auto dump = dumpOf (preset);
        // A sound counts only if some source is both switched on and mixed above zero; a
        // switched-on oscillator at mix 0 does not count.
        const bool source = (valueOf (dump, "osc1On") == 1 && valueOf (dump, "mixOsc1") > 0)
                         || (valueOf (dump, "osc2On") == 1 && valueOf (dump, "mixOsc2") > 0)
                         || (valueOf (dump, "osc3On") == 1 && valueOf (dump, "mixOsc3") > 0)
                         || (valueOf (dump, "noiseOn") == 1 && valueOf (dump, "mixNoise") > 0);
        EXPECT_TRUE (source) << key;
        EXPECT_GE (valueOf (dump, "masterVol"), voy::kKnobMax / 2) << key;
        // A program with both sustain and decay at zero is rejected.
        EXPECT_TRUE (valueOf (dump, "vSustain") > 0 || valueOf (dump, "vDecay") > 0) << key;
    }
}

TEST (FactorySet, StartUpSoundIsAPlayableLead)
{
    const auto* first = factorySet().get (0, 0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->name, "Fat Classic Lead");

    const auto dump = dumpOf (*first);
    EXPECT_EQ (valueOf (dump, "envGate"), 0) << "plays from the keyboard";
    EXPECT_EQ (valueOf (dump, "osc1Oct"), 2) << "8' pitch";
    EXPECT_EQ (valueOf (dump, "vAttack"), 0);
    EXPECT_GT (valueOf (dump, "vSustain"), voy::kKnobMax * 8 / 10);
    // Master volume must lie within 200 of three quarters of full scale.
    EXPECT_NEAR (valueOf (dump, "masterVol"), voy::kKnobMax * 3 / 4, 200);
}

TEST (FactorySet, GeneratorReproducesTheShippedFileByteForByte)
{
    const auto generated = factory::makeJson();
    // Sizes are compared first so the memcmp below never reads past the end of the shorter buffer,
    // and the message says how to regenerate the file.
    ASSERT_EQ ((int) generated.getNumBytesAsUTF8(), BinaryData::factory_presets_jsonSize)
        << "rebuild it with tools/make_factory_presets";
    EXPECT_EQ (std::memcmp (generated.toRawUTF8(), BinaryData::factory_presets_json, (size_t) BinaryData::factory_presets_jsonSize), 0);
}

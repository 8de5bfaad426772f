// test-labels: host
// Loads the built plug-in binaries the way a DAW does, through JUCE's own
// plug-in hosting, in a process that does not link the plug-in's code.

#include <JuceHeader.h>
#include <gtest/gtest.h>
#include <cstdlib>

#include "VoyagerModel.h"

namespace
{
struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    std::function<juce::String()> identifier;   // file or URI of our plug-in
};

// Set by CTest: where the build put the plug-ins.
juce::String fromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String (value) : juce::String();
}

std::vector<Format> formats()
{
    return {
        { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); },
                  [] { return fromEnvironment ("TARNWICK_VST3_BUNDLE"); } },
        { "LV2",  [] {
                      auto f = std::make_unique<juce::LV2PluginFormat>();
                      f->searchPathsForPlugins (juce::FileSearchPath (juce::File (fromEnvironment ("TARNWICK_LV2_BUNDLE")).getParentDirectory().getFullPathName()), true, false);
                      return std::unique_ptr<juce::AudioPluginFormat> (std::move (f));
                  },
                  [] { return fromEnvironment ("TARNWICK_LV2_URI"); } },
    };
}

class HostTest : public testing::TestWithParam<Format> {};

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format,
                                                        const juce::String& identifier,
                                                        juce::String& error)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, identifier);
    if (types.isEmpty())
    {
        error = "no plug-in found at " + identifier;
        return {};
    }
    return format.createInstanceFromDescription (*types[0], 48000.0, 128, error);
}
}

TEST_P (HostTest, ScansInstantiatesAndShowsTheSynthControlsFirst)
{
    const auto& f = GetParam();
    auto format = f.make();
    juce::String error;
    auto plugin = instantiate (*format, f.identifier(), error);
    ASSERT_NE (plugin, nullptr) << error;

    EXPECT_EQ (plugin->getName(), juce::String ("Tarnwick"));
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    const auto& params = plugin->getParameters();
    const auto& controls = voy::controls();
    ASSERT_GE (params.size(), (int) controls.size());
    for (size_t i = 0; i < controls.size(); ++i)
        EXPECT_EQ (params[(int) i]->getName (256), juce::String (controls[i].name)) << "parameter " << i;

    plugin->setPlayConfigDetails (0, 2, 48000.0, 128);
    plugin->prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    for (int block = 0; block < 50; ++block)
    {
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);   // the plug-in must clear what it is given
        midi.clear();
        plugin->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
    }
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostTest, testing::ValuesIn (formats()),
                          [] (const auto& info) { return std::string (info.param.name); });

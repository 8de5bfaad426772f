#include "PluginProcessor.h"

VoyagerProcessor::VoyagerProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VoyagerProcessor(); }

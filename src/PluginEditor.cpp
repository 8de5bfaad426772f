#include "PluginEditor.h"
#include "PluginProcessor.h"

VoyagerEditor::VoyagerEditor (VoyagerProcessor& p) : juce::AudioProcessorEditor (p)
{
    setSize (1213, 646);
}

void VoyagerEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

#pragma once
// Placeholder editor: replaced by the real one.
#include <JuceHeader.h>

class VoyagerProcessor;

class VoyagerEditor : public juce::AudioProcessorEditor
{
public:
    explicit VoyagerEditor (VoyagerProcessor&);
    void paint (juce::Graphics&) override;
};

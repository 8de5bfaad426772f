/*
 * Constructs the processor and checks the name getName returns.
 */
#include <gtest/gtest.h>
#include "PluginProcessor.h"

TEST (Smoke, ProcessorBuilds)
{
    VoyagerProcessor p;
    EXPECT_EQ (p.getName(), juce::String ("Tarnwick"));
}

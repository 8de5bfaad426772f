// Main of the hosting tests: a private HOME, JUCE's message manager, GoogleTest.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    std::string home = "/tmp/tarnwick-host-home-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 2;
    setenv ("HOME", home.c_str(), 1);

    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }
    juce::File (home).deleteRecursively();
    return result;
}

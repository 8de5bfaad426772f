// Common main of every test binary: points HOME at a private temporary folder
// before JUCE looks at it, starts JUCE's message manager, then runs GoogleTest.

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "TestSupport.h"

namespace
{
std::string makePrivateHome()
{
    std::string tmpl = "/tmp/tarnwick-test-home-XXXXXX";
    if (mkdtemp (tmpl.data()) == nullptr)
        std::abort();
    return tmpl;
}
}

int main (int argc, char** argv)
{
    const auto home = makePrivateHome();
    setenv ("HOME", home.c_str(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");
    unsetenv ("XDG_DOCUMENTS_DIR");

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

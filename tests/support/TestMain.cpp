// Common main of every test binary: points HOME at a private temporary folder
// before JUCE looks at it, starts JUCE's message manager, then runs GoogleTest.
// On Windows the tests run under Wine in a prefix of their own, whose user
// profile stands in for the private home.

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "WindowsHeaders.h"
#if ! defined(_WIN32)
 #include <unistd.h>
#endif

namespace
{
#if defined(_WIN32)
// The tests empty the user profile's folders; a real Windows user's profile
// must never be the one they empty.
bool inPrivateWinePrefix()
{
    const auto ntdll = GetModuleHandleA ("ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr
        && std::getenv ("WINEPREFIX") != nullptr;
}

int runTests (int argc, char** argv)
{
    if (! inPrivateWinePrefix())
    {
        std::fprintf (stderr, "These tests run only under Wine with a WINEPREFIX of their own.\n");
        return 2;
    }
    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        tarnwick::test::clearTestHome();
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
        tarnwick::test::clearTestHome();
    }
    return result;
}
#else
std::string makePrivateHome()
{
    std::string tmpl = "/tmp/tarnwick-test-home-XXXXXX";
    if (mkdtemp (tmpl.data()) == nullptr)
        std::abort();
    return tmpl;
}

int runTests (int argc, char** argv)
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
#endif
}

int main (int argc, char** argv)
{
    return runTests (argc, argv);
}

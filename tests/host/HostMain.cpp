// Main of the hosting tests: a private HOME, JUCE's message manager, GoogleTest.
// On Windows they run under Wine in a prefix of their own, whose user profile
// stands in for the private home.
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "WindowsHeaders.h"
#if ! JUCE_WINDOWS
 #include <dlfcn.h>
#endif

namespace
{
#if JUCE_WINDOWS
// The tests replace the user's library file: never on a real user's profile.
bool inPrivateWinePrefix()
{
    const auto ntdll = GetModuleHandleA ("ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr
        && std::getenv ("WINEPREFIX") != nullptr;
}
#else
// Like the toolkits DAWs are built on, the host keeps an X error handler that
// reports and carries on: Xlib's default one ends the whole process on any
// stray request, even one from a plug-in's window that does no harm.
struct XErrorEventHead
{
    int type;
    void* display;
    unsigned long resourceid, serial;
    unsigned char error_code, request_code, minor_code;
};
using XErrorHandler = int (*) (void*, XErrorEventHead*);

int reportXError (void*, XErrorEventHead* event)
{
    static int reported = 0;   // the first few are enough to see what happens
    if (++reported <= 5)
        std::fprintf (stderr, "X error %d in request %d (ignored)\n", (int) event->error_code, (int) event->request_code);
    return 0;
}

void installTolerantXErrorHandler()
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (x11, "XSetErrorHandler")))
            set (reportXError);
}
#endif

int runTests (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }
    return result;
}
}

int main (int argc, char** argv)
{
#if JUCE_WINDOWS
    if (! inPrivateWinePrefix())
    {
        std::fprintf (stderr, "These tests run only under Wine with a WINEPREFIX of their own.\n");
        return 2;
    }
    return runTests (argc, argv);
#else
    std::string home = "/tmp/tarnwick-host-home-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 2;
    setenv ("HOME", home.c_str(), 1);
    installTolerantXErrorHandler();
    const int result = runTests (argc, argv);
    juce::File (home).deleteRecursively();
    return result;
#endif
}

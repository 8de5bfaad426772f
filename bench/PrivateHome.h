#pragma once
// The main of a benchmark that builds processors: HOME points at a private
// temporary folder first, so no run touches the real user's settings or
// library, and JUCE's message manager runs for the benchmarks.

#include <JuceHeader.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

inline int runBenchmarksInPrivateHome (int argc, char** argv)
{
    std::string home = "/tmp/tarnwick-bench-home-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 1;
    setenv ("HOME", home.c_str(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        juce::DeletedAtShutdown::deleteAll();
    }
    juce::File (home).deleteRecursively();
    return result;
}

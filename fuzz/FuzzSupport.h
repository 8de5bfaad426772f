#pragma once
// Shared by the fuzz targets: a private home folder (the processor reads and
// writes its settings and library there), a message loop, and one processor
// reused across inputs — building one per input would leave the fuzzer a few
// executions per second.

#include <JuceHeader.h>

#include <cstdlib>
#include <memory>

#include "Clock.h"
#include "PluginProcessor.h"
#include "VirtualMidi.h"

// libFuzzer's entry point, defined by each target.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace tarnwick::fuzz
{
// Stops the run at once: a broken invariant is a finding like a crash.
// clang-format off
#define FUZZ_CHECK(condition) do { if (! (condition)) { std::fprintf (stderr, "check failed: %s\n", #condition); std::abort(); } } while (false)
// clang-format on

inline void useTemporaryHome()
{
    static char home[] = "/tmp/tarnwick-fuzz-home-XXXXXX";
    if (mkdtemp (home) != nullptr)
        setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");
}

// One processor on virtual ports that lead nowhere, made on first use.
struct Rig
{
    Rig()
    {
        useTemporaryHome();
        juce::MessageManager::getInstance();
        processor = std::make_unique<VoyagerProcessor> (Clock::system(), midi);
        processor->setPlayConfigDetails (0, 2, 48000.0, 128);
        processor->prepareToPlay (48000.0, 128);
    }

    // Runs what the processor deferred to its message thread now and then.
    void pump()
    {
        if (++calls % 64 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    static Rig& get()
    {
        static Rig rig;
        return rig;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    tarnwick::test::VirtualMidi midi;
    std::unique_ptr<VoyagerProcessor> processor;
    int calls = 0;
};

inline juce::String textOf (const uint8_t* data, size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}
}

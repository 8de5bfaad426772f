// processBlock for a 128-sample block at 48 kHz with all 64 parameters
// changing, three sequencer rows playing and 32 MIDI events, reported as a
// share of the block's real-time budget (2.667 ms).
//
// Only processBlock is timed, in CPU time of the calling thread: the host's
// side (setting 64 parameters, filling the MIDI buffer) is not the plug-in's
// cost, and a loaded machine's preemption is not either.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "HostHarness.h"

using namespace tarnwick::test;

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

void processBlockAllChanging (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    HostHarness::Options o;
    o.blockSize = 128;
    HostHarness h (o);
    auto& p = h.proc();

    const char* targets[] = { "cutoff", "resonance", "mixOsc1" };
    for (int r = 0; r < 3; ++r)
    {
        auto& row = p.seqRows[(size_t) r];
        row.target = voy::indexOf (targets[r]);
        row.rate = 3;
        row.smooth = r == 1;
        for (int k = 0; k < 16; ++k)
            row.steps[(size_t) k] = 0.06f * (float) (k + 1);
    }
    h.playHead.playing = true;
    h.playHead.bpm = 140.0;

    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    midi.ensureSize (32 * 16);
    int block = 0;
    double total = 0;

    for (auto _ : state)
    {
        // the host's side of the block: new values for every parameter, 32 events
        for (int i = 0; i < 64; ++i)
            p.params[(size_t) i]->setValue ((float) ((block + i) % 2));
        midi.clear();
        for (int e = 0; e < 32; ++e)
            midi.addEvent (e % 2 ? juce::MidiMessage::noteOff (1, 40 + e) : juce::MidiMessage::noteOn (1, 40 + e, (juce::uint8) 90), e * 4);

        const double start = threadCpuSeconds();
        p.processBlock (audio, midi);
        const double spent = threadCpuSeconds() - start;
        state.SetIterationTime (spent);
        total += spent;
        h.playHead.ppq += 128.0 * h.playHead.bpm / (60.0 * 48000.0);
        ++block;
    }

    const double budgetSeconds = 128.0 / 48000.0;
    state.counters["budget_%"] = 100.0 * total / (double) state.iterations() / budgetSeconds;
}
}

BENCHMARK (processBlockAllChanging)->UseManualTime()->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // The harness writes a settings file and the processor reads its library:
    // keep both away from the real user's folders.
    char home[] = "/tmp/tarnwick-bench-home-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;
    setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::File (home).deleteRecursively();
    return 0;
}

// processBlock for a 128-sample block at 48 kHz with all 64 parameters
// changing, three sequencer rows playing and 32 MIDI events, reported as a
// share of the block's real-time budget (2.667 ms).
//
// Only processBlock is timed: the host's side (setting 64 parameters, filling
// the MIDI buffer) is not the plug-in's cost. Each block is timed on the
// steady clock, less the cost of reading it (measured as an empty interval,
// printed as clock_us); the budget share is taken from the median block, so a
// loaded machine's preemption of a few blocks does not count as the plug-in's
// cost (the mean is printed too).
//
// A core shared with another hardware thread (SMT, or a virtual machine's
// vCPUs on one core) runs the same block at about half speed while the other
// thread is busy, often for long stretches of blocks: the median
// then measures the neighbour as much as the plug-in. quiet_budget_% is the
// median of the quietest run of 300 consecutive blocks, the figure for a core
// of one's own; on a machine without such stretches it is about budget_%.
//
// Between blocks the bench waits, untimed, until the link's sending thread
// has sent the block's notes, as it has time to in a host. Blocks given faster
// than it can send would fill the link's FIFO and time the cheaper path of
// entries dropped on a full FIFO.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <vector>
#include <thread>

#include "HostHarness.h"
#include "ProcessorTestAccess.h"

using namespace tarnwick::test;

namespace
{
using SteadyClock = std::chrono::steady_clock;

double secondsBetween (SteadyClock::time_point a, SteadyClock::time_point b)
{
    return std::chrono::duration<double> (b - a).count();
}

// What an interval with nothing in it measures.
double emptyIntervalSeconds()
{
    constexpr int n = 100000;
    double total = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto start = SteadyClock::now();
        total += secondsBetween (start, SteadyClock::now());
    }
    return total / n;
}

// The lowest median among runs of `window` consecutive entries, one run
// starting every tenth of a window.
double quietMedian (const std::vector<double>& times, size_t window)
{
    window = std::min (window, times.size());
    if (window == 0)
        return 0.0;
    double best = std::numeric_limits<double>::max();
    std::vector<double> w (window);
    for (size_t start = 0; start + window <= times.size(); start += window / 10 + 1)
    {
        std::copy_n (times.begin() + (std::ptrdiff_t) start, window, w.begin());
        std::nth_element (w.begin(), w.begin() + (std::ptrdiff_t) (window / 2), w.end());
        best = std::min (best, w[window / 2]);
    }
    return best;
}

void processBlockAllChanging (benchmark::State& state)
{
    const bool paced = state.range (0) != 0;
    const juce::ScopedJuceInitialiser_GUI juce;
    HostHarness::Options o;
    o.blockSize = 128;
    HostHarness h (o);
    auto& p = h.proc();

    const char* targets[] = { "cutoff", "resonance", "mixOsc1" };
    for (int r = 0; r < 3; ++r)
    {
        auto& row = ProcessorTestAccess::seqRows (p)[(size_t) r];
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
    std::vector<double> times;
    times.reserve ((size_t) state.max_iterations);
    const double clockCost = emptyIntervalSeconds();

    auto nextBlock = SteadyClock::now();
    for (auto _ : state)
    {
        if (paced)
        {
            // a host's pace: one block every 128 samples of real time
            nextBlock += std::chrono::microseconds (2667);
            std::this_thread::sleep_until (nextBlock);
        }

        // the host's side of the block: new values for every parameter, 32 events
        for (int i = 0; i < 64; ++i)
            p.params[(size_t) i]->setValue ((float) ((block + i) % 2));
        midi.clear();
        for (int e = 0; e < 32; ++e)
            midi.addEvent (e % 2 ? juce::MidiMessage::noteOff (1, 40 + e) : juce::MidiMessage::noteOn (1, 40 + e, (juce::uint8) 90), e * 4);

        const int sentBefore = p.getLink().sentCount.load();
        const auto start = SteadyClock::now();
        p.processBlock (audio, midi);
        const double spent = std::max (0.0, secondsBetween (start, SteadyClock::now()) - clockCost);
        state.SetIterationTime (spent);

        // the notes are due at once (the harness's clock stands still)
        const auto giveUp = SteadyClock::now() + std::chrono::milliseconds (100);
        while (p.getLink().sentCount.load() < sentBefore + 32 && SteadyClock::now() < giveUp)
            std::this_thread::yield();
        if (times.size() < times.capacity())
            times.push_back (spent);
        h.playHead.ppq += 128.0 * h.playHead.bpm / (60.0 * 48000.0);
        ++block;
    }

    const double budgetSeconds = 128.0 / 48000.0;
    double total = 0;
    for (auto t : times)
        total += t;
    state.counters["quiet_budget_%"] = 100.0 * quietMedian (times, 300) / budgetSeconds;   // before the median reorders them
    const auto mid = times.begin() + (std::ptrdiff_t) (times.size() / 2);
    std::nth_element (times.begin(), mid, times.end());
    state.counters["budget_%"] = 100.0 * *mid / budgetSeconds;
    state.counters["mean_budget_%"] = 100.0 * total / (double) times.size() / budgetSeconds;
    state.counters["clock_us"] = clockCost * 1e6;
    state.counters["sent_per_block"] = (double) p.getLink().sentCount.load() / (double) block;   // 32 notes and the paced controllers: nothing dropped
}
}

// Arg 0: each block as soon as the link has sent the previous one's notes
// (warm caches, the usual figure); arg 1: one block per 2.67 ms of real time,
// as a host calls it, so each block starts with whatever the machine left in
// the caches meanwhile.
BENCHMARK (processBlockAllChanging)->ArgName ("paced")->Arg (0)->Arg (1)->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);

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

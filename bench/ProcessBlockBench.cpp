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
//
// processBlockReturnRatio runs the same blocks through two instances side by
// side, one block each in turn: one whose track gives it no input (the block
// as before the Voyager's audio came back through it), one with a stereo
// return playing (passed to the output and metered), with arg 1 also captured
// as while MEASURE runs. return_ratio is the median block's cost with the
// return over the median without it; taken in turn, a machine whose speed
// drifts slows both alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

double medianOf (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    const auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
    std::nth_element (v.begin(), mid, v.end());
    return *mid;
}

// One instance in the all-changing scenario: 64 parameters, three rows, 32 events a block.
struct BlockRig
{
    explicit BlockRig (bool withInput) : h (options())
    {
        auto& p = h.proc();
        if (! withInput)
        {
            auto layout = p.getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
            p.setBusesLayout (layout);
            p.prepareToPlay (48000.0, 128);
        }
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
        midi.ensureSize (32 * 16);
    }

    static HostHarness::Options options()
    {
        HostHarness::Options o;
        o.blockSize = 128;
        return o;
    }

    // The host's side of the block (untimed): new values for every parameter,
    // 32 events, and the Voyager's audio on the input when fillReturn.
    void prepareBlock (bool fillReturn)
    {
        auto& p = h.proc();
        for (int i = 0; i < 64; ++i)
            p.params[(size_t) i]->setValue ((float) ((block + i) % 2));
        midi.clear();
        for (int e = 0; e < 32; ++e)
            midi.addEvent (e % 2 ? juce::MidiMessage::noteOff (1, 40 + e) : juce::MidiMessage::noteOn (1, 40 + e, (juce::uint8) 90), e * 4);
        if (fillReturn)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    audio.setSample (c, i, 0.3f * (float) std::sin (0.05 * (double) (block * 128 + i) + c));
        else
            audio.setNotClear();   // a host's buffer comes in as it was left
        sentBefore = p.getLink().sentCount.load();
    }

    // The timed part: processBlock alone, less the clock's own cost.
    double timedBlock (double clockCost)
    {
        const auto start = SteadyClock::now();
        h.proc().processBlock (audio, midi);
        return std::max (0.0, secondsBetween (start, SteadyClock::now()) - clockCost);
    }

    // Untimed: waits for the link to send the block's notes (due at once:
    // the harness's clock stands still) and moves the play head on.
    void finishBlock()
    {
        auto& p = h.proc();
        const auto giveUp = SteadyClock::now() + std::chrono::milliseconds (100);
        while (p.getLink().sentCount.load() < sentBefore + 32 && SteadyClock::now() < giveUp)
            std::this_thread::yield();
        h.playHead.ppq += 128.0 * h.playHead.bpm / (60.0 * 48000.0);
        ++block;
    }

    HostHarness h;
    juce::AudioBuffer<float> audio { 2, 128 };
    juce::MidiBuffer midi;
    int block = 0, sentBefore = 0;
};

constexpr double budgetSeconds = 128.0 / 48000.0;

void processBlockAllChanging (benchmark::State& state)
{
    const bool paced = state.range (0) != 0;
    const juce::ScopedJuceInitialiser_GUI juce;
    BlockRig rig (true);   // the track's input connected, nothing on it
    auto& p = rig.h.proc();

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
        rig.prepareBlock (false);
        const double spent = rig.timedBlock (clockCost);
        state.SetIterationTime (spent);
        rig.finishBlock();
        if (times.size() < times.capacity())
            times.push_back (spent);
    }

    double total = 0;
    for (auto t : times)
        total += t;
    state.counters["quiet_budget_%"] = 100.0 * quietMedian (times, 300) / budgetSeconds;   // before the median reorders them
    state.counters["budget_%"] = 100.0 * medianOf (times) / budgetSeconds;
    state.counters["mean_budget_%"] = 100.0 * total / (double) times.size() / budgetSeconds;
    state.counters["clock_us"] = clockCost * 1e6;
    state.counters["sent_per_block"] = (double) p.getLink().sentCount.load() / (double) rig.block;   // 32 notes and the paced controllers: nothing dropped
}

void processBlockReturnRatio (benchmark::State& state)
{
    const bool capturing = state.range (0) != 0;
    const juce::ScopedJuceInitialiser_GUI juce;
    BlockRig without (false), with (true);
    auto& ret = with.h.proc().audioReturnPath();
    if (capturing)
        ret.startCapture();
    std::vector<float> drained;
    drained.reserve (AudioReturn::kCaptureSize);

    std::vector<double> timesWithout, timesWith;
    timesWithout.reserve ((size_t) state.max_iterations);
    timesWith.reserve ((size_t) state.max_iterations);
    const double clockCost = emptyIntervalSeconds();

    for (auto _ : state)
    {
        without.prepareBlock (false);
        with.prepareBlock (true);
        // which goes first alternates, so neither always meets the caches the other left
        double a, b;
        if (with.block % 2 == 0)
        {
            a = without.timedBlock (clockCost);
            b = with.timedBlock (clockCost);
        }
        else
        {
            b = with.timedBlock (clockCost);
            a = without.timedBlock (clockCost);
        }
        state.SetIterationTime (a + b);
        without.finishBlock();
        with.finishBlock();
        if (capturing)
        {
            drained.clear();
            ret.drain (drained);   // the message thread's side, untimed
        }
        if (timesWith.size() < timesWith.capacity())
        {
            timesWithout.push_back (a);
            timesWith.push_back (b);
        }
    }

    const double medianWithout = medianOf (timesWithout), medianWith = medianOf (timesWith);
    state.counters["without_budget_%"] = 100.0 * medianWithout / budgetSeconds;
    state.counters["with_budget_%"] = 100.0 * medianWith / budgetSeconds;
    state.counters["return_ratio"] = medianWithout > 0.0 ? medianWith / medianWithout : 0.0;
    state.counters["quiet_ratio"] = quietMedian (timesWith, 300) / std::max (1e-12, quietMedian (timesWithout, 300));
    state.counters["overflowed"] = ret.captureOverflowed() ? 1.0 : 0.0;
}
}

// Arg 0: each block as soon as the link has sent the previous one's notes
// (warm caches, the usual figure); arg 1: one block per 2.67 ms of real time,
// as a host calls it, so each block starts with whatever the machine left in
// the caches meanwhile.
BENCHMARK (processBlockAllChanging)->ArgName ("paced")->Arg (0)->Arg (1)->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);
// Arg 0: the return passed and metered; arg 1: also captured, as while MEASURE runs.
BENCHMARK (processBlockReturnRatio)->ArgName ("capturing")->Arg (0)->Arg (1)->UseManualTime()->Iterations (3000)->Unit (benchmark::kMicrosecond);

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

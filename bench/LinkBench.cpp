// Timing figures of the MIDI link on virtual ports; asserts nothing.
//
//   LinkBench [messages] [noteDelayMs ...]
//
// For each note delay: a simulated audio thread (48 kHz, 128-sample blocks)
// pushes timed notes at random sample positions, plus a timed controller pair
// per block, while another thread keeps the paced queue busy with controller
// pairs and panel dumps. Lateness = arrival at the port - due time. Then the
// CPU time of the idle sending thread over two seconds.

#include <JuceHeader.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "JuceCompat.h"
#include "MidiLink.h"
#include "ThreadProbe.h"
#include "VirtualMidi.h"

using tarnwick::test::VirtualMidi;

namespace
{
double now() { return juce::Time::getMillisecondCounterHiRes(); }

struct RealtimeThread : juce::Thread
{
    RealtimeThread (const juce::String& name, std::function<void()> fn, int rtPriority)
        : juce::Thread (name), body (std::move (fn))
    {
        compat::startRealtimeThread (*this, rtPriority);
    }
    ~RealtimeThread() override { stopThread (-1); }
    void run() override { body(); }
    std::function<void()> body;
};

constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 128;

struct Figures
{
    double p50 = 0, p99 = 0, max = 0, min = 0;
    int early = 0, lost = 0, over10 = 0;
    int stalls = 0;   // gaps over 10 ms seen by the control thread
    double worstStall = 0;
};

double percentile (const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto at = (size_t) std::min ((double) sorted.size() - 1, p * (double) (sorted.size() - 1) + 0.5);
    return sorted[at];
}

Figures measureLateness (int messages, double noteDelayMs)
{
    VirtualMidi ports;
    ports.addOutput ("out", "Bench Out");

    // Timed notes carry their sequence number in note and velocity (14 bits).
    std::vector<double> due ((size_t) messages, 0.0), arrived ((size_t) messages, -1.0);
    ports.connectOutput ("out", [&] (const juce::MidiMessage& m) {
        const auto t = now();
        const auto* d = m.getRawData();
        if (m.getRawDataSize() == 3 && (d[0] & 0xF0) == 0x90)
        {
            const auto seq = (size_t) ((d[1] << 7) | d[2]);
            if (seq < arrived.size())
                arrived[seq] = t;
        }
    });

    MidiLink link (ports);
    link.openOutput ("out", "");

    Figures f;
    std::atomic<bool> stop { false };
    std::thread busy ([&] {
        std::vector<uint8_t> dump (149, 0x10);
        dump.front() = 0xF0;
        dump.back() = 0xF7;
        for (int i = 0; ! stop; ++i)
        {
            link.sendPair (0, 3 + i % 28, 35 + i % 28, (i * 97) & 16383);
            if (i % 200 == 0)
                link.sendSysEx (dump);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // A control thread of the sending thread's priority that only sleeps in
    // 1 ms steps: its long gaps are stalls of the machine (a busy virtual
    // machine can hold any thread back), not of the link.
    std::atomic<bool> measuring { true };
    // clang-format off
    RealtimeThread control ("bench control", [&]
    {
        auto last = now();
        while (measuring)
        {
            juce::Thread::sleep (1);
            const auto t = now();
            if (t - last > 10.0)
            {
                ++f.stalls;
                f.worstStall = std::max (f.worstStall, t - last);
            }
            last = t;
        }
    }, 8);
    // clang-format on

    std::mt19937 random (1234);
    std::uniform_int_distribution<int> position (0, kBlock - 1);
    const double blockMs = 1000.0 * kBlock / kSampleRate;
    const double msPerSample = 1000.0 / kSampleRate;

    // Real audio threads run with realtime priority; a normal one would be
    // preempted between taking the time and pushing, and show as lateness.
    // clang-format off
    RealtimeThread audio ("bench audio", [&]
    {
        auto next = now();
        int seq = 0;
        while (seq < messages)
        {
            // audio thread: one block
            const auto t0 = now() + noteDelayMs;
            for (int i = 0; i < 4 && seq < messages; ++i, ++seq)
            {
                const auto t = t0 + position (random) * msPerSample;
                due[(size_t) seq] = t;
                const auto msg = juce::MidiMessage (0x90, (seq >> 7) & 127, seq & 127);
                link.pushTimedMessage (msg, t);
            }
            link.pushTimedCc (1, 19, 51, seq & 16383, t0);

            next += blockMs;
            std::this_thread::sleep_for (std::chrono::microseconds ((int64_t) std::max (0.0, (next - now()) * 1000.0)));
        }
    }, 9);
    // clang-format on
    audio.waitForThreadToExit (-1);
    juce::Thread::sleep ((int) noteDelayMs + 200);
    stop = true;
    measuring = false;
    busy.join();
    control.waitForThreadToExit (-1);

    std::vector<double> late;
    for (size_t i = 0; i < due.size(); ++i)
    {
        if (arrived[i] < 0)
        {
            ++f.lost;
            continue;
        }
        const auto l = arrived[i] - due[i];
        late.push_back (l);
        if (l < -0.25)
            ++f.early;
        if (l > 10.0)
            ++f.over10;
    }
    std::sort (late.begin(), late.end());
    f.p50 = percentile (late, 0.50);
    f.p99 = percentile (late, 0.99);
    f.max = late.empty() ? 0 : late.back();
    f.min = late.empty() ? 0 : late.front();
    ports.disconnectOutput ("out");
    return f;
}

double idleThreadCpuMs (int seconds)
{
    VirtualMidi ports;
    ports.addOutput ("out", "Bench Out");
    std::unique_ptr<MidiLink> link;
    const auto sender = tarnwick::test::threadsStartedBy ([&] { link = std::make_unique<MidiLink> (ports); });
    link->openOutput ("out", "");
    link->sendCc (0, 7, 1);
    juce::Thread::sleep (400);
    const auto before = tarnwick::test::threadCpuMs (sender);
    juce::Thread::sleep (1000 * seconds);
    return tarnwick::test::threadCpuMs (sender) - before;
}
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int messages = argc > 1 ? std::max (1, atoi (argv[1])) : 10000;
    std::vector<double> delays;
    for (int i = 2; i < argc; ++i)
        delays.push_back (atof (argv[i]));
    if (delays.empty())
        delays = { 10.0, 0.0 };

    std::printf ("timed-message lateness, %d notes, 48 kHz / 128-sample blocks, paced queue busy\n", messages);
    for (const auto delay : delays)
    {
        const auto f = measureLateness (messages, delay);
        std::printf ("  note delay %5.1f ms: p50 %.3f ms  p99 %.3f ms  max %.3f ms  min %.3f ms  "
                     "earlier than 0.25 ms: %d  later than 10 ms: %d  lost: %d\n"
                     "                      machine stalls over 10 ms seen by a control thread: %d (worst %.1f ms)\n",
                     delay, f.p50, f.p99, f.max, f.min, f.early, f.over10, f.lost, f.stalls, f.worstStall);
    }
    const int idleSeconds = 2;
    std::printf ("idle sending thread: %.1f ms CPU over %d s (clock-tick resolution)\n",
                 idleThreadCpuMs (idleSeconds), idleSeconds);
    return 0;
}

#pragma once
// The processor's time source. Every time the processor keeps (deadlines,
// gesture ends, block base times) is in milliseconds of one clock, so tests can
// run its 10 ms timer in simulated time. The MIDI link always paces in real
// time (juce::Time::getMillisecondCounterHiRes), which is why a manual clock
// starts at the real counter: timed entries pushed with manual times stay due
// "now-ish" for the link's thread.

#include <JuceHeader.h>
#include <atomic>

class Clock
{
public:
    virtual ~Clock() = default;

    // any thread; must not lock or allocate (the audio thread reads it).
    virtual double nowMs() const noexcept = 0;

    // The framework's high-resolution millisecond counter.
    static Clock& system() noexcept;
};

class SystemClock final : public Clock
{
public:
    double nowMs() const noexcept override { return juce::Time::getMillisecondCounterHiRes(); }
};

inline Clock& Clock::system() noexcept
{
    static SystemClock clock;
    return clock;
}

// A clock that only moves when told to; for tests and tools.
class ManualClock final : public Clock
{
public:
    ManualClock() noexcept : t (juce::Time::getMillisecondCounterHiRes()) {}
    explicit ManualClock (double startMs) noexcept : t (startMs) {}

    double nowMs() const noexcept override { return t.load (std::memory_order_acquire); }
    void set (double ms) noexcept { t.store (ms, std::memory_order_release); }
    void advance (double ms) noexcept { set (nowMs() + ms); }

private:
    std::atomic<double> t;
};

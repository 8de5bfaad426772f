#pragma once
// The processor's time source. Every time the processor keeps (deadlines,
// gesture ends, block base times) is in milliseconds of one clock, so tests can
// run its 10 ms timer in simulated time.
//
// The MIDI link paces on the real counter (juce::Time::getMillisecondCounterHiRes)
// unless the clock is stepped: a manual clock its tests keep near the real
// counter starts there, so timed entries pushed with its times stay due
// "now-ish" for the link's thread; a stepped clock is the only time there is,
// and the link paces on it without a thread (see MidiLink::pump).

#include <JuceHeader.h>
#include <atomic>

class Clock
{
public:
    virtual ~Clock() = default;

    // any thread; must not lock or allocate (the audio thread reads it).
    virtual double nowMs() const noexcept = 0;

    // Whether the clock moves only when its owner moves it, with no real time
    // meant between its steps.
    virtual bool isStepped() const noexcept { return false; }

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
    explicit ManualClock (double startMs, bool isSteppedClock = false) noexcept
        : t (startMs), stepped (isSteppedClock) {}

    double nowMs() const noexcept override { return t.load (std::memory_order_acquire); }
    bool isStepped() const noexcept override { return stepped; }
    void set (double ms) noexcept { t.store (ms, std::memory_order_release); }
    void advance (double ms) noexcept { set (nowMs() + ms); }

private:
    std::atomic<double> t;
    const bool stepped = false;
};

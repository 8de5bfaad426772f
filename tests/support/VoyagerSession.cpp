/*
 * Joins a HostHarness to a synth object on its virtual ports and moves both through time. On a
 * stepped clock, tick walks through each moment the link or the synth has due up to 10 ms ahead,
 * running what is due at each, then runs the timer; on the real clock it advances the manual
 * clock, runs the timer and waits in real time for the link to go quiet. lastSentCount holds the
 * link's sent count from the last settle, so a tick waits only when something was queued or sent
 * since.
 */
#include "VoyagerSession.h"
#include "ProcessorTestAccess.h"
#include "TestSupport.h"

#include <limits>

namespace tarnwick::test
{
HostHarness::Options VoyagerSession::defaultOptions()
{
    HostHarness::Options o;
    o.linkCheck = false;
    o.skipStartup = true;
    return o;
}

VoyagerSession::VoyagerSession (HostHarness::Options options)
    : harness (options),
      synth (harness.midi, HostHarness::outId, HostHarness::inId)
{
    if (simulated())
        synth.useClock (harness.clock);
}

void VoyagerSession::tick()
{
    if (simulated())
    {
        // Time passes before the timer runs, so answers and sends due within those 10 ms are
        // handled first.
        passTo (harness.clock.nowMs() + 10.0);
        proc().timerCallback();
        runDue();
        return;
    }
    harness.clock.advance (10.0);
    proc().timerCallback();
    if (proc().getLink().queuedCount.load() > 0 || proc().getLink().sentCount.load() != lastSentCount)
        settle();
}

void VoyagerSession::runFor (double ms)
{
    // A partial step rounds up: runFor (25) runs three ticks.
    for (double done = 0; done + 1e-9 < ms; done += 10.0)
        tick();
}

bool VoyagerSession::runUntil (const std::function<bool()>& condition, double maxMs)
{
    for (double done = 0; ! condition(); done += 10.0)
    {
        if (done >= maxMs)
            return false;
        tick();
    }
    return true;
}

void VoyagerSession::settle()
{
    if (simulated())
    {
        // bounded: a processor that keeps the link busy for good shows as a failure, not a hang
        const double until = harness.clock.nowMs() + 60000.0;
        runDue();
        while (harness.clock.nowMs() < until && passToNext()) {}
        return;
    }
    auto& link = proc().getLink();
    pumpUntil ([&] { return link.queuedCount.load() == 0; }, 5000);
    synth.waitUntilQuiet (5000);
    pumpUntil ([&] { return ! link.isUpdatePending(); }, 5000);
    lastSentCount = link.sentCount.load();
}

//==============================================================================
void VoyagerSession::runDue()
{
    auto& link = ProcessorTestAccess::link (proc());
    // Repeats pump, wait and hand-over until a round changes neither count, so an answer that
    // triggers another send is handled at the same moment; 100 rounds bound it.
    for (int k = 0; k < 100; ++k)
    {
        const int sent = link.sentCount.load(), got = link.receivedCount.load();
        link.pump();
        synth.waitUntilQuiet (5000);
        // the link's input hands over on the message thread: this one, now
        link.handleUpdateNowIfNeeded();
        if (link.sentCount.load() == sent && link.receivedCount.load() == got)
            break;
    }
}

double VoyagerSession::nextMomentMs()
{
    return juce::jmin (ProcessorTestAccess::link (proc()).nextEventMs(), synth.nextAnswerMs());
}

void VoyagerSession::moveClock (double t)
{
    // never back, and always on: a moment that cannot happen now must not stall the walk through time
    harness.clock.set (juce::jmax (t, harness.clock.nowMs() + 0.001));
    synth.timeMoved();
}

void VoyagerSession::passTo (double t)
{
    runDue();
    for (double next = nextMomentMs(); next <= t; next = nextMomentMs())
    {
        moveClock (next);
        runDue();
    }
    // After the last due moment at or before t, the clock still lands on t itself.
    if (t > harness.clock.nowMs())
    {
        moveClock (t);
        runDue();
    }
}

bool VoyagerSession::passToNext()
{
    const double next = nextMomentMs();
    // Infinity means neither the link nor the synth has anything due; this ends settle's loop.
    if (next == std::numeric_limits<double>::infinity())
        return false;
    moveClock (next);
    runDue();
    return true;
}

std::vector<std::vector<uint8_t>> VoyagerSession::synthHeard() const
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : synth.received())
        out.push_back (r.bytes);
    return out;
}
}

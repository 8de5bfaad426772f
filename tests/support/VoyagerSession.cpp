#include "VoyagerSession.h"
#include "TestSupport.h"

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
}

void VoyagerSession::tick()
{
    harness.clock.advance (10.0);
    proc().timerCallback();
    if (proc().getLink().queuedCount.load() > 0 || proc().getLink().sentCount.load() != lastSentCount)
        settle();
}

void VoyagerSession::runFor (double ms)
{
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
    auto& link = proc().getLink();
    pumpUntil ([&] { return link.queuedCount.load() == 0; }, 5000);
    synth.waitUntilQuiet (5000);
    pumpUntil ([&] { return ! link.isUpdatePending(); }, 5000);
    lastSentCount = link.sentCount.load();
}

std::vector<std::vector<uint8_t>> VoyagerSession::synthHeard() const
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : synth.received())
        out.push_back (r.bytes);
    return out;
}
}

/*
 * Moves a connection test through its two rounds: start asks with the configured ID, step opens
 * the round with every other ID once patienceMs has passed and then ends the test with a finding,
 * and takeAnswer ends it early when a matching dump arrives. heardFromSynth only records that
 * something came, which separates the two no-answer findings.
 */
#include "ConnectionTest.h"

void ConnectionTest::start (int configuredDeviceId, double now) noexcept
{
    current = State::askingConfiguredId;
    found = Finding::none;
    // Kept to seven bits, so only the low seven bits of the given ID are compared with an answer's
    // ID.
    configuredId = configuredDeviceId & 0x7F;
    answeredId = -1;
    askedAt = now;
    otherIdsAskedAt = 0;
    roundTrip = 0;
    heardSynth = false;
}

void ConnectionTest::stop() noexcept
{
    if (isRunning())
        current = State::idle;
}

bool ConnectionTest::takeAnswer (int deviceId, double now) noexcept
{
    if (! isRunning())
        return false;
    if (deviceId == configuredId)
    {
        found = Finding::answered;
        roundTrip = now - askedAt;
    }
    else if (current == State::askingOtherIds)
    {
        found = Finding::otherId;
        roundTrip = now - otherIdsAskedAt;
    }
    else
    {
        // During the first round only the configured ID is asked, so an answer with another ID is
        // ignored.
        return false;   // nobody asked for that ID yet
    }
    answeredId = deviceId;
    current = State::done;
    return true;
}

void ConnectionTest::heardFromSynth() noexcept
{
    if (isRunning())
        heardSynth = true;
}

ConnectionTest::Step ConnectionTest::step (double now) noexcept
{
    // Each round gets its own patienceMs, so a silent synth ends the test after two of them.
    if (current == State::askingConfiguredId && now >= askedAt + patienceMs)
    {
        current = State::askingOtherIds;
        otherIdsAskedAt = now;
        return Step::askOtherIds;
    }
    if (current == State::askingOtherIds && now >= otherIdsAskedAt + patienceMs)
    {
        current = State::done;
        found = heardSynth ? Finding::onlyFromSynth : Finding::nothing;
        return Step::finished;
    }
    return Step::none;
}

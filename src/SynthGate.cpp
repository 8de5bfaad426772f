// The gate to the synth: what each hold keeps back, and the sends that ask it.

#include "SynthGate.h"

namespace
{
using Hold = SynthGate::Hold;
using Kind = SynthGate::Kind;
using Fate = SynthGate::Fate;

// clang-format off
// Rows: holds in Hold order; columns: kinds in Kind order.
constexpr std::array<std::array<Fate, SynthGate::kNumKinds>, SynthGate::kNumHolds> fates { {
    //  controller     step           wholeSound     program
    { { Fate::owed,    Fate::dropped, Fate::owed,    Fate::owed    } },   // scan: whatever lands between a program change and its dump request would be stored as that program
    { { Fate::passes,  Fate::passes,  Fate::owed,    Fate::passes  } },   // portSearch: only a whole sound can pass for the synth's answer
    { { Fate::owed,    Fate::dropped, Fate::owed,    Fate::owed    } },   // offline: the render runs faster than the synth takes it in
    { { Fate::passes,  Fate::dropped, Fate::passes,  Fate::passes  } },   // bypass: the screen still plays the synth; the sequencer is quiet
    { { Fate::dropped, Fate::dropped, Fate::dropped, Fate::dropped } },   // closing
} };
// clang-format on
}

SynthGate::Fate SynthGate::fateOf (Hold hold, Kind kind) noexcept
{
    return fates[(size_t) hold][(size_t) kind];
}

// The audio thread holds or releases offline and bypass every block: a hold
// already in place writes nothing, and only the holds the link itself obeys
// (set by the message thread alone) touch the link's flag, which its sending
// thread reads.
void SynthGate::hold (Hold h) noexcept
{
    if (isHeld (h))
        return;
    holds.fetch_or (bit (h), std::memory_order_relaxed);
    if ((bit (h) & kLinkHolds) != 0)
        updateLink();
}

void SynthGate::release (Hold h) noexcept
{
    if (! isHeld (h))
        return;
    holds.fetch_and (~bit (h), std::memory_order_relaxed);
    if ((bit (h) & kLinkHolds) != 0)
        updateLink();
}

void SynthGate::updateLink() noexcept
{
    // message thread
    link.holdSoundChanges.store ((holds.load (std::memory_order_relaxed) & kLinkHolds) != 0,
                                 std::memory_order_relaxed);
}

bool SynthGate::passes (Kind kind) const noexcept
{
    // any thread: no lock
    const auto h = holds.load (std::memory_order_relaxed);
    for (int i = 0; i < kNumHolds; ++i)
        if ((h & (1u << (uint32_t) i)) != 0 && fateOf ((Hold) i, kind) != Fate::passes)
            return false;
    return true;
}

bool SynthGate::held (Kind kind) noexcept
{
    // any thread: no lock. Closing drops everything; otherwise any owing hold
    // makes the whole sound owed.
    const auto h = holds.load (std::memory_order_relaxed);
    if ((h & bit (Hold::closing)) != 0)
        return false;
    for (int i = 0; i < kNumHolds; ++i)
        if ((h & (1u << (uint32_t) i)) != 0 && fateOf ((Hold) i, kind) == Fate::owed)
            owed.store (true, std::memory_order_relaxed);
    return false;
}

bool SynthGate::sendCc (int channel, int controller, int value, bool force)
{
    // message thread
    if (! passes (Kind::controller))
        return held (Kind::controller);
    link.sendCc (channel, controller, value, force);
    return true;
}

bool SynthGate::sendPair (int channel, int controller, int fineController, int value, bool force)
{
    // message thread
    if (! passes (Kind::controller))
        return held (Kind::controller);
    link.sendPair (channel, controller, fineController, value, force);
    return true;
}

bool SynthGate::sendSound (const std::vector<uint8_t>& panelDump)
{
    // message thread
    if (! passes (Kind::wholeSound))
        return held (Kind::wholeSound);
    link.sendSysEx (panelDump);
    return true;
}

bool SynthGate::sendProgram (const juce::MidiMessage& message)
{
    // message thread
    if (! passes (Kind::program))
        return held (Kind::program);
    link.sendRaw (message);
    return true;
}

bool SynthGate::takeOwed() noexcept
{
    // message thread: a hold that keeps back only the sequencer (bypass) does not delay it
    const auto h = holds.load (std::memory_order_relaxed);
    for (int i = 0; i < kNumHolds; ++i)
        if ((h & (1u << (uint32_t) i)) != 0)
            for (const auto k : { Kind::controller, Kind::wholeSound, Kind::program })
                if (fateOf ((Hold) i, k) != Fate::passes)
                    return false;
    if (! owed.load (std::memory_order_relaxed))
        return false;
    owed.store (false, std::memory_order_relaxed);
    return true;
}

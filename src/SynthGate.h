#pragma once
// The one road to the synth for every message that changes its sound:
// controllers, whole sounds (panel dumps) and program changes, from the
// screen, automation, the sequencer, EDIT, undo, A/B, EXPLORE, a restore or a
// reconnect. The gate knows the holds (a bank scan, a port search, offline
// rendering, bypass, closing) and decides there, never at each caller, what a
// held message becomes: dropped, or owed, so the whole sound goes out once
// nothing holds it any more. Notes and requests (dump requests, ALL NOTES OFF)
// do not change the sound and go straight to the link.
//
// Threads: holds are set and read from any thread without a lock (the audio
// thread asks before each push and sets the offline and bypass holds); the
// sends and takeOwed run on the message thread.

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "MidiLink.h"

class SynthGate
{
public:
    enum class Hold : uint8_t
    {
        scan = 0,     // a bank scan owns the synth's program and sound
        portSearch,   // FIND VOYAGER probes ports: a whole sound echoed back would pass for the synth's answer
        offline,      // offline rendering: nothing reaches the synth until real time returns
        bypass,       // the host bypasses the plug-in: its sequencer is quiet
        closing       // the plug-in is going away
    };
    static constexpr int kNumHolds = 5;

    // What a message does to the sound.
    enum class Kind : uint8_t
    {
        controller = 0,   // a knob, switch or toggle from the screen, automation or a restore
        step,             // a sequencer step (audio thread)
        wholeSound,       // a panel dump
        program           // a program change or bank select
    };
    static constexpr int kNumKinds = 4;

    // What becomes of a held message.
    enum class Fate : uint8_t
    {
        passes,   // not held by this hold
        owed,     // not sent now; the whole sound goes out once nothing holds it
        dropped   // never sent (the sequencer's steps, closing)
    };

    // Per hold and kind; a table, so the tests and the reader see it whole.
    static Fate fateOf (Hold hold, Kind kind) noexcept;

    explicit SynthGate (MidiLink& linkToUse) noexcept : link (linkToUse) {}

    // any thread: no lock
    void hold (Hold h) noexcept;
    void release (Hold h) noexcept;
    bool isHeld (Hold h) const noexcept { return (holds.load (std::memory_order_relaxed) & bit (h)) != 0; }
    bool anyHeld() const noexcept { return holds.load (std::memory_order_relaxed) != 0; }
    // any thread: whether a message of this kind would go out now
    bool passes (Kind kind) const noexcept;
    // any thread: a message of this kind was kept back; marks the sound owed
    // when its fate is that. Returns false, so a sender reads `return gate.held (...)`.
    bool held (Kind kind) noexcept;

    // message thread; each false when held (nothing sent). Without an output
    // port the link sends nothing, as before.
    bool sendCc (int channel, int controller, int value, bool force = false);
    bool sendPair (int channel, int controller, int fineController, int value, bool force = false);
    bool sendSound (const std::vector<uint8_t>& panelDump);
    bool sendProgram (const juce::MidiMessage& message);

    // message thread: true once, when a held message left the sound owed and
    // nothing holds any more; the caller then puts the whole sound on the synth.
    bool takeOwed() noexcept;
    // message thread: the holder puts the whole sound back itself (a scan's end).
    void forgetOwed() noexcept { owed.store (false, std::memory_order_relaxed); }
    bool isOwed() const noexcept { return owed.load (std::memory_order_relaxed); }

private:
    static constexpr uint32_t bit (Hold h) noexcept { return 1u << (uint32_t) h; }
    // Holds under which the link itself drops sound changes still waiting in
    // its timed FIFO when they fall due (sequencer steps pushed just before).
    static constexpr uint32_t kLinkHolds = 1u << (uint32_t) Hold::scan;
    void updateLink() noexcept;

    MidiLink& link;
    std::atomic<uint32_t> holds { 0 };
    std::atomic<bool> owed { false };
    static_assert (std::atomic<uint32_t>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE (SynthGate)
};

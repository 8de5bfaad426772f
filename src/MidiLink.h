#pragma once
// The plug-in's own MIDI connection to the Voyager: one output port cabled to
// the synth's MIDI IN, one input port cabled from its MIDI OUT, opened through
// the device seam (MidiDevices), independent of the host's MIDI routing.
//
// Everything sent leaves on the link's thread "Voyager MIDI out": a paced,
// merging queue filled from the message thread and a lock-free FIFO of timed
// messages filled from the audio thread. Incoming messages are filtered on the
// MIDI input thread and delivered on the message thread.
//
// Lock order: queueLock may be held while outLock is taken, never the reverse.

#include <JuceHeader.h>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "MidiDevices.h"

// Chooses a device by identifier and name; first rule that matches wins, each
// taking the first device in list order: identifier equals identifier; name
// equals name; name equals the identifier text. Exact, case-sensitive.
// An empty result has an empty name and identifier.
juce::MidiDeviceInfo findDevice (const juce::Array<juce::MidiDeviceInfo>& devices,
                                 const juce::String& identifier,
                                 const juce::String& name);

// The paced queue's data; guarded by MidiLink::queueLock.
struct PacedQueue
{
    enum Type { Cc = 0, Pair = 1, Raw = 2, SysEx = 3 };

    struct Item
    {
        int type = Cc;
        int key = -1;                   // Cc/Pair: (status << 8) + controller; -1 otherwise
        std::vector<uint8_t> bytes;
        bool force = false;             // send even when equal to the last bytes of its key
    };

    double ccGapMs = 5.0;               // after a controller, a pair or a short message
    double sysexGapMs = 10.0;           // after SysEx, plus kSysexMsPerByte per byte
    std::deque<Item> items;             // oldest first
    std::map<int, std::vector<uint8_t>> lastSent;

    static constexpr double kSysexMsPerByte = 0.32;   // the MIDI wire rate

    // Merges a Cc or Pair item into a waiting one of the same type and key, in
    // place (keeping its position), or appends it.
    void addValue (Item item);

    // The pause after sending this item.
    double gapAfter (const Item& item) const;
};

class MidiLink : public juce::Thread,
                 public juce::MidiInputCallback,
                 public juce::AsyncUpdater
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void midiFromVoyager (const juce::MidiMessage& message) = 0;
    };

    // One entry of the timed FIFO.
    struct Timed
    {
        enum Kind : uint8_t { Raw = 0, Cc = 1, Pair = 2 };

        double time = 0;                // due, ms of the high-resolution counter
        uint8_t data[3] {};             // Raw: the bytes; Cc/Pair: chan, cc
        uint8_t size = 0;               // Raw: 1..3
        uint8_t kind = Raw;
        uint8_t ccFine = 0;             // Pair: the fine controller
        int16_t value = 0;              // Cc: 7 bits; Pair: 14 bits
    };
    static_assert (sizeof (Timed) == 16);

    static constexpr int kTimedSlots = 8192;

    // Starts the sending thread at once. The devices must outlive the link.
    explicit MidiLink (MidiDevices& devices = MidiDevices::system());
    ~MidiLink() override;

    // message thread
    bool openOutput (const juce::String& identifier, const juce::String& name);
    bool openInput (const juce::String& identifier, const juce::String& name);
    void closeInput();
    void closeOutput();

    // message thread; each does nothing when no output port is open
    void sendCc (int channel, int controller, int value, bool force = false);
    void sendPair (int channel, int controller, int fineController, int value, bool force = false);
    void sendRaw (const juce::MidiMessage& message);
    void sendSysEx (const std::vector<uint8_t>& message);

    // audio thread: no locks, no allocation. A full FIFO drops the entry;
    // messages longer than 3 bytes are ignored.
    // Defined below: they write straight into the FIFO's slot, and a block
    // makes about a hundred of them.
    void pushTimedCc (int channel, int controller, int fineController, int value, double dueMs) noexcept;
    void pushTimedMessage (const juce::MidiMessage& message, double dueMs) noexcept;
    void pushTimedBytes (const uint8_t* bytes, int length, double dueMs) noexcept;

    // audio thread: while one exists, pushes are neither published nor wake
    // the sending thread each; its destructor publishes them all with one
    // store and wakes the thread once if it sleeps. A block's pushes then
    // touch the line the sending thread polls once, not once per entry.
    class TimedBatch
    {
    public:
        explicit TimedBatch (MidiLink& l) noexcept : link (l) { link.batchOpen = true; link.prefetchSlots(); }
        ~TimedBatch() { link.batchOpen = false; link.publishTimed(); }

    private:
        MidiLink& link;
        JUCE_DECLARE_NON_COPYABLE (TimedBatch)
    };

    std::atomic<int> sentCount { 0 };
    std::atomic<int> receivedCount { 0 };
    std::atomic<int> foreignChannel { 0 };

private:
    // Single-producer (audio thread), single-consumer (sending thread) ring.
    // Positions only grow; their difference is the number of entries ready.
    // The audio thread's private fields share one cache line, the published
    // position has its own (written once per block, polled by the sending
    // thread) and the sending thread's fields a third, so no thread's writes
    // evict another's working line.
    static_assert ((kTimedSlots & (kTimedSlots - 1)) == 0);
    std::unique_ptr<Timed[]> timedBuffer;
    alignas (64) Timed* timedSlots = nullptr;   // timedBuffer.get()
    uint32_t writePos = 0;              // audio thread: entries written, published or not
    uint32_t cachedReadPos = 0;         // audio thread's copy of timedReadPos
    bool batchOpen = false;             // audio thread only
    alignas (64) std::atomic<uint32_t> timedWritePos { 0 };    // entries published
    alignas (64) std::atomic<uint32_t> timedReadPos { 0 };
    // Read by the audio thread every block, written by the sending thread
    // only when it goes to sleep and wakes: kept off timedReadPos's line.
    alignas (64) std::atomic<bool> sleeping { false };
    const bool processWideBarrier;      // see wakeIfSleeping

    uint32_t timedReady() const noexcept;
    Timed* nextSlot() noexcept;
    void prefetchSlots() const noexcept;
    void slotWritten() noexcept;
    void publishTimed() noexcept;
    void wakeIfSleeping() noexcept;

public:
    // Both locks are priority-inheriting (juce::CriticalSection): the
    // realtime sending thread waits on them, and a message thread preempted
    // while holding one would otherwise stall timed notes for many ms.
    alignas (64) juce::CriticalSection queueLock;
    PacedQueue queue;
    std::atomic<int> queuedCount { 0 };

    juce::CriticalSection outLock;

private:
    std::unique_ptr<MidiOutputPort> out;
    std::unique_ptr<MidiInputPort> in;

public:
    juce::String inName, inId;
    juce::String outName, outId;    // written under outLock, on the message thread only

private:
    std::mutex inboxLock;
    std::vector<juce::MidiMessage> inbox;

public:
    // Expected incoming channel, 1..16. Read on the MIDI input thread.
    std::atomic<int> channel { 1 };
    Listener* listener = nullptr;   // not owned; message thread only

    bool isOutputOpen() const;
    bool isInputOpen() const { return in != nullptr; }

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void handleAsyncUpdate() override;
    void run() override;

    // sending thread
    struct Pass;
    double lastTimedSeen = -1.0e9;      // when it last found timed entries
    void drainFifo (std::vector<Timed>& pending);
    void releaseDue (std::vector<Timed>& pending, double now);
    void sendOneQueued (double& nextSendAt);
    void waitForWork (const std::vector<Timed>& pending, double nextSendAt, bool closing);
    bool closingDone (const std::vector<Timed>& pending, double deadline) const;

    void sendNow (const uint8_t* bytes, int length);
    void queueItem (PacedQueue::Item item, bool merge);

    MidiDevices& devices;
    std::atomic<double> closeDeadline { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLink)
};

//==============================================================================
// audio thread: the slot the next entry goes into, or nullptr when the FIFO
// is full (the entry is then lost, as the audio thread cannot wait)
inline MidiLink::Timed* MidiLink::nextSlot() noexcept
{
    const auto w = writePos;
    if (w - cachedReadPos >= (uint32_t) kTimedSlots)
    {
        cachedReadPos = timedReadPos.load (std::memory_order_acquire);
        if (w - cachedReadPos >= (uint32_t) kTimedSlots)
            return nullptr;
    }
    return timedSlots + (w & (uint32_t) (kTimedSlots - 1));
}

// audio thread: the sending thread has read the slots a block is about to
// write, so each of their cache lines must come back from its core. Asking
// for them all at the block's start lets those transfers run alongside the
// block's other work instead of one after another as entries are written.
// 128 slots cover a busy block (64 controls, a few rows, some notes).
inline void MidiLink::prefetchSlots() const noexcept
{
    constexpr uint32_t kSlots = 128, kPerLine = 64 / sizeof (Timed);
    for (uint32_t i = 0; i < kSlots; i += kPerLine)
        __builtin_prefetch (timedSlots + ((writePos + i) & (uint32_t) (kTimedSlots - 1)), 1);
}

inline void MidiLink::slotWritten() noexcept
{
    ++writePos;
    if (! batchOpen)
        publishTimed();
}

inline void MidiLink::pushTimedCc (int ch, int controller, int fineController, int value, double dueMs) noexcept
{
    if (auto* e = nextSlot())
    {
        const bool pair = fineController >= 0;
        e->time = dueMs;
        e->data[0] = (uint8_t) (ch & 15);
        e->data[1] = (uint8_t) (controller & 127);
        e->data[2] = 0;
        e->size = 0;
        e->kind = pair ? Timed::Pair : Timed::Cc;
        e->ccFine = (uint8_t) (pair ? (fineController & 127) : 0);
        e->value = (int16_t) (pair ? (value & 16383) : (value & 127));
        slotWritten();
    }
}

inline void MidiLink::pushTimedBytes (const uint8_t* bytes, int length, double dueMs) noexcept
{
    // Cutting a longer message (a SysEx) to three bytes would leave the
    // synth's input inside an unterminated SysEx; such messages are ignored.
    if (length < 1 || length > 3)
        return;

    if (auto* e = nextSlot())
    {
        e->time = dueMs;
        e->data[0] = bytes[0];
        e->data[1] = length > 1 ? bytes[1] : 0;
        e->data[2] = length > 2 ? bytes[2] : 0;
        e->size = (uint8_t) length;
        e->kind = Timed::Raw;
        e->ccFine = 0;
        e->value = 0;
        slotWritten();
    }
}

inline void MidiLink::pushTimedMessage (const juce::MidiMessage& message, double dueMs) noexcept
{
    pushTimedBytes (message.getRawData(), message.getRawDataSize(), dueMs);
}

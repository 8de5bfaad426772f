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
// On a stepped clock (tests in simulated time) there is no such thread: the
// clock's owner pumps the link, and its pacing runs in the clock's time.
//
// Lock order: queueLock may be held while outLock is taken, never the reverse.

#include <JuceHeader.h>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Clock.h"
#include "MidiDevices.h"

#if JUCE_MAC || JUCE_IOS
 #include <dispatch/dispatch.h>
#elif ! JUCE_WINDOWS
 #include <semaphore.h>
#endif

// Chooses a device by identifier and name; first rule that matches wins, each
// taking the first device in list order: identifier equals identifier; name
// equals name; name equals the identifier text. Exact, case-sensitive.
// An empty result has an empty name and identifier.
juce::MidiDeviceInfo findDevice (const juce::Array<juce::MidiDeviceInfo>& devices,
                                 const juce::String& identifier,
                                 const juce::String& name);

// Wakes a waiting thread from any thread without taking a lock, unlike
// juce::Thread::notify (a mutex and a condition variable): the audio thread
// wakes the link's sleeping sending thread with it. A signal made while no
// one waits is counted: a later wait returns at once for each.
class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();

    // any thread: no lock; a system call only when the other thread waits
    void signal() noexcept;
    // the one waiting thread; timeoutMs -1 waits until signalled
    void wait (int timeoutMs) noexcept;

private:
#if JUCE_MAC || JUCE_IOS
    dispatch_semaphore_t sem;
#elif JUCE_WINDOWS
    void* sem;   // a kernel semaphore's HANDLE (windows.h stays out of the header)
#else
    sem_t sem;
#endif
    JUCE_DECLARE_NON_COPYABLE (WakeSignal)
};

// The paced queue's data; guarded by MidiLink::queueLock.
struct PacedQueue
{
    enum Type
    {
        Cc = 0,
        Pair = 1,
        Raw = 2,
        SysEx = 3
    };

    struct Item
    {
        int type = Cc;
        int key = -1;   // Cc/Pair: (status << 8) + controller; -1 otherwise
        std::vector<uint8_t> bytes;
        bool force = false;   // send even when equal to the last bytes of its key
    };

    double ccGapMs = 5.0;       // after a controller, a pair or a short message
    double sysexGapMs = 10.0;   // after SysEx, plus kSysexMsPerByte per byte
    std::deque<Item> items;     // oldest first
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
        enum Kind : uint8_t
        {
            Raw = 0,
            Cc = 1,
            Pair = 2
        };

        double time = 0;      // due, ms of the high-resolution counter
        uint8_t data[3] {};   // Raw: the bytes; Cc/Pair: chan, cc
        uint8_t size = 0;     // Raw: 1..3
        uint8_t kind = Raw;
        uint8_t ccFine = 0;   // Pair: the fine controller
        int16_t value = 0;    // Cc: 7 bits; Pair: 14 bits

        // The eight bytes after the time as one word in memory order, so a
        // push stores an entry with two writes instead of one per field.
        static constexpr uint64_t tail (uint8_t d0, uint8_t d1, uint8_t d2, uint8_t sz,
                                        uint8_t k, uint8_t fine, uint16_t v) noexcept
        {
            return (uint64_t) d0 | (uint64_t) d1 << 8 | (uint64_t) d2 << 16 | (uint64_t) sz << 24
                 | (uint64_t) k << 32 | (uint64_t) fine << 40 | (uint64_t) v << 48;
        }
    };
    static_assert (sizeof (Timed) == 16);
    static_assert (std::endian::native == std::endian::little, "Timed::tail is in little-endian order");
    static_assert (offsetof (Timed, data) == 8 && offsetof (Timed, size) == 11 && offsetof (Timed, kind) == 12
                   && offsetof (Timed, ccFine) == 13 && offsetof (Timed, value) == 14);

    static constexpr int kTimedSlots = 8192;
    static constexpr int kTimedCapacity = kTimedSlots - 1;   // entries waiting at most; one slot stays free

    // Starts the sending thread at once, unless the clock is stepped. The
    // devices and the clock must outlive the link. Any clock but a stepped
    // one paces on the real counter.
    explicit MidiLink (MidiDevices& devices = MidiDevices::system(), const Clock& clock = Clock::system());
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

    // message thread: the synth now holds a value of this controller that the
    // link did not send (moved on the synth, or read from it). The last bytes
    // sent for it no longer say what the synth holds, so a later value equal
    // to them is sent after all; a value still waiting for it is older than
    // the synth's and is dropped.
    void forgetController (int channel, int controller);
    // message thread: the same for every controller (a whole sound arrived).
    void forgetControllers();

    // Set while something else owns the synth's sound (a bank scan): timed
    // controllers, program changes and bank selects from the FIFO are dropped
    // when due; notes and other messages still go out. Only the gate to the
    // synth (SynthGate) sets it, on the message thread.
    std::atomic<bool> holdSoundChanges { false };

    // audio thread: no locks, no allocation. A full FIFO drops the entry;
    // messages longer than 3 bytes are ignored. Once no block runs any more
    // (the processor's destructor), the message thread may push instead.
    // Defined below, inline (a block makes about a hundred): each is one
    // push through a TimedWriter.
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
        explicit TimedBatch (MidiLink& l) noexcept : link (l)
        {
            link.batchOpen = true;
            link.prefetchSlots();
        }
        ~TimedBatch()
        {
            link.batchOpen = false;
            link.publishTimed();
        }

    private:
        MidiLink& link;
        JUCE_DECLARE_NON_COPYABLE (TimedBatch)
    };

    // audio thread: a run of pushes that keeps the FIFO's position in
    // registers (the entries' byte stores would otherwise make the compiler
    // reload it for every entry); its destructor hands the position back.
    // One exists at a time, and the link is not pushed to directly meanwhile.
    class TimedWriter
    {
    public:
        explicit TimedWriter (MidiLink& l) noexcept
            : link (l), slots (l.timedSlots), pos (l.writePos), readPos (l.cachedReadPos), latest (l.latestDue) {}
        ~TimedWriter()
        {
            link.writePos = pos;
            link.cachedReadPos = readPos;
            link.latestDue = latest;
            if (! link.batchOpen)
                link.publishTimed();
        }

        // as pushTimedCc and pushTimedBytes
        void cc (int channel, int controller, int fineController, int value, double dueMs) noexcept;
        void bytes (const uint8_t* data, int length, double dueMs) noexcept;

    private:
        void write (double dueMs, uint64_t tail) noexcept;

        MidiLink& link;
        Timed* const slots;
        uint32_t pos, readPos;
        double latest;
        JUCE_DECLARE_NON_COPYABLE (TimedWriter)
    };

    // audio thread: the latest due time pushed so far (lowest double before
    // the first push); what comes later is sent after everything waiting.
    double latestTimedDue() const noexcept { return latestDue; }

    std::atomic<int> sentCount { 0 };
    std::atomic<int> receivedCount { 0 };
    std::atomic<int> foreignChannel { 0 };

    // any thread: the channels (bit 0 = channel 1) a note-on went out on since
    // the last call. Their note-offs may have been lost with a vanished
    // output, on whatever channel the plug-in uses now.
    uint16_t takeNoteChannels() noexcept { return noteChannels.exchange (0); }

private:
    std::atomic<uint16_t> noteChannels { 0 };   // see takeNoteChannels

    // Single-producer (audio thread), single-consumer (sending thread) ring.
    // Positions only grow; their difference is the number of entries ready.
    // The audio thread's private fields share one cache line, the published
    // position has its own (written once per block, polled by the sending
    // thread) and the sending thread's fields a third, so no thread's writes
    // evict another's working line.
    static_assert ((kTimedSlots & (kTimedSlots - 1)) == 0);
    std::unique_ptr<Timed[]> timedBuffer;
    // clang-format off
    alignas (64) Timed* timedSlots = nullptr;   // timedBuffer.get()
    uint32_t writePos = 0;              // audio thread: entries written, published or not
    uint32_t cachedReadPos = 0;         // audio thread's copy of timedReadPos
    bool batchOpen = false;             // audio thread only
    double latestDue = std::numeric_limits<double>::lowest();   // audio thread: see latestTimedDue
    alignas (64) std::atomic<uint32_t> timedWritePos { 0 };    // entries published
    alignas (64) std::atomic<uint32_t> timedReadPos { 0 };
    // Read by the audio thread every block, written by the sending thread
    // only when it goes to sleep and wakes: kept off timedReadPos's line.
    alignas (64) std::atomic<bool> sleeping { false };
    const bool processWideBarrier;      // see wakeIfSleeping
    // clang-format on

    uint32_t timedReady() const noexcept;
    void prefetchSlots() const noexcept;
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
    juce::String outName, outId;   // written under outLock, on the message thread only

private:
    std::mutex inboxLock;
    std::vector<juce::MidiMessage> inbox;

public:
    // Expected incoming channel, 1..16. Read on the MIDI input thread.
    std::atomic<int> channel { 1 };
    Listener* listener = nullptr;   // not owned; message thread only

    bool isOutputOpen() const;
    // The output port as one consistent reading (taken under outLock, which
    // callers outside the link never take themselves).
    struct OutputState
    {
        bool open = false;
        juce::String id, name;
    };
    OutputState outputState() const;
    // any thread: whether the sending thread sleeps until woken (for tests)
    bool isSleeping() const noexcept { return sleeping.load(); }

    // A stepped clock's owner, on one thread at a time (the link has no
    // sending thread then): sends what is due at the clock's time now, as the
    // thread would on waking then. Call it after the clock moved, something
    // was queued or a block ran.
    void pump();
    // The same: the clock time at which pump() has something to do next
    // (a timed entry falls due, the queue's next send slot); infinity when
    // nothing waits.
    double nextEventMs();
    bool isStepped() const noexcept { return stepped; }
    bool isInputOpen() const { return in != nullptr; }

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void handleAsyncUpdate() override;
    void run() override;

    // sending thread (or the stepped clock's owner)
    double lastTimedSeen = -1.0e9;   // when it last found timed entries
    std::vector<Timed> pending;      // drained from the FIFO, by due time
    double nextSendAt = 0;           // the queue's next send slot
    double steppedNow = 0;           // stepped: the time of the pass running
    double now() const noexcept { return stepped ? steppedNow : clock.nowMs(); }
    double nextEventAfterPass() const;
    void drainSteppedOnClose();
    void drainFifo();
    void releaseDue (double t);
    void sendOneQueued();
    void waitForWork (bool closing);
    bool closingDone (double deadline) const;

    void sendNow (const uint8_t* bytes, int length);
    void queueItem (PacedQueue::Item item, bool merge);

    MidiDevices& devices;
    const bool stepped;
    const Clock& clock;   // the clock pacing is done on
    std::atomic<double> closeDeadline { 0.0 };
    WakeSignal wake;   // the sending thread waits on this, never on juce::Thread::wait

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLink)
};

//==============================================================================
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

// A full FIFO loses the entry, as the audio thread cannot wait.
inline void MidiLink::TimedWriter::write (double dueMs, uint64_t tail) noexcept
{
    if (pos - readPos >= (uint32_t) kTimedCapacity)
    {
        readPos = link.timedReadPos.load (std::memory_order_acquire);
        if (pos - readPos >= (uint32_t) kTimedCapacity)
            return;
    }
    auto* e = slots + (pos & (uint32_t) (kTimedSlots - 1));
    e->time = dueMs;
    latest = dueMs > latest ? dueMs : latest;
    std::memcpy (reinterpret_cast<unsigned char*> (e) + offsetof (Timed, data), &tail, sizeof (tail));
    ++pos;
}

inline void MidiLink::TimedWriter::cc (int ch, int controller, int fineController, int value, double dueMs) noexcept
{
    const bool pair = fineController >= 0;
    write (dueMs, Timed::tail ((uint8_t) (ch & 15), (uint8_t) (controller & 127), 0, 0,
                               pair ? Timed::Pair : Timed::Cc,
                               (uint8_t) (pair ? (fineController & 127) : 0),
                               (uint16_t) (pair ? (value & 16383) : (value & 127))));
}

inline void MidiLink::TimedWriter::bytes (const uint8_t* data, int length, double dueMs) noexcept
{
    // Cutting a longer message (a SysEx) to three bytes would leave the
    // synth's input inside an unterminated SysEx; such messages are ignored.
    if (length < 1 || length > 3)
        return;
    write (dueMs, Timed::tail (data[0], length > 1 ? data[1] : 0, length > 2 ? data[2] : 0,
                               (uint8_t) length, Timed::Raw, 0, 0));
}

inline void MidiLink::pushTimedCc (int ch, int controller, int fineController, int value, double dueMs) noexcept
{
    TimedWriter (*this).cc (ch, controller, fineController, value, dueMs);
}

inline void MidiLink::pushTimedBytes (const uint8_t* data, int length, double dueMs) noexcept
{
    TimedWriter (*this).bytes (data, length, dueMs);
}

inline void MidiLink::pushTimedMessage (const juce::MidiMessage& message, double dueMs) noexcept
{
    pushTimedBytes (message.getRawData(), message.getRawDataSize(), dueMs);
}

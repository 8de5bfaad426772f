#include "MidiLink.h"
#include "JuceCompat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

// ThreadSanitizer does not know the kernel's barrier: its builds keep the
// fence, which it checks.
#if defined(__SANITIZE_THREAD__)
 #define TARNWICK_TSAN 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define TARNWICK_TSAN 1
 #endif
#endif
#include "WindowsHeaders.h"
#if defined(__linux__) && ! defined(TARNWICK_TSAN)
 #include <linux/membarrier.h>
 #include <sys/syscall.h>
 #include <unistd.h>
 #if defined(SYS_membarrier)
  #define TARNWICK_MEMBARRIER 1
 #endif
#endif

namespace
{
// A memory barrier run on every CPU that runs one of this process's threads
// (Linux membarrier). With it the sending thread, going to sleep, pays for
// the ordering the sleep hand-shake needs, and the audio thread's side of it
// costs no fence. False where the kernel does not offer it.
bool registerProcessBarrier() noexcept
{
#if TARNWICK_MEMBARRIER
    const long offered = syscall (SYS_membarrier, MEMBARRIER_CMD_QUERY, 0);
    constexpr long needed = MEMBARRIER_CMD_PRIVATE_EXPEDITED | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED;
    return offered >= 0 && (offered & needed) == needed
        && syscall (SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0;
#else
    return false;
#endif
}

bool processBarrier() noexcept
{
#if TARNWICK_MEMBARRIER
    return syscall (SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0;
#else
    return false;
#endif
}

// Timed entries go out up to this much early, so whole-millisecond waits do
// not make them late.
constexpr double kEarlyMs = 0.25;
// After it last found timed entries the thread polls at 1 ms for this long:
// the audio thread wakes it only when it sleeps.
constexpr double kPollAfterPushMs = 250.0;
constexpr double kNothingToDo = 1.0e9;
constexpr double kSleepThreshold = 1.0e8;
// What closing waits for queued messages (the note-offs of held notes) to go
// out, inside the 1000 ms the destructor gives the thread.
constexpr double kCloseDrainMs = 900.0;

bool isControllerItem (int type) { return type == PacedQueue::Cc || type == PacedQueue::Pair; }

// Timed entries that change the synth's sound rather than play it.
bool changesSound (const MidiLink::Timed& e)
{
    if (e.kind != MidiLink::Timed::Raw)
        return true;
    const int type = e.data[0] & 0xF0;
    const bool bankSelect = type == 0xB0 && e.size >= 2 && (e.data[1] == 0 || e.data[1] == 32);
    return type == 0xC0 || bankSelect;
}

PacedQueue::Item controllerItem (const MidiLink::Timed& e)
{
    const auto status = (uint8_t) (0xB0 | (e.data[0] & 15));
    const auto cc = (uint8_t) (e.data[1] & 127);
    PacedQueue::Item item;
    item.key = (status << 8) + cc;
    if (e.kind == MidiLink::Timed::Pair)
    {
        item.type = PacedQueue::Pair;
        item.bytes = { status, cc, (uint8_t) ((e.value >> 7) & 127),
                       status, (uint8_t) (e.ccFine & 127), (uint8_t) (e.value & 127) };
    }
    else
    {
        item.type = PacedQueue::Cc;
        item.bytes = { status, cc, (uint8_t) (e.value & 127) };
    }
    return item;
}
}

//==============================================================================
juce::MidiDeviceInfo findDevice (const juce::Array<juce::MidiDeviceInfo>& devices,
                                 const juce::String& identifier,
                                 const juce::String& name)
{
    using Rule = bool (*) (const juce::MidiDeviceInfo&, const juce::String&);
    struct Step
    {
        const juce::String& key;
        Rule matches;
    };
    // clang-format off
    const Step steps[] = {
        { identifier, [] (const juce::MidiDeviceInfo& d, const juce::String& k) { return d.identifier == k; } },
        { name,       [] (const juce::MidiDeviceInfo& d, const juce::String& k) { return d.name == k; } },
        { identifier, [] (const juce::MidiDeviceInfo& d, const juce::String& k) { return d.name == k; } },
    };
    // clang-format on

    for (const auto& step : steps)
    {
        if (step.key.isEmpty())
            continue;
        for (const auto& d : devices)
            if (step.matches (d, step.key))
                return d;
    }
    return {};
}

//==============================================================================
void PacedQueue::addValue (Item item)
{
    // Only behind the last SysEx or short message: a value merged ahead of a
    // waiting whole sound (or a program change) would be overwritten by it.
    for (auto waiting = items.rbegin(); waiting != items.rend(); ++waiting)
    {
        if (waiting->type == SysEx || waiting->type == Raw)
            break;
        if (waiting->type == item.type && waiting->key == item.key)
        {
            waiting->bytes = std::move (item.bytes);
            waiting->force = waiting->force || item.force;
            return;
        }
    }
    items.push_back (std::move (item));
}

double PacedQueue::gapAfter (const Item& item) const
{
    if (item.type == SysEx)
        return sysexGapMs + kSysexMsPerByte * (double) item.bytes.size();
    return ccGapMs;
}

//==============================================================================
#if JUCE_MAC || JUCE_IOS
WakeSignal::WakeSignal() : sem (dispatch_semaphore_create (0))
{}
WakeSignal::~WakeSignal() { dispatch_release (sem); }

void WakeSignal::signal() noexcept { dispatch_semaphore_signal (sem); }

void WakeSignal::wait (int timeoutMs) noexcept
{
    dispatch_semaphore_wait (sem, timeoutMs < 0 ? DISPATCH_TIME_FOREVER
                                                : dispatch_time (DISPATCH_TIME_NOW, (int64_t) timeoutMs * 1000000));
}
#elif JUCE_WINDOWS
// A kernel semaphore: releasing it takes no user-space lock (MinGW's POSIX
// semaphores do), so the audio thread may signal it.
WakeSignal::WakeSignal() : sem (CreateSemaphoreW (nullptr, 0, 0x7fffffff, nullptr))
{}
WakeSignal::~WakeSignal() { CloseHandle (sem); }

void WakeSignal::signal() noexcept { ReleaseSemaphore (sem, 1, nullptr); }

void WakeSignal::wait (int timeoutMs) noexcept
{
    WaitForSingleObject (sem, timeoutMs < 0 ? INFINITE : (DWORD) timeoutMs);
}
#else
WakeSignal::WakeSignal()
{
    sem_init (&sem, 0, 0);
}
WakeSignal::~WakeSignal() { sem_destroy (&sem); }

void WakeSignal::signal() noexcept { sem_post (&sem); }

void WakeSignal::wait (int timeoutMs) noexcept
{
    if (timeoutMs < 0)
    {
        while (sem_wait (&sem) != 0 && errno == EINTR) {}
        return;
    }
    timespec until {};
    clock_gettime (CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L)
    {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait (&sem, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {}
}
#endif

//==============================================================================
MidiLink::MidiLink (MidiDevices& d, const Clock& c)
    : juce::Thread ("Voyager MIDI out"),
      timedBuffer (new Timed[kTimedSlots]),
      processWideBarrier (registerProcessBarrier()),
      devices (d),
      stepped (c.isStepped()),
      clock (stepped ? c : Clock::system())
{
    timedSlots = timedBuffer.get();
    pending.reserve (kTimedSlots);
    if (! stepped)
        compat::startRealtimeThread (*this, 8);
}

MidiLink::~MidiLink()
{
    closeInput();
    cancelPendingUpdate();

    // The sending thread first sends what is still queued (the processor
    // queues note-offs for held notes just before), so no note hangs on the
    // synth; it gives up at the drain deadline.
    if (stepped)
    {
        drainSteppedOnClose();
    }
    else
    {
        closeDeadline = clock.nowMs() + kCloseDrainMs;
        signalThreadShouldExit();
        wake.signal();
        stopThread (1000);
    }

    const juce::ScopedLock sl (outLock);
    out.reset();
}

//==============================================================================
// message thread
bool MidiLink::openOutput (const juce::String& identifier, const juce::String& name)
{
    juce::MidiDeviceInfo chosen;
    if (identifier.isNotEmpty() || name.isNotEmpty())
        chosen = findDevice (devices.outputDevices(), identifier, name);

    std::unique_ptr<MidiOutputPort> opened;
    if (chosen.identifier.isNotEmpty())
        opened = devices.openOutput (chosen.identifier);

    std::unique_ptr<MidiOutputPort> previous;
    bool isOpen = false;
    {
        const juce::ScopedLock sl (outLock);
        previous = std::move (out);
        out = std::move (opened);
        isOpen = out != nullptr;
        outName = isOpen ? chosen.name : juce::String();
        outId = isOpen ? chosen.identifier : juce::String();
        previous.reset();
    }

    {
        // A new port may face a synth that holds other values.
        const juce::ScopedLock ql (queueLock);
        queue.lastSent.clear();
    }
    return isOpen;
}

// message thread
bool MidiLink::openInput (const juce::String& identifier, const juce::String& name)
{
    closeInput();
    if (identifier.isEmpty() && name.isEmpty())
        return false;

    const auto chosen = findDevice (devices.inputDevices(), identifier, name);
    if (chosen.identifier.isEmpty())
        return false;

    auto opened = devices.openInput (chosen.identifier, *this);
    if (opened == nullptr)
        return false;

    in = std::move (opened);
    inName = chosen.name;
    inId = chosen.identifier;
    in->start();
    return true;
}

// message thread
void MidiLink::closeInput()
{
    if (in != nullptr)
    {
        in->stop();
        in.reset();
    }
    inName = {};
    inId = {};
}

// message thread
void MidiLink::closeOutput()
{
    {
        const juce::ScopedLock sl (outLock);
        out.reset();
        outName = {};
        outId = {};
    }
    const juce::ScopedLock ql (queueLock);
    queue.items.clear();
    queuedCount = 0;
}

bool MidiLink::isOutputOpen() const
{
    const juce::ScopedLock sl (outLock);
    return out != nullptr;
}

MidiLink::OutputState MidiLink::outputState() const
{
    const juce::ScopedLock sl (outLock);
    return { out != nullptr, outId, outName };
}

//==============================================================================
// message thread
void MidiLink::queueItem (PacedQueue::Item item, bool merge)
{
    if (! isOutputOpen())
        return;
    {
        const juce::ScopedLock ql (queueLock);
        if (merge)
            queue.addValue (std::move (item));
        else
            queue.items.push_back (std::move (item));
        queuedCount = (int) queue.items.size();
    }
    wake.signal();
}

void MidiLink::sendCc (int ch, int controller, int value, bool force)
{
    const auto status = (uint8_t) (0xB0 | (ch & 15));
    const auto cc = (uint8_t) (controller & 127);
    PacedQueue::Item item { PacedQueue::Cc, (status << 8) + cc, { status, cc, (uint8_t) (value & 127) }, force };
    queueItem (std::move (item), true);
}

void MidiLink::sendPair (int ch, int controller, int fineController, int value, bool force)
{
    const auto status = (uint8_t) (0xB0 | (ch & 15));
    const auto cc = (uint8_t) (controller & 127);
    // clang-format off
    PacedQueue::Item item { PacedQueue::Pair, (status << 8) + cc,
                            { status, cc, (uint8_t) ((value >> 7) & 127),
                              status, (uint8_t) (fineController & 127), (uint8_t) (value & 127) },
                            force };
    // clang-format on
    queueItem (std::move (item), true);
}

void MidiLink::sendRaw (const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();
    if (size < 1 || size > 3)
        return;
    const auto* raw = message.getRawData();
    PacedQueue::Item item { PacedQueue::Raw, -1, { raw, raw + size }, true };
    queueItem (std::move (item), false);
}

void MidiLink::sendSysEx (const std::vector<uint8_t>& message)
{
    if (message.size() < 2)
        return;
    queueItem ({ PacedQueue::SysEx, -1, message, true }, false);
}

// message thread
void MidiLink::forgetController (int ch, int controller)
{
    const int key = ((0xB0 | (ch & 15)) << 8) + (controller & 127);
    const juce::ScopedLock ql (queueLock);
    queue.lastSent.erase (key);
    auto& items = queue.items;
    items.erase (std::remove_if (items.begin(), items.end(),
                                 [key] (const PacedQueue::Item& i) { return isControllerItem (i.type) && i.key == key; }),
                 items.end());
    queuedCount = (int) items.size();
}

// message thread
void MidiLink::forgetControllers()
{
    const juce::ScopedLock ql (queueLock);
    queue.lastSent.clear();
    auto& items = queue.items;
    items.erase (std::remove_if (items.begin(), items.end(),
                                 [] (const PacedQueue::Item& i) { return isControllerItem (i.type); }),
                 items.end());
    queuedCount = (int) items.size();
}

//==============================================================================
// audio thread: no locks, no allocation; makes the entries written so far visible to the sending thread
void MidiLink::publishTimed() noexcept
{
    // only this thread stores the published position
    if (writePos == timedWritePos.load (std::memory_order_relaxed))
        return;   // nothing new; every earlier publish made its own wake-up check
    timedWritePos.store (writePos, std::memory_order_release);
    wakeIfSleeping();
}

// audio thread: only a sleeping thread needs waking; otherwise it polls while
// entries flow.
void MidiLink::wakeIfSleeping() noexcept
{
    // Pairs with the barrier in waitForWork: either this sees `sleeping` set
    // or that sees the entries just published. With the process-wide barrier
    // the sleeping side orders both threads and a compiler barrier suffices
    // here; a fence would make the audio thread wait until every store of
    // the block has reached the other core.
    if (processWideBarrier)
        std::atomic_signal_fence (std::memory_order_seq_cst);
    else
        std::atomic_thread_fence (std::memory_order_seq_cst);
    if (sleeping.load (std::memory_order_relaxed) && sleeping.exchange (false))
        wake.signal();
}

// any thread
uint32_t MidiLink::timedReady() const noexcept
{
    return timedWritePos.load (std::memory_order_acquire) - timedReadPos.load (std::memory_order_relaxed);
}

//==============================================================================
// MIDI input thread
void MidiLink::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    if (message.getRawDataSize() < 1)
        return;
    const auto status = (int) message.getRawData()[0];
    const auto high = status & 0xF0;
    const bool isNote = high == 0x80 || high == 0x90;
    const bool isChannelMessage = isNote || high == 0xB0 || high == 0xC0;
    if (! isChannelMessage && status != 0xF0)
        return;

    ++receivedCount;
    if (isChannelMessage)
    {
        const auto ch = (status & 15) + 1;
        if (ch != channel.load())
            foreignChannel = ch;
    }
    if (isNote)
        return;   // activity only

    {
        const std::lock_guard il (inboxLock);
        inbox.push_back (message);
    }
    triggerAsyncUpdate();
}

// message thread
void MidiLink::handleAsyncUpdate()
{
    std::vector<juce::MidiMessage> batch;
    {
        const std::lock_guard il (inboxLock);
        batch.swap (inbox);
    }
    if (listener == nullptr)
        return;
    for (const auto& message : batch)
        listener->midiFromVoyager (message);
}

//==============================================================================
// sending thread (and closing); takes outLock, possibly inside queueLock
void MidiLink::sendNow (const uint8_t* bytes, int length)
{
    const juce::ScopedLock sl (outLock);
    if (out == nullptr)
        return;
    out->sendMessageNow (juce::MidiMessage (bytes, length));
    ++sentCount;
    if (length == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0)
        noteChannels.fetch_or ((uint16_t) (1u << (bytes[0] & 15)), std::memory_order_relaxed);
}

// sending thread
void MidiLink::run()
{
    for (;;)
    {
        drainFifo();
        releaseDue (now());
        sendOneQueued();

        const bool closing = threadShouldExit();
        if (closing && closingDone (closeDeadline.load()))
            break;
        waitForWork (closing);
    }
}

// sending thread
void MidiLink::drainFifo()
{
    const auto r = timedReadPos.load (std::memory_order_relaxed);
    const auto w = timedWritePos.load (std::memory_order_acquire);
    if (w == r)
        return;

    for (auto i = r; i != w; ++i)
        pending.push_back (timedBuffer[i & (uint32_t) (kTimedSlots - 1)]);
    timedReadPos.store (w, std::memory_order_release);
    lastTimedSeen = now();

    std::stable_sort (pending.begin(), pending.end(),
                      [] (const Timed& a, const Timed& b) { return a.time < b.time; });
}

// sending thread
void MidiLink::releaseDue (double t)
{
    size_t due = 0;
    while (due < pending.size() && pending[due].time <= t + kEarlyMs)
    {
        const auto& e = pending[due++];
        if (holdSoundChanges.load (std::memory_order_relaxed) && changesSound (e))
            continue;
        if (e.kind == Timed::Raw)
        {
            sendNow (e.data, e.size);
            continue;
        }
        const juce::ScopedLock ql (queueLock);
        queue.addValue (controllerItem (e));
        queuedCount = (int) queue.items.size();
    }
    pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) due);
}

// sending thread
void MidiLink::sendOneQueued()
{
    const juce::ScopedLock ql (queueLock);
    auto& items = queue.items;

    if (now() >= nextSendAt)
    {
        while (! items.empty())
        {
            auto item = std::move (items.front());
            items.pop_front();

            if (isControllerItem (item.type))
            {
                auto& last = queue.lastSent[item.key];
                if (! item.force && last == item.bytes)
                    continue;   // would change nothing; uses no send slot
                last = item.bytes;
            }

            if (item.type == PacedQueue::Pair)
            {
                sendNow (item.bytes.data(), 3);
                sendNow (item.bytes.data() + 3, 3);
            }
            else
            {
                sendNow (item.bytes.data(), (int) item.bytes.size());
            }
            nextSendAt = now() + queue.gapAfter (item);
            break;
        }
    }
    queuedCount = (int) items.size();
}

// sending thread
void MidiLink::waitForWork (bool closing)
{
    const auto t = now();
    auto h = pending.empty() ? kNothingToDo : juce::jmin (pending.front().time - t, kNothingToDo);
    if (queuedCount.load() > 0)
        h = juce::jmin (h, nextSendAt - t);
    if (closing)
        h = juce::jmin (h, juce::jmax (0.0, closeDeadline.load() - t));

    if (t - lastTimedSeen < kPollAfterPushMs && h > 1.0)
    {
        wake.wait (1);
    }
    else if (h <= 0.05)
    {
        return;
    }
    else if (h >= kSleepThreshold)
    {
        sleeping = true;
        // pairs with wakeIfSleeping; should the process-wide barrier fail,
        // poll instead of sleeping on an unordered check
        bool ordered = true;
        if (processWideBarrier)
            ordered = processBarrier();
        else
            std::atomic_thread_fence (std::memory_order_seq_cst);
        if (timedReady() == 0)
            wake.wait (ordered ? -1 : 1);
        sleeping = false;
    }
    else
    {
        wake.wait (juce::jmax (1, (int) std::ceil (h)));
    }
}

// sending thread: whether closing may stop now
bool MidiLink::closingDone (double deadline) const
{
    if (now() >= deadline)
        return true;
    if (queuedCount.load() > 0 || timedReady() > 0)
        return false;
    return pending.empty() || pending.front().time > deadline;
}

//==============================================================================
// the stepped clock's owner
void MidiLink::pump()
{
    jassert (stepped);
    steppedNow = juce::jmax (steppedNow, clock.nowMs());
    // One pass does all a moment allows: every due entry is released, and a
    // send opens the next slot only a gap later.
    drainFifo();
    releaseDue (steppedNow);
    sendOneQueued();
}

// the stepped clock's owner
double MidiLink::nextEventMs()
{
    jassert (stepped);
    if (timedReady() > 0)
        return clock.nowMs();
    return nextEventAfterPass();
}

double MidiLink::nextEventAfterPass() const
{
    auto next = std::numeric_limits<double>::infinity();
    if (! pending.empty())
    {
        // the first time at which releaseDue's test lets it go, rounding included
        const auto due = pending.front().time;
        next = due - kEarlyMs;
        while (next + kEarlyMs < due)
            next = std::nextafter (next, due);
    }
    if (queuedCount.load() > 0)
        next = juce::jmin (next, nextSendAt);
    return next;
}

// closing on a stepped clock: what the thread would send before its drain
// deadline goes now, paced in the clock's time as if the clock moved on (it
// stays where it is).
void MidiLink::drainSteppedOnClose()
{
    steppedNow = juce::jmax (steppedNow, clock.nowMs());
    const auto deadline = steppedNow + kCloseDrainMs;
    for (;;)
    {
        drainFifo();
        releaseDue (steppedNow);
        sendOneQueued();
        if (closingDone (deadline))
            break;
        steppedNow = juce::jlimit (steppedNow, deadline, nextEventAfterPass());
    }
}

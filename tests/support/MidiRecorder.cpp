/*
 * Keeps a mutex-guarded list of messages with their times and wakes waiters through a condition
 * variable after each record.
 */
#include "MidiRecorder.h"

#include <chrono>

namespace tarnwick::test
{
std::vector<uint8_t> bytesOf (const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    return { raw, raw + message.getRawDataSize() };
}

void MidiRecorder::record (const juce::MidiMessage& message)
{
    record (message, juce::Time::getMillisecondCounterHiRes());
}

void MidiRecorder::record (const juce::MidiMessage& message, double timeMs)
{
    {
        const std::lock_guard l (lock);
        list.push_back ({ bytesOf (message), timeMs });
    }
    // Notified after the lock is released, so a woken waiter does not block on it at once.
    changed.notify_all();
}

std::vector<MidiRecorder::Entry> MidiRecorder::entries() const
{
    const std::lock_guard l (lock);
    // A copy: callers read a snapshot while other threads keep recording.
    return list;
}

size_t MidiRecorder::size() const
{
    const std::lock_guard l (lock);
    return list.size();
}

void MidiRecorder::clear()
{
    const std::lock_guard l (lock);
    list.clear();
}

bool MidiRecorder::waitForCount (size_t count, int timeoutMs) const
{
    std::unique_lock l (lock);
    // False when count was not reached within timeoutMs.
    return changed.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return list.size() >= count; });
}
}

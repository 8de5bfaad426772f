#pragma once
// Records messages with their arrival times, from any thread; tests wait on it.

#include <JuceHeader.h>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarnwick::test
{
class MidiRecorder
{
public:
    struct Entry
    {
        std::vector<uint8_t> bytes;
        double timeMs = 0;   // juce::Time::getMillisecondCounterHiRes at arrival
    };

    // any thread
    void record (const juce::MidiMessage& message);
    void record (const juce::MidiMessage& message, double timeMs);

    std::vector<Entry> entries() const;
    size_t size() const;
    void clear();

    // Waits until at least count entries were recorded.
    bool waitForCount (size_t count, int timeoutMs) const;

    // A sink for VirtualMidi::connectOutput.
    auto sink()
    {
        return [this] (const juce::MidiMessage& m) { record (m); };
    }

private:
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<Entry> list;
};

// The bytes of a message, for comparing with expected bytes.
std::vector<uint8_t> bytesOf (const juce::MidiMessage& message);
}

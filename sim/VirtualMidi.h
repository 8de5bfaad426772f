#pragma once
// In-process virtual MIDI ports behind the device seam: tests and demos create
// ports that appear, vanish and refuse to open, connect the far end of an
// output port's cable to a sink, and feed input ports, whose messages arrive
// on a delivery thread of the registry's own, as from a system MIDI input
// thread.

#include <JuceHeader.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <deque>
#include <vector>

#include "MidiDevices.h"

namespace tarnwick::test
{
class VirtualMidi final : public MidiDevices
{
public:
    // Receives what an open output port sends, on the sender's thread.
    using Sink = std::function<void (const juce::MidiMessage&)>;

    VirtualMidi();
    ~VirtualMidi() override;

    // Ports appear in the lists in the order they were added. Adding a port
    // that is present already changes nothing.
    void addOutput (const juce::String& identifier, const juce::String& name);
    void addInput (const juce::String& identifier, const juce::String& name);

    // The device vanishes: it leaves the list and its open ports go dead
    // (sending does nothing, nothing is delivered), as when a USB interface
    // is unplugged. Adding it again makes a new device.
    void removeOutput (const juce::String& identifier);
    void removeInput (const juce::String& identifier);

    // The device stays listed but opening it fails.
    void setRefusesOpen (const juce::String& identifier, bool refuses);

    // The cable from an output port. Replacing or clearing it waits for a
    // sink call in progress, so a sink's owner may go after disconnecting.
    void connectOutput (const juce::String& identifier, Sink sink);
    void disconnectOutput (const juce::String& identifier);

    // A message arriving at an input port; delivered later on the delivery
    // thread to every started port opened on that device. Messages to a
    // missing device are dropped.
    void sendToInput (const juce::String& identifier, const juce::MidiMessage& message);

    // Waits until everything handed to sendToInput so far was delivered or
    // dropped.
    bool waitUntilDelivered (int timeoutMs);

    // How many ports are open on a device now (0 when none or missing).
    int openOutputCount (const juce::String& identifier) const;
    int openInputCount (const juce::String& identifier) const;
    int startedInputCount (const juce::String& identifier) const;

    // MidiDevices
    juce::Array<juce::MidiDeviceInfo> outputDevices() override;
    juce::Array<juce::MidiDeviceInfo> inputDevices() override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback& callback) override;

    struct Device;
    class OutputHandle;
    class InputHandle;

private:
    std::shared_ptr<Device> find (const std::vector<std::shared_ptr<Device>>& list,
                                  const juce::String& identifier) const;
    void add (std::vector<std::shared_ptr<Device>>& list, const juce::String& identifier,
              const juce::String& name);
    void remove (std::vector<std::shared_ptr<Device>>& list, const juce::String& identifier);
    void deliveryLoop();

    mutable std::mutex devicesLock;
    std::vector<std::shared_ptr<Device>> outputs, inputs;
    std::vector<juce::String> refusing;

    // The delivery thread's queue.
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::pair<std::shared_ptr<Device>, juce::MidiMessage>> queue;
    uint64_t queuedTotal = 0, handledTotal = 0;
    bool quitting = false;
    std::thread deliveryThread;
};
}

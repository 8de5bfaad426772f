/*
 * Keeps an in-process registry of MIDI devices. Each added device is a shared Device record, held
 * by the registry's list and by every port opened on it. Removing a device only takes it out of
 * the list and clears its present flag, so open handles still point at a valid but dead record.
 * Output handles call the device's sink directly on the sender's thread under sinkLock. Input
 * messages go into a queue drained by one delivery thread, which calls each started handle under
 * the device's deliverLock. Counters of queued and handled messages let waitUntilDelivered wait
 * for everything sent so far.
 */
#include "VirtualMidi.h"

#include <algorithm>
#include <chrono>

namespace tarnwick::test
{
// One device as the system knows it. Its open ports keep it alive; once
// removed it stays dead for them.
struct VirtualMidi::Device
{
    juce::MidiDeviceInfo info;
    // Cleared by remove and never set again, because adding the same identifier builds a new
    // Device. Sending and delivery both check it.
    std::atomic<bool> present { true };

    // Output side: the cable's far end. Held while a sink runs, so clearing
    // it waits for a call in progress.
    std::mutex sinkLock;
    Sink sink;
    // Atomic because handles are created and destroyed on any thread while openOutputCount reads
    // the count.
    std::atomic<int> openOutputs { 0 };

    // Input side: the open ports; guarded by deliverLock, which delivery holds
    // while it calls back, so a stopped port is never called again.
    std::mutex deliverLock;
    // Raw pointers, valid because each handle adds itself in its constructor and takes itself out
    // in its destructor, both under deliverLock. Delivery therefore never reaches a destroyed
    // handle.
    std::vector<InputHandle*> openInputs;
};

class VirtualMidi::OutputHandle final : public MidiOutputPort
{
public:
    // The shared_ptr keeps the Device alive after it leaves the registry's list, so a removed
    // device's handle stays usable but silent.
    explicit OutputHandle (std::shared_ptr<Device> d) : device (std::move (d)) { ++device->openOutputs; }
    ~OutputHandle() override { --device->openOutputs; }

    void sendMessageNow (const juce::MidiMessage& message) override
    {
        // Checked before locking, so a removed device's sink is never called even if it is still
        // connected.
        if (! device->present)
            return;
        // The lock is held across the sink call, so connectOutput replacing or clearing the sink
        // waits for a call in progress to return.
        const std::lock_guard lock (device->sinkLock);
        if (device->sink)
            device->sink (message);
    }

private:
    std::shared_ptr<Device> device;
};

class VirtualMidi::InputHandle final : public MidiInputPort
{
public:
    InputHandle (std::shared_ptr<Device> d, juce::MidiInputCallback& c) : device (std::move (d)), callback (c)
    {
        const std::lock_guard lock (device->deliverLock);
        device->openInputs.push_back (this);
    }

    ~InputHandle() override
    {
        const std::lock_guard lock (device->deliverLock);
        auto& list = device->openInputs;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
    }

    void start() override
    {
        const std::lock_guard lock (device->deliverLock);
        // Both start and stop take deliverLock, so they cannot interleave with a delivery in
        // progress; once stop returns, deliver calls no callback.
        started = true;
    }

    void stop() override
    {
        const std::lock_guard lock (device->deliverLock);
        started = false;
    }

    // delivery thread, under deliverLock
    void deliver (const juce::MidiMessage& message)
    {
        if (started)
            callback.handleIncomingMidiMessage (nullptr, message);
    }

    bool isStarted() const { return started; }

private:
    std::shared_ptr<Device> device;
    juce::MidiInputCallback& callback;
    bool started = false;
};

//==============================================================================
VirtualMidi::VirtualMidi()
    : deliveryThread ([this] { deliveryLoop(); })
{
}

VirtualMidi::~VirtualMidi()
{
    {
        const std::lock_guard lock (queueLock);
        // Set under queueLock so the waiting loop cannot miss it; messages still queued at that
        // point are not delivered.
        quitting = true;
    }
    queueChanged.notify_all();
    deliveryThread.join();
}

std::shared_ptr<VirtualMidi::Device> VirtualMidi::find (const std::vector<std::shared_ptr<Device>>& list,
                                                        const juce::String& identifier) const
{
    for (const auto& d : list)
        if (d->info.identifier == identifier)
            return d;
    return {};
}

void VirtualMidi::add (std::vector<std::shared_ptr<Device>>& list, const juce::String& identifier,
                       const juce::String& name)
{
    const std::lock_guard lock (devicesLock);
    // A duplicate identifier changes nothing, so the existing device and its open ports keep
    // working.
    if (find (list, identifier) != nullptr)
        return;
    auto d = std::make_shared<Device>();
    d->info = juce::MidiDeviceInfo (name, identifier);
    list.push_back (std::move (d));
}

void VirtualMidi::remove (std::vector<std::shared_ptr<Device>>& list, const juce::String& identifier)
{
    const std::lock_guard lock (devicesLock);
    auto it = std::find_if (list.begin(), list.end(),
                            [&] (const auto& d) { return d->info.identifier == identifier; });
    if (it == list.end())
        return;
    (*it)->present = false;
    list.erase (it);
}

void VirtualMidi::addOutput (const juce::String& identifier, const juce::String& name) { add (outputs, identifier, name); }
void VirtualMidi::addInput (const juce::String& identifier, const juce::String& name) { add (inputs, identifier, name); }
void VirtualMidi::removeOutput (const juce::String& identifier) { remove (outputs, identifier); }
void VirtualMidi::removeInput (const juce::String& identifier) { remove (inputs, identifier); }

void VirtualMidi::setRefusesOpen (const juce::String& identifier, bool refuses)
{
    const std::lock_guard lock (devicesLock);
    // Any earlier entry is erased first, so an identifier appears at most once however often this
    // is called.
    refusing.erase (std::remove (refusing.begin(), refusing.end(), identifier), refusing.end());
    if (refuses)
        refusing.push_back (identifier);
}

void VirtualMidi::connectOutput (const juce::String& identifier, Sink sink)
{
    std::shared_ptr<Device> d;
    {
        const std::lock_guard lock (devicesLock);
        d = find (outputs, identifier);
    }
    // An unknown identifier drops the sink without effect.
    if (d == nullptr)
        return;
    const std::lock_guard lock (d->sinkLock);
    d->sink = std::move (sink);
}

void VirtualMidi::disconnectOutput (const juce::String& identifier) { connectOutput (identifier, {}); }

void VirtualMidi::sendToInput (const juce::String& identifier, const juce::MidiMessage& message)
{
    std::shared_ptr<Device> d;
    {
        const std::lock_guard lock (devicesLock);
        d = find (inputs, identifier);
    }
    if (d == nullptr)
        return;
    {
        const std::lock_guard lock (queueLock);
        // The device record found now travels with the message. A device removed before delivery
        // is dropped through its present flag. A device removed and added again under the same
        // identifier leaves its queued messages bound to the old record.
        queue.emplace_back (std::move (d), message);
        ++queuedTotal;
    }
    queueChanged.notify_all();
}

bool VirtualMidi::waitUntilDelivered (int timeoutMs)
{
    std::unique_lock lock (queueLock);
    // The target is fixed at entry, so messages sent later don't extend the wait. For example,
    // with 5 queued and 3 handled, this returns true once handled reaches 5.
    const auto target = queuedTotal;
    return queueChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                  [&] { return handledTotal >= target; });
}

void VirtualMidi::deliveryLoop()
{
    std::unique_lock lock (queueLock);
    for (;;)
    {
        queueChanged.wait (lock, [this] { return quitting || ! queue.empty(); });
        if (quitting)
            return;

        auto [device, message] = std::move (queue.front());
        queue.pop_front();
        // The queue lock is released during delivery so senders are not blocked by callbacks.
        // Messages still leave one at a time, in queue order, on this single thread.
        lock.unlock();

        if (device->present)
        {
            const std::lock_guard deliver (device->deliverLock);
            for (auto* port : device->openInputs)
                port->deliver (message);
        }

        lock.lock();
        // Counted whether or not the device was present, so dropped messages also satisfy
        // waitUntilDelivered.
        ++handledTotal;
        queueChanged.notify_all();
    }
}

int VirtualMidi::openOutputCount (const juce::String& identifier) const
{
    const std::lock_guard lock (devicesLock);
    auto d = find (outputs, identifier);
    return d != nullptr ? d->openOutputs.load() : 0;
}

int VirtualMidi::openInputCount (const juce::String& identifier) const
{
    std::shared_ptr<Device> d;
    {
        const std::lock_guard lock (devicesLock);
        d = find (inputs, identifier);
    }
    if (d == nullptr)
        return 0;
    const std::lock_guard lock (d->deliverLock);
    return (int) d->openInputs.size();
}

int VirtualMidi::startedInputCount (const juce::String& identifier) const
{
    std::shared_ptr<Device> d;
    {
        const std::lock_guard lock (devicesLock);
        d = find (inputs, identifier);
    }
    if (d == nullptr)
        return 0;
    const std::lock_guard lock (d->deliverLock);
    return (int) std::count_if (d->openInputs.begin(), d->openInputs.end(),
                                [] (InputHandle* h) { return h->isStarted(); });
}

//==============================================================================
juce::Array<juce::MidiDeviceInfo> VirtualMidi::outputDevices()
{
    const std::lock_guard lock (devicesLock);
    juce::Array<juce::MidiDeviceInfo> list;
    for (const auto& d : outputs)
        list.add (d->info);
    return list;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidi::inputDevices()
{
    const std::lock_guard lock (devicesLock);
    juce::Array<juce::MidiDeviceInfo> list;
    for (const auto& d : inputs)
        list.add (d->info);
    return list;
}

std::unique_ptr<MidiOutputPort> VirtualMidi::openOutput (const juce::String& identifier)
{
    const std::lock_guard lock (devicesLock);
    auto d = find (outputs, identifier);
    // Opening needs a listed device whose identifier is not in the refusing list; otherwise an
    // empty pointer is returned.
    if (d == nullptr || std::find (refusing.begin(), refusing.end(), identifier) != refusing.end())
        return {};
    return std::make_unique<OutputHandle> (std::move (d));
}

std::unique_ptr<MidiInputPort> VirtualMidi::openInput (const juce::String& identifier,
                                                       juce::MidiInputCallback& callback)
{
    const std::lock_guard lock (devicesLock);
    auto d = find (inputs, identifier);
    if (d == nullptr || std::find (refusing.begin(), refusing.end(), identifier) != refusing.end())
        return {};
    return std::make_unique<InputHandle> (std::move (d), callback);
}
}

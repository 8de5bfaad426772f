#pragma once
// The device seam: the only code that touches juce::MidiInput and
// juce::MidiOutput. MidiLink talks to ports through these interfaces, so the
// whole link can run against in-process virtual ports in tests and demos.

#include <JuceHeader.h>
#include <memory>

// An open output port.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    // Called on the link's sending thread, one complete message at a time.
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

// An open input port. Messages reach the callback given at opening, on a
// thread of the port's own, between start() and stop(). After stop() (or
// destruction) returns, the callback is never called again.
class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Lists and opens ports. The lists are the system's current ones; a device
// that is not in the list cannot be opened.
class MidiDevices
{
public:
    virtual ~MidiDevices() = default;

    virtual juce::Array<juce::MidiDeviceInfo> outputDevices() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> inputDevices() = 0;

    // Empty when the device is missing or refuses to open.
    virtual std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) = 0;
    virtual std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                                      juce::MidiInputCallback& callback) = 0;

    // The operating system's MIDI services through JUCE; lives for the program.
    static MidiDevices& system();
};

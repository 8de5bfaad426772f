/*
 * Backs MidiDevices::system() with JUCE's MIDI classes. The device lists come straight from JUCE.
 * Each opened juce::MidiInput or juce::MidiOutput is owned by a small port object, so MidiLink
 * only ever handles the interfaces.
 */
#include "MidiDevices.h"

namespace
{
class JuceOutputPort final : public MidiOutputPort
{
public:
    explicit JuceOutputPort (std::unique_ptr<juce::MidiOutput> p) : port (std::move (p)) {}

    void sendMessageNow (const juce::MidiMessage& message) override { port->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> port;
};

class JuceInputPort final : public MidiInputPort
{
public:
    explicit JuceInputPort (std::unique_ptr<juce::MidiInput> p) : port (std::move (p)) {}
    // Input is stopped before the owned port is destroyed, in keeping with the header's rule of no
    // callback after destruction.
    ~JuceInputPort() override { port->stop(); }

    void start() override { port->start(); }
    void stop() override { port->stop(); }

private:
    std::unique_ptr<juce::MidiInput> port;
};

class JuceMidiDevices final : public MidiDevices
{
public:
    juce::Array<juce::MidiDeviceInfo> outputDevices() override { return juce::MidiOutput::getAvailableDevices(); }
    juce::Array<juce::MidiDeviceInfo> inputDevices() override { return juce::MidiInput::getAvailableDevices(); }

    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        // A device JUCE cannot open gives an empty pointer, the missing-or-refused case the header
        // names.
        if (auto port = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<JuceOutputPort> (std::move (port));
        return {};
    }

    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback& callback) override
    {
        if (auto port = juce::MidiInput::openDevice (identifier, &callback))
            return std::make_unique<JuceInputPort> (std::move (port));
        return {};
    }
};
}

MidiDevices& MidiDevices::system()
{
    // A function-local static: built on first use, shared by every caller, kept until program
    // exit.
    static JuceMidiDevices devices;
    return devices;
}

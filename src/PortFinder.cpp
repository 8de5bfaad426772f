#include "PortFinder.h"

#include "VoyagerModel.h"

#include <algorithm>

// One open input port of the search; tells the finder which input heard what.
class PortFinder::InputListener final : public juce::MidiInputCallback
{
public:
    InputListener (PortFinder& f, int i) : finder (f), index (i) {}
    ~InputListener() override { close(); }

    void close()
    {
        if (port != nullptr)
            port->stop();   // after this the callback is never called again
        port.reset();
    }

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        finder.noteHeard (index, message);
    }

    PortFinder& finder;
    const int index;
    std::unique_ptr<MidiInputPort> port;
};

PortFinder::PortFinder (MidiDevices& d, const Clock& c) : devices (d), clock (c) {}

PortFinder::~PortFinder()
{
    closePorts (false);
}

//==============================================================================
// message thread
void PortFinder::start (int configuredDeviceId, double now)
{
    closePorts (false);
    takeInbox();
    configuredId = configuredDeviceId & 0x7F;
    result = {};
    learntChannel = -1;
    failure = Failure::none;
    heardInput = -1;

    outputs = devices.outputDevices();
    inputs = devices.inputDevices();
    outPorts.clear();
    outPorts.resize ((size_t) outputs.size());
    outTried.assign ((size_t) outputs.size(), false);
    openInputs();
    beginRound (State::probingConfiguredId, now);
}

// message thread: a port that refuses to open is left out.
void PortFinder::openInputs()
{
    listeners.clear();
    for (int i = 0; i < inputs.size(); ++i)
    {
        auto l = std::make_unique<InputListener> (*this, i);
        l->port = devices.openInput (inputs[i].identifier, *l);
        if (l->port != nullptr)
            l->port->start();
        listeners.push_back (std::move (l));
    }
}

// message thread
void PortFinder::closePorts (bool keepFoundInput)
{
    for (auto& l : listeners)
        if (! (keepFoundInput && l->index == confirmInput))
            l->close();
    outPorts.clear();
}

void PortFinder::cancel()
{
    // message thread
    if (! isRunning())
        return;
    // Once found, the ports are taken: cancelling only ends the channel step.
    current = current == State::waitingForChannel ? State::done : State::cancelled;
    closePorts (false);
    takeInbox();
}

void PortFinder::skipChannel()
{
    // message thread
    if (current == State::waitingForChannel)
        cancel();
}

//==============================================================================
// message thread
void PortFinder::beginRound (State round, double now)
{
    current = round;
    sentAt.assign ((size_t) outputs.size(), -1.0);
    nextOutput = 0;
    nextSendAt = now;
    lastSentAt = now;
    candidates.clear();
    confirming = false;
    confirmOutput = -1;
    confirmInput = -1;
}

PortFinder::Event PortFinder::step (double now)
{
    // message thread: every timer tick
    if (current == State::waitingForChannel)
    {
        for (const auto& h : takeInbox())
        {
            if (h.input == confirmInput && h.channel >= 0)
            {
                learntChannel = h.channel;
                current = State::done;
                closePorts (false);
                return Event::channelFound;
            }
        }
        if (now < channelUntil)
            return Event::none;
        current = State::done;
        closePorts (false);
        return Event::channelTimedOut;
    }
    if (! isProbing())
        return Event::none;

    if (outputs.isEmpty() || inputs.isEmpty())
    {
        failure = Failure::noPorts;
        return fail();
    }

    for (const auto& h : takeInbox())
        if (const auto e = handleHeard (h, now); e != Event::none)
            return e;

    return confirming ? confirmStep (now) : roundStep (now);
}

// message thread
PortFinder::Event PortFinder::handleHeard (const Heard& h, double now)
{
    if (h.deviceId < 0)
    {
        if (heardInput < 0)
            heardInput = h.input;   // something talks there, but it did not answer (yet)
        return Event::none;
    }
    if (! confirming)
    {
        beginConfirm (h, now);
        return Event::none;
    }
    if (confirmOutput < 0 || h.input != confirmInput || h.timeMs < confirmSentAt)
        return Event::none;

    result = { outputs[confirmOutput].identifier, outputs[confirmOutput].name,
               inputs[confirmInput].identifier, inputs[confirmInput].name, h.deviceId };
    current = State::waitingForChannel;
    channelUntil = now + timing.channelWaitMs;
    closePorts (true);
    return Event::found;
}

// message thread: an answer came in; which output was it? The newest request
// sent before it is the likeliest; each candidate is asked again on its own.
void PortFinder::beginConfirm (const Heard& h, double now)
{
    candidates.clear();
    for (int k = 0; k < (int) sentAt.size(); ++k)
        if (sentAt[(size_t) k] >= 0 && sentAt[(size_t) k] <= h.timeMs)
            candidates.push_back (k);
    std::stable_sort (candidates.begin(), candidates.end(),
                      [this] (int a, int b) { return sentAt[(size_t) a] > sentAt[(size_t) b]; });
    confirming = true;
    confirmInput = h.input;
    confirmId = h.deviceId;   // the answer names the ID the synth listens to
    confirmOutput = -1;
    confirmUntil = now;   // the first candidate is asked at once
}

// message thread
PortFinder::Event PortFinder::confirmStep (double now)
{
    if (now < confirmUntil)
        return Event::none;
    while (! candidates.empty())
    {
        const int k = candidates.front();
        candidates.erase (candidates.begin());
        if (sendProbe (k, true))
        {
            confirmOutput = k;
            confirmSentAt = now;
            confirmUntil = now + timing.confirmMs;
            return Event::none;
        }
    }
    // No candidate answered again: the answer was not ours; go on asking.
    confirming = false;
    confirmOutput = -1;
    confirmInput = -1;
    nextSendAt = now;
    return Event::none;
}

// message thread
PortFinder::Event PortFinder::roundStep (double now)
{
    while (nextOutput < outputs.size() && now >= nextSendAt)
        probeNext (now);
    if (nextOutput < outputs.size() || now < lastSentAt + timing.tailMs)
        return Event::none;
    return finishRound (now);
}

// message thread: asks the next output that is still there and opens.
void PortFinder::probeNext (double now)
{
    const int k = nextOutput++;
    if (! sendProbe (k, false))
        return;   // vanished or refused: costs no time
    sentAt[(size_t) k] = now;
    lastSentAt = now;
    nextSendAt = now + timing.spacingMs;
}

// message thread
PortFinder::Event PortFinder::finishRound (double now)
{
    if (current == State::probingConfiguredId)
    {
        beginRound (State::probingOtherIds, now);
        return Event::none;
    }
    failure = heardInput >= 0 ? Failure::heardButNoAnswer : Failure::silent;
    return fail();
}

PortFinder::Event PortFinder::fail()
{
    current = State::failed;
    closePorts (false);
    return Event::failed;
}

// message thread: one request (confirming, or with the configured ID) or one
// for each other ID. False when the output is gone or will not open.
bool PortFinder::sendProbe (int k, bool again)
{
    const auto& info = outputs[k];
    if (! devices.outputDevices().contains (info))
        return false;
    auto& port = outPorts[(size_t) k];
    if (port == nullptr && ! outTried[(size_t) k])
    {
        outTried[(size_t) k] = true;
        port = devices.openOutput (info.identifier);
    }
    if (port == nullptr)
        return false;

    auto send = [&port] (int id) {
        const auto request = voy::makeDumpRequest (id);
        port->sendMessageNow (juce::MidiMessage (request.data(), (int) request.size()));
    };
    if (again || current == State::probingConfiguredId)
    {
        send (again ? confirmId : configuredId);
        return true;
    }
    for (int id = 0; id < kNumDeviceIds; ++id)
        if (id != configuredId)
            send (id);
    return true;
}

//==============================================================================
// an input port's thread: keeps only what the search can use.
void PortFinder::noteHeard (int input, const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    const auto size = message.getRawDataSize();
    if (size < 1)
        return;

    Heard h;
    h.input = input;
    h.timeMs = clock.nowMs();
    if (raw[0] == 0xF0)
    {
        h.deviceId = voy::replyDeviceId (raw, (size_t) size);
        if (h.deviceId < 0)
            return;   // an echo of a request, or another device's SysEx
    }
    else if (raw[0] >= 0x80 && raw[0] < 0xF0)
    {
        if ((raw[0] & 0xF0) == 0xB0)
            h.channel = raw[0] & 15;
    }
    else
    {
        return;   // clock, active sensing
    }

    const std::lock_guard l (inboxLock);
    inbox.push_back (h);
}

std::vector<PortFinder::Heard> PortFinder::takeInbox()
{
    std::vector<Heard> taken;
    const std::lock_guard l (inboxLock);
    taken.swap (inbox);
    return taken;
}

//==============================================================================
PortFinder::Progress PortFinder::progress() const
{
    // message thread
    Progress p;
    p.state = current;
    p.total = outputs.size();
    p.found = result;
    p.channel = learntChannel;
    p.failure = failure;
    p.channelDeadline = channelUntil;
    if (heardInput >= 0 && heardInput < inputs.size())
        p.heardOn = inputs[heardInput].name;
    if (isProbing())
    {
        const int shown = confirmOutput >= 0 ? confirmOutput : juce::jlimit (0, juce::jmax (0, p.total - 1), nextOutput - 1);
        if (shown < outputs.size())
            p.portName = outputs[shown].name;
        p.position = shown + 1;
        const double round = p.total > 0 ? (double) nextOutput / p.total : 1.0;
        p.fraction = ((current == State::probingOtherIds ? 1.0 : 0.0) + round) / 2.0;
    }
    else if (current != State::idle)
    {
        p.fraction = 1.0;
    }
    return p;
}

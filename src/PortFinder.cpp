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
void PortFinder::start (int configuredDeviceId, double now, const juce::String& linkOutputId)
{
    linkOutId = linkOutputId;
    closePorts (false);
    takeInbox();
    configuredId = configuredDeviceId & 0x7F;
    result = {};
    learntChannel = -1;
    moves.clear();
    failure = Failure::none;
    heardInput = -1;
    lastRequestAt = 0;
    answers.clear();
    confirmsLeft = 3 * (devices.outputDevices().size() + 1);

    outputs = devices.outputDevices();
    inputs = devices.inputDevices();
    outPorts.clear();
    outPorts.resize ((size_t) outputs.size());
    outTried.assign ((size_t) outputs.size(), false);
    asked.assign ((size_t) outputs.size(), {});
    ownEcho.assign ((size_t) inputs.size(), false);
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

bool PortFinder::cancel()
{
    // message thread
    if (! isRunning())
        return false;
    current = State::cancelled;
    closePorts (false);
    takeInbox();
    return true;
}

bool PortFinder::skipChannel()
{
    // message thread
    if (current != State::waitingForChannel)
        return false;
    current = State::done;
    closePorts (false);
    takeInbox();
    return true;
}

//==============================================================================
// message thread
void PortFinder::beginRound (State round, double now)
{
    current = round;
    nextOutput = 0;
    nextSendAt = now;
    lastSentAt = now;
    candidates.clear();
    confirming = false;
    confirmOutput = {};
    confirmInput = -1;
}

PortFinder::Event PortFinder::step (double now)
{
    // message thread: every timer tick
    if (current == State::waitingForChannel)
        return channelStep (now);
    if (! isProbing())
        return Event::none;

    if (outputs.isEmpty() || inputs.isEmpty())
    {
        failure = Failure::noPorts;
        return fail();
    }

    for (const auto& h : takeInbox())
        take (h);

    return confirming ? confirmStep (now) : roundStep (now);
}

// message thread: sorts what an input brought.
void PortFinder::take (const Heard& h)
{
    if (h.echoedId >= 0)
    {
        // A dump request came back: that input is a loop-back. When it loops
        // the plug-in's own output (or a request nobody of the search sent),
        // a dump on it is an echo of the plug-in's own sound. A loop-back of
        // another port may still carry a synth merged into it.
        const int source = echoSource (h);
        if (ownEcho[(size_t) h.input] || (source >= 0 && outputs[source].identifier != linkOutId))
            return;
        ownEcho[(size_t) h.input] = true;
        answers.erase (std::remove_if (answers.begin(), answers.end(), [&] (const Heard& a) { return a.input == h.input; }),
                       answers.end());
        if (confirming && confirmInput == h.input)
        {
            confirming = false;
            candidates.clear();
            confirmOutput = {};
            confirmInput = -1;
        }
        return;
    }
    if (h.deviceId >= 0)
    {
        if (! ownEcho[(size_t) h.input])
            answers.push_back (h);
        return;
    }
    if (heardInput < 0)
        heardInput = h.input;   // something talks there, but it did not answer (yet)
}

// message thread: the output whose request came back as this echo (the
// newest one asked for its ID before it arrived); -1 when the search sent none.
int PortFinder::echoSource (const Heard& echo) const
{
    int source = -1;
    double newest = -1;
    for (int k = 0; k < (int) asked.size(); ++k)
        for (const auto& a : asked[(size_t) k])
            if (a.at <= echo.timeMs && a.at > newest && fits (a, echo.echoedId))
            {
                source = k;
                newest = a.at;
            }
    return source;
}

bool PortFinder::fits (const Asked& a, int deviceId) const noexcept
{
    return a.at >= 0 && (a.id == kAllOtherIds ? deviceId != configuredId : a.id == deviceId);
}

// message thread: an answer came in; which output was it? Each output whose
// last request before it asked for that ID, and not longer ago than an answer
// may take, is a candidate; the newest request is the likeliest. Each is
// asked again on its own. False when no request fits the answer.
bool PortFinder::beginConfirm (const Heard& answer, double now)
{
    if (confirmsLeft <= 0)
        return false;   // a stream of dumps that never fits: none of them is ours
    std::vector<Candidate> fitting;
    for (int k = 0; k < (int) asked.size(); ++k)
    {
        const auto& history = asked[(size_t) k];
        for (auto a = history.rbegin(); a != history.rend(); ++a)
        {
            if (a->at > answer.timeMs)
                continue;
            if (answer.timeMs - a->at <= timing.tailMs && fits (*a, answer.deviceId))
                fitting.push_back ({ k, answer.timeMs - a->at });
            break;
        }
    }
    if (fitting.empty())
        return false;
    candidates = std::move (fitting);
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.delayMs < b.delayMs; });
    confirming = true;
    confirmInput = answer.input;
    confirmId = answer.deviceId;   // the answer names the ID the synth listens to
    confirmOutput = {};
    confirmUntil = now;   // the first candidate is asked at once
    return true;
}

// message thread
PortFinder::Event PortFinder::confirmStep (double now)
{
    if (confirmOutput.output >= 0)
    {
        for (auto it = answers.begin(); it != answers.end();)
        {
            if (it->input != confirmInput)
            {
                ++it;   // judged once this confirmation is over
                continue;
            }
            const Heard a = *it;
            it = answers.erase (it);
            if (a.timeMs < confirmSentAt || a.deviceId != confirmId)
                continue;   // not an answer to this request
            if (std::abs ((a.timeMs - confirmSentAt) - confirmOutput.delayMs) <= timing.fitMs)
                return foundAt (now);
            // An answer out of step with the first one: one of the two was not
            // to our request. Start again from the newer one.
            if (beginConfirm (a, now))
                break;
        }
        if (confirmOutput.output >= 0 && now < confirmUntil)
            return Event::none;
    }
    while (! candidates.empty() && confirmsLeft > 0)
    {
        const auto c = candidates.front();
        candidates.erase (candidates.begin());
        if (sendProbe (c.output, true, now))
        {
            --confirmsLeft;
            confirmOutput = c;
            confirmSentAt = now;
            // The same patience as the first round: a slow synth's answer to
            // one candidate must not land in the next one's turn.
            confirmUntil = now + timing.tailMs;
            return Event::none;
        }
    }
    // No candidate answered again: the answer was not ours; go on asking.
    confirming = false;
    confirmOutput = {};
    confirmInput = -1;
    nextSendAt = now;
    return Event::none;
}

// message thread
PortFinder::Event PortFinder::roundStep (double now)
{
    while (nextOutput < outputs.size() && now >= nextSendAt)
        probeNext (now);
    if (nextOutput < outputs.size())
        return Event::none;

    // Answers are judged once every output was asked and a loop-back has had
    // time to bring its request back: an echo is then known as one.
    if (now >= lastSentAt + timing.spacingMs)
    {
        while (! answers.empty())
        {
            const auto a = answers.front();
            answers.erase (answers.begin());
            if (beginConfirm (a, now))
                return confirmStep (now);
        }
    }
    if (now < lastSentAt + timing.tailMs)
        return Event::none;
    return finishRound (now);
}

// message thread: asks the next output that is still there and opens.
void PortFinder::probeNext (double now)
{
    const int k = nextOutput++;
    if (! sendProbe (k, false, now))
        return;   // vanished or refused: costs no time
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

// message thread
PortFinder::Event PortFinder::foundAt (double now)
{
    const int k = confirmOutput.output;
    result = { outputs[k].identifier, outputs[k].name, inputs[confirmInput].identifier, inputs[confirmInput].name,
               confirmId };
    current = State::waitingForChannel;
    channelUntil = now + timing.channelWaitMs;
    confirming = false;
    candidates.clear();
    answers.clear();
    closePorts (true);
    takeInbox();   // what came before this point was not the user's knob
    return Event::found;
}

PortFinder::Event PortFinder::fail()
{
    current = State::failed;
    closePorts (false);
    return Event::failed;
}

// message thread: the first controller from the synth's input names its
// channel; the moves on that channel are kept for the screen.
PortFinder::Event PortFinder::channelStep (double now)
{
    for (const auto& h : takeInbox())
    {
        if (h.input != confirmInput || h.channel < 0)
            continue;
        if (learntChannel < 0)
            learntChannel = h.channel;
        if (h.channel == learntChannel)
            moves.push_back ({ h.controller, h.value });
    }
    if (learntChannel < 0 && now < channelUntil)
        return Event::none;
    current = State::done;
    closePorts (false);
    return learntChannel >= 0 ? Event::channelFound : Event::channelTimedOut;
}

// message thread: one request (confirming, or with the configured ID) or one
// for each other ID. False when the output is gone or will not open.
bool PortFinder::sendProbe (int k, bool again, double now)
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
    lastRequestAt = now;
    if (again || current == State::probingConfiguredId)
    {
        const int id = again ? confirmId : configuredId;
        asked[(size_t) k].push_back ({ now, id });
        send (id);
        return true;
    }
    asked[(size_t) k].push_back ({ now, kAllOtherIds });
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
            h.echoedId = voy::requestDeviceId (raw, (size_t) size);
        if (h.deviceId < 0 && h.echoedId < 0)
            return;   // another device's SysEx
    }
    else if (raw[0] >= 0x80 && raw[0] < 0xF0)
    {
        if ((raw[0] & 0xF0) == 0xB0 && size >= 3)
        {
            h.channel = raw[0] & 15;
            h.controller = raw[1];
            h.value = raw[2];
        }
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
        const int shown = confirmOutput.output >= 0 ? confirmOutput.output : juce::jlimit (0, juce::jmax (0, p.total - 1), nextOutput - 1);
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

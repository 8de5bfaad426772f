#pragma once
// The port search behind FIND VOYAGER: finds which output port reaches the
// Voyager's MIDI IN, which input port hears its MIDI OUT and the SysEx ID it
// answers to, then learns its MIDI channel from a knob the user moves.
//
// Every output is asked for a panel dump and every input listens for the
// answer, so any pairing of ports is found. The outputs are asked one after
// the other, a short spacing apart, without waiting for each answer; an answer
// names the input it came in on and the synth's ID, and is then confirmed by
// asking the likeliest outputs again one at a time. The configured ID is tried
// on every output first; only when nothing answered does each output get a
// request for every other ID (the answer carries the one that matched).
//
// It opens ports of its own through the device seam and closes them all when
// it ends; the link's ports are never touched. Message thread, apart from the
// input ports' callbacks, which only fill the inbox.

#include <JuceHeader.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Clock.h"
#include "MidiDevices.h"

class PortFinder
{
public:
    // clang-format off
    enum class State
    {
        idle,               // never started
        probingConfiguredId,
        probingOtherIds,
        waitingForChannel,  // found; waiting for a controller from the synth
        done,
        failed,
        cancelled
    };
    // clang-format on

    // What a step reports to its caller.
    enum class Event
    {
        none,
        found,
        channelFound,
        channelTimedOut,
        failed
    };

    // How the synth heard nothing: decides which checks the user is told remain.
    enum class Failure
    {
        none,
        noPorts,
        silent,
        heardButNoAnswer
    };

    struct Found
    {
        juce::String outId, outName, inId, inName;
        int deviceId = 0;
    };

    struct Timing
    {
        double spacingMs = 60.0;          // between the requests to two outputs
        double tailMs = 1000.0;           // waited for an answer after the last output was asked
        double confirmMs = 400.0;         // waited for an answer when one output is asked again
        double channelWaitMs = 30000.0;   // for the user to move a knob on the synth
    };

    // What the MASTER page shows.
    struct Progress
    {
        State state = State::idle;
        // clang-format off
        juce::String portName;          // the output being asked
        int position = 0, total = 0;    // its place in the list of outputs, from 1
        double fraction = 0;        // of the whole search, 0..1
        Found found;                // once found
        int channel = -1;           // 0..15 once learnt
        Failure failure = Failure::none;
        juce::String heardOn;       // heardButNoAnswer: the input that had MIDI
        double channelDeadline = 0; // waitingForChannel: when the wait ends
        // clang-format on
    };

    // The ID range the MASTER page offers (its "ID 1".."ID 16").
    static constexpr int kNumDeviceIds = 16;

    PortFinder (MidiDevices& devices, const Clock& clock);
    ~PortFinder();

    // message thread
    void start (int configuredDeviceId, double now);
    void cancel();
    void skipChannel();
    Event step (double now);

    State state() const noexcept { return current; }
    bool isProbing() const noexcept
    {
        return current == State::probingConfiguredId || current == State::probingOtherIds;
    }
    bool isRunning() const noexcept { return isProbing() || current == State::waitingForChannel; }
    Progress progress() const;
    const Found& found() const noexcept { return result; }
    int channel() const noexcept { return learntChannel; }

    Timing timing;

private:
    struct Heard
    {
        int input = -1;
        int deviceId = -1;   // a panel dump reply's ID; -1 for a channel message
        int channel = -1;    // a controller's channel, 0..15; -1 otherwise
        double timeMs = 0;
    };
    class InputListener;

    void openInputs();
    void closePorts (bool keepFoundInput);
    void beginRound (State round, double now);
    void probeNext (double now);
    bool sendProbe (int output, bool again);
    Event handleHeard (const Heard& h, double now);
    void beginConfirm (const Heard& h, double now);
    Event confirmStep (double now);
    Event roundStep (double now);
    Event finishRound (double now);
    Event fail();
    void noteHeard (int input, const juce::MidiMessage& message);   // an input's thread
    std::vector<Heard> takeInbox();

    MidiDevices& devices;
    const Clock& clock;

    State current = State::idle;
    int configuredId = 0;
    juce::Array<juce::MidiDeviceInfo> outputs, inputs;
    // clang-format off
    std::vector<std::unique_ptr<MidiOutputPort>> outPorts;      // null: not opened yet or refused
    std::vector<bool> outTried;                                 // opening was tried
    std::vector<std::unique_ptr<InputListener>> listeners;
    std::vector<double> sentAt;                                 // this round; < 0: not asked
    // clang-format on
    int nextOutput = 0;
    double nextSendAt = 0, lastSentAt = 0;

    // Confirming an answer: the outputs still to ask again, newest first.
    std::vector<int> candidates;
    bool confirming = false;
    int confirmInput = -1, confirmOutput = -1, confirmId = 0;
    double confirmUntil = 0, confirmSentAt = 0;

    Found result;
    int learntChannel = -1;
    double channelUntil = 0;
    Failure failure = Failure::none;
    int heardInput = -1;

    std::mutex inboxLock;
    std::vector<Heard> inbox;

    JUCE_DECLARE_NON_COPYABLE (PortFinder)
};

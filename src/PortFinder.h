#pragma once
// The port search behind FIND VOYAGER: finds which output port reaches the
// Voyager's MIDI IN, which input port hears its MIDI OUT and the SysEx ID it
// answers to, then learns its MIDI channel from a knob the user moves.
//
// Every output is asked for a panel dump and every input listens for the
// answer, so any pairing of ports is found. The outputs are asked one after
// the other, a short spacing apart, without waiting for each answer. Once all
// were asked, an answer names the input it came in on and the synth's ID; it
// is confirmed by asking the likeliest outputs again one at a time, each with
// the first round's patience. Only an answer to the search's own request
// counts: its ID must be one that was asked for, an input that brings back
// what the plug-in itself sends (a loop-back of its output, found by the
// search's own requests coming back) carries echoes of its dumps, and the
// confirming answer must come as long after its request as the first one came
// after that output's. The configured ID is tried on every output first; only
// when nothing answered does each output get a request for every other ID
// (the answer carries the one that matched).
//
// Nothing the plug-in uses changes until the search ends: what it found is
// taken when the channel step ends (a knob moved, skipped or timed out), and
// CANCEL at any point leaves the ports, the ID and the channel as they were.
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
        channelFound,      // done: take what was found with the learnt channel
        channelTimedOut,   // done: take what was found; the channel stays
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
        double tailMs = 1000.0;           // waited for an answer after a request, in every round
        double fitMs = 40.0;              // how much an answer's delay may differ between two requests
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

    // A controller the synth sent while the channel was being learnt.
    struct Move
    {
        int controller = 0, value = 0;
    };

    // The ID range the MASTER page offers (its "ID 1".."ID 16").
    static constexpr int kNumDeviceIds = 16;

    PortFinder (MidiDevices& devices, const Clock& clock);
    ~PortFinder();

    // message thread
    // linkOutputId: the output the plug-in itself sends on now (empty: none).
    void start (int configuredDeviceId, double now, const juce::String& linkOutputId = {});
    // True when a running search ended (nothing found is to be taken).
    bool cancel();
    // True when the channel step ended: what was found is to be taken.
    bool skipChannel();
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
    // The controllers the synth sent on the learnt channel while it was
    // being learnt: the knob the user turned, to be shown on screen.
    const std::vector<Move>& channelMoves() const noexcept { return moves; }
    // Until then an answer to one of the search's requests may still arrive
    // (on a port the link may share): such a dump is not a sound to take.
    double answersDueUntil() const noexcept { return lastRequestAt > 0 ? lastRequestAt + timing.tailMs : 0; }

    Timing timing;

private:
    struct Heard
    {
        int input = -1;
        int deviceId = -1;   // a panel dump reply's ID; -1 otherwise
        int echoedId = -1;   // a dump request that came back in: its ID; -1 otherwise
        int channel = -1;    // a controller's channel, 0..15; -1 otherwise
        int controller = -1, value = 0;
        double timeMs = 0;
    };

    // The last request an output got in this search.
    struct Asked
    {
        double at = -1;   // < 0: not asked
        int id = -1;      // the ID asked for; kAllOtherIds: every ID but the configured one
    };
    static constexpr int kAllOtherIds = -2;

    // An output that may have caused an answer, and how long that answer took.
    struct Candidate
    {
        int output = -1;
        double delayMs = 0;
    };
    class InputListener;

    void openInputs();
    void closePorts (bool keepFoundInput);
    void beginRound (State round, double now);
    void probeNext (double now);
    bool sendProbe (int output, bool again, double now);
    void take (const Heard& h);
    int echoSource (const Heard& echo) const;
    bool fits (const Asked& asked, int deviceId) const noexcept;
    bool beginConfirm (const Heard& answer, double now);
    Event confirmStep (double now);
    Event roundStep (double now);
    Event finishRound (double now);
    Event foundAt (double now);
    Event fail();
    Event channelStep (double now);
    void noteHeard (int input, const juce::MidiMessage& message);   // an input's thread
    std::vector<Heard> takeInbox();

    MidiDevices& devices;
    const Clock& clock;

    State current = State::idle;
    int configuredId = 0;
    juce::String linkOutId;
    juce::Array<juce::MidiDeviceInfo> outputs, inputs;
    // clang-format off
    std::vector<std::unique_ptr<MidiOutputPort>> outPorts;      // null: not opened yet or refused
    std::vector<bool> outTried;                                 // opening was tried
    std::vector<std::unique_ptr<InputListener>> listeners;
    std::vector<std::vector<Asked>> asked;                      // per output, every request of this search
    std::vector<bool> ownEcho;                                  // per input: it brings back what the plug-in sends
    std::vector<Heard> answers;                                 // dumps not judged yet, oldest first
    // clang-format on
    int nextOutput = 0;
    double nextSendAt = 0, lastSentAt = 0, lastRequestAt = 0;

    // Confirming an answer: the outputs still to ask again, likeliest first.
    std::vector<Candidate> candidates;
    bool confirming = false;
    int confirmInput = -1, confirmId = 0;
    Candidate confirmOutput;
    double confirmUntil = 0, confirmSentAt = 0;
    int confirmsLeft = 0;   // in this search: dumps that keep coming out of step end it

    Found result;
    int learntChannel = -1;
    std::vector<Move> moves;
    double channelUntil = 0;
    Failure failure = Failure::none;
    int heardInput = -1;

    std::mutex inboxLock;
    std::vector<Heard> inbox;

    JUCE_DECLARE_NON_COPYABLE (PortFinder)
};

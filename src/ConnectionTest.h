#pragma once
// TEST CONNECTION's machine: asks the synth for its sound with the configured
// SysEx ID, checks the answer without applying it and measures the round trip.
// Without an answer it asks with every other ID of the MASTER page's range, so
// a synth set to another ID is named; then it tells whether anything arrived
// from the synth at all, which tells the two cables apart. The processor owns
// one, does the sending and forms the texts. Message thread only.

class ConnectionTest
{
public:
    enum class State
    {
        idle,
        askingConfiguredId,
        askingOtherIds,
        done
    };

    // What the test found.
    enum class Finding
    {
        none,
        answered,        // an answer with the configured ID
        otherId,         // an answer, but with another ID
        onlyFromSynth,   // no answer, but the synth's own messages arrive
        nothing          // no answer and nothing from the synth
    };

    // What a timer step asks of the processor.
    enum class Step
    {
        none,
        askOtherIds,   // send a request with every ID but the configured one now
        finished       // the test is over without an answer
    };

    // How long each round waits for an answer: as long as a read does.
    double patienceMs = 2500.0;
    static constexpr int kNumDeviceIds = 16;

    void start (int configuredDeviceId, double now) noexcept;
    // Ends a running test without a finding (a scan or a port search starts).
    void stop() noexcept;
    // A panel dump from the synth with this ID: true when it is the test's
    // answer (the test is then done; a late answer to the first request
    // still counts, with its real round trip).
    bool takeAnswer (int deviceId, double now) noexcept;
    // Anything else the synth sent while the test runs.
    void heardFromSynth() noexcept;
    Step step (double now) noexcept;

    State state() const noexcept { return current; }
    bool isRunning() const noexcept { return current == State::askingConfiguredId || current == State::askingOtherIds; }
    Finding finding() const noexcept { return found; }
    double roundTripMs() const noexcept { return roundTrip; }
    int configuredDeviceId() const noexcept { return configuredId; }
    int answeredDeviceId() const noexcept { return answeredId; }
    // Until then an answer to one of the test's requests may still arrive:
    // such a dump is not a sound to take. 0 before the first test.
    double answersDueUntil() const noexcept
    {
        return current == State::idle && askedAt == 0 ? 0 : (otherIdsAskedAt > 0 ? otherIdsAskedAt : askedAt) + patienceMs;
    }

private:
    State current = State::idle;
    Finding found = Finding::none;
    int configuredId = 0, answeredId = -1;
    double askedAt = 0, otherIdsAskedAt = 0, roundTrip = 0;
    bool heardSynth = false;
};

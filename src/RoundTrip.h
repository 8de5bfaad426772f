#pragma once
// MEASURE: how late the Voyager's audio comes back. A short series of test
// notes leaves for the synth at known positions of the audio stream; where
// each one's sound begins in the returned audio gives its round trip, and
// their median is the figure reported to the host as the plug-in's latency.
//
// Threads: the audio thread only plays the test notes (playNotes) and the
// AudioReturn copies what comes back through its lock-free FIFO; starting,
// polling, judging and cancelling run on the message thread.

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "AudioReturn.h"
#include "VoyagerModel.h"

class RoundTripMeasure
{
public:
    static constexpr int kMaxNotes = 16;

    enum class State
    {
        idle,
        settingSound,   // the test sound went out; the synth takes it in
        playing,        // test notes go out, the return is captured
        done,
        failed,
        cancelled
    };

    // clang-format off
    enum class Outcome
    {
        none, measured, nothingBack, notFollowing, clipping, spread, notRunning, noOutput, noInput,
        bypassed, offline
    };
    // clang-format on

    struct Plan
    {
        int notes = 8;
        int note = 60;
        int velocity = 80;               // moderate
        double settleMs = 300.0;         // for the synth to take the test sound
        double prerollMs = 100.0;        // quiet return heard before the first note
        double spacingMs = 300.0;        // from one note-on to the next
        double lengthMs = 60.0;          // each note's length
        double maxRoundTripMs = 150.0;   // a note's sound is looked for this long after it left
    };

    struct Result
    {
        Outcome outcome = Outcome::none;
        double roundTripMs = 0.0;
        double spreadMs = 0.0;   // half the range of the single round trips
        int notes = 0;           // notes whose onset was found
        float peak = 0.0f;       // loudest returned sample
    };

    //==== Pure ================================================================
    // The user's sound made easy to time: instant attacks, filter open, no
    // glide, one plain oscillator; the output level stays the user's unless
    // it is turned so far down that nothing would come back.
    static PanelDump testSound (const PanelDump& user);

    // Judges a capture of the return that began at stream position
    // captureStart, with the test notes sent at noteOns.
    static Result analyse (const std::vector<float>& capture, int64_t captureStart,
                           const std::vector<int64_t>& noteOns, double sampleRate, const Plan& plan);

    // The status text of a finished measurement.
    static juce::String describe (const Result& result);

    //==== Message thread ======================================================
    // Begins; the caller has just sent the test sound.
    void start (double nowMs, double sampleRate, const Plan& plan);
    void start (double nowMs, double sampleRate);   // the usual plan
    // Stops the notes and the capture; the caller puts the user's sound back.
    // False when nothing was running.
    bool cancel();
    // Ends at once with this outcome (a start that could not begin).
    void fail (Outcome outcome);
    // A read of the synth's sound asked for while measuring waits for the
    // end: the synth holds the test sound until then, which is nobody's to
    // take onto the screen. True once, after one was put off.
    void putOffRead() noexcept { readPutOff = true; }
    bool takePutOffRead() noexcept { return std::exchange (readPutOff, false); }
    // The timer's step: true once the measurement has ended (done or failed)
    // in this call; the caller then puts the user's sound back and reports.
    bool poll (double nowMs, AudioReturn& audioReturn);

    State state() const noexcept { return current; }
    bool isRunning() const noexcept { return current == State::settingSound || current == State::playing; }
    const Result& result() const noexcept { return last; }
    int testNote() const noexcept { return plan.note; }
    const Plan& currentPlan() const noexcept { return plan; }
    // Where the audio thread put this run's note-ons in the stream; empty
    // until it has begun playing them.
    std::vector<int64_t> testNotePositions() const;
    // 0..1 of the way through while running.
    double progress (double nowMs) const noexcept;

    //==== Audio thread ========================================================
    // Emits the test notes that fall into the block as emit (offset, b0, b1, b2).
    template <typename Emit>
    void playNotes (int64_t blockStart, int numSamples, Emit&& emit) noexcept;
    // A block the notes cannot be played in (the host bypasses the plug-in or
    // renders offline): a sounding test note ends now, through emit (b0, b1,
    // b2), and the run ends with why (bypassed, offline) at the next poll.
    // Left to play on, its notes would come out all at once when the host
    // plays again, and a bypassed track would keep a note on the synth.
    template <typename Emit>
    void interrupt (Outcome why, Emit&& emit) noexcept;

private:
    void finish (Result result);

    State current = State::idle;
    Plan plan;
    double startedMs = 0.0, playingSinceMs = 0.0, rate = 48000.0;
    std::vector<float> captured;
    Result last;
    bool readPutOff = false;

    // Handed to the audio thread before a session number; the audio thread
    // answers with the note positions and the session it finished.
    std::atomic<int> wanted { 0 }, stopped { 0 }, published { 0 }, finished { 0 };
    std::atomic<int64_t> prerollSamples { 0 }, spacingSamples { 1 }, lengthSamples { 1 };
    std::atomic<int> numNotes { 0 }, noteNumber { 60 }, noteVelocity { 80 };
    std::array<std::atomic<int64_t>, kMaxNotes> noteOnAt {};
    // The session the audio thread interrupted, and why.
    std::atomic<int> interrupted { 0 };
    std::atomic<Outcome> interruptedBy { Outcome::none };
    int session = 0;

    // The audio thread's own.
    int playingSession = 0, eventIndex = 0, eventCount = 0;
    int64_t firstNoteAt = 0;
    bool sounding = false;
};

template <typename Emit>
void RoundTripMeasure::playNotes (int64_t blockStart, int numSamples, Emit&& emit) noexcept
{
    // audio thread: no locks, no allocation
    const int want = wanted.load (std::memory_order_acquire);
    if (want != playingSession)
    {
        playingSession = want;
        eventIndex = 0;
        eventCount = 2 * numNotes.load (std::memory_order_relaxed);
        firstNoteAt = blockStart + prerollSamples.load (std::memory_order_relaxed);
        for (int i = 0; i < eventCount / 2; ++i)
            noteOnAt[(size_t) i].store (firstNoteAt + i * spacingSamples.load (std::memory_order_relaxed),
                                        std::memory_order_relaxed);
        published.store (want, std::memory_order_release);
    }
    if (playingSession == 0 || eventIndex >= eventCount)
        return;

    const auto note = (uint8_t) noteNumber.load (std::memory_order_relaxed);
    if (stopped.load (std::memory_order_acquire) == playingSession)
    {
        if (sounding)
            emit (0, (uint8_t) 0x80, note, (uint8_t) 0);
        sounding = false;
        eventIndex = eventCount;
        finished.store (playingSession, std::memory_order_release);
        return;
    }

    const int64_t blockEnd = blockStart + numSamples;
    while (eventIndex < eventCount)
    {
        const bool on = eventIndex % 2 == 0;
        const int64_t at = noteOnAt[(size_t) (eventIndex / 2)].load (std::memory_order_relaxed)
                         + (on ? 0 : lengthSamples.load (std::memory_order_relaxed));
        if (at >= blockEnd)
            break;
        const int offset = (int) juce::jmax ((int64_t) 0, at - blockStart);
        if (on)
            emit (offset, (uint8_t) 0x90, note, (uint8_t) noteVelocity.load (std::memory_order_relaxed));
        else
            emit (offset, (uint8_t) 0x80, note, (uint8_t) 0);
        sounding = on;
        ++eventIndex;
    }
    if (eventIndex >= eventCount)
        finished.store (playingSession, std::memory_order_release);
}

template <typename Emit>
void RoundTripMeasure::interrupt (Outcome why, Emit&& emit) noexcept
{
    // audio thread: no locks, no allocation
    const int want = wanted.load (std::memory_order_acquire);
    if (want == 0 || stopped.load (std::memory_order_acquire) == want || interrupted.load (std::memory_order_relaxed) == want)
        return;   // nothing is being timed, or it ends already
    // Bypassed, the return is still captured: once every note has been
    // played, their sound is timed as usual. Offline it is not.
    if (why == Outcome::bypassed && want == playingSession && eventIndex >= eventCount)
        return;
    if (want == playingSession && sounding)
        emit ((uint8_t) 0x80, (uint8_t) noteNumber.load (std::memory_order_relaxed), (uint8_t) 0);
    sounding = false;
    playingSession = want;   // a run not begun yet plays nothing either
    eventIndex = eventCount = 0;
    interruptedBy.store (why, std::memory_order_relaxed);
    interrupted.store (want, std::memory_order_release);
}

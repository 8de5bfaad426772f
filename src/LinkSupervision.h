#pragma once
// The link check's machine: every few seconds the synth is asked for its
// sound; an answer shows it hears and answers, a few missed answers in a row
// mean the link is lost. While lost, any message from the synth shows its
// MIDI OUT still arrives: the cable into its MIDI IN is the one out.
// The processor owns one and does the sending and the status texts.
// Message thread only.

class LinkSupervision
{
public:
    enum class State
    {
        answering,   // answers arrive (or nothing was asked yet)
        lost,        // the last requests went unanswered
        cableOut     // lost, but the synth's own messages arrive
    };

    // What a timer step asks of the processor.
    enum class Step
    {
        none,
        sendRequest,   // ask the synth for its sound now
        lostNow        // the link has just been found lost
    };

    // Pacing: a request every interval, a wait of timeout for its answer,
    // retry after a miss; maxMisses misses in a row lose the link.
    double interval = 3000, timeout = 1500, retry = 500;
    int maxMisses = 2;

    State state() const noexcept { return current; }
    bool isLost() const noexcept { return current != State::answering; }
    bool cableFound() const noexcept { return current == State::cableOut; }
    bool isAwaiting() const noexcept { return awaiting; }
    int misses() const noexcept { return missCount; }
    // When the last request went out; 0 before the first.
    double sentAt() const noexcept { return lastSentAt; }

    // The check is off or cannot run: nothing awaited, nothing lost, the
    // next request goes out as soon as it runs again.
    void pause() noexcept;
    // As pause, and the last request is forgotten too.
    void reset() noexcept;
    // One timer step; maySend is false while the synth is busy answering something else.
    Step step (double t, bool maySend) noexcept;
    // A request goes out at t (the caller sends it).
    void requestSent (double t) noexcept;
    // Any dump arrived: the synth answers. True when the link was lost before.
    bool answered (double t) noexcept;
    // A message other than a dump arrived from the synth. True when this
    // shows, for the first time since the link was lost, which cable is out.
    bool synthHeard() noexcept;

    // Ports that come back: the synth's sound is asked for before the
    // plug-in's goes out again, so a change made on the synth meanwhile is
    // seen. The answer is awaited until then. A synth on ports just chosen
    // never had the plug-in's sound: what it holds is no change made meanwhile.
    void awaitSoundBeforeSending (double until, bool synthHadOurSound) noexcept
    {
        sendAfterAnswerUntil = until;
        awaitedHadOurSound = synthHadOurSound;
    }
    // Of the answer awaited last (still true after it is taken).
    bool awaitedSynthHadOurSound() const noexcept { return awaitedHadOurSound; }
    bool awaitsSoundBeforeSending() const noexcept { return sendAfterAnswerUntil > 0; }
    // A dump arrived: whether it was the one awaited (it is taken).
    bool takeSoundBeforeSending() noexcept;
    // True once when no answer came in time: the sound goes out unread.
    bool soundBeforeSendingOverdue (double t) noexcept;

private:
    friend struct ProcessorTestAccess;

    State current = State::answering;
    bool awaiting = false;
    int missCount = 0;
    double lastSentAt = 0, nextAt = 0;
    double sendAfterAnswerUntil = 0;
    bool awaitedHadOurSound = true;
};

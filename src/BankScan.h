#pragma once
// A bank scan's place: the programs still to read, the step the current one
// is at and when the next step is due. Each program is selected, then asked
// for its dump, then waited for; an answer or a time-out moves on to the next.
// The processor owns one and does the sending, the storing and the texts.
// Message thread only.

#include <cstddef>
#include <utility>
#include <vector>

class BankScan
{
public:
    using Entry = std::pair<int, int>;   // (bank, program)

    enum class State
    {
        selectProgram,   // next: send the program change
        askForDump,      // next: ask the synth for the selected program's dump
        awaitingDump     // the request is out; its answer is awaited
    };

    // Starts over with these programs; the first step is due at t.
    void begin (std::vector<Entry> programs, double t);
    // The scan is no longer running; where it stood stays readable.
    void end() noexcept { running = false; }

    bool isRunning() const noexcept { return running; }
    bool isDue (double t) const noexcept { return running && t >= nextAt; }
    bool isFinished() const noexcept { return index >= list.size(); }
    State state() const noexcept { return current; }
    double nextStepAt() const noexcept { return nextAt; }
    // Position of the current program in the list; equal to size() when done.
    size_t position() const noexcept { return index; }
    size_t size() const noexcept { return list.size(); }
    const std::vector<Entry>& programs() const noexcept { return list; }
    // Call only while not finished.
    Entry currentEntry() const { return list[index]; }
    int missed() const noexcept { return missCount; }

    // The current program was selected; asking for it is due at t.
    void programSelected (double t) noexcept
    {
        current = State::askForDump;
        nextAt = t;
    }
    // Its dump was asked for; the answer is awaited until t.
    void dumpRequested (double t) noexcept
    {
        current = State::awaitingDump;
        nextAt = t;
    }
    // Its answer came (or it was given up on): the next program is due at t.
    void entryAnswered (double t) noexcept { advance (t); }
    void entryMissed (double t) noexcept
    {
        ++missCount;
        advance (t);
    }

private:
    friend struct ProcessorTestAccess;

    void advance (double t) noexcept
    {
        ++index;
        current = State::selectProgram;
        nextAt = t;
    }

    bool running = false;
    std::vector<Entry> list;
    size_t index = 0;
    State current = State::selectProgram;
    double nextAt = 0;
    int missCount = 0;
};

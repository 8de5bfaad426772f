/*
 * Runs and judges a latency measurement. start records the plan and the time. poll waits out the
 * settle time, then hands the plan in samples to the audio thread under a new session number and
 * drains the captured return. Once audio up to the last note plus its search window is in, poll
 * passes it to analyse and finish. analyse times each note's onset against a threshold set by the
 * preroll's noise and picks one outcome, and describe turns that Result into status text. cancel,
 * finish and the audio thread's interrupt meet through atomics compared against the session
 * number.
 */
#include "RoundTrip.h"

#include <algorithm>
#include <cmath>

#include "OnsetFinder.h"

namespace
{
// Writes a control by its id; an id indexOf does not find is skipped, so the test sound leaves
// that control as the user had it.
void set (PanelDump& dump, const char* id, int value)
{
    const int index = voy::indexOf (id);
    if (index >= 0)
        voy::writeValue (dump, voy::controls()[(size_t) index], value);
}

// Beyond this the single round trips disagree too much to trust their median.
constexpr double kMaxSpreadMs = 1.5;
// A return this loud (rms, -40 dBFS) before the first note is no noise floor
// but something playing.
constexpr double kBusyPrerollRms = 0.01;
// The quiet looked at just before each note leaves.
constexpr double kQuietBeforeMs = 10.0;
// A peak at or above this counts as clipping.
constexpr float kClipLevel = 0.999f;
// The test sound's output level at least: 60 % of the knob.
constexpr int kMinTestLevel = voy::kKnobMax * 6 / 10;

// Reads a control by its id, or 0 when the id is not found.
int value (const PanelDump& dump, const char* id)
{
    const int index = voy::indexOf (id);
    return index >= 0 ? voy::readValue (dump, voy::controls()[(size_t) index]) : 0;
}

// Pairs an outcome with its status template; {rt}, {spread} and {n} are filled in by describe.
struct Text
{
    RoundTripMeasure::Outcome outcome;
    const char* text;
};
// clang-format off
constexpr Text kTexts[] = {
    { RoundTripMeasure::Outcome::measured,     "Round trip {rt} ms (\xc2\xb1{spread} ms over {n} notes) \xe2\x80\x94 compensated" },
    { RoundTripMeasure::Outcome::nothingBack,  "Nothing came back on Tarnwick's input: is the Voyager's output cabled to the interface input this track listens to?" },
    { RoundTripMeasure::Outcome::notFollowing, "The audio on Tarnwick's input does not follow the test notes: is another source or a monitoring loop on this track's input? Nothing was changed." },
    { RoundTripMeasure::Outcome::clipping,     "The return clips: turn the Voyager's output or the interface's input gain down, then measure again. Nothing was changed." },
    { RoundTripMeasure::Outcome::spread,       "The round trips spread over \xc2\xb1{spread} ms, too much to trust: is the MIDI interface busy with other data? Nothing was changed." },
    { RoundTripMeasure::Outcome::notRunning,   "No audio blocks came while measuring: start the host's audio engine (or transport), then measure again." },
    { RoundTripMeasure::Outcome::noOutput,     "Choose the MIDI output cabled to the Voyager before measuring." },
    { RoundTripMeasure::Outcome::noInput,      "Tarnwick has no audio input on this track: give its input the channels the Voyager returns on, then measure again." },
    { RoundTripMeasure::Outcome::bypassed,     "MEASURE stopped: the host bypasses Tarnwick. Turn its bypass off, then measure again. Nothing was changed." },
    { RoundTripMeasure::Outcome::offline,      "MEASURE stopped: the host began an offline render. Measure while it plays in real time. Nothing was changed." },
};
// clang-format on
}

// Starts from a copy of the user's dump and overwrites only the listed controls, so anything
// unlisted keeps the user's setting.
PanelDump RoundTripMeasure::testSound (const PanelDump& user)
{
    PanelDump d = user;
    const int full = voy::kKnobMax;
    // clang-format off
    set (d, "vAttack", 0);          set (d, "fAttack", 0);
    set (d, "vDecay", full / 2);    set (d, "vSustain", full);
    set (d, "vRelease", full / 8);  set (d, "fSustain", full);
    set (d, "cutoff", full);        set (d, "resonance", 0);
    set (d, "envAmount", full / 2); set (d, "glide", 0);
    set (d, "release", 0);          set (d, "envGate", 0);
    set (d, "osc1On", 1);           set (d, "mixOsc1", full * 3 / 4);
    set (d, "osc1Wave", full * 2 / 3); set (d, "osc1Oct", 2);
    set (d, "osc2On", 0);           set (d, "osc3On", 0);
    set (d, "noiseOn", 0);          set (d, "extOn", 0);
    set (d, "eTrigger", 1);         set (d, "eAGate", 4);
    set (d, "eFGate", 4);           set (d, "mwAmount", 0);
    set (d, "pAmount", 0);
    // clang-format on
    // a level turned right down would return nothing to time
    // A square wave is at full swing from its first cycle on, whatever the
    // oscillator's phase when the note starts: a saw could start near its
    // zero crossing and rise late.
    set (d, "masterVol", juce::jmax (value (d, "masterVol"), kMinTestLevel));
    return d;
}

RoundTripMeasure::Result RoundTripMeasure::analyse (const std::vector<float>& capture, int64_t captureStart,
                                                    const std::vector<int64_t>& noteOns, double sampleRate,
                                                    const Plan& plan)
{
    Result r;
    const int total = (int) capture.size();
    const double perMs = sampleRate / 1000.0;
    // With no notes, or a capture that never got a start position, there is nothing to time, and
    // the run counts as the engine not running.
    if (noteOns.empty() || captureStart < 0)
    {
        r.outcome = Outcome::notRunning;
        return r;
    }

    r.peak = onset::peak (capture.data(), total);
    // The preroll runs from the capture's start to the first note-on, clamped to the capture, so
    // an early first note gives an empty preroll.
    const int prerollEnd = (int) juce::jlimit<int64_t> (0, total, noteOns.front() - captureStart);
    // Nothing was played during the preroll: its level is the noise floor.
    const double noise = onset::rms (capture.data(), prerollEnd);
    const float threshold = onset::thresholdFor (noise);

    std::vector<double> trips;
    int alreadySounding = 0;
    float notesPeak = 0.0f;
    // At 48 kHz the default 150 ms window is 7200 samples, and 10 ms of quiet is 480.
    const int window = (int) (plan.maxRoundTripMs * perMs);
    const int quiet = (int) (kQuietBeforeMs * perMs);
    for (const auto on : noteOns)
    {
        const int from = (int) juce::jlimit<int64_t> (0, total, on - captureStart);
        const int to = juce::jmin (total, from + window);
        notesPeak = juce::jmax (notesPeak, onset::peak (capture.data() + from, to - from));
        // The return must be quiet when the note leaves: else what follows is
        // not this note's sound alone (a loop, a source that keeps playing).
        const int quietFrom = juce::jmax (0, from - quiet);
        // Quiet means under half the onset threshold; a louder stretch counts as already sounding,
        // and the note is not timed.
        if (onset::rms (capture.data() + quietFrom, from - quietFrom) > 0.5 * threshold)
        {
            ++alreadySounding;
            continue;
        }
        const auto found = onset::findOnset (capture.data() + from, to - from, threshold, (int) (1.0 * perMs));
        if (! found)
            continue;
        // An onset under one sample after the note left was there before it, so it counts against
        // the run instead of as a round trip.
        if (*found < 1.0)
            ++alreadySounding;
        else
            trips.push_back (*found / perMs);
    }

    // Checked in this order, clipping wins over all else, then a loud preroll, then too little
    // sound, then too few notes followed. Fewer than three quarters timed fails, so 8 notes need
    // at least 6 trips.
    if (r.peak >= kClipLevel)
        r.outcome = Outcome::clipping;
    else if (noise > kBusyPrerollRms)
        r.outcome = Outcome::notFollowing;
    else if (notesPeak < 3.0f * threshold)
        r.outcome = Outcome::nothingBack;
    else if (alreadySounding > 0 || (int) trips.size() * 4 < (int) noteOns.size() * 3)
        r.outcome = Outcome::notFollowing;
    else
    {
        // trips is not empty here, since the check above needs trips.size() * 4 >= noteOns.size()
        // * 3 and noteOns is not empty.
        const auto [lo, hi] = std::minmax_element (trips.begin(), trips.end());
        // Half the range: trips from 2.0 to 4.0 ms give a spread of 1.0 ms.
        r.spreadMs = 0.5 * (*hi - *lo);
        r.roundTripMs = onset::median (trips);
        r.outcome = r.spreadMs > kMaxSpreadMs ? Outcome::spread : Outcome::measured;
    }
    // The count is filled in for every outcome past the first check, failed ones included.
    r.notes = (int) trips.size();
    return r;
}

// Uses the first template whose outcome matches; Outcome::none has none and gives an empty string.
juce::String RoundTripMeasure::describe (const Result& result)
{
    for (const auto& t : kTexts)
        if (t.outcome == result.outcome)
            return juce::String::fromUTF8 (t.text)
                .replace ("{rt}", juce::String (result.roundTripMs, 1))
                .replace ("{spread}", juce::String (result.spreadMs, 1))
                .replace ("{n}", juce::String (result.notes));
    return {};
}

//==============================================================================
void RoundTripMeasure::start (double nowMs, double sampleRate, const Plan& p)
{
    // message thread
    plan = p;
    // noteOnAt holds kMaxNotes positions, so the count is held to 1..16.
    plan.notes = juce::jlimit (1, kMaxNotes, plan.notes);
    // A rate that is not positive falls back to 48 kHz so the sample counts in poll stay finite.
    rate = sampleRate > 0 ? sampleRate : 48000.0;
    startedMs = nowMs;
    captured.clear();
    last = {};
    current = State::settingSound;
}

void RoundTripMeasure::start (double nowMs, double sampleRate)
{
    start (nowMs, sampleRate, Plan());
}

bool RoundTripMeasure::cancel()
{
    // message thread
    if (! isRunning())
        return false;
    // playNotes sees its own session here, sends a note-off for a sounding note and plays nothing
    // more.
    stopped.store (session, std::memory_order_release);
    current = State::cancelled;
    last = {};
    return true;
}

// Touches no atomics: the audio thread was never handed a session for this run.
void RoundTripMeasure::fail (Outcome outcome)
{
    // message thread
    last = {};
    last.outcome = outcome;
    current = State::failed;
}

void RoundTripMeasure::finish (Result result)
{
    last = result;
    // Any outcome but measured leaves the run failed.
    current = result.outcome == Outcome::measured ? State::done : State::failed;
    // Tells playNotes to end a sounding note and stop, the same signal cancel uses.
    stopped.store (session, std::memory_order_release);
}

std::vector<int64_t> RoundTripMeasure::testNotePositions() const
{
    std::vector<int64_t> ons;
    // Empty until the audio thread has published positions for this very session; older positions
    // are never returned.
    if (session == 0 || published.load (std::memory_order_acquire) != session)
        return ons;
    for (int i = 0; i < numNotes.load (std::memory_order_relaxed); ++i)
        ons.push_back (noteOnAt[(size_t) i].load (std::memory_order_relaxed));
    return ons;
}

bool RoundTripMeasure::poll (double nowMs, AudioReturn& audioReturn)
{
    // message thread
    if (current == State::settingSound)
    {
        if (nowMs < startedMs + plan.settleMs)
            return false;
        // At 48 kHz the default 300 ms spacing is 14400 samples. These are stored before wanted is
        // released, so the audio thread's acquire of wanted sees them.
        prerollSamples.store ((int64_t) (plan.prerollMs * rate / 1000.0), std::memory_order_relaxed);
        spacingSamples.store ((int64_t) (plan.spacingMs * rate / 1000.0), std::memory_order_relaxed);
        lengthSamples.store ((int64_t) (plan.lengthMs * rate / 1000.0), std::memory_order_relaxed);
        numNotes.store (plan.notes, std::memory_order_relaxed);
        noteNumber.store (plan.note, std::memory_order_relaxed);
        noteVelocity.store (plan.velocity, std::memory_order_relaxed);
        audioReturn.startCapture();
        // Taking the larger of session and wanted before adding 1 gives a number no earlier run
        // used, so playNotes sees a change and starts over.
        session = juce::jmax (session, wanted.load()) + 1;
        wanted.store (session, std::memory_order_release);
        playingSinceMs = nowMs;
        current = State::playing;
        return false;
    }
    if (current != State::playing)
        return false;

    // The audio thread has interrupted this session: the run ends with its reason, and nothing is
    // analysed.
    if (interrupted.load (std::memory_order_acquire) == session)
    {
        audioReturn.stopCapture();
        Result r;
        r.outcome = interruptedBy.load (std::memory_order_relaxed);
        finish (r);
        return true;
    }
    audioReturn.drain (captured);
    // With the default plan, 100 + 300 * 8 + 150 = 2650 ms, so the run gives up after 2 * 2650 +
    // 2000 = 7300 ms of playing.
    const double allMs = plan.prerollMs + plan.spacingMs * plan.notes + plan.maxRoundTripMs;
    if (published.load (std::memory_order_acquire) == session && audioReturn.captureStart() >= 0)
    {
        const auto ons = testNotePositions();
        // The last note-on plus the search window; at 48 kHz that is 7200 samples after the last
        // note.
        const int64_t needed = ons.back() + (int64_t) (plan.maxRoundTripMs * rate / 1000.0);
        if (audioReturn.captureStart() + (int64_t) captured.size() >= needed)
        {
            audioReturn.stopCapture();
            finish (analyse (captured, audioReturn.captureStart(), ons, rate, plan));
            return true;
        }
    }
    // Blocks stopped coming (a stopped engine, a host that starves the plug-in),
    // or came too slowly to be real time, or the FIFO overflowed.
    if (audioReturn.captureOverflowed() || nowMs > playingSinceMs + 2.0 * allMs + 2000.0)
    {
        audioReturn.stopCapture();
        Result r;
        r.outcome = Outcome::notRunning;
        finish (r);
        return true;
    }
    return false;
}

double RoundTripMeasure::progress (double nowMs) const noexcept
{
    const double allMs = plan.settleMs + plan.prerollMs + plan.spacingMs * plan.notes + plan.maxRoundTripMs;
    // allMs also counts the settle time: 2950 ms with the default plan, so progress is 0.5 about
    // 1.5 s after start.
    return isRunning() ? juce::jlimit (0.0, 1.0, (nowMs - startedMs) / allMs) : 0.0;
}

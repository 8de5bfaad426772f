// MEASURE's parts on their own: the onset finder, the test sound, and the
// measurement played against the simulated interface (accuracy over round
// trips, sample rates and block sizes; every way it fails).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "MeasureRig.h"
#include "OnsetFinder.h"
#include "RoundTrip.h"
#include "SimulatedVoyager.h"

using namespace tarnwick::test;
using Outcome = RoundTripMeasure::Outcome;

namespace
{
// Reads one named control from a dump; used to check the fields the test sound changes.
int value (const PanelDump& d, const char* id)
{
    return voy::readValue (d, voy::controls()[(size_t) voy::indexOf (id)]);
}
}

TEST (OnsetFinder, FindsTheFirstRiseThatIsANote)
{
    struct Case
    {
        const char* what;
        std::vector<float> x;
        float threshold;
        std::optional<double> expected;
    };
    // Zeros up to at, then slope*(i-at+1), capped at 0.8: with slope 1 sample 100 already holds
    // 0.8 and sample 99 holds 0.
    auto rampFrom = [] (int at, int n, float slope) {
        std::vector<float> x ((size_t) n, 0.0f);
        for (int i = at; i < n; ++i)
            x[(size_t) i] = juce::jmin (0.8f, slope * (float) (i - at + 1));
        return x;
    };
    // A single sample at 0.05 among zeros, loud enough to cross the threshold but gone on the next
    // sample.
    auto spikeAt = [] (int at, int n) {
        std::vector<float> x ((size_t) n, 0.0f);
        x[(size_t) at] = 0.05f;
        return x;
    };
    // A negative one-sample spike well before a ramp that starts at 200; only the ramp may be
    // reported.
    auto spikeThenRamp = [&] {
        auto x = rampFrom (200, 400, 0.1f);
        x[50] = -0.05f;
        return x;
    };
    // clang-format off
    const Case cases[] = {
        { "a step",                     rampFrom (100, 300, 1.0f),   0.01f, 99.01 },
        { "a ramp crossing between",    rampFrom (100, 300, 0.004f), 0.01f, 101.5 },
        { "a lone spike is no note",    spikeAt (40, 300),           0.01f, std::nullopt },
        { "a spike, then the note",     spikeThenRamp(),             0.01f, 199.1 },
        { "silence",                    std::vector<float> (300),    0.01f, std::nullopt },
        { "sounding from the start",    rampFrom (0, 300, 1.0f),     0.01f, 0.0 },
        { "too quiet to confirm",       rampFrom (100, 300, 0.0001f),0.01f, std::nullopt },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // Worked values match linear interpolation between the last sample below the threshold and
        // the first above it: the step gives 99 + 0.01/0.8 = 99.0125, the 0.004 ramp gives 101 +
        // 0.002/0.004 = 101.5, and the spike case 199 + 0.01/0.1 = 199.1.
        auto x = c.x;
        if (std::string (c.what) == "too quiet to confirm")
            for (auto& v : x)
                v = juce::jmin (v, 0.02f);   // never three times the threshold
        const auto found = onset::findOnset (x.data(), (int) x.size(), c.threshold, 48);
        ASSERT_EQ (found.has_value(), c.expected.has_value()) << c.what;
        if (found)
            EXPECT_NEAR (*found, *c.expected, 0.05) << c.what;
    }
    // Odd counts give the middle value, even counts the mean of the two middle values, and an
    // empty list gives 0.
    EXPECT_DOUBLE_EQ (onset::median ({ 3, 1, 2 }), 2.0);
    EXPECT_DOUBLE_EQ (onset::median ({ 4, 1, 2, 3 }), 2.5);
    EXPECT_DOUBLE_EQ (onset::median ({}), 0.0);
}

TEST (RoundTrip, TheTestSoundIsFastOpenAndWithoutGlideAndKeepsAnAudibleLevel)
{
    // The user program is made slow, dark, gliding and loud, so each field the test sound
    // overrides is visibly changed.
    PanelDump user = SimulatedVoyager::makeProgram (2, 17);
    voy::writeValue (user, voy::controls()[(size_t) voy::indexOf ("vAttack")], 12000);
    voy::writeValue (user, voy::controls()[(size_t) voy::indexOf ("cutoff")], 200);
    voy::writeValue (user, voy::controls()[(size_t) voy::indexOf ("glide")], 1);
    voy::writeValue (user, voy::controls()[(size_t) voy::indexOf ("masterVol")], 12000);
    const auto test = RoundTripMeasure::testSound (user);
    EXPECT_EQ (value (test, "vAttack"), 0);
    EXPECT_EQ (value (test, "fAttack"), 0);
    EXPECT_EQ (value (test, "cutoff"), voy::kKnobMax);
    EXPECT_EQ (value (test, "glide"), 0);
    EXPECT_EQ (value (test, "osc1On"), 1);
    EXPECT_EQ (value (test, "masterVol"), 12000);
    EXPECT_EQ (voy::getName (test), voy::getName (user));

    voy::writeValue (user, voy::controls()[(size_t) voy::indexOf ("masterVol")], 0);
    // A silent user program does not stay silent: the test sound then uses six tenths of full
    // scale for master volume.
    EXPECT_EQ (value (RoundTripMeasure::testSound (user), "masterVol"), voy::kKnobMax * 6 / 10);
}

// The figure against the simulation's own round trips: sample rates, block
// sizes, round trips from 2 to 80 ms, each note's own jitter up to 1 ms,
// noise at -60 dBFS. A round trip shorter than a block cannot happen in a
// host (the block's input was recorded before its notes left), so those
// combinations are not played.
TEST (RoundTrip, MeasuresTheSimulatedRoundTripWithinAQuarterMillisecond)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 32, 256, 2048 };
    const double trips[] = { 2.0, 5.0, 12.4, 33.3, 80.0 };
    std::vector<double> errors;
    uint32_t seed = 11;
    std::printf ("%8s %6s %8s %9s %9s %8s %6s\n", "rate", "block", "set ms", "truth ms", "found ms", "err ms", "notes");
    for (const double rate : rates)
        for (const int block : blocks)
            for (const double trip : trips)
            {
                // Worked example: a 2048-sample block at 44100 Hz lasts about 46.4 ms, so only the
                // 80 ms trip is played for it; 256 samples at 44100 Hz last about 5.8 ms, which
                // skips 2 and 5 ms.
                if (trip < block * 1000.0 / rate)
                    continue;
                MeasureCase c;
                // The seed goes up for each case, so every combination draws its own jitter and
                // noise.
                c.interface = { rate, trip, 1.0, -60.0, 0.0, seed++ };
                c.blockSize = block;
                const auto run = runSimulatedMeasure (c);
                ASSERT_EQ (run.result.outcome, Outcome::measured) << rate << " " << block << " " << trip;
                const double err = run.result.roundTripMs - run.truthMs;
                errors.push_back (std::abs (err));
                std::printf ("%8.0f %6d %8.1f %9.3f %9.3f %+8.3f %6d\n", rate, block, trip, run.truthMs,
                             run.result.roundTripMs, err, run.result.notes);
                // Each case must be within 0.5 ms, and the median over all cases within 0.25 ms.
                EXPECT_LE (std::abs (err), 0.5) << rate << " " << block << " " << trip;
            }
    const double medianError = onset::median (errors);
    const double worst = *std::max_element (errors.begin(), errors.end());
    std::printf ("%zu cases: median error %.3f ms, worst %.3f ms\n", errors.size(), medianError, worst);
    EXPECT_LE (medianError, 0.25);
}

TEST (RoundTrip, SaysWhyAMeasurementCannotBeTrusted)
{
    struct Case
    {
        const char* what;
        MeasureCase setup;
        Outcome expected;
        const char* text;
    };
    // Every failure case starts from one working setup at 48 kHz with a 12 ms trip and changes
    // only what it names.
    auto base = [] {
        MeasureCase c;
        c.interface = { 48000.0, 12.0, 0.3, -60.0, 0.0, 5 };
        return c;
    };
    auto with = [&] (auto change) {
        auto c = base();
        change (c);
        return c;
    };
    // clang-format off
    const Case cases[] = {
        { "nothing cabled", with ([] (MeasureCase& c) { c.interface.gainDb = -200.0; }),
          Outcome::nothingBack, "Nothing came back on Tarnwick's input: is the Voyager's output cabled to the interface input this track listens to?" },
        { "digital silence", with ([] (MeasureCase& c) { c.interface.gainDb = -200.0; c.interface.noiseDbfs = -300.0; }),
          Outcome::nothingBack, "Nothing came back" },
        { "another source", with ([] (MeasureCase& c) {
              // A steady sine added to the return, sounding whether or not a test note was played.
              c.extra = [] (float* x, int n, int64_t at) {
                  for (int i = 0; i < n; ++i)
                      x[i] += 0.2f * (float) std::sin (0.05 * (double) (at + i));
              }; }),
          Outcome::notFollowing, "does not follow the test notes" },
        { "a monitoring loop", with ([] (MeasureCase& c) {
              // the track's output back on its input 40 ms later: every note rings on into the next
              auto heard = std::make_shared<std::vector<float>>();
              // The history sits behind a shared_ptr, so every copy of this callback feeds the
              // same buffer; 1920 samples is 40 ms at 48 kHz, fed back at 0.85.
              c.extra = [heard] (float* x, int n, int64_t) {
                  for (int i = 0; i < n; ++i)
                  {
                      const size_t k = heard->size();
                      x[i] += k >= 1920 ? 0.85f * (*heard)[k - 1920] : 0.0f;
                      heard->push_back (x[i]);
                  }
              }; }),
          Outcome::notFollowing, "does not follow the test notes" },
        { "clipping", with ([] (MeasureCase& c) { c.interface.gainDb = 30.0; }),
          Outcome::clipping, "The return clips" },
        { "uneven round trips", with ([] (MeasureCase& c) { c.interface.jitterMs = 6.0; }),
          Outcome::spread, "too much to trust" },
        { "blocks stop coming", with ([] (MeasureCase& c) { c.blocksStop = true; }),
          Outcome::notRunning, "No audio blocks came" },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        const auto run = runSimulatedMeasure (c.setup);
        EXPECT_EQ (run.result.outcome, c.expected) << c.what;
        // Each outcome's text is checked only for a telling fragment, so the rest of the wording
        // may change.
        EXPECT_TRUE (RoundTripMeasure::describe (run.result).contains (c.text))
            << c.what << ": " << RoundTripMeasure::describe (run.result);
    }

    // and the one that can be
    RoundTripMeasure::Result ok;
    // A hand-built measured result checks the full text: one decimal for both figures, the note
    // count, and UTF-8 byte escapes for the two symbols.
    ok.outcome = Outcome::measured;
    ok.roundTripMs = 12.4;
    ok.spreadMs = 0.1;
    ok.notes = 8;
    EXPECT_EQ (RoundTripMeasure::describe (ok), juce::String::fromUTF8 ("Round trip 12.4 ms (\xc2\xb1"
                                                                        "0.1 ms over 8 notes) \xe2\x80\x94 compensated"));
}

// The host moves the track back by the reported latency: a note played on the
// grid then sounds where its own round trip, less that figure, puts it.
// Jitter of 0.2 ms either way per note: the interface's own jitter alone moves
// each note by up to it.
TEST (RoundTrip, AfterCompensationTwentyNotesLandWithinHalfAMillisecondOfTheGrid)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        MeasureCase c;
        c.interface = { rate, 17.3, 0.2, -60.0, 0.0, 21 };
        const auto run = runSimulatedMeasure (c);
        ASSERT_EQ (run.result.outcome, Outcome::measured);
        // Worked example: 17.3 ms at 48000 Hz is 830.4 samples, rounded to a latency of 830.
        const int latency = juce::roundToInt (run.result.roundTripMs * rate / 1000.0);

        auto later = c.interface;
        // A fresh seed, so the twenty notes get jitter the measurement never saw.
        later.seed = 22;
        SimulatedInterface sim (later);
        // A quarter of a second between notes (12000 samples at 48 kHz), each released a quarter
        // spacing after it starts, so no two notes overlap.
        const int spacing = (int) (rate / 4.0);
        for (int k = 0; k < 20; ++k)
        {
            const uint8_t on[3] = { 0x90, 60, 90 }, off[3] = { 0x80, 60, 0 };
            sim.midi ((int64_t) (k + 1) * spacing, on, 3);
            sim.midi ((int64_t) (k + 1) * spacing + spacing / 4, off, 3);
        }
        ASSERT_EQ (sim.noteDelays().size(), 20u);
        int onGrid = 0;
        for (const double delay : sim.noteDelays())
            onGrid += std::abs (delay - latency) * 1000.0 / rate <= 0.5 ? 1 : 0;
        std::printf ("%.0f Hz: latency %d samples, %d of 20 notes within 0.5 ms of the grid\n", rate, latency, onGrid);
        EXPECT_EQ (onGrid, 20) << rate;
    }
}

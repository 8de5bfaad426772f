// MEASURE's onset finder against a library's: Debian's aubio (libaubio-dev),
// where it is installed, on the same returned audio. The simulated interface
// plays the measurement's eight test notes over round trips from 2 to 80 ms,
// each note jittered by up to 1 ms, noise at -60 dBFS, at 44.1, 48 and
// 96 kHz; each detector's round trip (the median over the notes, as MEASURE
// takes it) is compared with the simulation's own. Prints the median and
// worst error per detector, raw and less the detector's own median bias (a
// constant offset a calibration could remove), and the notes it missed.
//
// Without aubio the bench says so and measures only our own finder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "OnsetFinder.h"
#include "RoundTrip.h"
#include "SimulatedAudio.h"
#include "SimulatedVoyager.h"

#if TARNWICK_HAVE_AUBIO
 #include <aubio/aubio.h>
#endif

using namespace tarnwick::test;

namespace
{
struct Capture
{
    std::vector<float> audio;
    std::vector<int64_t> noteOns;
    double rate = 48000.0, truthMs = 0.0;
};

// The measurement's plan on the simulated interface, rendered whole.
Capture capture (double rate, double tripMs, uint32_t seed)
{
    const RoundTripMeasure::Plan plan;
    SimulatedInterface sim ({ rate, tripMs, 1.0, -60.0, 0.0, seed });
    sim.setSound (RoundTripMeasure::testSound (SimulatedVoyager::makeProgram (1, 5)));
    Capture c;
    c.rate = rate;
    const auto perMs = rate / 1000.0;
    for (int k = 0; k < plan.notes; ++k)
    {
        const auto on = (int64_t) ((plan.prerollMs + k * plan.spacingMs) * perMs);
        const uint8_t noteOn[3] = { 0x90, (uint8_t) plan.note, (uint8_t) plan.velocity };
        const uint8_t noteOff[3] = { 0x80, (uint8_t) plan.note, 0 };
        sim.midi (on, noteOn, 3);
        sim.midi (on + (int64_t) (plan.lengthMs * perMs), noteOff, 3);
        c.noteOns.push_back (on);
    }
    c.audio.resize ((size_t) ((plan.prerollMs + plan.notes * plan.spacingMs + plan.maxRoundTripMs) * perMs));
    sim.render (c.audio.data(), (int) c.audio.size());
    std::vector<double> truths;
    for (const double d : sim.noteDelays())
        truths.push_back (d / perMs);
    c.truthMs = onset::median (truths);
    return c;
}

struct Detector
{
    std::string name;
    // The round trip found in a capture, in ms; NaN when not found; adds the notes missed.
    std::function<double (const Capture&, int& missed)> find;
};

double ours (const Capture& c, int& missed)
{
    const auto r = RoundTripMeasure::analyse (c.audio, 0, c.noteOns, c.rate, RoundTripMeasure::Plan());
    missed += (int) c.noteOns.size() - r.notes;
    return r.outcome == RoundTripMeasure::Outcome::measured ? r.roundTripMs : std::nan ("");
}

#if TARNWICK_HAVE_AUBIO
// aubio's detector over the whole stream, hop by hop, as a library user runs
// it; each note's onset is the first aubio reports inside the note's window.
double aubioOnsets (const Capture& c, int& missed, const char* method, int hop)
{
    auto* o = new_aubio_onset (method, (uint_t) (4 * hop), (uint_t) hop, (uint_t) c.rate);
    aubio_onset_set_silence (o, -50.0f);
    aubio_onset_set_minioi_ms (o, 50.0f);
    auto* in = new_fvec ((uint_t) hop);
    auto* out = new_fvec (1);
    std::vector<double> onsets;
    for (size_t at = 0; at + (size_t) hop <= c.audio.size(); at += (size_t) hop)
    {
        std::copy_n (c.audio.data() + at, hop, in->data);
        aubio_onset_do (o, in, out);
        if (out->data[0] != 0.0f)
            onsets.push_back ((double) aubio_onset_get_last (o));
    }
    del_fvec (out);
    del_fvec (in);
    del_aubio_onset (o);

    const RoundTripMeasure::Plan plan;
    std::vector<double> trips;
    for (const auto on : c.noteOns)
    {
        const auto it = std::find_if (onsets.begin(), onsets.end(), [&] (double s) {
            return s >= (double) on && s < (double) on + plan.maxRoundTripMs * c.rate / 1000.0;
        });
        if (it == onsets.end())
            ++missed;
        else
            trips.push_back ((*it - (double) on) * 1000.0 / c.rate);
    }
    return trips.size() * 4 >= c.noteOns.size() * 3 ? onset::median (trips) : std::nan ("");
}
#endif

std::vector<Detector> detectors()
{
    std::vector<Detector> d { { "Tarnwick OnsetFinder", ours } };
#if TARNWICK_HAVE_AUBIO
    for (const char* method : { "energy", "hfc", "complex", "specflux" })
        for (const int hop : { 32, 64, 256 })
            d.push_back ({ std::string ("aubio ") + method + " hop " + std::to_string (hop),
                           [method, hop] (const Capture& c, int& missed) { return aubioOnsets (c, missed, method, hop); } });
#endif
    return d;
}

void onsetDetectors (benchmark::State& state)
{
    std::vector<Capture> cases;
    uint32_t seed = 101;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const double trip : { 2.0, 5.0, 12.4, 33.3, 80.0 })
            for (int repeat = 0; repeat < 2; ++repeat)
                cases.push_back (capture (rate, trip, seed++));

    for (auto _ : state)
    {
#if ! TARNWICK_HAVE_AUBIO
        std::printf ("aubio is not installed (Debian: libaubio-dev): only Tarnwick's own finder is measured\n");
#endif
        std::printf ("%zu cases (44.1/48/96 kHz, round trips 2-80 ms, jitter +-1 ms, noise -60 dBFS), 8 notes each\n",
                     cases.size());
        std::printf ("%-28s %10s %10s %12s %12s %7s %7s\n", "detector", "median ms", "worst ms", "bias ms",
                     "worst-bias", "missed", "failed");
        for (const auto& d : detectors())
        {
            std::vector<double> errors;
            int missed = 0, failed = 0;
            for (const auto& c : cases)
            {
                const double found = d.find (c, missed);
                if (std::isnan (found))
                    ++failed;
                else
                    errors.push_back (found - c.truthMs);
            }
            std::vector<double> magnitudes, centred;
            const double bias = onset::median (errors);
            for (const double e : errors)
            {
                magnitudes.push_back (std::abs (e));
                centred.push_back (std::abs (e - bias));
            }
            const auto worst = [] (const std::vector<double>& v) { return v.empty() ? std::nan ("") : *std::max_element (v.begin(), v.end()); };
            std::printf ("%-28s %10.3f %10.3f %+12.3f %12.3f %7d %7d\n", d.name.c_str(), onset::median (magnitudes),
                         worst (magnitudes), bias, worst (centred), missed, failed);
            if (d.name == "Tarnwick OnsetFinder")
            {
                state.counters["median_error_ms"] = onset::median (magnitudes);
                state.counters["worst_error_ms"] = worst (magnitudes);
            }
        }
    }
}
}

BENCHMARK (onsetDetectors)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();

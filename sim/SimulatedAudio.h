#pragma once
// The simulated Voyager's sound and the audio interface it comes back through.
// Not an emulation of the synth: enough that the panel's waves, octaves,
// levels, cutoff, resonance and envelopes are audible and a note's onset is
// real. Pure and deterministic: the same seed gives the same samples.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "VoyagerModel.h"

namespace tarnwick::test
{
// One monophonic voice: three oscillators, noise, a resonant low-pass, a
// filter envelope and a volume envelope into the VCA.
class SimVoice
{
public:
    explicit SimVoice (double sampleRate = 48000.0);

    void setSampleRate (double sampleRate);
    // Reads the panel's values; a sounding note takes them at once.
    void setSound (const PanelDump& dump);
    void noteOn (int note, int velocity);
    void noteOff (int note);
    void allNotesOff();

    // Adds the next n samples to out.
    void render (float* out, int n);
    bool isSilent() const noexcept { return volEnv.stage == Stage::idle; }

private:
    enum class Stage
    {
        idle,
        attack,
        decay,
        sustain,
        release
    };
    struct Envelope
    {
        Stage stage = Stage::idle;
        double level = 0.0;
        double attack = 0.001, decay = 0.1, sustain = 1.0, release = 0.05;   // seconds, level
        double next (double sampleRate) noexcept;
        void gate (bool on) noexcept;
    };
    struct Osc
    {
        double phase = 0.0;
        double wave = 0.0;    // 0 triangle, 0.33 saw, 0.66 square, 1 narrow pulse
        double ratio = 1.0;   // to the played note's frequency
        double level = 0.0;
    };
    static double shape (double phase, double wave) noexcept;
    static double seconds (int knob) noexcept;

    double rate;
    std::array<Osc, 3> osc {};
    double noiseLevel = 0.0;
    double cutoffHz = 20000.0, resonance = 0.0, envAmount = 0.0, master = 1.0;
    Envelope filterEnv, volEnv;
    int note = -1;
    double velocityGain = 1.0;
    double ic1 = 0.0, ic2 = 0.0;   // the filter's state
    std::minstd_rand noise { 7 };
};

// The audio interface between the synth and the computer: a MIDI message that
// leaves at a stream position sounds one round trip later (give or take the
// jitter) in the stream the computer records, with a noise floor and a gain.
// midi, setSound and render neither lock nor allocate, so an audio callback
// may run them (the demo's does): beyond kMaxPending messages waiting to
// sound the newest are dropped, and beyond kMaxNoteDelays note-ons the truth
// is no longer recorded.
class SimulatedInterface
{
public:
    static constexpr size_t kMaxPending = 1024;
    static constexpr size_t kMaxNoteDelays = 8192;

    struct Config
    {
        double sampleRate = 48000.0;
        double roundTripMs = 10.0;
        double jitterMs = 0.0;      // each message's own delay varies by up to this either way
        double noiseDbfs = -60.0;   // rms; below -200 for none
        double gainDb = 0.0;        // of the synth's signal
        uint32_t seed = 1;
    };

    explicit SimulatedInterface (Config config);

    void setSound (const PanelDump& dump) { voice.setSound (dump); }
    // A short MIDI message the computer sent at this stream position.
    void midi (int64_t streamSample, const uint8_t* bytes, int size);
    // The next n samples of the recorded stream; dry, when given, gets the
    // synth's own signal in them, before the interface's gain and noise (what
    // a listener in the room hears).
    void render (float* out, int n, float* dry = nullptr);
    int64_t position() const noexcept { return pos; }
    // Each note-on's true round trip in samples, in the order they were sent.
    const std::vector<double>& noteDelays() const noexcept { return delays; }
    const Config& config() const noexcept { return cfg; }

private:
    struct Event
    {
        int64_t at;
        std::array<uint8_t, 3> bytes;
    };
    void apply (const Event& e);

    Config cfg;
    SimVoice voice;
    std::vector<Event> pending;   // in time order
    std::vector<double> delays;
    int64_t pos = 0;
    std::mt19937 random;
    std::normal_distribution<double> gauss { 0.0, 1.0 };
    double noiseRms, gain;
};
}

/*
 * Turns panel dumps and short MIDI messages into the audio stream a computer would record.
 * SimulatedInterface stamps each message with the stream sample at which it sounds, one round trip
 * (plus jitter) after it was sent. render then works through the block in chunks that end at the
 * next due message, applying that message to the SimVoice before rendering on. SimVoice maps the
 * panel's values onto three oscillators, noise, a low-pass filter and two envelopes, and adds its
 * samples into the buffer. The interface then copies the dry signal out, applies gain and noise,
 * and clamps the result.
 */
#include "SimulatedAudio.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::test
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// An id missing from the control table reads as 0, so its part of the sound is zeroed or switched
// off rather than failing.
int valueOf (const PanelDump& dump, const char* id)
{
    const int index = voy::indexOf (id);
    return index < 0 ? 0 : voy::readValue (dump, voy::controls()[(size_t) index]);
}

// A value of kKnobMax gives 1.0 and half of kKnobMax gives 0.5; switch values come out as small
// fractions.
double knob (const PanelDump& dump, const char* id)
{
    return (double) valueOf (dump, id) / (double) voy::kKnobMax;
}

// Octave switch position 0 is 32', 2 is 8' (the played pitch).
double octaveRatio (int position)
{
    // Each step doubles the frequency: position 0 gives 0.25, position 1 gives 0.5 and position 2
    // gives 1.0.
    return std::pow (2.0, (double) position - 2.0);
}
}

//==============================================================================
SimVoice::SimVoice (double sampleRate) : rate (sampleRate > 0 ? sampleRate : 48000.0) {}

void SimVoice::setSampleRate (double sampleRate)
{
    // A rate of zero or below falls back to 48 kHz, which keeps the per-sample divisions in
    // Envelope::next and render finite.
    rate = sampleRate > 0 ? sampleRate : 48000.0;
}

// Half travel gives 0.0005 * sqrt(20000), about 71 ms.
double SimVoice::seconds (int value) noexcept
{
    // 0.5 ms at zero to 10 s at full travel, evenly in the ear's terms
    return 0.0005 * std::pow (20000.0, (double) value / (double) voy::kKnobMax);
}

void SimVoice::setSound (const PanelDump& dump)
{
    const char* waves[] = { "osc1Wave", "osc2Wave", "osc3Wave" };
    const char* octaves[] = { "osc1Oct", "osc2Oct", "osc3Oct" };
    const char* levels[] = { "mixOsc1", "mixOsc2", "mixOsc3" };
    const char* ons[] = { "osc1On", "osc2On", "osc3On" };
    const char* tunes[] = { nullptr, "osc2Freq", "osc3Freq" };
    for (size_t i = 0; i < 3; ++i)
    {
        osc[i].wave = knob (dump, waves[i]);
        // Oscillator 1 has no fine tune; the other two span ±7 semitones around the knob's centre,
        // so 0 gives -7, 0.5 gives 0 and 1 gives +7.
        const double semis = tunes[i] != nullptr ? (knob (dump, tunes[i]) - 0.5) * 14.0 : 0.0;
        osc[i].ratio = octaveRatio (valueOf (dump, octaves[i])) * std::pow (2.0, semis / 12.0);
        // A switched-off oscillator gets level 0 whatever its mixer knob says.
        osc[i].level = valueOf (dump, ons[i]) != 0 ? knob (dump, levels[i]) : 0.0;
    }
    noiseLevel = valueOf (dump, "noiseOn") != 0 ? knob (dump, "mixNoise") : 0.0;
    // The cutoff sweeps from 20 Hz at 0 to 20 kHz at full travel, tripling the decade per third of
    // the knob.
    cutoffHz = 20.0 * std::pow (1000.0, knob (dump, "cutoff"));
    resonance = knob (dump, "resonance");
    // The envelope amount runs from -1 to +1 with zero at the knob's centre, so the envelope can
    // close the filter as well as open it.
    envAmount = knob (dump, "envAmount") * 2.0 - 1.0;
    master = knob (dump, "masterVol");

    const bool releases = valueOf (dump, "release") != 0;
    filterEnv.attack = seconds (valueOf (dump, "fAttack"));
    filterEnv.decay = seconds (valueOf (dump, "fDecay"));
    filterEnv.sustain = knob (dump, "fSustain");
    // With the release switch off, both envelopes release in 2 ms, so a key up cuts the note
    // short.
    filterEnv.release = releases ? seconds (valueOf (dump, "fRelease")) : 0.002;
    volEnv.attack = seconds (valueOf (dump, "vAttack"));
    volEnv.decay = seconds (valueOf (dump, "vDecay"));
    volEnv.sustain = knob (dump, "vSustain");
    volEnv.release = releases ? seconds (valueOf (dump, "vRelease")) : 0.002;
}

void SimVoice::noteOn (int n, int velocity)
{
    note = n;
    // Velocity 0 gives half gain and 127 gives full gain; out-of-range values are clamped first.
    velocityGain = 0.5 + 0.5 * (double) std::clamp (velocity, 0, 127) / 127.0;
    filterEnv.gate (true);
    volEnv.gate (true);
}

void SimVoice::noteOff (int n)
{
    // A key up for any note but the last one played is ignored, so legato playing keeps the newer
    // note sounding.
    if (n != note)
        return;
    filterEnv.gate (false);
    volEnv.gate (false);
}

void SimVoice::allNotesOff()
{
    // With note at -1, render returns at once, so the release tail is not heard until the next
    // noteOn.
    note = -1;
    filterEnv.gate (false);
    volEnv.gate (false);
}

void SimVoice::Envelope::gate (bool on) noexcept
{
    // The attack restarts from the current level (level is not reset), and gating off an idle
    // envelope leaves it idle.
    stage = on ? Stage::attack : (stage == Stage::idle ? Stage::idle : Stage::release);
}

double SimVoice::Envelope::next (double sampleRate) noexcept
{
    switch (stage)
    {
        case Stage::idle: return level = 0.0;
        case Stage::attack:
            // The attack is a linear ramp over attack * rate samples: 0.001 s at 48 kHz reaches
            // 1.0 in 48 samples.
            level += 1.0 / (attack * sampleRate);
            if (level >= 1.0)
            {
                level = 1.0;
                stage = Stage::decay;
            }
            break;
        case Stage::decay:
            // The decay is an exponential approach with time constant decay / 4, so it covers
            // about 98% of the way to sustain within the decay time.
            level = sustain + (level - sustain) * std::exp (-1.0 / (decay * sampleRate / 4.0));
            // The level snaps to sustain once it is within 1e-4, so the decay stage ends.
            if (std::abs (level - sustain) < 1.0e-4)
                stage = Stage::sustain;
            break;
        case Stage::sustain: level = sustain; break;
        case Stage::release:
            // The release uses the same decay / 4 time constant toward zero, and goes idle below
            // 1e-5.
            level *= std::exp (-1.0 / (release * sampleRate / 4.0));
            if (level < 1.0e-5)
            {
                level = 0.0;
                stage = Stage::idle;
            }
            break;
    }
    return level;
}

double SimVoice::shape (double phase, double wave) noexcept
{
    // phase is in [0, 1); the triangle and saw both span -1 to +1.
    const double tri = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
    const double saw = 2.0 * phase - 1.0;
    // Above 0.66 the pulse narrows from half the cycle down to 0.05 at wave 1.0.
    const double width = wave > 0.66 ? 0.5 - 0.45 * (wave - 0.66) / 0.34 : 0.5;
    const double pulse = phase < width ? 1.0 : -1.0;
    // Below 0.33 the output crossfades triangle into saw, then saw into pulse up to 0.66; above
    // that it is the pulse alone.
    if (wave < 0.33)
        return tri + (saw - tri) * wave / 0.33;
    if (wave < 0.66)
        return saw + (pulse - saw) * (wave - 0.33) / 0.33;
    return pulse;
}

void SimVoice::render (float* out, int n)
{
    if (note < 0)
        return;
    // MIDI note 69 is 440 Hz, and each note is a semitone away from the next.
    const double baseHz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    for (int s = 0; s < n; ++s)
    {
        const double fe = filterEnv.next (rate);
        const double ve = volEnv.next (rate);
        // Both envelopes still advance, but an idle volume envelope freezes the oscillator phases
        // and the filter state.
        if (volEnv.stage == Stage::idle)
            continue;

        double mix = 0.0;
        for (auto& o : osc)
        {
            mix += o.level * shape (o.phase, o.wave);
            o.phase += baseHz * o.ratio / rate;
            // The phase wraps back into [0, 1).
            o.phase -= std::floor (o.phase);
        }
        // The noise is uniform between -1 and +1.
        mix += noiseLevel * ((double) noise() / (double) noise.max() * 2.0 - 1.0);

        // A state-variable low-pass (trapezoidal), its cutoff moved by the
        // filter envelope over up to five octaves.
        const double hz = std::clamp (cutoffHz * std::pow (2.0, 5.0 * envAmount * fe), 20.0, 0.45 * rate);
        const double g = std::tan (twoPi * 0.5 * hz / rate);
        // Resonance 0 gives damping k = 2 and resonance 1 gives 0.1, close to self-oscillation.
        const double k = 2.0 - 1.9 * resonance;
        const double a1 = 1.0 / (1.0 + g * (g + k));
        // The input is divided by three for headroom; ic1 and ic2 are the two integrators' states,
        // updated trapezoidally below.
        const double v3 = mix / 3.0 - ic2;
        const double v1 = a1 * ic1 + g * a1 * v3;
        const double v2 = ic2 + g * v1;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;

        // Samples are added, not assigned, so the caller must clear out first.
        out[s] += (float) (0.5 * v2 * ve * master * velocityGain);
    }
}

//==============================================================================
SimulatedInterface::SimulatedInterface (Config config)
    : cfg (config),
      voice (config.sampleRate),
      random (config.seed),
      noiseRms (config.noiseDbfs < -200.0 ? 0.0 : std::pow (10.0, config.noiseDbfs / 20.0)),
      gain (std::pow (10.0, config.gainDb / 20.0))
{
    // Reserving up to the caps lets midi push without allocating, so an audio callback can call
    // it.
    pending.reserve (kMaxPending);
    delays.reserve (kMaxNoteDelays);
}

void SimulatedInterface::midi (int64_t streamSample, const uint8_t* bytes, int size)
{
    // Messages that are empty, longer than three bytes, or over kMaxPending are dropped.
    if (size < 1 || size > 3 || pending.size() >= kMaxPending)
        return;
    std::uniform_real_distribution<double> spread (-cfg.jitterMs, cfg.jitterMs);
    // A round trip of 10 ms at 48 kHz puts the event 480 samples after streamSample.
    const double delayMs = cfg.roundTripMs + (cfg.jitterMs > 0 ? spread (random) : 0.0);
    Event e { streamSample + (int64_t) std::llround (delayMs * cfg.sampleRate / 1000.0), { 0, 0, 0 } };
    std::copy (bytes, bytes + size, e.bytes.begin());
    // A note-on with velocity above zero records its drawn delay before the ordering clamp below.
    if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0 && delays.size() < kMaxNoteDelays)
        delays.push_back ((double) (e.at - streamSample));
    // a later message never sounds before an earlier one: MIDI keeps its order
    if (! pending.empty())
        e.at = std::max (e.at, pending.back().at);
    pending.push_back (e);
}

void SimulatedInterface::apply (const Event& e)
{
    const int type = e.bytes[0] & 0xF0;
    // A note-on with velocity 0 counts as a note-off; controllers 120 and 123 silence the voice.
    if (type == 0x90 && e.bytes[2] > 0)
        voice.noteOn (e.bytes[1], e.bytes[2]);
    else if (type == 0x80 || type == 0x90)
        voice.noteOff (e.bytes[1]);
    else if (type == 0xB0 && (e.bytes[1] == 123 || e.bytes[1] == 120))
        voice.allNotesOff();
}

void SimulatedInterface::render (float* out, int n, float* dry)
{
    // The buffer is cleared first because voice.render adds into it.
    std::fill (out, out + n, 0.0f);
    int done = 0;
    while (done < n)
    {
        // Every event due at or before the current sample is applied before any audio is rendered.
        while (! pending.empty() && pending.front().at <= pos + done)
        {
            apply (pending.front());
            pending.erase (pending.begin());
        }
        // The chunk stops at the next event, so an event at pos + 100 in a 256-sample block splits
        // it into 100 and 156 samples; chunk is never zero because every due event was just
        // applied.
        int chunk = n - done;
        if (! pending.empty())
            chunk = (int) std::min<int64_t> (chunk, pending.front().at - (pos + done));
        voice.render (out + done, chunk);
        done += chunk;
    }
    // The dry copy is taken before gain and noise are applied.
    if (dry != nullptr)
        std::copy (out, out + n, dry);
    for (int s = 0; s < n; ++s)
    {
        const double x = gain * out[s] + (noiseRms > 0 ? noiseRms * gauss (random) : 0.0);
        out[s] = (float) std::clamp (x, -1.0, 1.0);   // the converter's full scale
    }
    // Advancing pos keeps the next block's event times in the same stream coordinates.
    pos += n;
}
}

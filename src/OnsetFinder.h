#pragma once
// Finding where notes start in returned audio: pure functions over sample
// blocks, used by the round-trip measurement off the audio thread.

#include <cstdint>
#include <optional>
#include <vector>

namespace onset
{
// Root mean square of the samples; 0 for none.
double rms (const float* x, int n) noexcept;

// Largest magnitude among the samples; 0 for none.
float peak (const float* x, int n) noexcept;

// The level a note must rise above in audio whose quiet part has this noise
// (rms): far enough above it that noise alone practically never reaches it.
float thresholdFor (double noiseRms) noexcept;

// Index of the first sample of x[0..n) where a note starts: the first whose
// magnitude exceeds threshold and that is still three times louder in the
// second half of the confirmSamples after it (a lone spike is not a note). Sub-sample: the
// crossing is interpolated between the sample and the one before it.
std::optional<double> findOnset (const float* x, int n, float threshold, int confirmSamples) noexcept;

// The middle value (mean of the middle two for an even count); 0 for none.
double median (std::vector<double> values);
}

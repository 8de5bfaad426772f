#include "OnsetFinder.h"

#include <algorithm>
#include <cmath>

namespace onset
{
double rms (const float* x, int n) noexcept
{
    if (n <= 0)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * (double) x[i];
    return std::sqrt (sum / n);
}

float peak (const float* x, int n) noexcept
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

float thresholdFor (double noiseRms) noexcept
{
    // Gaussian noise passes 7 sigma about once in 4e11 samples; the floor
    // keeps a digitally silent input from taking the last bit's dither for a note.
    return (float) std::max (7.0 * noiseRms, 2.0e-4);
}

std::optional<double> findOnset (const float* x, int n, float threshold, int confirmSamples) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float a = std::abs (x[i]);
        if (a <= threshold)
            continue;

        // Still sounding, louder, in the second half of the window: a note,
        // where a click or a noise spike has died away.
        const int confirm = std::max (2, confirmSamples);
        const int from = std::min (n, i + confirm / 2), end = std::min (n, i + confirm);
        if (peak (x + from, end - from) < 3.0f * threshold)
            continue;

        // The crossing lies between this sample and the one before it.
        if (i == 0)
            return 0.0;
        const float before = std::abs (x[i - 1]);
        const double frac = (double) (threshold - before) / std::max (1.0e-12, (double) (a - before));
        return (double) (i - 1) + std::clamp (frac, 0.0, 1.0);
    }
    return std::nullopt;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}
}

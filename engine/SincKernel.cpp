#include "engine/SincKernel.h"

#include <cmath>

namespace
{
// 10.3 puts the window's side lobes 100 dB down; with 36 zero crossings a side its transition is
// 0.093 of the rate wide.
constexpr double beta = 10.3;

/** The modified Bessel function of the first kind, order 0, by its power series. */
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 64 && term > sum * 1.0e-17; ++k)
    {
        const auto half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }

    return sum;
}
} // namespace

const SincKernel& SincKernel::shared()
{
    static const SincKernel kernel;
    return kernel;
}

double SincKernel::evaluate (double distance)
{
    const auto x = std::abs (distance);

    if (x >= halfWidth)
        return 0.0;

    if (x < 1.0e-12)
        return 1.0;

    const auto pi = 3.141592653589793238;
    const auto edge = x / halfWidth;
    return std::sin (pi * x) / (pi * x) * besselI0 (beta * std::sqrt (1.0 - edge * edge)) / besselI0 (beta);
}

SincKernel::SincKernel()
    : polyphase (static_cast<size_t> ((phases + 1) * taps))
    , oneSided (static_cast<size_t> ((halfWidth + 1) * phases + 2), 0.0f)
{
    for (int phase = 0; phase <= phases; ++phase)
    {
        auto* row = polyphase.data() + phase * taps;

        // Tap j sits at sample j - (halfWidth - 1) from the one before the position.
        for (int j = 0; j < taps; ++j)
            row[j] = static_cast<float> (evaluate (j - (halfWidth - 1) - phase / static_cast<double> (phases)));
    }

    for (int i = 0; i < halfWidth * phases; ++i)
        oneSided[static_cast<size_t> (i)] = static_cast<float> (evaluate (i / static_cast<double> (phases)));
}

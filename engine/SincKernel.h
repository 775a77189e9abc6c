#pragma once

#include <vector>

/** The interpolation kernel of the sampled voices: a Kaiser-windowed sinc, tabulated once for every
    voice of the process.

    The kernel passes everything up to 0.4535 of the rate it is evaluated at (20 kHz at 44.1 kHz) and
    removes everything from 0.5465 on (24.1 kHz, which would fold back to 20 kHz) by more than 100 dB,
    so that what folds back lands above 20 kHz only.

    Threads: made on the first call of shared(), which the voices make when they are constructed on the
    message thread; read-only from then on, by any thread.
*/
class SincKernel
{
public:
    /** Zero crossings on either side of the centre: the kernel spans 2 * halfWidth samples. */
    static constexpr int halfWidth = 36;
    static constexpr int taps = 2 * halfWidth;
    /** Table points between two zero crossings; positions between them are interpolated linearly. */
    static constexpr int phases = 512;

    /** The one table of the process. */
    static const SincKernel& shared();

    /** The taps for a position `phase / phases` past a sample, for samples from halfWidth - 1 before
        that sample to halfWidth after it; phase goes from 0 to phases inclusive. */
    const float* tapsForPhase (int phase) const noexcept { return polyphase.data() + phase * taps; }

    /** The kernel from its centre outwards, phases points per zero crossing, then zeros for at least
        another zero crossing, so that a walk outwards may step past the end. */
    const float* oneSidedPoints() const noexcept { return oneSided.data(); }

    /** The kernel at point index plus a fraction of the way to the next. */
    static float between (const float* points, int index, float fraction) noexcept
    {
        return points[index] + fraction * (points[index + 1] - points[index]);
    }

    /** The kernel at a distance in zero crossings, computed rather than looked up. */
    static double evaluate (double distance);

private:
    SincKernel();

    // (phases + 1) rows of taps, one for each phase, the last one the first shifted by a sample.
    std::vector<float> polyphase;
    // The kernel from its centre outwards, phases points per zero crossing, ending in zeros.
    std::vector<float> oneSided;
};

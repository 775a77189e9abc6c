#include "engine/BandLimitedSamplerVoice.h"

#include "engine/SampledSound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
# include <emmintrin.h>
#endif

namespace
{
constexpr int lanes = 8;
static_assert (SincKernel::taps % lanes == 0);

#if defined(__SSE2__) || defined(_M_X64)
float sum (__m128 v) noexcept
{
    v = _mm_add_ps (v, _mm_movehl_ps (v, v));
    v = _mm_add_ss (v, _mm_shuffle_ps (v, v, 1));
    return _mm_cvtss_f32 (v);
}

/** The samples times two rows of taps, each summed; n a multiple of lanes. */
std::pair<float, float> dotTwo (const float* samples, const float* first, const float* second, int n) noexcept
{
    auto a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps();

    for (int i = 0; i < n; i += lanes)
    {
        const auto x0 = _mm_loadu_ps (samples + i), x1 = _mm_loadu_ps (samples + i + 4);
        a0 = _mm_add_ps (a0, _mm_mul_ps (x0, _mm_loadu_ps (first + i)));
        a1 = _mm_add_ps (a1, _mm_mul_ps (x1, _mm_loadu_ps (first + i + 4)));
        b0 = _mm_add_ps (b0, _mm_mul_ps (x0, _mm_loadu_ps (second + i)));
        b1 = _mm_add_ps (b1, _mm_mul_ps (x1, _mm_loadu_ps (second + i + 4)));
    }

    return { sum (_mm_add_ps (a0, a1)), sum (_mm_add_ps (b0, b1)) };
}

/** The samples times the taps, summed; any n. */
float dot (const float* samples, const float* taps, int n) noexcept
{
    auto a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
    int i = 0;

    for (; i + lanes <= n; i += lanes)
    {
        a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (samples + i), _mm_loadu_ps (taps + i)));
        a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (samples + i + 4), _mm_loadu_ps (taps + i + 4)));
    }

    auto result = sum (_mm_add_ps (a0, a1));

    for (; i < n; ++i)
        result += samples[i] * taps[i];

    return result;
}
#else
/** The samples times two rows of taps, each summed; n a multiple of lanes. Independent lanes let the
    compiler use vector registers without reordering a sum. */
std::pair<float, float> dotTwo (const float* samples, const float* first, const float* second, int n) noexcept
{
    float a[lanes] = {}, b[lanes] = {};

    for (int i = 0; i < n; i += lanes)
        for (int k = 0; k < lanes; ++k)
        {
            a[k] += samples[i + k] * first[i + k];
            b[k] += samples[i + k] * second[i + k];
        }

    float sumA = 0.0f, sumB = 0.0f;

    for (int k = 0; k < lanes; ++k)
    {
        sumA += a[k];
        sumB += b[k];
    }

    return { sumA, sumB };
}

/** The samples times the taps, summed; any n. */
float dot (const float* samples, const float* taps, int n) noexcept
{
    float a[lanes] = {};
    int i = 0;

    for (; i + lanes <= n; i += lanes)
        for (int k = 0; k < lanes; ++k)
            a[k] += samples[i + k] * taps[i + k];

    float result = 0.0f;

    for (; i < n; ++i)
        result += samples[i] * taps[i];

    for (int k = 0; k < lanes; ++k)
        result += a[k];

    return result;
}
#endif

/** The value held to ±limit; a value that is not a number (it fails every comparison) gives 0. */
float limited (float value, float limit) noexcept
{
    if (value >= -limit && value <= limit)
        return value;

    return value > limit ? limit : (value < -limit ? -limit : 0.0f);
}
} // namespace

BandLimitedSamplerVoice::BandLimitedSamplerVoice()
    : kernel (SincKernel::shared())
    , window (static_cast<size_t> (2 * SincKernel::taps), 0.0f)
    , widenedTaps (static_cast<size_t> (std::ceil (2.0 * SincKernel::halfWidth * widestRatio)) + 2, 0.0f)
{
}

BandLimitedSamplerVoice::~BandLimitedSamplerVoice() = default;

bool BandLimitedSamplerVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<const SampledSound*> (sound) != nullptr;
}

void BandLimitedSamplerVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* s, int)
{
    if (auto* sound = dynamic_cast<const SampledSound*> (s))
    {
        pitchRatio =
            std::pow (2.0, (midiNoteNumber - sound->getRootNote()) / 12.0) * sound->getSampleRate() / getSampleRate();

        sourceSamplePosition = 0.0;
        lgain = velocity;
        rgain = velocity;
        soundLength = sound->getLength();

        // The envelope steps once per output sample, so it runs at the device's rate: a 0.1 s release lasts
        // 0.1 s whatever the file's rate.
        adsr.setSampleRate (getSampleRate());
        adsr.setParameters (SampledSound::envelope);
        adsr.noteOn();
    }
    else
    {
        jassertfalse; // this voice plays SampledSounds only
    }
}

void BandLimitedSamplerVoice::stopNote (float, bool allowTailOff)
{
    if (allowTailOff)
    {
        adsr.noteOff();
    }
    else
    {
        clearCurrentNote();
        adsr.reset();
    }
}

void BandLimitedSamplerVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    auto* playingSound = static_cast<const SampledSound*> (getCurrentlyPlayingSound().get());

    if (playingSound == nullptr)
        return;

    const auto& data = playingSound->getSamples();
    float* outL = outputBuffer.getWritePointer (0, startSample);
    float* outR = outputBuffer.getNumChannels() > 1 ? outputBuffer.getWritePointer (1, startSample) : nullptr;

    while (--numSamples >= 0)
    {
        // A released note ends with its release: its voice is free for the next note at once.
        if (!adsr.isActive())
        {
            clearCurrentNote();
            break;
        }

        const auto envelopeValue = adsr.getNextSample();
        float l = 0.0f, r = 0.0f;

        if (envelopeValue != 0.0f)
        {
            interpolate (data, l, r);
            l = limited (l, loudestRead);
            r = limited (r, loudestRead);
        }

        l *= lgain * envelopeValue;
        r *= rgain * envelopeValue;

        if (outR != nullptr)
        {
            *outL++ += l;
            *outR++ += r;
        }
        else
        {
            *outL++ += (l + r) * 0.5f;
        }

        sourceSamplePosition += pitchRatio;

        if (sourceSamplePosition > soundLength)
        {
            stopNote (0.0f, false);
            break;
        }
    }
}

void BandLimitedSamplerVoice::interpolate (const juce::AudioBuffer<float>& data, float& left, float& right) noexcept
{
    if (pitchRatio <= 1.0)
        interpolateAtSourceRate (data, left, right);
    else
        interpolateBelowSourceRate (data, left, right);

    if (data.getNumChannels() < 2)
        right = left;
}

void BandLimitedSamplerVoice::interpolateAtSourceRate (const juce::AudioBuffer<float>& data,
                                                       float& left,
                                                       float& right) noexcept
{
    // The device's band holds the sample's: the kernel's cutoff is the sample's Nyquist frequency.
    constexpr int taps = SincKernel::taps;
    const auto whole = static_cast<int> (sourceSamplePosition);
    const auto scaledFraction = (sourceSamplePosition - whole) * SincKernel::phases;
    const auto phase = static_cast<int> (scaledFraction);
    const auto between = static_cast<float> (scaledFraction - phase);
    const auto* first = kernel.tapsForPhase (phase);
    const auto* second = first + taps;

    const auto start = whole - (SincKernel::halfWidth - 1);
    const auto frames = soundLength;
    const auto numChannels = std::min (2, data.getNumChannels());
    float* values[2] = { &left, &right };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* samples = data.getReadPointer (channel);

        // Near the sample's ends the kernel reaches past them, into silence.
        if (start < 0 || start + taps > frames)
        {
            auto* padded = window.data() + channel * taps;

            for (int j = 0; j < taps; ++j)
                padded[j] = start + j >= 0 && start + j < frames ? samples[start + j] : 0.0f;

            samples = padded;
        }
        else
        {
            samples += start;
        }

        const auto [a, b] = dotTwo (samples, first, second, taps);
        *values[channel] = a + between * (b - a);
    }
}

void BandLimitedSamplerVoice::interpolateBelowSourceRate (const juce::AudioBuffer<float>& data,
                                                          float& left,
                                                          float& right) noexcept
{
    // Transposed up past the device's band: the kernel is widened by the ratio, which puts its cutoff
    // at the device's Nyquist frequency.
    const auto ratio = std::min (pitchRatio, widestRatio);
    const auto scale = 1.0 / ratio;
    const auto reach = SincKernel::halfWidth * ratio;
    const auto frames = soundLength;
    const auto first = std::max (0, static_cast<int> (std::floor (sourceSamplePosition - reach)) + 1);
    const auto last = std::min (frames - 1, static_cast<int> (std::floor (sourceSamplePosition + reach)));
    const auto n = last - first + 1;

    if (n <= 0)
        return;

    // The taps, walking outwards from the position on either side: the distance into the table grows
    // by a fixed step per sample. It is kept in fixed point with 32 fractional bits, so that each tap's
    // point and fraction come from one integer add rather than a chain of rounded float adds.
    const auto* points = kernel.oneSidedPoints();
    constexpr double unit = 4294967296.0; // one point, 2^32
    constexpr float perUnit = static_cast<float> (1.0 / unit);
    const auto step = static_cast<std::uint64_t> (std::llround (scale * SincKernel::phases * unit));
    const auto whole = static_cast<int> (sourceSamplePosition);
    const auto fraction = sourceSamplePosition - whole;
    auto* taps = widenedTaps.data();

    const auto walk = [&] (int from, int count, int direction, double startDistance)
    {
        auto distance = static_cast<std::uint64_t> (std::llround (startDistance * SincKernel::phases * unit));

        for (int i = 0, k = from - first; i < count; ++i, k += direction, distance += step)
        {
            const auto index = static_cast<int> (distance >> 32);
            const auto part = static_cast<float> (static_cast<std::uint32_t> (distance)) * perUnit;
            taps[k] = SincKernel::between (points, index, part);
        }
    };

    walk (whole, std::max (0, whole - first + 1), -1, fraction * scale);
    walk (whole + 1, std::max (0, last - whole), 1, (1.0 - fraction) * scale);

    const auto gain = static_cast<float> (scale);
    left = gain * dot (data.getReadPointer (0, first), widenedTaps.data(), n);

    if (data.getNumChannels() > 1)
        right = gain * dot (data.getReadPointer (1, first), widenedTaps.data(), n);
}

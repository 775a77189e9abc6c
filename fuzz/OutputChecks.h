#pragma once

#include "engine/Instrument.h"
#include "engine/SamplerSource.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

/** What any input must leave the fuzzed engine playing: blocks of finite samples, no louder than four
    voices at full scale could make them, and a sound no longer than the minute a sample keeps. A block
    or a sound that breaks them ends the run as a finding. */
namespace tindra::fuzz
{
inline constexpr float loudestSample = 4.0f;

[[noreturn]] inline void finding (const char* what)
{
    std::fprintf (stderr, "finding: %s\n", what);
    std::abort();
}

inline void checkBlock (const juce::AudioBuffer<float>& block)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = block.getReadPointer (channel);

        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            if (!std::isfinite (samples[i]))
                finding ("a rendered sample is not a finite number");

            if (std::abs (samples[i]) > loudestSample)
                finding ("a rendered sample is louder than four voices at full scale");
        }
    }
}

inline void checkSound (const SamplerSource& source)
{
    const auto sound = source.getSoundState();

    if (sound.sample == nullptr)
        return;

    if (sound.sample->getLength() > static_cast<int> (std::ceil (maxSampleSeconds * sound.sample->getSampleRate())))
        finding ("a sound holds more than the minute a sample keeps");
}
} // namespace tindra::fuzz

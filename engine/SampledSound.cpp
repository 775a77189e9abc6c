/*
 * Sets up a sound over a shared sample buffer and derives sounds that differ only in root note.
 */
#include "engine/SampledSound.h"

#include <algorithm>

const juce::ADSR::Parameters SampledSound::envelope { 0.0f, 0.1f, 1.0f, 0.1f };

// The clamp reads the member, not the moved-from parameter, so samples must stay declared before
// length.
SampledSound::SampledSound (Samples samplesToPlay, int lengthToPlay, double rate, int root)
    : samples (std::move (samplesToPlay))
    , length (std::clamp (lengthToPlay, 0, samples != nullptr ? samples->getNumSamples() : 0))
    , sampleRate (rate)
    , rootNote (root)
{
    jassert (samples != nullptr && samples->getNumChannels() >= 1 && samples->getNumChannels() <= 2);
}

SampledSound::Ptr SampledSound::withRootNote (int newRootNote) const
{
    return new SampledSound (samples, length, sampleRate, newRootNote);
}

#include "tests/PluginTestSupport.h"

#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tindra::test
{
void prepareAsHost (juce::AudioProcessor& processor)
{
    processor.setRateAndBufferSizeDetails (hostRate, hostBlock);
    processor.prepareToPlay (hostRate, hostBlock);
}

juce::AudioBuffer<float>
renderWithMidi (juce::AudioProcessor& processor, const juce::MidiBuffer& midi, int numSamples, int blockSize)
{
    const auto numChannels = std::max (processor.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> output (numChannels, numSamples);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer blockMidi;
    blockMidi.ensureSize (2048);

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto num = std::min (blockSize, numSamples - start);
        block.setSize (numChannels, num, false, false, true);
        block.clear();
        blockMidi.clear();

        for (const auto event : midi)
            if (event.samplePosition >= start && event.samplePosition < start + num)
                blockMidi.addEvent (event.getMessage(), event.samplePosition - start);

        processor.processBlock (block, blockMidi);

        for (int channel = 0; channel < numChannels; ++channel)
            output.copyFrom (channel, start, block, channel, 0, num);
    }

    return output;
}

juce::AudioBuffer<float>
playNote (juce::AudioProcessor& processor, int note, float velocity, double holdSeconds, double tailSeconds)
{
    const auto held = static_cast<int> (holdSeconds * hostRate);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, note), held);
    return renderWithMidi (processor, midi, held + static_cast<int> (tailSeconds * hostRate));
}

double noteHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

Steady steadyPart (const juce::AudioBuffer<float>& played, int channel, double holdSeconds)
{
    const auto start = static_cast<int> (0.05 * hostRate);
    const auto end = std::min (played.getNumSamples(), static_cast<int> (holdSeconds * hostRate));
    return { played.getReadPointer (channel, start), std::max (0, end - start) };
}

ScopedTestFolder::ScopedTestFolder()
    : folder (
          juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tindra-test", {}, false))
{
    folder.createDirectory();
}

ScopedTestFolder::~ScopedTestFolder() { folder.deleteRecursively(); }

bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::abs (a.getSample (channel, i) - b.getSample (channel, i)) > tolerance)
                return false;

    return true;
}
void expectSineNote (const juce::AudioBuffer<float>& played, int note, float velocity)
{
    const auto steady = steadyPart (played);

    EXPECT_NEAR (
        cents (peakFrequency (steady.samples, steady.numSamples, hostRate, 100.0, 2000.0), noteHz (note)), 0.0, 2.0);
    EXPECT_NEAR (toneLevel (steady.samples, steady.numSamples, hostRate, noteHz (note)), sineLevel * velocity, 0.005);

    for (int i = 0; i < played.getNumSamples(); ++i)
        ASSERT_EQ (played.getSample (0, i), played.getSample (1, i)) << "sample " << i;
}
} // namespace tindra::test

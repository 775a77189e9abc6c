/*
 * Drives an audio processor as a host would, with no audio device: it prepares it, saves and
 * restores its state, feeds it MIDI block by block and measures the result. playNote builds a note
 * and renders it through renderWithMidi, and the checks then look at a stretch of the held sound.
 * Rendering doesn't prepare the processor, so prepareAsHost has to come first.
 */
#include "tests/PluginTestSupport.h"

#include "tests/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tindra::test
{
void prepareAsHost (juce::AudioProcessor& processor)
{
    // prepareToPlay alone doesn't update what the processor's getSampleRate and getBlockSize
    // report.
    processor.setRateAndBufferSizeDetails (hostRate, hostBlock);
    processor.prepareToPlay (hostRate, hostBlock);
}

juce::MemoryBlock savedState (juce::AudioProcessor& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return block;
}

void restore (juce::AudioProcessor& plugin, const juce::MemoryBlock& hostState)
{
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

juce::AudioBuffer<float>
renderWithMidi (juce::AudioProcessor& processor, const juce::MidiBuffer& midi, int numSamples, int blockSize)
{
    // At least two channels, so callers can read a second one even from a mono processor.
    const auto numChannels = std::max (processor.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> output (numChannels, numSamples);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer blockMidi;
    blockMidi.ensureSize (2048);

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto num = std::min (blockSize, numSamples - start);
        // The last block may be short: 1000 samples in blocks of 480 give 480, 480 and 40. The
        // final argument keeps the allocated memory when the size shrinks; the contents are then
        // undefined, hence the clear.
        block.setSize (numChannels, num, false, false, true);
        block.clear();
        blockMidi.clear();

        // Positions in midi count from the start of the whole render. With blocks of 480, an event
        // at 500 goes into the second block at 20. Events at or beyond numSamples are not
        // delivered.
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
    // The note-off sits at this sample, so it needs a tail: with none, it falls at the end of the
    // render and is left out.
    const auto held = static_cast<int> (holdSeconds * hostRate);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, note), held);
    return renderWithMidi (processor, midi, held + static_cast<int> (tailSeconds * hostRate));
}

Steady steadyPart (const juce::AudioBuffer<float>& played, int channel, double holdSeconds)
{
    // Skips the first 50 ms, where the note is still starting. The result points into played,
    // which must outlive it.
    const auto start = static_cast<int> (0.05 * hostRate);
    const auto end = std::min (played.getNumSamples(), static_cast<int> (holdSeconds * hostRate));
    return { played.getReadPointer (channel, start), std::max (0, end - start) };
}

bool isARecordingAtTheKeysPitch (const juce::AudioBuffer<float>& played)
{
    const auto steady = steadyPart (played);
    // The range holds note 72, about 523 Hz. The pitch must be within 30 cents of it, and the
    // second and third harmonics together above 1% of the fundamental, which a pure sine fails.
    // The peak limit rules out near silence.
    const auto pitch = strongestFrequency (steady.samples, steady.numSamples, hostRate, 200.0, 2000.0);
    const auto level = toneLevel (steady.samples, steady.numSamples, hostRate, pitch);
    const auto overtones = toneLevel (steady.samples, steady.numSamples, hostRate, 2 * pitch) +
                           toneLevel (steady.samples, steady.numSamples, hostRate, 3 * pitch);
    return std::abs (cents (pitch, noteHz (72))) < 30.0 && overtones > 0.01 * level &&
           played.getMagnitude (0, 0, played.getNumSamples()) > 0.05f;
}

bool playsWithin (juce::AudioProcessor& plugin, const std::function<bool (const juce::AudioBuffer<float>&)>& is)
{
    // Each try renders a whole new note between turns of the message loop, so changes made on the
    // message thread can be heard by a later try. Gives up after 10 s.
    return runMessageLoopUntil ([&] { return is (playNote (plugin, 72)); }, 10000);
}

bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance)
{
    // Buffers of different shape are unequal whatever the tolerance. A difference equal to the
    // tolerance still passes, so zero demands identical samples.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::abs (a.getSample (channel, i) - b.getSample (channel, i)) > tolerance)
                return false;

    return true;
}
::testing::AssertionResult isSineNote (const juce::AudioBuffer<float>& played, int note, float velocity)
{
    // The window is fixed at 0.05 to 0.5 s, so a note held for less brings its release into the
    // measurement.
    const auto start = static_cast<int> (0.05 * hostRate);
    const auto end = std::min (played.getNumSamples(), static_cast<int> (0.5 * hostRate));
    return isSineNote (played, hostRate, note, velocity, start, end - start);
}

std::vector<DamagedState> damagedStates (const juce::MemoryBlock& good)
{
    std::vector<DamagedState> states;

    // A row holds a label, the kind of change, its arguments and a mark that may be "newer".
    for (const auto& row : readCaseList ("damaged-states.txt"))
    {
        const auto& change = row[1];
        const auto numbers = juce::StringArray::fromTokens (row[2], " ", {});
        const auto number = [&numbers] (int i) { return numbers[i].getIntValue(); };
        // Signed, so that negative offsets work: -1 in a state of 100 bytes means byte 99.
        const auto size = static_cast<int> (good.getSize());
        // A negative offset counts from the end.
        const auto offset = [&] { return static_cast<size_t> (number (0) < 0 ? size + number (0) : number (0)); };
        // A fresh copy for each row, so changes don't add up.
        auto bytes = good;

        if (change == "cut-to")
            bytes = { good.getData(), static_cast<size_t> (number (0)) };
        else if (change == "cut-by")
            bytes = { good.getData(), static_cast<size_t> (size - number (0)) };
        else if (change == "cut-half")
            bytes = { good.getData(), good.getSize() / 2 };
        else if (change == "append")
            bytes.append (row[2].toRawUTF8(), row[2].getNumBytesAsUTF8());
        else if (change == "set")
            bytes[offset()] = static_cast<char> (number (1));
        else if (change == "add")
            bytes[offset()] = static_cast<char> (bytes[offset()] + number (1));
        else if (change == "xor")
            bytes[offset()] = static_cast<char> (bytes[offset()] ^ number (1));
        else if (change == "random")
        {
            // The number is both length and seed, so a row gives the same bytes on every run.
            bytes.setSize (static_cast<size_t> (number (0)));
            juce::Random (number (0)).fillBitsRandomly (bytes.getData(), bytes.getSize());
        }
        else if (change == "xml")
        {
            // Gives a well-formed JUCE binary wrapper around an empty element named by the row.
            bytes.reset();
            juce::AudioProcessor::copyXmlToBinary (juce::XmlElement (row[2]), bytes);
        }
        else
            ADD_FAILURE() << "no such change: " << change;

        states.push_back ({ row[0], bytes, row[3] == "newer" });
    }

    return states;
}
} // namespace tindra::test

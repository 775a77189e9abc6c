#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Playing a plugin as a host does, for the tests of the plugin in process and through its VST3 module:
    blocks of audio with the host's MIDI in them. */
namespace tindra::test
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;

/** Prepares the processor as a host does before it plays: 48 kHz, 512-frame blocks. */
void prepareAsHost (juce::AudioProcessor& processor);

/** Renders numSamples in blocks; each MIDI message goes into the block that holds its time (in samples
    from the start). The host's MIDI buffers have room reserved, as JUCE's wrappers reserve it. */
juce::AudioBuffer<float> renderWithMidi (juce::AudioProcessor& processor,
                                         const juce::MidiBuffer& midi,
                                         int numSamples,
                                         int blockSize = hostBlock);

/** A note played through the host's MIDI: on at the start, held for holdSeconds, then a tail. */
juce::AudioBuffer<float> playNote (juce::AudioProcessor& processor,
                                   int note,
                                   float velocity = 1.0f,
                                   double holdSeconds = 0.5,
                                   double tailSeconds = 0.2);

/** The frequency of a note in the sine tone: key 69 at 440 Hz. */
double noteHz (int note);

/** The sine tone's level at full velocity. */
constexpr double sineLevel = 0.15;

/** Expects a note played by the sine tone at its pitch, at its level for the velocity, the same in both
    channels. */
void expectSineNote (const juce::AudioBuffer<float>& played, int note, float velocity);

/** The steady part of a played note's left channel, for its pitch and level: from 50 ms to the key's
    release. */
struct Steady
{
    const float* samples;
    int numSamples;
};
Steady steadyPart (const juce::AudioBuffer<float>& played, int channel = 0, double holdSeconds = 0.5);

/** A new empty folder for the files of one test, deleted with what it holds at the end of the scope. */
struct ScopedTestFolder
{
    ScopedTestFolder();
    ~ScopedTestFolder();

    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScopedTestFolder)
};

/** Whether two renderings hold the same samples, to within the given difference. */
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance = 0.0f);
} // namespace tindra::test

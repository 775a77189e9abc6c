#pragma once

#include "tests/AudioTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

/** Playing a plugin as a host does, for the tests of the plugin in process and through its VST3 module:
    blocks of audio with the host's MIDI in them. */
namespace tindra::test
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;

/** Prepares the processor as a host does before it plays: 48 kHz, 512-frame blocks. */
void prepareAsHost (juce::AudioProcessor& processor);

/** What the plugin saves of its state, as a host asks for it. */
juce::MemoryBlock savedState (juce::AudioProcessor& plugin);

/** Hands the plugin a state, as a host restores a session. */
void restore (juce::AudioProcessor& plugin, const juce::MemoryBlock& hostState);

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

/** Whether a note that playNote played with its default hold is the sine tone (isSineNote on its
    steady part). */
::testing::AssertionResult isSineNote (const juce::AudioBuffer<float>& played, int note, float velocity = 1.0f);

/** Whether key 72 played a recording at its own pitch (the piano's): its strongest partial at the key's
    pitch, with overtones that a sine does not have. */
bool isARecordingAtTheKeysPitch (const juce::AudioBuffer<float>& played);

/** Plays key 72 until the condition holds of what it plays, letting the message loop run between tries
    (a module applies some changes on its message thread); whether it came to hold within 10 s. */
bool playsWithin (juce::AudioProcessor& plugin, const std::function<bool (const juce::AudioBuffer<float>&)>& is);

/** The steady part of a played note's left channel, for its pitch and level: from 50 ms to the key's
    release. */
struct Steady
{
    const float* samples;
    int numSamples;
};
Steady steadyPart (const juce::AudioBuffer<float>& played, int channel = 0, double holdSeconds = 0.5);

/** The plugin as a host holds it: in process, or through its VST3 module. The tests of what any host
    hears and keeps (HostedPluginTests.cpp) run over each. */
struct PluginUnderTest
{
    const char* name;
    /** A new instance, prepared as a host prepares it; null where it could not be made. */
    std::function<std::unique_ptr<juce::AudioProcessor>()> create;
    /** Tindra's saved form as the host hands it to the instance, and back. */
    std::function<juce::MemoryBlock (const juce::MemoryBlock&)> hostStateAround, tindraPart;
};

/** How GoogleTest names the way in its messages. */
inline void PrintTo (const PluginUnderTest& plugin, std::ostream* os) { *os << plugin.name; }

/** The fixture of the tests in HostedPluginTests.cpp, which each test program instantiates with the
    ways that it holds the plugin. */
class HostedPlugin : public ::testing::TestWithParam<PluginUnderTest>
{
protected:
    std::unique_ptr<juce::AudioProcessor> create() { return GetParam().create(); }
    juce::MemoryBlock hostStateAround (const juce::MemoryBlock& bytes) { return GetParam().hostStateAround (bytes); }
    juce::MemoryBlock tindraPart (const juce::MemoryBlock& hostState) { return GetParam().tindraPart (hostState); }
};

/** A saved state that Tindra cannot take, made from a good one as tests/cases/damaged-states.txt says;
    newer where it is refused as newer than this Tindra rather than as damaged. */
struct DamagedState
{
    juce::String name;
    juce::MemoryBlock bytes;
    bool newer;
};
std::vector<DamagedState> damagedStates (const juce::MemoryBlock& good);

/** Whether two renderings hold the same samples, to within the given difference. */
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance = 0.0f);
} // namespace tindra::test

#pragma once

#include "engine/SamplerSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tindra::bench
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr double blockSeconds = blockSize / sampleRate;
using tindra::defaultRootNote;
using tindra::sinePreset;

/** The sound engine with the keys that play it, as the program's panel makes them, without the panel:
    no window, no audio device, no display. */
struct BenchEngine
{
    juce::MidiKeyboardState keyboardState;
    SamplerSource source { keyboardState, nullptr };
};

/** The one engine of this process, built on first use with the program's memory policy, the sine
    preset in place and prepared for 512-frame blocks at 44.1 kHz. No audio device renders it: the
    benchmarks do. */
BenchEngine& engine();

/** Deletes the engine, before JUCE shuts down. */
void destroyEngine();

/** Delivers queued notifications, timers and repaints for a while. */
void runMessageLoop (int milliseconds);

/** The benchmark's 60 s stereo 44.1 kHz recording in the given format ("wav", "aiff", "flac", "ogg",
    "mp3", "m4a", "wma", "opus"), from the folder in TINDRA_BENCH_AUDIO. */
juce::File audioFile (const juce::String& extension);

/** Whether the file opens with the program's reader: a file that does not would bring up a
    modal message box in loadSoundFile. Decodes its first second, so that a load measured after it
    finds FFmpeg's code for the format in memory but none of the file's samples. */
bool isReadable (const juce::File& file);

/** The number of voices playing the synthesiser's current sound. (JUCE's sampler voice stays active,
    silent, after its release until the end of its sample; such a voice plays an earlier sound or
    none once the sound has changed.) */
int voicesPlayingCurrentSound (const SamplerSource& source);

/** Stops every voice at once, as a restart of the audio device at another rate does. */
void stopAllVoices (SamplerSource& source);

/** The frames of audio held by the synthesiser's sampled sound, or 0 when it holds none. */
int sampledFrames (const SamplerSource& source);

/** The same in seconds at the benchmarks' 44.1 kHz. */
double sampledSeconds (const SamplerSource& source);

/** The process's resident set size, in bytes. */
double residentBytes();

/** The two keys that the benchmarks hold: the root and the fifth above it. */
void pressChord (juce::MidiKeyboardState& state);
void releaseChord (juce::MidiKeyboardState& state);

/** Renders one block through the source into the buffer. */
void renderBlock (SamplerSource& source, juce::AudioBuffer<float>& buffer);
} // namespace tindra::bench

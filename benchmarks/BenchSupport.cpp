/*
 * Keeps one engine for the whole process and lets the benchmarks drive and inspect it: chords go
 * in through a keyboard state, blocks are rendered by hand, and sounding voices, held frames and
 * resident memory are read back. The first call to engine() builds it, and later calls return the
 * same object with whatever sound was last loaded. As a static it would otherwise live on after
 * main returns, so destroyEngine() has to be called while JUCE is still up.
 */
#include "benchmarks/BenchSupport.h"

#include "engine/FFmpegAudioFormatReader.h"
#include "engine/FFmpegLibrary.h"

#include <fstream>
#include <memory>
#include <string>

namespace tindra::bench
{
namespace
{
std::unique_ptr<BenchEngine> theEngine;
} // namespace

BenchEngine& engine()
{
    if (theEngine == nullptr)
    {
        // Both settings come before the construction, so that the engine's own set-up already runs
        // under them.
        SamplerSource::keepSampleMemoryInTheProcess();
        SamplerSource::keepFFmpegQuietInTheProcess();
        theEngine = std::make_unique<BenchEngine>();
        theEngine->source.loadPreset (tindra::sinePreset);
        theEngine->source.prepareToPlay (blockSize, sampleRate);
    }

    return *theEngine;
}

void destroyEngine() { theEngine = nullptr; }

void runMessageLoop (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

juce::File audioFile (const juce::String& extension)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TINDRA_BENCH_AUDIO", {});
    return juce::File (folder).getChildFile ("music." + extension);
}

bool isReadable (const juce::File& file)
{
    // Its first second only: a whole minute decoded here would leave memory that the measured load
    // then reuses.
    const auto* library = FFmpegLibrary::shared();
    auto stream = file.createInputStream();

    if (library == nullptr || stream == nullptr)
        return false;

    // Lent as a raw pointer: if this returns null, the unique_ptr still deletes the stream.
    const auto reader = FFmpegAudioFormatReader::open (stream.get(), *library, 1.0);

    // A reader owns the stream.
    if (reader != nullptr)
        stream.release();

    return reader != nullptr;
}

int voicesPlayingCurrentSound (const SamplerSource& source)
{
    const auto& synth = source.getSynth();

    if (synth.getNumSounds() != 1)
        return 0;

    const auto current = synth.getSound (0);
    int playing = 0;

    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (synth.getVoice (i)->isVoiceActive() && synth.getVoice (i)->getCurrentlyPlayingSound() == current)
            ++playing;

    return playing;
}

void stopAllVoices (SamplerSource& source)
{
    // JUCE's synthesiser cuts its notes only when the rate differs from the one it has, hence the
    // detour through 88.2 kHz. The second call also brings a source prepared at 48 kHz back to
    // 44.1 kHz.
    source.prepareToPlay (blockSize, sampleRate * 2.0);
    source.prepareToPlay (blockSize, sampleRate);
}

int sampledFrames (const SamplerSource& source)
{
    const auto& synth = source.getSynth();

    if (synth.getNumSounds() != 1)
        return 0;

    if (auto* sound = dynamic_cast<SampledSound*> (synth.getSound (0).get()))
        return sound->getLength();

    return 0;
}

double sampledSeconds (const SamplerSource& source) { return sampledFrames (source) / sampleRate; }

double residentBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    // The line gives kibibytes after its label: for "VmRSS: 2048 kB", stod skips the blanks, stops
    // at the unit and yields 2048, so 2,097,152 bytes.
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;

    return 0.0;
}

void pressChord (juce::MidiKeyboardState& state)
{
    state.noteOn (1, defaultRootNote, 0.8f);
    state.noteOn (1, defaultRootNote + 7, 0.8f);
}

void releaseChord (juce::MidiKeyboardState& state)
{
    state.noteOff (1, defaultRootNote, 0.0f);
    state.noteOff (1, defaultRootNote + 7, 0.0f);
}

void renderBlock (SamplerSource& source, juce::AudioBuffer<float>& buffer)
{
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, buffer.getNumSamples()));
}
} // namespace tindra::bench

// Arbitrary bytes through the path of a dropped file: the reader on FFmpeg, the playability and memory
// checks, the sampled sound for root note 72, and blocks played at a few keys. Each input is read from
// memory; one in sixteen (picked by its last byte, so that mutating the audio leaves the choice alone)
// is also written to a file and opened as a dropped file is.

#include "engine/FFmpegAudioFormat.h"
#include "engine/SamplerSource.h"
#include "fuzz/OutputChecks.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int rootNote = 72;

/** A file of this process's own for the inputs read as files. */
class ScratchFile
{
public:
    ScratchFile()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tindra-fuzz-" + juce::String (getpid()), {}))
    {
        folder.createDirectory();
    }

    ~ScratchFile() { folder.deleteRecursively(); }

    const juce::File folder;
    const juce::File file { folder.getChildFile ("input.wav") };
};

/** A block at each key of the sound that plays. */
void playKeys (SamplerSource& source, juce::MidiKeyboardState& keyboard)
{
    juce::AudioBuffer<float> block (2, blockSize);
    tindra::fuzz::checkSound (source);

    // The lowest key, the root and the highest: the slowest and the fastest reads of the sample.
    // Keys arrive both ways that notes reach the program: a MIDI input and the on-screen keyboard.
    for (const auto key : { 0, rootNote, 127 })
    {
        const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
        source.midiCollector.handleIncomingMidiMessage (nullptr,
                                                        juce::MidiMessage::noteOn (1, key, 1.0f).withTimeStamp (now));
        keyboard.noteOn (2, key, 0.5f);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
        tindra::fuzz::checkBlock (block);
        keyboard.noteOff (2, key, 0.0f);
        source.midiCollector.handleIncomingMidiMessage (nullptr,
                                                        juce::MidiMessage::noteOff (1, key).withTimeStamp (now));
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
        tindra::fuzz::checkBlock (block);
    }
}

/** What the sampler makes of the reader: the sound for the root note, then a block at each key. */
void playWhatIsHeld (SamplerSource& source, juce::MidiKeyboardState& keyboard)
{
    source.setupSound (rootNote);
    playKeys (source, keyboard);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static ScratchFile scratch;
    static FFmpegAudioFormat format;

    juce::MidiKeyboardState keyboard;
    // The sampler without a panel: what loadSoundFile would show goes nowhere.
    SamplerSource source (keyboard, nullptr);
    source.prepareToPlay (blockSize, sampleRate);

    if (source.holdSample (std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (new juce::MemoryInputStream (data, size, false), true))))
        playWhatIsHeld (source, keyboard);

    if (size > 0 && data[size - 1] % 16 == 0)
    {
        // JUCE deletes a file replaced with nothing; an empty file is never picked here.
        if (!scratch.file.replaceWithData (data, size))
            __builtin_trap();

        // As a dropped file: the sample at its default root, or the sine tone after a refusal.
        source.loadSoundFile (scratch.file);
        playKeys (source, keyboard);

        scratch.file.deleteFile();
    }

    return 0;
}

// Arbitrary bytes through the path of a dropped file: a reader from the sampler's formats, the
// playability check, the sampled sound for root note 72, and blocks played at a few keys.
// Each input is read twice over: from memory, which tries every format in turn, and as a file with
// the extension of one format, which only that format reads.

#include "engine/DecoderScreen.h"
#include "engine/SamplerSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int rootNote = 72;

/** A folder of this process's own, for the file of each input. */
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tindra-fuzz-" + juce::String (getpid()), {}))
    {
        folder.createDirectory();

        // One file name per format, with its first extension: ".wav", ".aiff", ".flac", ".ogg", ".mp3".
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        for (auto* format : formats)
            names.add ("input" + format->getFileExtensions()[0]);
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File folder;
    juce::StringArray names;
};

/** What the sampler makes of the reader: the sound for the root note, then a block at each key. */
void playWhatIsHeld (SamplerSource& source, juce::MidiKeyboardState& keyboard)
{
    source.setupSound (rootNote);

    juce::AudioBuffer<float> block (2, blockSize);

    // The lowest key, the root and the highest: the slowest and the fastest reads of the sample.
    // Keys arrive both ways that notes reach the program: a MIDI input and the on-screen keyboard.
    for (const auto key : { 0, rootNote, 127 })
    {
        const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
        source.midiCollector.handleIncomingMidiMessage (nullptr,
                                                        juce::MidiMessage::noteOn (1, key, 1.0f).withTimeStamp (now));
        keyboard.noteOn (2, key, 0.5f);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
        keyboard.noteOff (2, key, 0.0f);
        source.midiCollector.handleIncomingMidiMessage (nullptr,
                                                        juce::MidiMessage::noteOff (1, key).withTimeStamp (now));
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
    }
}

/** AudioFormatManager::createReaderFor (stream), with the check that the program makes before it lets
    a format read a file: each format in turn, and none after one that may not read it. */
std::unique_ptr<juce::AudioFormatReader> readerFromMemory (const uint8_t* data, size_t size)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);

    for (auto* format : formats)
    {
        if (!DecoderScreen::isSafeToRead (*format, *stream))
            return {};

        if (std::unique_ptr<juce::AudioFormatReader> reader { format->createReaderFor (stream.get(), false) })
        {
            [[maybe_unused]] auto* ownedByTheReader = stream.release();
            return reader;
        }

        stream->setPosition (0);
    }

    return {};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static ScratchFolder scratch;

    juce::MidiKeyboardState keyboard;
    // The sampler without a panel: only loadSoundFile and loadPreset reach the panel's controls.
    SamplerSource source (keyboard, nullptr);
    source.prepareToPlay (blockSize, sampleRate);

    if (source.holdSample (readerFromMemory (data, size)))
        playWhatIsHeld (source, keyboard);

    // As a file with one extension of one format: the last byte picks it, so that a mutation of the
    // audio data leaves it alone while one of the header does not. (JUCE deletes a file replaced with
    // nothing; an empty file is worth reading too.)
    const auto file = scratch.folder.getChildFile (scratch.names[size > 0 ? data[size - 1] % scratch.names.size() : 0]);
    if (!file.replaceWithData (data, size) || file.create().failed())
        __builtin_trap();

    if (source.openSample (file))
        playWhatIsHeld (source, keyboard);

    file.deleteFile();
    return 0;
}

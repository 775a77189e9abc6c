#include "engine/SamplerSource.h"

#include "engine/BandLimitedSamplerVoice.h"
#include "engine/FFmpegAudioFormat.h"
#include "engine/FFmpegAudioFormatReader.h"
#include "engine/FFmpegLibrary.h"
#include "engine/Instrument.h"
#include "engine/RegularFileStream.h"
#include "engine/SampleMemoryBudget.h"
#include "engine/SineWaveSound.h"
#include "engine/SineWaveVoice.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__GLIBC__)
# include <malloc.h>
#endif

namespace
{
using tindra::defaultRootNote;
using tindra::maxSampleSeconds;
using tindra::sinePreset;

/** The frames of the reader that the sampled sound keeps. */
juce::int64 keptFrames (const juce::AudioFormatReader& reader)
{
    return std::min (reader.lengthInSamples, static_cast<juce::int64> (maxSampleSeconds * reader.sampleRate));
}

/** Whether the memory for the sampled sound's copy of the reader can be had now: a minute at a high
    rate needs hundreds of megabytes, which the system or a limit on this process may not have. FFmpeg's
    reader asks as it decodes, and its samples become the sound's without a copy. */
bool soundFitsInMemory (const juce::AudioFormatReader& reader)
{
    if (dynamic_cast<const FFmpegAudioFormatReader*> (&reader) != nullptr)
        return true;

    // The sound's buffer: up to two channels of 32-bit floats.
    const auto bytes = static_cast<juce::int64> (std::min (2u, reader.numChannels)) * keptFrames (reader) *
                       static_cast<juce::int64> (sizeof (float));
    return SampleMemoryBudget::allows (bytes);
}

/** The reader's first minute, its first two channels; null when the memory cannot be had. */
std::unique_ptr<juce::AudioBuffer<float>> decodeFirstMinute (juce::AudioFormatReader& reader)
{
    // Showing the sound only the first minute also keeps int frame counts from overflowing on files
    // that claim billions of frames.
    const auto kept = keptFrames (reader);

    // Decoded straight into the sound's own buffer: the samples are written once.
    if (auto* decoder = dynamic_cast<FFmpegAudioFormatReader*> (&reader))
        return decoder->takeSamples (kept);

    auto samples = std::make_unique<juce::AudioBuffer<float>> (static_cast<int> (std::min (2u, reader.numChannels)),
                                                               static_cast<int> (kept));
    reader.read (samples.get(), 0, static_cast<int> (kept), 0, true, samples->getNumChannels() > 1);
    return samples;
}

/** The prepared reader's first minute as a sampled sound at the prepared root note, the reader then
    gone; the sine tone when there is no reader. The memory that holdable saw free may have gone since:
    then the sine tone plays rather than the program ending. */
void buildSound (SamplerSource::PreparedSound& prepared)
{
    if (prepared.reader != nullptr)
    {
        try
        {
            if (auto samples = decodeFirstMinute (*prepared.reader))
            {
                const auto length = samples->getNumSamples();
                prepared.sound = new SampledSound (SampledSound::Samples (std::move (samples)),
                                                   length,
                                                   prepared.reader->sampleRate,
                                                   prepared.rootNote);
            }
        }
        catch (const std::bad_alloc&)
        {
        }

        prepared.reader = nullptr;
    }

    if (prepared.sound == nullptr)
        prepared.sound = new SineWaveSound();
}

/** How many MIDI events a block holds without allocating: far more than a MIDI cable carries in a
    block, and room for a burst of notes from a sequencer. */
constexpr size_t reservedMidiEvents = 2048;
// Each event's sample position and size, then its bytes: three for a note.
constexpr size_t bytesPerMidiEvent = sizeof (juce::int32) + sizeof (juce::uint16) + 3;

/** The chooser's patterns that users have long known, in their order and spacing. */
constexpr const char* establishedPatterns =
    "*.wav; *.mp3; *.ogg;*.aif; *.aiff; *.wma; *.flac; *.bwf; *.asf; *.m4a; *.wmv; *.wm";
} // namespace

bool SamplerSource::hasPlayableAudio (const juce::AudioFormatReader& reader)
{
    // An empty reader makes no sound to play; a channel count past an int's range would read as negative.
    return reader.numChannels > 0 &&
           reader.numChannels <= static_cast<unsigned int> (std::numeric_limits<int>::max()) &&
           reader.lengthInSamples > 0 && std::isfinite (reader.sampleRate) &&
           reader.sampleRate >= tindra::minSampleRate && reader.sampleRate <= tindra::maxSampleRate;
}

void SamplerSource::keepFFmpegQuietInTheProcess() { FFmpegLibrary::keepOwnContextsQuietInThisProcess(); }

void SamplerSource::keepSampleMemoryInTheProcess()
{
    // By default glibc hands a block of a sample's size back to the system as soon as it is freed, and
    // unmapping 21 MB on the message thread stalls the audio thread, which runs in the same address
    // space, while the mapping is torn down (see benchmarks/SwapBenchmarks.cpp). Blocks of up to 32 MB,
    // a minute of stereo at 44.1 kHz among them, now come from the heap; it shrinks again only once
    // 64 MB lie free at its top.
#if defined(__GLIBC__)
    mallopt (M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt (M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

SamplerSource::SamplerSource (juce::MidiKeyboardState& state, Owner* ownerToUse)
    : owner (ownerToUse)
    , keyboardState (state)
{
    // FFmpeg reads every file and recording: JUCE's own readers never see bytes from outside the program.
    formatManager.registerFormat (new FFmpegAudioFormat(), true);
#if JUCE_WINDOWS
    // Windows' own Windows Media reader, for what FFmpeg refuses: a codec that only Windows carries.
    formatManager.registerFormat (new juce::WindowsMediaAudioFormat(), false);
#endif
    blockMidi.ensureSize (reservedMidiEvents * bytesPerMidiEvent);
    // Ready for MIDI before any device plays (prepareToPlay keeps what arrives meanwhile).
    midiCollector.reset (44100.0);

    for (int i = 0; i < 2; ++i)
    {
        synth.addVoice (new SineWaveVoice());
        synth.addVoice (new BandLimitedSamplerVoice());
    }

    // The on-screen keys go to the audio thread by a queue; the notes from MIDI come back to show on the
    // keys, and replaced sounds are let go, at each tick.
    keyboardState.addListener (this);
    startTimer (30);
}

SamplerSource::~SamplerSource() { keyboardState.removeListener (this); }

void SamplerSource::prepareToPlay (int, double sampleRate)
{
    // A MIDI input can deliver before the audio starts (a JACK port exists before the device plays, at
    // start, after a server's restart, after a switch of device), and the collector's reset throws its
    // queue away: those notes are taken out first and queued again, to play in the first block.
    // (Taken as one long block, which drops nothing younger than several minutes.)
    blockMidi.clear();
    midiCollector.removeNextBlockOfMessages (blockMidi, 1 << 20);
    midiCollector.reset (sampleRate);

    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;

    for (const auto event : blockMidi)
        midiCollector.addMessageToQueue (event.getMessage().withTimeStamp (now));

    blockMidi.clear();
    synth.setCurrentPlaybackSampleRate (sampleRate);
}

void SamplerSource::releaseResources() {}

void SamplerSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    blockMidi.clear();
    midiCollector.removeNextBlockOfMessages (blockMidi, bufferToFill.numSamples);
    render (*bufferToFill.buffer, bufferToFill.startSample, bufferToFill.numSamples, blockMidi);
}

void SamplerSource::renderNextBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    render (buffer, 0, buffer.getNumSamples(), midi);
}

void SamplerSource::render (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, juce::MidiBuffer& midi)
{
    buffer.clear (startSample, numSamples);

    // The notes from MIDI, for the keys to show; then the on-screen keys, at the block's start.
    for (const auto event : midi)
        if (event.numBytes == 3 && ((event.data[0] & 0xf0) == 0x80 || (event.data[0] & 0xf0) == 0x90))
            midiKeys.push (event.data);

    onScreenKeys.popAll ([&midi] (const KeyEvent& key) { midi.addEvent (key.data(), 3, 0); });

    synth.renderNextBlock (buffer, midi, startSample, numSamples);
}

void SamplerSource::setupSound (int rootNote)
{
    // The new sound is made before the old one leaves the synthesiser, so that keys pressed while a
    // sample decodes still find a sound.
    PreparedSound next;
    next.presetId = presetId;
    next.rootNote = rootNote;
    next.file = sampleFile;

    if (reader == nullptr && sample != nullptr)
    {
        // Another root note for the same samples: nothing decodes, nothing is copied.
        next.sound = sample->withRootNote (rootNote);
    }
    else
    {
        next.reader = std::move (reader);
        buildSound (next);
    }

    install (std::move (next));
}

void SamplerSource::install (PreparedSound prepared)
{
    presetId = prepared.presetId;
    sampleFile = prepared.file;
    reader = std::move (prepared.reader);
    sample = dynamic_cast<SampledSound*> (prepared.sound.get());
    replaceSound (prepared.sound);
    describeSound (prepared.rootNote, sample.get());
}

bool SamplerSource::holdSample (std::unique_ptr<juce::AudioFormatReader> newReader)
{
    reader = holdable (std::move (newReader));
    return reader != nullptr;
}

std::unique_ptr<juce::AudioFormatReader> SamplerSource::holdable (std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader != nullptr && !(hasPlayableAudio (*reader) && soundFitsInMemory (*reader)))
        return nullptr;

    return reader;
}

bool SamplerSource::openSample (const juce::File& file)
{
    // The file's bytes decide its format, not its name. Only a regular file is opened at all.
    if (auto stream = RegularFileStream::open (file))
        return openSampleStream (std::move (stream));

    return holdSample (nullptr);
}

bool SamplerSource::openSampleStream (std::unique_ptr<juce::InputStream> data)
{
    reader = readerFor (std::move (data));
    return reader != nullptr;
}

std::unique_ptr<juce::AudioFormatReader> SamplerSource::readerFor (std::unique_ptr<juce::InputStream> data)
{
    try
    {
        return holdable (std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (std::move (data))));
    }
    catch (const std::bad_alloc&)
    {
    }

    return nullptr;
}

void SamplerSource::loadSoundFile (const juce::File& file)
{
    if (openSample (file))
    {
        sampleFile = file;
        showSampleFileLoaded (file);
        setupSound (defaultRootNote);
        enableRootChoice (true);
    }
    else
    {
        showSampleFileRefused();
        loadPreset (sinePreset);
        enableRootChoice (false);
    }
}

void SamplerSource::loadPreset (int newPresetId)
{
    presetId = newPresetId;
    sampleFile = juce::File();

    if (presetId == sinePreset)
    {
        // Without a reader or a sample the sine preset stays the sine tone when a root note arrives later.
        reader = nullptr;
        sample = nullptr;
        replaceSound (new SineWaveSound());
        describeSound (defaultRootNote, nullptr);
        enableRootChoice (false);
        return;
    }

    reader = recordingReader (newPresetId);
    enableRootChoice (true);
    selectDefaultRoot();
    setupSound (defaultRootNote);
}

std::unique_ptr<juce::AudioFormatReader> SamplerSource::recordingReader (int recordingPresetId)
{
    const auto [data, size] = [recordingPresetId]() -> std::pair<const char*, int>
    {
        switch (recordingPresetId)
        {
        case tindra::violaPreset:
            return { BinaryData::violin_mp3, BinaryData::violin_mp3Size };
        case tindra::taikoPreset:
            return { BinaryData::taiko_mp3, BinaryData::taiko_mp3Size };
        default:
            return { BinaryData::piano_mp3, BinaryData::piano_mp3Size };
        }
    }();

    return std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (
        std::make_unique<juce::MemoryInputStream> (data, static_cast<size_t> (size), false)));
}

SamplerSource::PreparedSound SamplerSource::preparePreset (int newPresetId, int rootNote)
{
    PreparedSound prepared;

    // Straight to the saved root note: the recording is decoded once. The sine tone has none.
    if (newPresetId != sinePreset)
    {
        prepared.presetId = newPresetId;
        prepared.rootNote = rootNote;
        prepared.reader = recordingReader (newPresetId);
    }

    buildSound (prepared);
    return prepared;
}

SamplerSource::PreparedSound SamplerSource::prepareSample (std::unique_ptr<juce::InputStream> audio,
                                                           const juce::File& file,
                                                           int newPresetId,
                                                           int rootNote)
{
    PreparedSound prepared;

    if (audio != nullptr)
        prepared.reader = readerFor (std::move (audio));
    else if (auto stream = RegularFileStream::open (file))
        prepared.reader = readerFor (std::move (stream));

    if (prepared.reader != nullptr)
    {
        prepared.presetId = newPresetId;
        prepared.rootNote = rootNote;
        prepared.file = file;
    }
    else
    {
        prepared.isTheSavedSound = false;
    }

    buildSound (prepared);
    return prepared;
}

bool SamplerSource::restore (PreparedSound prepared)
{
    const juce::ScopedValueSetter<Owner*> quietly (owner, nullptr);
    const auto isTheSavedSound = prepared.isTheSavedSound;
    install (std::move (prepared));
    return isTheSavedSound;
}

void SamplerSource::restorePreset (int newPresetId, int rootNote) { restore (preparePreset (newPresetId, rootNote)); }

bool SamplerSource::restoreSample (std::unique_ptr<juce::InputStream> audio,
                                   const juce::File& file,
                                   int newPresetId,
                                   int rootNote)
{
    return restore (prepareSample (std::move (audio), file, newPresetId, rootNote));
}

juce::String SamplerSource::getFilePatterns() const
{
    juce::StringArray established;
    established.addTokens (establishedPatterns, ";", {});
    established.trim();

    juce::String patterns (establishedPatterns);

    for (const auto& format : formatManager)
        for (const auto& extension : format->getFileExtensions())
            if (const auto pattern = "*" + extension.toLowerCase(); !established.contains (pattern))
            {
                established.add (pattern);
                patterns << "; " << pattern;
            }

    return patterns;
}

SamplerSource::SoundState SamplerSource::getSoundState() const
{
    const juce::ScopedLock lock (soundStateLock);
    return soundState;
}

void SamplerSource::describeSound (int rootNote, SampledSound* playingSample)
{
    {
        const juce::ScopedLock lock (soundStateLock);
        soundState = { presetId,
                       rootNote,
                       sampleFile,
                       playingSample,
                       playingSample != nullptr ? playingSample->getSampleRate() : 0.0,
                       playingSample != nullptr ? playingSample->getLength() : 0 };
    }

    // The description held the replaced sound too: let it go now rather than at the next timer tick.
    releaseRetiredSounds();

    if (onSoundChanged != nullptr)
        onSoundChanged();
}

//==============================================================================
void SamplerSource::showSampleFileLoaded (const juce::File& file)
{
    if (owner != nullptr)
        owner->sampleFileLoaded (file);
}

void SamplerSource::showSampleFileRefused()
{
    if (owner != nullptr)
        owner->sampleFileRefused();
}

void SamplerSource::enableRootChoice (bool shouldBeEnabled)
{
    if (owner != nullptr)
        owner->enableRootChoice (shouldBeEnabled);
}

void SamplerSource::selectDefaultRoot()
{
    if (owner != nullptr)
        owner->selectDefaultRoot();
}

//==============================================================================
void SamplerSource::replaceSound (juce::SynthesiserSound::Ptr sound)
{
    {
        // The synthesiser's lock is re-entrant: holding it over both calls leaves no moment without a
        // sound for a note that starts. The replaced sounds are only kept here, not freed.
        const juce::ScopedLock lock (synth.getLock());

        for (int i = 0; i < synth.getNumSounds(); ++i)
            retiredSounds.add (synth.getSound (i));

        synth.clearSounds();
        synth.addSound (std::move (sound));
    }

    releaseRetiredSounds();
}

void SamplerSource::releaseRetiredSounds()
{
    // Once out of the synthesiser, a sound gains no new voice: when this is its last holder, it stays so.
    const juce::ScopedLock lock (retiredSounds.getLock());

    for (int i = retiredSounds.size(); --i >= 0;)
        if (retiredSounds.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            retiredSounds.remove (i);
}

void SamplerSource::timerCallback()
{
    releaseRetiredSounds();
    showMidiKeys();
}

//==============================================================================
bool SamplerSource::KeyQueue::push (const juce::uint8* bytes)
{
    const auto scope = fifo.write (1);
    scope.forEach ([&] (int index) { std::copy (bytes, bytes + 3, events[static_cast<size_t> (index)].begin()); });
    return scope.blockSize1 + scope.blockSize2 == 1;
}

template <typename Receiver> void SamplerSource::KeyQueue::popAll (Receiver&& receive)
{
    const auto scope = fifo.read (fifo.getNumReady());
    scope.forEach ([&] (int index) { receive (events[static_cast<size_t> (index)]); });
}

void SamplerSource::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    if (!showingMidiKeys)
        onScreenKeys.push (juce::MidiMessage::noteOn (midiChannel, midiNoteNumber, velocity).getRawData());
}

void SamplerSource::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    if (!showingMidiKeys)
        onScreenKeys.push (juce::MidiMessage::noteOff (midiChannel, midiNoteNumber, velocity).getRawData());
}

void SamplerSource::showMidiKeys()
{
    // Shown, not played again: the listener above lets them pass.
    const juce::ScopedValueSetter<bool> showing (showingMidiKeys, true);
    midiKeys.popAll ([this] (const KeyEvent& key)
                     { keyboardState.processNextMidiEvent (juce::MidiMessage (key.data(), 3)); });
}

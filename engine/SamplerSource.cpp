#include "engine/SamplerSource.h"

#include "engine/DecoderScreen.h"
#include "engine/Instrument.h"
#include "engine/SineWaveSound.h"
#include "engine/SineWaveVoice.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>
#include <limits>

using tindra::defaultRootNote;
using tindra::maxSampleSeconds;
using tindra::sinePreset;

bool SamplerSource::hasPlayableAudio (const juce::AudioFormatReader& reader)
{
    // JUCE's sampled sound keeps no data for an empty reader and its voice then plays from a null buffer;
    // it takes the channel count as an int, and a count past that allocates a negative size.
    return reader.numChannels > 0 &&
           reader.numChannels <= static_cast<unsigned int> (std::numeric_limits<int>::max()) &&
           reader.lengthInSamples > 0 && std::isfinite (reader.sampleRate) && reader.sampleRate >= 1000.0 &&
           reader.sampleRate <= 768000.0;
}

SamplerSource::SamplerSource (juce::MidiKeyboardState& state, Owner* ownerToUse)
    : owner (ownerToUse)
    , keyboardState (state)
{
    formatManager.registerBasicFormats();

    for (int i = 0; i < 2; ++i)
    {
        synth.addVoice (new SineWaveVoice());
        synth.addVoice (new juce::SamplerVoice());
    }
}

SamplerSource::~SamplerSource()
{
    if (lockFreeKeyboard)
        keyboardState.removeListener (this);
}

void SamplerSource::prepareToPlay (int, double sampleRate)
{
    midiCollector.reset (sampleRate);
    synth.setCurrentPlaybackSampleRate (sampleRate);
}

void SamplerSource::releaseResources() {}

void SamplerSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    bufferToFill.clearActiveBufferRegion();

    juce::MidiBuffer midi;
    midiCollector.removeNextBlockOfMessages (midi, bufferToFill.numSamples);
    keyboardState.processNextMidiBuffer (midi, 0, bufferToFill.numSamples, true);
    synth.renderNextBlock (*bufferToFill.buffer, midi, 0, bufferToFill.numSamples);
}

void SamplerSource::useLockFreeKeyboard()
{
    lockFreeKeyboard = true;
    keyboardState.addListener (this);
    startTimer (30);
}

void SamplerSource::renderNextBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi)
{
    buffer.clear();

    // The host's notes, for the keys to show; then the on-screen keys, at the block's start.
    for (const auto event : hostMidi)
        if (event.numBytes == 3 && ((event.data[0] & 0xf0) == 0x80 || (event.data[0] & 0xf0) == 0x90))
            hostKeys.push (event.data);

    onScreenKeys.popAll ([&hostMidi] (const KeyEvent& key) { hostMidi.addEvent (key.data(), 3, 0); });

    synth.renderNextBlock (buffer, hostMidi, 0, buffer.getNumSamples());
}

void SamplerSource::setupSound (int rootNote)
{
    clearSounds();

    if (reader != nullptr)
    {
        juce::BigInteger allNotes;
        allNotes.setRange (0, 128, true);

        // The sound keeps the first minute; showing it only that much also keeps JUCE's int sample
        // count from overflowing on files that claim billions of frames.
        const auto kept =
            std::min (reader->lengthInSamples, static_cast<juce::int64> (maxSampleSeconds * reader->sampleRate));
        juce::AudioSubsectionReader firstMinute (reader.get(), 0, kept, false);

        // Decodes the whole sample here, outside the synthesiser's lock.
        auto* sound =
            new juce::SamplerSound ("sampleSound", firstMinute, allNotes, rootNote, 0.0, 0.1, maxSampleSeconds);
        synth.addSound (sound);
        describeSound (rootNote, sound, reader->sampleRate, static_cast<int> (kept));
    }
    else
    {
        synth.addSound (new SineWaveSound());
        describeSound (rootNote, nullptr, 0.0, 0);
    }
}

bool SamplerSource::holdSample (std::unique_ptr<juce::AudioFormatReader> newReader)
{
    reader = std::move (newReader);

    if (reader != nullptr && !hasPlayableAudio (*reader))
        reader = nullptr;

    return reader != nullptr;
}

bool SamplerSource::openSample (const juce::File& file)
{
    // AudioFormatManager::createReaderFor (file), with each format's screen before it makes its reader:
    // making one already reads, and the MP3 reader decodes its first frames.
    for (auto* format : formatManager)
    {
        if (!format->canHandleFile (file))
            continue;

        auto stream = file.createInputStream();

        if (stream == nullptr)
            continue;

        if (!DecoderScreen::isSafeToRead (*format, *stream))
            break;

        if (std::unique_ptr<juce::AudioFormatReader> newReader { format->createReaderFor (stream.release(), true) })
            return holdSample (std::move (newReader));
    }

    return holdSample (nullptr);
}

bool SamplerSource::openSampleStream (std::unique_ptr<juce::InputStream> data)
{
    // openSample's way through the formats, for data with no file name: every format is asked in turn.
    for (auto* format : formatManager)
    {
        const auto start = data->getPosition();

        if (!DecoderScreen::isSafeToRead (*format, *data))
            break;

        if (std::unique_ptr<juce::AudioFormatReader> newReader { format->createReaderFor (data.get(), false) })
        {
            data.release(); // the reader owns it now
            return holdSample (std::move (newReader));
        }

        data->setPosition (start);
    }

    return holdSample (nullptr);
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
        // Without its reader the sine preset stays the sine tone when a root note arrives later.
        reader = nullptr;
        clearSounds();
        synth.addSound (new SineWaveSound());
        describeSound (defaultRootNote, nullptr, 0.0, 0);
        enableRootChoice (false);
        return;
    }

    const auto [data, size] = [newPresetId]() -> std::pair<const char*, int>
    {
        switch (newPresetId)
        {
        case tindra::violaPreset:
            return { BinaryData::violin_mp3, BinaryData::violin_mp3Size };
        case tindra::taikoPreset:
            return { BinaryData::taiko_mp3, BinaryData::taiko_mp3Size };
        default:
            return { BinaryData::piano_mp3, BinaryData::piano_mp3Size };
        }
    }();

    reader.reset (formatManager.createReaderFor (
        std::make_unique<juce::MemoryInputStream> (data, static_cast<size_t> (size), false)));
    enableRootChoice (true);
    selectDefaultRoot();
    setupSound (defaultRootNote);
}

void SamplerSource::restorePreset (int newPresetId, int rootNote)
{
    const juce::ScopedValueSetter<Owner*> quietly (owner, nullptr);
    loadPreset (newPresetId);

    if (newPresetId != sinePreset && rootNote != defaultRootNote)
        setupSound (rootNote);
}

bool SamplerSource::restoreSample (std::unique_ptr<juce::InputStream> audio,
                                   const juce::File& file,
                                   int newPresetId,
                                   int rootNote)
{
    const juce::ScopedValueSetter<Owner*> quietly (owner, nullptr);

    if (audio != nullptr ? openSampleStream (std::move (audio)) : openSample (file))
    {
        presetId = newPresetId;
        sampleFile = file;
        setupSound (rootNote);
        return true;
    }

    loadPreset (sinePreset);
    return false;
}

SamplerSource::SoundState SamplerSource::getSoundState() const
{
    const juce::ScopedLock lock (soundStateLock);
    return soundState;
}

void SamplerSource::describeSound (int rootNote, juce::SamplerSound* sample, double sampleRate, int numFrames)
{
    {
        const juce::ScopedLock lock (soundStateLock);
        soundState = { presetId, rootNote, sampleFile, sample, sampleRate, numFrames };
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
void SamplerSource::clearSounds()
{
    for (int i = 0; i < synth.getNumSounds(); ++i)
        retiredSounds.add (synth.getSound (i));

    synth.clearSounds();
    releaseRetiredSounds();

    if (!retiredSounds.isEmpty() && !lockFreeKeyboard)
        startTimer (500);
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

    if (lockFreeKeyboard)
        showHostKeys();
    else if (retiredSounds.isEmpty())
        stopTimer();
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
    if (!showingHostKeys)
        onScreenKeys.push (juce::MidiMessage::noteOn (midiChannel, midiNoteNumber, velocity).getRawData());
}

void SamplerSource::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    if (!showingHostKeys)
        onScreenKeys.push (juce::MidiMessage::noteOff (midiChannel, midiNoteNumber, velocity).getRawData());
}

void SamplerSource::showHostKeys()
{
    // Shown, not played again: the listener above lets them pass.
    const juce::ScopedValueSetter<bool> showing (showingHostKeys, true);
    hostKeys.popAll ([this] (const KeyEvent& key)
                     { keyboardState.processNextMidiEvent (juce::MidiMessage (key.data(), 3)); });
}

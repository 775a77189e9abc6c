#pragma once

#include "engine/Instrument.h"
#include "engine/SampledSound.h"
#include "engine/SamplerSynthesiser.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>
#include <memory>

/** The instrument's audio source: a synthesiser with two sine voices and two sampler voices, fed by
    the MIDI inputs and the on-screen keyboard, holding one sound at a time.

    It plays one way, renderNextBlock, in the program (through getNextAudioBlock, fed by the MIDI
    collector) and in a plugin (fed by the host's MIDI) alike. The keyboard state and the audio thread
    meet through two lock-free queues, never under the keyboard state's lock: the on-screen keys go to
    the audio thread, and the notes that arrive by MIDI come back to show on the keys a moment later.

    Threads: the audio thread calls prepareToPlay, releaseResources, getNextAudioBlock or renderNextBlock;
    MIDI input threads feed midiCollector; getSoundState may be called from any other thread; the
    prepare functions may run on any thread; everything else belongs to the message thread. Sound
    changes meet the audio thread only inside the synthesiser, in one step under its lock: a note that
    starts meanwhile finds the old sound or the new one.
*/
class SamplerSource : public juce::AudioSource, private juce::Timer, private juce::MidiKeyboardState::Listener
{
public:
    /** The panel's side of a sound change: the controls that a change of sound sets. The panel that
        creates the engine is its owner; without one, the engine changes the sound and nothing else. */
    class Owner
    {
    public:
        virtual ~Owner() = default;

        /** A file became the sample: the presets are locked, the file's path shows, the root box goes
            to C4 (its notification arrives later). */
        virtual void sampleFileLoaded (const juce::File& file) = 0;

        /** A file could not be read: tells the user (waiting until they close the message), then puts
            the preset and root boxes back on the sine tone and C4 and empties the info text. */
        virtual void sampleFileRefused() = 0;

        /** The root box is for samples only. */
        virtual void enableRootChoice (bool shouldBeEnabled) = 0;

        /** A new sample starts at the default root note: the root box goes to C4. */
        virtual void selectDefaultRoot() = 0;
    };

    /** Message thread, once, before the first sample loads, in a program that owns its process: keeps
        the memory of a replaced sample in the process for the next one rather than returning it to the
        system while the audio thread runs. A plugin leaves the allocator to its host. */
    static void keepSampleMemoryInTheProcess();

    /** Message thread, once, before the first sample loads, in a program that owns its process: what
        FFmpeg says of the files the program reads is not shown. A plugin leaves FFmpeg's log to its
        host. */
    static void keepFFmpegQuietInTheProcess();

    /** Message thread. The owner may be null. */
    SamplerSource (juce::MidiKeyboardState& keyboardState, Owner* owner);
    ~SamplerSource() override;

    /** Message thread. Sets the owner, or clears it with null: a plugin's editor comes and goes while
        its engine plays on. */
    void setOwner (Owner* newOwner) noexcept { owner = newOwner; }

    /** Audio thread, or the message thread while no device plays this source. MIDI that arrived before
        it plays in the first block. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    /** Audio thread. Does nothing. */
    void releaseResources() override;
    /** Audio thread: the block that the MIDI collector's messages and the on-screen keys play, through
        renderNextBlock. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    /** Audio thread: replaces the buffer's contents with the block that the MIDI plays, the on-screen keys
        merged into that MIDI. Takes no lock but the synthesiser's; allocates only when the merged keys
        overflow the MIDI buffer's room. */
    void renderNextBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Message thread. Replaces the sound at this root note: the held reader's sample, decoded (also
        when the sample's memory cannot be had: then the sine tone, and the reader goes); else the sample
        that plays, its samples shared with the new sound rather than decoded again; else the sine tone. */
    void setupSound (int rootNote);

    /** Message thread. Makes the file the new sample, or reports it as unreadable and returns to the
        sine tone. */
    void loadSoundFile (const juce::File& file);

    /** Message thread. The reading half of loadSoundFile, which touches no control: holds the file's
        reader when it is a regular file that FFmpegAudioFormat reads and holdSample takes it, else holds
        none. Returns whether a reader is held. */
    bool openSample (const juce::File& file);

    /** Message thread. Holds the reader when it has playable audio and the memory for its sound can be
        had, else deletes it and holds none. Returns whether a reader is held. */
    bool holdSample (std::unique_ptr<juce::AudioFormatReader> newReader);

    /** Any thread. A reader the sampler can hold: some audio, at a rate it can play. */
    static bool hasPlayableAudio (const juce::AudioFormatReader& reader);

    /** Message thread. 1: the sine tone; 2, 3, 4: the compiled-in piano, viola and taiko recordings. */
    void loadPreset (int presetId);

    //==============================================================================
    /** What a saved session needs in order to play the same sound again. */
    struct SoundState
    {
        /** The preset box's preset: the sound itself unless a file is loaded. */
        int presetId = 0;
        int rootNote = 0;
        /** The loaded file, or none for a preset. */
        juce::File file;
        /** The sampled sound that plays, holding the sample's first minute (null for the sine tone). */
        SampledSound::Ptr sample;
        /** The sample's rate and length in frames, as the sample gives them (0 for the sine tone). */
        double sampleRate = 0.0;
        int numFrames = 0;
    };

    /** Any thread but the audio thread. The current sound, as a saved session describes it. */
    SoundState getSoundState() const;

    /** Message thread. Called after every change of sound or of its root note. */
    std::function<void()> onSoundChanged;

    /** Message thread. The reading half of a sample from memory (a saved session's audio): holds the
        stream's reader when FFmpegAudioFormat reads it and holdSample takes it, else holds none.
        Returns whether a reader is held. */
    bool openSampleStream (std::unique_ptr<juce::InputStream> data);

    /** A saved session's sound, read and decoded, waiting to become the sound that plays (restore). */
    struct PreparedSound
    {
        int presetId = tindra::sinePreset;
        int rootNote = tindra::defaultRootNote;
        /** The sample's file, or none for a preset. */
        juce::File file;
        /** What is decoded into the sound; null for the sine tone, and once decoded. */
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::SynthesiserSound::Ptr sound;
        /** False when the saved sample could be read neither from its audio nor from its file: the sound
            is the sine tone. */
        bool isTheSavedSound = true;
    };

    /** Any thread. A saved session's preset at the root note, decoded; touches nothing that plays. */
    PreparedSound preparePreset (int presetId, int rootNote);

    /** Any thread. A saved session's sample at the root note, decoded from the audio when there is
        some, else from the file; touches nothing that plays. The file is remembered as the sample's even
        when it no longer exists. When neither can be read, the sine tone. The audio stream is done with
        when it returns. */
    PreparedSound
    prepareSample (std::unique_ptr<juce::InputStream> audio, const juce::File& file, int presetId, int rootNote);

    /** Message thread. Makes a prepared sound the one that plays, without telling the owner (which shows
        the result afterwards). Returns its isTheSavedSound. */
    bool restore (PreparedSound prepared);

    /** Message thread. preparePreset, then restore. */
    void restorePreset (int presetId, int rootNote);

    /** Message thread. prepareSample, then restore. */
    bool restoreSample (std::unique_ptr<juce::InputStream> audio, const juce::File& file, int presetId, int rootNote);

    /** The file patterns of the sounds that it opens, for a file dialog: the long-established list
        first, then every other extension of the formats it reads. */
    juce::String getFilePatterns() const;

    /** Message thread. The synthesiser, for looking at its sound and voices. */
    const juce::Synthesiser& getSynth() const noexcept { return synth; }

    /** Message thread. How many replaced sounds are kept until the voices still sounding them let go. */
    int getNumRetiredSounds() const noexcept { return retiredSounds.size(); }

    /** MIDI input threads add to it; the audio thread takes each block's messages from it. */
    juce::MidiMessageCollector midiCollector;

private:
    // What the panel shows of a sound change; each does nothing when there is no owner.
    void showSampleFileLoaded (const juce::File& file);
    void showSampleFileRefused();
    void enableRootChoice (bool shouldBeEnabled);
    void selectDefaultRoot();

    /** Any thread. A reader of a compiled-in recording: the piano, viola or taiko preset's. */
    std::unique_ptr<juce::AudioFormatReader> recordingReader (int recordingPresetId);

    /** Any thread. The stream's reader when FFmpegAudioFormat reads it and the sampler can hold it. */
    std::unique_ptr<juce::AudioFormatReader> readerFor (std::unique_ptr<juce::InputStream> data);

    /** Any thread. The reader when it has playable audio and the memory for its sound can be had. */
    static std::unique_ptr<juce::AudioFormatReader> holdable (std::unique_ptr<juce::AudioFormatReader> reader);

    /** Message thread. Makes the prepared sound, reader and source the current ones. */
    void install (PreparedSound prepared);

    /** Puts the sound in the place of the synthesiser's, in one step for the audio thread; keeps the
        replaced ones until no voice plays them any more. */
    void replaceSound (juce::SynthesiserSound::Ptr sound);
    /** Deletes the replaced sounds that no voice plays any more. */
    void releaseRetiredSounds();
    void timerCallback() override;

    /** Notes down the sound that now plays, from the preset or file it comes from, and tells
        onSoundChanged. */
    void describeSound (int rootNote, SampledSound* sample);

    /** Audio thread: renders numSamples frames from startSample on, as renderNextBlock does. */
    void render (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, juce::MidiBuffer& midi);

    // The on-screen keys, queued for the audio thread.
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    /** The notes from MIDI that the audio thread queued, shown on the keys. */
    void showMidiKeys();

    /** A note on or off, as its three MIDI bytes. */
    using KeyEvent = std::array<juce::uint8, 3>;

    /** One thread writes key events, another reads them; when it is full, events are dropped. */
    struct KeyQueue
    {
        bool push (const juce::uint8* bytes);
        template <typename Receiver> void popAll (Receiver&& receive);

        juce::AbstractFifo fifo { 256 };
        std::array<KeyEvent, 256> events {};
    };

    Owner* owner;
    juce::MidiKeyboardState& keyboardState;
    SamplerSynthesiser synth;
    juce::AudioFormatManager formatManager;
    // Each block's MIDI: its room is reserved once, so that the audio thread does not allocate.
    juce::MidiBuffer blockMidi;
    // A file or recording opened and not yet decoded into a sound.
    std::unique_ptr<juce::AudioFormatReader> reader;
    // The sample that plays, for a change of root note; null while the sine tone plays.
    SampledSound::Ptr sample;
    // A voice still sounding a replaced sound holds it to the end of its sample; were that voice the
    // last to let go, the audio thread would free a minute of audio. These are freed here instead.
    juce::ReferenceCountedArray<juce::SynthesiserSound, juce::CriticalSection> retiredSounds;
    // Where the sound comes from: the preset box's preset, and the loaded file (none for a preset).
    int presetId = tindra::sinePreset;
    juce::File sampleFile;
    // Written on the message thread, read by whichever thread saves a session; never the audio thread.
    SoundState soundState;
    juce::CriticalSection soundStateLock;
    // The way between the keyboard and the audio thread.
    bool showingMidiKeys = false;
    KeyQueue onScreenKeys, midiKeys;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplerSource)
};

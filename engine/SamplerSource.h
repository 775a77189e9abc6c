#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** The instrument's audio source: a synthesiser with two sine voices and two sampler voices, fed by
    the MIDI inputs and the on-screen keyboard, holding one sound at a time.

    Threads: the audio thread calls prepareToPlay, releaseResources and getNextAudioBlock; MIDI input
    threads feed midiCollector; everything else belongs to the message thread. Sound changes meet the
    audio thread only inside the synthesiser, under its lock.
*/
class SamplerSource : public juce::AudioSource, private juce::Timer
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

    /** Message thread. The owner may be null. */
    SamplerSource (juce::MidiKeyboardState& keyboardState, Owner* owner);
    ~SamplerSource() override = default;

    /** Audio thread, or the message thread while no device plays this source. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    /** Audio thread. Does nothing. */
    void releaseResources() override;
    /** Audio thread: the block's MIDI input and on-screen keys, rendered by the synthesiser. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    /** Message thread. Replaces the sound: a sample from the held reader for this root note, else the
        sine tone (also when the sample's memory cannot be had, and then the reader goes). */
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

    /** Takes the sounds out of the synthesiser, keeping them until no voice plays them any more. */
    void clearSounds();
    /** Deletes the replaced sounds that no voice plays any more. */
    void releaseRetiredSounds();
    void timerCallback() override;

    Owner* owner;
    juce::MidiKeyboardState& keyboardState;
    juce::Synthesiser synth;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::AudioFormatReader> reader;
    // A voice still sounding a replaced sound holds it to the end of its sample; were that voice the
    // last to let go, the audio thread would free a minute of audio. These are freed here instead.
    juce::ReferenceCountedArray<juce::SynthesiserSound, juce::CriticalSection> retiredSounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplerSource)
};

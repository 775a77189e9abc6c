#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

class BaseComp;

/** The instrument's audio source: a synthesiser with two sine voices and two sampler voices, fed by
    the MIDI inputs and the on-screen keyboard, holding one sound at a time. */
class SamplerSource : public juce::AudioSource, private juce::Timer
{
public:
    SamplerSource (juce::MidiKeyboardState& keyboardState, BaseComp* owner);
    ~SamplerSource() override = default;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    /** Replaces the sound: a sample from the held reader for this root note, else the sine tone (also
        when the sample's memory cannot be had, and then the reader goes). */
    void setupSound (int rootNote);

    /** Makes the file the new sample, or reports it as unreadable and returns to the sine tone. */
    void loadSoundFile (const juce::File& file);

    /** The reading half of loadSoundFile, which touches no control: holds the file's reader when it is
        a regular file that FFmpegAudioFormat reads and holdSample takes it, else holds none. Returns
        whether a reader is held. */
    bool openSample (const juce::File& file);

    /** Holds the reader when it has playable audio and the memory for its sound can be had, else
        deletes it and holds none. Returns whether a reader is held. */
    bool holdSample (std::unique_ptr<juce::AudioFormatReader> newReader);

    /** A reader the sampler can hold: some audio, at a rate it can play. */
    static bool hasPlayableAudio (const juce::AudioFormatReader& reader);

    /** 1: the sine tone; 2, 3, 4: the compiled-in piano, viola and taiko recordings. */
    void loadPreset (int presetId);

    /** The synthesiser, for looking at its sound and voices. */
    const juce::Synthesiser& getSynth() const noexcept { return synth; }

    /** How many replaced sounds are kept until the voices still sounding them let go. */
    int getNumRetiredSounds() const noexcept { return retiredSounds.size(); }

    juce::MidiMessageCollector midiCollector;

private:
    /** Takes the sounds out of the synthesiser, keeping them until no voice plays them any more. */
    void clearSounds();
    /** Deletes the replaced sounds that no voice plays any more. */
    void releaseRetiredSounds();
    void timerCallback() override;

    BaseComp* owner;
    juce::MidiKeyboardState& keyboardState;
    juce::Synthesiser synth;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::AudioFormatReader> reader;
    // A voice still sounding a replaced sound holds it to the end of its sample; were that voice the
    // last to let go, the audio thread would free a minute of audio. These are freed here instead.
    juce::ReferenceCountedArray<juce::SynthesiserSound, juce::CriticalSection> retiredSounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplerSource)
};

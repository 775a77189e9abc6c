#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** JUCE's synthesiser, with its lock shown so that a change of sound can hold it over both of its
    steps, and a voice stealer that allocates nothing: JUCE's own empties and refills an array, which
    frees and allocates on the audio thread for every note that finds no free voice.

    It steals as JUCE's does: the oldest voice playing the same note; else the oldest released voice, then
    the oldest whose key is up, then the oldest, none of them the lowest or highest held note; else the
    highest held note, then the lowest. */
class SamplerSynthesiser : public juce::Synthesiser
{
public:
    /** The most voices the stealer considers at once. */
    static constexpr int maxVoices = 16;

    const juce::CriticalSection& getLock() const noexcept { return lock; }

protected:
    juce::SynthesiserVoice*
    findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel, int midiNoteNumber) const override;
};

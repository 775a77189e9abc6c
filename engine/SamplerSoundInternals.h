#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** What JUCE's SamplerSound keeps to itself: its rate, root note, length and envelope, which the
    program's own voice reads, and its audio, which a sample decoded straight into the sound's buffer is
    handed rather than copied into. Written against JUCE 7.0.5. */
class SamplerSoundInternals
{
public:
    /** The silent frames that JUCE's sound keeps past the frames that play: its voice reads ahead. */
    static constexpr int framesPastTheEnd = 4;

    static double sourceSampleRate (const juce::SamplerSound& sound) noexcept;
    static int rootNote (const juce::SamplerSound& sound) noexcept;
    /** The frames that play. */
    static int length (const juce::SamplerSound& sound) noexcept;
    static const juce::ADSR::Parameters& envelope (const juce::SamplerSound& sound) noexcept;

    /** The sound that JUCE's constructor builds from a reader of `length` frames, holding `audio`
        itself: up to two channels of length + framesPastTheEnd frames, those last ones silent, as JUCE reads
        them. */
    static juce::SamplerSound* withAudio (const juce::String& name,
                                          std::unique_ptr<juce::AudioBuffer<float>> audio,
                                          double sampleRate,
                                          const juce::BigInteger& midiNotes,
                                          int midiNoteForNormalPitch,
                                          double attackTimeSecs,
                                          double releaseTimeSecs);
};

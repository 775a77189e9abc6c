#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

/** A recording that plays on every MIDI note and channel, transposed against its root note: its samples
    (one or two channels), their rate, how many frames play, the root note and the envelope.

    The samples are shared, never copied: a sound at another root note holds the same buffer, so that a
    change of root note decodes nothing and costs no second copy. The buffer is read-only once the
    sound holds it, and goes with the last sound that holds it.

    Threads: made and replaced on the message thread (or whichever thread prepares a sound); read by
    the voices on the audio thread. */
class SampledSound : public juce::SynthesiserSound
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SampledSound>;
    using Samples = std::shared_ptr<const juce::AudioBuffer<float>>;

    /** The envelope of every sampled note: it starts at once and fades out over a tenth of a second
        after its key is let go. */
    static const juce::ADSR::Parameters envelope;

    /** The first `length` frames of `samples` play (at most its frames); `samples` holds one or two
        channels. */
    SampledSound (Samples samples, int length, double sampleRate, int rootNote);

    /** The same samples at another root note. */
    Ptr withRootNote (int newRootNote) const;

    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }

    const juce::AudioBuffer<float>& getSamples() const noexcept { return *samples; }
    const Samples& getSharedSamples() const noexcept { return samples; }
    /** The frames that play. */
    int getLength() const noexcept { return length; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getRootNote() const noexcept { return rootNote; }

private:
    Samples samples;
    int length;
    double sampleRate;
    int rootNote;

    JUCE_LEAK_DETECTOR (SampledSound)
};
